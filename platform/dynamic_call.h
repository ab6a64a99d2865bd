// Calling functions of system libraries that may be missing: the library is
// loaded by name (searched the usual way) and stays loaded.
#pragma once

#include <string>

namespace velmora {

class ITraceLog;

// Windows error code reported when a library cannot be loaded.
constexpr int kErrorModuleNotFound = 126;

// Looks the function up; traces "%s loading failed - %d" or "%s address
// failed" (the display name when given, else the function name).
void* BindFunctionAddress(ITraceLog& trace, const std::string& library, const std::string& function,
                          const std::string& displayName = "");

// Sets `pointer` and returns true when the function was found.
template <typename TFunction>
bool BindFunction(ITraceLog& trace, const std::string& library, const std::string& function, TFunction*& pointer,
                  const std::string& displayName = "") {
  pointer = reinterpret_cast<TFunction*>(BindFunctionAddress(trace, library, function, displayName));
  return pointer != nullptr;
}

// Traces "%s calling failed - %d".
void LogCallFailed(ITraceLog& trace, const std::string& name, int code);

}  // namespace velmora
