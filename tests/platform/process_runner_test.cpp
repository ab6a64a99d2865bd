/*
 * Starts shell scripts in the place of Windows programs and compares the trace texts they leave.
 * ExecuteApp runs a program to its end and traces its output line by line; StartApp returns at
 * once with a handle that the caller waits for, asks for the exit code and closes. The trace
 * belongs to the fixture and keeps growing, so tests note its length before a start and look only
 * at what came later. The line splitting is also tested alone, with chunks standing for single
 * reads.
 */
#include "platform/process_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell_test_helpers.h"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using testing::TraceTextsSince;
using testing::WriteScript;

class ProcessRunnerTest : public testing::MachineTest {
 protected:
  // Runs a script stored as C:\tools\<name> and returns the trace texts it caused.
  std::vector<std::string> Run(const std::string& body, const std::string& arguments, bool& result) {
    WriteScript(machine_, kProgram, body);
    // Counted after the script is stored and before it starts, so only texts of the run itself are
    // returned.
    size_t from = trace_.TraceLines().size();
    result = ExecuteApp(machine_, kProgram, arguments);
    return TraceTextsSince(trace_, from);
  }
  const std::string kProgram = "C:\\tools\\tool.exe";
};

TEST_F(ProcessRunnerTest, OutputWithoutFinalLineBreakEndsWithTheLastPartialLine) {
  bool ok = false;
  auto texts = Run("printf 'one\\ntwo'\n", "/a", ok);
  EXPECT_TRUE(ok);
  // The traced command line has a blank after the arguments as well, so empty arguments leave two
  // blanks behind the program name. The rest "two" is written when the output ends, before the
  // wait for the process.
  EXPECT_THAT(texts, ElementsAre("V:ExecuteApp: C:\\tools\\tool.exe /a ", "D:process created", "D:read process output",
                                 "V:one", "V:two", "D:waiting termination", "D:process terminated"));
}

TEST_F(ProcessRunnerTest, OutputEndingWithALineBreakEndsWithAnEmptyLine) {
  bool ok = false;
  auto texts = Run("printf 'one\\r\\ntwo\\n'\n", "", ok);
  EXPECT_TRUE(ok);
  // CR LF counts as one line break. After the final break nothing is left over, and that empty
  // rest is still written as a line.
  EXPECT_THAT(texts, ElementsAre("V:ExecuteApp: C:\\tools\\tool.exe  ", "D:process created", "D:read process output",
                                 "V:one", "V:two", "V:", "D:waiting termination", "D:process terminated"));
}

TEST_F(ProcessRunnerTest, ExitCodeOneWritesTheOutputThenTheFailure) {
  // Starts as true so that false can only come from the call.
  bool ok = true;
  auto texts = Run("echo out\necho err >&2\nexit 1\n", "x y", ok);
  EXPECT_FALSE(ok);
  // Both output streams arrive in one sequence and before the failure text. That last text has no
  // blank after the arguments, unlike the first.
  EXPECT_THAT(texts, ElementsAre("V:ExecuteApp: C:\\tools\\tool.exe x y ", "D:process created", "D:read process output",
                                 "V:out", "V:err", "V:", "D:waiting termination", "D:process terminated",
                                 "V:Exec C:\\tools\\tool.exe x y failed - 1"));
}

TEST_F(ProcessRunnerTest, AMissingProgramFailsWithCodeTwo) {
  size_t from = trace_.TraceLines().size();
  EXPECT_FALSE(ExecuteApp(machine_, "C:\\tools\\missing.exe", "/q"));
  // The text about the created process is written even when the start fails, so it is no proof of
  // a running program. Reading and waiting are left out.
  EXPECT_THAT(TraceTextsSince(trace_, from), ElementsAre("V:ExecuteApp: C:\\tools\\missing.exe /q ",
                                                         "D:process created", "V:CreateProcess failed - 2"));
}

