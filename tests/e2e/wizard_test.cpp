// The interactive setup, end to end: the real setup program shows the real
// wizard on a virtual X display, and the test clicks through its pages with
// xdotool as a user would, reading the screen to see which page is up. It
// installs the suite, modifies it and removes it; while the worker is busy
// the window keeps answering. Without a display the run ends with exit code 6
// and says how to run quietly.
#include <cctype>

#include "e2e_fixture.h"
#include "platform/machine/files.h"
#include "virtual_display.h"

namespace velmora::testing {
namespace {

// Places in the wizard window (970 x 660), relative to its top left corner,
// and the colours that tell its pages apart.
struct TSpot {
  int x, y;
};
constexpr TRgb kWhite{255, 255, 255};
constexpr TRgb kButtonBlue{43, 89, 195};
constexpr TRgb kPaleButton{245, 247, 250};  // "Get Started", the round choices
constexpr TRgb kDimmed{118, 123, 132};      // the page behind a question

constexpr TSpot kInstallButton{187, 259};  // start page
constexpr TSpot kInstallButtonEdge{80, 270};
constexpr TSpot kNextButton{831, 601};  // products and completion pages
constexpr TSpot kNextButtonEdge{765, 590};
constexpr TSpot kAcceptButton{820, 601};  // destination and agreement pages
constexpr TSpot kAcceptButtonEdge{742, 590};
constexpr TSpot kChartsTile{139, 230};
constexpr TSpot kChartsIcon{139, 200};
constexpr TSpot kChartsCheck{197, 162};
constexpr TSpot kModifyChoice{139, 326};
constexpr TSpot kRemoveChoice{535, 326};
constexpr TSpot kCloseButton{937, 32};
constexpr TSpot kQuestionYes{398, 360};
constexpr TSpot kQuestionNo{572, 360};
constexpr TSpot kBackground{45, 530};

const std::string kCaption = "Velmora .NET Installer";

class E2eWizardTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    ASSERT_EQ(Shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null"), 0)
        << "Xvfb and xdotool are needed (scripts/install-deps.sh installs them)";
    std::filesystem::create_directories(dir_ / "screen");
    display_ = std::make_unique<TVirtualDisplay>(dir_ / "screen");
    ASSERT_TRUE(display_->Started()) << ReadFileBytes(dir_ / "screen/xvfb.log");
  }
  void TearDown() override {
    WriteFileBytes(dir_ / "release-tool", "go");  // a held tool never outlives the test
    setup_.reset();
    display_.reset();
  }

  // The sample suite of examples/ (each product in folders of its own) with
  // a custom tool of this machine that waits, when asked, until the test
  // lets it go: the worker is busy for as long as the test looks at the
  // window.
  std::string BuildHeldSuite() {
    const std::string examples = std::string(VELMORA_SOURCE_DIR) + "/examples/components";
    std::string descriptor = WithHeldTool(ReadFileBytes(examples + "/suite.xml"));
    std::filesystem::create_directories(dir_ / "pkg");
    // The content as the build makes it (its assemblies are compiled).
    return BuildPackage("pkg/" + kSetupName,
                        {{descriptor, std::string(VELMORA_BUILD_DIR) + "/examples/components/content"}});
  }

