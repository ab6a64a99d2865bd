#include "platform/machine/host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unicode/unum.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/machine/paths.h"

namespace velmora {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The memory files of the modules loaded from memory. The loader knows a
// module by the path it was opened with, "/proc/self/fd/N": while a module is
// loaded its descriptor stays open, so that the next module cannot get the
// same number, and with it the same path, and be taken for the first.
class TModuleFiles {
 public:
  void Add(void* module, int fd) {
    std::lock_guard lock(mutex_);
    files_[module] = fd;
  }
  // Closes the descriptor of a module that is gone.
  void Remove(void* module) {
    std::lock_guard lock(mutex_);
    auto found = files_.find(module);
    if (found == files_.end()) return;
    ::close(found->second);
    files_.erase(found);
  }

 private:
  std::mutex mutex_;
  std::map<void*, int> files_;
};

TModuleFiles& ModuleFiles() {
  static TModuleFiles* files = new TModuleFiles();  // lives as long as the modules
  return *files;
}

}  // namespace

std::string RunningProgramHostPath() { return "/proc/self/exe"; }

std::string RunningProgramPath(const TMachine& machine) {
  std::error_code error;
  std::filesystem::path image = std::filesystem::read_symlink(RunningProgramHostPath(), error);
  return error ? std::string() : ToWindowsPath(machine, image.string());
}

std::string CurrentFolderPath(const TMachine& machine) {
  char cwd[PATH_MAX];
  return ToWindowsPath(machine, ::getcwd(cwd, sizeof cwd) ? cwd : "/");
}

std::string UserLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return {};
}

namespace {

#define VELMORA_TEXT_OF(x) #x
#define VELMORA_EXPANDED_TEXT_OF(x) VELMORA_TEXT_OF(x)

// ICU's number formats, loaded when first asked for: only the wizard asks,
// and binding the library costs every start of setup about 2 ms. ICU names
// its functions after its version (unum_open is a macro for unum_open_72);
// the names are taken from the headers the program was built with.
struct TNumberFormatApi {
  decltype(&unum_open) open = nullptr;
  decltype(&unum_getSymbol) getSymbol = nullptr;
  decltype(&unum_close) close = nullptr;
};

bool BindNumberFormat(void* library, TNumberFormatApi& api) {
  return BindSymbol(library, api.open, VELMORA_EXPANDED_TEXT_OF(unum_open)) &&
         BindSymbol(library, api.getSymbol, VELMORA_EXPANDED_TEXT_OF(unum_getSymbol)) &&
         BindSymbol(library, api.close, VELMORA_EXPANDED_TEXT_OF(unum_close));
}

}  // namespace

std::u16string LocaleDecimalSeparator(const std::string& locale) {
  const TNumberFormatApi* api = LoadLibraryOnce<TNumberFormatApi>(
      "libicui18n.so." VELMORA_EXPANDED_TEXT_OF(U_ICU_VERSION_MAJOR_NUM), BindNumberFormat);
  if (!api) return {};
  UErrorCode status = U_ZERO_ERROR;
  UNumberFormat* format = api->open(UNUM_DECIMAL, nullptr, 0, locale.c_str(), nullptr, &status);
  std::u16string separator;
  if (U_SUCCESS(status)) {
    UChar symbol[8];
    int32_t length = api->getSymbol(format, UNUM_DECIMAL_SEPARATOR_SYMBOL, symbol, 8, &status);
    if (U_SUCCESS(status) && length > 0 && length <= 8) separator.assign(symbol, symbol + length);
  }
  if (format) api->close(format);
  return separator;
}

uint32_t ProcessorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

namespace {

int NewModuleFile(const std::string& name) {
  return ::memfd_create(("velmora-lib-" + name).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

bool CopyFileRange(int from, uint64_t offset, uint64_t size, int to) {
  off_t position = static_cast<off_t>(offset);
  while (size > 0) {
    ssize_t n = ::sendfile(to, from, &position, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the file ended inside the range
      return false;
    }
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

// Seals the memory file against changes and loads it; the file stays open
// while the module is loaded.
void* LoadModuleFile(int fd, std::string& error) {
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* reason = ::dlerror();
    error = reason ? reason : "unknown error";
    ::close(fd);
    return nullptr;
  }
  ModuleFiles().Add(module, fd);
  return module;
}

}  // namespace

void* LoadModuleFromMemory(const std::string& name, std::string_view image, std::string& error) {
  // An anonymous memory file holding the image, sealed against changes.
  int fd = NewModuleFile(name);
  if (fd < 0 || !WriteAll(fd, image)) {
    error = std::string("cannot create a memory file: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return LoadModuleFile(fd, error);
}

void* LoadModuleFromFile(const std::string& name, const std::string& hostPath, uint64_t offset, uint64_t size,
                         std::string& error) {
  int source = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  int fd = source < 0 ? -1 : NewModuleFile(name);
  const bool copied = fd >= 0 && CopyFileRange(source, offset, size, fd);
  if (!copied) error = "cannot copy " + hostPath + " into a memory file: " + std::strerror(errno);
  if (source >= 0) ::close(source);
  if (!copied) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return LoadModuleFile(fd, error);
}

void* LoadSystemLibrary(const char* fileName) { return ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL); }

void* ModuleSymbol(void* module, const std::string& name) {
  ::dlerror();
  return ::dlsym(module, name.c_str());
}

bool FreeModule(void* module) {
  if (!module) return true;
  const bool freed = ::dlclose(module) == 0;
  if (freed) ModuleFiles().Remove(module);
  return freed;
}

}  // namespace velmora
