// TStream: the engine's byte stream. Streams implement what they support;
// the rest raises "Not Impemented" (the text the installer has always used).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/errors.h"

namespace velmora {

inline constexpr char kNotImplementedMessage[] = "Not Impemented";

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
 public:
  virtual ~TStream() = default;
  // Returns the number of bytes read (0 at the end).
  virtual size_t Read(void*, size_t) { throw ESetupError(kNotImplementedMessage); }
  // Returns the number of bytes taken; fewer than count means the stream is full.
  virtual size_t Write(const void*, size_t) { throw ESetupError(kNotImplementedMessage); }
  // Returns the new position.
  virtual int64_t Seek(int64_t, TSeekOrigin) { throw ESetupError(kNotImplementedMessage); }
};

}  // namespace velmora
