// The trace log of one run: line kinds, error severities, file logging
// through the machine's files, and what listeners are told.
#include "base/trace_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/machine/files.h"
#include "platform/machine/paths.h"
#include "support/test_machine.h"

namespace velmora {
namespace {

using testing::ReadFileBytes;

// The UTF-8 byte order mark expected at the start of each log file.
const std::string kBom = "\xEF\xBB\xBF";

// FormatTraceLine takes the time stamp as an argument, so a fixed "T" makes the result independent
// of the clock. Empty text still leaves the blank after the marker, as in the tkStepEnd row.
TEST(TraceLineFormat, EveryKind) {
  struct Case {
    TTraceKind kind;
    std::string text;
    std::string expected;
  } cases[] = {
      {tkHeader, "Install", "T ==[Install]==============================================="},
      {tkStepBegin, "UpdateFiles", "T >>>>>>>>>>>>> UpdateFiles"},
      {tkStepEnd, "", "T <<<<<<<<<<<<< "},
      {tkPhaseBegin, "initialization", "T ---[>>initialization]---"},
      {tkPhaseEnd, "initialization", "T ---[<<initialization]---"},
      {tkNote, "", "T --- "},
      {tkDetail, "del dir C:\\x", "T ... del dir C:\\x"},
      {tkError, "boom",
       "T *********************[Error]*********************\r\nboom\r\n"
       "*************************************************"},
      {tkValue, "WOW64=Yes", "T ::: WOW64=Yes"},
      {tkNote, "100% sure %s", "T --- 100% sure %s"},  // caller text is never a format
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTraceLine(c.kind, "T", c.text), c.expected) << c.kind;
}

// CR and LF become the visible texts \r and \n, and other control characters, 0x7f included,
// become \x and two hex digits. Without this the first row would put a line into the log that
// looks like a genuine header. Tabs and the bytes of UTF-8 letters pass unchanged. The row with a
// NUL gives its length of 8, since a plain literal would end at the NUL.
TEST(TraceLineFormat, ControlCharactersCannotStartALineOfTheirOwn) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"Grids\r\n01/01/26 10:00:00 ==[Install complete]", "Grids\\r\\n01/01/26 10:00:00 ==[Install complete]"},
      {"bell\a and escape \x1b[2J", "bell\\x07 and escape \\x1b[2J"},
      {std::string("nul\0byte", 8) + "\x7f", "nul\\x00byte\\x7f"},
      {"tab\tstays, Umlaut \xc3\xa4 stays", "tab\tstays, Umlaut \xc3\xa4 stays"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTraceLine(tkNote, "T", c.text), "T --- " + c.expected);
}

TEST(TraceLineFormat, EmptyTextKeepsTheTimeStampAndSeparator) {
  // A log of its own starts empty, and it collects lines in memory without SetFiles having been
  // called.
  TTraceLog trace;
  trace.TraceWrite(tkNote, "");
  std::vector<std::string> lines = trace.TraceLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string separator = " --- ";
  ASSERT_GT(lines[0].size(), separator.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - separator.size()), separator);
  EXPECT_EQ(lines[0].size() - separator.size(), TraceTimeStamp().size());
}

// Default settings mean an interactive run. Severity 0 behaves like 2, recording without a box; 1
// only shows and 3 does both.
TEST(TraceErrors, SeveritiesInInteractiveRun) {
  TTraceLog trace;
  std::vector<std::string> shown;
  trace.SetMessageBoxHook([&](const std::string& caption, const std::string& text) {
    EXPECT_EQ(caption, "Error");
    shown.push_back(text);
  });
  trace.TraceError("show only", 1);
  EXPECT_FALSE(trace.HasErrors());
  trace.TraceError("default", 0);
  trace.TraceError("record only", 2);
  trace.TraceError("both", 3);
  EXPECT_EQ(shown, (std::vector<std::string>{"show only", "both"}));
  // The shown-only text is absent here, yet it is still the first of the four trace lines checked
  // below.
  EXPECT_EQ(trace.GetErrorsText(), "default\r\nrecord only\r\nboth\r\n");
  // Every error is an error line of the trace, recorded or not.
  std::vector<std::string> lines = trace.TraceLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("[Error]"), std::string::npos);
  EXPECT_NE(lines[0].find("\r\nshow only\r\n"), std::string::npos);
}

