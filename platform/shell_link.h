// Shortcuts: MS-SHLLINK ".lnk" files (with the AppUserModelID property when
// an app id is given) and the shell's localized names in desktop.ini.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

class TMachine;

// Everything a shortcut file records about its target.
struct TShellLinkData {
  std::string target;  // Windows path
  std::string arguments;
  std::string workingFolder;
  std::string iconFile;
  int iconIndex = 0;
  std::string appId;            // AppUserModelID; none when empty
  uint32_t fileAttributes = 0;  // of the target (FILE_ATTRIBUTE_*)
  uint32_t fileSize = 0;        // low 32 bits of the target's size
};

// The bytes of a shortcut file.
std::string BuildShellLink(const TShellLinkData& link);

// Splits "file,3" into the icon file and index; without a comma the index is 0.
void ParseIconLocation(const std::string& icon, std::string& file, int& index);

// Creates a shortcut at linkPath. A target ending in ".url" is copied to the
// link path with the extension ".url" instead. With a name resource module,
// the shortcut shows that module's string resource as its name.
bool CreateShellLink(TMachine& machine, const std::string& linkPath, const std::string& target,
                     const std::string& workingFolder, const std::string& appId, int nameResourceId,
                     const std::string& nameResourceModule, const std::string& icon, const std::string& arguments);

// Records the localized name of a file in its folder's desktop.ini
// ([LocalizedFileNames] <file name>=@<module>,-<id>), as the shell does.
bool SetLocalizedLinkName(TMachine& machine, const std::string& linkPath, const std::string& resourceModule,
                          int resourceId);

}  // namespace velmora
