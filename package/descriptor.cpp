/*
 * Turns a stored descriptor back into text and, in the same pass, picks the archive password out
 * of its back-references. A token adds to the password only by where it sits in the stored bytes,
 * so the same text stored with other tokens gives another password. Text stored plain returns
 * early and leaves the password target untouched. UTF-8 is checked last, over the finished output,
 * so a text refused there has already written its password characters.
 */
#include "package/descriptor.h"

#include <vector>

#include "base/errors.h"
#include "package/password_buffer.h"

namespace velmora {
namespace {

constexpr uint8_t kBackquote = 0x60;
constexpr uint8_t kBlank = 0x20;

[[noreturn]] void FailCorrupt() { throw ESetupError(kDescriptorCorruptMessage); }

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    uint8_t lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t code;
    // C0 and C1 could only begin overlong forms, and F5 upward would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    // The lead byte counts in n - i, so a sequence cut off by the end stops here, before the loop
    // reads past the text.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if (!IsContinuation(p[i + k])) return false;
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    // The lead ranges still let some bad values through: E0 80 80 gives 0, and ED A0 80 gives the
    // surrogate D800.
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

std::string DecodeDescriptorInto(std::string_view stored, std::span<uint8_t> password, bool wide, size_t* gathered) {
  // The stored form is a zero-terminated string.
  stored = stored.substr(0, stored.find('\0'));
  if (gathered) *gathered = 0;
  if (!stored.empty() && stored[0] == '<') return std::string(stored);

  const auto* in = reinterpret_cast<const uint8_t*>(stored.data());
  const size_t length = stored.size();
  const bool gather = !password.empty();
  const size_t passwordCapacity = std::min(kMaxPasswordCharacters, wide ? password.size() / 2 : password.size());
  std::string output;
  output.reserve(std::min(length * 4, kMaxDescriptorSize));
  size_t count = 0;

  // Index 0 is the tag. It still counts for the i % 4 test below: after three literals the
  // backquote sits at index 4 and its length byte is gathered.
  size_t i = 1;
  while (i < length) {
    uint8_t byte = in[i];
    if (byte != kBackquote) {
      if (output.size() >= kMaxDescriptorSize) FailCorrupt();
      output.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    if (i + 1 >= length) FailCorrupt();
    const bool escaped = in[i + 1] == kBlank;
    if (i + (escaped ? 2 : 3) >= length) FailCorrupt();

    if (gather && i % 4 == 0 && !escaped && count < passwordCapacity) {
      // The key is what this descriptor gathers: nothing of an earlier,
      // longer one may stay behind it.
      if (count == 0) std::fill(password.begin(), password.end(), uint8_t{0});
      // Only the low byte is written; the high one stays zero from the fill.
      if (wide)
        password[2 * count] = in[i + 1];
      else
        password[count] = in[i + 1];
      ++count;
      if (gathered) *gathered = count;
    }

    if (escaped) {
      if (output.size() >= kMaxDescriptorSize) FailCorrupt();
      output.push_back('`');
      i += 3;
      continue;
    }
    // With 12 bytes produced, "`%", blank, "*" gives length 37 - 32 = 5 and distance 0 * 96 + 10,
    // so bytes 2 to 6 are copied.
    const long copyLength = long(in[i + 1]) - 32;
    const long distance = (long(in[i + 2]) - 32) * 96 + (long(in[i + 3]) - 32);
    const long produced = long(output.size());
    const long start = produced - distance;
    if (start < 0 || start >= produced || copyLength <= 0 || start + copyLength > produced) FailCorrupt();
    if (output.size() + size_t(copyLength) > kMaxDescriptorSize) FailCorrupt();
    // Never overlapping: the copied run already exists in full.
    output.append(output, size_t(start), size_t(copyLength));
    i += 4;
  }
  if (!IsValidUtf8(output)) return std::string();
  return output;
}

std::string DecodeDescriptor(std::string_view stored, bool gather, bool wide) {
  std::span<uint8_t> password;
  if (gather) password = std::span<uint8_t>(PasswordBuffer(), kPasswordBufferSize);
  return DecodeDescriptorInto(stored, password, wide);
}

}  // namespace velmora
