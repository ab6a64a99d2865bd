// The interactive controller: Install on the worker, the progress tick and
// its rules, the self-check gate, the retry question, Finish, and RunWizard
// with its refusals.
#include <future>

#include "bridge_fixture.h"
#include "package/package_connector.h"
#include "ui_bridge/run_ui.h"

namespace velmora {
namespace {

using testing::BridgeTest;
using testing::SampleContent;
using testing::SampleDescriptor;
using testing::TBundleRecipe;

// Positions of the recorded "SetProgressInstall(position,maximum)" calls.
std::vector<std::pair<int, int>> InstallProgress(const testing::TRecordingUI& ui) {
  std::vector<std::pair<int, int>> values;
  for (const std::string& call : ui.Starting("SetProgressInstall(")) {
    int position = 0, maximum = 0;
    std::sscanf(call.c_str(), "SetProgressInstall(%d,%d)", &position, &maximum);
    values.emplace_back(position, maximum);
  }
  return values;
}

class ControllerTest : public BridgeTest {
 protected:
  std::string SampleSetup() { return BuildSetup({{SampleDescriptor(), SampleContent()}}); }
  // The sample suite with a tool that holds the operation after its files.
  std::string HeldSampleSetup() {
    std::string descriptor = SampleDescriptor();
    descriptor.replace(descriptor.find("  <Products>"), 0, HeldToolElement());
    return BuildSetup({{descriptor, SampleContent()}}, "setup-held");
  }
  // The suite with a held tool, installing: the worker waits in the tool.
  TTransferToCore& HeldInstallation() {
    TBundleRecipe suite = testing::SuiteRecipe();
    suite.customTools = HeldToolElement();
    TTransferToCore& core = Core(Build({suite}));
    core.SelfCheckEnded(false);
    EXPECT_EQ(core.Install(), ui::S_OK);
    EXPECT_TRUE(loop_.RunUntil([&] { return ToolStarted(); }));
    return core;
  }
  // What a stopped held installation records: the stop, what the rollback
  // could not undo (the held tool brings no inverse) and the cancel's line.
  void ExpectTheStoppedInstallationsErrors() {
    const std::vector<std::string> errors = trace_.RecordedErrors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "Installation Aborted");
    EXPECT_TRUE(errors[1].starts_with("Not undone: C:\\Tools\\holdtool.exe /update ")) << errors[1];
    EXPECT_EQ(errors[2],
              "The installation was cancelled; the machine was returned to its state before the run, but for what "
              "could not be undone (listed before).");
  }
  bool FinishReachedTheWizard() {
    return loop_.RunUntil([&] { return ui_.Count("Finish") == 1; });
  }
  // Runs the question on a thread of its own, as the worker raises it.
  std::future<bool> AskFromTheWorker() {
    return std::async(std::launch::async, [this] { return session_->OnRetryQuestion(); });
  }
};

TEST_F(ControllerTest, InstallRunsOnTheWorkerAndTheWizardSeesOnlyChangedProgress) {
  TTransferToCore& core = Core(HeldSampleSetup());
  EulasNames({"Grids", "Charts"}, false, true);
  core.SelfCheckEnded(false);
  ASSERT_EQ(core.Install(), ui::S_OK);
  EXPECT_EQ(core.Install(), ui::E_UNEXPECTED);  // once per run
  // While the worker waits for its tool, the ticks go on: the numbers
  // reached so far arrive once.
  ASSERT_TRUE(loop_.RunUntil([&] { return ToolStarted(); }));
  ASSERT_TRUE(loop_.RunUntil([&] { return ui_.Count("SetProgressInstall") > 0; }));
  ASSERT_TRUE(loop_.RunTicks(10));
  const auto held = InstallProgress(ui_);
  ASSERT_TRUE(loop_.RunTicks(10));
  EXPECT_EQ(InstallProgress(ui_), held);
  EXPECT_LT(held.back().first, held.back().second);
  ReleaseTool();
  ASSERT_TRUE(FinishReachedTheWizard());
  EXPECT_TRUE(core.Done());
  EXPECT_EQ(loop_.TimerCount(), 0u);  // the tick stopped with the worker
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_TRUE(TraceHas("Install complete"));
  EXPECT_TRUE(FileExists(machine_, testing::kInstallDir + "Bin\\Framework\\Velmora.Grids.dll"));
  EXPECT_TRUE(FileExists(machine_, testing::kInstallDir + "Sources\\Grids\\GridView.cs"));   // sources chosen
  EXPECT_FALSE(FolderExists(machine_, "C:\\Users\\Public\\Documents\\Velmora Demos 14.2"));  // demos not

  // Every call carries new numbers; the maximum is the counting pass's.
  const auto progress = InstallProgress(ui_);
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].second, progress[0].second);
    EXPECT_LE(progress[i].first, progress[i].second);
    if (i > 0) {
      EXPECT_GT(progress[i].first, progress[i - 1].first) << i;
    }
  }
  EXPECT_EQ(ui_.Count("SetProgressDownload"), 0u);  // nothing to download
  // The launcher: shown in the normal state, values, then no progress.
  ASSERT_GE(taskbarCalls_.size(), 3u);
  EXPECT_EQ(taskbarCalls_.front(), "2:0/0");
  EXPECT_EQ(taskbarCalls_[1], Format("2:%d/%d", progress[0].first, progress[0].second));
  EXPECT_EQ(taskbarCalls_.back().substr(0, 2), "0:");
  EXPECT_EQ(taskbar_.Window(), 0);

  // The step texts are notes; single files are not.
  EXPECT_TRUE(TraceHas("Setup is gathering information"));
  EXPECT_TRUE(TraceHas("Updating the Programs menu"));
  EXPECT_FALSE(TraceHas("Extracting file:"));

  EXPECT_EQ(core.Finish(), ui::S_OK);
  EXPECT_TRUE(loop_.QuitAsked());
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();  // no "Installation Aborted"
  EXPECT_TRUE(TraceHas("Terminate"));
}

