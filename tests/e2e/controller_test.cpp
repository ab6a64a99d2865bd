// A quiet install of a real package driven through the controller channel:
// progress messages and cancelling.
#include <signal.h>

#include <chrono>
#include <cstdio>

#include "e2e_fixture.h"
#include "tools/ctlpipe/controller_client.h"

namespace velmora::testing {
namespace {

// Runs the built suite package under a controller client and judges the setup by the messages it
// sends back. The fixture builds one package per test, and Run() starts it with a chosen cancel
// point. ProgressOf() then turns the progress messages into numbers, while the tests compare the
// rest with the exit code, the trace file and the machine's registry. The last test passes its own
// callback to RunUnderController(), so that it can act while setup is still waiting for an answer.
constexpr int kTraceMessage = 1;
constexpr int kErrorMessage = 2;
constexpr int kRunningAppsMessage = 3;
constexpr int kProgressMessage = 4;

struct TProgress {
  long position = 0;
  long maximum = 0;
};

// A progress text is "position;maximum", so "3;40" becomes position 3 of 40. A text that does not
// parse fails the test without ending it, and its entry is still added, with 0 for whatever was
// not read.
std::vector<TProgress> ProgressOf(const TControllerRun& run) {
  std::vector<TProgress> progress;
  for (const auto& m : run.messages) {
    if (m.type != kProgressMessage) continue;
    TProgress p;
    EXPECT_EQ(std::sscanf(m.text.c_str(), "%ld;%ld", &p.position, &p.maximum), 2) << m.text;
    progress.push_back(p);
  }
  return progress;
}

class E2eControllerTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
    package_ = BuildSuite();
    std::filesystem::current_path(dir_.path());
  }
  // A count of -1 lets the run go to its end; 2 asks for the cancel after the second progress
  // message.
  TControllerRun Run(int cancelAfterProgress) {
    TControllerOptions options;
    options.setupPath = package_;
    options.setupArguments = {"/EULA=Accept", "/DEBUG"};
    options.cancelAfterProgress = cancelAfterProgress;
    return RunUnderController(options);
  }

  std::string package_;
};

TEST_F(E2eControllerTest, ProgressEndsAtTheCountedMaximum) {
  TControllerRun run = Run(-1);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.exitCode, 0);
  std::vector<TProgress> progress = ProgressOf(run);
  ASSERT_GT(progress.size(), 5u);
  long maximum = progress.front().maximum;
  EXPECT_GT(maximum, 0);
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].maximum, maximum) << i;
    if (i > 0) {
      EXPECT_GE(progress[i].position, progress[i - 1].position) << i;
    }
  }
  EXPECT_EQ(progress.back().position, maximum);
  ExpectSuiteFiles("b5", AllFiles);
}

TEST_F(E2eControllerTest, CancelEndsTheRunEarly) {
  TControllerRun run = Run(2);
  ASSERT_EQ(run.error, "");
  bool errors = false;
  for (const auto& m : run.messages) errors = errors || m.type == kErrorMessage;
  // Cancelling is not an error in itself: the exit code is 1 only if an error message came through
  // as well.
  EXPECT_EQ(run.exitCode, errors ? 1 : 0);

  std::string trace = DebugTrace();
  size_t working = trace.find("!!! OPERATION=");
  // Must stop here when the marker is missing: a search starting at npos finds nothing, so the
  // check that the install did not complete would pass without proving anything.
  ASSERT_NE(working, std::string::npos) << trace;
  EXPECT_NE(trace.find("==[Terminate]", working), std::string::npos) << trace;
  EXPECT_EQ(trace.find("==[Install complete]", working), std::string::npos) << trace;
  std::vector<TProgress> progress = ProgressOf(run);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_LT(progress.back().position, progress.back().maximum);
  // The registry step never ran.
  EXPECT_FALSE(KeyExists(kUninstallKey));
  EXPECT_FALSE(KeyExists(kBundleKey));
}

TEST_F(E2eControllerTest, EveryTraceMessageIsOneLineAndAnErrorsFrameComesLineByLine) {
  // A file in place of the demos folder: errors are recorded and traced.
  WriteFileBytes(Host("C:\\Users\\Public\\Documents\\Velmora Demos 14.2"), "in the way");
  TControllerRun run = Run(-1);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.exitCode, 1);
  std::vector<std::string> lines;
  for (const auto& m : run.messages) {
    if (m.type != kTraceMessage) continue;
    ASSERT_TRUE(m.text.ends_with("\r\n")) << m.text;
    const std::string line = m.text.substr(0, m.text.size() - 2);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << m.text;
    lines.push_back(line);
  }
  // The trace file holds the same lines in the same order.
  EXPECT_EQ(lines, SplitLines(DebugTrace().substr(3)));
  size_t frames = 0;
  // A frame is three lines: the heading, the error text and a closing row of stars. The bound i +
  // 2 keeps the look at the closing row inside the list.
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    if (!lines[i].ends_with(" *********************[Error]*********************")) continue;
    ++frames;
    EXPECT_EQ(lines[i + 2], "*************************************************") << lines[i + 1];
  }
  size_t errors = 0;
  for (const auto& m : run.messages) errors += m.type == kErrorMessage;
  EXPECT_GT(errors, 0u);
  EXPECT_EQ(frames, errors);
}

TEST_F(E2eControllerTest, ARunningProgramIsAskedAboutAtMostOnceIn700Milliseconds) {
  ASSERT_EQ(RunSetup(package_, {"/Q", "/EULA=Accept"}), 0);
  // A program of the installation keeps running: a copy of sleep in its Tools folder.
  const std::string blocker = Host(kInstallDir + "Tools\\Blocker.exe");
  std::filesystem::copy_file("/bin/sleep", blocker);
  pid_t running = SpawnQuietly({blocker, "60"});
  ASSERT_GT(running, 0);

  TControllerOptions options;
  options.setupPath = package_;
  options.setupArguments = {"-R"};
  options.answerRunningApps = true;
  std::vector<std::chrono::steady_clock::time_point> asked;
  TControllerRun run = RunUnderController(options, [&](const TControllerMessageRecord& m) {
    if (m.type != kRunningAppsMessage) return;
    asked.push_back(std::chrono::steady_clock::now());
    // The first three questions find the program still running, which gives setup a reason to ask
    // again. At the fourth it is killed and also reaped, so that no zombie process remains to be
    // taken for a running program.
    if (asked.size() == 4) {
      ::kill(running, SIGKILL);
      ::waitpid(running, nullptr, 0);
    }
  });
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(asked.size(), 4u);
  // Four questions give three gaps to measure, each at least 700 ms.
  for (size_t i = 1; i < asked.size(); ++i) {
    EXPECT_GE(asked[i] - asked[i - 1], std::chrono::milliseconds(700)) << i;
  }
  for (const auto& m : run.messages) {
    if (m.type == kRunningAppsMessage) {
      EXPECT_EQ(m.text, "Blocker.exe");
    }
  }
}

}  // namespace
}  // namespace velmora::testing
