/*
 * The folder tree itself is the database: Entries walks the three roots and rebuilds each entry
 * from its folder names, and nothing is cached between calls. Uninstalling and querying parse a
 * display name, filter that walk through Matching and act on the first hit. Installing goes the
 * other way, from the metadata in the image to a folder path through EntryFor. The registry
 * notifications follow the file changes, and a registry error there is traced without changing the
 * result.
 */
#include "platform/assembly_cache.h"

#include <algorithm>
#include <ctime>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"
#include "platform/shell.h"

namespace velmora {
namespace {

constexpr TGacRoot kRoots[] = {grMsil, gr32, gr64};
constexpr size_t kTokenDigits = 16;

std::string Trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

// The parts of a display name, split at commas that no backslash escapes;
// escapes are resolved.
std::vector<std::string> DisplayNameParts(std::string_view text) {
  // Starts with one empty part, so the caller can read parts[0] even for an empty text. "a\,b,
  // Version=1" gives "a,b" and " Version=1"; a backslash at the very end is kept as a character.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      parts.back() += text[++i];
    } else if (text[i] == ',') {
      parts.emplace_back();
    } else {
      parts.back() += text[i];
    }
  }
  return parts;
}

bool KnownArchitecture(const std::string& architecture) {
  for (const char* known : {"msil", "x86", "amd64", "ia64"})
    if (SameTextAscii(architecture, known)) return true;
  return false;
}

// An architecture left out of the query matches all roots. GAC_64 answers to both amd64 and ia64,
// since the root alone does not tell them apart.
bool ArchitectureMatches(const std::string& architecture, TGacRoot root) {
  if (architecture.empty()) return true;
  switch (root) {
    case grMsil:
      return SameTextAscii(architecture, "msil");
    case gr32:
      return SameTextAscii(architecture, "x86");
    case gr64:
      return SameTextAscii(architecture, "amd64") || SameTextAscii(architecture, "ia64");
  }
  return false;
}

bool Matches(const TAssemblyNameQuery& query, const TStoreEntry& entry) {
  if (!SameName(query.name, entry.name)) return false;
  if (!query.version.empty() && query.version != entry.version) return false;
  if (!query.culture.empty()) {
    // Entries store the neutral culture as an empty string, so "neutral" in a query has to be
    // tested against emptiness and not against the text.
    bool neutral = SameTextAscii(query.culture, "neutral");
    if (neutral ? !entry.culture.empty() : !SameTextAscii(query.culture, entry.culture)) return false;
  }
  if (!query.publicKeyToken.empty() && !SameTextAscii(query.publicKeyToken, entry.publicKeyToken)) return false;
  return ArchitectureMatches(query.architecture, entry.root);
}

// "v4.0_<version>_<culture>_<token>" into the entry; false for other names.
bool ParseVersionFolder(const std::string& folderName, TStoreEntry& entry) {
  const std::string prefix = "v4.0_";
  // The 3 stands for the shortest remainder: one version character, the separator after it and the
  // one before the token, with an empty culture. That makes 24 characters the minimum, and it
  // keeps the substring arithmetic below from underflowing.
  if (!folderName.starts_with(prefix) || folderName.size() < prefix.size() + kTokenDigits + 3) return false;
  size_t tokenStart = folderName.size() - kTokenDigits;
  if (folderName[tokenStart - 1] != '_') return false;
  std::string middle = folderName.substr(prefix.size(), tokenStart - 1 - prefix.size());
  size_t separator = middle.find('_');
  if (separator == std::string::npos || separator == 0) return false;
  entry.version = middle.substr(0, separator);
  entry.culture = middle.substr(separator + 1);
  entry.publicKeyToken = folderName.substr(tokenStart);
  return true;
}

