/*
 * Exercises the trace through its process-wide functions: line layout, error severities, log files
 * and the messages sent to a controller. InitSetupOptions comes first in the tests that depend on
 * the run's mode, because /Q and /DEBUG decide where errors and lines go. A line is kept in memory
 * and, once file logging is on, also appended to the file and sent to the controller. TraceLines
 * therefore serves as the reference that file contents are compared with.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/controller.h"
#include "app/options.h"
#include "base/trace_log.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

// The UTF-8 byte order mark, three bytes long, that starts a log file. Tests that look at the
// lines alone skip it with substr(3).
const std::string kBom = "\xEF\xBB\xBF";

// The time stamp is passed in as "T", so whole lines can be compared exactly. An error puts its
// text on a line of its own between two rulers and has no line end after the last one; the file
// writer adds that.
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

// Nothing here resets the process-wide log, so the count of one holds only if no line was written
// earlier in the same process.
TEST(TraceLineFormat, EmptyTextKeepsTheTimeStampAndSeparator) {
  TraceWrite(tkNote, "");
  std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string separator = " --- ";
  ASSERT_GT(lines[0].size(), separator.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - separator.size()), separator);
  // Compares lengths and not text, since the clock may move on between the write and this call.
  EXPECT_EQ(lines[0].size() - separator.size(), TraceTimeStamp().size());
}

// Severity 1 shows without recording, 0 and 2 record without showing, and 3 does both. HasErrors
// looks at recorded errors, so it is still false after the first call.
TEST(TraceErrors, SeveritiesInInteractiveRun) {
  InitSetupOptions({});
  std::vector<std::string> shown;
  SetMessageBoxHook([&](const std::string& caption, const std::string& text) {
    EXPECT_EQ(caption, "Error");
    shown.push_back(text);
  });
  TraceError("show only", 1);
  EXPECT_FALSE(HasErrors());
  TraceError("default", 0);
  TraceError("record only", 2);
  TraceError("both", 3);
  EXPECT_EQ(shown, (std::vector<std::string>{"show only", "both"}));
  // Each recorded text ends with CR LF, including the last.
  EXPECT_EQ(GetErrorsText(), "default\r\nrecord only\r\nboth\r\n");
  // Every error is an error line of the trace, recorded or not.
  std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("[Error]"), std::string::npos);
  EXPECT_NE(lines[0].find("\r\nshow only\r\n"), std::string::npos);
}

// With no one to answer a box, severity 1 is recorded after all, and severity 3 is recorded once,
// not twice.
TEST(TraceErrors, QuietRunRecordsInsteadOfShowing) {
  InitSetupOptions({"/Q"});
  int boxes = 0;
  SetMessageBoxHook([&](const std::string&, const std::string&) { ++boxes; });
  TraceError("show only", 1);
  TraceError("both", 3);
  EXPECT_EQ(boxes, 0);
  EXPECT_EQ(RecordedErrors(), (std::vector<std::string>{"show only", "both"}));
}

// The /DEBUG file has a relative name and lands in the current folder, so each test works inside
// its own temporary folder.
class TraceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // Runs before the members are destroyed, so the process has left the folder by the time dir_
  // goes away.
  void TearDown() override { std::filesystem::current_path(previous_); }
  TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(TraceFileTest, DebugFileIsEmptiedAtStartAndHoldsEveryLine) {
  testing::WriteFileBytes(dir_ / "setup_trace.log", "old contents\r\n");
  InitSetupOptions({"/DEBUG"});
  TraceInitialize();
  EXPECT_EQ(ReadFileBytes(dir_ / "setup_trace.log"), kBom);
  TraceWrite(tkNote, "first");
  // On disk as soon as TraceWrite returns.
  std::string after = ReadFileBytes(dir_ / "setup_trace.log");
  EXPECT_EQ(after, kBom + TraceLines()[0] + "\r\n");
  // The session's log file has no effect in a /DEBUG run.
  TraceSetLogFile(dir_ / "copy.log");
  TraceWrite(tkValue, "second \xC3\xBC");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "copy.log"));
  std::vector<std::string> lines = TraceLines();
  EXPECT_EQ(ReadFileBytes(dir_ / "setup_trace.log"), kBom + lines[0] + "\r\n" + lines[1] + "\r\n");
}

// Lines written before a log file is named are held in memory. Naming the file replaces its old
// contents with the mark and the two earlier lines, and the third is then appended.
TEST_F(TraceFileTest, SetLogFileWritesEarlierLinesThenAppends) {
  InitSetupOptions({});
  TraceInitialize();
  TraceWrite(tkHeader, "Init active");
  TraceError("early error", 0);
  EXPECT_FALSE(TraceFileLogging());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "setup_trace.log"));
  testing::WriteFileBytes(dir_ / "setup.log", "replaced");
  TraceSetLogFile(dir_ / "setup.log");
  TraceWrite(tkNote, "later");
  std::string expected = kBom;
  for (const std::string& line : TraceLines()) expected += line + "\r\n";
  EXPECT_EQ(ReadFileBytes(dir_ / "setup.log"), expected);
  // The error counts as one entry although its text spans three lines in the file.
  EXPECT_EQ(TraceLines().size(), 3u);
}

TEST_F(TraceFileTest, SaveToWritesACopyWithoutSwitchingFileLogging) {
  InitSetupOptions({});
  TraceWrite(tkNote, "one");
  ASSERT_TRUE(TraceSaveTo(dir_ / "saved.log"));
  EXPECT_FALSE(TraceFileLogging());
  EXPECT_EQ(ReadFileBytes(dir_ / "saved.log"), kBom + TraceLines()[0] + "\r\n");
}

// The write of "a" finds the file missing and adds the note. The write of "b" adds no second one,
// so the total is three lines and not four.
TEST_F(TraceFileTest, LostLogFileKeepsTheRunGoingAndIsNotedOnce) {
  InitSetupOptions({});
  TraceSetLogFile(dir_ / "gone.log");
  std::filesystem::remove(dir_ / "gone.log");
  TraceWrite(tkNote, "a");
  TraceWrite(tkNote, "b");
  std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 3u);  // a, the note about the file, b
  EXPECT_NE(lines[1].find("Cannot append to the log file"), std::string::npos);
  EXPECT_NE(lines[2].find("--- b"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "gone.log"));  // never re-created behind the user's back
}

// The 4 threads write 200 lines each, giving 800 line ends because the texts contain none
// themselves. The final comparison also demands that the file has the same order as the memory
// copy.
TEST_F(TraceFileTest, LinesFromManyThreadsNeverInterleave) {
  InitSetupOptions({});
  TraceSetLogFile(dir_ / "threads.log");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) TraceWriteF(tkDetail, "thread %d line %d", t, i);
    });
  for (auto& th : threads) th.join();
  std::string file = ReadFileBytes(dir_ / "threads.log").substr(3);
  size_t count = 0, pos = 0;
  while ((pos = file.find("\r\n", pos)) != std::string::npos) ++count, pos += 2;
  EXPECT_EQ(count, 800u);
  std::string expected;
  for (const std::string& line : TraceLines()) expected += line + "\r\n";
  EXPECT_EQ(file, expected);
}

// The controller's end of a message pipe: one recv is one message.
std::vector<std::string> ReadMessages(int fd) {
  std::vector<std::string> messages;
  char buffer[4096];
  for (;;) {
    // MSG_DONTWAIT ends the loop once the queue is empty, where a blocking call would wait for a
    // message that never comes. A message longer than the buffer would be cut off.
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    messages.emplace_back(buffer, static_cast<size_t>(n));
  }
  return messages;
}

TEST_F(TraceFileTest, ControllerGetsErrorsAlwaysAndTraceLinesOnlyWhileLoggingToFile) {
  InitSetupOptions({"/Q"});
  int out[2], in[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, out), 0);
  // SOCK_SEQPACKET keeps message boundaries, which a stream socket would not, so the messages can
  // be counted. The channel gets end 0 of both pairs and the test keeps end 1.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, in), 0);
  SetControllerChannel(std::make_unique<TControllerChannel>(out[0], in[0]));

  TraceWrite(tkNote, "before file logging");
  TraceError("Fehler \xC3\xA4\xC3\xB6\xC3\xBC", 0);
  TraceSetLogFile(dir_ / "setup.log");
  TraceWrite(tkValue, "after \xE2\x82\xAC");
  SendToController(cmProgress, "3;10");

  std::vector<std::string> messages = ReadMessages(out[1]);
  // The first note is missing: TraceSetLogFile writes earlier lines to the file but does not send
  // them. What remains is the error, the line after the switch and the progress message.
  ASSERT_EQ(messages.size(), 3u);
  // The first byte is the message type, followed by the bare error text without time stamp or
  // rulers. The literals are joined at run time because "F" and "e" are hex digits and would be
  // read as part of the escape.
  EXPECT_EQ(messages[0], std::string("\x02") + "Fehler \xC3\xA4\xC3\xB6\xC3\xBC");
  EXPECT_EQ(messages[1], "\x01" + TraceLines().back() + "\r\n");
  // Two adjacent literals, because "3" directly after \x04 would extend the hex escape.
  EXPECT_EQ(messages[2], "\x04" "3;10");
  SetControllerChannel(nullptr);
  ::close(out[1]);
  ::close(in[1]);
}

}  // namespace
}  // namespace velmora
