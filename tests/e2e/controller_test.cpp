// A quiet install of a real package driven through the controller channel:
// progress messages and cancelling.
#include <cstdio>

#include "e2e_fixture.h"
#include "tools/ctlpipe/controller_client.h"

namespace velmora::testing {
namespace {

// The two message types these tests look for; messages of other types are passed over.
constexpr int kProgressMessage = 4;
constexpr int kErrorMessage = 2;

// The text of one progress message, "position;maximum": "3;40" becomes position 3 and maximum 40.
struct TProgress {
  long position = 0;
  long maximum = 0;
};

// Keeps the order of run.messages, which the check for a position that never falls relies on. A
// text that does not parse fails the test but is still added, with 0 for what was not read.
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
  // The tests pass -1 for a run that goes to its end and 2 for one to be cancelled. /DEBUG is
  // there for the trace that the cancel test reads.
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
  // The first message fixes the maximum that all later ones must repeat; positions may stand still
  // between two messages but not fall.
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
  // Cancelling is not a failure by itself: the exit code is 1 just when an error message was sent.
  EXPECT_EQ(run.exitCode, errors ? 1 : 0);

  std::string trace = DebugTrace();
  // The later searches start here, so that text from before the operation cannot decide them.
  size_t working = trace.find("!!! OPERATION=");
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

}  // namespace
}  // namespace velmora::testing