TEST_F(ControllerTest, TheTickForwardsOnlyNewNumbersAndWithholdsInstallProgressUntilTheSelfCheck) {
  TTransferToCore& core = Core(HeldSampleSetup());
  ASSERT_EQ(core.Install(), ui::S_OK);  // the worker waits for the self check
  // Events as the worker raises them, each twice.
  std::async(std::launch::async, [this] {
    for (int i = 0; i < 2; ++i) {
      session_->OnDownloadProgress(5, 2);
      session_->OnProgress(100, 10);
    }
  }).wait();
  ASSERT_TRUE(loop_.RunTicks(10));
  // 2 blocks of 128 KiB of 5 MiB, in bytes; once.
  EXPECT_EQ(ui_.Starting("SetProgressDownload"), std::vector<std::string>{"SetProgressDownload(262144,5242880)"});
  EXPECT_EQ(ui_.Count("SetProgressInstall"), 0u);
  EXPECT_EQ(std::count(taskbarCalls_.begin(), taskbarCalls_.end(), "2:10/100"), 1);
  EXPECT_FALSE(TraceHas("Setup is gathering information"));  // the working pass has not begun

  core.SelfCheckEnded(false);
  ASSERT_TRUE(loop_.RunUntil([&] { return ui_.Count("SetProgressInstall") > 0; }));
  ReleaseTool();
  ASSERT_TRUE(FinishReachedTheWizard());
  EXPECT_TRUE(TraceHas("Install complete"));
  core.Finish();
}

TEST_F(ControllerTest, ACorruptPackageEndsTheWorkerBeforeAnyChange) {
  TTransferToCore& core = Core(SampleSetup());
  ASSERT_EQ(core.Install(), ui::S_OK);
  core.SelfCheckEnded(true);
  ASSERT_TRUE(FinishReachedTheWizard());
  EXPECT_EQ(trace_.RecordedErrors(), std::vector<std::string>{kCorruptSetupMessage});
  EXPECT_FALSE(TraceHas("Setup is gathering information"));
  EXPECT_FALSE(FolderExists(machine_, testing::kInstallDir));
  EXPECT_EQ(ui_.Count("SetProgressInstall"), 0u);
  core.Finish();
}

TEST_F(ControllerTest, ADataFileThatCannotBeReadEndsTheWorkerBeforeAnyChange) {
  // The archive is sealed with the key of another descriptor: the digest
  // matches, the file list cannot be read.
  TBundleItems sample = BuildBundleItems(machine_, TBundleInput{SampleDescriptor(), SampleContent(), ""});
  std::string other = SampleDescriptor();
  other.replace(other.find("  <Products>"), 0, "  <!-- another build -->\n");
  sample.items.front() = BuildBundleItems(machine_, TBundleInput{other, SampleContent(), ""}).items.front();
  const std::string setup = dir_ / "setup-sealed-otherwise";
  WriteSetupFile(setup, ReadImage(machine_, "/proc/self/exe"), sample.items);

  TTransferToCore& core = Core(setup);
  ASSERT_EQ(core.Install(), ui::S_OK);
  core.SelfCheckEnded(false);
  ASSERT_TRUE(FinishReachedTheWizard());
  EXPECT_TRUE(trace_.HasErrors());
  EXPECT_FALSE(TraceHas("Install complete"));
  EXPECT_FALSE(FolderExists(machine_, testing::kInstallDir));
  core.Finish();
}