// The entry's assembly file: <Name>.dll or <Name>.exe in the folder.
std::string FindAssemblyFile(TMachine& machine, const std::string& folder, const std::string& name) {
  std::vector<TFolderEntry> files;
  if (!ListFolderEntries(machine, folder, files)) return {};
  for (const TFolderEntry& file : files) {
    if (file.isFolder) continue;
    if (SameName(file.name, name + ".dll") || SameName(file.name, name + ".exe")) return folder + "\\" + file.name;
  }
  return {};
}

std::string ArchitectureSuffix(TGacRoot root) {
  switch (root) {
    case grMsil:
      return "msil";
    case gr32:
      return "x86";
    case gr64:
      return "x64";
  }
  return {};
}

// The time as a FILETIME: 100-nanosecond units since 1601, little-endian.
std::string FileTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // 11644473600 is the number of seconds from 1601 to 1970, so the Unix epoch itself becomes
  // 116444736000000000 ticks.
  uint64_t ticks = (uint64_t(now.tv_sec) + 11644473600ull) * 10000000ull + uint64_t(now.tv_nsec) / 100;
  std::string bytes(8, '\0');
  // Shifting puts the lowest byte first whatever the byte order of the host.
  for (int i = 0; i < 8; ++i) bytes[i] = char((ticks >> (8 * i)) & 0xFF);
  return bytes;
}

// Each piece counts up to its first character that is no digit, so "30319x" gives 30319 and "x"
// gives 0.
std::vector<int> VersionNumbers(std::string_view text) {
  std::vector<int> numbers;
  for (const std::string& piece : SplitDelimited(text, '.')) {
    int value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') break;
      value = value * 10 + (c - '0');
      // Stops long digit runs before the next multiplication could overflow an int; the value
      // stays below 10000010.
      if (value > 1000000) break;
    }
    numbers.push_back(value);
  }
  return numbers;
}

}  // namespace

bool ParseDisplayName(std::string_view text, TAssemblyNameQuery& query) {
  // Clears what an earlier call left. After a false return the query may be partly filled and must
  // not be used.
  query = {};
  std::vector<std::string> parts = DisplayNameParts(text);
  query.name = Trim(parts[0]);
  if (query.name.empty()) return false;
  for (size_t i = 1; i < parts.size(); ++i) {
    size_t equals = parts[i].find('=');
    if (equals == std::string::npos) return false;
    std::string key = Trim(std::string_view(parts[i]).substr(0, equals));
    std::string value = Trim(std::string_view(parts[i]).substr(equals + 1));
    // Quotes come off only as a matching pair, hence the minimum of two characters. Trimming came
    // first, so blanks inside the quotes are kept.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (SameTextAscii(key, "Version")) {
      query.version = value;
    } else if (SameTextAscii(key, "Culture")) {
      query.culture = value;
    } else if (SameTextAscii(key, "PublicKeyToken")) {
      query.publicKeyToken = value;
    } else if (SameTextAscii(key, "processorArchitecture")) {
      if (!KnownArchitecture(value)) return false;
      query.architecture = value;
    } else {
      return false;
    }
  }
  return true;
}

bool NeedsNewerRuntime(std::string_view runtimeVersion) {
  std::string_view text = runtimeVersion;
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::vector<int> wanted = VersionNumbers(text);
  std::vector<int> loaded = VersionNumbers(std::string_view(kLoadedRuntimeVersion).substr(1));
  // The first differing number decides, and only the numbers both versions have are compared.
  // Against 4.0.30319, "v4.5" is newer because 5 > 0, "v2.0.50727" is older because 2 < 4, and
  // "v4" counts as not newer.
  for (size_t i = 0; i < std::min(wanted.size(), loaded.size()); ++i)
    if (wanted[i] != loaded[i]) return wanted[i] > loaded[i];
  return false;
}

std::string TStoreEntry::DisplayName() const {
  return name + ", Version=" + version + ", Culture=" + (culture.empty() ? "neutral" : culture) +
         ", PublicKeyToken=" + publicKeyToken + ", processorArchitecture=" +
         (root == grMsil ? "MSIL"
          : root == gr32 ? "x86"
                         : "AMD64");
}

