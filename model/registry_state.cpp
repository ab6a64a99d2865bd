// The parts of the product model that read or write the machine's registry.
#include "base/trace_log.h"
#include "model/product_info.h"
#include "platform/machine/registry.h"

namespace velmora {

bool TPrerequisite::IsPresent(TMachine& machine) const {
  static const std::string kPrefix = "HKEY_LOCAL_MACHINE";
  // The match is case-sensitive and covers the root name only. "HKEY_LOCAL_MACHINE\Software\X" is
  // opened as "\Software\X"; a matching text of up to 19 characters leaves an empty key, so "\" is
  // opened.
  if (registryKey.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  // The key is the rest after "HKEY_LOCAL_MACHINE\".
  std::string key = registryKey.size() > kPrefix.size() + 1 ? registryKey.substr(kPrefix.size() + 1) : std::string();
  TRegistry registry(machine, rv32, kHKLM);
  return registry.OpenKeyReadOnly("\\" + key);
}

void TVersionInfo::ReadState(TRegistry& registry, const std::string& key) {
  // One attempt per object: notRead drops before the key is opened, so a failed open is not
  // retried, and a rootDirectory that is already set is kept.
  bool mayRead = notRead && rootDirectory.empty();
  notRead = false;
  if (!mayRead) return;
  if (!registry.OpenKeyReadOnly(key)) return;
  std::string value;
  if (registry.TryReadString("RootDirectory", value)) rootDirectory = value;
  registry.CloseKey();
}

void TVersionInfo::WriteState(TRegistry& registry, ITraceLog& trace, const std::string& key,
                              const std::string& incompatibleProducts, int32_t build, const std::string& setupFilePath,
                              const std::string& rootDirectory) {
  bool opened = false;
  try {
    // OpenKey can fail by throwing or by returning false; both end in the same trace and return,
    // before CloseKey.
    opened = registry.OpenKey(key, true);
  } catch (const ERegistryError&) {
    opened = false;
  }
  if (!opened) {
    trace.TraceError("Cannot write to registry: " + key, 0);
    return;
  }
  try {
    registry.WriteString("RootDirectory", rootDirectory);
    registry.WriteDword("Build", static_cast<uint32_t>(build));
    registry.WriteString("SetupFilePath", setupFilePath);
    if (!incompatibleProducts.empty()) registry.WriteString("IncompatibleProducts", incompatibleProducts);
  } catch (const ERegistryError& e) {
    trace.TraceError("Cannot write to registry: " + key + " - " + e.what(), 0);
  }
  // Reached after a failed write too, since the catch above does not return; nothing here undoes
  // values already written.
  registry.CloseKey();
}

}  // namespace velmora
