#include "archive_fixture.h"
#include "package/descriptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "package/descriptor_encoder.h"
#include "package/password_buffer.h"

namespace velmora {
namespace {

// A descriptor of the usual shape: products with libraries and files.
std::string SampleDescriptor(int products) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Setup Name=\"Velmora Suite\" Version=\"14.2\">\r\n";
  for (int p = 0; p < products; ++p) {
    xml += "  <Product Name=\"Component " + std::to_string(p) + "\" Caption=\"Velmora Grid ä " + std::to_string(p) +
           "\">\r\n";
    for (int l = 0; l < 4; ++l) {
      xml += "    <Library Name=\"Velmora.Grid" + std::to_string(p * 10 + l) +
             ".dll\" Kind=\"Assembly\" Gac=\"true\" Toolbox=\"false\" Target=\"[QXASSEMBLY]\"/>\r\n";
    }
    xml += "    <Files Source=\"Bin\\Release\\`" + std::to_string(p) + "\" Mask=\"*.dll\"/>\r\n  </Product>\r\n";
  }
  return xml + "</Setup>\r\n";
}

struct TToken {
  size_t index;
  size_t length;
  size_t distance;
};

// The back-references of a stored text, read independently of the decoder.
std::vector<TToken> References(const std::string& stored) {
  std::vector<TToken> tokens;
  for (size_t i = 1; i < stored.size();) {
    if (stored[i] != '`') {
      ++i;
      continue;
    }
    if (stored[i + 1] == ' ') {
      i += 3;
      continue;
    }
    tokens.push_back({i, size_t(uint8_t(stored[i + 1])) - 32,
                      (size_t(uint8_t(stored[i + 2])) - 32) * 96 + size_t(uint8_t(stored[i + 3])) - 32});
    i += 4;
  }
  return tokens;
}

std::string GatheredBytes() { return std::string(reinterpret_cast<char*>(PasswordBuffer()), kPasswordBufferSize); }

TEST(DescriptorTest, EncodedDescriptorsRoundTripAndCarryThePassword) {
  std::string big = SampleDescriptor(800);
  ASSERT_LT(big.size(), kMaxDescriptorSize);
  std::vector<std::pair<const char*, std::string>> cases = {
      {"small suite", SampleDescriptor(3)},
      {"large suite", big},
      {"backquotes and UTF-8", SampleDescriptor(5) + "<!-- `quoted` ``` ü€😀 -->"},
  };
  for (const auto& [name, xml] : cases) {
    SCOPED_TRACE(name);
    TDescriptorEncoding encoding = EncodeDescriptor(xml);
    EXPECT_EQ(encoding.paddingBlanks, 0u);
    EXPECT_EQ(encoding.stored[0], 'x');
    EXPECT_EQ(encoding.stored.find('\0'), std::string::npos);
    EXPECT_LT(encoding.stored.size(), xml.size());
    for (const TToken& token : References(encoding.stored)) {
      EXPECT_GE(token.length, 5u);
      EXPECT_LE(token.length, 95u);
      EXPECT_LE(token.distance, 9215u);
      EXPECT_GE(token.distance, token.length);
    }
    EXPECT_GE(encoding.passwordCharacters, kMinPasswordCharacters);
    EXPECT_LE(encoding.passwordCharacters, kMaxPasswordCharacters);

    WipePasswordBuffer();
    EXPECT_EQ(DecodeDescriptor(encoding.stored, false, true), xml);
    EXPECT_EQ(GatheredBytes(), std::string(kPasswordBufferSize, '\0'));
    EXPECT_EQ(DecodeDescriptor(encoding.stored, true, true), xml);

    // The builder's key is what the decoder gathered: characters as 16-bit
    // units from the buffer's start, the rest zero.
    std::array<uint8_t, kArchiveKeySize> key = DescriptorArchiveKey(encoding.stored);
    EXPECT_EQ(std::memcmp(key.data(), PasswordBuffer(), key.size()), 0);
    size_t characters = 0;
    for (size_t i = 0; i < kArchiveKeySize; i += 2) {
      if (key[i] != 0) ++characters;
      EXPECT_EQ(key[i + 1], 0);
      if (key[i] != 0) {
        EXPECT_GE(key[i], 0x21);
      }
    }
    EXPECT_EQ(characters, encoding.passwordCharacters);
  }
}

TEST(DescriptorTest, ShortDescriptorIsPaddedWithBlanksToCarryThePassword) {
  const std::string xml = "<Setup Name=\"A\"/>";
  TDescriptorEncoding encoding = EncodeDescriptor(xml);
  EXPECT_GT(encoding.paddingBlanks, 0u);
  EXPECT_GE(encoding.passwordCharacters, kMinPasswordCharacters);
  EXPECT_EQ(DecodeDescriptor(encoding.stored, false, true), xml + std::string(encoding.paddingBlanks, ' '));
}

TEST(DescriptorTest, EncoderRejectsWhatTheDecoderCannotCarry) {
  EXPECT_THROW(EncodeDescriptor(std::string("<a>\0</a>", 8)), ESetupError);
  EXPECT_THROW(EncodeDescriptor("<a>\xff</a>"), ESetupError);
  EXPECT_THROW(EncodeDescriptor(std::string(kMaxDescriptorSize + 1, 'a')), ESetupError);
}

struct TDecodeCase {
  const char* name;
  std::string stored;
  std::string expected;
};

TEST(DescriptorTest, StoredFormsDecode) {
  std::vector<TDecodeCase> cases = {
      {"plain form up to the zero byte", std::string("<Setup/>\0junk", 13), "<Setup/>"},
      {"empty after the tag", "x", ""},
      {"escaped backquote swallows one byte", "x` xA", "`A"},
      {"reference", "xhello`% %", "hellohello"},
      {"tag is not checked", "Qab", "ab"},
      {"zero byte ends the stored text", std::string("xab\0`", 5), "ab"},
      {"not UTF-8 decodes to nothing", "x\xc3\x28", ""},
  };
  for (const TDecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeDescriptor(c.stored, false, true), c.expected);
  }
}

