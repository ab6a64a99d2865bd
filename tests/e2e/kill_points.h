// Killing a program at points spread over the changes it makes to a machine:
// the changes are counted as inotify sees them below the machine root, and
// the program gets SIGKILL once a given count has passed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace velmora::testing {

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

struct TWatchedRun {
  size_t changes = 0;   // changes seen below the root
  bool killed = false;  // the kill came before the program ended on its own
  int exitCode = -1;
};

// Runs the command (argv[0] is a host path, output discarded); kills it with
// SIGKILL once `killAt` changes below `root` were seen (0: never).
inline TWatchedRun RunWatched(const std::string& root, std::vector<std::string> command, size_t killAt) {
  TChangeCounter changes(root);
  TWatchedRun run;
  const pid_t pid = SpawnQuietly(std::move(command));
  if (pid < 0) return run;
  int status = 0;
  for (;;) {
    size_t seen = changes.Poll(5);
    if (killAt && seen >= killAt && !run.killed) run.killed = ::kill(pid, SIGKILL) == 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
  }
  if (run.killed && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) run.killed = false;  // it ended first
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.changes = changes.Poll(0);
  return run;
}

// A copy of a machine root to start each killed run from.
inline void CopyTree(const std::string& from, const std::string& to) {
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
}

}  // namespace velmora::testing