TEST_F(ProcessRunnerTest, ALineLongerThanOneReadIsWrittenOnceWhole) {
  bool ok = false;
  // The 700 characters must be collected over several reads; writing each part as it arrives would
  // break the line into pieces.
  std::string line(700, 'x');
  auto texts = Run("printf '%s\\nend' " + line + "\n", "", ok);
  EXPECT_TRUE(ok);
  EXPECT_THAT(texts, ::testing::Contains("V:" + line));
  EXPECT_THAT(texts, ::testing::Contains("V:end"));
}

TEST_F(ProcessRunnerTest, AChildWritingMoreThanThePipeHoldsDoesNotBlock) {
  bool ok = false;
  // About 500 KiB, several times the default pipe buffer, on stdout and stderr.
  auto texts =
      Run("i=0\nwhile [ $i -lt 20000 ]; do echo \"line $i of the output\"; i=$((i+1)); done\n"
          "yes error-line | head -n 20000 >&2\n",
          "", ok);
  EXPECT_TRUE(ok);
  // The output has to be read while the child is running. If the parent waited for its end first,
  // the child would stop at a full pipe and both would hang. The exact counts show that no line
  // was lost or split.
  size_t outputLines = 0, errorLines = 0;
  for (const std::string& t : texts) {
    outputLines += t.starts_with("V:line ");
    errorLines += t == "V:error-line";
  }
  EXPECT_EQ(outputLines, 20000u);
  EXPECT_EQ(errorLines, 20000u);
  EXPECT_THAT(texts, ::testing::Contains("V:line 19999 of the output"));
}

TEST_F(ProcessRunnerTest, ArgumentsAreSplitByTheWindowsRulesWithoutAShell) {
  bool ok = false;
  ::setenv("VELMORA_RUNNER_PROBE", "inherited", 1);
  // Without the C++ escapes the arguments are: a "b c" d\"e "C:\x y\\" $(id) ;ls. A backslash
  // before a quote gives a plain quote, and two before a closing quote give one backslash. The
  // last two would be run by a shell, but must arrive as text.
  auto texts = Run("for a in \"$@\"; do echo \"[$a]\"; done\necho \"env=$VELMORA_RUNNER_PROBE\"\n",
                   "a \"b c\" d\\\"e \"C:\\x y\\\\\" $(id) ;ls", ok);
  EXPECT_TRUE(ok);
  EXPECT_THAT(texts, ::testing::IsSupersetOf(
                         {"V:[a]", "V:[b c]", "V:[d\"e]", "V:[C:\\x y\\]", "V:[$(id)]", "V:[;ls]", "V:env=inherited"}));
}

TEST_F(ProcessRunnerTest, TheChildRunsInTheInstallersCurrentFolder) {
  testing::TempDir folder;
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  // The current folder belongs to the whole test process. It is set back right after the run,
  // before the checks and before the temporary folder goes away.
  ASSERT_EQ(::chdir(folder.path().c_str()), 0);
  bool ok = false;
  auto texts = Run("echo \"cwd=$(pwd -P)\"\n", "", ok);
  ASSERT_EQ(::chdir(previous), 0);
  char real[4096];
  // The script prints its folder with links resolved, so the expected path must be resolved too.
  ASSERT_NE(::realpath(folder.path().c_str(), real), nullptr);
  EXPECT_THAT(texts, ::testing::Contains("V:cwd=" + std::string(real)));
}

TEST_F(ProcessRunnerTest, StartAppReturnsAHandleToWaitForAndItsExitCode) {
  WriteScript(machine_, kProgram, "echo ignored\nexit 3\n");
  size_t from = trace_.TraceLines().size();
  TProcessHandle process = StartApp(machine_, kProgram, "/n");
  ASSERT_NE(process, kInvalidProcessHandle);
  // StartApp does not wait or trace any output, so only the start appears here.
  EXPECT_THAT(TraceTextsSince(trace_, from), ElementsAre("V:StartApp: C:\\tools\\tool.exe /n ", "D:process created"));
  EXPECT_TRUE(WaitForProcess(process));
  int code = -1;
  // The exit code is asked for only after the wait, since a running process has none.
  EXPECT_TRUE(GetProcessExitCode(process, code));
  EXPECT_EQ(code, 3);
  CloseProcessHandle(process);
}

