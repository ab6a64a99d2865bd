/*
 * Checks an image's headers, has the machine layer load it and writes the addresses of the wanted
 * exports into the program's pointers. An item's Load takes the image from its source, or from a
 * numbered resource when it has none, and passes it to MapLibrary. The handle in info_ alone tells
 * whether an item is mapped: Load does nothing while it is set, Release nothing while it is null.
 * Failures to load are traced rather than thrown.
 */
#include "package/library_loader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

#include "base/text.h"
#include "base/trace_log.h"
#include "package/resources.h"
#include "platform/machine/files.h"
#include "platform/machine/host.h"

namespace velmora {

namespace {

// T must be unsigned, and the caller must have checked that the bytes lie inside the view. The
// cast to uint8_t keeps a char above 0x7F from being sign-extended: 3E 00 reads as 62.
template <class T>
T ReadLe(std::string_view bytes, size_t at) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// Enough of an image's start to hold its ELF and program headers.
constexpr size_t kHeadSize = 4096;

// A shared object for this machine whose segments all lie inside the image
// of imageSize bytes: the loader maps segments as the headers say, and a
// segment that reaches past the end would fault when touched. `head` is the
// image's start; headers beyond it count as damage.
bool IsCompleteSharedObject(std::string_view head, uint64_t imageSize) {
  // The 64 bytes cover every fixed offset read below. The literal is split because E is a hex
  // digit and would join the \x7f escape.
  if (head.size() < 64 || head.substr(0, 4) != "\x7f" "ELF") return false;
  if (head[4] != 2 || head[5] != 1) return false;                                         // 64-bit, little-endian
  if (ReadLe<uint16_t>(head, 16) != 3 || ReadLe<uint16_t>(head, 18) != 62) return false;  // ET_DYN, x86-64
  uint64_t phoff = ReadLe<uint64_t>(head, 32);
  uint16_t phentsize = ReadLe<uint16_t>(head, 54);
  uint16_t phnum = ReadLe<uint16_t>(head, 56);
  // phoff is tested first so that the subtraction cannot wrap. With phoff 64 and 56-byte entries,
  // a 4096-byte head has room for 72 of them.
  if (phentsize < 56 || phoff > head.size() || uint64_t{phentsize} * phnum > head.size() - phoff) return false;
  for (uint16_t i = 0; i < phnum; ++i) {
    size_t header = phoff + size_t{phentsize} * i;
    uint64_t offset = ReadLe<uint64_t>(head, header + 8);
    uint64_t fileSize = ReadLe<uint64_t>(head, header + 32);
    if (offset > imageSize || fileSize > imageSize - offset) return false;
  }
  return true;
}

// A failed open or a short read gives an empty head, which IsCompleteSharedObject refuses as too
// short.
std::string ReadHead(const TLibraryImage& image) {
  if (!image.InFile()) return image.bytes.substr(0, kHeadSize);
  std::string head(std::min<uint64_t>(image.size, kHeadSize), '\0');
  TMachineFile file;
  if (!file.OpenHost(image.hostPath, omRead) ||
      file.ReadAt(static_cast<int64_t>(image.offset), head.data(), head.size()) != head.size())
    return {};
  return head;
}

TLibraryImage ResourceImage(const std::string& name) {
  char* end = nullptr;
  unsigned long id = std::strtoul(name.c_str(), &end, 10);
  // For an empty name strtoul leaves end on the terminator, which would pass as id 0, hence the
  // separate test.
  if (name.empty() || *end != '\0') return {};
  auto location = LocateResource(rtRcData, static_cast<uint32_t>(id));
  if (!location) return {};
  return TLibraryImage{{}, location->hostPath, location->offset, location->size};
}

}  // namespace

TLibInfo MapLibrary(ITraceLog& trace, const std::string& name, const TLibraryImage& image,
                    const std::vector<TImportItem>& imports) {
  TLibInfo info;
  if (image.Empty()) {
    trace.TraceWrite(tkValue, "Library resource missing - " + name);
    return info;
  }
  const uint64_t imageSize = image.InFile() ? image.size : image.bytes.size();
  if (!IsCompleteSharedObject(ReadHead(image), imageSize)) {
    trace.TraceWrite(tkError, Format("Cannot map library %s - not a complete shared object", name.c_str()));
    return info;
  }
  std::string error;
  void* handle = image.InFile() ? LoadModuleFromFile(name, image.hostPath, image.offset, image.size, error)
                                : LoadModuleFromMemory(name, image.bytes, error);
  if (!handle) {
    trace.TraceWrite(tkError, Format("Cannot map library %s - %s", name.c_str(), error.c_str()));
    // Set only when the loader refuses an image that passed the checks; a missing or damaged image
    // leaves it empty.
    info.loadFailure = error;
    return info;
  }
  info.handle = handle;
  for (const TImportItem& item : imports)
    if (item.target) *item.target = ModuleSymbol(handle, item.name);
  return info;
}

// The handle is cleared before the module is freed, so info reads as unmapped even when the system
// reports a failure.
bool FreeMappedLibrary(TLibInfo& info) {
  void* handle = info.handle;
  info.handle = nullptr;
  return FreeModule(handle);
}

TLibraryManagerItem::TLibraryManagerItem(std::string name, std::vector<TImportItem> imports, TLibraryImageSource source)
    : name_(std::move(name)), imports_(std::move(imports)), source_(std::move(source)) {}

// The pointer variables must outlive a mapped item, since Release writes null through them.
TLibraryManagerItem::~TLibraryManagerItem() { Release(); }

void TLibraryManagerItem::Load(ITraceLog& trace) {
  if (Loaded()) return;
  // MapLibrary fills the targets only on success, so they are cleared first; a failed load then
  // leaves them null.
  ClearTargets();
  info_ = MapLibrary(trace, name_, source_ ? source_() : ResourceImage(name_), imports_);
}

void TLibraryManagerItem::ClearTargets() {
  for (const TImportItem& item : imports_) {
    if (item.target) *item.target = nullptr;
  }
}

bool TLibraryManagerItem::Release() noexcept {
  if (!Loaded()) return true;
  // The targets go first: nothing may call into an image being unmapped.
  ClearTargets();
  return FreeMappedLibrary(info_);
}

void TLibraryManagerItem::Reload(ITraceLog& trace) {
  if (!Release()) trace.TraceWrite(tkValue, "Cannot release library - " + name_);
  // Runs even after a failed release: the handle is already null, so Load does not return early.
  Load(trace);
}

TLibraryManager& TLibraryManager::Instance() {
  static TLibraryManager manager;
  return manager;
}

// The standard leaves a vector's destruction order open, so the items are popped one at a time.
TLibraryManager::~TLibraryManager() {
  // Release in reverse order of registration.
  while (!items_.empty()) items_.pop_back();
}

// The returned reference stays valid as the list grows, because the vector holds pointers to the
// items.
TLibraryManagerItem& TLibraryManager::Register(const std::string& name, std::vector<TImportItem> imports,
                                               TLibraryImageSource source) {
  items_.push_back(std::make_unique<TLibraryManagerItem>(name, std::move(imports), std::move(source)));
  return *items_.back();
}

void TLibraryManager::LoadAll(ITraceLog& trace) {
  for (auto& item : items_) item->Load(trace);
}

TLibraryManagerItem* TLibraryManager::Find(const std::string& name) {
  for (auto& item : items_) {
    if (item->Name() == name) return item.get();
  }
  return nullptr;
}

}  // namespace velmora
