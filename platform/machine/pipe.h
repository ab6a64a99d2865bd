// Named pipes of the machine: \\.\pipe\NAME is a SOCK_SEQPACKET Unix socket
// at <machine root>/pipe/NAME, created by the controlling process.
#pragma once

#include <string>

namespace velmora {

// Host path of the socket for a pipe name (the part after \\.\pipe\).
std::string PipeSocketPath(const std::string& pipeName);

// Connects to the pipe and checks the peer (same user, or root). Returns the
// descriptor, or -1 with `error` describing why.
int ConnectPipe(const std::string& pipeName, std::string& error);

// Creates and listens on the pipe's socket (for controllers and tests).
int ListenPipe(const std::string& pipeName, std::string& error);

}  // namespace velmora