TEST_F(ProcessRunnerTest, StartAppOfAMissingProgramGivesTheInvalidHandle) {
  size_t from = trace_.TraceLines().size();
  EXPECT_EQ(StartApp(machine_, "C:\\nowhere\\none.exe", ""), kInvalidProcessHandle);
  EXPECT_THAT(TraceTextsSince(trace_, from),
              ElementsAre("V:StartApp: C:\\nowhere\\none.exe  ", "D:process created", "V:CreateProcess failed - 2"));
}

TEST_F(ProcessRunnerTest, WaitingForSeveralProcessesReportsTheOneThatEnded) {
  WriteScript(machine_, "C:\\tools\\slow.exe", "sleep 20\n");
  WriteScript(machine_, "C:\\tools\\quick.exe", "exit 0\n");
  TProcessHandle slow = StartApp(machine_, "C:\\tools\\slow.exe", "");
  TProcessHandle quick = StartApp(machine_, "C:\\tools\\quick.exe", "");
  // The result is the position in the list, not a handle: quick stands at 1.
  EXPECT_EQ(WaitForAnyProcess({slow, quick}), 1);
  int code = -1;
  EXPECT_FALSE(GetProcessExitCode(slow, code));
  // With a limit the wait gives up and returns false, and the process keeps running.
  EXPECT_FALSE(WaitForProcess(slow, 10));
  EXPECT_TRUE(TerminateApp(slow));
  // The kill only asks for the end, so a second wait is needed before the exit code can be read.
  EXPECT_TRUE(WaitForProcess(slow));
  EXPECT_TRUE(GetProcessExitCode(slow, code));
  // An end by signal is reported as 128 plus its number, so signal 9 gives 137.
  EXPECT_EQ(code, 128 + 9);
  CloseProcessHandle(slow);
  CloseProcessHandle(quick);
}

struct TSplitterCase {
  std::vector<std::string> chunks;
  std::vector<std::string> lines;  // every line written, the final one included
};

// GoogleTest finds this function by its name and argument type and uses it to show the chunks of a
// failed case instead of the raw bytes of the struct.
void PrintTo(const TSplitterCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.chunks); }

class OutputLineSplitterTest : public ::testing::TestWithParam<TSplitterCase> {};

TEST_P(OutputLineSplitterTest, WritesLinesAsTheyComplete) {
  TOutputLineSplitter splitter;
  std::vector<std::string> lines;
  for (const std::string& chunk : GetParam().chunks) {
    auto some = splitter.Append(chunk);
    lines.insert(lines.end(), some.begin(), some.end());
  }
  // Finish hands out what followed the last line break, or an empty string, so even a case without
  // chunks gives one line.
  lines.push_back(splitter.Finish());
  EXPECT_EQ(lines, GetParam().lines);
}

// In the case ab, c\nde, f the line abc is complete with the second chunk, while def appears only
// at the end. A CR alone breaks a line as well, and two breaks in a row give an empty line.
INSTANTIATE_TEST_SUITE_P(Cases, OutputLineSplitterTest,
                         ::testing::Values(TSplitterCase{{}, {""}}, TSplitterCase{{"abc"}, {"abc"}},
                                           TSplitterCase{{"abc\n"}, {"abc", ""}},
                                           TSplitterCase{{"ab", "c\nde", "f"}, {"abc", "def"}},
                                           TSplitterCase{{"a\r\nb\rc\n\nd"}, {"a", "b", "c", "", "d"}},
                                           // Trailing blanks stay part of the line; only the marker goes.
                                           TSplitterCase{{"a  \nb "}, {"a  ", "b "}},
                                           // A CR LF split between two reads: each read is split on its own.
                                           TSplitterCase{{"a\r", "\nb"}, {"a", "", "b"}},
                                           // A character split between two reads arrives whole.
                                           TSplitterCase{{"gr\xC3",
                                                          "\xB6\xC3\x9F"
                                                          "e\n"},
                                                         {"gr\xC3\xB6\xC3\x9F"
                                                          "e",
                                                          ""}}));

}  // namespace
}  // namespace velmora
