#include "package/key_prefetch.h"

#include <string.h>

#include <array>
#include <memory>

#include "base/trace_log.h"
#include "package/data_file.h"
#include "package/descriptor.h"
#include "package/password_buffer.h"
#include "package/sevenzip.h"
#include "package/sevenzip_password.h"
#include "package/sevenzip_streams.h"

namespace velmora {

using namespace sevenzip;

namespace {

constexpr uint32_t kFileListIndex = 0;

// Answers the plug-in while it tests one item: no streams, the given key.
class TKeyProbeCallback final : public TPasswordExtractCallback {
 public:
  explicit TKeyProbeCallback(const TPasswordUnits& key) : key_(key) {}
  ~TKeyProbeCallback() { explicit_bzero(key_.data(), sizeof key_); }

  HRESULT GetStream(uint32_t, ISequentialOutStream** stream, int32_t) override {
    if (!stream) return hrInvalidArgument;
    *stream = nullptr;
    return hrOk;
  }
  HRESULT PrepareOperation(int32_t) override { return hrOk; }
  HRESULT SetOperationResult(int32_t) override { return hrOk; }
  HRESULT CryptoGetTextPassword(BSTR* password) override {
    if (!password) return hrInvalidArgument;
    *password = MakeKeyBstr(key_);
    return *password ? hrOk : hrOutOfMemory;
  }

 private:
  TPasswordUnits key_;
};

// The key the data file's descriptor gathers, as the extraction will ask for it.
TPasswordUnits GatherKey(const std::string& descriptorText) {
  std::array<uint8_t, kPasswordBufferSize> bytes{};
  DecodeDescriptorInto(descriptorText, bytes, true);
  TPasswordUnits key = PasswordUnitsFromBytes(bytes.data(), bytes.size());
  // The password units now hold the key, so the raw bytes are wiped; wiping the returned copy is
  // left to the caller.
  explicit_bzero(bytes.data(), bytes.size());
  return key;
}

void DeriveKey(TMachine& machine, const std::string& path, int64_t offset, const std::string& descriptorText) {
  // The plug-in's and the streams' complaints go nowhere: the extraction
  // that follows meets and reports whatever fails here.
  TTraceLog silent;
  auto input = std::make_unique<TPackageFileStream>(machine, path);
  input->Seek(offset, soBeginning);
  TComPtr<IInArchive> archive;
  if (CreateObjectTarget()(&CLSID_Format7z, &IID_IInArchive, archive.OutVoid()) != hrOk || !archive) return;
  auto stream = Hold(new TInStreamAdapter(input.release(), true, silent));
  const uint64_t maxStart = 0;
  // A file list beyond what any package holds is refused by the extraction
  // that follows, before it is decoded: not decoded here either.
  TPropVariant size{};
  const bool opened = archive->Open(stream.Get(), &maxStart, nullptr) == hrOk;
  const bool listTooLarge = opened && archive->GetProperty(kFileListIndex, kpidSize, &size) == hrOk &&
                            size.vt == vtUi8 && size.uhVal > kMaxFileListBytes;
  if (opened && !listTooLarge) {
    TPasswordUnits key = GatherKey(descriptorText);
    auto callback = Hold(new TKeyProbeCallback(key));
    explicit_bzero(key.data(), sizeof key);
    const uint32_t index = kFileListIndex;
    archive->Extract(&index, 1, 1, callback.Get());
  }
  archive->Close();
}

}  // namespace

TKeyPrefetch::TKeyPrefetch(const TDataFile& dataFile) {
  TMachine& machine = dataFile.Machine();
  // Path, offset and text are copied into the thread, but the machine is held by reference and
  // must outlive it.
  thread_ = std::thread([&machine, path = dataFile.Path(),
                         offset = int64_t(dataFile.Offset()) + dataFile.OffsetOfEnclosingSetup(),
                         text = dataFile.DescriptorText()] {
    // An exception that left the thread function would terminate the process.
    try {
      DeriveKey(machine, path, offset, text);
    } catch (...) {
      // Left to the extraction that follows, as above.
    }
  });
}

TKeyPrefetch::~TKeyPrefetch() { Wait(); }

void TKeyPrefetch::Wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace velmora
