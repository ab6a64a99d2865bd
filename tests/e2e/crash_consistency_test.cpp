// Setup killed at points spread over an install, a modify and an uninstall:
// running the same operation again brings the machine to the state an
// unbroken run leaves, the registry database stays sound and nothing of
// another product is touched.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>

#include <functional>
#include <map>

#include "e2e_fixture.h"

namespace velmora::testing {
namespace {

// Counts the changes below a folder tree (files created, written, moved and
// removed, folders made), following folders as they are created.
class TChangeCounter {
 public:
  explicit TChangeCounter(const std::string& root) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    WatchTree(root);
  }
  ~TChangeCounter() { ::close(fd_); }
  TChangeCounter(const TChangeCounter&) = delete;
  TChangeCounter& operator=(const TChangeCounter&) = delete;

  // Reads what arrived within `timeoutMs`; returns the total so far.
  size_t Poll(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return count_;
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t length;
    while ((length = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + length;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        if (event->mask & IN_Q_OVERFLOW) continue;
        ++count_;
        if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && (event->mask & IN_ISDIR) && event->len > 0)
          WatchTree(folders_[event->wd] + "/" + event->name);
      }
    }
    return count_;
  }

 private:
  static constexpr uint32_t kChanges =
      IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB;
  void WatchTree(const std::string& folder) {
    int wd = ::inotify_add_watch(fd_, folder.c_str(), kChanges);
    if (wd < 0) return;
    folders_[wd] = folder;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folder, error))
      if (e.is_directory(error) && !e.is_symlink(error)) WatchTree(e.path().string());
  }

  int fd_;
  size_t count_ = 0;
  std::map<int, std::string> folders_;
};

struct TOperation {
  const char* name;
  int killPoints;
  // Brings a fresh machine to the state the operation starts from.
  std::function<void()> prepare;
  // The program and its arguments; asked again after a kill, as the copy
  // the operation runs from may be gone.
  std::function<std::vector<std::string>()> command;
};

