// Every operation of the real setup completes or leaves the machine exactly
// as it was, with the .NET suite (files, assembly cache, the .NET tools, the
// toolbox creator, shortcuts, the uninstall entry):
//  - setup killed at points spread evenly over the machine changes of an
//    install, a modify that adds a product, one that removes a product, a
//    repair, an update and an uninstall: `velmora-machine recover` then
//    brings back the state before the killed run, byte for byte, and the
//    tools' compensating calls are in their journal;
//  - cancelled through the controller at points spread over the same
//    operations: exit code 1, the one cancel line, the state before the run;
//  - a disk that takes no more (a file-size limit, a full file system): the
//    state before the run and a message that says so.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <map>
#include <thread>

#include "e2e_fixture.h"
#include "kill_points.h"
#include "platform/machine/files.h"
#include "support/dotnet_suite.h"
#include "tools/ctlpipe/controller_client.h"

namespace velmora::testing {
namespace {

struct TOperation {
  const char* name;
  const char* words;  // as the messages name the operation
  int killPoints;
  int cancelPoints;
  // Brings the fresh machine to the state the operation starts from.
  std::function<void(class E2eTransactionTest&)> prepare;
  // The setup file and its arguments.
  std::function<std::vector<std::string>(class E2eTransactionTest&)> command;
};
void PrintTo(const TOperation& operation, std::ostream* out) { *out << operation.name; }

class E2eTransactionTest : public E2eTest, public ::testing::WithParamInterface<TOperation> {
 public:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine("--vs VS140");
    b5_ = BuildDotNetSuite("14.2.5.0", "b5");
    b6_ = BuildDotNetSuite("14.2.6.0", "b6");
  }

  std::string BuildDotNetSuite(const std::string& version, const std::string& buildMark) {
    std::string content = dir_ / ("net-" + buildMark);
    WriteDotNetSuiteContent(content, buildMark);
    std::filesystem::create_directories(dir_ / buildMark);
    return BuildPackage(buildMark + "/" + kSetupName, {{DotNetSuiteDescriptor(version), content}});
  }

  std::string KeptCopy() { return Host(kInstallDir + kSetupName); }

  void RunToEnd(const std::vector<std::string>& command) {
    ASSERT_EQ(RunWatched(machine_.Root(), command, 0).exitCode, 0) << command[0];
  }

  // Every file below the machine root with its bytes and every link, the
  // registry, the assembly cache and the programs list; but the registry's
  // own database, the lock, the pipes and the .NET tools' call journal.
  std::string ExactState() {
    std::vector<std::string> lines;
    const std::string root = machine_.Root();
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::string relative = e.path().string().substr(root.size());
      if (relative.starts_with("/registry.db") || relative == "/installer.lock" || relative == "/journal.log" ||
          relative == "/standin-runs.log" || relative.starts_with("/pipe"))
        continue;
      std::string line = relative;
      if (e.is_symlink())
        line += " -> " + std::filesystem::read_symlink(e.path()).string();
      else if (e.is_regular_file())
        line += " " + std::to_string(std::hash<std::string>{}(ReadFileBytes(e.path().string())));
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string state;
    for (const std::string& line : lines) state += line + "\n";
    for (const char* command : {"reg export", "gac list", "programs"}) {
      EXPECT_EQ(Machine(command), 0) << command;
      state += MachineOutput();
    }
    return state;
  }

  // The state without what differs between two sound runs: the log's bytes
  // (its time stamps), the time an assembly entered the cache, and the name
  // of the temporary file a kept copy that uninstalls itself moves to.
  static std::string WithoutRunDetails(const std::string& state) {
    std::string kept;
    for (const std::string& line : SplitAtEvery(state, '\n')) {
      if (line.starts_with("  ") && !line.starts_with("    ")) continue;  // a long value's next lines
      if (line.find(".log ") != std::string::npos)
        kept += line.substr(0, line.find(".log ") + 4) + "\n";
      else if (line.find("/Windows/Temp/QX") != std::string::npos)
        kept += "/Windows/Temp/QX*.tmp\n";
      else if (line.starts_with("\"") && line.find("=hex") != std::string::npos)
        kept += line.substr(0, line.find('=')) + "\n";
      else
        kept += line + "\n";
    }
    return kept;
  }

