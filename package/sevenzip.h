// Our declarations of the 7-Zip plug-in's COM-style interfaces as the Linux
// plug-in (7z.so) lays them out: IUnknown without a virtual destructor, plain
// SysV calling convention, 4-byte wchar_t, BSTR blocks allocated with malloc
// and a byte-length prefix. Only what the data files and the archive writer
// use is declared.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "package/library_loader.h"

namespace velmora {
class ITraceLog;
}  // namespace velmora

namespace velmora::sevenzip {

using HRESULT = int32_t;
using BSTR = wchar_t*;

constexpr HRESULT hrOk = 0;
constexpr HRESULT hrFalse = 1;
constexpr HRESULT hrNotImplemented = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT hrNoInterface = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT hrAbort = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT hrFail = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT hrOutOfMemory = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT hrInvalidArgument = static_cast<HRESULT>(0x80070057u);

struct TGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(TGuid) == 16);

bool operator==(const TGuid& a, const TGuid& b);

// 7-Zip interface ids are 23170F69-40C1-278A-0000-00GG00SS0000.
constexpr TGuid SevenZipInterfaceId(uint8_t group, uint8_t sub) {
  return TGuid{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, sub, 0x00, 0x00}};
}

constexpr TGuid IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr TGuid IID_IProgress = SevenZipInterfaceId(0x00, 0x05);
constexpr TGuid IID_ISequentialInStream = SevenZipInterfaceId(0x03, 0x01);
constexpr TGuid IID_ISequentialOutStream = SevenZipInterfaceId(0x03, 0x02);
constexpr TGuid IID_IInStream = SevenZipInterfaceId(0x03, 0x03);
constexpr TGuid IID_IOutStream = SevenZipInterfaceId(0x03, 0x04);
constexpr TGuid IID_ICryptoGetTextPassword = SevenZipInterfaceId(0x05, 0x10);
constexpr TGuid IID_ICryptoGetTextPassword2 = SevenZipInterfaceId(0x05, 0x11);
constexpr TGuid IID_ISetProperties = SevenZipInterfaceId(0x06, 0x03);
constexpr TGuid IID_IArchiveOpenCallback = SevenZipInterfaceId(0x06, 0x10);
constexpr TGuid IID_IArchiveExtractCallback = SevenZipInterfaceId(0x06, 0x20);
constexpr TGuid IID_IInArchive = SevenZipInterfaceId(0x06, 0x60);
constexpr TGuid IID_IArchiveUpdateCallback = SevenZipInterfaceId(0x06, 0x80);
constexpr TGuid IID_IOutArchive = SevenZipInterfaceId(0x06, 0xA0);
// The 7z format handler.
constexpr TGuid CLSID_Format7z{0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

// PROPVARIANT as the plug-in uses it: 16 bytes, type at 0, value at 8.
enum TVarType : uint16_t {
  vtEmpty = 0,
  vtBstr = 8,
  vtBool = 11,
  vtUi4 = 19,
  vtUi8 = 21,
  vtFileTime = 64,
};

struct TFileTime {
  uint32_t low;
  uint32_t high;
};

struct TPropVariant {
  uint16_t vt;
  uint16_t reserved1;
  uint16_t reserved2;
  uint16_t reserved3;
  union {
    int16_t boolVal;  // true is -1
    uint32_t ulVal;
    uint64_t uhVal;
    BSTR bstrVal;
    TFileTime filetime;
  };
};
static_assert(sizeof(TPropVariant) == 16);

// Property ids of archive items.
enum TPropId : uint32_t {
  kpidPath = 3,
  kpidIsDir = 6,
  kpidSize = 7,
  kpidPackSize = 8,
  kpidAttrib = 9,
  kpidMTime = 12,
  kpidEncrypted = 15,
  kpidCrc = 19,
  kpidIsAnti = 21,
  kpidMethod = 22,
};

// Extraction ask modes and operation results.
enum TAskMode : int32_t { amExtract = 0, amTest = 1, amSkip = 2, amReadExternal = 3 };
enum TOperationResult : int32_t {
  orOk = 0,
  orUnsupportedMethod = 1,
  orDataError = 2,
  orCrcError = 3,
  orUnavailable = 4,
  orUnexpectedEnd = 5,
  orDataAfterEnd = 6,
  orIsNotArc = 7,
  orHeadersError = 8,
  orWrongPassword = 9,
};

// ---- interfaces (slot order matters; no destructors) ----

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const TGuid& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
};

