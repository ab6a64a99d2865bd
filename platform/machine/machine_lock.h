// TMachineLock: one program at a time changes a machine. Setup holds it from
// its initialisation to the end of its run, and the machine tool's changing
// commands take it too. The lock is a lock on an open file below the machine
// root, so the kernel releases it when its holder dies: a killed setup never
// blocks the next one.
#pragma once

#include <chrono>
#include <string>

namespace velmora {

class TMachine;

class TMachineLock {
 public:
  // Tries for up to `wait`; Held() tells whether the lock was taken.
  TMachineLock(TMachine& machine, std::chrono::milliseconds wait);
  ~TMachineLock();
  TMachineLock(const TMachineLock&) = delete;
  TMachineLock& operator=(const TMachineLock&) = delete;

  bool Held() const { return held_; }
  // Not held because another program holds it (else the lock file could not
  // be opened, and Error() says why: a read-only machine, for one).
  bool Busy() const { return !held_ && error_.empty(); }
  const std::string& Error() const { return error_; }

 private:
  int descriptor_ = -1;
  bool held_ = false;
  std::string error_;
};

}  // namespace velmora
