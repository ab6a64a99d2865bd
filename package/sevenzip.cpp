/*
 * Connects the program to the 7-Zip plug-in and supplies COM-style strings, variants and interface
 * queries. RegisterPlugin gives the library manager the address of a function pointer, and
 * EnsurePluginLoaded loads on demand and judges success by whether that pointer was filled. The
 * image comes from the program's own resources or else from a plug-in installed on the host. The
 * string helpers convert between UTF-8 and length-prefixed wide strings, which the variant setters
 * allocate and ClearPropVariant frees.
 */
#include "package/sevenzip.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "package/library_loader.h"
#include "package/resources.h"
#include "platform/machine/files.h"

#ifndef VELMORA_SEVENZIP_PLUGIN
#define VELMORA_SEVENZIP_PLUGIN "/usr/lib/p7zip/7z.so"
#endif

namespace velmora::sevenzip {

bool operator==(const TGuid& a, const TGuid& b) { return std::memcmp(&a, &b, sizeof(TGuid)) == 0; }

// One pointer shared by the whole process; being a function-local static, it exists before
// whichever caller comes first.
TCreateObjectFunc& CreateObjectTarget() {
  static TCreateObjectFunc target = nullptr;
  return target;
}

void RegisterPlugin(TLibraryImageSource imageSource) {
  TLibraryManager& manager = TLibraryManager::Instance();
  // The first registration stands: a later call returns here and its imageSource is dropped, so a
  // caller with a source of its own must register before EnsurePluginLoaded does.
  if (manager.Find(kPluginName)) return;
  manager.Register(kPluginName, {TImportItem{"CreateObject", reinterpret_cast<void**>(&CreateObjectTarget())}},
                   std::move(imageSource));
}

TLibraryImage HostPluginImage() {
  if (auto resource = LocateResource(rtRcData, 6); resource && resource->size > 0)
    return TLibraryImage{{}, resource->hostPath, resource->offset, resource->size};
  TMachineFile plugin;
  if (!plugin.OpenHost(VELMORA_SEVENZIP_PLUGIN, omRead) || plugin.Size() <= 0) return {};
  return TLibraryImage{{}, VELMORA_SEVENZIP_PLUGIN, 0, static_cast<uint64_t>(plugin.Size())};
}

std::string PluginUnavailableMessage() {
  return "The 7-Zip plug-in is not available: this program carries none, and " VELMORA_SEVENZIP_PLUGIN
         " cannot be loaded (install the Debian package p7zip-full)";
}

bool EnsurePluginLoaded(ITraceLog& trace) {
  RegisterPlugin();
  // Find cannot come back empty here, since RegisterPlugin has just made sure of the entry. Once
  // the pointer is set, later calls skip the load.
  if (!CreateObjectTarget()) TLibraryManager::Instance().Find(kPluginName)->Load(trace);
  return CreateObjectTarget() != nullptr;
}

std::string PluginLoadFailure() {
  const TLibraryManagerItem* item = TLibraryManager::Instance().Find(kPluginName);
  return item ? item->Info().loadFailure : std::string();
}

namespace {

std::u32string Utf8ToUtf32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<uint8_t>(text[i]);
    size_t length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
    // A byte that cannot start a sequence, or a sequence cut off by the end of the text, becomes
    // U+FFFD, and decoding resumes at the next byte.
    if (length == 0 || i + length > text.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte. For C3 A9 the length is 2 and the mask 1F,
    // leaving 3; the loop then makes (3 << 6) | 29 hex, which is E9.
    char32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    out.push_back(code);
    i += length;
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x110000) {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out += "\xEF\xBF\xBD";
  }
}

}  // namespace

BSTR AllocBstr(const wchar_t* units, size_t count) {
  // The block holds a u32 byte count, the units and a terminator; callers get a pointer to the
  // units. With 4-byte units, two characters take 4 + 3 * 4 = 16 bytes and the count says 8,
  // leaving out the terminator.
  auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + (count + 1) * sizeof(wchar_t)));
  if (!block) return nullptr;
  auto bytes = static_cast<uint32_t>(count * sizeof(wchar_t));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* text = reinterpret_cast<wchar_t*>(block + sizeof(uint32_t));
  if (count) std::memcpy(text, units, count * sizeof(wchar_t));
  text[count] = 0;
  return text;
}

BSTR AllocBstr(std::string_view utf8) {
  std::u32string wide = Utf8ToUtf32(utf8);
  static_assert(sizeof(wchar_t) == sizeof(char32_t));
  return AllocBstr(reinterpret_cast<const wchar_t*>(wide.data()), wide.size());
}

void FreeBstr(BSTR text) {
  // The allocation starts at the count in front of the text, so that address must go to free, and
  // a pointer not made by AllocBstr must not come here.
  if (text) std::free(reinterpret_cast<char*>(text) - sizeof(uint32_t));
}

size_t BstrLength(const wchar_t* text) {
  if (!text) return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const char*>(text) - sizeof(uint32_t), sizeof bytes);
  return bytes / sizeof(wchar_t);
}

std::string BstrToUtf8(const wchar_t* text) {
  std::string out;
  size_t length = BstrLength(text);
  // The length comes from the prefix, so NULs inside the text are kept.
  for (size_t i = 0; i < length; ++i) AppendUtf8(out, static_cast<char32_t>(text[i]));
  return out;
}

void ClearPropVariant(TPropVariant& value) {
  // Of the types set here, the string alone owns memory. The old tag must be valid on entry: an
  // uninitialised variant could have a stray pointer freed.
  if (value.vt == vtBstr) FreeBstr(value.bstrVal);
  std::memset(&value, 0, sizeof value);
}

void SetBstr(TPropVariant& value, std::string_view utf8) {
  ClearPropVariant(value);
  value.bstrVal = AllocBstr(utf8);
  if (!value.bstrVal) throw std::bad_alloc();
  // The tag is set last, so a failed allocation leaves the variant cleared and not marked as a
  // string.
  value.vt = vtBstr;
}

void SetBool(TPropVariant& value, bool flag) {
  ClearPropVariant(value);
  value.vt = vtBool;
  // COM's true is -1, all bits set, not 1.
  value.boolVal = flag ? -1 : 0;
}

void SetUInt32(TPropVariant& value, uint32_t number) {
  ClearPropVariant(value);
  value.vt = vtUi4;
  value.ulVal = number;
}

void SetUInt64(TPropVariant& value, uint64_t number) {
  ClearPropVariant(value);
  value.vt = vtUi8;
  value.uhVal = number;
}

void SetFileTime(TPropVariant& value, uint64_t filetime) {
  ClearPropVariant(value);
  value.vt = vtFileTime;
  value.filetime.low = static_cast<uint32_t>(filetime);
  value.filetime.high = static_cast<uint32_t>(filetime >> 32);
}

HRESULT AnswerQueryInterface(TRefCounted& self, const TGuid& iid, void** out, void* main,
                             std::initializer_list<TGuid> mainIds, void* extra, const TGuid* extraId) {
  if (!out) return hrInvalidArgument;
  *out = nullptr;
  for (const TGuid& id : mainIds)
    if (iid == id) *out = main;
  if (!*out && extra && extraId && iid == *extraId) *out = extra;
  if (!*out) return hrNoInterface;
  // Each successful query hands out a reference that the caller must release; the failing paths
  // above add none.
  self.AddRefImpl();
  return hrOk;
}

uint32_t TRefCounted::ReleaseImpl() {
  // The count is copied because refs_ is gone once the object deletes itself.
  uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

}  // namespace velmora::sevenzip
