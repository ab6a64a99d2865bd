/*
 * Answers the installer's shell-level questions on a Linux host: splitting and joining Windows
 * paths, matching masks, creating and listing folders, opening documents and finding processes
 * that hold a folder. The path helpers work purely on text, while the folder and process functions
 * pass the machine on to the platform/machine layer. Listing builds on both: a path is split into
 * folder and mask, then entries are filtered through the mask matcher. Opening a target either
 * starts a program of the machine or hands the target to the host's desktop. Failures of folder
 * creation and of opening go to the trace log.
 */
#include "platform/shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/processes.h"
#include "platform/process_runner.h"
#include "platform/utf16.h"

extern char** environ;

namespace velmora {
namespace {

// The machine is Windows 10.0.
constexpr int kWindowsMajor = 10;
constexpr int kWindowsMinor = 0;

bool IsPathDelimiter(char c) { return c == '\\' || c == '/' || c == ':'; }

// Index of the first character after the last delimiter: 0 when there is none, the full length
// when the path ends with one. A colon counts too, so "C:a.txt" gives 2.
size_t FileNameStart(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !IsPathDelimiter(path[i - 1])) --i;
  return i;
}

std::string WithTrailingBackslash(std::string_view folder) {
  std::string result(folder);
  if (result.empty() || (result.back() != '\\' && result.back() != '/')) result += '\\';
  return result;
}

// Matches characters (not bytes) of names already folded to one case.
bool GlobMatch(std::u32string_view name, std::u32string_view mask) {
  // starMask and starName remember the latest '*' and where its match began. On a mismatch the
  // star takes one more character and matching resumes behind it. With name "ABAC" and mask "*AC",
  // the first "A" fits but "B" fails against "C"; the star then grows to "AB" and "AC" matches.
  // Only the latest star is ever retried, so no recursion is needed.
  size_t n = 0, m = 0, starMask = std::u32string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
      ++n, ++m;
    } else if (m < mask.size() && mask[m] == U'*') {
      starMask = m++;
      starName = n;
    } else if (starMask != std::u32string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  // With the name used up, leftover stars match nothing, but any other leftover mask character
  // means the name was too short.
  return m == mask.size();
}

}  // namespace

bool IsAdministrator(TMachine& machine) { return MachineAdministrator(machine); }

bool IsWindowsVersionAtLeast(int major, int minor) {
  // The minor version counts only when the major versions are equal: 6.1 is met by 10.0, while
  // 10.1 is not.
  return kWindowsMajor > major || (kWindowsMajor == major && kWindowsMinor >= minor);
}

// ---- paths ----------------------------------------------------------------

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string result(folder);
  // Exactly one backslash joins the two: "C:\A" and "\b" give "C:\A\b". An empty folder yields a
  // path starting with a backslash.
  if (result.empty() || result.back() != '\\') result += '\\';
  if (!name.empty() && name.front() == '\\') name.remove_prefix(1);
  return result.append(name);
}

// Cuts by the length of base without comparing the text, so path must really start with base. The
// cut then extends through the next backslash: "C:\Data\Sub\a.txt" gives "Sub\a.txt" for base
// "C:\Data", but only "a.txt" for "C:\Data\".
std::string RelativeArchivePath(std::string_view path, std::string_view base) {
  std::string_view rest = path.substr(std::min(base.size(), path.size()));
  size_t slash = rest.find('\\');
  return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

std::string ExtractFileName(std::string_view path) { return std::string(path.substr(FileNameStart(path))); }

// Keeps the closing delimiter, so this result and ExtractFileName put together give the path
// again.
std::string ExtractFileFolder(std::string_view path) { return std::string(path.substr(0, FileNameStart(path))); }

std::string ExtractFileExt(std::string_view path) {
  size_t start = FileNameStart(path);
  size_t dot = path.rfind('.');
  // A dot before the file name belongs to a folder: "C:\v1.2\readme" has no extension.
  if (dot == std::string_view::npos || dot < start) return "";
  return std::string(path.substr(dot));
}

// The new extension brings its own dot; an empty one just strips the old.
std::string ChangeFileExt(std::string_view path, std::string_view extension) {
  std::string_view stem = path.substr(0, path.size() - ExtractFileExt(path).size());
  return std::string(stem).append(extension);
}

std::string FileNameWithoutExt(std::string_view path) { return ChangeFileExt(ExtractFileName(path), ""); }

bool HasWildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool MatchesMask(std::string_view name, std::string_view mask) {
  // By Windows custom "*.*" also covers names without a dot, which GlobMatch would reject because
  // it needs a literal dot.
  if (mask == "*.*" || mask == "*") return true;
  return GlobMatch(Utf8ToUtf32(FoldName(name)), Utf8ToUtf32(FoldName(mask)));
}

// ---- folders --------------------------------------------------------------

bool ForceFolder(TMachine& machine, const std::string& folder) {
  // Folders have no content-indexing attribute on the host: nothing to set.
  if (CreateFolders(machine, folder)) return true;
  machine.Trace().TraceError("Cannot create " + folder, 0);
  return false;
}

bool EnsureFolder(TMachine& machine, const std::string& folder) {
  return FolderExists(machine, folder) || ForceFolder(machine, folder);
}

std::string ShellFolder(TKnownFolder which) { return KnownFolderPath(which); }

std::string TempFolder() { return MachineTempFolder(); }

std::string TempFileName(TMachine& machine) { return CreateTempFileName(machine); }

namespace {

// Lists the entries of `base` (with its trailing backslash) that match the
// mask, descending into every folder when recursive.
void ListFolderEntriesMatching(TMachine& machine, const std::string& base, const std::string& mask,
                               std::vector<std::string>& list, int mode, bool recursive, bool fullPaths) {
  std::vector<TFolderEntry> entries;
  if (!ListFolderEntries(machine, base, entries)) return;
  // Taken before any recursion, so this folder's files end up ahead of everything its sub-folders
  // add.
  size_t filesAt = list.size();
  std::vector<std::string> files;
  for (const TFolderEntry& entry : entries) {
    if (!MatchesMask(entry.name, mask)) continue;
    std::string item = fullPaths ? base + entry.name : entry.name;
    if (entry.isFolder) {
      // The sub-folder's own entries, never the mask's folder again: a
      // folder the machine refuses to enter (a link out of its drive) would
      // otherwise be listed without end.
      if (recursive) ListFolderEntriesMatching(machine, base + entry.name + "\\", "*", list, mode, recursive, fullPaths);
      // Pushed after the recursive call, so a folder follows its own contents and a caller
      // deleting in list order meets it once they are gone. For a folder with a.txt, b.txt and Sub
      // holding c.txt, found in that order, the list is b.txt, a.txt, c.txt, Sub.
      if (mode & lmFolders) list.push_back(item);
    } else if (mode & lmFiles) {
      files.push_back(item);
    }
  }
  // Each file was inserted at filesAt in turn: the last found comes first.
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(filesAt), files.rbegin(), files.rend());
}

}  // namespace

