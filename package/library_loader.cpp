#include "package/library_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "app/text.h"
#include "app/trace.h"
#include "package/resources.h"

namespace velmora {

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// An anonymous memory file holding the image, sealed against changes.
int CreateImageFile(const std::string& name, const std::string& image) {
  int fd = ::memfd_create(("velmora-lib-" + name).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (!WriteAll(fd, image)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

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
  if (image.size() < 64 || image.compare(0, 4, "\x7f" "ELF") != 0) return false;
  if (image[4] != 2 || image[5] != 1) return false;  // 64-bit, little-endian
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

TLibInfo MapLibrary(const std::string& name, const std::string& image, const std::vector<TImportItem>& imports) {
  TLibInfo info;
  if (image.empty()) {
    TraceWrite(tkValue, "Library resource missing - " + name);
    return info;
  }
  if (!IsCompleteSharedObject(image)) {
    TraceWrite(tkError, Format("Cannot map library %s - not a complete shared object", name.c_str()));
    return info;
  }
  int fd = CreateImageFile(name, image);
  if (fd < 0) {
    TraceWrite(tkError, Format("Cannot create memory file for library %s - %s", name.c_str(), std::strerror(errno)));
    return info;
  }
  std::string path = Format("/proc/self/fd/%d", fd);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The mapping stays valid without the descriptor.
  ::close(fd);
  if (!handle) {
    const char* reason = ::dlerror();
    TraceWrite(tkError, Format("Cannot map library %s - %s", name.c_str(), reason ? reason : "unknown error"));
    return info;
  }
  info.handle = handle;
  info.mappedPath = path;
  for (const TImportItem& item : imports) {
    if (!item.target) continue;
    ::dlerror();
    void* address = ::dlsym(handle, item.name.c_str());
    *item.target = address;
  }
  return info;
}

bool FreeMappedLibrary(TLibInfo& info) {
  if (!info.handle) return true;
  int result = ::dlclose(info.handle);
  info.handle = nullptr;
  info.mappedPath.clear();
  return result == 0;
}

TLibraryManagerItem::TLibraryManagerItem(std::string name, std::vector<TImportItem> imports,
                                         TLibraryImageSource source)
    : name_(std::move(name)), imports_(std::move(imports)), source_(std::move(source)) {}

TLibraryManagerItem::~TLibraryManagerItem() { Release(); }

void TLibraryManagerItem::Load() {
  if (Loaded()) return;
  ClearTargets();
  std::string image = source_ ? source_() : ResourceImage(name_);
  info_ = MapLibrary(name_, image, imports_);
}

void TLibraryManagerItem::ClearTargets() {
  for (const TImportItem& item : imports_) {
    if (item.target) *item.target = nullptr;
  }
}

void TLibraryManagerItem::Release() noexcept {
  try {
    if (!Loaded()) return;
    // The targets go first: nothing may call into an image being unmapped.
    ClearTargets();
    if (!FreeMappedLibrary(info_)) TraceWrite(tkValue, "Cannot release library - " + name_);
  } catch (const std::exception& error) {
    try {
      TraceWrite(tkError, std::string("release library exception - ") + error.what());
    } catch (...) {
    }
  } catch (...) {
  }
}

void TLibraryManagerItem::Reload() {
  Release();
  Load();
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

void TLibraryManager::LoadAll() {
  for (auto& item : items_) item->Load();
}

TLibraryManagerItem* TLibraryManager::Find(const std::string& name) {
  for (auto& item : items_) {
    if (item->Name() == name) return item.get();
  }
  return nullptr;
}

}  // namespace velmora
