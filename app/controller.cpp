#include "app/controller.h"

#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora {
namespace {

std::unique_ptr<TControllerChannel>& Channel() {
  // Never destroyed: the cancel listener may still use it while the process exits.
  static auto* channel = new std::unique_ptr<TControllerChannel>();
  return *channel;
}

bool ReadOneByte(int fd) {
  unsigned char byte;
  for (;;) {
    ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

TControllerChannel::TControllerChannel(int outputFd, int inputFd) : outputFd_(outputFd), inputFd_(inputFd) {}

TControllerChannel::~TControllerChannel() {
  if (outputFd_ >= 0) ::close(outputFd_);
  if (inputFd_ >= 0) ::close(inputFd_);
}

bool TControllerChannel::Send(TControllerMessage type, std::string_view text) {
  std::string message;
  message.reserve(text.size() + 1);
  message += static_cast<char>(type);
  message += text;
  std::lock_guard<std::mutex> guard(writeLock_);
  for (;;) {
    ssize_t n = ::send(outputFd_, message.data(), message.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n) == message.size();
    if (errno == EINTR) continue;
    if (errno == ENOTSOCK) return ::write(outputFd_, message.data(), message.size()) == static_cast<ssize_t>(message.size());
    return false;
  }
}

bool TControllerChannel::ReadAnswer() { return ReadOneByte(outputFd_); }

bool TControllerChannel::WaitForCancel() { return ReadOneByte(inputFd_); }

void SetControllerChannel(std::unique_ptr<TControllerChannel> channel) { Channel() = std::move(channel); }

TControllerChannel* ControllerChannel() { return Channel().get(); }

bool ControllerOpen() { return Channel() != nullptr; }

void SendToController(TControllerMessage type, std::string_view text) {
  if (auto* channel = ControllerChannel()) channel->Send(type, text);
}

}  // namespace velmora
