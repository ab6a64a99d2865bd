// The package builder's side of long-range match coding: finds repeats that
// lie far apart in the concatenated contents of a bundle (identical files in
// several folders are the common case) and writes the coded stream that
// TSReader decodes, always with the 16-byte stream header.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "package/long_range_reader.h"

namespace velmora {

struct TLongRangeOptions {
  // Repeats shorter than this are left to the archive's own compression.
  uint16_t minimumMatch = 64;
  // Decoded bytes per block (at most kLongRangeMaxDecodedSize).
  uint32_t blockSize = kLongRangeMaxDecodedSize;
  // The most the decoder's pool may hold at once (bytes of its cells): a
  // repeat whose target lies in a later block waits there from its source's
  // block on. Repeats that would overfill it stay literals, so the decoder's
  // memory does not grow with the size of the contents. 12 MiB is about what
  // a 256 MiB suite of the usual shape needs: from there up the decoder's
  // peak stays the same, at about 1 % more package for the suites that need
  // more. At most kLongRangeMaxPoolBytes, which the decoder enforces.
  uint64_t poolBudget = uint64_t(12) << 20;
};

struct TLongRangeStats {
  uint64_t matches = 0;
  uint64_t matchedBytes = 0;
  uint64_t blocks = 0;
};

// Codes input; throws ESetupError for options out of the decoder's limits.
std::string EncodeLongRange(std::string_view input, const TLongRangeOptions& options = {},
                            TLongRangeStats* stats = nullptr);

// The pieces of the stream, for writers that place records themselves.
void AppendLongRangeHeader(std::string& out, uint16_t minimumMatch, bool longForm);
void AppendLongRangeBlock(std::string& out, std::string_view literals, uint32_t decodedSize,
                          std::span<const TStat> records);

}  // namespace velmora
