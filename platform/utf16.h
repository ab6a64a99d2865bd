// UTF-8 <-> UTF-16 conversion for Windows formats stored on disk (shortcut
// files, version resources, desktop.ini). Invalid input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
std::u32string Utf8ToUtf32(std::string_view text);

// Little-endian bytes of the text, without a terminator.
std::string Utf16LeBytes(std::u16string_view text);

}  // namespace velmora