  // Starts setup on the display, without any other way to show a window,
  // and waits for its window with the caption.
  // With `launcher`, setup runs on a session bus of its own, whose launcher
  // signals go to dir_/launcher.txt.
  void StartSetup(const std::string& setup, const std::string& environment = "", const std::string& caption = kCaption,
                  bool launcher = false) {
    std::string run = "'" + setup + "' /DEBUG";
    if (launcher) {
      WriteFileBytes(dir_ / "with-bus.sh",
                     "dbus-monitor --session \"type='signal',interface='com.canonical.Unity.LauncherEntry'\" >'" +
                         (dir_ / "launcher.txt") + "' 2>/dev/null &\nexec \"$@\"\n");
      run = "dbus-run-session -- sh '" + (dir_ / "with-bus.sh") + "' " + run;
    }
    setup_ = std::make_unique<TShellProcess>("cd '" + dir_.path() +
                                             "' && exec env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u "
                                             "DBUS_SESSION_BUS_ADDRESS DISPLAY=" +
                                             display_->Name() + " " + environment + " " + run + " >'" +
                                             (dir_ / "stdout.txt") + "' 2>'" + (dir_ / "stderr.txt") + "'");
    ASSERT_TRUE(setup_->Started());
    std::string id;
    ASSERT_TRUE(WaitFor([&] {
      id = display_->Xdotool("search --onlyvisible --limit 1 --name '^" + caption + "$'");
      return !id.empty() && std::isdigit(static_cast<unsigned char>(id[0]));
    })) << ReadFileBytes(dir_ / "stderr.txt");
    window_ = id.substr(0, id.find('\n'));
    const std::string geometry = display_->Xdotool("getwindowgeometry --shell " + window_);
    ASSERT_EQ(std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d", &originX_), 1) << geometry;
    ASSERT_EQ(std::sscanf(geometry.c_str() + geometry.find("Y="), "Y=%d", &originY_), 1) << geometry;
  }
  int SetupExitCode() { return setup_->Wait(std::chrono::seconds(120)); }

  TRgb At(TSpot spot) const { return display_->Pixel(originX_ + spot.x, originY_ + spot.y); }
  bool Is(TSpot spot, TRgb colour) const { return At(spot).Near(colour); }
  void Click(TSpot spot) const { display_->Click(originX_ + spot.x, originY_ + spot.y); }
  // Waits for the page, then clicks.
  void ClickWhen(const char* page, const std::function<bool()>& shown, TSpot spot) {
    WaitFor([&] { return shown() || !setup_->Running(); });
    ASSERT_TRUE(shown()) << page << " not shown; at the spot " << ToText(At(spot)) << "\n"
                         << ReadFileBytes(dir_ / "stderr.txt");
    Click(spot);
  }

  bool StartPage() const { return Is(kInstallButtonEdge, kButtonBlue); }
  bool ProductsPage() const {
    return Is(kNextButtonEdge, kButtonBlue) && Is(kAcceptButtonEdge, kWhite) && !Is(kChartsIcon, kWhite);
  }
  bool AgreementPage() const { return Is(kAcceptButtonEdge, kButtonBlue) && !Is(kBackground, kDimmed); }
  bool CompletionPage() const { return Is(kNextButtonEdge, kButtonBlue) && Is(kInstallButtonEdge, kPaleButton); }
  bool UninstallCompletePage() const {
    return Is(kNextButtonEdge, kButtonBlue) && Is(kAcceptButtonEdge, kWhite) && Is(kChartsIcon, kWhite) &&
           Is(kInstallButtonEdge, kWhite);
  }
  bool ModifyPage() const { return Is(kModifyChoice, kPaleButton) && !Is(kBackground, kDimmed); }
  bool QuestionShown() const { return Is(kBackground, kDimmed); }

  static void RequireScreenReader() {
    ASSERT_EQ(Shell("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null && command -v dbus-run-session >/dev/null"), 0)
        << "python3-pyatspi and dbus are needed (scripts/install-deps.sh installs them)";
  }

  // Runs setup on the display and a session bus of its own, with a screen
  // reader (atspi_reader.py, over AT-SPI) going through `steps` on the
  // window with the caption; returns what the reader said. Setup's exit
  // code goes to `exitCode` (-1 when it did not end).
  std::string WithScreenReader(const std::string& setup, const std::string& arguments,
                               const std::vector<std::string>& steps, int& exitCode,
                               const std::string& environment = "") {
    std::string reader =
        "/usr/bin/python3 '" + std::string(VELMORA_SOURCE_DIR) + "/tests/e2e/atspi_reader.py' '" + kCaption + "'";
    for (const std::string& step : steps) reader += " '" + step + "'";
    // The reader ends setup when it cannot go on, so that the run ends too.
    const std::string script = "export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1\n'" + setup + "' /DEBUG " + arguments +
                               " >'" + (dir_ / "stdout.txt") + "' 2>'" + (dir_ / "stderr.txt") + "' &\nsetup=$!\n" +
                               reader + " >'" + (dir_ / "reader.txt") + "' 2>'" + (dir_ / "reader-errors.txt") +
                               "'\nread=$?\n[ $read -eq 0 ] || kill $setup\nwait $setup\necho $? >'" +
                               (dir_ / "setup-exit.txt") + "'\nexit $read\n";
    WriteFileBytes(dir_ / "with-reader.sh", script);
    TShellProcess run("cd '" + dir_.path() + "' && exec env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u " +
                      "DBUS_SESSION_BUS_ADDRESS DISPLAY=" + display_->Name() + " " + environment +
                      " dbus-run-session -- sh '" + (dir_ / "with-reader.sh") + "' 2>'" + (dir_ / "bus.txt") + "'");
    EXPECT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(std::chrono::seconds(240)), 0)
        << ReadFileBytes(dir_ / "reader.txt") << ReadFileBytes(dir_ / "reader-errors.txt")
        << ReadFileBytes(dir_ / "stderr.txt");
    const std::string code = ReadFileBytes(dir_ / "setup-exit.txt");
    exitCode = code.empty() ? -1 : std::stoi(code);
    return ReadFileBytes(dir_ / "reader.txt");
  }