class ISequentialInStream : public IUnknown {
 public:
  virtual HRESULT Read(void* data, uint32_t size, uint32_t* processed) = 0;
};

class IInStream : public ISequentialInStream {
 public:
  virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;
};

class ISequentialOutStream : public IUnknown {
 public:
  virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processed) = 0;
};

class IOutStream : public ISequentialOutStream {
 public:
  virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;
  virtual HRESULT SetSize(uint64_t size) = 0;
};

class IProgress : public IUnknown {
 public:
  virtual HRESULT SetTotal(uint64_t total) = 0;
  virtual HRESULT SetCompleted(const uint64_t* completed) = 0;
};

class IArchiveExtractCallback : public IProgress {
 public:
  virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) = 0;
  virtual HRESULT PrepareOperation(int32_t askMode) = 0;
  virtual HRESULT SetOperationResult(int32_t result) = 0;
};

class ICryptoGetTextPassword : public IUnknown {
 public:
  virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;
};

class ICryptoGetTextPassword2 : public IUnknown {
 public:
  virtual HRESULT CryptoGetTextPassword2(int32_t* isDefined, BSTR* password) = 0;
};

class ISetProperties : public IUnknown {
 public:
  virtual HRESULT SetProperties(const wchar_t* const* names, const TPropVariant* values, uint32_t count) = 0;
};

class IArchiveOpenCallback : public IUnknown {
 public:
  virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
  virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;
};

class IInArchive : public IUnknown {
 public:
  virtual HRESULT Open(IInStream* stream, const uint64_t* maxCheckStartPosition, IArchiveOpenCallback* callback) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetNumberOfItems(uint32_t* count) = 0;
  virtual HRESULT GetProperty(uint32_t index, uint32_t propId, TPropVariant* value) = 0;
  virtual HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                          IArchiveExtractCallback* callback) = 0;
  virtual HRESULT GetArchiveProperty(uint32_t propId, TPropVariant* value) = 0;
  virtual HRESULT GetNumberOfProperties(uint32_t* count) = 0;
  virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, uint32_t* propId, uint16_t* varType) = 0;
  virtual HRESULT GetNumberOfArchiveProperties(uint32_t* count) = 0;
  virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, uint32_t* propId, uint16_t* varType) = 0;
};

class IArchiveUpdateCallback : public IProgress {
 public:
  virtual HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProps, uint32_t* indexInArchive) = 0;
  virtual HRESULT GetProperty(uint32_t index, uint32_t propId, TPropVariant* value) = 0;
  virtual HRESULT GetStream(uint32_t index, ISequentialInStream** stream) = 0;
  virtual HRESULT SetOperationResult(int32_t result) = 0;
};

class IOutArchive : public IUnknown {
 public:
  virtual HRESULT UpdateItems(ISequentialOutStream* stream, uint32_t count, IArchiveUpdateCallback* callback) = 0;
  virtual HRESULT GetFileTimeType(uint32_t* type) = 0;
};

// ---- the factory ----

using TCreateObjectFunc = HRESULT (*)(const TGuid* classId, const TGuid* interfaceId, void** out);

// The plug-in's "CreateObject" export; empty until the library manager maps
// the plug-in (it is the import target of the plug-in's registration).
TCreateObjectFunc& CreateObjectTarget();

