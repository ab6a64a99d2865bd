#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <thread>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/command_line.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"

extern char** environ;

namespace velmora {
namespace {

constexpr size_t kReadSize = 256;
constexpr int kErrorBadExeFormat = 193;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Standard handles of the child: -1 means none (it reads and writes /dev/null);
// `attached` gives it this process's own three.
struct TChildHandles {
  int output = -1;
  bool attached = false;
};

// The installer's environment, with the child's machine named: a program of
// the machine finds the machine it runs on as every program of it does.
std::vector<std::string> ChildEnvironment(const TMachine& machine) {
  const std::string prefix = "VELMORA_MACHINE_ROOT=";
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry)
    if (!std::string_view(*entry).starts_with(prefix)) environment.emplace_back(*entry);
  environment.push_back(prefix + machine.Root());
  return environment;
}

// Starts the command line of program and arguments; the pid, or -1 with the
// Windows error code in `error`.
pid_t Spawn(TMachine& machine, const std::string& program, const std::string& arguments, const TChildHandles& handles,
            int& error) {
  std::vector<std::string> argv = SplitCommandLine("\"" + program + "\" " + arguments);
  std::string host, mappingError;
  if (argv.empty() || !IsAbsoluteWindowsPath(argv[0]) || !TryToHostPath(machine, argv[0], host, mappingError)) {
    error = kErrorFileNotFound;
    return -1;
  }
  // The program sees its host path as argv[0], as host programs expect; the
  // arguments stay as written.
  argv[0] = host;
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!handles.attached) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (handles.output >= 0) {
      posix_spawn_file_actions_adddup2(&actions, handles.output, 1);
      posix_spawn_file_actions_adddup2(&actions, handles.output, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
  }
  // The child starts with default signal handling and nothing blocked,
  // whatever this process has set for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> environment = ChildEnvironment(machine);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, host.c_str(), &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = StartErrorCode(rc);
    return -1;
  }
  return pid;
}

// Through the system call: glibc 2.36 declares pidfd_open without C linkage.
int OpenPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int ExitCodeOf(const siginfo_t& info) { return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status; }

// Waits for the child and reaps it.
int WaitExitCode(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, pid, &info, WEXITED) != 0) {
    if (errno != EINTR) return -1;
  }
  return ExitCodeOf(info);
}

void ReadOutput(TMachine& machine, int fd) {
  TOutputLineSplitter splitter;
  char buffer[kReadSize];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The 8-bit code page of the machine is UTF-8: the bytes are the text.
    for (const std::string& line : splitter.Append(std::string_view(buffer, static_cast<size_t>(n))))
      machine.Trace().TraceWrite(tkValue, line);
  }
  machine.Trace().TraceWrite(tkValue, splitter.Finish());
}

bool RunToCompletion(TMachine& machine, const std::string& program, const std::string& arguments) {
  int pipeFds[2] = {-1, -1};
  // Close-on-exec, so that no other child started meanwhile holds the write end.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    machine.Trace().TraceWrite(tkValue, "pipe creation failed");
    pipeFds[0] = pipeFds[1] = -1;
  }
  int& readEnd = pipeFds[0];
  int& writeEnd = pipeFds[1];
  int error = 0;
  pid_t pid = Spawn(machine, program, arguments, TChildHandles{writeEnd}, error);
  machine.Trace().TraceWrite(tkDetail, "process created");
  CloseFd(writeEnd);
  if (pid < 0) {
    CloseFd(readEnd);
    machine.Trace().TraceWriteF(tkValue, "CreateProcess failed - %d", error);
    return false;
  }
  machine.Trace().TraceWrite(tkDetail, "read process output");
  if (readEnd >= 0) ReadOutput(machine, readEnd);
  machine.Trace().TraceWrite(tkDetail, "waiting termination");
  int exitCode = WaitExitCode(pid);
  machine.Trace().TraceWrite(tkDetail, "process terminated");
  if (exitCode != 0)
    machine.Trace().TraceWriteF(tkValue, "Exec %s %s failed - %d", program.c_str(), arguments.c_str(), exitCode);
  CloseFd(readEnd);
  return exitCode == 0;
}

}  // namespace