  size_t JournalSize() { return JournalLines(machine_.Root()).size(); }

  // The journal of the .NET tools from line `from` on, once the native
  // images the runs started without waiting for them have come and gone.
  std::vector<std::string> ToolCallsSince(size_t from) {
    std::vector<std::string> lines = JournalLines(machine_.Root());
    for (int quiet = 0; quiet < 10; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      std::vector<std::string> now = JournalLines(machine_.Root());
      quiet = now.size() == lines.size() ? quiet + 1 : 0;
      lines = std::move(now);
    }
    return std::vector<std::string>(lines.begin() + std::min(from, lines.size()), lines.end());
  }

  std::string b5_, b6_;
};

// The call that undoes a tool call of the suite, as the stand-ins journal
// them (for a native image's removal, the beginning of its installation);
// empty for calls that need none.
std::string InverseOf(const std::string& call) {
  auto swap = [&](const std::string& from, const std::string& to) -> std::string {
    size_t at = call.find(from);
    return at == std::string::npos ? std::string() : std::string(call).replace(at, from.size(), to);
  };
  if (call.starts_with("regasm.exe ") && call.ends_with(" /codebase")) return swap(" /codebase", " /u /silent");
  if (call.starts_with("regasm.exe ") && call.ends_with(" /u /silent")) return swap(" /u /silent", " /codebase");
  if (call.starts_with("InstallUtil.exe /u ")) return "InstallUtil.exe " + call.substr(19);
  if (call.starts_with("InstallUtil.exe ")) return "InstallUtil.exe /u " + call.substr(16);
  if (call.starts_with("toolboxcreator.exe /Q /REMOVE ")) return swap("/Q /REMOVE ", "/Q ");
  if (call.starts_with("toolboxcreator.exe /Q ")) return swap("/Q ", "/Q /REMOVE ");
  if (call.starts_with("ngen.exe install \"")) {
    const size_t end = call.find('"', 18);
    return "ngen.exe uninstall " + call.substr(17, end - 16) + " /nologo";
  }
  if (call.starts_with("ngen.exe uninstall \"")) return "ngen.exe install " + call.substr(19, call.find('"', 20) - 18);
  return {};
}

// clang-format off
const TOperation kOperations[] = {
    {"install", "installation", 25, 7, [](E2eTransactionTest&) {},
     [](E2eTransactionTest& t) { return std::vector<std::string>{t.b5_, "/Q", "/EULA=Accept"}; }},
    {"modify", "change", 20, 6, [](E2eTransactionTest& t) { t.RunToEnd({t.b5_, "/Q", "/EULA=Accept", "Grids"}); },
     [](E2eTransactionTest& t) { return std::vector<std::string>{t.b5_, "/Q", "/EULA=Accept", "Charts"}; }},
    {"modify_remove", "change", 20, 6,
     [](E2eTransactionTest& t) { t.RunToEnd({t.b5_, "/Q", "/EULA=Accept", "Grids", "Charts"}); },
     [](E2eTransactionTest& t) { return std::vector<std::string>{t.b5_, "/Q", "-U", "Charts"}; }},
    {"repair", "repair", 20, 6, [](E2eTransactionTest& t) { t.RunToEnd({t.b5_, "/Q", "/EULA=Accept"}); },
     [](E2eTransactionTest& t) { return std::vector<std::string>{t.b5_, "/Q", "-R"}; }},
    {"update", "update", 25, 6, [](E2eTransactionTest& t) { t.RunToEnd({t.b5_, "/Q", "/EULA=Accept"}); },
     [](E2eTransactionTest& t) { return std::vector<std::string>{t.b6_, "/Q"}; }},
    {"uninstall", "removal", 20, 6, [](E2eTransactionTest& t) { t.RunToEnd({t.b5_, "/Q", "/EULA=Accept"}); },
     [](E2eTransactionTest& t) { return std::vector<std::string>{t.KeptCopy(), "/Q", "-U"}; }},
};
// clang-format on

TEST_P(E2eTransactionTest, AKilledRunIsRolledBackByRecoverToTheStateBeforeIt) {
  const TOperation& operation = GetParam();
  operation.prepare(*this);
  const std::string saved = dir_ / "saved-machine";
  CopyTree(machine_.Root(), saved);
  const std::string before = ExactState();
  const std::vector<std::string> command = operation.command(*this);
  const TWatchedRun whole = RunWatched(machine_.Root(), command, 0);
  ASSERT_EQ(whole.exitCode, 0);
  ASSERT_GT(whole.changes, size_t(operation.killPoints));
  ASSERT_NE(ExactState(), before);

  const std::string after = WithoutRunDetails(ExactState());

  int rolledBack = 0;
  for (int point = 1; point <= operation.killPoints; ++point) {
    CopyTree(saved, machine_.Root());
    const size_t mark = JournalSize();
    const size_t killAt = whole.changes * point / (operation.killPoints + 1);
    RunWatched(machine_.Root(), command, killAt);
    const std::vector<std::string> calls = ToolCallsSince(mark);
    ASSERT_EQ(Machine("recover"), 0) << MachineOutput() << " killed after " << killAt;
    const std::string said = MachineOutput();
    EXPECT_FALSE(std::filesystem::exists(machine_.RootPath("transaction")));
    const std::string state = ExactState();
    if (said.find("rolled back the unfinished transaction") == std::string::npos) {
      // Killed before its transaction began or once it had committed.
      EXPECT_TRUE(state == before || WithoutRunDetails(state) == after)
          << operation.name << " killed after " << killAt << " of " << whole.changes << ": " << said;
      continue;
    }
    ++rolledBack;
    EXPECT_EQ(state, before) << operation.name << " killed after " << killAt << " of " << whole.changes;
    // Every tool call of the killed run was undone by its inverse.
    std::vector<std::string> undone = ToolCallsSince(mark + calls.size());
    for (const std::string& call : calls) {
      const std::string inverse = InverseOf(call);
      if (inverse.empty()) continue;
      auto found =
          std::find_if(undone.begin(), undone.end(), [&](const std::string& c) { return c.starts_with(inverse); });
      EXPECT_NE(found, undone.end()) << call << " was not undone after a kill after " << killAt;
      if (found != undone.end()) undone.erase(found);
    }
  }
  std::printf("%s: %d of %d kills were rolled back by recover\n", operation.name, rolledBack, operation.killPoints);
  // The kill lands a little after its count (later on a loaded machine), so
  // the last points may find the run committed; most must land inside it.
  EXPECT_GE(rolledBack, operation.killPoints / 2);
}

TEST_P(E2eTransactionTest, ACancelThroughTheControllerReturnsTheMachineToItsStateBeforeTheRun) {
  const TOperation& operation = GetParam();
  operation.prepare(*this);
  const std::string saved = dir_ / "saved-machine";
  CopyTree(machine_.Root(), saved);
  const std::string before = ExactState();
  std::vector<std::string> command = operation.command(*this);

  TControllerOptions options;
  options.setupPath = command[0];
  options.setupArguments.assign(command.begin() + 1, command.end());
  const TControllerRun whole = RunUnderController(options);
  ASSERT_EQ(whole.exitCode, 0);
  const int progress = int(std::count_if(whole.messages.begin(), whole.messages.end(),
                                         [](const TControllerMessageRecord& m) { return m.type == 4; }));
  ASSERT_GT(progress, operation.cancelPoints);

  const std::string what = operation.words;
  for (int point = 1; point <= operation.cancelPoints; ++point) {
    CopyTree(saved, machine_.Root());
    options.cancelAfterProgress = progress * point / (operation.cancelPoints + 1);
    const TControllerRun run = RunUnderController(options);
    std::vector<std::string> errors;
    for (const TControllerMessageRecord& m : run.messages)
      if (m.type == 2) errors.push_back(m.text);
    EXPECT_EQ(run.exitCode, 1) << operation.name << " cancelled after " << options.cancelAfterProgress;
    EXPECT_EQ(errors, std::vector<std::string>{"The " + what +
                                               " was cancelled; the machine was returned to its state before the run."})
        << operation.name << " cancelled after " << options.cancelAfterProgress;
    EXPECT_EQ(ExactState(), before) << operation.name << " cancelled after " << options.cancelAfterProgress;
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, E2eTransactionTest, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<TOperation>& info) { return info.param.name; });

// A file-size limit below the size of setup (its kept copy) and the toolbox
// creator: the install fails in the middle, rolls back and says why.
TEST_F(E2eTransactionTest, AFileSizeLimitInTheMiddleOfAnInstallRollsItBack) {
  const std::string before = ExactState();
  const std::string command = "trap '' XFSZ; ulimit -f 4096; cd '" + dir_.path() + "' && '" + b5_ +
                              "' /Q /EULA=Accept /DEBUG >'" + (dir_ / "stdout.txt") + "' 2>'" + (dir_ / "stderr.txt") +
                              "'";
  EXPECT_EQ(Shell("bash -c \"" + command + "\""), 6) << ReadFileBytes(dir_ / "stderr.txt");
  const std::string trace = DebugTrace();
  // The first file over the limit is the kept setup copy.
  EXPECT_NE(trace.find("Cannot initialize setup - The installation could not be completed: a file is larger than the "
                       "file-size limit of this process allows (" +
                       kInstallDir + kSetupName + "). The machine was returned to its state before the run."),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("==[Rollback]"), std::string::npos);
  EXPECT_EQ(ExactState(), before);
}

// The bytes the files below a folder take on their disk.
uint64_t AllocatedBytes(const std::string& folder) {
  uint64_t bytes = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) bytes += uint64_t(st.st_blocks) * 512;
  }
  return bytes;
}

