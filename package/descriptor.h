// Descriptor coding: the text-safe dictionary form in which each bundle's
// setup descriptor is stored in the package (item 5).
//
// Stored form: a zero-terminated 8-bit string. Byte 0 "<" means plain text;
// any other byte 0 is a tag, followed by tokens: a literal byte, an escaped
// backquote ("`", blank, one ignored byte) or a back-reference ("`", L, H, O:
// copy L-32 bytes from (H-32)*96 + (O-32) bytes back; never overlapping).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr char kDescriptorCorruptMessage[] = "Corrupt File Format";
// The decoder's output buffer holds 500,000 bytes, so at most 499,999 decode.
inline constexpr size_t kMaxDescriptorSize = 499999;
// The longest stored form that can decode within it: the tag, then at most
// three stored bytes (an escaped backquote) for each decoded byte.
inline constexpr size_t kMaxStoredDescriptorSize = 1 + 3 * kMaxDescriptorSize;
// At most this many password characters are gathered (one per chosen token).
inline constexpr size_t kMaxPasswordCharacters = 112;
// The archive key: the gathered characters as 16-bit units, zero-padded.
inline constexpr size_t kArchiveKeySize = 2 * kMaxPasswordCharacters;

// Decodes a stored descriptor. With gather set, the password characters are
// written into PasswordBuffer (as 16-bit units when wide, else as bytes).
// Throws ESetupError("Corrupt File Format") on an invalid or cut-off token or
// a decoded text over kMaxDescriptorSize bytes. Returns an empty string when
// the decoded bytes are not UTF-8.
std::string DecodeDescriptor(std::string_view stored, bool gather, bool wide);

// The decoder with an explicit password target (the same rules; gathered
// characters go to `password` as DecodeDescriptor would write them; the span
// must hold 2 * kMaxPasswordCharacters bytes when wide). Returns the number
// of characters gathered through `gathered` when given.
std::string DecodeDescriptorInto(std::string_view stored, std::span<uint8_t> password, bool wide,
                                 size_t* gathered = nullptr);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

}  // namespace velmora