TEST(TraceErrors, QuietRunRecordsInsteadOfShowing) {
  // The first setting is the /DEBUG mode and the second the quiet mode.
  TTraceLog trace(TTraceSettings{false, true});
  int boxes = 0;
  trace.SetMessageBoxHook([&](const std::string&, const std::string&) { ++boxes; });
  trace.TraceError("show only", 1);
  trace.TraceError("both", 3);
  EXPECT_EQ(boxes, 0);
  // In a quiet run severity 1 is recorded in place of being shown, so the error is not lost.
  EXPECT_EQ(trace.RecordedErrors(), (std::vector<std::string>{"show only", "both"}));
}

// A trace log writing its files on a test machine.
class TraceFileTest : public ::testing::Test {
 protected:
  // files_ is built from test_.machine, so test_ must stay declared before it: members are
  // initialized in declaration order, whatever the order of this list.
  explicit TraceFileTest(TTraceSettings settings = {}) : test_(settings), files_(test_.machine) {}
  TTraceLog& Trace() { return test_.trace; }
  // The trace is given Windows paths, while the checks read and prepare the same files through the
  // host's file system.
  std::string Host(const std::string& windowsPath) { return ToHostPath(test_.machine, windowsPath); }
  std::string Read(const std::string& windowsPath) { return ReadFileBytes(Host(windowsPath)); }
  // Builds what a complete log file must contain from the lines in memory: the mark, then each
  // line with CR LF. It reads the lines at the moment of the call, so it can be compared again
  // after each write.
  std::string Whole() {
    std::string expected = kBom;
    for (const std::string& line : Trace().TraceLines()) expected += line + "\r\n";
    return expected;
  }

  testing::TTestMachine test_;
  TMachineTraceFiles files_;
};

// The mode is fixed when the log is constructed, so the /DEBUG case needs a fixture of its own.
class DebugTraceFileTest : public TraceFileTest {
 protected:
  DebugTraceFileTest() : TraceFileTest(TTraceSettings{true, false}) {}
};

TEST_F(DebugTraceFileTest, DebugFileIsReplacedAtStartAndHoldsEveryLine) {
  ASSERT_TRUE(CreateFolders(test_.machine, "C:\\Work"));
  testing::WriteFileBytes(Host("C:\\Work\\setup_trace.log"), "old contents\r\n");
  Trace().TraceWrite(tkNote, "before the files were known");
  // Passing a path along with the files starts the /DEBUG log at once. The old contents go, and
  // the line written before this call is taken over from memory.
  Trace().SetFiles(&files_, "C:\\Work\\setup_trace.log");
  EXPECT_EQ(Read("C:\\Work\\setup_trace.log"), Whole());
  Trace().TraceWrite(tkNote, "first");
  // On disk as soon as TraceWrite returns.
  EXPECT_EQ(Read("C:\\Work\\setup_trace.log"), Whole());
  // The session's log file has no effect in a /DEBUG run.
  Trace().TraceSetLogFile("C:\\Work\\copy.log");
  Trace().TraceWrite(tkValue, "second \xC3\xBC");
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\Work\\copy.log")));
  EXPECT_EQ(Read("C:\\Work\\setup_trace.log"), Whole());
}

TEST_F(TraceFileTest, SetLogFileWritesEarlierLinesThenAppends) {
  // Without a path the log merely learns how to write files; file logging stays off until
  // TraceSetLogFile names one.
  Trace().SetFiles(&files_);
  Trace().TraceWrite(tkHeader, "Init active");
  Trace().TraceError("early error", 0);
  EXPECT_FALSE(Trace().FileLogging());
  testing::WriteFileBytes(Host("C:\\setup.log"), "replaced");
  Trace().TraceSetLogFile("C:\\setup.log");
  Trace().TraceWrite(tkNote, "later");
  // Covers the two lines from before the switch and the one after it, with the old text "replaced"
  // gone.
  EXPECT_EQ(Read("C:\\setup.log"), Whole());
  EXPECT_EQ(Trace().TraceLines().size(), 3u);
}

// A saved copy is a snapshot: it holds the lines so far, and later lines are not appended to it.
TEST_F(TraceFileTest, SaveToWritesACopyWithoutSwitchingFileLogging) {
  Trace().SetFiles(&files_);
  Trace().TraceWrite(tkNote, "one");
  ASSERT_TRUE(Trace().TraceSaveTo("C:\\saved.log"));
  EXPECT_FALSE(Trace().FileLogging());
  EXPECT_EQ(Read("C:\\saved.log"), Whole());
}

