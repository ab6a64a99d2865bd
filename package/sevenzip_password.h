// The package key as the plug-in's 7zAES coder must see it: 224 bytes, the
// gathered password characters as 16-bit units followed by zero units.
//
// The plug-in turns a password string into bytes by taking the units before
// the first zero unit and writing each as two bytes (low, then high; bits 16
// and above dropped). A unit of 0x10000 therefore gives two zero bytes without
// ending the string, so a 112-unit string with every zero unit written as
// 0x10000 hands the coder exactly the 224 key bytes.
#pragma once

#include <array>
#include <cstdint>

#include "package/sevenzip.h"

namespace velmora {

// The 224 key bytes as 112 little-endian 16-bit units.
using TPasswordUnits = std::array<uint16_t, 112>;

// The first 224 bytes of a buffer (e.g. PasswordBuffer) as units.
TPasswordUnits PasswordUnitsFromBytes(const uint8_t* bytes, size_t size);

// A fresh BSTR of 112 units carrying the key; the plug-in frees it.
sevenzip::BSTR MakeKeyBstr(const TPasswordUnits& key);

}  // namespace velmora