// Name of the plug-in in the library manager: its resource id.
constexpr const char* kPluginName = "6";

// Registers the plug-in with the library manager, once: by default its image
// is the program's resource RCDATA 6; builders and tests may give another
// source (the first registration wins).
void RegisterPlugin(TLibraryImageSource imageSource = {});
// The plug-in image of the build host's p7zip (for the builder and tests):
// the program's own resource when it has one, else the installed plug-in.
TLibraryImage HostPluginImage();
// Maps the plug-in unless it is mapped; true when its factory is available.
bool EnsurePluginLoaded(ITraceLog& trace);
// Why no plug-in could be loaded: the program carries none (RCDATA 6), and
// the host file it falls back on is named with the Debian package that has it.
std::string PluginUnavailableMessage();
// Why the system refused to load a sound plug-in image; empty when it is
// loaded or its image is missing or damaged.
std::string PluginLoadFailure();

// ---- BSTR and PROPVARIANT helpers ----

// A BSTR block as the plug-in frees it: u32 byte length, the units, a zero unit.
BSTR AllocBstr(const wchar_t* units, size_t count);
BSTR AllocBstr(std::string_view utf8);
void FreeBstr(BSTR text);
size_t BstrLength(const wchar_t* text);
std::string BstrToUtf8(const wchar_t* text);

void ClearPropVariant(TPropVariant& value);
void SetBstr(TPropVariant& value, std::string_view utf8);
void SetBool(TPropVariant& value, bool flag);
void SetUInt32(TPropVariant& value, uint32_t number);
void SetUInt64(TPropVariant& value, uint64_t number);
void SetFileTime(TPropVariant& value, uint64_t filetime);

// A reference-counted base for our objects handed to the plug-in: atomic
// counts, deleted on the last Release.
class TRefCounted {
 public:
  uint32_t AddRefImpl() { return ++refs_; }
  uint32_t ReleaseImpl();

 protected:
  virtual ~TRefCounted() = default;

 private:
  std::atomic<uint32_t> refs_{0};
};

// QueryInterface of our objects: `main` (already cast to its interface) for
// any id of `mainIds`, `extra` for `extraId`; each answer adds a reference.
HRESULT AnswerQueryInterface(TRefCounted& self, const TGuid& iid, void** out, void* main,
                             std::initializer_list<TGuid> mainIds, void* extra = nullptr,
                             const TGuid* extraId = nullptr);

// What every extraction callback of ours answers alike: the interfaces
// (extraction and the password request) and the progress, which we ignore.
class TPasswordExtractCallback : public IArchiveExtractCallback, public ICryptoGetTextPassword, public TRefCounted {
 public:
  HRESULT QueryInterface(const TGuid& iid, void** out) override {
    return AnswerQueryInterface(*this, iid, out, static_cast<IArchiveExtractCallback*>(this),
                                {IID_IUnknown, IID_IProgress, IID_IArchiveExtractCallback},
                                static_cast<ICryptoGetTextPassword*>(this), &IID_ICryptoGetTextPassword);
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT SetTotal(uint64_t) override { return hrOk; }
  HRESULT SetCompleted(const uint64_t*) override { return hrOk; }
};

// Holds one reference to a plug-in object and releases it on destruction.
template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  explicit TComPtr(T* object) : object_(object) {}  // adopts a reference
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  TComPtr(TComPtr&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  TComPtr& operator=(TComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  ~TComPtr() { Reset(); }
  void Reset() {
    if (object_) object_->Release();
    object_ = nullptr;
  }
  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void** OutVoid() {
    Reset();
    return reinterpret_cast<void**>(&object_);
  }

 private:
  T* object_ = nullptr;
};

// Takes a reference to one of our objects for the plug-in.
template <class T>
TComPtr<T> Hold(T* object) {
  object->AddRef();
  return TComPtr<T>(object);
}

}  // namespace velmora::sevenzip