// The machine root on a file system of its own (a tmpfs mounted in a mount
// namespace) with room for half of what the install adds.
TEST_F(E2eTransactionTest, AFullDiskInTheMiddleOfAnInstallRollsItBack) {
  const std::string saved = dir_ / "saved-machine";
  CopyTree(machine_.Root(), saved);
  const std::string before = ExactState();
  RunToEnd({b5_, "/Q", "/EULA=Accept"});
  const uint64_t room = AllocatedBytes(saved) + (AllocatedBytes(machine_.Root()) - AllocatedBytes(saved)) / 2;

  const std::string disk = dir_ / "disk", after = dir_ / "after";
  std::filesystem::create_directories(disk);
  WriteFileBytes(dir_ / "full-disk.sh", Format(R"(set -e
mount -t tmpfs -o size=%lluk tmpfs '%s'
cp -a '%s/.' '%s/'
cd '%s'
status=0
VELMORA_MACHINE_ROOT='%s' '%s' /Q /EULA=Accept /DEBUG >stdout.txt 2>stderr.txt || status=$?
echo $status >exit-code.txt
cp -a '%s' '%s'
)",
                                               static_cast<unsigned long long>(room / 1024 + 1), disk.c_str(),
                                               saved.c_str(), disk.c_str(), dir_.path().c_str(), disk.c_str(),
                                               b5_.c_str(), disk.c_str(), after.c_str()));
  if (Shell("unshare --map-root-user --mount sh '" + (dir_ / "full-disk.sh") + "' 2>'" + (dir_ / "mount.txt") + "'") !=
      0)
    GTEST_SKIP() << "no file system can be mounted here: " << ReadFileBytes(dir_ / "mount.txt");

  EXPECT_EQ(ReadFileBytes(dir_ / "exit-code.txt"), "6\n") << ReadFileBytes(dir_ / "stderr.txt");
  const std::string trace = DebugTrace();
  EXPECT_NE(trace.find("Cannot initialize setup - The installation could not be completed: there is no space left on "
                       "the disk ("),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("). The machine was returned to its state before the run."), std::string::npos) << trace;
  CopyTree(after, machine_.Root());
  EXPECT_EQ(ExactState(), before);
}

}  // namespace
}  // namespace velmora::testing
