// What the host tells about the running program and its user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

class TMachine;

// The host path that always names the running program's own file.
std::string RunningProgramHostPath();
// The running program's file as a Windows path of the machine.
std::string RunningProgramPath(const TMachine& machine);
// The current folder of the process as a Windows path of the machine.
std::string CurrentFolderPath(const TMachine& machine);

// The POSIX locale of the user's messages: LC_ALL, else LC_MESSAGES, else
// LANG; empty when none is set.
std::string UserLocaleName();

// The decimal separator of a locale ("de_DE" gives ","), from ICU's own
// data, so it does not depend on the locales the system has installed.
// Empty when the locale or ICU cannot tell.
std::u16string LocaleDecimalSeparator(const std::string& locale);

// The processors this process may use (at least 1): the processors of its
// affinity mask, fewer when a CPU quota of its control group (cgroup v2
// cpu.max, here or in a parent group) allows less than that.
uint32_t ProcessorCount();

// The parts of ProcessorCount, for tests. Whole processors a cpu.max text
// allows ("150000 100000" allows 2, "max 100000" none: 0); 0 also for text
// that is not a quota.
uint32_t ProcessorsOfCpuMax(std::string_view cpuMax);
// The smallest quota along the control group of /proc/self/cgroup's text
// ("0::/a/b": <cgroupRoot>/a/b/cpu.max, then <cgroupRoot>/a/cpu.max, then
// <cgroupRoot>/cpu.max); 0 when none is set.
uint32_t CgroupCpuQuota(const std::string& cgroupRoot, std::string_view selfCgroup);

// A limit on file sizes (ulimit -f) makes a write that passes it fail with
// EFBIG ("File too large"), reported like any failed write, instead of
// ending the process with SIGXFSZ. Called by the programs at their start.
void IgnoreFileSizeSignal();

// Keeps the address space of a process with many worker threads (the
// archive plug-in's decoders) in proportion to what it uses: threads start
// with stacks of 2 MiB, and the allocator keeps one arena (by default glibc
// gives each thread its own, reserving 64 MiB of address space apiece). An
// install then runs within an address-space limit as its memory does; the
// decoder threads allocate their buffers once, so sharing the arena costs
// nothing measurable.
void LimitThreadAddressSpace();

// True when standard error is a terminal a person reads (not a pipe or a file).
bool StandardErrorIsTerminal();

// A shared object loaded from bytes through an anonymous memory file: it is
// never written to a file system. Null with `error` when it cannot be loaded.
void* LoadModuleFromMemory(const std::string& name, std::string_view image, std::string& error);
// The same for an image that lies in a host file at [offset, offset + size):
// the kernel copies it into the memory file; this process never holds it.
void* LoadModuleFromFile(const std::string& name, const std::string& hostPath, uint64_t offset, uint64_t size,
                         std::string& error);
void* ModuleSymbol(void* module, const std::string& name);
// Points slot at the module's function of that name; false when it has none.
template <class F>
bool BindSymbol(void* module, F& slot, const char* name) {
  slot = reinterpret_cast<F>(ModuleSymbol(module, name));
  return slot != nullptr;
}

// A system library by its file name ("libcurl.so.4"); null when missing.
void* LoadSystemLibrary(const char* fileName);

// The table of a library's functions, for libraries loaded when first
// needed: loads the library the first time and fills the table with bind;
// null, then and later, when the library is missing or bind fails. The
// library stays loaded.
template <class TApi>
const TApi* LoadLibraryOnce(const char* fileName, bool (*bind)(void* library, TApi& api)) {
  static const TApi* const api = [&]() -> const TApi* {
    void* library = LoadSystemLibrary(fileName);
    if (!library) return nullptr;
    auto* loaded = new TApi;
    if (bind(library, *loaded)) return loaded;
    delete loaded;
    return nullptr;
  }();
  return api;
}

// False when the system reports a failure.
bool FreeModule(void* module);

}  // namespace velmora
