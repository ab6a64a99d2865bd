// What a library does with its files and its Programs-menu shortcuts when it
// is installed or removed: the entries it hands to its bundle's transfer
// plan, the folders it deletes, and the shortcuts it creates and deletes.
#pragma once

#include <string>

#include "model/library.h"

namespace velmora {

class TBundle;
class TMachine;

// The steps of the libraries of one bundle.
class TEngineLibrarySteps : public ILibrarySteps {
 public:
  explicit TEngineLibrarySteps(TBundle& bundle) : bundle_(bundle) {}

  void InstallComponents(TLibrary& library, TBundlePaths& paths, TDataFile& dataFile, TComponentSet set) override;
  void UninstallComponents(TLibrary& library, TBundlePaths& paths, TDataFile& dataFile, TComponentSet set) override;
  void UpdateMenuLinks(TLibrary& library, TBundlePaths& paths, TDataFile& dataFile, TOperationMode mode) override;

  // Assembly registration arrives with the .NET steps; until then nothing is registered.
  std::string InstallerArguments(TLibrary&, TBundlePaths&, const std::string&, int) override { return {}; }
  void UpdateAssemblyCache(TLibrary&, const std::string&, TBundlePaths&, TOperationMode) override {}
  void ExecuteInstallers(TLibrary&, TBundlePaths&, TOperationMode, int) override {}
  void RegisterComAssemblies(TLibrary&, TBundlePaths&, TOperationMode, int) override {}

 private:
  TBundle& bundle_;
};

// The shortcut of one menu entry: the link file and the target.
bool CreateMenuLink(TMachine& machine, const std::string& linkFolder, const std::string& caption,
                    const std::string& targetFolder, const std::string& appIdBase, int nameResourceId,
                    const std::string& nameResourceModule, const std::string& icon, const std::string& arguments,
                    const std::string& workingFolder, const std::string& targetFileName);

}  // namespace velmora
