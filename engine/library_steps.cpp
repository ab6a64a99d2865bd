/*
 * Turns the parts of a library into changes on the machine, for installing and for removing. Files
 * and folders become entries in the bundle's file plan, and the shortcut step looks up its targets
 * in that same plan. Assembly cache, installer and COM steps run lists of planned actions that
 * carry their own arguments and undo arguments. Most failures of single items are written to the
 * trace and the loop goes on, so one bad item does not stop the rest of the library.
 */
#include "engine/library_steps.h"

#include <filesystem>

#include "base/errors.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "engine/bundle.h"
#include "engine/file_plan.h"
#include "model/bundle_paths.h"
#include "model/win_path.h"
#include "platform/clr_hosting.h"
#include "platform/command_queue.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "platform/machine/transaction.h"
#include "platform/netfx_detection.h"
#include "platform/process_runner.h"
#include "platform/shell.h"
#include "platform/shell_link.h"

namespace velmora {
namespace {

// One walk over the items serves both directions, so a removal visits files by the same rules that
// placed them.
enum TDirection { drInstall, drRemove };

// Places or removes one archive file or folder.
void PlaceItem(TBundle& bundle, const std::string& archivePath, const std::string& destination, TDirection direction,
               bool isFolder) {
  // Only adds entries to the plan; the destination is a folder in every case, also for a single
  // file.
  TFilePlan& plan = bundle.Plan();
  ITraceLog& trace = bundle.Trace();
  if (direction == drInstall) {
    trace.TraceWriteF(tkDetail, isFolder ? "extract dir %s --> %s " : "extract file %s --> %s ", archivePath.c_str(),
                      destination.c_str());
    if (isFolder)
      plan.AddExtractFolder(archivePath, destination);
    else
      plan.AddExtractFile(archivePath, destination);
    return;
  }
  if (isFolder) {
    trace.TraceWriteF(tkDetail, "del dir %s", destination.c_str());
    plan.AddDeleteFolder(archivePath, destination);
  } else {
    trace.TraceWriteF(tkDetail, "del file %s", JoinPath(destination, ExtractFileName(archivePath)).c_str());
    plan.AddDeleteFile(archivePath, destination);
  }
}

// The assemblies of the kinds with their satellites, unless a copy item maps them.
void RegistrationFiles(TLibrary& library, TBundle& bundle, TKindMask mask, const std::string& folder,
                       TDirection direction) {
  const TBundlePaths& paths = bundle.Paths();
  for (const TRegistrationItem* item : library.AssembliesOfKinds(mask)) {
    // A file with a copy item is placed by CopyItems; adding it here as well would plan it twice.
    // The skip takes its satellites along.
    if (!library.MappedLocation(item->fileName, paths).empty()) continue;
    // Design assemblies go to a Design subfolder of the given folder, and their satellites below
    // that.
    std::string location = item->design ? JoinPath(folder, "Design") + "\\" : folder;
    PlaceItem(bundle, item->fileName, location, direction, false);
    if (item->locales.empty()) continue;
    std::string archiveFolder = ExtractFileFolder(item->fileName);
    for (const std::string& culture : item->Cultures()) {
      // For Lib\Bin\Acme.dll and culture de this gives Lib\Bin\de\Acme.resources.dll. No separator
      // is inserted before the culture, so archiveFolder has to end in a backslash or be empty.
      std::string satellite = archiveFolder + culture + "\\" + FileNameWithoutExt(item->fileName) + ".resources.dll";
      // A satellite may have a copy item of its own even when its assembly has none.
      if (!library.MappedLocation(satellite, paths).empty()) continue;
      PlaceItem(bundle, satellite, JoinPath(location, culture) + "\\", direction, false);
    }
  }
}

// Copy items that no step will place: their destination names no
// installation folder or leaves it. Reported when the library's core files
// are installed; the rest of the library is placed.
void ReportUnplaceableCopyItems(TLibrary& library, TBundle& bundle) {
  for (const auto& item : library.mapping) {
    bool named = TemplateInGroup(item->destTemplate, pgCore) || TemplateInGroup(item->destTemplate, pgSources);
    // Together these are the conditions under which CopyItems accepts an item for either group; a
    // change to the test there has to be made here too, or items vanish without a report.
    if (named && StaysBelowItsFolder(item->destTemplate)) continue;
    bundle.Trace().TraceError(
        Format("Copy item %s of %s not placed: its destination %s %s", item->source.c_str(), library.name.c_str(),
               item->destTemplate.c_str(), named ? "leaves the installation folders" : "names no installation folder"),
        0);
  }
}

// Installation and removal resolve the destination from the same template, library and component,
// which is how a removal finds what was placed.
void CopyItems(TLibrary& library, TBundle& bundle, TPlaceholderGroup group, TDirection direction) {
  for (const auto& item : library.mapping) {
    // An item whose template leaves its folder is skipped in both directions, so it is neither
    // written nor deleted outside.
    if (!TemplateInGroup(item->destTemplate, group) || !StaysBelowItsFolder(item->destTemplate)) continue;
    std::string destination = bundle.Paths().ResolveDestTemplate(library, item->destTemplate, item->component);
    PlaceItem(bundle, item->source, destination, direction, item->isDirectory);
  }
}

bool PartActionIs(TLibrary& library, TProductPart part, TPartAction action) {
  return library.PartAction(part) == action;
}

std::string WithoutTrailingBackslash(std::string folder) {
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return folder;
}

}  // namespace

void TEngineLibrarySteps::InstallComponents(TLibrary& library, TBundlePaths& paths, TDataFile&, TComponentSet set) {
  // An empty set returns before the status call, so an untouched library is not announced.
  if (set == 0) return;
  TBundle& bundle = bundle_;
  if (IBundleHost* host = bundle.Host()) host->Status(skCreating, library.name);
  // These three kinds go to folders that are not specific to the library; the system kind below
  // gets a library folder and belongs to the core files.
  if (set & csCoreAssemblies) {
    RegistrationFiles(library, bundle, kmFramework, paths.Framework(), drInstall);
    RegistrationFiles(library, bundle, kmSilverlight, paths.Silverlight(), drInstall);
    RegistrationFiles(library, bundle, kmWinRT, paths.WinRT(), drInstall);
  }
  if (set & csDemoData) bundle.Plan().AddExtractFolder(library.name + "\\SamplesData", paths.DemosData());
  if (set & csCoreFiles) {
    CopyItems(library, bundle, pgCore, drInstall);
    // Covers copy items of the sources group too, although it runs with the core files, so each
    // bad item is reported once per installation.
    ReportUnplaceableCopyItems(library, bundle);
    RegistrationFiles(library, bundle, kmSystem, library.LibraryFolder(paths.System()), drInstall);
    bundle.Plan().AddExtractFolder(library.name + "\\Tools", library.LibraryFolder(paths.Tools()));
  }
  if ((set & csSources) && library.SourcesAvailable()) CopyItems(library, bundle, pgSources, drInstall);
}

void TEngineLibrarySteps::UninstallComponents(TLibrary& library, TBundlePaths& paths, TDataFile&, TComponentSet set) {
  if (set == 0) return;
  TBundle& bundle = bundle_;
  if (IBundleHost* host = bundle.Host()) {
    host->Status(skRemoving, library.name);
    // The weight of 2 is charged once per library, however many files it has; the counted maximum
    // must include the same figure for the progress to come out even.
    host->AddProgress("Deleting " + library.name, 2);
  }
  if (set & csCoreAssemblies) {
    RegistrationFiles(library, bundle, kmFramework, paths.Framework(), drRemove);
    RegistrationFiles(library, bundle, kmSilverlight, paths.Silverlight(), drRemove);
    RegistrationFiles(library, bundle, kmWinRT, paths.WinRT(), drRemove);
  }
  // Unlike the installation, this does not ask SourcesAvailable, so the removal of sources does
  // not depend on it.
  if (set & csSources) CopyItems(library, bundle, pgSources, drRemove);
  // Demo data goes as it came, file by file; the folder is the bundle's.
  if (set & csDemoData) PlaceItem(bundle, library.name + "\\SamplesData", paths.DemosData(), drRemove, true);
  if (set & csCoreFiles) {
    PlaceItem(bundle, library.name + "\\Tools", library.LibraryFolder(paths.Tools()), drRemove, true);
    // The folder is asked for after its contents have been listed for deletion.
    bundle.RemoveFolder(library.LibraryFolder(paths.Tools()));
    CopyItems(library, bundle, pgCore, drRemove);
    // Copy items and system assemblies are both handled before this folder is removed at the end.
    std::string system = library.LibraryFolder(paths.System());
    RegistrationFiles(library, bundle, kmSystem, system, drRemove);
    bundle.Trace().TraceWrite(tkDetail, "Del dir: " + system);
    bundle.RemoveFolder(system);
  }
}

// Two passes over the menu: the first creates links unless the mode is omRemove, the second
// deletes them unless it is omInstall. A mode that is neither runs both, creation first, and the
// action of each entry's part decides which pass takes it.
void TEngineLibrarySteps::UpdateMenuLinks(TLibrary& library, TBundlePaths& paths, TDataFile&, TOperationMode mode) {
  TBundle& bundle = bundle_;
  auto partOf = [](const TMenuEntry& entry) {
    // The entry's part is read from its target: Lib\Demos\Grid.exe belongs to the demos,
    // Lib\Readme.txt to the core files. The search is case-sensitive.
    return entry.target.find("\\Demos\\") != std::string::npos ? ppDemos : ppCoreFiles;
  };
  TLibrary* root = library.RootProduct();
  const TProductInfo* rootInfo = root ? root->ProductInfo() : nullptr;
  // A root product named Acme Grid with version 5.1 gives Acme Grid_5.1; without a root product
  // the base stays empty.
  std::string appIdBase = rootInfo ? rootInfo->publicName + "_" + rootInfo->majorMinor : std::string();
  // A shortcut is made only in the programs menu, under a name of its own.
  auto placeable = [](const TMenuEntry& entry) {
    // Both passes use this test, so a link that would not have been created is not deleted either.
    return StaysBelowItsFolder(entry.menuFolder) && IsPlainFileName(TBundlePaths::MenuCaption(entry));
  };
  for (const auto& entry : library.menu) {
    if (mode == omRemove || !PartActionIs(library, partOf(*entry), paInstall)) continue;
    std::string caption = TBundlePaths::MenuCaption(*entry);
    if (!placeable(*entry)) {
      bundle.Trace().TraceError(Format("Shortcut %s skipped: its menu folder %s or its name leaves the programs menu",
                                       caption.c_str(), entry->menuFolder.c_str()),
                                0);
      continue;
    }
    // The menu names its target by archive path; the plan translates it to a path on the machine,
    // and an empty result means it has none.
    std::string destination = bundle.Plan().DestinationOf(entry->target);
    if (destination.empty()) {
      // A shortcut to nothing would only fail when the user opens it.
      bundle.Trace().TraceError(
          Format("Shortcut %s skipped: no folder mapping covers %s", caption.c_str(), entry->target.c_str()), 0);
      continue;
    }
    std::string linkFolder = JoinPath(paths.ProgramsMenu(), entry->menuFolder);
    ForceFolder(bundle.Machine(), linkFolder);
    std::string target = NormalizeWindowsPath(destination);
    std::string targetFolder = ExtractFileFolder(target);
    // Icons are given relative to the folder of the target, not to the menu folder.
    std::string icon = entry->icon.empty() ? std::string() : JoinPath(targetFolder, entry->icon);
    // Only this caption takes its display name from a resource in the setup copy; the others pass
    // 0 and no module, leaving the caption as the name.
    bool localized = caption == "Demo Source Code";
    CreateMenuLink(bundle.Machine(), linkFolder, caption, targetFolder, appIdBase, localized ? 101 : 0,
                   localized ? paths.SetupCopy() : std::string(), icon, entry->arguments, targetFolder,
                   ExtractFileName(target));
  }
  const std::string menuRoot = WithTrailingBackslash(paths.ShellFolders().commonPrograms);
  auto belowMenuRoot = [&](const std::string& folder) {
    return folder.size() > menuRoot.size() && SameTextAscii(folder.substr(0, menuRoot.size()), menuRoot);
  };
  for (const auto& entry : library.menu) {
    if (mode == omInstall || !PartActionIs(library, partOf(*entry), paRemove) || !placeable(*entry)) continue;
    // A trailing backslash has to go first, since the climb below cuts at the last one and would
    // otherwise yield the same folder again.
    std::string folder = WithoutTrailingBackslash(JoinPath(paths.ProgramsMenu(), entry->menuFolder));
    std::string link = JoinPath(folder, TBundlePaths::MenuCaption(*entry) + ".lnk");
    bundle.Trace().TraceWrite(tkDetail, "del link:" + link);
    // The link is deleted before the folder is tested, or the folder would still count as filled.
    DeleteItem(bundle.Machine(), link);
    // Empty folders go up to the product's menu folder, never the start
    // menu's programs folder or above.
    for (std::string previous;
         folder != previous && belowMenuRoot(folder) && IsFolderEmpty(bundle.Machine(), folder);) {
      bundle.Trace().TraceWrite(tkDetail, "del link dir:" + folder);
      bundle.RemoveFolder(folder);
      previous = folder;
      size_t slash = folder.rfind('\\');
      if (slash == std::string::npos) break;
      // From C:\Menu\Acme\Tools the climb goes to C:\Menu\Acme and then to C:\Menu, where
      // belowMenuRoot ends it. A folder that still holds something ends it earlier.
      folder = folder.substr(0, slash);
    }
  }
}

std::string TEngineLibrarySteps::InstallerArguments(TLibrary& library, TBundlePaths& paths, const std::string& file,
                                                    TStepDirection direction) {
  // Adds the bundle's full version, which the shared function cannot learn from the library
  // arguments.
  return InstallerArgumentsFor(library, paths, bundle_.productInfo.fullVersion, file, direction);
}

void TEngineLibrarySteps::UpdateAssemblyCache(TLibrary& library, TBundlePaths& paths,
                                              TOperationMode mode) {
  IBundleHost* host = bundle_.Host();
  if (!host) return;
  TCommandQueueThread* queue = host->NativeImageQueue();
  // Native images need both a running queue and a known ngen. PlanCacheRound is told the answer
  // and must plan no raNativeImage action when it is false, because the queue may then be null.
  bool nativeImages = queue && !host->Tools().ngen.empty();
  for (const TCacheRound& round : kCacheRounds) {
    if (!CacheRoundRuns(library, mode, round)) continue;
    host->AddProgress("UpdateAssemblyCache", 1);
    // Progress is added before this check and the loop continues instead of returning, so a
    // cancelled operation still counts its remaining rounds but does no work in them.
    if (host->Terminated()) continue;
    for (const TRegistrationAction& action : PlanCacheRound(library, paths, mode, round, nativeImages)) {
      // Native image commands are queued together with their undo arguments, while cache changes
      // are made at once on this thread.
      if (action.kind == raNativeImage)
        queue->Add(action.arguments, action.undoArguments);
      else
        ChangeAssemblyCache(*host, action);
    }
  }
}

// Treats any kind other than raCacheInstall as a removal, so native image actions must be sorted
// out by the caller.
void TEngineLibrarySteps::ChangeAssemblyCache(IBundleHost& host, const TRegistrationAction& action) {
  // A removal names the assembly, an installation its file.
  const bool install = action.kind == raCacheInstall;
  std::string name = install ? ExtractFileName(action.target) : FileNameWithoutExt(action.target);
  host.Status(skAssemblyCache, name);
  uint32_t result = install ? host.Clr().InstallAssembly(action.target) : host.Clr().UninstallAssembly(action.target);
  // A failure is traced and the round goes on. The code is printed signed: 0x80070005 appears as
  // -2147024891.
  if (result != 0)
    bundle_.Trace().TraceError(
        Format("Cannot modify the Global Assembly Cache for %s - %d", name.c_str(), static_cast<int32_t>(result)), 0);
}

void TEngineLibrarySteps::ExecuteInstallers(TLibrary& library, TBundlePaths& paths, TOperationMode mode,
                                            TStepDirection direction) {
  IBundleHost* host = bundle_.Host();
  if (!host) return;
  for (const TRegistrationAction& action : PlanInstallers(library, paths, mode, direction)) {
    // Each planned action weighs 3 and is counted even after a cancellation, when the check below
    // skips the run itself.
    host->AddProgress("ExecuteInstaller", 3);
    if (host->Terminated()) continue;
    host->Status(skInstaller,
                 Format(direction == sdInstall ? "Installing %s" : "Uninstalling %s", library.name.c_str()));
    const std::string& installUtil = host->Tools().installUtil;
    // The undo command is journalled before the program starts, so that an interrupted run can
    // still be compensated. If the journal entry cannot be made, the program is not run.
    if (!JournalProgramRun(bundle_.Machine(), installUtil, action.arguments,
                           TCompensation::Run(installUtil, action.undoArguments)))
      continue;
    // A failed installer is only traced; the remaining actions still run, and the journal entry
    // stays.
    if (!ExecuteApp(bundle_.Machine(), installUtil, action.arguments))
      bundle_.Trace().TraceError(Format("%s installer failed", library.name.c_str()), 0);
    // Whatever the outcome, Visual Studio may have seen new templates.
    if (action.wizardInstaller) host->SetTemplatesChanged();
  }
}

void TEngineLibrarySteps::RegisterComAssemblies(TLibrary& library, TBundlePaths& paths, TOperationMode mode,
                                                TStepDirection direction) {
  IBundleHost* host = bundle_.Host();
  if (!host) return;
  for (const TRegistrationAction& action : PlanComRegistration(library, paths, mode, direction)) {
    host->Status(skTypes, ExtractFileName(action.target));
    const std::string& regAsm = host->Tools().regAsm;
    // Same order as for the installers: first the journal entry with its undo command, then the
    // run, and no run without the entry.
    if (!JournalProgramRun(bundle_.Machine(), regAsm, action.arguments, TCompensation::Run(regAsm, action.undoArguments)))
      continue;
    if (ExecuteApp(bundle_.Machine(), regAsm, action.arguments)) continue;
    // The text depends on the kind, because a failed unregistration is presented to the user as
    // mostly harmless.
    const char* format = action.kind == raComRegister
                             ? "Cannot register types for %s assembly"
                             : "Cannot unregister types for %s assembly. Note that this error is not critical for the "
                               "installation process in most cases.";
    bundle_.Trace().TraceError(Format(format, library.name.c_str()), 0);
  }
}

bool CreateMenuLink(TMachine& machine, const std::string& linkFolder, const std::string& caption,
                    const std::string& targetFolder, const std::string& appIdBase, int nameResourceId,
                    const std::string& nameResourceModule, const std::string& icon, const std::string& arguments,
                    const std::string& workingFolder, const std::string& targetFileName) {
  // Without a file name the link points to the folder itself.
  std::string target = targetFileName.empty() ? targetFolder : JoinPath(targetFolder, targetFileName);
  std::string appId;
  // Only programs get an application id; for other targets it stays empty. Base Acme Grid_5.1 and
  // caption Main Demo give Acme_Grid_5_1_Main_Demo, since spaces and dots become underscores.
  if (SameTextAscii(ExtractFileExt(targetFileName), ".exe")) {
    appId = appIdBase + "_" + caption;
    for (char& c : appId)
      if (c == ' ' || c == '.') c = '_';
  }
  // The caption becomes a file name here without a check, so callers have to make sure it is a
  // plain one, as UpdateMenuLinks does with placeable.
  std::string linkFile = JoinPath(linkFolder, caption + ".lnk");
  return CreateShellLink(machine, linkFile, target, workingFolder, appId, nameResourceId, nameResourceModule, icon,
                         arguments);
}

}  // namespace velmora