// The link itself is replaced by a regular file, so its target keeps "precious". The second write
// checks that appending goes to the new file too.
TEST_F(TraceFileTest, LogFilesReplaceASymbolicLinkInsteadOfWritingThroughIt) {
  Trace().SetFiles(&files_);
  testing::WriteFileBytes(Host("C:\\victim.txt"), "precious");
  std::filesystem::create_symlink(Host("C:\\victim.txt"), Host("C:\\setup.log"));
  Trace().TraceWrite(tkNote, "one");
  Trace().TraceSetLogFile("C:\\setup.log");
  Trace().TraceWrite(tkNote, "two");
  EXPECT_EQ(Read("C:\\victim.txt"), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(Host("C:\\setup.log")));
  EXPECT_EQ(Read("C:\\setup.log"), Whole());
}

// Removing the file makes the append for "a" fail. That adds one note to the memory log, and the
// write of "b" neither repeats the note nor brings the file back.
TEST_F(TraceFileTest, LostLogFileKeepsTheRunGoingAndIsNotedOnce) {
  Trace().SetFiles(&files_);
  Trace().TraceSetLogFile("C:\\gone.log");
  std::filesystem::remove(Host("C:\\gone.log"));
  Trace().TraceWrite(tkNote, "a");
  Trace().TraceWrite(tkNote, "b");
  std::vector<std::string> lines = Trace().TraceLines();
  ASSERT_EQ(lines.size(), 3u);  // a, the note about the file, b
  EXPECT_NE(lines[1].find("Cannot append to the log file"), std::string::npos);
  EXPECT_NE(lines[2].find("--- b"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\gone.log")));  // never re-created behind the user's back
}

TEST_F(TraceFileTest, LinesFromManyThreadsNeverInterleave) {
  Trace().SetFiles(&files_);
  Trace().TraceSetLogFile("C:\\threads.log");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      // t is captured by value because the loop changes it while the threads run.
      for (int i = 0; i < 200; ++i) Trace().TraceWriteF(tkDetail, "thread %d line %d", t, i);
    });
  for (auto& th : threads) th.join();
  std::string file = Read("C:\\threads.log");
  size_t count = 0, pos = 0;
  while ((pos = file.find("\r\n", pos)) != std::string::npos) ++count, pos += 2;
  // 4 threads with 200 lines each. The mark at the start contains no CR LF, so it need not be cut
  // off before counting.
  EXPECT_EQ(count, 800u);
  // Equality with the memory copy shows that lines are whole and that both places received them in
  // the same order.
  EXPECT_EQ(file, Whole());
}

// Records what a listener is told.
struct TRecordingListener : ITraceListener {
  // The views are copied into strings, so the records do not depend on the caller's buffer after
  // the call returns.
  void OnTraceLine(std::string_view bytes) override { lines.emplace_back(bytes); }
  void OnRecordedError(std::string_view text) override { errors.emplace_back(text); }
  std::vector<std::string> lines, errors;
};

// Errors reach a listener as bare text even without a log file, provided they are recorded; the
// efShow one is not. Lines are passed on from the moment file logging starts, and the three
// earlier ones are not sent again.
TEST_F(TraceFileTest, ListenersGetRecordedErrorsAlwaysAndLinesOnlyWhileLoggingToFile) {
  Trace().SetFiles(&files_);
  TRecordingListener listener;
  Trace().AddListener(&listener);
  Trace().TraceWrite(tkNote, "before file logging");
  Trace().TraceError("shown only", efShow);
  Trace().TraceError("Fehler \xC3\xA4\xC3\xB6\xC3\xBC", 0);
  Trace().TraceSetLogFile("C:\\setup.log");
  Trace().TraceWrite(tkValue, "after \xE2\x82\xAC");
  Trace().RemoveListener(&listener);
  Trace().TraceError("after the listener left", 0);
  EXPECT_EQ(listener.errors, std::vector<std::string>{"Fehler \xC3\xA4\xC3\xB6\xC3\xBC"});
  std::vector<std::string> lines = Trace().TraceLines();
  // The last entry is the error written after RemoveListener, so the line the listener heard is
  // the one before it: index 3 of five.
  EXPECT_EQ(listener.lines, std::vector<std::string>{lines[lines.size() - 2] + "\r\n"});
}

}  // namespace
}  // namespace velmora
