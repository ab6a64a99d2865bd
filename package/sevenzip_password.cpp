/*
 * Packs key bytes into 16-bit units, low byte first, and wraps them in the string form the plug-in
 * takes.
 */
#include "package/sevenzip_password.h"

#include <algorithm>

namespace velmora {

TPasswordUnits PasswordUnitsFromBytes(const uint8_t* bytes, size_t size) {
  TPasswordUnits units{};
  size_t usable = std::min(size, units.size() * 2);
  // An odd last byte is dropped; units past the input stay zero.
  for (size_t i = 0; i + 1 < usable; i += 2) units[i / 2] = static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8));
  return units;
}

sevenzip::BSTR MakeKeyBstr(const TPasswordUnits& key) {
  std::array<wchar_t, 112> text{};
  for (size_t i = 0; i < key.size(); ++i) text[i] = key[i] != 0 ? static_cast<wchar_t>(key[i]) : wchar_t{0x10000};
  return sevenzip::AllocBstr(text.data(), text.size());
}

}  // namespace velmora
