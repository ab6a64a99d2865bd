/*
 * Resolves functions of shared libraries at run time through dlopen and dlsym, so a missing
 * library or symbol gives a trace line and a null pointer instead of stopping the program.
 */
#include "platform/dynamic_call.h"

#include <dlfcn.h>

#include "base/trace_log.h"

namespace velmora {

void* BindFunctionAddress(ITraceLog& trace, const std::string& library, const std::string& function,
                          const std::string& displayName) {
  // Never closed: bound pointers stay valid for the whole run.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // The traced code is a fixed 126, whatever reason dlopen had.
    trace.TraceWriteF(tkValue, "%s loading failed - %d", library.c_str(), kErrorModuleNotFound);
    return nullptr;
  }
  void* address = ::dlsym(handle, function.c_str());
  if (!address) {
    trace.TraceWriteF(tkValue, "%s address failed", (displayName.empty() ? function : displayName).c_str());
    return nullptr;
  }
  return address;
}

void LogCallFailed(ITraceLog& trace, const std::string& name, int code) {
  trace.TraceWriteF(tkValue, "%s calling failed - %d", name.c_str(), code);
}

}  // namespace velmora
