// Stream adapters between the engine's streams (TStream) and the 7-Zip
// plug-in, and the engine streams the data files use. Engine streams raise
// exceptions on errors; the adapters catch them, trace
// the message (recorded) and answer the plug-in with a failure result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "package/package_file.h"
#include "package/sevenzip.h"
#include "package/stream.h"

namespace velmora {

class ITraceLog;

// A package file (by Windows path), read from its start.
class TPackageFileStream : public TStream {
 public:
  // Raises ESetupError when the file cannot be opened.
  TPackageFileStream(TMachine& machine, const std::string& windowsPath);
  size_t Read(void* data, size_t size) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

 private:
  TPackageFile file_;
  uint64_t position_ = 0;
};

// Bytes in memory (not owned), read from their start.
class TMemoryInputStream : public TStream {
 public:
  explicit TMemoryInputStream(std::string_view bytes) : bytes_(bytes) {}
  size_t Read(void* data, size_t size) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

 private:
  std::string_view bytes_;
  uint64_t position_ = 0;
};

// Collects everything written, up to a limit: a write beyond it raises
// EDamagedData (the bytes come from a package, which holds no more).
class TMemoryOutputStream : public TStream {
 public:
  explicit TMemoryOutputStream(size_t limit = SIZE_MAX) : limit_(limit) {}
  size_t Write(const void* data, size_t size) override;
  const std::string& Bytes() const { return bytes_; }
  std::string& Bytes() { return bytes_; }
  // A write went beyond the limit.
  bool Overflowed() const { return overflowed_; }

 private:
  std::string bytes_;
  size_t limit_;
  bool overflowed_ = false;
};

uint64_t ResolveSeek(uint64_t position, uint64_t size, int64_t offset, TSeekOrigin origin);

// The plug-in's input stream over an engine stream; frees the stream on
// destruction when it owns it. Errors of the stream are recorded in the trace.
class TInStreamAdapter final : public sevenzip::IInStream, public sevenzip::TRefCounted {
 public:
  TInStreamAdapter(TStream* stream, bool ownsStream, ITraceLog& trace)
      : stream_(stream), ownsStream_(ownsStream), trace_(trace) {}

  sevenzip::HRESULT QueryInterface(const sevenzip::TGuid& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  sevenzip::HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
  sevenzip::HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;

 private:
  ~TInStreamAdapter() override;
  TStream* stream_;
  bool ownsStream_;
  ITraceLog& trace_;
};

// The plug-in's sequential output stream over an engine stream. A stream
// that refuses its bytes as damaged data (EDamagedData) is not traced here:
// the data file that reads it reports the damage.
class TOutStreamAdapter final : public sevenzip::ISequentialOutStream, public sevenzip::TRefCounted {
 public:
  TOutStreamAdapter(TStream* stream, bool ownsStream, ITraceLog& trace)
      : stream_(stream), ownsStream_(ownsStream), trace_(trace) {}

  sevenzip::HRESULT QueryInterface(const sevenzip::TGuid& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  sevenzip::HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override;

 private:
  ~TOutStreamAdapter() override;
  TStream* stream_;
  bool ownsStream_;
  ITraceLog& trace_;
};

}  // namespace velmora
