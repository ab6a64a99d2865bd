/*
 * Packs two in-memory items into one encrypted 7z archive by answering the calls of the 7-Zip
 * plug-in. An entry point picks a sink, in memory or on a host file, and WriteArchive loads the
 * plug-in, applies the encoder settings and starts the update. The plug-in then pulls item
 * properties, input streams and the key from the update callback and pushes archive bytes through
 * the output stream into the sink. Exceptions in the stream and callback methods that catch them
 * turn into result codes, which WriteArchive turns back into ESetupError. The item texts are held
 * as views, so the caller keeps them alive until the call returns.
 */
#include "package/archive_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "base/errors.h"
#include "base/text.h"
#include "package/sevenzip.h"
#include "package/sevenzip_streams.h"
#include "platform/machine/files.h"
#include "platform/machine/host.h"

namespace velmora {

using namespace sevenzip;

namespace {

// A seekable output that the plug-in writes the archive into.
class TArchiveSink {
 public:
  virtual ~TArchiveSink() = default;
  // Implementations throw on failure; TArchiveOutStream turns that into hrFail for the plug-in.
  virtual void WriteAt(uint64_t position, const void* data, size_t size) = 0;
  virtual void Truncate(uint64_t size) = 0;
  virtual uint64_t Size() const = 0;
};

// Keeps the archive in one string that grows on demand. A write beyond the end leaves a
// zero-filled gap before it, which a later write at a lower position can fill.
class TMemorySink : public TArchiveSink {
 public:
  void WriteAt(uint64_t position, const void* data, size_t size) override {
    // Only growth is allowed here: with 10 bytes held, 4 bytes at position 8 extend the text to
    // 12, while 4 bytes at position 2 leave it at 10.
    if (bytes_.size() < position + size) bytes_.resize(position + size);
    std::memcpy(bytes_.data() + position, data, size);
  }
  void Truncate(uint64_t size) override { bytes_.resize(size); }
  uint64_t Size() const override { return bytes_.size(); }
  // Moves the bytes out, so it has to be the last use of the sink.
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Writes straight to a host file and tracks the size itself, so that Size() needs no question to
// the file. Errors of the constructor and of Finish reach the caller directly; those of WriteAt
// and Truncate pass through the plug-in as a result code.
class THostFileSink : public TArchiveSink {
 public:
  explicit THostFileSink(const std::string& path) {
    if (!file_.OpenHost(path, omCreateAlways))
      throw ESetupError(Format("Cannot create %s: %s", path.c_str(), MachineLastErrorText().c_str()));
  }
  void WriteAt(uint64_t position, const void* data, size_t size) override {
    if (!file_.WriteAt(static_cast<int64_t>(position), std::string_view(static_cast<const char*>(data), size)))
      throw ESetupError("Cannot write the archive: " + MachineLastErrorText());
    // Rewriting an earlier part must not shrink the size: after 1000 bytes, 32 bytes at position 0
    // give max(1000, 32) = 1000.
    size_ = std::max(size_, position + size);
  }
  void Truncate(uint64_t size) override {
    if (!file_.Truncate(static_cast<int64_t>(size))) throw ESetupError("Cannot set the archive size");
    size_ = size;
  }
  uint64_t Size() const override { return size_; }
  // Closes explicitly because a close that fails means the archive is incomplete; this is where
  // that becomes an ESetupError.
  void Finish() {
    if (!file_.Close()) throw ESetupError("Cannot write the archive: " + MachineLastErrorText());
  }

 private:
  TMachineFile file_;
  uint64_t size_ = 0;
};

// The plug-in's seekable output stream over a sink.
class TArchiveOutStream final : public IOutStream, public TRefCounted {
 public:
  explicit TArchiveOutStream(TArchiveSink& sink) : sink_(sink) {}

  HRESULT QueryInterface(const TGuid& iid, void** out) override {
    return AnswerQueryInterface(*this, iid, out, static_cast<IOutStream*>(this),
                                {IID_IUnknown, IID_ISequentialOutStream, IID_IOutStream});
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  // The processed count is zeroed first and the position moves only after the sink took the bytes,
  // so a failed write reports nothing written and leaves the position where it was.
  HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
    if (processed) *processed = 0;
    try {
      sink_.WriteAt(position_, data, size);
      position_ += size;
      if (processed) *processed = size;
      return hrOk;
    } catch (...) {
      return hrFail;
    }
  }
  // Resolves the offset against the current position or the sink's size, depending on the origin.
  // The new position is stored only when ResolveSeek returns, so a refused seek changes nothing.
  HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
    try {
      position_ = ResolveSeek(position_, sink_.Size(), offset, static_cast<TSeekOrigin>(origin));
      if (newPosition) *newPosition = position_;
      return hrOk;
    } catch (...) {
      return hrFail;
    }
  }
  // Changes the sink's size only; the write position stays, even when it then lies beyond the new
  // end.
  HRESULT SetSize(uint64_t size) override {
    try {
      sink_.Truncate(size);
      return hrOk;
    } catch (...) {
      return hrFail;
    }
  }

