// Named pipes of the machine: a pipe is the socket its controller made in
// the machine's pipe folder; a link there to another socket is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/machine/pipe.h"
#include "support/test_machine.h"

namespace velmora::testing {
namespace {

TEST(MachinePipeTest, APipeThatIsALinkToAnotherSocketIsRefused) {
  TTestMachine test;
  std::string error;
  const int listening = ListenPipe(test.machine, "real", error);
  ASSERT_GE(listening, 0) << error;
  TPipeConnection connection;
  EXPECT_TRUE(ConnectPipe(test.machine, "real", connection, error)) << error;
  EXPECT_TRUE(connection.IsOpen());

  std::filesystem::create_symlink(PipeSocketPath(test.machine, "real"), PipeSocketPath(test.machine, "linked"));
  TPipeConnection linked;
  EXPECT_FALSE(ConnectPipe(test.machine, "linked", linked, error));
  EXPECT_EQ(error, "pipe \\\\.\\pipe\\linked is a symbolic link, not a pipe of this machine");
  EXPECT_FALSE(linked.IsOpen());
  ::close(listening);
}

}  // namespace
}  // namespace velmora::testing
