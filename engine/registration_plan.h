// What the registration steps of one library do, decided first as a list of
// actions: the assembly cache with its native images, the component
// installers run through InstallUtil and the COM registration through
// regasm. The library steps (library_steps.cpp) then perform the list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/library.h"

namespace velmora {

class TBundlePaths;

enum TRegistrationActionKind {
  raCacheInstall,   // target: the assembly file
  raCacheRemove,    // target: the installed assembly file whose cache entry leaves; culture
  raNativeImage,    // arguments: the ngen command
  raInstaller,      // target: the installer program file; arguments: InstallUtil's
  raComRegister,    // target: the assembly file; arguments: regasm's
  raComUnregister,  // the same
};

struct TRegistrationAction {
  TRegistrationActionKind kind = raCacheInstall;
  std::string target;
  std::string culture;
  std::string arguments;
  bool wizardInstaller = false;  // the installer adds Visual Studio templates
  // The arguments of the same program that undo this one's (a rollback runs
  // them); for the assembly cache, which is undone file by file, none.
  std::string undoArguments;
};

using TRegistrationPlan = std::vector<TRegistrationAction>;

// The two rounds of the assembly cache step: Framework assemblies with the
// root product's core files, then the assemblies of the System folder with
// the library's own core files.
struct TCacheRound {
  TKindMask mask;
  TProductPart part;
};
inline constexpr TCacheRound kCacheRounds[] = {{kmFramework, ppRootCoreFiles}, {kmSystemGac, ppCoreFiles}};

// The default folder of a round: the Framework folder or the library's System folder.
std::string CacheRoundFolder(const TLibrary& library, const TBundlePaths& paths, const TCacheRound& round);

// True when the round has work in this mode: the part installs or is
// removed and the library has registrations of the round's kinds.
bool CacheRoundRuns(TLibrary& library, TOperationMode mode, const TCacheRound& round);

// One round: for every registration in document order the assembly, then
// its satellites; installing adds the native image after the assembly,
// removing queues its removal before the assembly leaves the cache.
// Satellites never get native images, nor does anything when `nativeImages`
// is false (no ngen on the machine).
TRegistrationPlan PlanCacheRound(TLibrary& library, const TBundlePaths& paths, TOperationMode mode,
                                 const TCacheRound& round, bool nativeImages);

// The ngen commands.
std::string NativeImageInstallCommand(const std::string& file, const std::string& priority);
std::string NativeImageUninstallCommand(const std::string& file);

// True when installers and COM registrations of the library run: installing
// its core files, or removing them.
bool RegistrationStepRuns(TLibrary& library, TOperationMode mode, TStepDirection direction);

// The component installers (kinds Installer and WizardInstaller).
TRegistrationPlan PlanInstallers(TLibrary& library, TBundlePaths& paths, TOperationMode mode, TStepDirection direction);
// InstallUtil's arguments for one installer program file.
std::string InstallerArgumentsFor(const TLibrary& library, const TBundlePaths& paths, const std::string& fullVersion,
                                  const std::string& file, TStepDirection direction);

// The COM registrations (kind GACCOMInterop).
TRegistrationPlan PlanComRegistration(TLibrary& library, const TBundlePaths& paths, TOperationMode mode,
                                      TStepDirection direction);

// Progress the steps report for the library: 1 per cache round with work,
// 3 per component installer.
int32_t CacheWeight(TLibrary& library, TOperationMode mode);
int32_t InstallersWeight(TLibrary& library, TOperationMode mode, TStepDirection direction);

}  // namespace velmora
