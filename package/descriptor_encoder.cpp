#include "package/descriptor_encoder.h"

#include <algorithm>
#include <vector>

#include "base/errors.h"
#include "base/text.h"

namespace velmora {
namespace {

constexpr size_t kMinLength = 5;
constexpr size_t kMaxLength = 95;
constexpr size_t kMaxDistance = 9215;
constexpr size_t kHashBits = 16;
constexpr int kChainLimit = 96;
constexpr char kTag = 'x';

uint32_t Hash5(const uint8_t* p) {
  uint32_t value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  value ^= uint32_t(p[4]) * 0x9E3779B1u;
  return (value * 2654435761u) >> (32 - kHashBits);
}

// Longest earlier occurrence of the text at pos: within the distance limit,
// at most kMaxLength bytes and never longer than its distance.
struct TCandidate {
  size_t length = 0;
  size_t distance = 0;
};

class TMatchFinder {
 public:
  explicit TMatchFinder(std::string_view text)
      : data_(reinterpret_cast<const uint8_t*>(text.data())),
        size_(text.size()),
        head_(1u << kHashBits, -1),
        previous_(text.size(), -1) {}

  void Insert(size_t pos) {
    if (pos + kMinLength > size_) return;
    uint32_t h = Hash5(data_ + pos);
    previous_[pos] = head_[h];
    head_[h] = long(pos);
  }

  TCandidate Find(size_t pos) const {
    TCandidate best;
    if (pos + kMinLength > size_) return best;
    long candidate = head_[Hash5(data_ + pos)];
    for (int steps = 0; candidate >= 0 && steps < kChainLimit; ++steps, candidate = previous_[candidate]) {
      size_t distance = pos - size_t(candidate);
      if (distance > kMaxDistance) break;
      size_t limit = std::min({kMaxLength, distance, size_ - pos});
      size_t length = 0;
      while (length < limit && data_[candidate + length] == data_[pos + length]) ++length;
      if (length > best.length) best = {length, distance};
      if (best.length == limit && limit == kMaxLength) break;
    }
    return best;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  std::vector<long> head_;
  std::vector<long> previous_;
};

void AppendReference(std::string& out, size_t length, size_t distance) {
  out.push_back('`');
  out.push_back(char(32 + length));
  out.push_back(char(32 + distance / 96));
  out.push_back(char(32 + distance % 96));
}

// One encoding pass. With split set, long back-references at gathering
// positions are cut into several shorter ones, each of which gives a password
// character.
TDescriptorEncoding EncodePass(std::string_view text, bool split) {
  TDescriptorEncoding result;
  std::string& out = result.stored;
  out.reserve(text.size() + 16);
  out.push_back(kTag);
  TMatchFinder finder(text);
  size_t pos = 0;
  while (pos < text.size()) {
    TCandidate match = finder.Find(pos);
    const size_t misalignment = out.size() % 4;
    const bool wantCharacter = result.passwordCharacters < kMaxPasswordCharacters;
    // A reference that starts off a gathering index gives no character: when
    // a literal or two keep it long enough, move it onto the next one.
    if (match.length >= kMinLength && wantCharacter && misalignment != 0 &&
        match.length >= kMinLength + (4 - misalignment))
      match.length = 0;
    if (match.length >= kMinLength) {
      size_t length = match.length;
      if (split && misalignment == 0 && wantCharacter) {
        size_t piece = kMinLength + (result.passwordCharacters * 5 + 3) % 8;
        if (piece < length && length - piece >= kMinLength) length = piece;
      }
      if (misalignment == 0 && wantCharacter) ++result.passwordCharacters;
      AppendReference(out, length, match.distance);
      for (size_t k = 0; k < length; ++k) finder.Insert(pos + k);
      pos += length;
      continue;
    }
    const char byte = text[pos];
    if (byte == '`') {
      out.append("` `");
    } else {
      out.push_back(byte);
    }
    finder.Insert(pos);
    ++pos;
  }
  return result;
}

void CheckDescriptorText(std::string_view xml) {
  if (xml.find('\0') != std::string_view::npos) throw ESetupError("The descriptor holds a zero byte");
  if (xml.size() > kMaxDescriptorSize)
    throw ESetupError(Format("The descriptor is larger than %zu bytes", kMaxDescriptorSize));
  if (!IsValidUtf8(xml)) throw ESetupError("The descriptor is not UTF-8 text");
}

}  // namespace

TDescriptorEncoding EncodeDescriptor(std::string_view xml, size_t minPassword) {
  CheckDescriptorText(xml);
  minPassword = std::min(minPassword, kMaxPasswordCharacters);

  TDescriptorEncoding result = EncodePass(xml, false);
  if (result.passwordCharacters >= minPassword) return result;
  result = EncodePass(xml, true);
  // Too little repetition in the text itself: blanks after the root element
  // are insignificant to the XML reader and repeat well.
  std::string padded(xml);
  while (result.passwordCharacters < minPassword) {
    padded.append(64, ' ');
    if (padded.size() > kMaxDescriptorSize) throw ESetupError("The descriptor cannot carry a package password");
    result = EncodePass(padded, true);
    result.paddingBlanks = padded.size() - xml.size();
  }
  return result;
}

std::array<uint8_t, kArchiveKeySize> DescriptorArchiveKey(std::string_view stored) {
  std::array<uint8_t, kArchiveKeySize> key{};
  DecodeDescriptorInto(stored, std::span<uint8_t>(key.data(), key.size()), true);
  return key;
}

}  // namespace velmora
