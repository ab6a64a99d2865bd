// What a library does when it is installed or removed: the entries it hands
// to its bundle's transfer plan, the folders it deletes, the shortcuts it
// creates and deletes, and the registration of its assemblies (assembly
// cache and native images, component installers, COM registration).
#pragma once

#include <string>

#include "engine/registration_plan.h"
#include "model/library.h"

namespace velmora {

class IBundleHost;
class TBundle;
class TMachine;

// The steps of the libraries of one bundle.
class TEngineLibrarySteps : public ILibrarySteps {
 public:
  explicit TEngineLibrarySteps(TBundle& bundle) : bundle_(bundle) {}

  void InstallComponents(TLibrary& library, TBundlePaths& paths, TDataFile& dataFile, TComponentSet set) override;
  void UninstallComponents(TLibrary& library, TBundlePaths& paths, TDataFile& dataFile, TComponentSet set) override;
  void UpdateMenuLinks(TLibrary& library, TBundlePaths& paths, TDataFile& dataFile, TOperationMode mode) override;

  std::string InstallerArguments(TLibrary& library, TBundlePaths& paths, const std::string& file,
                                 TStepDirection direction) override;
  // Without a session (a bundle on its own) nothing is registered.
  void UpdateAssemblyCache(TLibrary& library, TBundlePaths& paths,
                           TOperationMode mode) override;
  void ExecuteInstallers(TLibrary& library, TBundlePaths& paths, TOperationMode mode,
                         TStepDirection direction) override;
  void RegisterComAssemblies(TLibrary& library, TBundlePaths& paths, TOperationMode mode,
                             TStepDirection direction) override;

 private:
  void ChangeAssemblyCache(IBundleHost& host, const TRegistrationAction& action);

  TBundle& bundle_;
};

// The shortcut of one menu entry: the link file and the target.
bool CreateMenuLink(TMachine& machine, const std::string& linkFolder, const std::string& caption,
                    const std::string& targetFolder, const std::string& appIdBase, int nameResourceId,
                    const std::string& nameResourceModule, const std::string& icon, const std::string& arguments,
                    const std::string& workingFolder, const std::string& targetFileName);

}  // namespace velmora
