// The native-image queue with the ngen stand-in of the machine, held running
// for a while so that the runs overlap.
#include "platform/command_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "machine_test_helpers.h"
#include "platform/machine/files.h"
#include "platform/machine/paths.h"
#include "support/standin_runs.h"

namespace velmora {
namespace {

using testing::BuiltProgram;
using testing::TStandinRun;

class CommandQueueTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateFolders(machine_, "C:\\Tools"));
    ASSERT_TRUE(
        CopyMachineFile(machine_, ToWindowsPath(machine_, BuiltProgram("tools/bin/velmora-netfx-standin")), kNgen));
  }
  // Clears the hold time even after a failed assertion, so it does not slow the tests that follow.
  void TearDown() override { ::unsetenv("VELMORA_HOLD_NGEN"); }

  // The runs the stand-in noted once they ended, waiting for `count` of them.
  std::vector<TStandinRun> Runs(size_t count) {
    std::vector<TStandinRun> runs;
    // Polls for up to 600 times 50 ms, about 30 seconds, then returns what there is, so callers
    // check the size themselves. A count of 0 returns at once.
    for (int i = 0; i < 600; ++i) {
      runs = testing::StandinRuns(machine_.Root());
      if (runs.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return runs;
  }

  // Sorted because programs that overlap may write their lines in any order.
  std::vector<std::string> Journal() {
    std::vector<std::string> lines = testing::JournalLines(machine_.Root());
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  const std::string kNgen = "C:\\Tools\\ngen.exe";
};

TEST_F(CommandQueueTest, NineCommandsRunEightAtATimeThenTheQueuedItemsAreExecuted) {
  ::setenv("VELMORA_HOLD_NGEN", "1500", 1);
  TCommandQueueThread queue(machine_, kNgen);
  for (int i = 1; i <= 9; ++i) queue.Add("install a" + std::to_string(i) + ".dll");
  queue.Finish();
  queue.WaitFor();
  // The queue does not wait for the programs it started: the ninth, which had
  // to wait for a free slot, and "eqi 2" are still running.
  EXPECT_LE(Runs(0).size(), 8u);

  // Nine installs and the closing "eqi 2".
  std::vector<TStandinRun> runs = Runs(10);
  ASSERT_EQ(runs.size(), 10u);
  std::vector<TStandinRun> installs;
  std::copy_if(runs.begin(), runs.end(), std::back_inserter(installs),
               [](const TStandinRun& run) { return run.arguments.starts_with("install "); });
  ASSERT_EQ(installs.size(), 9u);
  // Equality checks both sides: no more than eight at once, and all eight slots really used.
  EXPECT_EQ(testing::MostRunningAtOnce(installs), 8u);
  auto ninth = std::find_if(installs.begin(), installs.end(),
                            [](const TStandinRun& run) { return run.arguments == "install a9.dll"; });
  ASSERT_NE(ninth, installs.end());
  // Runs that were over when the ninth began; at least one shows that it waited for a slot.
  size_t endedBefore =
      std::count_if(installs.begin(), installs.end(), [&](const TStandinRun& run) { return run.end <= ninth->start; });
  EXPECT_GE(endedBefore, 1u);

  std::vector<std::string> expected{"ngen.exe eqi 2"};
  for (int i = 1; i <= 9; ++i) expected.push_back("ngen.exe install a" + std::to_string(i) + ".dll");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Journal(), expected);
}

TEST_F(CommandQueueTest, AQueueWithoutCommandsStartsNothing) {
  TCommandQueueThread queue(machine_, kNgen);
  queue.Finish();
  queue.WaitFor();
  // Without commands the closing "eqi 2" is not started either.
  EXPECT_FALSE(test_.TraceHas("StartApp:"));
  EXPECT_TRUE(Journal().empty());
}

TEST_F(CommandQueueTest, CancelDropsTheCommandsNotTakenYet) {
  ::setenv("VELMORA_HOLD_NGEN", "1000", 1);
  TCommandQueueThread queue(machine_, kNgen);
  for (int i = 1; i <= 11; ++i) queue.Add("install c" + std::to_string(i) + ".dll");
  // Eight run; the worker waits for a free slot.
  for (int i = 0; i < 200 && !test_.TraceHas("install c8.dll"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  queue.Cancel();
  queue.WaitFor();
  // The eight held installs and "eqi 2" make nine.
  std::vector<TStandinRun> runs = Runs(9);
  std::vector<std::string> journal = Journal();
  for (int i = 1; i <= 8; ++i)
    EXPECT_NE(std::find(journal.begin(), journal.end(), "ngen.exe install c" + std::to_string(i) + ".dll"),
              journal.end());
  // c9 is left unchecked: the worker may have taken it before Cancel while waiting for a slot, so
  // either outcome is allowed.
  for (const char* dropped : {"ngen.exe install c10.dll", "ngen.exe install c11.dll"})
    EXPECT_EQ(std::find(journal.begin(), journal.end(), dropped), journal.end()) << dropped;
  // Commands were queued before the end marker, dropped or not.
  EXPECT_NE(std::find(journal.begin(), journal.end(), "ngen.exe eqi 2"), journal.end());
}

TEST_F(CommandQueueTest, AProgramThatCannotStartLeavesItsSlotFree) {
  TCommandQueueThread queue(machine_, "C:\\Tools\\missing.exe");
  // Ten commands outnumber the eight slots. If a failed start kept its slot, the ninth would wait
  // for one that nothing frees and WaitFor would not return.
  for (int i = 1; i <= 10; ++i) queue.Add("install m.dll");
  queue.Finish();
  queue.WaitFor();
  // 2 is the Windows code for a file that was not found.
  EXPECT_TRUE(test_.TraceHas("CreateProcess failed - 2"));
  EXPECT_TRUE(Journal().empty());
}

}  // namespace
}  // namespace velmora