 private:
  TArchiveSink& sink_;
  uint64_t position_ = 0;
};

// Answers the plug-in's questions about the two new items and the password.
class TUpdateCallback final : public IArchiveUpdateCallback, public ICryptoGetTextPassword2, public TRefCounted {
 public:
  // The key is copied, but the trace and the progress function are kept by reference and the items
  // as views; they must outlive the callback.
  TUpdateCallback(const TDataArchiveItems& items, const TPasswordUnits& key, ITraceLog& trace,
                  const TArchiveProgress& progress)
      : key_(key), trace_(trace), progress_(progress) {
    items_[0] = items.fileList;
    items_[1] = items.contents;
  }

  HRESULT QueryInterface(const TGuid& iid, void** out) override {
    // The password interface is a separate base class with its own pointer, which is why it is
    // passed apart from the update interfaces.
    return AnswerQueryInterface(*this, iid, out, static_cast<IArchiveUpdateCallback*>(this),
                                {IID_IUnknown, IID_IProgress, IID_IArchiveUpdateCallback},
                                static_cast<ICryptoGetTextPassword2*>(this), &IID_ICryptoGetTextPassword2);
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  HRESULT SetTotal(uint64_t total) override {
    total_ = total;
    return hrOk;
  }
  // The total comes from an earlier SetTotal. It is atomic because these calls may arrive on
  // threads of the plug-in. An empty progress function is skipped.
  HRESULT SetCompleted(const uint64_t* done) override {
    if (progress_ && done) progress_(*done, total_);
    return hrOk;
  }

  // Both items are announced as new data with new properties. The index 0xFFFFFFFF says that the
  // item has no counterpart in an existing archive to copy from.
  HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProps, uint32_t* indexInArchive) override {
    if (index >= 2) return hrInvalidArgument;
    if (newData) *newData = 1;
    if (newProps) *newProps = 1;
    if (indexInArchive) *indexInArchive = 0xFFFFFFFFu;
    return hrOk;
  }

  HRESULT GetProperty(uint32_t index, uint32_t propId, TPropVariant* value) override {
    if (index >= 2 || !value) return hrInvalidArgument;
    try {
      switch (propId) {
        case kpidPath:
          // The names equal the item indexes; readers fetch the list as item 0 and the contents as
          // item 1.
          SetBstr(*value, index == 0 ? "0" : "1");
          break;
        case kpidIsDir:
          SetBool(*value, false);
          break;
        case kpidIsAnti:
          SetBool(*value, false);
          break;
        case kpidSize:
          SetUInt64(*value, items_[index].size());
          break;
        case kpidAttrib:
          SetUInt32(*value, 0x20);
          break;  // FILE_ATTRIBUTE_ARCHIVE
        case kpidMTime:
          // A constant time keeps the moment of the build out of the archive's bytes.
          SetFileTime(*value, kFixedTime);
          break;
        default:
          break;  // stays empty
      }
      return hrOk;
    } catch (...) {
      return hrOutOfMemory;
    }
  }

  HRESULT GetStream(uint32_t index, ISequentialInStream** stream) override {
    if (!stream) return hrInvalidArgument;
    *stream = nullptr;
    if (index >= 2) return hrInvalidArgument;
    try {
      auto* adapter = new TInStreamAdapter(new TMemoryInputStream(items_[index]), true, trace_);
      // The added reference belongs to the plug-in, which releases it when it is done with the
      // stream.
      adapter->AddRef();
      *stream = adapter;
      return hrOk;
    } catch (...) {
      return hrOutOfMemory;
    }
  }

  // Only records the failure, since the plug-in may still return hrOk from the whole update;
  // WriteArchive asks Failed() afterwards.
  HRESULT SetOperationResult(int32_t result) override {
    if (result != orOk) failed_ = true;
    return hrOk;
  }

  // Setting isDefined to 1 is what makes the plug-in encrypt. It is set only once the key text
  // exists, and the plug-in takes over that text.
  HRESULT CryptoGetTextPassword2(int32_t* isDefined, BSTR* password) override {
    if (!password) return hrInvalidArgument;
    *password = MakeKeyBstr(key_);
    if (!*password) return hrOutOfMemory;
    if (isDefined) *isDefined = 1;
    return hrOk;
  }

  bool Failed() const { return failed_; }

