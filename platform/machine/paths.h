// Windows paths of the machine and their host counterparts.
//
// Drives: C:\ is <root>/drive_c, Z:\ is the host's /, any other letter X is
// <root>/drive_x when that folder exists. Windows paths are case-insensitive
// and case-preserving: every component is matched against what exists on the
// host ignoring case (FoldName), the first exact match winning; components that
// do not exist yet keep their spelling. Both separators are accepted; the
// layer writes backslashes.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"

namespace velmora {

class TMachine;

// A Windows path that is malformed, relative, names a drive that does not
// exist, or leaves its drive's folder (through ".." or a symbolic link).
class EMachinePathError : public ESetupError {
 public:
  using ESetupError::ESetupError;
};

// "X:\a\b" from any spelling: both separators, "." and ".." resolved,
// repeated separators collapsed, the drive letter upper-case, no trailing
// backslash except on a drive root ("C:\"). A trailing separator is dropped.
// Throws EMachinePathError for a relative path or ".." above the drive root.
std::string NormalizeWindowsPath(std::string_view windowsPath);

// True for "X:\..." or "X:/..." (a drive letter, a colon and a separator).
bool IsAbsoluteWindowsPath(std::string_view path);

// The host path of a Windows path, resolved component by component ignoring
// case. Throws EMachinePathError (message names the path and the reason).
std::string ToHostPath(TMachine& machine, std::string_view windowsPath);

// The same without exceptions: false with `error` set.
bool TryToHostPath(TMachine& machine, std::string_view windowsPath, std::string& host, std::string& error);

// The Windows path of a host path (absolute; "." and ".." resolved lexically),
// on the most specific drive that holds it: a file below <root>/drive_c is
// C:\..., everything else outside the machine's drives is Z:\....
std::string ToWindowsPath(const TMachine& machine, std::string_view hostPath);

// Host folder of a drive letter ('C', 'z', ...), empty when there is no such drive.
std::string DriveHostFolder(const TMachine& machine, char letter);

// Shell folders of the machine.
enum TKnownFolder {
  kfProgramFiles,     // C:\Program Files (x86)
  kfCommonPrograms,   // C:\ProgramData\Microsoft\Windows\Start Menu\Programs
  kfCommonDocuments,  // C:\Users\Public\Documents
  kfSystemFolder,     // C:\Windows\System32
  kfTemp,             // C:\Windows\Temp
};

// The Windows path of a shell folder, without trailing backslash.
std::string KnownFolderPath(TKnownFolder folder);

// The temporary folder with its trailing backslash ("C:\Windows\Temp\").
std::string MachineTempFolder();

// The form names are compared in, ignoring case as Windows does: every
// character upper-cased by its simple one-to-one mapping (Unicode, not only
// ASCII). Used for file names and registry names alike.
std::string FoldName(std::string_view name);
bool SameName(std::string_view a, std::string_view b);

// Resolved folders are cached (each hit is checked with one lstat), and so
// are listings of folders in which names were looked up ignoring case (kept
// current by inotify). Code that renames or removes folders behind the
// layer's back may call this.
void ClearPathCache(TMachine& machine);

}  // namespace velmora