std::vector<std::string> TOutputLineSplitter::Append(std::string_view chunk) {
  pending_.append(chunk);
  // The blank marks the end, so that a text ending in a line break still
  // shows a (last, incomplete) line after it.
  std::vector<std::string> lines = SplitTextLines(pending_ + " ");
  if (lines.size() < 2) return {};
  pending_ = lines.back().substr(0, lines.back().size() - 1);
  lines.pop_back();
  return lines;
}

std::string TOutputLineSplitter::Finish() {
  std::string last = std::move(pending_);
  pending_.clear();
  return last;
}

int StartErrorCode(int hostErrno) {
  switch (hostErrno) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOEXEC:
      return kErrorBadExeFormat;
    case ETXTBSY:
      return kErrorSharingViolation;
    default:
      return hostErrno;
  }
}

bool ExecuteApp(TMachine& machine, const std::string& program, const std::string& arguments) {
  machine.Trace().TraceWriteF(tkValue, "ExecuteApp: %s %s ", program.c_str(), arguments.c_str());
  try {
    return RunToCompletion(machine, program, arguments);
  } catch (const std::exception& e) {
    machine.Trace().TraceWrite(tkValue, std::string("ExecuteApp failed - ") + e.what());
    return false;
  }
}

bool ExecuteAppAttached(TMachine& machine, const std::string& program, const std::string& arguments, int& exitCode) {
  machine.Trace().TraceWriteF(tkValue, "ExecuteApp: %s %s ", program.c_str(), arguments.c_str());
  int error = 0;
  pid_t pid = Spawn(machine, program, arguments, TChildHandles{-1, true}, error);
  if (pid < 0) {
    machine.Trace().TraceWriteF(tkValue, "CreateProcess failed - %d", error);
    return false;
  }
  exitCode = WaitExitCode(pid);
  return exitCode >= 0;
}

TProcessHandle StartApp(TMachine& machine, const std::string& program, const std::string& arguments) {
  machine.Trace().TraceWriteF(tkValue, "StartApp: %s %s ", program.c_str(), arguments.c_str());
  try {
    int error = 0;
    pid_t pid = Spawn(machine, program, arguments, TChildHandles{}, error);
    machine.Trace().TraceWrite(tkDetail, "process created");
    if (pid < 0) {
      machine.Trace().TraceWriteF(tkValue, "CreateProcess failed - %d", error);
      return kInvalidProcessHandle;
    }
    return pid;
  } catch (const std::exception& e) {
    machine.Trace().TraceWrite(tkValue, std::string("StartApp failed - ") + e.what());
    return kInvalidProcessHandle;
  }
}

bool WaitForProcess(TProcessHandle process, int timeoutMs) { return WaitForAnyProcess({process}, timeoutMs) == 0; }

int WaitForAnyProcess(const std::vector<TProcessHandle>& processes, int timeoutMs) {
  // A pidfd becomes readable when its process ends; the process stays
  // unreaped until CloseProcessHandle, so its exit code can still be read.
  std::vector<pollfd> fds;
  int result = -1;
  for (size_t i = 0; i < processes.size() && result < 0; ++i) {
    int fd = processes[i] > 0 ? OpenPidFd(static_cast<pid_t>(processes[i])) : -1;
    // No such process any more (or an invalid handle): nothing to wait for.
    if (fd < 0) result = static_cast<int>(i);
    fds.push_back({fd, POLLIN, 0});
  }
  while (result < 0 && !fds.empty()) {
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd >= 0 && fds[i].revents != 0) {
          result = static_cast<int>(i);
          break;
        }
      }
    }
    break;
  }
  for (pollfd& p : fds) CloseFd(p.fd);
  return result;
}

bool GetProcessExitCode(TProcessHandle process, int& exitCode) {
  if (process <= 0) return false;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<pid_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
    return false;
  exitCode = ExitCodeOf(info);
  return true;
}

bool TerminateApp(TProcessHandle process) { return process > 0 && ::kill(static_cast<pid_t>(process), SIGKILL) == 0; }

void CloseProcessHandle(TProcessHandle process) {
  if (process <= 0) return;
  pid_t pid = static_cast<pid_t>(process);
  siginfo_t info{};
  if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0) return;
  // Still running: reap it in the background when it ends.
  std::thread([pid] { WaitExitCode(pid); }).detach();
}

}  // namespace velmora
