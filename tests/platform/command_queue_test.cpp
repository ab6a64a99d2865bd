// The native-image queue with the ngen stand-in of the machine, held running
// for a while so that the runs overlap.
#include "platform/command_queue.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "machine_test_helpers.h"
#include "platform/machine/files.h"
#include "platform/machine/host.h"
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

// One more command than the queue runs at once: at most eight, and no more
// than the processors this process may use.
TEST_F(CommandQueueTest, CommandsRunAsManyAtATimeAsTheSlotsThenTheQueuedItemsAreExecuted) {
  ::setenv("VELMORA_HOLD_NGEN", "1500", 1);
  const int slots = int(std::min<uint32_t>(ProcessorCount(), 8));
  TCommandQueueThread queue(machine_, kNgen);
  for (int i = 1; i <= slots + 1; ++i) queue.Add("install a" + std::to_string(i) + ".dll");
  queue.Finish();
  queue.WaitFor();
  // The queue does not wait for the programs it started: the last, which had
  // to wait for a free slot, and "eqi 2" are still running.
  EXPECT_LE(Runs(0).size(), size_t(slots));

  std::vector<TStandinRun> runs = Runs(slots + 2);
  ASSERT_EQ(runs.size(), size_t(slots + 2));
  std::vector<TStandinRun> installs;
  std::copy_if(runs.begin(), runs.end(), std::back_inserter(installs),
               [](const TStandinRun& run) { return run.arguments.starts_with("install "); });
  ASSERT_EQ(installs.size(), size_t(slots + 1));
  EXPECT_EQ(testing::MostRunningAtOnce(installs), size_t(slots));
  const std::string lastCommand = "install a" + std::to_string(slots + 1) + ".dll";
  auto last = std::find_if(installs.begin(), installs.end(),
                           [&](const TStandinRun& run) { return run.arguments == lastCommand; });
  ASSERT_NE(last, installs.end());
  size_t endedBefore =
      std::count_if(installs.begin(), installs.end(), [&](const TStandinRun& run) { return run.end <= last->start; });
  EXPECT_GE(endedBefore, 1u);

  std::vector<std::string> expected{"ngen.exe eqi 2"};
  for (int i = 1; i <= slots + 1; ++i) expected.push_back("ngen.exe install a" + std::to_string(i) + ".dll");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Journal(), expected);
}

// A process limited to two processors runs two programs at a time.
TEST_F(CommandQueueTest, TheAffinityMaskLimitsTheProgramsRunningAtOnce) {
  cpu_set_t original;
  ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
  if (CPU_COUNT(&original) < 3) GTEST_SKIP() << "the other test runs at most two already here";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &original)) CPU_SET(cpu, &two), ++taken;
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  ::setenv("VELMORA_HOLD_NGEN", "600", 1);
  {
    TCommandQueueThread queue(machine_, kNgen);
    for (int i = 1; i <= 4; ++i) queue.Add("install p" + std::to_string(i) + ".dll");
    queue.Finish();
    queue.WaitFor();
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
  std::vector<TStandinRun> runs = Runs(5);
  std::vector<TStandinRun> installs;
  std::copy_if(runs.begin(), runs.end(), std::back_inserter(installs),
               [](const TStandinRun& run) { return run.arguments.starts_with("install "); });
  ASSERT_EQ(installs.size(), 4u);
  EXPECT_EQ(testing::MostRunningAtOnce(installs), 2u);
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
  const int slots = int(std::min<uint32_t>(ProcessorCount(), 8));
  TCommandQueueThread queue(machine_, kNgen);
  for (int i = 1; i <= slots + 3; ++i) queue.Add("install c" + std::to_string(i) + ".dll");
  // The slots are full; the worker waits for a free one.
  const std::string lastStarted = "install c" + std::to_string(slots) + ".dll";
  for (int i = 0; i < 200 && !test_.TraceHas(lastStarted); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  queue.Cancel();
  queue.WaitFor();
  std::vector<TStandinRun> runs = Runs(slots + 1);
  std::vector<std::string> journal = Journal();
  for (int i = 1; i <= slots; ++i)
    EXPECT_NE(std::find(journal.begin(), journal.end(), "ngen.exe install c" + std::to_string(i) + ".dll"),
              journal.end());
  for (int i = slots + 2; i <= slots + 3; ++i) {
    const std::string dropped = "ngen.exe install c" + std::to_string(i) + ".dll";
    EXPECT_EQ(std::find(journal.begin(), journal.end(), dropped), journal.end()) << dropped;
  }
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