  bool ToolStarted() { return HeldToolStarted(); }

  std::unique_ptr<TVirtualDisplay> display_;
  std::unique_ptr<TShellProcess> setup_;
  std::string window_;
  int originX_ = 0, originY_ = 0;
};

// Files of the sample suite.
const std::string kGridsTool = kInstallDir + "Tools\\Grids\\GridDesigner.exe";
const std::string kChartsTool = kInstallDir + "Tools\\Charts\\ChartStudio.exe";
const std::string kGridsAssembly = kInstallDir + "Bin\\Framework\\Velmora.Grids.dll";
const std::string kGridsSource = kInstallDir + "Sources\\Grids\\GridView.cs";
const std::string kToolboxCreator = kInstallDir + "Tools\\toolboxcreator.exe";

TEST_F(E2eWizardTest, InstallModifyAndRemoveByClickingThroughTheWizard) {
  InitMachine();
  const std::string setup = BuildHeldSuite();

  // Install: start page, products, destination with the agreement.
  StartSetup(setup, "VELMORA_HOLD_HOLDTOOL='" + (dir_ / "release-tool") + "'", kCaption, true);
  ClickWhen(
      "start page", [&] { return StartPage(); }, kInstallButton);
  ClickWhen(
      "products page", [&] { return ProductsPage(); }, kNextButton);
  ClickWhen(
      "destination page", [&] { return AgreementPage(); }, kAcceptButton);
  // The worker waits in the tool after extracting the files; the window
  // answers meanwhile: closing asks first, and No keeps the installation.
  ASSERT_TRUE(WaitFor([&] { return ToolStarted(); })) << DebugTrace();
  EXPECT_TRUE(Exists(kGridsTool));
  EXPECT_TRUE(Exists(kChartsTool));
  ClickWhen(
      "progress page", [&] { return !QuestionShown(); }, kCloseButton);
  ClickWhen(
      "exit question", [&] { return QuestionShown(); }, kQuestionNo);
  ASSERT_TRUE(WaitFor([&] { return !QuestionShown(); }));
  EXPECT_TRUE(setup_->Running());
  // The desktop's launcher entry shows the progress on the session bus.
  EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(dir_ / "launcher.txt").find("\"progress\"") != std::string::npos; }))
      << ReadFileBytes(dir_ / "launcher.txt");
  WriteFileBytes(dir_ / "release-tool", "go");
  ClickWhen(
      "completion page", [&] { return CompletionPage(); }, kNextButton);
  ASSERT_EQ(SetupExitCode(), 0) << ReadFileBytes(dir_ / "stderr.txt");
  for (const std::string& file : {kGridsTool, kChartsTool, kGridsAssembly, kGridsSource, kToolboxCreator})
    EXPECT_TRUE(Exists(file)) << file;
  EXPECT_TRUE(KeyExists(kBundleKey + "\\Charts"));
  EXPECT_EQ(DebugTrace().find("Installation Aborted"), std::string::npos);
  // Shown while the operation ran, hidden once it ended.
  const std::string launcher = ReadFileBytes(dir_ / "launcher.txt");
  EXPECT_NE(launcher.find("application://velmora-setup.desktop"), std::string::npos) << launcher;
  auto visibleAfter = [&](size_t at) { return launcher.substr(launcher.find("boolean", at), 12) == "boolean true"; };
  const size_t first = launcher.find("\"progress-visible\""), last = launcher.rfind("\"progress-visible\"");
  ASSERT_NE(first, std::string::npos) << launcher;
  EXPECT_TRUE(visibleAfter(first)) << launcher;
  EXPECT_FALSE(visibleAfter(last)) << launcher;

  // Modify: Charts no longer chosen.
  StartSetup(setup);
  ClickWhen(
      "modify page", [&] { return ModifyPage(); }, kModifyChoice);
  ClickWhen(
      "products page", [&] { return ProductsPage() && Is(kChartsCheck, kButtonBlue); }, kChartsTile);
  ClickWhen(
      "Charts not chosen", [&] { return ProductsPage() && !Is(kChartsCheck, kButtonBlue); }, kNextButton);
  ClickWhen(
      "agreement page", [&] { return AgreementPage(); }, kAcceptButton);
  ClickWhen(
      "completion page", [&] { return CompletionPage(); }, kNextButton);
  ASSERT_EQ(SetupExitCode(), 0) << ReadFileBytes(dir_ / "stderr.txt");
  for (const std::string& file : {kGridsTool, kGridsAssembly, kGridsSource, kToolboxCreator})
    EXPECT_TRUE(Exists(file)) << file;
  EXPECT_FALSE(Exists(kChartsTool));
  EXPECT_TRUE(KeyExists(kBundleKey + "\\Grids"));
  EXPECT_FALSE(KeyExists(kBundleKey + "\\Charts"));

  // Remove, confirmed.
  StartSetup(setup);
  ClickWhen(
      "modify page", [&] { return ModifyPage(); }, kRemoveChoice);
  ClickWhen(
      "remove question", [&] { return QuestionShown(); }, kQuestionYes);
  ClickWhen(
      "uninstall completion", [&] { return UninstallCompletePage(); }, kNextButton);
  ASSERT_EQ(SetupExitCode(), 0) << ReadFileBytes(dir_ / "stderr.txt");
  for (const std::string& file : {kGridsTool, kChartsTool, kGridsAssembly, kGridsSource, kToolboxCreator})
    EXPECT_FALSE(Exists(file)) << file;
  EXPECT_FALSE(KeyExists(kBundleKey));
  EXPECT_FALSE(KeyExists(kUninstallKey));
}