std::string TStoreEntry::NotificationValueName() const {
  return name + "," + version + "," + culture + "," + publicKeyToken + "," + ArchitectureSuffix(root);
}

std::vector<TStoreEntry> TAssemblyStore::Entries() {
  std::vector<TStoreEntry> entries;
  for (TGacRoot root : kRoots) {
    std::string rootFolder = std::string(kRootFolder) + "\\" + GacRootName(root);
    std::vector<TFolderEntry> names;
    // A root or name folder that cannot be listed is skipped, so an absent store gives an empty
    // list and no error.
    if (!ListFolderEntries(machine_, rootFolder, names)) continue;
    for (const TFolderEntry& name : names) {
      if (!name.isFolder) continue;
      std::string nameFolder = rootFolder + "\\" + name.name;
      std::vector<TFolderEntry> versions;
      if (!ListFolderEntries(machine_, nameFolder, versions)) continue;
      for (const TFolderEntry& version : versions) {
        TStoreEntry entry;
        if (!version.isFolder || !ParseVersionFolder(version.name, entry)) continue;
        entry.name = name.name;
        entry.root = root;
        entry.folder = nameFolder + "\\" + version.name;
        // The entry is kept even when no file is found; Matching filters such entries out through
        // Installed.
        entry.file = FindAssemblyFile(machine_, entry.folder, entry.name);
        entries.push_back(std::move(entry));
      }
    }
  }
  return entries;
}

// Needs a signed identity: GacRelativeFolder is empty for an unsigned one, and the folder would
// then be the store's root. InstallAssembly returns before this call for unsigned images.
TStoreEntry TAssemblyStore::EntryFor(const TAssemblyIdentity& identity) {
  TStoreEntry entry;
  entry.name = identity.name;
  entry.version = identity.version;
  entry.culture = identity.IsNeutral() ? "" : identity.culture;
  entry.publicKeyToken = identity.publicKeyToken;
  entry.root = identity.root;
  entry.folder = std::string(kRootFolder) + "\\" + GacRelativeFolder(identity);
  entry.file = AssemblyFileOf(entry);
  return entry;
}

std::string TAssemblyStore::AssemblyFileOf(const TStoreEntry& entry) {
  return FindAssemblyFile(machine_, entry.folder, entry.name);
}

std::vector<TStoreEntry> TAssemblyStore::Matching(const TAssemblyNameQuery& query) {
  std::vector<TStoreEntry> found;
  // Keeps the order of Entries, so a name that fits several roots yields its GAC_MSIL entry first,
  // and that is the one callers act on.
  for (TStoreEntry& entry : Entries())
    if (entry.Installed() && Matches(query, entry)) found.push_back(std::move(entry));
  return found;
}

uint32_t TAssemblyStore::InstallAssembly(std::string_view windowsPath) {
  TMachineFile file;
  std::string image;
  if (!file.Open(machine_, windowsPath, omRead) || !file.ReadAll(image)) return HResultFromWin32(MachineLastError());
  file.Close();
  TAssemblyIdentity identity;
  TIdentityResult result = ReadAssemblyIdentity(image, identity);
  if (result != irOk) return FusionResult(result);
  if (NeedsNewerRuntime(identity.runtimeVersion)) return COR_E_NEWER_RUNTIME;

  TStoreEntry entry = EntryFor(identity);
  bool program = SameTextAscii(ExtractFileExt(windowsPath), ".exe");
  // Replaces what EntryFor found: the extension follows the source file, and the base name comes
  // from the metadata, not from the source's file name.
  entry.file = entry.folder + "\\" + identity.name + (program ? ".exe" : ".dll");

  // Equal bytes skip the copy, but the notification below is still written with a new time.
  bool same = FileExists(machine_, entry.file) && ReadMachineFile(machine_, entry.file) == image;
  if (!same) {
    if (!CreateFolders(machine_, entry.folder)) return HResultFromWin32(MachineLastError());
    if (!CopyMachineFile(machine_, windowsPath, entry.file)) {
      // The code is taken before the cleanup makes file calls of its own. The name folder is tried
      // only once the version folder is gone, and RemoveEmptyFolder spares it while other versions
      // are in it.
      uint32_t code = HResultFromWin32(MachineLastError());
      // A new folder that did not get its file is not left behind.
      if (!FileExists(machine_, entry.file) && RemoveEmptyFolder(machine_, entry.folder))
        RemoveEmptyFolder(machine_, ExtractFileFolder(entry.folder));
      // A failed copy that left no error code must not come back as 0, which means success.
      return code == 0 ? kHrFail : code;
    }
  }
  try {
    WriteNotification(entry);
  } catch (const ERegistryError& e) {
    machine_.Trace().TraceWrite(tkValue, std::string("GACChangeNotification not written - ") + e.what());
  }
  return kHrOk;
}

