// What the host tells about the running program: the processors the process
// may use, from its affinity mask and its control group's CPU quota; and
// how it keeps its secrets out of core dumps.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/host.h"
#include "platform/machine/secrets.h"
#include "support/temp_dir.h"

namespace velmora::testing {
namespace {

TEST(ProcessorCountTest, ACpuMaxTextAllowsWholeProcessorsRoundedUp) {
  struct TCase {
    const char* text;
    uint32_t processors;
  } cases[] = {
      {"max 100000\n", 0},   {"200000 100000\n", 2}, {"150000 100000\n", 2},
      {"50000 100000", 1},   {"100000 100000", 1},   {"800000 100000", 8},
      {"0 100000", 0},       {"100000 0", 0},        {"", 0},
      {"100000", 0},         {"x 100000", 0},        {"100000 y", 0},
      {"-100000 100000", 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(ProcessorsOfCpuMax(c.text), c.processors) << c.text;
}

class CgroupQuotaTest : public ::testing::Test {
 protected:
  void Quota(const std::string& group, const std::string& text) {
    WriteFileBytes(dir_ / (group.empty() ? "cpu.max" : group + "/cpu.max"), text);
  }
  TempDir dir_;
};

TEST_F(CgroupQuotaTest, TheSmallestQuotaAlongTheGroupAndItsParentsCounts) {
  Quota("", "max 100000\n");
  Quota("user.slice", "300000 100000\n");
  Quota("user.slice/job.scope", "max 100000\n");
  EXPECT_EQ(CgroupCpuQuota(dir_.path(), "0::/user.slice/job.scope\n"), 3u);
  Quota("user.slice/job.scope", "100000 100000\n");
  EXPECT_EQ(CgroupCpuQuota(dir_.path(), "0::/user.slice/job.scope\n"), 1u);
  // A parent's quota binds its children too.
  Quota("user.slice", "max 100000\n");
  Quota("", "200000 100000\n");
  Quota("user.slice/job.scope", "max 100000\n");
  EXPECT_EQ(CgroupCpuQuota(dir_.path(), "0::/user.slice/job.scope\n"), 2u);
}

TEST_F(CgroupQuotaTest, NoQuotaWithoutAUnifiedGroupOrAnyCpuMax) {
  EXPECT_EQ(CgroupCpuQuota(dir_.path(), "0::/nothing/here\n"), 0u);
  Quota("a", "200000 100000\n");
  // Only the unified hierarchy's line names the group; others are ignored.
  EXPECT_EQ(CgroupCpuQuota(dir_.path(), "4:cpu,cpuacct:/a\n"), 0u);
  EXPECT_EQ(CgroupCpuQuota(dir_.path(), "4:cpu,cpuacct:/b\n0::/a\n"), 2u);
  EXPECT_EQ(CgroupCpuQuota(dir_.path(), ""), 0u);
  EXPECT_EQ(CgroupCpuQuota(dir_.path(), "0::a\n"), 0u);
  EXPECT_EQ(CgroupCpuQuota(dir_.path(), "0::/a/../..\n"), 0u);
}

// The affinity mask of the calling thread decides, whatever the machine has.
TEST(ProcessorCountTest, FollowsTheAffinityMask) {
  cpu_set_t original;
  ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
  ASSERT_FALSE(allowed.empty());
  const uint32_t before = ProcessorCount();
  EXPECT_LE(before, allowed.size());
  for (size_t wanted : {size_t(1), size_t(2), allowed.size()}) {
    if (wanted > allowed.size()) continue;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < wanted; ++i) CPU_SET(allowed[i], &set);
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    // A CPU quota may allow fewer still, never more.
    EXPECT_EQ(ProcessorCount(), std::min<uint32_t>(uint32_t(wanted), before)) << wanted;
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(ProcessorCount(), before);
}

// The VmFlags line of the mapping that holds the address, from /proc/self/smaps.
std::string MappingFlags(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t begin = 0, end = 0;
    // A mapping's first line: "begin-end perms ..."; its details follow.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2) {
      inside = begin <= at && at < end;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return {};
}

TEST(SecretMemoryTest, IsZeroedPageMemoryLeftOutOfCoreDumpsAndClearedOnRelease) {
  TSecretMemory secret(255);
  ASSERT_NE(secret.Data(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(secret.Data()) % uintptr_t(::sysconf(_SC_PAGESIZE)), 0u);
  for (size_t i = 0; i < secret.Size(); ++i) ASSERT_EQ(secret.Data()[i], 0) << i;
  EXPECT_TRUE(secret.LeftOutOfDumps());
  // "dd": the kernel leaves the mapping out of core dumps.
  const std::string flags = MappingFlags(secret.Data());
  EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;
  std::memset(secret.Data(), 0x5a, secret.Size());
  secret.Clear();
  for (size_t i = 0; i < secret.Size(); ++i) ASSERT_EQ(secret.Data()[i], 0) << i;
}

TEST(SecretMemoryTest, AProcessThatHoldsASecretIsNotDumpable) {
  HoldSecretsUntilExit();
  EXPECT_FALSE(ProcessIsDumpable());
  HoldSecretsUntilExit();
  EXPECT_FALSE(ProcessIsDumpable());
}

}  // namespace
}  // namespace velmora::testing
