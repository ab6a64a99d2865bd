#include "package/password_buffer.h"

#include <string.h>

namespace velmora {
namespace {

// Static storage is zero-filled before any code runs; the destructor wipes it
// at exit so the gathered key does not linger in a core dump of a dying process.
struct TPasswordStorage {
  uint8_t bytes[kPasswordBufferSize] = {};
  ~TPasswordStorage() { explicit_bzero(bytes, sizeof bytes); }
};

TPasswordStorage& Storage() {
  static TPasswordStorage storage;
  return storage;
}

}  // namespace

uint8_t* PasswordBuffer() { return Storage().bytes; }

void WipePasswordBuffer() { explicit_bzero(Storage().bytes, kPasswordBufferSize); }

}  // namespace velmora
