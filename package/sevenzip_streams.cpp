#include "package/sevenzip_streams.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "base/errors.h"
#include "base/text.h"
#include "base/trace_log.h"

namespace velmora {

using namespace sevenzip;

namespace {

// Traces an exception that reached an adapter; never throws itself.
void TraceAdapterError(ITraceLog& trace, const char* what) noexcept {
  // An exception leaving a noexcept function would end the program, so a failing trace is dropped.
  try {
    trace.TraceError(what, 0);
  } catch (...) {
  }
}

}  // namespace

// With size 10, soEnd and offset -4 the base is 10 and the result 6; offset -11 throws because 10
// < 11. A result past the end is allowed.
uint64_t ResolveSeek(uint64_t position, uint64_t size, int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0
                 : origin == soCurrent ? static_cast<int64_t>(position)
                                       : static_cast<int64_t>(size);
  // An origin above soEnd has taken the end-of-stream branch above, so it must be refused before
  // the base is used.
  if (origin > soEnd) throw ESetupError("Invalid seek origin");
  if (offset < 0 && base < -offset) throw ESetupError("Seek before the start of the stream");
  return static_cast<uint64_t>(base + offset);
}

TPackageFileStream::TPackageFileStream(TMachine& machine, const std::string& windowsPath) {
  if (!file_.Open(machine, windowsPath)) throw ESetupError("Cannot open " + windowsPath);
}

size_t TPackageFileStream::Read(void* data, size_t size) {
  if (position_ >= static_cast<uint64_t>(file_.Size())) return 0;
  size_t n = file_.ReadAt(static_cast<int64_t>(position_), data, size);
  position_ += n;
  return n;
}

int64_t TPackageFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  position_ = ResolveSeek(position_, static_cast<uint64_t>(file_.Size()), offset, origin);
  return static_cast<int64_t>(position_);
}

size_t TMemoryInputStream::Read(void* data, size_t size) {
  if (position_ >= bytes_.size()) return 0;
  // The check above keeps this subtraction from wrapping after a seek past the end.
  size_t n = std::min<uint64_t>(size, bytes_.size() - position_);
  std::memcpy(data, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

int64_t TMemoryInputStream::Seek(int64_t offset, TSeekOrigin origin) {
  position_ = ResolveSeek(position_, bytes_.size(), offset, origin);
  return static_cast<int64_t>(position_);
}

size_t TMemoryOutputStream::Write(const void* data, size_t size) {
  if (size > limit_ - bytes_.size()) {
    overflowed_ = true;
    throw EDamagedData(Format("more than %zu bytes", limit_));
  }
  bytes_.append(static_cast<const char*>(data), size);
  return size;
}

TInStreamAdapter::~TInStreamAdapter() {
  // An adapter that does not own its stream relies on the creator to keep it alive while the
  // adapter is in use.
  if (ownsStream_) delete stream_;
}

HRESULT TInStreamAdapter::QueryInterface(const TGuid& iid, void** out) {
  return AnswerQueryInterface(*this, iid, out, static_cast<IInStream*>(this),
                              {IID_IUnknown, IID_ISequentialInStream, IID_IInStream});
}

HRESULT TInStreamAdapter::Read(void* data, uint32_t size, uint32_t* processed) {
  // Cleared first so that the plug-in sees zero bytes when the stream throws.
  if (processed) *processed = 0;
  try {
    size_t done = 0;
    // The engine stream may return short reads; the plug-in accepts them.
    done = stream_->Read(data, size);
    if (processed) *processed = static_cast<uint32_t>(done);
    return hrOk;
  } catch (const std::exception& error) {
    TraceAdapterError(trace_, error.what());
  } catch (...) {
    TraceAdapterError(trace_, "Unknown error while reading the archive");
  }
  return hrFail;
}

HRESULT TInStreamAdapter::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
  try {
    // Checked before the cast, so ResolveSeek's own origin check is not reached from here; this
    // refusal is not traced.
    if (origin > soEnd) return hrInvalidArgument;
    int64_t position = stream_->Seek(offset, static_cast<TSeekOrigin>(origin));
    if (newPosition) *newPosition = static_cast<uint64_t>(position);
    return hrOk;
  } catch (const std::exception& error) {
    TraceAdapterError(trace_, error.what());
  } catch (...) {
    TraceAdapterError(trace_, "Unknown error while seeking in the archive");
  }
  return hrFail;
}

TOutStreamAdapter::~TOutStreamAdapter() {
  if (ownsStream_) delete stream_;
}

HRESULT TOutStreamAdapter::QueryInterface(const TGuid& iid, void** out) {
  return AnswerQueryInterface(*this, iid, out, static_cast<ISequentialOutStream*>(this),
                              {IID_IUnknown, IID_ISequentialOutStream});
}

HRESULT TOutStreamAdapter::Write(const void* data, uint32_t size, uint32_t* processed) {
  if (processed) *processed = 0;
  try {
    size_t done = stream_->Write(data, size);
    if (processed) *processed = static_cast<uint32_t>(done);
    // A stream that takes fewer bytes than offered takes no more: stop the plug-in.
    return done == size ? hrOk : hrFail;
  } catch (const EDamagedData&) {
    // Damaged data is reported once, by the data file that reads the stream.
  } catch (const std::exception& error) {
    TraceAdapterError(trace_, error.what());
  } catch (...) {
    TraceAdapterError(trace_, "Unknown error while writing archive data");
  }
  return hrFail;
}

}  // namespace velmora
