// One cancellation token per operation: another thread sets it and touches
// nothing else; the steps poll it between items and the archive callbacks
// poll it between blocks.
#pragma once

#include <atomic>

namespace velmora {

class TCancelToken {
 public:
  void Cancel() { cancelled_.store(true, std::memory_order_release); }
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> cancelled_{false};
};

}  // namespace velmora
