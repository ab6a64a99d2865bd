// The operations of the session: their preparation, their step tables and
// the steps themselves.
#include <algorithm>

#include "base/errors.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "engine/file_plan.h"
#include "engine/installer.h"
#include "engine/registration_plan.h"
#include "package/data_file.h"
#include "package/package_connector.h"
#include "platform/clr_hosting.h"
#include "platform/command_queue.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/machine/transaction.h"
#include "platform/netfx_detection.h"
#include "platform/process_runner.h"
#include "platform/version_resource.h"

namespace velmora {
namespace {

// CountSteps would still add a header's weight, but RunSteps skips a header before it advances the
// progress, so the weight has to stay 0. The bundle list does matter: RunSteps switches to it
// before it looks at the trace kind.
TStep Header(const char* name, TBundleList& bundles) { return TStep{name, stHeader, 0, {}, {}, {}, &bundles}; }

// The remove phase runs the installers' removal, the install phase their installation.
TStepDirection DirectionOf(TToolboxPhase phase) { return phase == tpRemove ? sdUninstall : sdInstall; }

}  // namespace

// ---- preparation and the tables ---------------------------------------------

void TInstaller::PrepareOperation(TOperation operation) {
  operation_ = operation;
  steps_.clear();
  if (!AnyBundleInstalled()) {
    if (operation == opInstall) PrepareInstall(*current_, false);
    return;
  }
  if ((operation == opInstall || operation == opUpdate) && mainBundle_ && mainBundle_->DataFile().Kind() == dkRemote)
    steps_.push_back(TStep{"", stNone, 0, {}, {}, [this] { PlaceSetupCopies(true); }, current_});
  switch (operation) {
    case opInstall:
      PrepareInstall(*current_, false);
      break;
    case opRepair:
      PrepareInstall(*current_, true);
      break;
    case opUninstall:
      PrepareUninstall(*current_, false);
      break;
    case opUpdate: {
      // Only bundles with an installed build to replace take part. The
      // others stay alive (the main bundle may be among them) but idle.
      for (size_t i = packageBundles_.Count(); i-- > 0;)
        if (!installedBundles_.FindByName(packageBundles_.Item(i).Name()))
          droppedBundles_.Add(packageBundles_.Extract(i));
      steps_.push_back(Header("Update", *current_));
      PrepareUninstall(installedBundles_, true);
      PrepareInstall(packageBundles_, true);
      steps_.push_back(TStep{"", stNone, 0, {}, {}, [this] { RemoveReplacedSetupCopies(); }, &packageBundles_});
      break;
    }
  }
}

void TInstaller::PrepareInstall(TBundleList& bundles, bool repair) {
  if (repair) {
    // Every installed copy standing in for its package bundle gives its place back.
    for (size_t i = bundles.Count(); i-- > 0;) {
      TBundle& copy = bundles.Item(i);
      if (copy.registryState != rsStandsIn) continue;
      if (TBundle* original = setAsideBundles_.FindByName(copy.Name())) {
        std::unique_ptr<TBundle> back = setAsideBundles_.Extract(*original);
        bundles.Extract(i);
        bundles.Insert(i, std::move(back));
      }
    }
  }
  UseBundles(bundles);
  bool anyInstalled = false;
  bundles.ForEach([&](TBundle& bundle) { anyInstalled = anyInstalled || bundle.installed; });
  TOperationMode mode = !repair && anyInstalled ? omChange : omInstall;
  bundles.ForEach([&](TBundle& bundle) { bundle.PrepareProperties(repair ? 1 : 0, mode); });
  TBundleList* list = &bundles;
  // `reported`: the progress the step's libraries report while it works.
  auto row = [&](const char* name, TStepTrace trace, int32_t weight, std::function<void()> run,
                 std::function<int32_t()> reported = {}) {
    steps_.push_back(TStep{name, trace, weight, std::move(reported), {}, std::move(run), list});
  };
  row("Install", stHeader, 0, {});
  row("", stNone, 0, [this] { ReportStart(); });
  row("UpdateProperties", stStep, 1, [this, mode] { UpdateProperties(mode); });
  row("", stNone, 0, [this, mode] { RememberLeavingAssemblies(mode); });
  row("UpdateToolbox", stStep, 4, [this, mode] { UpdateToolbox(mode, tpRemove); });
  row(
      "UpdateInstallers", stStep, 0, [this, mode] { UpdateInstallers(mode, tpRemove); },
      [this, list, mode] { return InstallersWeight(*list, mode, tpRemove); });
  row("UpdateComInterop", stStep, 2, [this, mode] { UpdateComInterop(mode, tpRemove); });
  steps_.push_back(TStep{"UpdateFiles", stStep, 1, [list, mode] { return list->FileWeight(mode); },
                         [this, list, mode] { return DownloadWeight(*list, mode); },
                         [this, mode] { UpdateFiles(mode, false); }, list});
  row(
      "UpdateAssemblies", stNone, 0, [this, mode] { UpdateAssemblies(mode); },
      [this, list, mode] { return AssembliesWeight(*list, mode); });
  row("UpdateToolbox", stStep, 4, [this, mode] { UpdateToolbox(mode, tpInstall); });
  row("UpdateComInterop", stStep, 2, [this, mode] { UpdateComInterop(mode, tpInstall); });
  row(
      "UpdateInstallers", stStep, 0, [this, mode] { UpdateInstallers(mode, tpInstall); },
      [this, list, mode] { return InstallersWeight(*list, mode, tpInstall); });
  row("Update VSTemplates", stNone, 0, [this] { UpdateVSTemplates(); });
  steps_.push_back(TStep{"RunCustomTools",
                         stNone,
                         0,
                         [this, list] { return CustomToolsWeight(*list); },
                         {},
                         [this] { RunCustomTools(); },
                         list});
  row("UpdateMenu", stStep, 1, [this, mode] { UpdateMenu(mode); });
  row("SaveToRegistry", stPhase, 1, [this, mode] { SaveToRegistry(mode); });
  row("Install complete", stHeader, 0, {});
}

// With keep set, as in an update, the template and registry rows are left out and UpdateFiles
// spares the installation folders, because an install over the same product follows. Unlike
// PrepareInstall this does not switch the current list; RunSteps does that from the rows.
void TInstaller::PrepareUninstall(TBundleList& bundles, bool keep) {
  bundles.ForEach([&](TBundle& bundle) { bundle.PrepareProperties(3, omRemove); });
  TBundleList* list = &bundles;
  auto row = [&](const char* name, TStepTrace trace, int32_t weight, std::function<void()> run,
                 std::function<int32_t()> reported = {}) {
    steps_.push_back(TStep{name, trace, weight, std::move(reported), {}, std::move(run), list});
  };
  row("Uninstall", stHeader, 0, {});
  row("UpdateProperties", stStep, 1, [this] { UpdateProperties(omRemove); });
  row("UpdateMenu", stStep, 1, [this] { UpdateMenu(omRemove); });
  row(
      "UpdateInstallers", stStep, 0, [this] { UpdateInstallers(omRemove, tpRemove); },
      [this, list] { return InstallersWeight(*list, omRemove, tpRemove); });
  if (!keep) row("Update VSTemplates", stNone, 0, [this] { UpdateVSTemplates(); });
  row("UpdateComInterop", stStep, 2, [this] { UpdateComInterop(omRemove, tpRemove); });
  row("UpdateToolbox", stStep, 4, [this] { UpdateToolbox(omRemove, tpRemove); });
  row(
      "UpdateAssemblies", stNone, 0, [this] { UpdateAssemblies(omRemove); },
      [this, list] { return AssembliesWeight(*list, omRemove); });
  steps_.push_back(TStep{"UpdateFiles",
                         stStep,
                         1,
                         [list] { return list->FileWeight(omRemove); },
                         {},
                         [this, keep] { UpdateFiles(omRemove, keep); },
                         list});
  // Last on purpose: an uninstall that stops at an earlier row still has its registry entries.
  if (!keep) row("DeleteRegistry", stNone, 1, [this] { DeleteRegistry(); });
}

// ---- the two passes -----------------------------------------------------------

void TInstaller::RunOperation(TOperation operation, bool counting) {
  if (counting) {
    progressPosition_ = downloadDone_ = 0;
    PrepareOperation(operation);
    progressMaximum_ = CountSteps();
    return;
  }
  Status(skGathering, "");
  TraceStateDump();
  const std::string what = OperationWords();
  TMachineTransaction transaction(machine_, what, [this](const std::string& program, const std::string& arguments) {
    return ExecuteApp(machine_, program, arguments);
  });
  try {
    RunSteps();
  } catch (const std::exception& error) {
    RollBackOperation(transaction);
    Trace().TraceWrite(tkNote, "The " + what + " failed; the machine was returned to its state before the run");
    throw;
  }
  if (Terminated()) {
    const bool whole = RollBackOperation(transaction);
    Trace().TraceError(Format(whole ? "The %s was cancelled; the machine was returned to its state before the run."
                                    : "The %s was cancelled; the machine was returned to its state before the run, "
                                      "but for what could not be undone (listed before).",
                              what.c_str()),
                       0);
    return;
  }
  if (const TMachineRefusal refusal = transaction.Refusal(); refusal != mrNone) {
    const std::string path = transaction.RefusedPath();
    RollBackOperation(transaction);
    throw ESetupError(Format("The %s could not be completed: %s (%s). The machine was returned to its state before "
                             "the run.",
                             what.c_str(), RefusalWords(refusal), path.c_str()));
  }
  // The digest of the package, checked beside the operation, decides.
  if (PackageCorrupt()) {
    RollBackOperation(transaction);
    Trace().TraceError(kCorruptSetupMessage, 0);
    throw EDamagedData(kCorruptSetupMessage);
  }
  transaction.Commit();
}

// "installation", "change", "repair", "update", "removal": what the user
// asked for, as the messages of a cancel or a failure name it.
std::string TInstaller::OperationWords() const {
  switch (operation_) {
    case opInstall:
      return AnyBundleInstalled() ? "change" : "installation";
    case opRepair:
      return "repair";
    case opUpdate:
      return "update";
    case opUninstall:
      return "removal";
  }
  return "operation";
}

const char* TInstaller::RefusalWords(TMachineRefusal refusal) {
  switch (refusal) {
    case mrNoSpace:
      return "there is no space left on the disk";
    case mrFileTooLarge:
      return "a file is larger than the file-size limit of this process allows";
    case mrReadOnly:
      return "the disk or folder cannot be written";
    case mrNone:
      break;
  }
  return "the machine refused a file";
}

// Undoes the operation's changes, the last first; its progress is the
// operation's own going back. What could not be undone is recorded, each
// with where it is; true when nothing was left.
bool TInstaller::RollBackOperation(TMachineTransaction& transaction) {
  // The log's place is restored as it was: the rollback's lines stay in
  // memory (and in the debug file).
  Trace().TraceLeaveLogFile();
  Status(skRollingBack, "Returning the machine to its state before the run");
  const TRollbackResult result = transaction.RollBack([this](size_t done, size_t total) {
    if (OnProgress && total > 0)
      OnProgress(progressMaximum_, int32_t(int64_t(progressMaximum_) * int64_t(total - done) / int64_t(total)));
  });
  for (const std::string& left : result.left) Trace().TraceError("Not undone: " + left, 0);
  return result.left.empty();
}

// The callbacks are asked before any row has run, so they measure the state as prepared. A row
// with weight 1, 40 reported and 25 MiB adds 41 to the maximum and 25 to downloadTotal_, which is
// kept apart from the progress.
int32_t TInstaller::CountSteps() {
  int32_t maximum = 0;
  downloadTotal_ = 0;
  for (const TStep& step : steps_) {
    maximum += step.weight + (step.reported ? step.reported() : 0);
    if (step.download) downloadTotal_ += step.download();
  }
  return maximum;
}

void TInstaller::RunSteps() {
  ITraceLog& trace = Trace();
  TRegistryDeferredSync registrySync(Machine());
  for (const TStep& step : steps_) {
    // A cancel, or a machine that takes no more files, ends the steps.
    if (Terminated() || MachineRefusal(machine_) != mrNone) return;
    if (step.bundles) UseBundles(*step.bundles);
    switch (step.trace) {
      case stHeader:
        trace.TraceWrite(tkHeader, step.name);
        continue;
      case stStep:
        trace.TraceWrite(tkStepBegin, step.name);
        break;
      case stPhase:
        trace.TraceWrite(tkPhaseBegin, step.name);
        break;
      case stNone:
        break;
    }
    if (step.weight) AddProgress(step.name, step.weight);
    // A failed download raises "Aborted" to the caller: the operation ends.
    if (step.run) step.run();
    if (step.trace == stStep) trace.TraceWrite(tkStepEnd, step.name);
    if (step.trace == stPhase) trace.TraceWrite(tkPhaseEnd, step.name);
  }
}

void TInstaller::UseBundles(TBundleList& bundles) {
  // The two members belong together: setting current_ alone would leave mainBundle_ pointing into
  // another list.
  current_ = &bundles;
  mainBundle_ = current_->First();
}

void TInstaller::TraceStateDump() {
  ITraceLog& trace = Trace();
  trace.TraceWrite(tkValue, "OS Version=" + FileProductVersion(machine_, "C:\\Windows\\System32\\kernel32.dll"));
  // platform_ may be null, here as in UpdateAssemblies and UpdateVSTemplates, so each of them has
  // a way to go on without it.
  trace.TraceWriteF(tkValue, "WOW64=%s", BoolToYesNo(platform_ ? platform_->isWow64 : DetectWow64()));
  toolPaths_->LogState();
  if (mainBundle_) mainBundle_->Paths().LogState(trace);
  trace.TraceWrite(tkStepBegin, "Init state Installed | Selected options:");
  current_->ForEach([](TBundle& bundle) { bundle.DumpSelection(); });
  trace.TraceWrite(tkStepEnd, "");
  bool anyFull = false;
  current_->ForEach([&](TBundle& bundle) { anyFull = anyFull || bundle.full; });
  trace.TraceWriteF(tkValue, "!!! OPERATION=%d Sources=%s", static_cast<int>(operation_), BoolToYesNo(anyFull));
}

// ---- the steps -------------------------------------------------------------------

void TInstaller::ReportStart() {
  // Both callbacks are optional. The position need not be 0 here: in an update the removal rows
  // have already advanced it.
  if (OnDownloadProgress) OnDownloadProgress(downloadTotal_, downloadDone_);
  if (OnProgress) OnProgress(progressMaximum_, progressPosition_);
}

void TInstaller::UpdateProperties(TOperationMode mode) {
  current_->ForEach([&](TBundle& bundle) { bundle.UpdateBundleProperties(mode); });
}

void TInstaller::UpdateToolbox(TOperationMode mode, TToolboxPhase phase) {
  Status(skToolbox, "Updating Toolbox items");
  bool hasVisualStudio = !toolPaths_->installedVS.empty();
  current_->ForEach([&](TBundle& bundle) { bundle.UpdateToolbox(hasVisualStudio, phase, mode, options_.skipToolbox); });
}

void TInstaller::UpdateInstallers(TOperationMode mode, TToolboxPhase phase) {
  current_->ForEach([&](TBundle& bundle) {
    bundle.libraries.ForEach(
        [&](TLibrary& library) { library.ExecuteInstallers(bundle.Paths(), mode, DirectionOf(phase)); });
  });
}

// Takes the list as a parameter instead of using current_, because in an update the removal rows
// are counted while current_ is already the package list. The walk must match UpdateInstallers, or
// the progress will not add up to the maximum.
int32_t TInstaller::InstallersWeight(TBundleList& bundles, TOperationMode mode, TToolboxPhase phase) {
  int32_t weight = 0;
  bundles.ForEach([&](TBundle& bundle) {
    // The qualified name is needed: inside the class the member of the same name hides the free
    // function.
    bundle.libraries.ForEach(
        [&](TLibrary& library) { weight += velmora::InstallersWeight(library, mode, DirectionOf(phase)); });
  });
  return weight;
}

void TInstaller::UpdateComInterop(TOperationMode mode, TToolboxPhase phase) {
  current_->ForEach([&](TBundle& bundle) {
    bundle.libraries.ForEach(
        [&](TLibrary& library) { library.RegisterComAssemblies(bundle.Paths(), mode, DirectionOf(phase)); });
  });
}

int32_t TInstaller::DownloadWeight(TBundleList& bundles, TOperationMode mode) {
  int32_t total = 0;
  bundles.ForEach([&](TBundle& bundle) {
    if (bundle.DataFile().Kind() != dkRemote || !bundle.Root() || !bundle.Root()->WillInstall(mode, ppCoreFiles))
      return;
    total += static_cast<TRemoteDataFile&>(bundle.DataFile()).DownloadMebibytes();
  });
  return total;
}

void TInstaller::UpdateFiles(TOperationMode mode, bool keep) {
  if (mode != omRemove) PlaceSetupCopies(false);
  current_->ForEach([](TBundle& bundle) { bundle.Plan().BeginUpdate(); });
  try {
    current_->ForEach([&](TBundle& bundle) { bundle.ApplyBundleFiles(mode); });
  } catch (...) {
    current_->ForEach([](TBundle& bundle) { bundle.Plan().EndUpdate(); });
    throw;
  }
  current_->ForEach([](TBundle& bundle) { bundle.Plan().EndUpdate(); });
  if (mode != omInstall) current_->ForEach([mode](TBundle& bundle) { bundle.PruneRemovedFolders(mode); });
  if (mode != omRemove) {
    if (Terminated()) return;
    current_->ForEach([&](TBundle& bundle) {
      TLibrary* root = bundle.Root();
      if (root && root->WillInstall(mode, ppCoreFiles)) {
        std::vector<TLibrary*> selected;
        bundle.libraries.CollectProducts(selected, false);
        bundle.eula.WriteEulaFile(machine_, selected, bundle.Paths().EulaFile());
      }
    });
    return;
  }
  if (keep) return;
  Status(skSetup, "");
  RemoveInstallationFolders();
}

// Native images are made by the queue's own thread while the libraries put
// their assemblies into the cache; the step waits for the queue, not for
// the programs it started.
void TInstaller::UpdateAssemblies(TOperationMode mode) {
  TCommandQueueThread queue(machine_, toolPaths_->ngen);
  nativeImages_ = &queue;
  try {
    current_->ForEach([&](TBundle& bundle) {
      bundle.libraries.ForEach([&](TLibrary& library) { library.UpdateAssemblyCache(bundle.Paths(), mode); });
    });
  } catch (...) {
    nativeImages_ = nullptr;
    queue.Cancel();
    queue.WaitFor();
    throw;
  }
  nativeImages_ = nullptr;
  queue.Finish();
  queue.WaitFor();
}

// A modify deletes the files of the products it removes before their
// assemblies leave the cache: the entries those files put there are read
// from them first.
void TInstaller::RememberLeavingAssemblies(TOperationMode mode) {
  current_->ForEach([&](TBundle& bundle) {
    bundle.libraries.ForEach([&](TLibrary& library) {
      for (const TCacheRound& round : kCacheRounds)
        for (const TRegistrationAction& action : PlanCacheRound(library, bundle.Paths(), mode, round, false))
          if (action.kind == raCacheRemove) clr_->RememberAssemblyFile(action.target);
    });
  });
}

int32_t TInstaller::AssembliesWeight(TBundleList& bundles, TOperationMode mode) {
  int32_t weight = 0;
  bundles.ForEach([&](TBundle& bundle) {
    bundle.libraries.ForEach([&](TLibrary& library) { weight += CacheWeight(library, mode); });
  });
  return weight;
}

// Only after a component installer that adds templates ran, and without a
// trace line otherwise.
void TInstaller::UpdateVSTemplates() {
  if (!templatesChanged_ || !platform_ || !platform_->SupportsVSTemplates()) return;
  ITraceLog& trace = Trace();
  trace.TraceWrite(tkStepBegin, "Update VSTemplates");
  Status(skTemplates, "");
  // Undone by the same call: Visual Studio rebuilds its templates from
  // what is installed once the rollback restored it.
  for (const std::string& program : toolPaths_->FindInstalledEditions(true))
    if (JournalProgramRun(machine_, program, "/InstallVSTemplates", TCompensation::Run(program, "/InstallVSTemplates")) &&
        !ExecuteApp(machine_, program, "/InstallVSTemplates"))
      trace.TraceError("Cannot install Visual Studio templates", 0);
  trace.TraceWrite(tkStepEnd, "Update VSTemplates");
}

// The custom tools that run: the installed ones of bundles whose root
// product is selected, each name once.
template <typename F>
void TInstaller::ForEachCustomTool(TBundleList& bundles, F&& action) {
  std::vector<std::string> done;
  bundles.ForEach([&](TBundle& bundle) {
    TLibrary* root = bundle.Root();
    if (!root || !root->CoreFilesSelected()) return;
    for (const auto& tool : bundle.customTools) {
      if (std::find(done.begin(), done.end(), tool->name) != done.end()) continue;
      // The name is noted before the installed check, so a tool that is not installed is not
      // looked at again for a later bundle. Counting and running share this walk, which keeps
      // their selection rules the same.
      done.push_back(tool->name);
      if (tool->IsInstalled(machine_)) action(bundle, *tool);
    }
  });
}

int32_t TInstaller::CustomToolsWeight(TBundleList& bundles) {
  int32_t weight = 0;
  ForEachCustomTool(bundles, [&](TBundle&, TCustomTool&) { weight += 3; });
  return weight;
}

void TInstaller::RunCustomTools() {
  ForEachCustomTool(*current_, [&](TBundle& bundle, TCustomTool& tool) {
    AddProgress("installing tool" + tool.name, 3);
    const std::string program = tool.Program(bundle.Paths()), arguments = tool.UpdateArguments(bundle.Paths());
    if (!JournalProgramRun(machine_, program, arguments,
                           TCompensation::None("the custom tool " + tool.name + " brings no way to undo it")))
      return;
    if (!ExecuteApp(machine_, program, arguments))
      Trace().TraceError(Format("%s installer failed", tool.name.c_str()), 0);
  });
}

void TInstaller::UpdateMenu(TOperationMode mode) {
  Status(skMenu, "");
  current_->ForEach([&](TBundle& bundle) { bundle.UpdateBundleMenu(mode); });
}

void TInstaller::SaveToRegistry(TOperationMode mode) {
  current_->ForEach([&](TBundle& bundle) {
    // An update whose new files did not arrive leaves the older build
    // recorded: the registry never claims a build that is not on disk.
    if (operation_ == opUpdate && bundle.Plan().Failed()) {
      Trace().TraceError(Format("The update of %s to build %d failed: the installed build stays recorded",
                                bundle.Name().c_str(), static_cast<int>(bundle.productInfo.build)),
                         0);
      // Leaves only this bundle's turn; the other bundles of the list are still saved.
      return;
    }
    bundle.SaveToRegistry(mode);
  });
}

void TInstaller::DeleteRegistry() {
  current_->ForEach([](TBundle& bundle) { bundle.DeleteRegistry(); });
}

}  // namespace velmora
