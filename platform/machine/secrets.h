// Secrets the process holds (the package key). From the moment it holds one
// the process is not dumpable: the kernel writes no core dump of it, and
// other programs of the same user cannot attach to it or read its memory.
// The memory of a secret itself is also left out of core dumps (for dumps
// taken by a privileged debugger) and cleared when it is released.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// The process holds a secret from now to its end (the 7-Zip plug-in keeps
// the keys it derived for the life of the process).
void HoldSecretsUntilExit();

// True while the process may be dumped (for tests).
bool ProcessIsDumpable();

// Page-aligned anonymous memory for one secret, zero-filled, left out of
// core dumps and cleared before it is released.
class TSecretMemory {
 public:
  explicit TSecretMemory(size_t size);
  ~TSecretMemory();
  TSecretMemory(const TSecretMemory&) = delete;
  TSecretMemory& operator=(const TSecretMemory&) = delete;

  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  // Clears the bytes; the memory stays.
  void Clear();
  // True when the system took the request to leave the memory out of dumps.
  bool LeftOutOfDumps() const { return leftOut_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
  bool leftOut_ = false;
};

}  // namespace velmora
