#include "engine/registration_plan.h"

#include "base/text.h"
#include "model/bundle_paths.h"
#include "platform/shell.h"

namespace velmora {
namespace {

// The result is placed between quotes on a command line, where a backslash right before the
// closing quote would escape it. All trailing backslashes go: "C:\Dir\\" becomes "C:\Dir".
std::string WithoutTrailingBackslash(std::string folder) {
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder;
}

// The installed file of a registration outside the Framework round: the
// mapped folder or the default one, never a Design subfolder.
std::string SystemFile(const TLibrary& library, const TBundlePaths& paths, const TRegistrationItem& item) {
  std::string location = library.MappedLocation(item.fileName, paths);
  if (location.empty()) location = library.LibraryFolder(paths.System());
  // Only the bare file name is joined, so a subfolder in the registration's fileName can influence
  // the mapping lookup above but not the default location.
  return JoinPath(location, ExtractFileName(item.fileName));
}

void AddFile(TRegistrationPlan& plan, bool install, const std::string& file, const std::string& culture,
             const std::string& ngen) {
  bool nativeImage = culture.empty() && !ngen.empty();
  if (install) {
    plan.push_back({raCacheInstall, file, culture, {}, false, {}});
    if (nativeImage)
      plan.push_back({raNativeImage, file, {}, NativeImageInstallCommand(file, ngen), false,
                      NativeImageUninstallCommand(file)});
    return;
  }
  if (nativeImage)
    plan.push_back({raNativeImage, file, {}, NativeImageUninstallCommand(file), false,
                    NativeImageInstallCommand(file, ngen)});
  plan.push_back({raCacheRemove, file, culture, {}, false, {}});
}

}  // namespace

std::string CacheRoundFolder(const TLibrary& library, const TBundlePaths& paths, const TCacheRound& round) {
  // The mask is compared as a whole, not bit by bit: a round that combined kmFramework with
  // another kind would get the System folder.
  return round.mask == kmFramework ? paths.Framework() : library.LibraryFolder(paths.System());
}

bool CacheRoundRuns(TLibrary& library, TOperationMode mode, const TCacheRound& round) {
  if (!library.WillInstall(mode, round.part) && !library.WillRemove(mode, round.part)) return false;
  return !library.AssembliesOfKinds(round.mask).empty();
}

TRegistrationPlan PlanCacheRound(TLibrary& library, const TBundlePaths& paths, TOperationMode mode,
                                 const TCacheRound& round, bool nativeImages) {
  TRegistrationPlan plan;
  // Installing takes precedence: removal is asked about only when the part does not install, so
  // one plan never mixes both directions.
  bool install = library.WillInstall(mode, round.part);
  if (!install && !library.WillRemove(mode, round.part)) return plan;
  std::string folder = CacheRoundFolder(library, paths, round);
  for (const TRegistrationItem* item : library.AssembliesOfKinds(round.mask)) {
    std::string file = library.AssemblyFile(*item, folder, paths);
    // Passing an empty ngen is how a false nativeImages suppresses the native image actions in
    // both directions.
    AddFile(plan, install, file, "", nativeImages ? item->ngen : std::string());
    // Satellites are looked for beside the resolved assembly, not in the round's folder, so they
    // follow it to another location. F\Lib.dll with culture de gives F\de\Lib.resources.dll.
    std::string fileFolder = ExtractFileFolder(file);
    for (const std::string& culture : item->Cultures())
      AddFile(plan, install, fileFolder + culture + "\\" + FileNameWithoutExt(file) + ".resources.dll", culture, "");
  }
  return plan;
}

std::string NativeImageInstallCommand(const std::string& file, const std::string& priority) {
  return Format("install \"%s\" /NoDependencies /Version:v4.0.30319 /queue:%s /nologo", file.c_str(), priority.c_str());
}

std::string NativeImageUninstallCommand(const std::string& file) {
  return Format("uninstall \"%s\" /nologo", file.c_str());
}

bool RegistrationStepRuns(TLibrary& library, TOperationMode mode, TStepDirection direction) {
  // Only the question for the given direction is asked. If the core files install and are not
  // removed, sdInstall runs and sdUninstall yields an empty plan.
  return direction == sdInstall ? library.WillInstall(mode, ppCoreFiles) : library.WillRemove(mode, ppCoreFiles);
}

TRegistrationPlan PlanInstallers(TLibrary& library, TBundlePaths& paths, TOperationMode mode,
                                 TStepDirection direction) {
  TRegistrationPlan plan;
  if (!RegistrationStepRuns(library, mode, direction)) return plan;
  for (const TRegistrationItem* item : library.AssembliesOfKinds(kmInstallers)) {
    std::string file = SystemFile(library, paths, *item);
    const TStepDirection opposite = direction == sdInstall ? sdUninstall : sdInstall;
    plan.push_back({raInstaller, file, {}, library.InstallerArguments(paths, file, direction),
                    item->kind == rkWizardInstaller, library.InstallerArguments(paths, file, opposite)});
  }
  return plan;
}

std::string InstallerArgumentsFor(const TLibrary& library, const TBundlePaths& paths, const std::string& fullVersion,
                                  const std::string& file, TStepDirection direction) {
  // A library that is no product, or has no product info, still gets the DemosName argument, with
  // an empty value.
  const TProductInfo* info = library.IsProduct() ? library.ProductInfo() : nullptr;
  std::string demosName = info ? info->demosName : std::string();
  std::string arguments = Format(
      "/LogToConsole=true /LogFile= /ShowCallStack /InstallDir=\"%s\" /DemosDir=\"%s\" /Version=\"%s\" "
      "/Component=\"%s\" /DemosName=\"%s\" \"%s\"",
      WithoutTrailingBackslash(paths.InstallDir()).c_str(), WithoutTrailingBackslash(paths.DemosDir()).c_str(),
      fullVersion.c_str(), library.name.c_str(), demosName.c_str(), file.c_str());
  // InstallUtil applies options to the assembly that follows them, so /u goes in front and the
  // file stays last.
  return direction == sdUninstall ? "/u " + arguments : arguments;
}

TRegistrationPlan PlanComRegistration(TLibrary& library, const TBundlePaths& paths, TOperationMode mode,
                                      TStepDirection direction) {
  TRegistrationPlan plan;
  if (!RegistrationStepRuns(library, mode, direction)) return plan;
  for (const TRegistrationItem* item : library.AssembliesOfKinds(kmComInterop)) {
    std::string file = SystemFile(library, paths, *item);
    const std::string registers = Format("\"%s\" /codebase", file.c_str());
    const std::string unregisters = Format("\"%s\" /u /silent", file.c_str());
    if (direction == sdInstall)
      plan.push_back({raComRegister, file, {}, registers, false, unregisters});
    else
      plan.push_back({raComUnregister, file, {}, unregisters, false, registers});
  }
  return plan;
}

// Counts rounds, not assemblies: a library with ten Framework assemblies and no others weighs 1
// when that round runs, and the result is at most 2.
int32_t CacheWeight(TLibrary& library, TOperationMode mode) {
  int32_t weight = 0;
  for (const TCacheRound& round : kCacheRounds)
    if (CacheRoundRuns(library, mode, round)) weight += 1;
  return weight;
}

int32_t InstallersWeight(TLibrary& library, TOperationMode mode, TStepDirection direction) {
  if (!RegistrationStepRuns(library, mode, direction)) return 0;
  // Uses the same kinds and the same test as PlanInstallers, so two installers give 6, and a
  // direction that does not run gives 0.
  return 3 * static_cast<int32_t>(library.AssembliesOfKinds(kmInstallers).size());
}

}  // namespace velmora