class E2eCrashConsistencyTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    package_ = BuildSuite();
    FreshMachine();
  }
  // A provisioned machine with another product's file and registry key,
  // which no run may touch.
  void FreshMachine() {
    std::filesystem::remove_all(machine_.Root());
    std::filesystem::create_directories(machine_.Root());
    InitMachine();
    std::filesystem::create_directories(Host("C:\\Program Files (x86)\\Velmora 14.2\\Other"));
    WriteFileBytes(Host("C:\\Program Files (x86)\\Velmora 14.2\\Other\\other.dll"), "other product");
    ASSERT_EQ(Machine("reg add \"HKLM\\SOFTWARE\\Velmora\\Other\" /v Build /d 7"), 0) << MachineOutput();
  }


  // Runs the command; kills it with SIGKILL once `killAt` changes of the
  // machine were seen (0: never). Returns the number of changes seen and
  // sets `killed` when the kill came before the program ended.
  size_t RunWatched(const std::vector<std::string>& command, size_t killAt, bool& killed, int& exitCode) {
    TChangeCounter changes(machine_.Root());
    pid_t pid = SpawnQuietly(command);
    killed = false;
    int status = 0;
    for (;;) {
      size_t seen = changes.Poll(5);
      if (killAt && seen >= killAt && !killed) killed = ::kill(pid, SIGKILL) == 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
    }
    if (killed && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) killed = false;  // it ended first
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return changes.Poll(0);
  }

  void SaveMachine() {
    std::filesystem::remove_all(dir_ / "saved-machine");
    std::filesystem::copy(machine_.Root(), dir_ / "saved-machine",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  }
  void RestoreMachine() {
    std::filesystem::remove_all(machine_.Root());
    std::filesystem::copy(dir_ / "saved-machine", machine_.Root(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  }

  // The machine as the operations leave it, without what differs between
  // two sound runs: logs (their length follows the run) and the copies an
  // uninstall moved aside for deletion at restart.
  std::string ComparableState() {
    std::string state;
    for (const std::string& line : SplitLines(MachineSnapshotLines())) {
      if (line.find(".log ") != std::string::npos || line.starts_with("/Windows/Temp/QX")) continue;
      state += line + "\n";
    }
    return state;
  }
  // The snapshot without the restart deletions, which name the copies an
  // uninstall moved aside, and with the assembly cache's change
  // notifications by name only (their data is the time of the change). A
  // long value continues on indented lines.
  std::string MachineSnapshotLines() {
    std::string lines;
    bool inNotifications = false, skipping = false;
    for (const std::string& line : SplitLines(MachineSnapshotWithCrLf())) {
      if (skipping && line.starts_with("  ")) continue;
      skipping = false;
      if (line.starts_with("[")) inNotifications = line.find("GACChangeNotification") != std::string::npos;
      if (line.find("\"PendingFileRenameOperations\"") != std::string::npos) {
        skipping = true;
        continue;
      }
      if (inNotifications && line.starts_with("\"")) {
        lines += line.substr(0, line.find('=')) + "\r\n";
        skipping = true;
        continue;
      }
      lines += line + "\r\n";
    }
    return lines;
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

  // Kills the operation at points spread evenly over the changes an
  // unbroken run makes, then runs it again each time.
  void KillAndRunAgain(const TOperation& operation, int& landed) {
    operation.prepare();
    SaveMachine();
    const std::string foreign = Read("C:\\Program Files (x86)\\Velmora 14.2\\Other\\other.dll");
    bool killed = false;
    int exitCode = -1;
    const size_t total = RunWatched(operation.command(), 0, killed, exitCode);
    ASSERT_EQ(exitCode, 0) << operation.name;
    ASSERT_GT(total, size_t(operation.killPoints)) << operation.name;
    const std::string intended = ComparableState();

    for (int point = 1; point <= operation.killPoints; ++point) {
      RestoreMachine();
      const size_t killAt = total * point / (operation.killPoints + 1);
      RunWatched(operation.command(), killAt, killed, exitCode);
      const bool killedThisTime = killed;
      EXPECT_EQ(RegistryIntegrity(), "ok") << operation.name << " killed after " << killAt;
      RunWatched(operation.command(), 0, killed, exitCode);
      EXPECT_EQ(exitCode, 0) << operation.name << " run again after a kill after " << killAt;
      EXPECT_EQ(RegistryIntegrity(), "ok") << operation.name << " run again after " << killAt;
      EXPECT_EQ(ComparableState(), intended) << operation.name << " killed after " << killAt << " of " << total;
      EXPECT_EQ(Read("C:\\Program Files (x86)\\Velmora 14.2\\Other\\other.dll"), foreign);
      landed += killedThisTime;
    }
  }

  std::vector<std::string> Install(const std::vector<std::string>& products = {}) {
    std::vector<std::string> command{package_, "/Q", "/EULA=Accept"};
    command.insert(command.end(), products.begin(), products.end());
    return command;
  }
  std::vector<std::string> Uninstall() {
    // The kept copy uninstalls; once a killed run moved it aside, the
    // package does.
    std::string kept = Host(kInstallDir + kSetupName);
    return {std::filesystem::exists(kept) ? kept : package_, "/Q", "-U"};
  }
  void RunToEnd(const std::vector<std::string>& command) {
    bool killed = false;
    int exitCode = -1;
    RunWatched(command, 0, killed, exitCode);
    ASSERT_EQ(exitCode, 0);
  }

  std::string package_;
};

TEST_F(E2eCrashConsistencyTest, KilledRunsConvergeWhenRunAgain) {
  const TOperation operations[] = {
      {"install", 20, [] {}, [&] { return Install(); }},
      {"modify", 15, [&] { RunToEnd(Install({"Grids"})); }, [&] { return Install({"Charts"}); }},
      {"uninstall", 15, [&] { RunToEnd(Install()); }, [&] { return Uninstall(); }},
  };
  int landed = 0;
  for (const TOperation& operation : operations) {
    SCOPED_TRACE(operation.name);
    FreshMachine();
    KillAndRunAgain(operation, landed);
  }
  // How many kills came before the killed run ended on its own.
  RecordProperty("KillsLanded", landed);
  std::printf("%d of 50 kills landed before the run ended\n", landed);
}

}  // namespace
}  // namespace velmora::testing
