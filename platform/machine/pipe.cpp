/*
 * Carries messages between processes over Unix sockets that stand in for Windows named pipes. Both
 * ends start in OpenPipeSocket, which checks the name and builds the address; then the controller
 * binds and listens, while the client connects and checks who is listening. A connected descriptor
 * belongs to a TPipeConnection, which closes it, whereas the listening descriptor is handed to the
 * caller to close.
 */
#include "platform/machine/pipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/machine/machine.h"

namespace velmora {
namespace {

bool FillAddress(const std::string& path, sockaddr_un& address, std::string& error) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the copy below includes: where
  // sun_path has 108 bytes, a path of 107 fits and one of 108 is refused.
  if (path.size() >= sizeof address.sun_path) {
    error = "pipe path too long: " + path;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The name becomes part of a host path, so separators and the dot names are refused to keep the
// socket directly in the pipe folder.
bool ValidPipeName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name != "." &&
         name != "..";
}

}  // namespace

std::string PipeSocketPath(const TMachine& machine, const std::string& pipeName) {
  return machine.RootPath("pipe/" + pipeName);
}

namespace {

// A new message socket and the address of the pipe's socket file; -1 with
// `error` for a bad name or when no socket can be made.
int OpenPipeSocket(const TMachine& machine, const std::string& pipeName, sockaddr_un& address, std::string& error) {
  if (!ValidPipeName(pipeName)) {
    error = "invalid pipe name \"" + pipeName + "\"";
    return -1;
  }
  if (!FillAddress(PipeSocketPath(machine, pipeName), address, error)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) error = std::string("socket: ") + std::strerror(errno);
  return fd;
}

}  // namespace

bool ConnectPipe(const TMachine& machine, const std::string& pipeName, TPipeConnection& connection,
                 std::string& error) {
  sockaddr_un address;
  int fd = OpenPipeSocket(machine, pipeName, address, error);
  if (fd < 0) return false;
  // A pipe is the socket the controller made, never a link to another one.
  struct stat st;
  // lstat looks at the link itself, where stat would follow it. A missing file passes here and is
  // reported by connect.
  if (::lstat(address.sun_path, &st) == 0 && S_ISLNK(st.st_mode)) {
    error = "pipe \\\\.\\pipe\\" + pipeName + " is a symbolic link, not a pipe of this machine";
    ::close(fd);
    return false;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = "cannot open pipe \\\\.\\pipe\\" + pipeName + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  ucred peer{};
  socklen_t length = sizeof peer;
  // On the connecting side these are the credentials the listener had when it called listen.
  // Failing to read them refuses the pipe as well.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || (peer.uid != ::geteuid() && peer.uid != 0)) {
    error = "pipe \\\\.\\pipe\\" + pipeName + " is owned by another user";
    ::close(fd);
    return false;
  }
  // The move assignment closes whatever the caller's connection held before.
  connection = TPipeConnection(fd);
  return true;
}

int ListenPipe(const TMachine& machine, const std::string& pipeName, std::string& error) {
  sockaddr_un address;
  int fd = OpenPipeSocket(machine, pipeName, address, error);
  if (fd < 0) return -1;
  ::unlink(address.sun_path);
  // bind fails on a path that already exists, which is why the old socket file is unlinked first.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    error = std::string("cannot create pipe ") + address.sun_path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

TPipeConnection::~TPipeConnection() {
  if (fd_ >= 0) ::close(fd_);
}

TPipeConnection& TPipeConnection::operator=(TPipeConnection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TPipeConnection::TSendResult TPipeConnection::Send(std::string_view message, std::chrono::milliseconds timeLimit) {
  using TClock = std::chrono::steady_clock;
  const auto deadline = TClock::now() + timeLimit;
  for (;;) {
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that could end the
    // process; MSG_DONTWAIT leaves the waiting to poll, which can be limited.
    ssize_t n = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n) == message.size() ? srSent : srFailed;
    if (errno == EINTR) continue;
    if (errno == ENOTSOCK)
      return ::write(fd_, message.data(), message.size()) == static_cast<ssize_t>(message.size()) ? srSent : srFailed;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return srFailed;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    // Reached only when the pipe is full, so even a zero limit gets one attempt.
    if (left.count() <= 0) return srTimedOut;
    // The time left is worked out anew each round: with a limit of 200 ms and 150 gone, poll waits
    // at most 50. Its result is not needed, as the next send shows whether there is room.
    pollfd wait{fd_, POLLOUT, 0};
    ::poll(&wait, 1, int(std::min<int64_t>(left.count(), INT32_MAX)));
  }
}

void TPipeConnection::Disconnect() {
  // The descriptor stays open, so a thread still reading from it wakes up without its number being
  // reused under it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TPipeConnection::ShutdownReading() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RD);
}

bool TPipeConnection::ReadByte() {
  unsigned char byte;
  for (;;) {
    // On a message socket one read takes a whole message, and bytes beyond the first are
    // discarded.
    ssize_t n = ::read(fd_, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace velmora
