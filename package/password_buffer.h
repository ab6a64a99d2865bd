// PasswordBuffer: the process-wide buffer that receives the archive password
// gathered while a descriptor is decoded. 255 bytes, zero-filled before first
// use and wiped when the process exits. Its contents are never traced; its
// memory is left out of core dumps, and from its first use on the process
// is not dumpable at all (HoldSecretsUntilExit).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

inline constexpr size_t kPasswordBufferSize = 255;

// The buffer itself; valid for the whole life of the process.
uint8_t* PasswordBuffer();

// Overwrites the whole buffer with zeros (a wipe the compiler keeps).
void WipePasswordBuffer();

}  // namespace velmora