// Appends to list without clearing it. An existing folder is listed whole; anything else is read
// as folder plus mask, such as "C:\Temp\*.log". The mask also filters the folders to descend into,
// but only at the top level. Without fullPaths even recursive results are bare names.
void ListFolder(TMachine& machine, const std::string& path, std::vector<std::string>& list, int mode, bool recursive,
                bool fullPaths) {
  bool isFolder = FolderExists(machine, path);
  std::string base = isFolder ? WithTrailingBackslash(path) : ExtractFileFolder(path);
  std::string mask = isFolder ? std::string(1, '*') : ExtractFileName(path);
  // No folder part, or a path ending in a delimiter that is no existing folder, adds nothing.
  if (base.empty() || mask.empty()) return;
  ListFolderEntriesMatching(machine, base, mask, list, mode, recursive, fullPaths);
}

// A folder whose entries cannot be listed also counts as empty, because the list then stays empty.
bool IsFolderEmpty(TMachine& machine, const std::string& folder) {
  std::vector<std::string> entries;
  ListFolder(machine, folder, entries, lmFilesAndFolders, false, false);
  return entries.empty();
}

// ---- shell and processes --------------------------------------------------

namespace {

// "http://...", "mailto:...": a scheme of two or more letters, then a colon.
bool IsAddress(std::string_view text) {
  size_t colon = text.find(':');
  // Needing two characters before the colon keeps drive letters such as "C:" from passing as a
  // scheme.
  if (colon == std::string_view::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

// Runs xdg-open with one argument, without a shell; the child is reaped in
// the background.
void OpenWithDesktop(TMachine& machine, const std::string& target) {
  std::string program = "xdg-open";
  std::vector<char*> argv{program.data(), const_cast<char*>(target.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // The p variant looks xdg-open up in PATH. It gets this process's environment unchanged, unlike
  // children of StartApp, which have the machine root added. The error comes back as the return
  // value, not in errno.
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    machine.Trace().TraceWriteF(tkValue, "ShellOpen %s failed - %d", target.c_str(), StartErrorCode(rc));
    return;
  }
  // Without a wait the ended child would stay a zombie. The thread copies pid because it outlives
  // this call, and the exit status is dropped, so a failure inside xdg-open is not traced.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

void ShellOpen(TMachine& machine, const std::string& documentOrAddress) {
  const std::string& target = documentOrAddress;
  // Never an option of xdg-open.
  if (target.empty() || target.front() == '-') {
    machine.Trace().TraceWriteF(tkValue, "ShellOpen %s failed - %d", target.c_str(), kErrorInvalidParameter);
    return;
  }
  if (IsAbsoluteWindowsPath(target)) {
    if (IsProgramFileName(target)) {
      // Nobody waits for the program, so its handle is released at once; it runs on and is reaped
      // later. A failed start gives the invalid handle, which CloseProcessHandle ignores.
      CloseProcessHandle(StartApp(machine, target, ""));
      return;
    }
    std::string host, error;
    // xdg-open is a host program and cannot read a Windows path, so the document's host path is
    // passed instead.
    if (!TryToHostPath(machine, target, host, error)) {
      machine.Trace().TraceWriteF(tkValue, "ShellOpen %s failed - %s", target.c_str(), error.c_str());
      return;
    }
    OpenWithDesktop(machine, host);
    return;
  }
  if (IsAddress(target)) {
    OpenWithDesktop(machine, target);
    return;
  }
  machine.Trace().TraceWriteF(tkValue, "ShellOpen %s failed - %d", target.c_str(), kErrorFileNotFound);
}

int CountRunningInstances(TMachine& machine, const std::string& programPath) {
  return static_cast<int>(FindProgramInstances(machine, programPath).size());
}

// Adds each program once, however many of its processes use the folder. Entries already in list
// count as known, so calls for several folders can share one list. Processes without an image path
// are left out.
void ProcessesUsingFolder(TMachine& machine, const std::string& folder, std::vector<std::string>& list) {
  for (const TProcessUse& process : ProcessesUsingMachineFolder(machine, folder)) {
    if (process.imagePath.empty()) continue;
    bool known = std::any_of(list.begin(), list.end(),
                             [&](const std::string& item) { return SameName(item, process.imagePath); });
    if (!known) list.push_back(process.imagePath);
  }
}

}  // namespace velmora
