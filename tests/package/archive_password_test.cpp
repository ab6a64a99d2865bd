// The package key reaches the plug-in's AES coder as exactly 224 bytes: the
// gathered characters as 16-bit units and zero units after them. Archives
// written with that key open with the padded password string and with no
// shorter or different form of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "package/sevenzip_password.h"
#include "package/sevenzip_streams.h"
#include "tests/package/archive_fixture.h"

namespace velmora::testing {
namespace {

using namespace sevenzip;

// Extracts every item, answering the password request with a given string,
// and records each item's operation result and bytes.
class TProbeCallback final : public TPasswordExtractCallback {
 public:
  TProbeCallback(std::function<BSTR()> password, ITraceLog& trace) : password_(std::move(password)), trace_(trace) {}

  HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) override {
    current_ = index;
    outputs_.resize(std::max<size_t>(outputs_.size(), index + 1));
    results_.resize(outputs_.size(), -1);
    *stream = nullptr;
    if (askMode != amExtract) return hrOk;
    auto* adapter = new TOutStreamAdapter(&outputs_[index], false, trace_);
    adapter->AddRef();
    *stream = adapter;
    return hrOk;
  }
  HRESULT PrepareOperation(int32_t) override { return hrOk; }
  HRESULT SetOperationResult(int32_t result) override {
    results_[current_] = result;
    return hrOk;
  }
  HRESULT CryptoGetTextPassword(BSTR* password) override {
    *password = password_();
    return hrOk;
  }

  std::vector<int32_t> results_;
  std::vector<TMemoryOutputStream> outputs_;

 private:
  std::function<BSTR()> password_;
  ITraceLog& trace_;
  uint32_t current_ = 0;
};

class PasswordTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    UseHostPlugin();
    ASSERT_TRUE(EnsurePluginLoaded(trace_));
    key_ = KeyOf(KeyDescriptor(40));
    archive_ = WriteDataArchive({list_, contents_}, key_, trace_, {.level = 1});
  }

  // Operation results of items 0 and 1 with the given password string.
  std::vector<int32_t> ExtractAll(std::function<BSTR()> password, std::vector<std::string>* bytes = nullptr) {
    TComPtr<IInArchive> archive;
    EXPECT_EQ(CreateObjectTarget()(&CLSID_Format7z, &IID_IInArchive, archive.OutVoid()), hrOk);
    auto* input = new TInStreamAdapter(new TMemoryInputStream(archive_), true, trace_);
    input->AddRef();
    TComPtr<IInStream> stream(input);
    const uint64_t maxStart = 0;
    EXPECT_EQ(archive->Open(stream.Get(), &maxStart, nullptr), hrOk);
    auto* callback = new TProbeCallback(std::move(password), trace_);
    callback->AddRef();
    TComPtr<TProbeCallback> hold(callback);
    const uint32_t indices[] = {0, 1};
    EXPECT_EQ(archive->Extract(indices, 2, 0, callback), hrOk);
    if (bytes)
      for (auto& output : callback->outputs_) bytes->push_back(output.Bytes());
    archive->Close();
    return callback->results_;
  }

  static BSTR Units(const std::vector<wchar_t>& units) { return AllocBstr(units.data(), units.size()); }

  std::vector<wchar_t> Gathered() const {
    std::vector<wchar_t> units;
    for (uint16_t unit : key_)
      if (unit) units.push_back(unit);
    return units;
  }

  TPasswordUnits key_{};
  std::string list_ = "a.txt,3\r\n";
  std::string contents_ = LiteralCoded("abc");
  std::string archive_;
};

TEST_F(PasswordTest, TheKeyHasTheGatheredCharactersThenZeroUnits) {
  EXPECT_EQ(Gathered().size(), 40u);
  for (size_t i = 40; i < key_.size(); ++i) EXPECT_EQ(key_[i], 0) << i;
}

TEST_F(PasswordTest, ThePaddedKeyStringOpensEveryItem) {
  std::vector<std::string> bytes;
  EXPECT_EQ(ExtractAll([&] { return MakeKeyBstr(key_); }, &bytes), (std::vector<int32_t>{orOk, orOk}));
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], list_);
  EXPECT_EQ(bytes[1], contents_);
}

TEST_F(PasswordTest, OtherFormsOfThePasswordFailEveryItem) {
  // A wrong key decrypts to garbage: the decoder stops at a data error, or,
  // when the garbage happens to decode, the CRC check fails (random salt and IV).
  auto failsEveryItem = [](const std::vector<int32_t>& results) {
    if (results.size() != 2) return false;
    for (int32_t r : results)
      if (r != orDataError && r != orCrcError) return false;
    return true;
  };
  // Only the gathered characters (the tail of zero bytes is missing).
  EXPECT_TRUE(failsEveryItem(ExtractAll([&] { return Units(Gathered()); })));
  // Padded with zero units: the string ends at the first of them.
  std::vector<wchar_t> zeroPadded = Gathered();
  zeroPadded.resize(112, 0);
  EXPECT_TRUE(failsEveryItem(ExtractAll([&] { return Units(zeroPadded); })));
  // One character different.
  TPasswordUnits wrong = key_;
  wrong[7] ^= 1;
  EXPECT_TRUE(failsEveryItem(ExtractAll([&] { return MakeKeyBstr(wrong); })));
  // One zero unit too few or too many.
  std::vector<wchar_t> shortPadding = Gathered();
  shortPadding.resize(111, 0x10000);
  EXPECT_TRUE(failsEveryItem(ExtractAll([&] { return Units(shortPadding); })));
  std::vector<wchar_t> longPadding = Gathered();
  longPadding.resize(113, 0x10000);
  EXPECT_TRUE(failsEveryItem(ExtractAll([&] { return Units(longPadding); })));
}

TEST(PasswordUnitsTest, KeyStringLayout) {
  TPasswordUnits key{};
  key[0] = 'C';
  key[1] = 0x00FF;
  key[5] = 'z';  // a zero unit between characters is kept as two zero bytes too
  BSTR text = MakeKeyBstr(key);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(BstrLength(text), 112u);
  EXPECT_EQ(text[0], L'C');
  EXPECT_EQ(text[1], 0x00FF);
  EXPECT_EQ(text[2], 0x10000);
  EXPECT_EQ(text[5], L'z');
  EXPECT_EQ(text[111], 0x10000);
  EXPECT_EQ(text[112], 0);
  uint32_t lengthBytes = 0;
  std::memcpy(&lengthBytes, reinterpret_cast<char*>(text) - 4, 4);
  EXPECT_EQ(lengthBytes, 448u);
  FreeBstr(text);

  const uint8_t bytes[6] = {'a', 0, 0x34, 0x12, 0, 0};
  TPasswordUnits units = PasswordUnitsFromBytes(bytes, sizeof bytes);
  EXPECT_EQ(units[0], 'a');
  EXPECT_EQ(units[1], 0x1234);
  EXPECT_EQ(units[2], 0);
}

}  // namespace
}  // namespace velmora::testing