// A screen reader user installs in German (/LOCALE=1031): the reader finds
// the window over AT-SPI on the session bus, reads its controls by name and
// role, unticks a product tile (a check box to it) and presses the buttons.
TEST_F(E2eWizardTest, AScreenReaderInstallsWithTheGermanWizardOverAtSpi) {
  ASSERT_NO_FATAL_FAILURE(RequireScreenReader());
  InitMachine();
  const std::string setup = BuildHeldSuite();
  int exitCode = -1;
  const std::string read = WithScreenReader(
      setup, "/LOCALE=1031",
      {"see=push button:Installieren", "press=Installieren", "see=check box:Data Grids",
       "see=check box:Charts & Gauges", "press=Charts & Gauges", "dump", "press=Weiter", "see=text:Zielordner",
       "see=push button:Akzeptieren & installieren", "press=Akzeptieren & installieren",
       "see=label:Installation abgeschlossen", "press=Fertig stellen"},
      exitCode);
  EXPECT_NE(read.find("window|frame|" + kCaption), std::string::npos) << read;
  EXPECT_NE(read.find("seen|check box|Data Grids|checked,enabled|"), std::string::npos) << read;
  // After its toggle the tile reads as not ticked, and so does "install all".
  EXPECT_NE(read.find("\ncheck box|Charts & Gauges|enabled|"), std::string::npos) << read;
  EXPECT_NE(read.find("\ncheck box|Alle Produkte installieren|enabled|"), std::string::npos) << read;
  EXPECT_NE(read.find("\npush button|Schließen|enabled|Schließen"), std::string::npos) << read;
  EXPECT_NE(read.find("pressed|Fertig stellen"), std::string::npos) << read;
  EXPECT_EQ(exitCode, 0) << ReadFileBytes(dir_ / "stderr.txt");
  EXPECT_TRUE(Exists(kGridsTool));
  EXPECT_FALSE(Exists(kChartsTool));  // unticked by the reader
  EXPECT_EQ(DebugTrace().find("Installation Aborted"), std::string::npos);
}

// Without /LOCALE the user's locale chooses the texts (the sample suite's
// descriptor names no language).
TEST_F(E2eWizardTest, AGermanUserLocaleShowsTheGermanTexts) {
  ASSERT_NO_FATAL_FAILURE(RequireScreenReader());
  InitMachine();
  int exitCode = -1;
  const std::string read = WithScreenReader(BuildHeldSuite(), "",
                                            {"see=push button:Installieren", "press=Schließen",
                                             "see=label:Möchten Sie das Setup wirklich beenden?", "press=Ja"},
                                            exitCode, "LC_ALL= LC_MESSAGES= LANG=de_DE.UTF-8");
  EXPECT_NE(read.find("pressed|Ja"), std::string::npos) << read;
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(Exists(kInstallDir));
}

