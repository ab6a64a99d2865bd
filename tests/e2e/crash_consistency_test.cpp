// Setup killed at points spread over an install, a modify that adds a
// product, a repair, an update and an uninstall of the .NET suite, then the
// same operation run again: the new run first rolls back what the killed one
// left, then ends as an unbroken run would; the registry database stays
// sound and another product's file and key are never touched.
#include <sqlite3.h>

#include <functional>

#include "e2e_fixture.h"
#include "kill_points.h"
#include "support/dotnet_suite.h"

namespace velmora::testing {
namespace {

struct TOperation {
  const char* name;
  int killPoints;
  std::function<void(class E2eCrashConsistencyTest&)> prepare;
  std::function<std::vector<std::string>(class E2eCrashConsistencyTest&)> command;
};
void PrintTo(const TOperation& operation, std::ostream* out) { *out << operation.name; }

class E2eCrashConsistencyTest : public E2eTest, public ::testing::WithParamInterface<TOperation> {
 public:
  void SetUp() override {
    E2eTest::SetUp();
    b5_ = BuildDotNetSuite("14.2.5.0", "b5");
    b6_ = BuildDotNetSuite("14.2.6.0", "b6");
    InitMachine("--vs VS140");
    // Another product's file and key, which no run may touch.
    std::filesystem::create_directories(Host("C:\\Program Files (x86)\\Velmora 14.2\\Other"));
    WriteFileBytes(Host("C:\\Program Files (x86)\\Velmora 14.2\\Other\\other.dll"), "other product");
    ASSERT_EQ(Machine("reg add \"HKLM\\SOFTWARE\\Velmora\\Other\" /v Build /d 7"), 0) << MachineOutput();
  }

  std::string BuildDotNetSuite(const std::string& version, const std::string& buildMark) {
    std::string content = dir_ / ("net-" + buildMark);
    WriteDotNetSuiteContent(content, buildMark);
    std::filesystem::create_directories(dir_ / buildMark);
    return BuildPackage(buildMark + "/" + kSetupName, {{DotNetSuiteDescriptor(version), content}});
  }
  void RunToEnd(const std::vector<std::string>& command) {
    ASSERT_EQ(RunWatched(machine_.Root(), command, 0).exitCode, 0) << command[0];
  }

  // The machine as the operations leave it, without what differs between
  // two sound runs: logs (their length follows the run), the copies an
  // uninstall moved aside for deletion at restart, the restart deletions
  // that name them, and the time an assembly entered the cache.
  std::string ComparableState() {
    std::string state;
    bool skipping = false;
    for (const std::string& line : SplitLines(MachineSnapshotWithCrLf())) {
      if (skipping && line.starts_with("  ")) continue;
      skipping = false;
      if (line.find(".log ") != std::string::npos || line.starts_with("/Windows/Temp/QX")) continue;
      if (line.starts_with("\"") && line.find("=hex") != std::string::npos) {
        state += line.substr(0, line.find('=')) + "\n";
        skipping = true;
        continue;
      }
      state += line + "\n";
    }
    return state;
  }
  std::string MachineSnapshotWithCrLf() {
    std::string text;
    for (char c : MachineSnapshot()) {
      if (c == '\n' && (text.empty() || text.back() != '\r')) text += '\r';
      text += c;
    }
    return text;
  }

  std::string RegistryIntegrity() {
    sqlite3* db = nullptr;
    std::string verdict = "cannot open";
    if (sqlite3_open_v2(machine_.RootPath("registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      verdict.clear();
      sqlite3_exec(
          db, "PRAGMA integrity_check",
          [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] ? values[0] : "";
            return 0;
          },
          &verdict, nullptr);
    }
    sqlite3_close(db);
    return verdict;
  }

  std::string b5_, b6_;
};

const TOperation kOperations[] = {
    {"install", 12, [](E2eCrashConsistencyTest&) {},
     [](E2eCrashConsistencyTest& t) { return std::vector<std::string>{t.b5_, "/Q", "/EULA=Accept"}; }},
    {"modify", 10, [](E2eCrashConsistencyTest& t) { t.RunToEnd({t.b5_, "/Q", "/EULA=Accept", "Grids"}); },
     [](E2eCrashConsistencyTest& t) { return std::vector<std::string>{t.b5_, "/Q", "/EULA=Accept", "Charts"}; }},
    {"repair", 8, [](E2eCrashConsistencyTest& t) { t.RunToEnd({t.b5_, "/Q", "/EULA=Accept"}); },
     [](E2eCrashConsistencyTest& t) { return std::vector<std::string>{t.b5_, "/Q", "-R"}; }},
    {"update", 10, [](E2eCrashConsistencyTest& t) { t.RunToEnd({t.b5_, "/Q", "/EULA=Accept"}); },
     [](E2eCrashConsistencyTest& t) { return std::vector<std::string>{t.b6_, "/Q"}; }},
    // The package uninstalls: after a kill the kept copy may be moved aside
    // until the next run brings it back.
    {"uninstall", 10, [](E2eCrashConsistencyTest& t) { t.RunToEnd({t.b5_, "/Q", "/EULA=Accept"}); },
     [](E2eCrashConsistencyTest& t) { return std::vector<std::string>{t.b5_, "/Q", "-U"}; }},
};

TEST_P(E2eCrashConsistencyTest, AKilledRunIsRolledBackByTheNextWhichEndsAsAnUnbrokenRun) {
  const TOperation& operation = GetParam();
  operation.prepare(*this);
  const std::string saved = dir_ / "saved-machine";
  CopyTree(machine_.Root(), saved);
  const std::string foreign = Read("C:\\Program Files (x86)\\Velmora 14.2\\Other\\other.dll");
  const std::vector<std::string> command = operation.command(*this);
  const TWatchedRun whole = RunWatched(machine_.Root(), command, 0);
  ASSERT_EQ(whole.exitCode, 0) << operation.name;
  ASSERT_GT(whole.changes, size_t(operation.killPoints));
  const std::string intended = ComparableState();

  int landed = 0;
  for (int point = 1; point <= operation.killPoints; ++point) {
    CopyTree(saved, machine_.Root());
    const size_t killAt = whole.changes * point / (operation.killPoints + 1);
    landed += RunWatched(machine_.Root(), command, killAt).killed;
    EXPECT_EQ(RegistryIntegrity(), "ok") << operation.name << " killed after " << killAt;
    EXPECT_EQ(RunWatched(machine_.Root(), command, 0).exitCode, 0) << operation.name << " run again after " << killAt;
    EXPECT_EQ(RegistryIntegrity(), "ok") << operation.name << " run again after " << killAt;
    EXPECT_EQ(ComparableState(), intended) << operation.name << " killed after " << killAt << " of " << whole.changes;
    EXPECT_FALSE(std::filesystem::exists(machine_.RootPath("transaction")));
    EXPECT_EQ(Read("C:\\Program Files (x86)\\Velmora 14.2\\Other\\other.dll"), foreign);
  }
  std::printf("%s: %d of %d kills landed before the run ended\n", operation.name, landed, operation.killPoints);
}

INSTANTIATE_TEST_SUITE_P(Operations, E2eCrashConsistencyTest, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<TOperation>& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::testing
