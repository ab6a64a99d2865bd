#include "platform/machine/host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unicode/unum.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "base/text.h"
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

namespace {

// A small text file of the kernel's (/proc, /sys); "" when it cannot be read.
std::string ReadSmallHostFile(const char* path) {
  std::string text;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536;) text.append(buffer, size_t(n));
  ::close(fd);
  return text;
}

}  // namespace

uint32_t ProcessorsOfCpuMax(std::string_view cpuMax) {
  uint64_t quota = 0, period = 0;
  const char* end = cpuMax.data() + cpuMax.size();
  auto [afterQuota, quotaError] = std::from_chars(cpuMax.data(), end, quota);
  if (quotaError != std::errc() || afterQuota == end || *afterQuota != ' ') return 0;
  auto [afterPeriod, periodError] = std::from_chars(afterQuota + 1, end, period);
  if (periodError != std::errc() || period == 0 || quota == 0) return 0;
  // A quota of 1.5 processors lets two threads run, each part of the time.
  return uint32_t(std::min<uint64_t>((quota + period - 1) / period, UINT32_MAX));
}

uint32_t CgroupCpuQuota(const std::string& cgroupRoot, std::string_view selfCgroup) {
  // The unified hierarchy's line: "0::<path>".
  std::string_view path;
  for (size_t start = 0; start < selfCgroup.size();) {
    size_t end = selfCgroup.find('\n', start);
    if (end == std::string_view::npos) end = selfCgroup.size();
    std::string_view line = selfCgroup.substr(start, end - start);
    if (line.starts_with("0::")) path = line.substr(3);
    start = end + 1;
  }
  if (path.empty() || path.front() != '/') return 0;
  const std::filesystem::path root(cgroupRoot);
  const std::filesystem::path relative = std::filesystem::path(path).relative_path();
  for (const auto& part : relative)
    if (part == "..") return 0;
  uint32_t smallest = 0;
  std::filesystem::path group = relative.empty() ? root : root / relative;
  while (true) {
    const uint32_t allowed = ProcessorsOfCpuMax(ReadSmallHostFile((group / "cpu.max").c_str()));
    if (allowed > 0 && (smallest == 0 || allowed < smallest)) smallest = allowed;
    if (group == root || group.parent_path() == group) break;
    group = group.parent_path();
  }
  return smallest;
}

namespace {

uint32_t AffinityProcessorCount() {
  // Sets as large as the kernel's: a fixed cpu_set_t holds 1,024 processors.
  for (size_t processors = CPU_SETSIZE; processors <= (size_t(1) << 20); processors *= 4) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (!set) break;
    const size_t size = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(size, set);
    const int result = ::sched_getaffinity(0, size, set);
    const int count = CPU_COUNT_S(size, set);
    CPU_FREE(set);
    if (result == 0) return uint32_t(count);
    if (errno != EINVAL) break;
  }
  return std::thread::hardware_concurrency();
}

}  // namespace

uint32_t ProcessorCount() {
  uint32_t count = AffinityProcessorCount();
  if (uint32_t quota = CgroupCpuQuota("/sys/fs/cgroup", ReadSmallHostFile("/proc/self/cgroup")); quota > 0)
    count = std::min(count, quota);
  return std::max(1u, count);
}

void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

void LimitThreadAddressSpace() {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) == 0) {
    if (::pthread_attr_setstacksize(&attributes, size_t(2) << 20) == 0) ::pthread_setattr_default_np(&attributes);
    ::pthread_attr_destroy(&attributes);
  }
  ::mallopt(M_ARENA_MAX, 1);
}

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
    if (errno == EFBIG)
      error += Format(" (the file-size limit of this process, ulimit -f, is below its %zu bytes)", image.size());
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
  if (!copied) {
    error = "cannot copy " + hostPath + " into a memory file: " + std::strerror(errno);
    if (errno == EFBIG)
      error += Format(" (the file-size limit of this process, ulimit -f, is below its %llu bytes)",
                      static_cast<unsigned long long>(size));
  }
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
