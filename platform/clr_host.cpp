/*
 * Decides from the registry and the disk whether the .NET 4 runtime is present, and records when a
 * caller obtained it as the legacy host, a flag that is set on success and not cleared here.
 */
#include "platform/clr_host.h"

#include "base/trace_log.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"

namespace velmora {
namespace {

constexpr char kFrameworkKey[] = "\\SOFTWARE\\Microsoft\\.NETFramework\\";
constexpr char kPolicyV40Key[] = "\\SOFTWARE\\Microsoft\\.NETFramework\\Policy\\v4.0\\";
constexpr char kRelease[] = "30319";

}  // namespace

std::optional<TClrRuntimeInfo> TClrHost::GetRuntimeInfo() const {
  TRegistry registry(machine_, rv32);
  std::string installRoot;
  if (registry.OpenKeyReadOnly(kFrameworkKey)) registry.TryReadString("InstallRoot", installRoot);
  bool registered = registry.OpenKeyReadOnly(kPolicyV40Key) && registry.ValueExists(kRelease);
  registry.CloseKey();
  // InstallRoot may come with or without its final backslash; both forms give one folder, root
  // plus "v4.0.30319\". An empty root stays empty and is refused below, since the folder would
  // then be a relative path.
  if (!installRoot.empty() && installRoot.back() != '\\') installRoot += '\\';
  std::string folder = installRoot + kClrRuntimeVersion + "\\";
  if (registered && !installRoot.empty() && FolderExists(machine_, folder))
    return TClrRuntimeInfo{kClrRuntimeVersion, folder};
  machine_.Trace().TraceWriteF(tkValue, "%s calling failed - %d", "ICLRMetaHost.GetRuntime", kClrRuntimeNotFound);
  return std::nullopt;
}

std::optional<TClrRuntimeInfo> TClrHost::GetCorRuntimeHost() {
  std::optional<TClrRuntimeInfo> runtime = GetRuntimeInfo();
  if (runtime) legacyHostStarted_ = true;
  return runtime;
}

}  // namespace velmora
