// Runs the real setup program (built without a package) and checks the exit
// codes and traces of the entry's paths.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"
#include "tools/ctlpipe/controller_client.h"
#include "velmora_version.h"

namespace velmora {
namespace {

using testing::BuiltProgram;
using testing::ReadFileBytes;
using testing::TempDir;

class SetupProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VELMORA_MACHINE_ROOT", (dir_ / "machine").c_str(), 1); }

  // Runs setup in the temporary folder with blank-separated arguments (no
  // quotes inside); returns its exit code.
  int Run(const std::string& arguments) {
    std::string quoted;
    for (size_t start = 0; start < arguments.size();) {
      size_t end = arguments.find(' ', start);
      if (end == std::string::npos) end = arguments.size();
      quoted += " '" + arguments.substr(start, end - start) + "'";
      start = end + 1;
    }
    std::string command =
        "cd '" + dir_.path() + "' && '" + BuiltProgram("app/setup") + "'" + quoted + " >stdout.txt 2>stderr.txt";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Trace() { return ReadFileBytes(dir_ / "setup_trace.log"); }

  TempDir dir_;
};

TEST_F(SetupProgramTest, BadCommandLinesStopWithSixAndAClearMessage) {
  struct Case {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"/Q /DEBUG /LOCALE=german", "Invalid /LOCALE value \"german\""},
      {"/Q=onlyone /DEBUG", "Invalid /Q value \"onlyone\""},
      {"/Q=nobody;there /DEBUG", "Cannot open the controller channel: cannot open pipe \\\\.\\pipe\\nobody"},
      {"/Q=../x;y /DEBUG", "invalid pipe name \"../x\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.arguments), 6) << c.arguments;
    std::string trace = Trace();
    EXPECT_NE(trace.find("[Error]"), std::string::npos) << c.arguments;
    EXPECT_NE(trace.find(c.message), std::string::npos) << c.arguments << "\n" << trace;
    // Nothing else happened: the session never started.
    EXPECT_EQ(trace.find("Init active"), std::string::npos) << c.arguments;
  }
}

// --help and --version match no option: the text is printed and nothing
// else happens, even with a quiet run asked for and no package.
TEST_F(SetupProgramTest, HelpAndVersionPrintAndTouchNothing) {
  struct Case {
    std::string arguments;
    std::string printed;
  } cases[] = {
      {"--help", "usage: setup [/Q[=OUT;IN]]"},
      {"/Q /DEBUG --help", "Exit codes: 0 success, 1 errors were recorded"},
      {"--version", std::string("setup (velmora-setup) ") + kProjectVersion + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.arguments), 0) << c.arguments;
    EXPECT_NE(ReadFileBytes(dir_ / "stdout.txt").find(c.printed), std::string::npos) << c.arguments;
    EXPECT_EQ(ReadFileBytes(dir_ / "stderr.txt"), "") << c.arguments;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "setup_trace.log")) << c.arguments;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "machine")) << c.arguments;
  }
}

TEST_F(SetupProgramTest, ProgramWithoutPackageCannotInitialize) {
  EXPECT_EQ(Run("/Q /DEBUG"), 6);
  std::string trace = Trace();
  EXPECT_EQ(trace.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(trace.find("Trace started: "), std::string::npos);
  EXPECT_NE(trace.find("==[Init active]==="), std::string::npos);
  EXPECT_NE(trace.find("Cannot initialize setup - "), std::string::npos);
}

TEST_F(SetupProgramTest, QuietRunWithoutDebugWritesNoFile) {
  EXPECT_EQ(Run("/Q"), 6);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "setup_trace.log"));
  // No message box stand-in in a quiet run: the recorded error is listed once
  // at the end, also when standard error is a file.
  EXPECT_EQ(ReadFileBytes(dir_ / "stderr.txt"), "Error: Cannot initialize setup - the setup file carries no package\n");
}

TEST_F(SetupProgramTest, ControllerSeesTraceLinesAndErrorsAsSeparateMessages) {
  std::filesystem::current_path(dir_.path());
  TControllerOptions options;
  options.setupPath = BuiltProgram("app/setup");
  options.setupArguments = {"/DEBUG"};
  TControllerRun run = RunUnderController(options);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.exitCode, 6);
  ASSERT_GE(run.messages.size(), 2u);
  std::string trace = Trace().substr(3);
  std::string mirrored;
  for (const auto& m : run.messages)
    if (m.type == 1) {
      EXPECT_EQ(m.text.substr(m.text.size() - 2), "\r\n");
      mirrored += m.text;
    }
  EXPECT_EQ(mirrored, trace);  // every line of the file, one message each
  EXPECT_EQ(run.messages.back().type, 2);
  EXPECT_EQ(run.messages.back().text.rfind("Cannot initialize setup - ", 0), 0u);
}

}  // namespace
}  // namespace velmora
