// External tools of a bundle (the CustomTools element), run by the session's
// tool step when they are installed already.
#pragma once

#include <pugixml.hpp>
#include <string>

namespace velmora {

class TBundlePaths;
class TMachine;

class TCustomTool {
 public:
  std::string name;         // shown as "installing tool" + name
  std::string file;         // file name inside the bundle's Tools folder
  std::string registryKey;  // below HKEY_LOCAL_MACHINE; present when installed
  std::string url;
  std::string exe;
  std::string install;  // arguments of a first installation (kept, never run)
  std::string update;   // arguments when the tool is installed already

  void LoadFromAttributes(const pugi::xml_node& node);

  // Tools folder + File, and the same with the extension ".log".
  std::string FilePath(const TBundlePaths& paths) const;
  std::string LogPath(const TBundlePaths& paths) const;
  // Exe, Install and Update with every "{File}" and "{Log}" replaced.
  std::string Program(const TBundlePaths& paths) const;
  std::string InstallArguments(const TBundlePaths& paths) const;
  std::string UpdateArguments(const TBundlePaths& paths) const;
  // The tool's registry key exists (32-bit view).
  bool IsInstalled(TMachine& machine) const;

 private:
  std::string Expand(const std::string& text, const TBundlePaths& paths) const;
};

}  // namespace velmora