// Stop during the installation: the window stays while the worker still
// works, shows that it stops, then that the run was cancelled; setup ends
// only when the user closes that page.
TEST_F(E2eWizardTest, StoppingKeepsTheWindowUntilTheWorkHasEnded) {
  ASSERT_NO_FATAL_FAILURE(RequireScreenReader());
  InitMachine();
  const std::string setup = BuildHeldSuite();
  const std::string before = MachineSnapshot();
  const std::string release = dir_ / "release-tool";
  int exitCode = -1;
  const std::string read =
      WithScreenReader(setup, "",
                       {"press=Install", "press=Next", "press=Accept & Install", "see=push button:Stop", "press=Stop",
                        "see=label:Are you sure you want to exit?", "press=Yes", "see=label:Stopping the installation",
                        "dump", "write=" + release, "see=label:Installation Cancelled", "dump", "press=Finish"},
                       exitCode, "VELMORA_HOLD_HOLDTOOL='" + release + "'");
  // While the tool held the worker, the window showed the stopping, without a close button.
  const size_t stopping = read.find("seen|label|Stopping the installation");
  const size_t released = read.find("wrote|" + release);
  ASSERT_NE(stopping, std::string::npos) << read;
  ASSERT_NE(released, std::string::npos) << read;
  EXPECT_LT(stopping, released);
  EXPECT_EQ(read.substr(stopping, released - stopping).find("|Close|enabled"), std::string::npos) << read;
  EXPECT_NE(read.find("seen|label|Installation Cancelled", released), std::string::npos) << read;
  EXPECT_NE(read.find("Installation Aborted", released), std::string::npos) << read;  // the recorded list
  EXPECT_NE(read.find("pressed|Finish"), std::string::npos) << read;
  EXPECT_EQ(exitCode, 0);
  const std::string trace = DebugTrace();
  EXPECT_NE(trace.find("==[Terminate]"), std::string::npos);
  EXPECT_NE(trace.find("Installation Aborted"), std::string::npos);
  EXPECT_EQ(trace.find("Install complete"), std::string::npos);
  EXPECT_FALSE(KeyExists(kBundleKey + "\\Charts"));  // no step after the stop
  // The completion page lists the rollback's line, and the machine is as it
  // was: no file, key or shortcut of the suite is left.
  EXPECT_NE(read.find("the machine was returned to its state before the run", released), std::string::npos) << read;
  EXPECT_NE(trace.find("==[Rollback]"), std::string::npos);
  EXPECT_EQ(MachineSnapshot(), before);
}

TEST_F(E2eWizardTest, AStartupCheckMessageIsABoxOfTheWizardModule) {
  InitMachine("--no-netfx");
  StartSetup(BuildSuite(), "", "Error");
  EXPECT_TRUE(setup_->Running());  // the box waits for the user
  display_->Xdotool("windowfocus --sync " + window_ + " key Return");
  EXPECT_EQ(SetupExitCode(), 6);
  EXPECT_NE(DebugTrace().find("This setup requires .NET Framework v4.0, which is not installed on this machine."),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir_ / "stderr.txt").find("This setup requires"), std::string::npos);  // shown, not printed
}

TEST_F(E2eWizardTest, WithoutADisplayTheRunEndsWithSixAndNamesTheQuietOptions) {
  InitMachine();
  const std::string setup = BuildSuite();
  const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
  for (const std::string& environment :
       {noDisplay, noDisplay + " DISPLAY=:4711", noDisplay + " WAYLAND_DISPLAY=none"}) {
    TShellProcess run("cd '" + dir_.path() + "' && exec " + environment + " '" + setup + "' /DEBUG >'" +
                      (dir_ / "stdout.txt") + "' 2>'" + (dir_ / "stderr.txt") + "'");
    EXPECT_EQ(run.Wait(std::chrono::seconds(120)), 6) << environment;
    const std::string error = ReadFileBytes(dir_ / "stderr.txt");
    EXPECT_NE(error.find("Cannot initialize setup - The wizard cannot open a display"), std::string::npos) << error;
    EXPECT_NE(error.find("/Q"), std::string::npos) << error;
    const std::string trace = DebugTrace();
    EXPECT_NE(trace.find("Can not start host - -2147467259"), std::string::npos);
    EXPECT_NE(trace.find("Host Started"), std::string::npos);
    EXPECT_NE(trace.find("Cannot initialize setup - The wizard cannot open a display"), std::string::npos);
  }
  EXPECT_FALSE(Exists(kInstallDir));
}

}  // namespace
}  // namespace velmora::testing
