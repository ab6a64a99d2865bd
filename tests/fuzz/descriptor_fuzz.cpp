// Descriptor decoder on arbitrary stored texts: never outside its input or
// buffer; gathering does not change the result; what decodes re-encodes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/errors.h"
#include "package/descriptor.h"
#include "package/descriptor_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  const std::string stored(reinterpret_cast<const char*>(data), size);
  std::string plain;
  try {
    plain = DecodeDescriptor(stored, false, true);
  } catch (const ESetupError&) {
    return 0;
  }
  if (DecodeDescriptor(stored, true, true) != plain) std::abort();
  if (!plain.empty() && plain[0] != '<') {
    TDescriptorEncoding encoding = EncodeDescriptor(plain, 0);
    if (DecodeDescriptor(encoding.stored, false, true) != plain) std::abort();
  }
  return 0;
}
