// The machine's assembly cache: a fusion-style store of strong-named
// assemblies below C:\Windows\Microsoft.NET\assembly, one folder per identity:
//
//   GAC_MSIL|GAC_32|GAC_64\<Name>\v4.0_<Version>_<Culture>_<PublicKeyToken>\<Name>.dll
//
// (the culture left empty when neutral). The identity and the root come from
// the assembly's own CLI metadata. Installing and removing keep one value per
// entry under HKLM\SOFTWARE\Microsoft\Fusion\GACChangeNotification\Default in
// the 64-bit registry view, named "<Name>,<Version>,<Culture>,<Token>,<msil|x86|x64>".
//
// Entries are found by display name ("Name, Version=..., Culture=...,
// PublicKeyToken=..., processorArchitecture=..."); a part left out matches
// every entry. Results are HRESULT codes, 0 (S_OK) for success.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli_metadata.h"

namespace velmora {

class TMachine;

inline constexpr uint32_t kHrOk = 0;     // S_OK
inline constexpr uint32_t kHrFalse = 1;  // S_FALSE
inline constexpr uint32_t kHrUnexpected = 0x8000FFFF;
inline constexpr uint32_t kHrFail = 0x80004005;
inline constexpr uint32_t kHrInsufficientBuffer = 0x8007007A;
inline constexpr uint32_t COR_E_NEWER_RUNTIME = 0x8013101B;  // built for a newer runtime than the loaded one

// HRESULT_FROM_WIN32.
constexpr uint32_t HResultFromWin32(int code) {
  return code <= 0 ? uint32_t(code) : (uint32_t(code) & 0xFFFF) | 0x80070000u;
}

// What UninstallAssembly did with the entry.
enum TUninstallDisposition : uint32_t {
  udUnknown = 0,
  udUninstalled = 1,
  udStillInUse = 2,  // a running program maps the file: the entry stays
  udAlreadyUninstalled = 3,
};

// The runtime this store belongs to; assemblies built for a later one are refused.
inline constexpr const char* kLoadedRuntimeVersion = "v4.0.30319";

// A display name taken apart. Empty parts were not given.
struct TAssemblyNameQuery {
  std::string name;
  std::string version;
  std::string culture;  // "neutral" for the neutral culture
  std::string publicKeyToken;
  std::string architecture;
};

// False for a text that is no display name (empty name, a part without "=",
// an unknown part or processor architecture).
bool ParseDisplayName(std::string_view text, TAssemblyNameQuery& query);

// One folder of the store.
struct TStoreEntry {
  std::string name;
  std::string version;
  std::string culture;  // empty when neutral
  std::string publicKeyToken;
  TGacRoot root = grMsil;
  std::string folder;  // Windows path of the version folder
  std::string file;    // Windows path of the assembly file; empty when the folder lost it

  bool Installed() const { return !file.empty(); }
  // "Name, Version=..., Culture=..., PublicKeyToken=..., processorArchitecture=MSIL"
  std::string DisplayName() const;
  // The GACChangeNotification value of the entry.
  std::string NotificationValueName() const;
};

// The answer of QueryAssemblyInfo: bit 0 of flags set when installed.
inline constexpr uint32_t kAssemblyInfoInstalled = 1;
struct TAssemblyInfo {
  uint32_t flags = 0;
  std::string currentPath;
};

class TAssemblyStore {
 public:
  static constexpr const char* kRootFolder = "C:\\Windows\\Microsoft.NET\\assembly";
  static constexpr const char* kNotificationKey = "\\SOFTWARE\\Microsoft\\Fusion\\GACChangeNotification\\Default";

  explicit TAssemblyStore(TMachine& machine) : machine_(machine) {}

  // Copies the assembly (a Windows path) into its folder; an entry with the
  // same identity is replaced unless it has the same bytes. Refused: an
  // unsigned assembly (FUSION_E_PRIVATE_ASM_DISALLOWED), a damaged or non-.NET
  // file (the reader's code), one built for a newer runtime
  // (COR_E_NEWER_RUNTIME); a file that cannot be read or written gives the
  // Windows error as HRESULT.
  uint32_t InstallAssembly(std::string_view windowsPath);

  // Removes the first installed entry the display name matches. Disposition
  // 1 with S_OK; 3 with S_FALSE when nothing installed matches; 2 with
  // S_FALSE when a running program maps the file (nothing is removed).
  uint32_t UninstallAssembly(std::string_view displayName, TUninstallDisposition& disposition);

  // The first installed entry the display name matches. The path must fit
  // into `pathCapacity` characters with its terminating zero.
  uint32_t QueryAssemblyInfo(std::string_view displayName, TAssemblyInfo& info, size_t pathCapacity = 260);

  // The entry of the identity, installed or not: its folder, and its file
  // when the folder holds it.
  TStoreEntry EntryFor(const TAssemblyIdentity& identity);
  // The assembly file (<Name>.dll or <Name>.exe) in the entry's folder; empty
  // when there is none.
  std::string AssemblyFileOf(const TStoreEntry& entry);

  // Every version folder of the store, installed or not, in store order
  // (GAC_MSIL, GAC_32, GAC_64; names and versions sorted ignoring case).
  std::vector<TStoreEntry> Entries();

 private:
  std::vector<TStoreEntry> Matching(const TAssemblyNameQuery& query);
  void WriteNotification(const TStoreEntry& entry);
  void DeleteNotification(const TStoreEntry& entry);

  TMachine& machine_;
};

// True when the metadata's runtime version ("v4.0.30319") is later than the
// loaded runtime's.
bool NeedsNewerRuntime(std::string_view runtimeVersion);

}  // namespace velmora
