#include "package/password_buffer.h"

#include "platform/machine/secrets.h"

namespace velmora {
namespace {

// Made on first use, when the process begins to hold the key; cleared at
// exit so that the gathered key does not linger in a dying process.
TSecretMemory& Storage() {
  static TSecretMemory storage = [] {
    HoldSecretsUntilExit();
    return TSecretMemory(kPasswordBufferSize);
  }();
  return storage;
}

}  // namespace

uint8_t* PasswordBuffer() { return Storage().Data(); }

void WipePasswordBuffer() { Storage().Clear(); }

}  // namespace velmora