TEST(DescriptorTest, GatheringTakesLengthBytesAtIndexesDivisibleByFour) {
  // "x" "abcdefg" puts the first backquote at index 8.
  const std::string stored = std::string("xabcdefg") + "`% '" + "`& ," + "x` Zq" + "`% &";
  // Index 8: gathers '%'; index 12: gathers '&'; escaped at 17 and the reference at 21 do not.
  std::memset(PasswordBuffer(), 0, kPasswordBufferSize);
  std::string text = DecodeDescriptor(stored, true, true);
  EXPECT_EQ(text,
            "abcdefgabcdeabcdef"
            "x`q"
            "defx`");
  EXPECT_EQ(PasswordBuffer()[0], '%');
  EXPECT_EQ(PasswordBuffer()[1], 0);
  EXPECT_EQ(PasswordBuffer()[2], '&');
  EXPECT_EQ(PasswordBuffer()[4], 0);

  std::memset(PasswordBuffer(), 0, kPasswordBufferSize);
  DecodeDescriptor(stored, true, false);
  EXPECT_EQ(PasswordBuffer()[0], '%');
  EXPECT_EQ(PasswordBuffer()[1], '&');
  EXPECT_EQ(PasswordBuffer()[2], 0);
}

TEST(DescriptorTest, NothingAtGatheringIndexesLeavesTheBufferUnchanged) {
  std::memset(PasswordBuffer(), 0x5A, kPasswordBufferSize);
  EXPECT_EQ(DecodeDescriptor("xabcdef`% &", true, true), "abcdefabcde");  // backquote at index 7
  EXPECT_EQ(GatheredBytes(), std::string(kPasswordBufferSize, '\x5A'));
  WipePasswordBuffer();
}

TEST(DescriptorTest, AShorterKeyLeavesNothingOfALongerOneBehind) {
  DecodeDescriptor(testing::KeyDescriptor(112), true, true);
  const std::string longer = GatheredBytes();
  ASSERT_NE(longer.substr(36 * 2, 2), std::string(2, '\0'));
  DecodeDescriptor(testing::KeyDescriptor(36, 3), true, true);
  const std::string shorter = GatheredBytes();
  EXPECT_NE(shorter.substr(35 * 2, 2), std::string(2, '\0'));
  EXPECT_EQ(shorter.substr(36 * 2), std::string(kPasswordBufferSize - 72, '\0'));
  WipePasswordBuffer();
}

TEST(DescriptorTest, CorruptStoredFormsAreRejected) {
  std::vector<std::pair<const char*, std::string>> cases = {
      {"distance zero", "xhello`%  "},
      {"distance beyond the output", "xhello`%!!"},
      {"length larger than distance", "xhello`& $"},
      {"length below blank", "xhello`\x1f %"},
      {"backquote at the end", "xhello`"},
      {"reference missing a byte", "xhello`% "},
      {"escaped backquote cut off", "xhello` "},
      {"decoded text too long (literals)", "x" + std::string(kMaxDescriptorSize + 1, 'a')},
  };
  // A text growing past 499,999 bytes through references.
  std::string growing = "x" + std::string(95, 'a');
  while (growing.size() < 25000) growing += "`\x7f\x20\x7f";  // 95 bytes from distance 95
  cases.push_back({"decoded text too long (references)", growing});
  for (const auto& [name, stored] : cases) {
    SCOPED_TRACE(name);
    try {
      DecodeDescriptor(stored, true, true);
      ADD_FAILURE() << "no error";
    } catch (const ESetupError& error) {
      EXPECT_STREQ(error.what(), "Corrupt File Format");
    }
  }
  WipePasswordBuffer();
}

}  // namespace
}  // namespace velmora