uint32_t TAssemblyStore::UninstallAssembly(std::string_view displayName, TUninstallDisposition& disposition) {
  // Stays udUnknown when the name is invalid or the deletion fails for a reason other than the
  // file being in use.
  disposition = udUnknown;
  TAssemblyNameQuery query;
  if (!ParseDisplayName(displayName, query)) return FUSION_E_INVALID_NAME;
  std::vector<TStoreEntry> found = Matching(query);
  if (found.empty()) {
    disposition = udAlreadyUninstalled;
    return kHrFalse;
  }
  const TStoreEntry& entry = found.front();
  if (IsFileInUse(machine_, entry.file)) {
    disposition = udStillInUse;
    return kHrFalse;
  }
  if (!DeleteMachineFile(machine_, entry.file)) {
    // The file can become busy after the check above, so these two errors get the same answer as
    // that check.
    int code = MachineLastError();
    if (code == kErrorAccessDenied || code == kErrorSharingViolation) {
      disposition = udStillInUse;
      return kHrFalse;
    }
    return HResultFromWin32(code);
  }
  // As fusion does, the emptied folders stay; the caller cleans them.
  try {
    DeleteNotification(entry);
  } catch (const ERegistryError& e) {
    machine_.Trace().TraceWrite(tkValue, std::string("GACChangeNotification not deleted - ") + e.what());
  }
  disposition = udUninstalled;
  return kHrOk;
}

uint32_t TAssemblyStore::QueryAssemblyInfo(std::string_view displayName, TAssemblyInfo& info, size_t pathCapacity) {
  info = {};
  TAssemblyNameQuery query;
  if (!ParseDisplayName(displayName, query)) return FUSION_E_INVALID_NAME;
  std::vector<TStoreEntry> found = Matching(query);
  if (found.empty()) return HResultFromWin32(kErrorFileNotFound);
  // The 1 is for the terminating zero: with a capacity of 260, a path of 259 characters fits and
  // one of 260 does not. info is still empty on this return.
  if (found.front().file.size() + 1 > pathCapacity) return kHrInsufficientBuffer;
  info.flags = kAssemblyInfoInstalled;
  info.currentPath = found.front().file;
  return kHrOk;
}

void TAssemblyStore::WriteNotification(const TStoreEntry& entry) {
  TRegistry registry(machine_, rv64);
  if (!registry.OpenKey(kNotificationKey, true)) return;
  registry.WriteBinary(entry.NotificationValueName(), FileTimeNow());
  registry.CloseKey();
}

void TAssemblyStore::DeleteNotification(const TStoreEntry& entry) {
  TRegistry registry(machine_, rv64);
  // Without the key there is no value to remove, so this returns quietly.
  if (!registry.OpenKey(kNotificationKey, false)) return;
  registry.DeleteValue(entry.NotificationValueName());
  registry.CloseKey();
}

}  // namespace velmora
