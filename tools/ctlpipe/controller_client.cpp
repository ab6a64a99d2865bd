/*
 * Starts setup as a child process, accepts its connections on two local sockets and collects its
 * messages until it hangs up. RunUnderController opens both listeners before StartSetup forks, so
 * setup finds them waiting, then accepts output first and input second. Each message received is
 * stored, shown to the callback and, where the options ask for it, answered with a single byte.
 * The child's status is collected either while waiting for a connection or after the message loop.
 */
#include "tools/ctlpipe/controller_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/trace_log.h"
#include "platform/machine/machine.h"
#include "platform/machine/pipe.h"

namespace velmora {
namespace {

pid_t StartSetup(const TControllerOptions& options) {
  std::vector<std::string> arguments{options.setupPath, "/Q=" + options.outputPipe + ";" + options.inputPipe};
  arguments.insert(arguments.end(), options.setupArguments.begin(), options.setupArguments.end());
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Only the child gets past the return above. execv needs a null-terminated array, whose pointers
  // here lead into the strings of arguments; if it fails, the child ends with 127, which the
  // parent reports as the exit code.
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Waits for a connection on the listening socket while the child lives.
int AcceptWhileRunning(int listenFd, pid_t child, int& status, bool& exited) {
  for (;;) {
    pollfd p{listenFd, POLLIN, 0};
    // The wait is cut into 100 ms slices so that a child that ends without connecting is noticed.
    // Its status is then already collected, and exited tells the caller not to wait for it again.
    int ready = ::poll(&p, 1, 100);
    if (ready > 0) return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (ready < 0 && errno != EINTR) return -1;
    if (::waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      return -1;
    }
  }
}

void SendByte(int fd) {
  char byte = 1;
  (void)!::send(fd, &byte, 1, MSG_NOSIGNAL);
}

}  // namespace

const char* ControllerMessageName(int type) {
  switch (type) {
    case 1:
      return "cmTrace";
    case 2:
      return "cmError";
    case 3:
      return "cmRunningApps";
    case 4:
      return "cmProgress";
  }
  return "unknown";
}

bool ReceiveControllerMessage(int fd, std::vector<char>& buffer, TControllerMessageRecord& message) {
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    message.type = static_cast<unsigned char>(buffer[0]);
    message.text.assign(buffer.data() + 1, size_t(n) - 1);
    return true;
  }
}

TControllerRun RunUnderController(const TControllerOptions& options,
                                  const std::function<void(const TControllerMessageRecord&)>& onMessage) {
  TControllerRun run;
  std::string error;
  TTraceLog trace;
  TMachine machine(TMachine::DefaultRoot(), trace);
  int outListen = ListenPipe(machine, options.outputPipe, error);
  int inListen = outListen >= 0 ? ListenPipe(machine, options.inputPipe, error) : -1;
  if (outListen < 0 || inListen < 0) {
    run.error = error;
    if (outListen >= 0) ::close(outListen);
    return run;
  }
  pid_t child = StartSetup(options);
  int status = 0;
  bool exited = false;
  int outFd = AcceptWhileRunning(outListen, child, status, exited);
  int inFd = exited ? -1 : AcceptWhileRunning(inListen, child, status, exited);
  ::close(outListen);
  ::close(inListen);
  ::unlink(PipeSocketPath(machine, options.outputPipe).c_str());
  ::unlink(PipeSocketPath(machine, options.inputPipe).c_str());

  int progressSeen = 0;
  std::vector<char> buffer(1 << 20);
  TControllerMessageRecord message;
  while (outFd >= 0 && ReceiveControllerMessage(outFd, buffer, message)) {
    run.messages.push_back(message);
    if (onMessage) onMessage(message);
    if (message.type == 3 && options.answerRunningApps) SendByte(outFd);
    // The count starts at 1 and must equal the limit, so with a limit of 3 the byte goes out once,
    // on the third progress message, and -1 never matches.
    if (message.type == 4 && ++progressSeen == options.cancelAfterProgress && inFd >= 0) SendByte(inFd);
  }
  if (!exited) ::waitpid(child, &status, 0);
  if (outFd >= 0) ::close(outFd);
  if (inFd >= 0) ::close(inFd);
  // A child killed by signal 9 gives 128 + 9 = 137, as shells report it.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace velmora