TEST_F(ControllerTest, TheRetryQuestionIsAskedAndBothAnswersReachTheWorker) {
  for (ui::ProcessErrorResult answer : {ui::ProcessErrorResult::Continue, ui::ProcessErrorResult::Abort}) {
    ui_.calls.clear();
    TTransferToCore& core = Core(SampleSetup());
    ASSERT_EQ(core.Install(), ui::S_OK);
    std::future<bool> retry = AskFromTheWorker();
    ASSERT_TRUE(loop_.RunUntil([&] { return ui_.Count("RiseProcessError(1)") == 1; }));
    ASSERT_TRUE(loop_.RunTicks(5));
    EXPECT_EQ(retry.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(core.RiseProcessErrorResult(answer), ui::S_OK);
    EXPECT_EQ(retry.get(), answer == ui::ProcessErrorResult::Continue);
    // An answer without a question changes nothing.
    EXPECT_EQ(core.RiseProcessErrorResult(ui::ProcessErrorResult::Continue), ui::S_OK);
    EXPECT_EQ(core.Finish(), ui::S_OK);
  }
}

TEST_F(ControllerTest, AQuestionAfterTerminationIsAnsweredAbortWithoutAsking) {
  TTransferToCore& core = Core(SampleSetup());
  ASSERT_EQ(core.Install(), ui::S_OK);
  facade_->Terminate();  // waits for the worker, which gives up waiting for the self check
  EXPECT_FALSE(AskFromTheWorker().get());
  ASSERT_TRUE(FinishReachedTheWizard());
  EXPECT_EQ(ui_.Count("RiseProcessError"), 0u);
  core.Finish();
}

TEST_F(ControllerTest, FinishWhileTheWorkerWaitsForAnAnswerAnswersAbort) {
  TTransferToCore& core = Core(SampleSetup());
  ASSERT_EQ(core.Install(), ui::S_OK);
  std::future<bool> retry = AskFromTheWorker();
  ASSERT_TRUE(loop_.RunUntil([&] { return ui_.Count("RiseProcessError(1)") == 1; }));
  EXPECT_EQ(core.Finish(), ui::S_OK);  // the user closes the window from the question
  EXPECT_FALSE(retry.get());
  EXPECT_TRUE(loop_.QuitAsked());
  EXPECT_EQ(trace_.RecordedErrors(), std::vector<std::string>{"Installation Aborted"});
  ASSERT_TRUE(FinishReachedTheWizard());  // the worker's end still reaches the wizard
  EXPECT_FALSE(TraceHas("Install complete"));
}

TEST_F(ControllerTest, FinishDuringTheOperationTerminatesItCleanly) {
  TTransferToCore& core = HeldInstallation();
  // The tool ends once the session has been told to stop.
  std::future<void> release = std::async(std::launch::async, [this] {
    while (!TraceHas("==[Terminate]")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ReleaseTool();
  });
  EXPECT_EQ(core.Finish(), ui::S_OK);  // returns once the worker has ended
  release.get();
  EXPECT_TRUE(loop_.QuitAsked());
  // The operation was rolled back; the tool it ran has no inverse.
  ExpectTheStoppedInstallationsErrors();
  EXPECT_FALSE(FileExists(Machine(), testing::kInstallDir + "Tools\\hold.txt"));
  EXPECT_FALSE(FolderExists(Machine(), testing::kInstallDir));
  EXPECT_FALSE(TraceHas("Install complete"));
  EXPECT_FALSE(TraceHas("UpdateMenu"));  // no step after the running one
  EXPECT_FALSE(KeyExists("\\SOFTWARE\\Velmora\\Components\\v14.2"));
  ASSERT_TRUE(FinishReachedTheWizard());
  EXPECT_TRUE(core.Done());
}

// The user stops the operation from the wizard: the request returns while
// the worker still works, the window's run goes on, and the worker's end
// reaches the wizard as Finish; the session ends only with the wizard's
// Finish.
TEST_F(ControllerTest, StopOperationEndsTheWorkerAndLeavesTheRunToTheWizard) {
  TBundleRecipe suite = testing::SuiteRecipe();
  suite.customTools = HeldToolElement();
  TTransferToCore& core = Core(Build({suite}));
  core.SelfCheckEnded(false);
  void* object = nullptr;
  ASSERT_EQ(core.QueryInterface(ui::IID_IOperationControl, &object), ui::S_OK);
  auto* control = static_cast<ui::IOperationControl*>(object);
  EXPECT_EQ(control->StopOperation(), ui::S_FALSE);  // nothing runs yet
  EXPECT_FALSE(trace_.HasErrors());

  ASSERT_EQ(core.Install(), ui::S_OK);
  ASSERT_TRUE(loop_.RunUntil([&] { return ToolStarted(); }));
  ASSERT_TRUE(loop_.RunUntil([&] { return ui_.Count("SetProgressInstall") > 0; }));
  ASSERT_TRUE(loop_.RunTicks(3));
  const size_t progressBefore = ui_.Count("SetProgressInstall");
  // The worker still waits in its tool: a request that waited for it would
  // never return here.
  EXPECT_EQ(control->StopOperation(), ui::S_OK);
  EXPECT_TRUE(core.StopRequested());
  EXPECT_TRUE(TraceHas("==[Terminate]"));
  EXPECT_FALSE(core.Done());
  EXPECT_FALSE(loop_.QuitAsked());
  EXPECT_EQ(ui_.Count("Finish"), 0u);
  EXPECT_EQ(trace_.RecordedErrors(), std::vector<std::string>{"Installation Aborted"});
  EXPECT_EQ(taskbarCalls_.back(), "1:" + taskbarCalls_.back().substr(2));  // the launcher shows activity
  EXPECT_EQ(control->StopOperation(), ui::S_OK);                           // a second request changes nothing

  ReleaseTool();
  ASSERT_TRUE(FinishReachedTheWizard());
  EXPECT_TRUE(core.Done());
  // After the request the bar only went back: the undoing's progress.
  const std::vector<std::string> bars = ui_.Starting("SetProgressInstall(");
  for (size_t i = progressBefore + 1; i < bars.size(); ++i) {
    const auto position = [](const std::string& call) { return std::stoi(call.substr(call.find('(') + 1)); };
    EXPECT_LE(position(bars[i]), position(bars[i - 1])) << bars[i];
  }
  EXPECT_TRUE(TraceHas("==[Rollback]"));
  EXPECT_FALSE(TraceHas("Install complete"));
  EXPECT_FALSE(TraceHas("UpdateMenu"));  // no step after the running one
  EXPECT_FALSE(KeyExists("\\SOFTWARE\\Velmora\\Components\\v14.2"));
  EXPECT_EQ(control->StopOperation(), ui::S_FALSE);  // it has ended
  EXPECT_FALSE(loop_.QuitAsked());

  EXPECT_EQ(core.Finish(), ui::S_OK);
  EXPECT_TRUE(loop_.QuitAsked());
  ExpectTheStoppedInstallationsErrors();  // the stop recorded once
}

// After a stop the wizard's bar shows the undoing: nothing until the
// operation announces it (skRollingBack), then the undoing's own numbers.
TEST_F(ControllerTest, AfterAStopOnlyTheUndoingsProgressReachesTheWizard) {
  TTransferToCore& core = HeldInstallation();
  ASSERT_TRUE(loop_.RunUntil([&] { return ui_.Count("SetProgressInstall") > 0; }));
  ASSERT_EQ(core.StopOperation(), ui::S_OK);
  ui_.calls.clear();

  // As the worker would raise them: the operation's progress, withheld.
  std::async(std::launch::async, [this] { session_->OnProgress(1000, 900); }).get();
  ASSERT_TRUE(loop_.RunTicks(5));
  EXPECT_EQ(ui_.Count("SetProgressInstall"), 0u);
  // The undoing begins and counts its own steps.
  std::async(std::launch::async, [this] {
    session_->OnStatus(skRollingBack, "Returning the machine to its state before the run");
    session_->OnProgress(40, 10);
  }).get();
  ASSERT_TRUE(loop_.RunUntil([&] { return ui_.Count("SetProgressInstall") > 0; }));
  EXPECT_EQ(ui_.Starting("SetProgressInstall("), std::vector<std::string>{"SetProgressInstall(10,40)"});
  EXPECT_TRUE(TraceHas("Terminating"));  // every step note of a terminated session

  ReleaseTool();
  ASSERT_TRUE(FinishReachedTheWizard());
  core.Finish();
}

TEST_F(ControllerTest, NoBundleLeftToInstallFinishesAtOnce) {
  TBundleRecipe korvane;
  korvane.publicName = "Korvane";
  korvane.products = {testing::Product("Korvane", "Velmora Korvane")};
  TTransferToCore& core = Core(Build({testing::SuiteRecipe(), korvane}));
  EXPECT_EQ(EulasNames({"Unknown"}), std::vector<std::string>{});
  ASSERT_EQ(core.Install(), ui::S_OK);
  EXPECT_EQ(ui_.calls, (std::vector<std::string>{"Finish"}));  // at once, without a worker
  EXPECT_EQ(facade_->Bundles().size(), 0u);
  EXPECT_EQ(loop_.TimerCount(), 0u);
  EXPECT_FALSE(core.Done());
  core.Finish();
}

TEST(StepNote, TextsOfTheStepsTheWorkerAnnounces) {
  struct Case {
    int kind;
    bool terminated;
    std::optional<std::string> note;
  } cases[] = {
      {0, false, "Setup is gathering information"},
      {1, false, std::nullopt},
      {2, false, std::nullopt},
      {3, false, std::nullopt},
      {3, true, std::nullopt},
      {5, false, "Updating the Programs menu"},
      {6, false, "Updating the Global Assembly Cache for Velmora.Grids.dll"},
      {7, false, "Velmora.Grids.dll"},
      {8, false, "Deleting Setup"},
      {9, false, "Creating Velmora.Grids.dll"},
      {10, false, "Deleting Velmora.Grids.dll"},
      {11, false, "Updating types registration for Velmora.Grids.dll"},
      {12, false, "Updating Visual Studio Templates"},
      {4, false, "Velmora.Grids.dll"},
      {6, true, "Terminating"},
  };
  for (const Case& c : cases) EXPECT_EQ(StepNote(c.kind, "Velmora.Grids.dll", c.terminated), c.note) << c.kind;
}

// ---- RunWizard: show, self check, refusal, loop ----------------------------------

struct TRefusalCase {
  std::string name;
  std::function<std::string(BridgeTest&)> prepare;  // returns the setup file of the run
  std::string refusal;                              // empty: none
};
void PrintTo(const TRefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public BridgeTest, public ::testing::WithParamInterface<TRefusalCase> {};

TBundleRecipe Versioned(const std::string& name, const std::string& version) {
  TBundleRecipe recipe;
  recipe.publicName = name;
  recipe.version = version;
  recipe.products = {testing::Product(name, "Velmora " + name)};
  return recipe;
}

TEST_P(RefusalTest, TheRefusalReachesTheWizardOverItsFirstPage) {
  const TRefusalCase& c = GetParam();
  TSessionFacade& session = Facade(c.prepare(*this));
  // The user leaves from the page the wizard shows.
  auto leave = [this] { loop_.Post([](void* core) { static_cast<ui::ITransferToCore*>(core)->Finish(); }, ui_.core); };
  if (c.refusal.empty())
    ui_.onShow = leave;
  else
    ui_.onCriticalError = leave;
  TWizardHost host;
  host.wizard = &ui_;
  host.dispatcher = &loop_;
  RunWizard(session, host);
  std::vector<std::string> expected{"Show"};
  if (!c.refusal.empty()) expected.push_back("RiseCriticalError(" + c.refusal + ")");
  expected.push_back("Release");
  EXPECT_EQ(ui_.calls, expected);
  EXPECT_TRUE(TraceHas("Archive verifying complete:Yes"));  // the self check ran
  EXPECT_EQ(trace_.RecordedErrors(), std::vector<std::string>{"Installation Aborted"});
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RefusalTest,
    ::testing::Values(TRefusalCase{"None", [](BridgeTest& t) { return t.Build({testing::SuiteRecipe()}); }, ""},
                      TRefusalCase{"PrerequisiteWithItsWarning",
                                   [](BridgeTest& t) {
                                     TBundleRecipe recipe = Versioned("Korvane", "14.2.5.0");
                                     recipe.products[0].prerequisiteKey = "SOFTWARE\\Velmora\\Runtime";
                                     recipe.products[0].warning = "Korvane needs the Velmora runtime";
                                     return t.Build({recipe});
                                   },
                                   "Korvane needs the Velmora runtime"},
                      TRefusalCase{"PrerequisiteWithoutWarning",
                                   [](BridgeTest& t) {
                                     TBundleRecipe recipe = Versioned("Korvane", "14.2.5.0");
                                     recipe.products[0].prerequisiteKey = "SOFTWARE\\Velmora\\Runtime";
                                     return t.Build({recipe});
                                   },
                                   "This setup requires .NET Framework v4.0, which is not installed on this machine."},
                      TRefusalCase{"AnInstallableBundleEndsTheCheck",
                                   [](BridgeTest& t) {
                                     TBundleRecipe blocked = Versioned("Korvane", "14.2.5.0");
                                     blocked.products[0].prerequisiteKey = "SOFTWARE\\Velmora\\Runtime";
                                     return t.Build({testing::SuiteRecipe(), blocked});
                                   },
                                   ""},
                      TRefusalCase{"XamlControlsInstalled",
                                   [](BridgeTest& t) {
                                     t.WriteKey("\\SOFTWARE\\Velmora\\Windows 8.1 XAML Controls\\v13.2\\WinRT");
                                     return t.Build({Versioned("Quillon", "13.2.5.0")});
                                   },
                                   kXamlControlsRefusal},
                      TRefusalCase{"XamlControlsOfAnotherVersion",
                                   [](BridgeTest& t) {
                                     t.WriteKey("\\SOFTWARE\\Velmora\\Windows 8.1 XAML Controls\\v13.2\\WinRT");
                                     return t.Build({Versioned("Quillon", "14.2.5.0")});
                                   },
                                   ""},
                      TRefusalCase{"PreviousQuillon131",
                                   [](BridgeTest& t) {
                                     t.InstallQuietly(t.Build({Versioned("Quillon", "13.1.2.0")}, "setup-old"));
                                     return t.Build({Versioned("Quillon", "13.1.5.0")});
                                   },
                                   kPreviousVersionRefusal},
                      TRefusalCase{"PreviousKorvane132",
                                   [](BridgeTest& t) {
                                     t.InstallQuietly(t.Build({Versioned("Korvane", "13.2.3.0")}, "setup-old"));
                                     return t.Build({Versioned("Korvane", "13.2.5.0")});
                                   },
                                   kPreviousVersionRefusal},
                      TRefusalCase{"RecentKorvane132",
                                   [](BridgeTest& t) {
                                     t.InstallQuietly(t.Build({Versioned("Korvane", "13.2.4.0")}, "setup-old"));
                                     return t.Build({Versioned("Korvane", "13.2.5.0")});
                                   },
                                   ""}),
    [](const ::testing::TestParamInfo<TRefusalCase>& info) { return info.param.name; });

TEST_F(ControllerTest, ModifyRemovesTheDeselectedProductAndKeepsTheInstallation) {
  const std::string setup = SampleSetup();
  InstallQuietly(setup);
  ASSERT_TRUE(KeyExists("\\SOFTWARE\\Velmora\\Components\\v14.2"));
  TTransferToCore& core = Core(setup);
  EXPECT_EQ(State(), ui::InstallState::InstalledCurrent);
  EXPECT_EQ(core.SetInstallType(ui::InstallType::Modify), ui::S_OK);
  EulasNames({"Grids"});
  core.SelfCheckEnded(false);
  ASSERT_EQ(core.Install(), ui::S_OK);
  ASSERT_TRUE(FinishReachedTheWizard());
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_TRUE(KeyExists("\\SOFTWARE\\Velmora\\Components\\v14.2")) << Join(trace_.TraceLines(), "\n");
  EXPECT_TRUE(KeyExists("\\SOFTWARE\\Velmora\\Components\\v14.2\\Grids"));
  EXPECT_FALSE(KeyExists("\\SOFTWARE\\Velmora\\Components\\v14.2\\Charts"));
  core.Finish();
}
TEST_F(ControllerTest, ARunLeftWithoutFinishStopsItsWorker) {
  TTransferToCore& core = Core(SampleSetup());
  ASSERT_EQ(core.Install(), ui::S_OK);  // the worker waits for a self check that never ends
  core_.reset();
  EXPECT_TRUE(TraceHas("==[Terminate]"));
  EXPECT_FALSE(TraceHas("Setup is gathering information"));
}

}  // namespace
}  // namespace velmora
