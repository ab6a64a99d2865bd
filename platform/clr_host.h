// CLR hosting: the .NET 4 runtime as the machine registers it, and the
// legacy runtime host that carries the wizard. One TClrHost belongs to one
// session: whether the legacy host was handed out is the session's state
// (from then on, assemblies are removed from the cache by display names
// without a processor architecture), not the process's.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

class TMachine;

// The runtime version asked for everywhere.
inline constexpr char kClrRuntimeVersion[] = "v4.0.30319";

// The HRESULT of a runtime that the machine does not register
// (CLR_E_SHIM_RUNTIME).
inline constexpr int32_t kClrRuntimeNotFound = static_cast<int32_t>(0x80131700u);

struct TClrRuntimeInfo {
  std::string version;  // "v4.0.30319"
  std::string folder;   // its framework folder, ending with "\"
};

class TClrHost {
 public:
  explicit TClrHost(TMachine& machine) : machine_(machine) {}
  TClrHost(const TClrHost&) = delete;
  TClrHost& operator=(const TClrHost&) = delete;

  // The .NET 4 runtime: registered under the framework's policy key with its
  // folder present (32-bit view). None otherwise, with the "calling failed"
  // note of the runtime lookup in the machine's trace.
  std::optional<TClrRuntimeInfo> GetRuntimeInfo() const;

  // The legacy runtime host of that runtime, for hosting the wizard; none
  // without the runtime. Handing it out sets the legacy-host-started flag.
  std::optional<TClrRuntimeInfo> GetCorRuntimeHost();

  bool LegacyHostStarted() const { return legacyHostStarted_; }

 private:
  TMachine& machine_;
  std::atomic<bool> legacyHostStarted_{false};
};

}  // namespace velmora
