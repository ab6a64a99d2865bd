/*
 * Finds .NET Framework folders, their tools and installed Visual Studio editions from the
 * machine's registry and files. A TNet4Platform first turns its registration text into the
 * framework versions and editions to look for. TToolPaths::Init then takes that platform, collects
 * the framework folders and searches them for tools, so the folders must come first. What is not
 * found stays empty and raises no error. The platform also adds and removes assembly folder
 * registrations, where registry errors are traced and not passed on.
 */
#include "platform/netfx_detection.h"

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"

namespace velmora {
namespace {

// The leading backslash makes these paths relative to the root key, whatever key is open. Those
// that end in a backslash are prefixes for a version or subkey; on its own such a path still
// opens, since empty parts are dropped.
const char* const kFrameworkKey = "\\SOFTWARE\\Microsoft\\.NETFramework\\";
const char* const kPolicyKey = "\\SOFTWARE\\Microsoft\\.NETFramework\\Policy\\";
const char* const kNdp4FullKey = "\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";
const char* const kFullEditionsKey = "\\SOFTWARE\\Microsoft\\VisualStudio\\";
const char* const kExpressEditionsKey = "\\SOFTWARE\\Microsoft\\";
const char* const kFullEditionName = "Microsoft Visual Studio .NET";

// `token` is what InitEditions looks for in the registration text. The subkeys are appended to
// kFullEditionsKey or kExpressEditionsKey.
struct TEditionRow {
  const char* token;
  const char* fullSubKey;
  std::vector<std::pair<const char*, const char*>> express;  // subkey, executable
};

const std::vector<TEditionRow>& EditionTable() {
  static const std::vector<TEditionRow> table = {
      {"VS100",
       "10.0",
       {{"VBExpress\\10.0", "VBExpress.exe"},
        {"VCSExpress\\10.0", "VCSExpress.exe"},
        {"VJSExpress\\10.0", "VJSExpress.exe"},
        {"VWDExpress\\10.0", "VWDExpress.exe"}}},
      {"VS110",
       "11.0",
       {{"VWDExpress\\11.0", "VWDExpress.exe"},
        {"WDExpress\\11.0", "WDExpress.exe"},
        {"VSWinExpress\\11.0", "VSWinExpress.exe"}}},
      {"VS120",
       "12.0",
       {{"VWDExpress\\12.0", "VWDExpress.exe"},
        {"WDExpress\\12.0", "WDExpress.exe"},
        {"VSWinExpress\\12.0", "VSWinExpress.exe"}}},
      {"VS140",
       "14.0",
       {{"VWDExpress\\14.0", "VWDExpress.exe"},
        {"WDExpress\\14.0", "WDExpress.exe"},
        {"VSWinExpress\\14.0", "VSWinExpress.exe"}}},
  };
  return table;
}

// An empty folder also gets a backslash and becomes "\".
std::string WithBackslash(const std::string& folder) {
  return !folder.empty() && folder.back() == '\\' ? folder : folder + "\\";
}

// Leaves one backslash at the joint: "C:\VS\" and "\devenv.exe" give "C:\VS\devenv.exe". Only one
// leading backslash is taken off the name.
std::string JoinFolderAndName(const std::string& folder, std::string name) {
  if (!name.empty() && name.front() == '\\') name.erase(0, 1);
  return WithBackslash(folder) + name;
}

// A missing key, a missing value and a value that is no string all give "". It uses a handle of
// its own, so no caller's current key changes.
std::string ReadStringOf(TMachine& machine, const std::string& key, const std::string& name) {
  TRegistry registry(machine, rv32, kHKLM);
  std::string value;
  if (registry.OpenKeyReadOnly(key)) registry.TryReadString(name, value);
  return value;
}

}  // namespace

bool DetectWow64() { return true; }

TPlatform::TPlatform(TMachine& onMachine, std::string vsRegistrationText)
    : machine(onMachine), vsRegistration(std::move(vsRegistrationText)) {}

TNet4Platform::TNet4Platform(TMachine& onMachine, std::string vsRegistrationText)
    : TPlatform(onMachine, std::move(vsRegistrationText)) {
  isWow64 = DetectWow64();
  // Needs `vsRegistration`, which the base constructor has already set.
  InitEditions();
}

void TNet4Platform::InitEditions() {
  // The editions follow the order of the table, not that of the text. "VS100 VS140" adds two full
  // editions and 4 + 3 express ones. The search is case-sensitive, and each call appends, so a
  // second call would add everything twice.
  for (const TEditionRow& row : EditionTable()) {
    if (vsRegistration.find(row.token) == std::string::npos) continue;
    fullEditions.push_back(std::make_unique<TVSEdition>(TVSEdition{row.fullSubKey, "devenv.exe", kFullEditionName}));
    for (const auto& [subKey, exeName] : row.express)
      expressEditions.push_back(std::make_unique<TVSEdition>(TVSEdition{subKey, exeName, ""}));
  }
  frameworkVersions.push_back("v4.0");
  assemblyFoldersKey = "\\SOFTWARE\\Microsoft\\.NETFramework\\v4.0.30319\\AssemblyFoldersEx\\";
}

bool TNet4Platform::IsFrameworkFolder(const std::string& folder) const {
  // The version is matched anywhere in the path, and the folder must exist as well.
  return folder.find("v4.0.30319") != std::string::npos && FolderExists(machine, folder);
}

void TNet4Platform::RegisterAssemblyFolder(TRegistry& registry, const std::string& name,
                                           const std::string& frameworkFolder) {
  try {
    // The parent key is not created when missing; without it nothing is registered.
    if (!registry.KeyExists(assemblyFoldersKey)) return;
    if (!registry.OpenKey(assemblyFoldersKey + name, true)) return;
    // The empty name is the key's default value. Afterwards `registry` has no open key, so a
    // caller must open its own again.
    registry.WriteString("", frameworkFolder);
    registry.CloseKey();
  } catch (const ERegistryError& e) {
    // The write may have failed with the key open, so it is closed here too.
    registry.CloseKey();
    machine.Trace().TraceError("Cannot register the assembly folder " + name + " - " + e.what(), 0);
  }
}

void TNet4Platform::UnregisterAssemblyFolder(TRegistry& registry, const std::string& name) {
  try {
    // A registration that is already gone only makes DeleteKey return false, so removing it twice
    // is harmless.
    registry.DeleteKey(assemblyFoldersKey + name);
  } catch (const ERegistryError& e) {
    machine.Trace().TraceError("Cannot remove the assembly folder registration " + name + " - " + e.what(), 0);
  }
}

void TToolPaths::Init(TPlatform& forPlatform) {
  // Only the address is kept: the platform must outlive this object's use of it, as
  // FindInstalledEditions and RequiredFrameworkText read it later.
  platform = &forPlatform;
  FindFrameworkFolders();
  regAsm = FindToolInFrameworks("regasm.exe");
  FindNGen();
  installUtil = FindToolInFrameworks("InstallUtil.exe");
  installedVS = FindInstalledEditions(false);
}

void TToolPaths::FindFrameworkFolders() {
  frameworkFolders.clear();
  std::string installRoot = ReadStringOf(machine_, kFrameworkKey, "InstallRoot");
  ITraceLog& trace = machine_.Trace();
  trace.TraceWrite(tkStepBegin, "Framework versions:");
  std::vector<std::string> candidates;
  for (const std::string& version : platform->frameworkVersions) {
    TRegistry registry(machine_, rv32, kHKLM);
    if (!registry.OpenKeyReadOnly(kPolicyKey + version)) continue;
    // The names of the values, not their data, carry the release: "v4.0" with a value named
    // "30319" gives InstallRoot + "v4.0.30319\". InstallRoot is joined as it stands and so has to
    // end in a backslash.
    for (const std::string& release : registry.GetValueNames())
      candidates.push_back(Format("%s%s.%s\\", installRoot.c_str(), version.c_str(), release.c_str()));
  }
  for (const std::string& candidate : candidates) {
    // Rejected candidates are traced as well, which shows why a folder is not used.
    bool accepted = platform->IsFrameworkFolder(candidate);
    trace.TraceWriteF(tkValue, "%s - %s", candidate.c_str(), BoolToYesNo(accepted));
    if (accepted) frameworkFolders.push_back(candidate);
  }
  trace.TraceWrite(tkStepEnd, "");
}

std::string TToolPaths::FindToolInFrameworks(const std::string& fileName) const {
  // Searches from the back, so of several folders holding the tool the last one found wins. The
  // folders already end in a backslash.
  for (auto folder = frameworkFolders.rbegin(); folder != frameworkFolders.rend(); ++folder)
    if (FileExists(machine_, *folder + fileName)) return *folder + fileName;
  return {};
}

void TToolPaths::FindNGen() {
  // Cleared first, so that each early return leaves no path from an earlier search.
  ngen.clear();
  TRegistry registry(machine_, rv32, kHKLM);
  if (!registry.OpenKeyReadOnly(kNdp4FullKey)) return;
  uint32_t install = 0;
  std::string version, installPath;
  if (!registry.TryReadDword("Install", install) || install != 1) return;
  // rfind with position 0 tests for a prefix: "4.5.50709" passes, "4.6.1" does not.
  if (!registry.TryReadString("Version", version) || version.rfind("4.5", 0) != 0) return;
  registry.TryReadString("InstallPath", installPath);
  ngen = installPath + "ngen.exe";
}

std::string TToolPaths::RequiredFrameworkText() const {
  return platform ? Join(platform->frameworkVersions, " or ") : std::string();
}

// Full editions come before express ones. Each needs both an InstallDir in the registry and its
// program on disk, so an entry left behind by a removed edition is skipped. Before Init there is
// no platform and the list is empty.
std::vector<std::string> TToolPaths::FindInstalledEditions(bool templateTargetsOnly) const {
  std::vector<std::string> found;
  if (!platform) return found;
  auto lookUp = [&](const std::vector<std::unique_ptr<TVSEdition>>& editions, const std::string& root) {
    for (const auto& edition : editions) {
      if (templateTargetsOnly && !edition->templateTarget) continue;
      // For the first full edition this reads "\SOFTWARE\Microsoft\VisualStudio\10.0", which the
      // 32-bit view redirects to Wow6432Node.
      std::string installDir = ReadStringOf(machine_, root + edition->subKey, "InstallDir");
      if (installDir.empty()) continue;
      std::string program = JoinFolderAndName(installDir, edition->exeName);
      if (FileExists(machine_, program)) found.push_back(program);
    }
  };
  lookUp(platform->fullEditions, kFullEditionsKey);
  lookUp(platform->expressEditions, kExpressEditionsKey);
  return found;
}

// Traces what Init stored and searches for nothing itself, so it is of use only after Init.
void TToolPaths::LogState() const {
  ITraceLog& trace = machine_.Trace();
  trace.TraceWrite(tkStepBegin, "Paths state:");
  trace.TraceWrite(tkValue, "installutil=" + installUtil);
  trace.TraceWrite(tkValue, "regasm=" + regAsm);
  for (const std::string& program : installedVS) trace.TraceWrite(tkValue, "Installed VS=" + program);
  trace.TraceWrite(tkStepEnd, "");
}

}  // namespace velmora
