// Named pipes of the machine: \\.\pipe\NAME is a SOCK_SEQPACKET Unix socket
// at <machine root>/pipe/NAME, created by the controlling process.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace velmora {

class TMachine;

// Host path of the socket for a pipe name (the part after \\.\pipe\).
std::string PipeSocketPath(const TMachine& machine, const std::string& pipeName);

// One connected end of a message pipe: each Send is one message.
class TPipeConnection {
 public:
  TPipeConnection() = default;
  explicit TPipeConnection(int fd) : fd_(fd) {}
  ~TPipeConnection();
  TPipeConnection(TPipeConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TPipeConnection& operator=(TPipeConnection&& other) noexcept;
  TPipeConnection(const TPipeConnection&) = delete;
  TPipeConnection& operator=(const TPipeConnection&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Writes the message in one write, waiting at most timeLimit for the peer
  // to make room (a peer that reads nothing fills the pipe).
  enum TSendResult { srSent, srTimedOut, srFailed };
  TSendResult Send(std::string_view message, std::chrono::milliseconds timeLimit);
  // Ends the connection both ways (a peer sees the pipe end, a read waiting
  // here ends); the descriptor is closed with the object.
  void Disconnect();
  // Waits for one byte; false when the pipe was closed or reading was shut down.
  bool ReadByte();
  // Ends a ReadByte waiting on another thread (and every later one).
  void ShutdownReading();

 private:
  int fd_ = -1;
};

// Connects to the pipe and checks the peer (same user, or root). False with
// `error` describing why.
bool ConnectPipe(const TMachine& machine, const std::string& pipeName, TPipeConnection& connection, std::string& error);

// Creates and listens on the pipe's socket (for controllers and tests).
int ListenPipe(const TMachine& machine, const std::string& pipeName, std::string& error);

}  // namespace velmora
