#include "platform/machine/secrets.h"

#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <new>

namespace velmora {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakCheckAtExit = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
constexpr bool kLeakCheckAtExit = true;
#else
constexpr bool kLeakCheckAtExit = false;
#endif
#else
constexpr bool kLeakCheckAtExit = false;
#endif

// LeakSanitizer checks for leaks at exit from a helper that attaches to the
// process as a debugger would, which a process that is not dumpable refuses
// unless the helper is privileged. The sanitizer builds turn dumping back on
// for it, after everything of ours has ended (its check is registered before
// main, so it runs after this).
void DumpableAgainForTheLeakCheck() { ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0); }

}  // namespace

void HoldSecretsUntilExit() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (kLeakCheckAtExit) std::atexit(DumpableAgainForTheLeakCheck);
  });
}

bool ProcessIsDumpable() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1; }

TSecretMemory::TSecretMemory(size_t size) : size_(size) {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  mapped_ = (size + page - 1) / page * page;
  void* memory = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(memory);
  leftOut_ = ::madvise(data_, mapped_, MADV_DONTDUMP) == 0;
}

TSecretMemory::~TSecretMemory() {
  Clear();
  ::munmap(data_, mapped_);
}

void TSecretMemory::Clear() { explicit_bzero(data_, mapped_); }

}  // namespace velmora