 private:
  // 2020-01-01 00:00:00 UTC: the items carry no meaningful time.
  static constexpr uint64_t kFixedTime = 132223104000000000ull;
  std::string_view items_[2];
  TPasswordUnits key_;
  ITraceLog& trace_;
  const TArchiveProgress& progress_;
  std::atomic<uint64_t> total_{0};
  std::atomic<bool> failed_{false};
};

// Builds the method setting: a block of 2 MiB gives "LZMA2:c=2m", and a block of 0 gives plain
// "LZMA2", leaving the block size to the plug-in.
std::string MethodText(const TDataArchiveOptions& options) {
  switch (options.method) {
    case cmDeflate:
      return "Deflate";
    case cmCopy:
      return "Copy";
    case cmLzma2:
      break;
  }
  if (options.lzma2BlockMiB == 0) return "LZMA2";
  return Format("LZMA2:c=%um", options.lzma2BlockMiB);
}

// Passes the settings as two parallel arrays, so names and values must keep the same order and the
// count given to SetProperties. It has to run before UpdateItems, which encodes with them.
void SetEncoderProperties(IOutArchive& archive, const TDataArchiveOptions& options) {
  TComPtr<ISetProperties> setter;
  if (archive.QueryInterface(IID_ISetProperties, setter.OutVoid()) != hrOk || !setter)
    throw ESetupError("The 7-Zip plug-in cannot take archive settings");
  const wchar_t* names[] = {L"0", L"x", L"he", L"mt", L"mtf"};
  TPropVariant values[5] = {};
  SetBstr(values[0], MethodText(options));
  // Levels above 9 are cut to 9, so 12 is passed as 9.
  SetUInt32(values[1], std::min<uint32_t>(options.level, 9));
  // With "he" off the headers are not encrypted, so listing the items needs no password.
  SetBool(values[2], false);
  SetUInt32(values[3], ProcessorCount());
  SetBool(values[4], false);
  HRESULT result = setter->SetProperties(names, values, 5);
  // The method text is an allocated string, so the values are cleared before the result is
  // checked; a refusal frees it too.
  for (TPropVariant& value : values) ClearPropVariant(value);
  if (result != hrOk) throw ESetupError(Format("The 7-Zip plug-in refused the archive settings: %d", result));
}

// The order is fixed: register the host's plug-in image, load it, create the writer, set the
// encoder, then update.
void WriteArchive(const TDataArchiveItems& items, const TPasswordUnits& key, TArchiveSink& sink,
                  const TDataArchiveOptions& options, ITraceLog& trace, const TArchiveProgress& progress) {
  RegisterPlugin(HostPluginImage);
  if (!EnsurePluginLoaded(trace)) throw ESetupError(PluginUnavailableMessage());
  TComPtr<IOutArchive> archive;
  HRESULT result = CreateObjectTarget()(&CLSID_Format7z, &IID_IOutArchive, archive.OutVoid());
  if (result != hrOk || !archive) throw ESetupError(Format("Cannot create the 7z archive writer: %d", result));
  SetEncoderProperties(*archive.Get(), options);
  auto stream = Hold(new TArchiveOutStream(sink));
  auto callback = Hold(new TUpdateCallback(items, key, trace, progress));
  // The count 2 must match the items array of TUpdateCallback, whose methods refuse higher
  // indexes.
  result = archive->UpdateItems(stream.Get(), 2, callback.Get());
  if (result != hrOk || callback->Failed()) throw ESetupError(Format("Writing the data archive failed: %d", result));
}

}  // namespace

// The comparison is exact, so "LZMA2" is not found. On false the output argument keeps its old
// value.
bool ParseCompressionMethod(std::string_view name, TCompressionMethod& method) {
  static constexpr std::pair<std::string_view, TCompressionMethod> kNames[] = {
      {"lzma2", cmLzma2}, {"deflate", cmDeflate}, {"copy", cmCopy}};
  for (const auto& [text, value] : kNames)
    if (name == text) {
      method = value;
      return true;
    }
  return false;
}

// When WriteArchive throws, the partial bytes go away with the local sink and the caller gets
// none.
std::string WriteDataArchive(const TDataArchiveItems& items, const TPasswordUnits& key, ITraceLog& trace,
                             const TDataArchiveOptions& options, const TArchiveProgress& progress) {
  TMemorySink sink;
  WriteArchive(items, key, sink, options, trace, progress);
  return sink.Take();
}

// The sink creates the file before the plug-in is loaded, so a path that cannot be created fails
// first. Finish runs only after a successful update.
void WriteDataArchiveFile(const TDataArchiveItems& items, const TPasswordUnits& key, const std::string& hostPath,
                          ITraceLog& trace, const TDataArchiveOptions& options) {
  THostFileSink sink(hostPath);
  WriteArchive(items, key, sink, options, trace, {});
  sink.Finish();
}

}  // namespace velmora
