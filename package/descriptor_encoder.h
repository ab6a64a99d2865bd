// The package builder's side of descriptor coding: writes the stored form
// that DecodeDescriptor reads (tag "x", literals, escaped backquotes and
// back-references of 5 to 95 bytes at distances up to 9,215, never
// overlapping, no zero byte) and places back-references at indexes divisible
// by four so that the decoder gathers the archive password from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "package/descriptor.h"

namespace velmora {

struct TDescriptorEncoding {
  std::string stored;
  size_t passwordCharacters = 0;  // what the decoder gathers from `stored`
  size_t paddingBlanks = 0;       // blanks appended to reach the minimum
};

inline constexpr size_t kMinPasswordCharacters = 32;

// Encodes a descriptor (UTF-8 XML). When the text alone does not yield
// minPassword characters, trailing blanks (insignificant after the XML root)
// are appended until it does. Throws ESetupError for a text that holds a zero
// byte, is not UTF-8, or is longer than kMaxDescriptorSize bytes.
TDescriptorEncoding EncodeDescriptor(std::string_view xml, size_t minPassword = kMinPasswordCharacters);

// The archive key a stored descriptor yields: exactly what DecodeDescriptor
// gathers with wide set (16-bit little-endian units, the rest zero).
std::array<uint8_t, kArchiveKeySize> DescriptorArchiveKey(std::string_view stored);

}  // namespace velmora
