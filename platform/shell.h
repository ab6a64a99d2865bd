// File and shell helpers used by every step: paths, folders that are created
// and deleted without stopping at the first locked file, copying and moving
// with logged errors, shell folders, temporary names, opening documents,
// running programs and the operating-system checks. Paths are Windows paths
// of the machine. None of these functions throws: each reports through the
// trace log and its result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/paths.h"

namespace velmora {

// True unless proven otherwise: false only when this process cannot write the
// machine's registry or drive C.
bool IsAdministrator(TMachine& machine);

// The machine reports Windows 10 (10.0).
bool IsWindowsVersionAtLeast(int major, int minor);

// ---- paths ----------------------------------------------------------------

// Folder with a trailing backslash added when missing, then the name without
// one leading backslash.
std::string JoinPath(std::string_view folder, std::string_view name);
// The path without its first base.size() characters, then without everything
// up to and including its first backslash.
std::string RelativeArchivePath(std::string_view path, std::string_view base);
// The file name part ("C:\a\b.txt" -> "b.txt"), the folder part with its
// trailing backslash ("C:\a\"), and the name without its extension ("b").
std::string ExtractFileName(std::string_view path);
std::string ExtractFileFolder(std::string_view path);
std::string FileNameWithoutExt(std::string_view path);
// The extension with its dot (".txt"), empty when there is none.
std::string ExtractFileExt(std::string_view path);
std::string ChangeFileExt(std::string_view path, std::string_view extension);
bool HasWildcards(std::string_view text);
// Windows file-mask matching: "*" and "?" stand for characters, case is
// ignored as in file names, "*.*" matches every name.
bool MatchesMask(std::string_view name, std::string_view mask);

// ---- folders --------------------------------------------------------------

// Creates the folder with its missing parents; "Cannot create <folder>" is
// recorded as an error when that fails. True when the folder exists afterwards.
bool ForceFolder(TMachine& machine, const std::string& folder);
// ForceFolder when the folder does not exist.
bool EnsureFolder(TMachine& machine, const std::string& folder);
// A shell folder without trailing backslash.
std::string ShellFolder(TKnownFolder which);
// The temporary folder, with a trailing backslash.
std::string TempFolder();
// A new unique empty file "QX????.tmp" in the temporary folder ("" on failure).
std::string TempFileName(TMachine& machine);

enum TListMode { lmFiles = 1, lmFolders = 2, lmFilesAndFolders = 3 };
// Lists a folder's entries, or the entries matching a file mask in its
// folder. Order: the files of one folder are inserted one by one where the
// list ended when that folder's listing began (so they come out in reverse
// order of discovery, before the folder's subfolders); with recursion a
// subfolder's contents come before the subfolder itself, and folders are
// appended. With fullPaths each entry is base folder + name, else the name.
void ListFolder(TMachine& machine, const std::string& path, std::vector<std::string>& list, int mode, bool recursive,
                bool fullPaths);
bool IsFolderEmpty(TMachine& machine, const std::string& folder);

// ---- deleting -------------------------------------------------------------

// Deletes a file, a file mask or a folder tree; every failure is recorded as
// an error, one per line of the collected list.
void DeleteItem(TMachine& machine, const std::string& path);
// The same, adding "Cannot delete <path>" lines to errors. On success the
// lines added during this call are removed again.
bool DeleteItemCollect(TMachine& machine, const std::string& path, std::vector<std::string>& errors);
// DeleteItem of the folder (without trailing backslash) when it exists.
void DeleteFolderTree(TMachine& machine, const std::string& folder);
// DeleteFolderTree when the folder is empty.
void DeleteFolderIfEmpty(TMachine& machine, const std::string& folder);
// Removes the empty folders of a tree, deepest first, and its top when it
// ends up empty: every folder that holds a file stays, with its parents.
void RemoveEmptyFolders(TMachine& machine, const std::string& top);

enum TShellOperation { soMove = 1, soCopy = 2, soDelete = 3, soRename = 4 };
// One silent shell file operation on a file, a folder tree or a file mask
// (`to` is ignored for delete). False with "SHFileOperation failed - %d".
bool ShellFileOperation(TMachine& machine, TShellOperation operation, const std::string& from,
                        const std::string& to = "");
// Deletes the file or empty folder at the next restart.
bool MarkForDeletionAtRestart(TMachine& machine, const std::string& path);

// ---- copying and moving ---------------------------------------------------

// Copies, replacing the target; failure: "Cannot copy files from %s to %s
// error code %d" recorded.
bool CopyFileLogged(TMachine& machine, const std::string& from, const std::string& to);
// Copies count bytes from offset of the source into a new target (replacing
// it), in blocks of 1 MiB. The source may be open elsewhere. False, with a
// trace line, when the source holds fewer bytes or a file cannot be used.
bool CopyFileRange(TMachine& machine, const std::string& from, const std::string& to, uint64_t count, uint64_t offset);
constexpr size_t kCopyBlockSize = 1048576;
// Moves, replacing the target; failure: "Cannot move files from %s to %s
// error code %d" recorded.
bool MoveFileLogged(TMachine& machine, const std::string& from, const std::string& to);

// ---- shell and processes --------------------------------------------------

// Opens an address or document with xdg-open; a program inside the machine
// is started directly. The result is not reported.
void ShellOpen(TMachine& machine, const std::string& documentOrAddress);

// Running processes whose image is this program (this process included).
int CountRunningInstances(TMachine& machine, const std::string& programPath);
// Adds the image path of every other process whose image or mapped files lie
// below the folder (each once, ignoring case).
void ProcessesUsingFolder(TMachine& machine, const std::string& folder, std::vector<std::string>& list);

}  // namespace velmora
