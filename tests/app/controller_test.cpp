// The controller channel listening to a run's trace log: recorded errors
// always, trace lines while file logging is on, progress when told.
#include "app/controller.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/machine/files.h"
#include "support/test_machine.h"

namespace velmora {
namespace {

// The controller's end of a message pipe: one recv is one message.
std::vector<std::string> ReadMessages(int fd) {
  std::vector<std::string> messages;
  char buffer[4096];
  for (;;) {
    // Does not block, so it collects what is already queued and stops at an empty queue; the
    // messages must have been sent before the call.
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    messages.emplace_back(buffer, static_cast<size_t>(n));
  }
  return messages;
}

TEST(ControllerChannelTest, GetsErrorsAlwaysTraceLinesOnlyWhileLoggingToFileAndProgress) {
  testing::TTestMachine test(TTraceSettings{false, true});
  TMachineTraceFiles files(test.machine);
  test.trace.SetFiles(&files);
  int out[2], in[2];
  // SOCK_SEQPACKET keeps message boundaries, so one send arrives as one recv.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, out), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, in), 0);
  TControllerChannel channel{TPipeConnection(out[0]), TPipeConnection(in[0])};
  test.trace.AddListener(&channel);

  test.trace.TraceWrite(tkNote, "before file logging");
  test.trace.TraceError("Fehler \xC3\xA4\xC3\xB6\xC3\xBC", 0);
  test.trace.TraceSetLogFile("C:\\setup.log");
  test.trace.TraceWrite(tkValue, "after \xE2\x82\xAC");
  channel.SendProgress(3, 10);
  test.trace.RemoveListener(&channel);

  std::vector<std::string> messages = ReadMessages(out[1]);
  // The error counts although it came before the log file was set; the note written before it does
  // not.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], std::string("\x02") + "Fehler \xC3\xA4\xC3\xB6\xC3\xBC");
  // The first byte tells the kind of message. A trace line goes out as the log holds it, with a
  // line end added.
  EXPECT_EQ(messages[1], "\x01" + test.trace.TraceLines().back() + "\r\n");
  // Split in two because a hex escape would otherwise swallow the digit 3.
  EXPECT_EQ(messages[2],
            "\x04"
            "3;10");
  ::close(out[1]);
  ::close(in[1]);
}

// A controller that reads nothing: once its pipe is full, the next write
// waits the write limit, then the controller is disconnected (traced) and
// every later message is dropped at once; its cancel pipe still works.
TEST(ControllerChannelTest, AControllerThatDoesNotReadIsDisconnectedAfterTheWriteLimit) {
  testing::TTestMachine test(TTraceSettings{true, true});
  TMachineTraceFiles files(test.machine);
  test.trace.SetFiles(&files, test.dir / "trace.log");
  int out[2], in[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, out), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, in), 0);
  TControllerChannel channel{TPipeConnection(out[0]), TPipeConnection(in[0]), &test.trace,
                             std::chrono::milliseconds(200)};
  test.trace.AddListener(&channel);
  // Fill the pipe: the writes succeed until the peer's pipe is full.
  const std::string text(1000, 't');
  int sent = 0;
  while (channel.Send(cmTrace, text)) ++sent;
  EXPECT_GT(sent, 10);
  EXPECT_TRUE(channel.Disconnected());
  EXPECT_TRUE(test.TraceHas("Controller disconnected: it read nothing for 200 ms; the run goes on without it"));
  // What comes after goes nowhere, without waiting: the trace goes on.
  for (int i = 0; i < 100; ++i) test.trace.TraceWrite(tkValue, "after the controller left");
  EXPECT_FALSE(channel.Send(cmProgress, "1;2"));
  EXPECT_FALSE(channel.ReadAnswer());
  // The controller finds its pipe ended after what it did not read.
  EXPECT_EQ(int(ReadMessages(out[1]).size()), sent);
  char byte = 0;
  EXPECT_EQ(::recv(out[1], &byte, 1, MSG_DONTWAIT), 0);
  // A cancel is still heard.
  ASSERT_EQ(::send(in[1], "c", 1, 0), 1);
  EXPECT_TRUE(channel.WaitForCancel());
  test.trace.RemoveListener(&channel);
  ::close(out[1]);
  ::close(in[1]);
}

TEST(ControllerChannelTest, StopWaitingEndsAWaitForCancelWithoutACancel) {
  int out[2], in[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, out), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, in), 0);
  TControllerChannel channel{TPipeConnection(out[0]), TPipeConnection(in[0])};
  // Starts as true so that only the return value of WaitForCancel can make it false.
  bool cancelled = true;
  std::thread waiter([&] { cancelled = channel.WaitForCancel(); });
  // May run before or after the thread begins to wait; either way the wait has to end, or join
  // would hang.
  channel.StopWaiting();
  waiter.join();
  EXPECT_FALSE(cancelled);
  ::close(out[1]);
  ::close(in[1]);
}

}  // namespace
}  // namespace velmora
