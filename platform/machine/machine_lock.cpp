/*
 * Polls for an exclusive flock on a file below the machine root and gives it up by closing the
 * descriptor.
 */
#include "platform/machine/machine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/machine/machine.h"

namespace velmora {

TMachineLock::TMachineLock(TMachine& machine, std::chrono::milliseconds wait) {
  // Close-on-exec: the programs setup starts must not keep the lock alive.
  const std::string path = machine.RootPath("installer.lock");
  descriptor_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (descriptor_ < 0) {
    error_ = "its lock file " + path + " cannot be opened: " + std::strerror(errno);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!(held_ = ::flock(descriptor_, LOCK_EX | LOCK_NB) == 0)) {
    // Checked after a failed try, so a zero wait still tries once. error_ stays empty here, which
    // is what makes Busy() true.
    if (std::chrono::steady_clock::now() >= deadline) return;
    // With a wait of 120 ms the tries fall at about 0, 50, 100 and 150 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TMachineLock::~TMachineLock() {
  if (descriptor_ >= 0) ::close(descriptor_);  // closing releases the lock
}

}  // namespace velmora
