#include "platform/machine/pipe.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/machine/machine_root.h"

namespace velmora {
namespace {

bool FillAddress(const std::string& path, sockaddr_un& address, std::string& error) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    error = "pipe path too long: " + path;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool ValidPipeName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name != "." && name != "..";
}

}  // namespace

std::string PipeSocketPath(const std::string& pipeName) { return MachineRootPath("pipe/" + pipeName); }

namespace {

// A new message socket and the address of the pipe's socket file; -1 with
// `error` for a bad name or when no socket can be made.
int OpenPipeSocket(const std::string& pipeName, sockaddr_un& address, std::string& error) {
  if (!ValidPipeName(pipeName)) {
    error = "invalid pipe name \"" + pipeName + "\"";
    return -1;
  }
  if (!FillAddress(PipeSocketPath(pipeName), address, error)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) error = std::string("socket: ") + std::strerror(errno);
  return fd;
}

}  // namespace

int ConnectPipe(const std::string& pipeName, std::string& error) {
  sockaddr_un address;
  int fd = OpenPipeSocket(pipeName, address, error);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = "cannot open pipe \\\\.\\pipe\\" + pipeName + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      (peer.uid != ::geteuid() && peer.uid != 0)) {
    error = "pipe \\\\.\\pipe\\" + pipeName + " is owned by another user";
    ::close(fd);
    return -1;
  }
  return fd;
}

int ListenPipe(const std::string& pipeName, std::string& error) {
  sockaddr_un address;
  int fd = OpenPipeSocket(pipeName, address, error);
  if (fd < 0) return -1;
  ::unlink(address.sun_path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    error = std::string("cannot create pipe ") + address.sun_path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace velmora
