#include "package/library_loader.h"

#include <cstring>
#include <exception>

#include "base/text.h"
#include "base/trace_log.h"
#include "package/resources.h"
#include "platform/machine/host.h"

namespace velmora {

namespace {

template <class T>
T ReadLe(const std::string& bytes, size_t at) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// A shared object for this machine whose segments all lie inside the bytes:
// the loader maps segments as the headers say, and a segment that reaches
// past the end would fault when touched.
bool IsCompleteSharedObject(const std::string& image) {
  if (image.size() < 64 || image.compare(0, 4,
                                         "\x7f"
                                         "ELF") != 0)
    return false;
  if (image[4] != 2 || image[5] != 1) return false;                                         // 64-bit, little-endian
  if (ReadLe<uint16_t>(image, 16) != 3 || ReadLe<uint16_t>(image, 18) != 62) return false;  // ET_DYN, x86-64
  uint64_t phoff = ReadLe<uint64_t>(image, 32);
  uint16_t phentsize = ReadLe<uint16_t>(image, 54);
  uint16_t phnum = ReadLe<uint16_t>(image, 56);
  if (phentsize < 56 || phoff > image.size() || uint64_t{phentsize} * phnum > image.size() - phoff) return false;
  for (uint16_t i = 0; i < phnum; ++i) {
    size_t header = phoff + size_t{phentsize} * i;
    uint64_t offset = ReadLe<uint64_t>(image, header + 8);
    uint64_t fileSize = ReadLe<uint64_t>(image, header + 32);
    if (offset > image.size() || fileSize > image.size() - offset) return false;
  }
  return true;
}

std::string ResourceImage(const std::string& name) {
  char* end = nullptr;
  unsigned long id = std::strtoul(name.c_str(), &end, 10);
  if (name.empty() || *end != '\0') return {};
  return LoadResourceBytes(rtRcData, static_cast<uint32_t>(id));
}

}  // namespace

TLibInfo MapLibrary(ITraceLog& trace, const std::string& name, const std::string& image,
                    const std::vector<TImportItem>& imports) {
  TLibInfo info;
  if (image.empty()) {
    trace.TraceWrite(tkValue, "Library resource missing - " + name);
    return info;
  }
  if (!IsCompleteSharedObject(image)) {
    trace.TraceWrite(tkError, Format("Cannot map library %s - not a complete shared object", name.c_str()));
    return info;
  }
  std::string error;
  void* handle = LoadModuleFromMemory(name, image, error);
  if (!handle) {
    trace.TraceWrite(tkError, Format("Cannot map library %s - %s", name.c_str(), error.c_str()));
    return info;
  }
  info.handle = handle;
  for (const TImportItem& item : imports)
    if (item.target) *item.target = ModuleSymbol(handle, item.name);
  return info;
}

bool FreeMappedLibrary(TLibInfo& info) {
  void* handle = info.handle;
  info.handle = nullptr;
  return FreeModule(handle);
}

TLibraryManagerItem::TLibraryManagerItem(std::string name, std::vector<TImportItem> imports, TLibraryImageSource source)
    : name_(std::move(name)), imports_(std::move(imports)), source_(std::move(source)) {}

TLibraryManagerItem::~TLibraryManagerItem() { Release(); }

void TLibraryManagerItem::Load(ITraceLog& trace) {
  if (Loaded()) return;
  ClearTargets();
  std::string image = source_ ? source_() : ResourceImage(name_);
  info_ = MapLibrary(trace, name_, image, imports_);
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
  Load(trace);
}

TLibraryManager& TLibraryManager::Instance() {
  static TLibraryManager manager;
  return manager;
}

TLibraryManager::~TLibraryManager() {
  // Release in reverse order of registration.
  while (!items_.empty()) items_.pop_back();
}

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
