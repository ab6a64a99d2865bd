#include "platform/machine/host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void* LoadModuleFromMemory(const std::string& name, std::string_view image, std::string& error) {
  // An anonymous memory file holding the image, sealed against changes.
  int fd = ::memfd_create(("velmora-lib-" + name).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || !WriteAll(fd, image)) {
    error = std::string("cannot create a memory file: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The mapping stays valid without the descriptor.
  ::close(fd);
  if (!module) {
    const char* reason = ::dlerror();
    error = reason ? reason : "unknown error";
  }
  return module;
}

void* ModuleSymbol(void* module, const std::string& name) {
  ::dlerror();
  return ::dlsym(module, name.c_str());
}

bool FreeModule(void* module) { return !module || ::dlclose(module) == 0; }

}  // namespace velmora
