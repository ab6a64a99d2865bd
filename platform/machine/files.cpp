/*
 * Carries out file and folder operations named by Windows paths on the Linux host: the path is
 * mapped, the POSIX call made, and a failure kept per thread as a Windows error code with a text.
 * While a transaction's journal is active, a change is journaled first, the old file is then kept
 * aside, and only after that is the change made. TMachineFile follows the same order for files
 * written piece by piece, with Close putting a finished file in place. Files that running programs
 * use are found through /proc and can block a delete, a replacement or a write. The last parts
 * work on the registry's list of operations left for a restart and write the trace log's files.
 */
#include "platform/machine/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/machine/journal.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"
#include "platform/machine/transaction.h"

namespace velmora {
namespace {

// Kept per thread, so a failure on one thread does not replace the code another is about to read.
// Success does not reset it, so it is meaningful only right after a call that reported a failure.
thread_local int lastError = 0;
thread_local std::string lastErrorText;

// An errno without a case of its own becomes kErrorInvalidParameter, so an unlisted failure still
// reads as a failure. EISDIR gives access denied, the same code the explicit folder checks in
// DeleteMachineFile and OpenJournaled use.
int WindowsCodeOf(int error) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EROFS:
      return kErrorWriteProtect;
    case EFBIG:
      return kErrorFileTooLarge;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    case EXDEV:
      return kErrorNotSameDevice;
    case ENAMETOOLONG:
      return 206;  // ERROR_FILENAME_EXCED_RANGE
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    default:
      return kErrorInvalidParameter;
  }
}

bool FailErrno(std::string_view what, std::string_view path) {
  // Read before anything else, because the access call below can overwrite errno.
  int error = errno;
  int code = WindowsCodeOf(error);
  // A missing parent folder is "path not found" on Windows.
  if (error == ENOENT) {
    // For "/r/a/b.txt" the parent is "/r/a"; if that is missing too, the code becomes path not
    // found. A file directly under "/" has an empty parent and keeps file not found.
    std::string parent(path.substr(0, path.rfind('/')));
    if (!parent.empty() && ::access(parent.c_str(), F_OK) != 0) code = kErrorPathNotFound;
  }
  SetMachineLastError(code,
                      Format("%s %s: %s", std::string(what).c_str(), std::string(path).c_str(), std::strerror(error)));
  return false;
}

// Returns false so that a caller can record the error and leave in one statement.
bool Fail(int code, std::string text) {
  SetMachineLastError(code, std::move(text));
  return false;
}

// A failed change: also a refusal of the machine (no space, a file-size
// limit, nothing may be written there) that ends an open transaction's
// operation.
bool FailWrite(TMachine& machine, std::string_view what, const std::string& path) {
  // Saved and put back around NoteMachineRefusal, since FailErrno takes the reason from errno and
  // the call between them may change it.
  const int error = errno;
  NoteMachineRefusal(machine, error, path);
  errno = error;
  return FailErrno(what, path);
}

// Sets the last error when a path cannot be mapped. Queries such as FileExists call TryToHostPath
// directly instead and leave the last error alone.
bool Host(TMachine& machine, std::string_view windowsPath, std::string& host) {
  std::string error;
  if (TryToHostPath(machine, windowsPath, host, error)) return true;
  return Fail(kErrorInvalidName, error);
}

// The device and inode together identify a file whatever name or link leads to it. The inode alone
// would not do, as its numbers repeat from one file system to the next.
std::pair<uint64_t, uint64_t> FileId(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

// A program started after the last read of /proc: the kernel refuses to
// open a running image for writing.
bool IsRunningImage(const std::string& host) {
  // Without O_CREAT or O_TRUNC this open changes nothing in the file, and O_NONBLOCK keeps it from
  // waiting when the path is a FIFO.
  int fd = ::open(host.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  // Other failures, such as a missing permission, count as not running; they are left for the real
  // operation to report.
  return errno == ETXTBSY;
}

// Without a caller's snapshot, one read of /proc serves the calls of the
// next half second, so code that writes many files without holding a
// snapshot does not read /proc per file. A file it reports in use is checked
// again against a fresh read, so a program that has ended meanwhile never
// blocks a file; a program started meanwhile is caught by its image.
bool RecentSnapshotContains(TMachine& machine, const std::string& host) {
  using TClock = std::chrono::steady_clock;
  TInUseCache& cache = machine.InUseCache();
  // Held while /proc is read as well, so threads that arrive together wait for one snapshot and
  // share it.
  std::lock_guard lock(cache.mutex);
  auto now = TClock::now();
  // A snapshot taken at 0 ms still serves a call at 500 ms; a call at 501 ms takes a new one, and
  // that one's answer needs no second check.
  if (!cache.snapshot || now - cache.taken > std::chrono::milliseconds(500)) {
    cache.snapshot = TInUseSnapshot::Take();
    cache.taken = now;
    return cache.snapshot->ContainsHost(host);
  }
  if (!cache.snapshot->ContainsHost(host)) return IsRunningImage(host);
  cache.snapshot = TInUseSnapshot::Take();
  cache.taken = TClock::now();
  return cache.snapshot->ContainsHost(host);
}

// A caller's snapshot is the whole answer, without the check of the running image; null selects
// the shared one.
bool HostInUse(TMachine& machine, const std::string& host, const TInUseSnapshot* inUse) {
  if (inUse) return inUse->ContainsHost(host);
  return RecentSnapshotContains(machine, host);
}

bool IsRegularFile(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Each read bit yields the execute bit of the same class: 0640 & 0444 is 0440, shifted right by
// two it is 0110, so the result is 0750. A class that cannot read gains nothing.
mode_t WithExecuteBit(mode_t mode) { return mode | ((mode & 0444) >> 2); }

// Takes either separator, so it works on host paths and Windows paths alike. The result points
// into the argument and is empty when the path ends in a separator.
std::string_view FileNameOf(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool CopyContents(int in, int out, const std::string& from, const std::string& to) {
  while (true) {
    // The null offset makes sendfile advance the position of `in` itself. If it gives up after
    // some blocks, the read and write loop below goes on from there without repeating or losing
    // bytes.
    ssize_t n = ::sendfile(out, in, nullptr, 1 << 20);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      // sendfile may not support the pair; fall back to read/write.
      if (errno == EINVAL || errno == ENOSYS) break;
      return FailErrno("cannot copy to", to);
    }
  }
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno("cannot read", from);
    }
    // write may take fewer bytes than it is given, so the rest of the block is offered again until
    // all of it is out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return FailErrno("cannot write", to);
      }
      done += w;
    }
  }
}

// Writes straight into `to`, emptying a file that is already there. A failed copy leaves what was
// written so far; the callers that copy to a placement's temp file unlink it.
bool CopyHostFile(const std::string& from, const std::string& to, mode_t mode) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FailErrno("cannot open", from);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    ::close(in);
    return FailErrno("cannot create", to);
  }
  bool ok = CopyContents(in, out, from, to);
  // The mode given to open is reduced by the umask and ignored for an existing file, so the wanted
  // mode is set explicitly.
  if (ok && ::fchmod(out, mode) != 0) ok = FailErrno("cannot set the mode of", to);
  ::close(in);
  // close can report a write error that was delayed until now. It is called in any case to release
  // the descriptor, but an earlier failure keeps its own error.
  if (::close(out) != 0 && ok) ok = FailErrno("cannot write", to);
  return ok;
}

// ---- changes under a transaction ----
//
// Each change is written to the journal first (journal.h) with what undoes
// it; a replaced or deleted file goes aside, renamed on its own file system
// and copied only from another one.

bool LinkExists(const std::string& host) {
  // lstat makes a dangling link count as existing. Its name is taken, so a rename would replace it
  // and a mkdir would fail on it.
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0;
}

// A symbolic link is copied as the link it is.
bool CopyEntry(TMachine& machine, const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return FailErrno("cannot read", from);
  if (S_ISLNK(st.st_mode)) {
    std::string target(size_t(st.st_size) + 1, '\0');
    ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return FailErrno("cannot read", from);
    // readlink adds no terminator and returns the length, so the spare bytes are cut off here.
    target.resize(size_t(n));
    return ::symlink(target.c_str(), to.c_str()) == 0 || FailWrite(machine, "cannot copy to", to);
  }
  if (!CopyHostFile(from, to, st.st_mode & 07777)) {
    NoteMachineRefusal(machine, errno, to);
    return false;
  }
  // A copy kept to be put back carries the file's times back with it.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
  return true;
}

// The file leaves its place for the aside one.
bool MoveAside(TMachine& machine, const std::string& host, const std::string& aside) {
  // A rename keeps the file itself, with its mode, owner and times. Only when the aside path is on
  // another file system is the file copied, and it is unlinked only after the copy succeeded, so
  // one complete copy exists throughout.
  if (::rename(host.c_str(), aside.c_str()) == 0) return true;
  if (errno != EXDEV) return FailWrite(machine, "cannot move aside", host);
  return CopyEntry(machine, host, aside) && (::unlink(host.c_str()) == 0 || FailWrite(machine, "cannot delete", host));
}

// The file stays in place and its bytes are kept aside as well: a second
// name for the same file when it is about to be replaced by a rename.
bool LinkAside(TMachine& machine, const std::string& host, const std::string& aside) {
  // Any failure of link, for example on a file system without hard links, leads to a copy. A
  // second name is enough only because the coming rename gives `host` a different file; writing
  // into the old one would change the aside bytes too, which is the case CloneAside covers.
  if (::link(host.c_str(), aside.c_str()) == 0) return true;
  return CopyEntry(machine, host, aside);
}

// The bytes of a file that is about to be written in place, kept aside:
// shared with the file where the file system can (a reflink), else copied.
bool CloneAside(TMachine& machine, const std::string& host, const std::string& aside) {
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return FailErrno("cannot read", host);
  int in = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FailErrno("cannot read", host);
  // O_EXCL refuses an aside path that already exists, so bytes kept there by an earlier change are
  // not overwritten.
  int out = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    ::close(in);
    return FailWrite(machine, "cannot keep the bytes of", host);
  }
  // Any failure of the clone request falls back to copying the contents, so a file system without
  // reflinks only costs time.
  bool ok = ::ioctl(out, FICLONE, in) == 0 || CopyContents(in, out, host, aside);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  // Set after the contents, because writing them would move the modification time again.
  if (ok) ::futimens(out, times);
  ::close(in);
  if (::close(out) != 0 && ok) ok = false;
  if (!ok) NoteMachineRefusal(machine, errno, host);
  return ok;
}

// Journals the writing of `host` and names the file written beside it.
bool BeginPlacement(TJournal& journal, const std::string& host, bool exists, TMachineFile::TPlacement& placement) {
  // One sequence number ties together the journal entry, the temp name and the aside path of this
  // change.
  const uint64_t seq = journal.NextSeq();
  placement.target = host;
  // With number 7, "/r/a.txt" is written as "/r/a.txt.~new7". Lying in the same folder keeps it on
  // the same file system, which the final rename needs.
  placement.temp = host + ".~new" + std::to_string(seq);
  // Left empty when there is nothing to replace, which FinishPlacement takes as nothing to keep.
  placement.aside = exists ? journal.AsidePath(seq) : std::string();
  // Written before the temp file is created, so the journal already names that file if the run
  // stops halfway. The last field tells whether an old file is kept aside or the target is new.
  return journal.Write(seq, {"write", host, placement.temp, exists ? "aside" : "new"});
}

// The finished file takes its place; the one it replaces stays reachable
// aside until the transaction ends.
bool FinishPlacement(TMachine& machine, const TMachineFile::TPlacement& placement) {
  // The target is looked up again because the file may have been open for a long time since
  // BeginPlacement and the old one may be gone. A failure here leaves the target as it was.
  if (!placement.aside.empty() && LinkExists(placement.target) &&
      !LinkAside(machine, placement.target, placement.aside)) {
    ::unlink(placement.temp.c_str());
    return false;
  }
  // The rename swaps the name in one step: the target leads to the old file or to the complete new
  // one, not to a partly written one.
  if (::rename(placement.temp.c_str(), placement.target.c_str()) != 0) {
    // Called before the unlink, which could overwrite the errno it reports.
    FailWrite(machine, "cannot put in place", placement.target);
    ::unlink(placement.temp.c_str());
    return false;
  }
  return true;
}

// Journals a folder the layer is about to make.
bool JournalNewFolder(TMachine& machine, const std::string& host) {
  // Without an active journal there is nothing to record and the answer is true, so callers go on
  // to mkdir.
  TJournal* journal = ActiveJournal(machine);
  return !journal || journal->Append({"mkdir", host});
}

// Drive roots, shell folders, their parents, and the machine's own folders
// on the host (the drive folders and everything above them).
const std::set<std::string>& ProtectedFolders(TMachine& machine) {
  // Built once per machine, on the first call; later calls only read the set. Names are stored
  // folded, so a lookup must fold its path too, as CanonicalWindowsPath does.
  TPathCache& cache = machine.PathCache();
  std::call_once(cache.protectedOnce, [&] {
    std::set<std::string>& result = cache.protectedFolders;
    auto addWithParents = [&](std::string path) {
      while (true) {
        result.insert(FoldName(path));
        size_t slash = path.rfind('\\');
        // From "C:\a\b" the set gets that path and then "C:\a". The next backslash is at index 2,
        // so the loop stops before a bare "C:"; drive roots are recognised by their length in
        // IsProtectedHostFolder.
        if (slash == std::string::npos || slash < 3) break;
        path.resize(slash);
      }
    };
    for (TKnownFolder folder : {kfProgramFiles, kfCommonPrograms, kfCommonDocuments, kfSystemFolder, kfTemp})
      addWithParents(KnownFolderPath(folder));
    addWithParents(ToWindowsPath(machine, machine.Root()));
  });
  return cache.protectedFolders;
}

// Going back from the host path and folding the result lets different Windows spellings of one
// folder compare equal.
std::string CanonicalWindowsPath(TMachine& machine, const std::string& host) {
  return FoldName(ToWindowsPath(machine, host));
}

bool IsProtectedHostFolder(TMachine& machine, const std::string& host) {
  std::string canonical = CanonicalWindowsPath(machine, host);
  return canonical.size() == 3 || ProtectedFolders(machine).count(canonical) > 0;  // a drive root, or listed
}

}  // namespace

int MachineLastError() { return lastError; }
std::string MachineLastErrorText() { return lastErrorText; }
void SetMachineLastError(int code, std::string text) {
  lastError = code;
  lastErrorText = std::move(text);
}

// ---- files in use -----------------------------------------------------------

TInUseSnapshot TInUseSnapshot::Take() { return TakeOf(true); }

// Leaves out the calling process, for a caller such as DeleteQueuedFileNow that may remove a file
// it is itself running from.
TInUseSnapshot TInUseSnapshot::TakeOthers() { return TakeOf(false); }

// A file counts as in use when it is a process's executable or is mapped into its memory. A file
// that is merely open through a descriptor is not found this way.
TInUseSnapshot TInUseSnapshot::TakeOf(bool includeSelf) {
  TInUseSnapshot snapshot;
  // Gathered as a set first because many processes map the same libraries; each path is then
  // looked up once instead of once per process.
  std::set<std::string> mapped;
  DIR* proc = ::opendir("/proc");
  // Without /proc the snapshot stays empty and reports no file as in use.
  if (!proc) return snapshot;
  const std::string self = std::to_string(::getpid());
  while (dirent* entry = ::readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    if (!includeSelf && entry->d_name == self) continue;
    std::string base = std::string("/proc/") + entry->d_name;
    struct stat st;
    // stat follows the exe link to the program's file. A process that has ended or may not be
    // inspected fails here and adds nothing.
    if (::stat((base + "/exe").c_str(), &st) == 0) snapshot.files_.insert(FileId(st));
    std::ifstream maps(base + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
      // The fields before the path in a maps line hold no slash, so the first one starts the path.
      // Anonymous memory and entries such as "[heap]" have none and are skipped.
      size_t path = line.find('/');
      if (path == std::string::npos) continue;
      std::string file = line.substr(path);
      // The mapped file no longer has this name, and another file may have taken it since, which
      // must not be reported as in use.
      if (file.ends_with(" (deleted)")) continue;
      mapped.insert(std::move(file));
    }
  }
  ::closedir(proc);
  for (const std::string& file : mapped) {
    struct stat st;
    if (::stat(file.c_str(), &st) == 0) snapshot.files_.insert(FileId(st));
  }
  return snapshot;
}

bool TInUseSnapshot::ContainsHost(const std::string& hostPath) const {
  struct stat st;
  return ::stat(hostPath.c_str(), &st) == 0 && ContainsFile(st);
}

bool TInUseSnapshot::ContainsFile(const struct stat& status) const {
  // Folders and devices are ruled out by type, so only regular files can be in use here.
  return S_ISREG(status.st_mode) && files_.count(FileId(status)) > 0;
}

bool TInUseSnapshot::Contains(TMachine& machine, std::string_view windowsPath) const {
  std::string host, error;
  return TryToHostPath(machine, windowsPath, host, error) && ContainsHost(host);
}

// Takes a fresh snapshot on each call instead of the one kept for half a second, so a caller that
// asks about many files is better served by holding its own.
bool IsFileInUse(TMachine& machine, std::string_view windowsPath) {
  return TInUseSnapshot::Take().Contains(machine, windowsPath);
}

// ---- queries ----------------------------------------------------------------

bool PathExists(TMachine& machine, std::string_view windowsPath) {
  std::string host, error;
  struct stat st;
  return TryToHostPath(machine, windowsPath, host, error) && ::stat(host.c_str(), &st) == 0;
}

bool FileExists(TMachine& machine, std::string_view windowsPath) {
  std::string host, error;
  struct stat st;
  // Whatever is not a folder counts as a file. stat follows links, so a link whose target is
  // missing does not exist for these queries, though it does for LinkExists.
  return TryToHostPath(machine, windowsPath, host, error) && ::stat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(TMachine& machine, std::string_view windowsPath) {
  std::string host, error;
  struct stat st;
  return TryToHostPath(machine, windowsPath, host, error) && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FreeBytesAvailable(TMachine& machine, std::string_view windowsFolder, uint64_t& bytes) {
  std::string host, error;
  struct statvfs volume;
  if (!TryToHostPath(machine, windowsFolder, host, error) || ::statvfs(host.c_str(), &volume) != 0) return false;
  // f_bavail leaves out the blocks reserved for the superuser and is counted in units of f_frsize:
  // 1000 blocks of 4096 bytes give 4096000. The factors are widened first so that the product is
  // computed in 64 bits.
  bytes = uint64_t(volume.f_bavail) * uint64_t(volume.f_frsize);
  return true;
}

int64_t FileSize(TMachine& machine, std::string_view windowsPath) {
  std::string host, error;
  struct stat st;
  // A folder gives -1 like a missing file, which keeps both apart from an empty file with size 0.
  if (!TryToHostPath(machine, windowsPath, host, error) || ::stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return -1;
  return int64_t(st.st_size);
}

bool ListFolderEntries(TMachine& machine, std::string_view windowsFolder, std::vector<TFolderEntry>& entries) {
  entries.clear();
  std::string host;
  if (!Host(machine, windowsFolder, host)) return false;
  DIR* dir = ::opendir(host.c_str());
  if (!dir) return FailErrno("cannot list", host);
  int dirFd = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // The first call follows a link and describes its target. For a dangling link the second
    // describes the link itself, so it is still listed, as a file; an entry that vanished
    // meanwhile fails both and is left out.
    if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 && ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    entries.push_back({std::string(name), S_ISDIR(st.st_mode), S_ISDIR(st.st_mode) ? 0 : int64_t(st.st_size)});
  }
  ::closedir(dir);
  std::vector<std::pair<std::string, TFolderEntry>> keyed;
  keyed.reserve(entries.size());
  // Folding each name once here saves doing it in every comparison. FoldName reads the name before
  // the pair takes the entry over, since std::move by itself moves nothing.
  for (auto& entry : entries) keyed.emplace_back(FoldName(entry.name), std::move(entry));
  // Names that differ only in case have equal keys, so the exact name decides: "README" comes
  // before "readme". The order then does not depend on how the host lists the folder.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  for (size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].second);
  return true;
}

// ---- folders ----------------------------------------------------------------

bool CreateFolder(TMachine& machine, std::string_view windowsFolder) {
  std::string host;
  if (!Host(machine, windowsFolder, host)) return false;
  // A folder that is already there is not journaled; otherwise undoing the transaction could
  // remove a folder it did not make.
  if (!LinkExists(host) && !JournalNewFolder(machine, host)) return false;
  if (::mkdir(host.c_str(), 0755) == 0) return true;
  int error = errno;
  struct stat st;
  // An existing folder, or a link to one, is success. A file with that name is not, and the EEXIST
  // it caused is put back below because stat may have changed errno.
  if (error == EEXIST && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  errno = error;
  return FailWrite(machine, "cannot create folder", host);
}

bool CreateFolders(TMachine& machine, std::string_view windowsFolder) {
  std::string host;
  if (!Host(machine, windowsFolder, host)) return false;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  // The missing folders, deepest first; each is made (and journaled) from
  // the top down.
  std::vector<std::string> missing;
  // With only "/r/a" present, "/r/a/b/c" puts "/r/a/b/c" and then "/r/a/b" in the list. Reading it
  // backwards makes "/r/a/b" first, as mkdir needs an existing parent.
  for (std::string folder = host; folder.size() > 1 && !LinkExists(folder);) {
    missing.push_back(folder);
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    folder.resize(slash);
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (!JournalNewFolder(machine, *folder)) return false;
    // EEXIST is accepted because another process may have made the folder since the list was
    // built.
    if (::mkdir(folder->c_str(), 0755) != 0 && errno != EEXIST) return FailWrite(machine, "cannot create folder", *folder);
  }
  struct stat st;
  if (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  // Reached when something other than a folder holds the name. No call set a fitting errno, so one
  // is chosen for FailErrno to report.
  errno = ENOTDIR;
  return FailErrno("cannot create folder", host);
}

bool IsProtectedFolder(TMachine& machine, std::string_view windowsFolder) {
  std::string host, error;
  if (!TryToHostPath(machine, windowsFolder, host, error)) return false;
  return IsProtectedHostFolder(machine, host);
}

bool IsSystemFolder(TMachine& machine, std::string_view windowsFolder) {
  if (IsProtectedFolder(machine, windowsFolder)) return true;
  std::string host, error;
  if (!TryToHostPath(machine, windowsFolder, host, error)) return false;
  const std::string system = KnownFolderPath(kfSystemFolder);
  const std::string windows = FoldName(system.substr(0, system.rfind('\\')));  // C:\Windows
  std::string canonical = CanonicalWindowsPath(machine, host);
  // The character after the prefix must be a backslash or the end: "C:\Windows\System32" is inside
  // the Windows folder, while "C:\WindowsOld" only begins with the same letters.
  return canonical.compare(0, windows.size(), windows) == 0 &&
         (canonical.size() == windows.size() || canonical[windows.size()] == '\\');
}

namespace {

// Relies on rmdir to refuse a folder that still has something in it. That is reported through
// FailErrno alone and not noted as a refusal of the machine.
bool RemoveHostFolder(TMachine& machine, const std::string& host) {
  if (TJournal* journal = ActiveJournal(machine); journal && !journal->Append({"rmdir", host})) return false;
  // The path caches stay: a cached folder is checked to exist before it is
  // used, and the listing of a watched parent follows the removal.
  if (::rmdir(host.c_str()) != 0) return FailErrno("cannot remove folder", host);
  return true;
}

// True when the folder is gone; false when something in it stays, or when
// it was empty and could not be removed (then it is in `failed`).
bool PruneEmptyFolders(TMachine& machine, const std::string& windows, const std::string& host,
                       std::vector<std::string>& failed) {
  DIR* dir = ::opendir(host.c_str());
  if (!dir) return false;
  // The folder is read to its end and closed before the recursion, so a deep tree does not hold
  // one open descriptor per level and nothing is removed while it is being listed.
  bool empty = true;
  std::vector<std::string> folders;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // d_type saves a stat where the file system fills it in. A link to a folder is not a folder
    // here: it counts as content that stays and is not followed.
    const bool folder = entry->d_type == DT_DIR ||
                        (entry->d_type == DT_UNKNOWN && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISDIR(st.st_mode));
    if (folder)
      folders.push_back(std::move(name));
    else
      empty = false;
  }
  ::closedir(dir);
  // Goes through all subfolders even after one has stayed. With a file "f.txt" beside an empty
  // folder "a", "a" is removed and the parent stays without being listed as failed.
  for (const std::string& name : folders)
    if (!PruneEmptyFolders(machine, windows + "\\" + name, host + "/" + name, failed)) empty = false;
  if (!empty) return false;
  // Checked only once the folder has proved empty, so the trace names just the protected folders
  // that would otherwise have gone. They are not put in `failed`.
  if (IsProtectedHostFolder(machine, host)) {
    machine.Trace().TraceWriteF(tkValue, "Protected folder not deleted: %s", windows.c_str());
    return false;
  }
  if (!RemoveHostFolder(machine, host)) {
    failed.push_back(windows);
    return false;
  }
  return true;
}

}  // namespace

bool RemoveEmptyFolder(TMachine& machine, std::string_view windowsFolder) {
  std::string host;
  if (!Host(machine, windowsFolder, host)) return false;
  // Checked before RemoveHostFolder, so a refused removal leaves no entry in the journal.
  if (IsProtectedHostFolder(machine, host)) {
    machine.Trace().TraceWriteF(tkValue, "Protected folder not deleted: %s", std::string(windowsFolder).c_str());
    return Fail(kErrorAccessDenied, "protected folder " + std::string(windowsFolder));
  }
  return RemoveHostFolder(machine, host);
}

std::vector<std::string> RemoveEmptyFolderTree(TMachine& machine, std::string_view windowsTop) {
  std::vector<std::string> failed;
  std::string host, error;
  struct stat st;
  // A top that is missing, is a link or is not a folder gives an empty list, the same as a tree
  // that was removed without trouble.
  if (!TryToHostPath(machine, windowsTop, host, error) || ::lstat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return failed;
  // Keeps the caller's spelling, which is what the failed paths are reported with.
  std::string top(windowsTop);
  while (top.size() > 3 && (top.back() == '\\' || top.back() == '/')) top.pop_back();
  PruneEmptyFolders(machine, top, host, failed);
  return failed;
}

// ---- files ------------------------------------------------------------------

bool IsProgramFileName(std::string_view name) {
  // The folder part goes first, so a dot in it does not count: "C:\app.exe\readme" has no
  // extension. Only the last dot matters, so "a.exe.bak" is not a program either.
  name = FileNameOf(name);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot);
  for (const char* program : {".exe", ".com", ".bat", ".cmd"})
    if (SameTextAscii(ext, program)) return true;
  return false;
}

void ApplyExecuteBitRule(TMachine& machine, std::string_view windowsPath) {
  if (!IsProgramFileName(windowsPath)) return;
  std::string host, error;
  struct stat st;
  if (!TryToHostPath(machine, windowsPath, host, error) || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return;
  char mode[16];
  // The old mode is journaled as octal text, so 0644 becomes "644".
  std::snprintf(mode, sizeof mode, "%o", unsigned(st.st_mode & 07777));
  // No entry is needed where CreatedHere holds, since undoing the creation removes the mode along
  // with the file. If the entry cannot be written, the mode is left unchanged.
  if (TJournal* journal = ActiveJournal(machine);
      journal && !journal->CreatedHere(host) && !journal->Append({"chmod", host, mode}))
    return;
  ::chmod(host.c_str(), WithExecuteBit(st.st_mode & 07777));
}

bool DeleteMachineFile(TMachine& machine, std::string_view windowsPath, const TInUseSnapshot* inUse) {
  std::string host;
  if (!Host(machine, windowsPath, host)) return false;
  struct stat st;
  // lstat looks at the link itself, so deleting a link leaves its target alone, and the check for
  // running programs below does not apply to it.
  if (::lstat(host.c_str(), &st) != 0) return FailErrno("cannot delete", host);
  if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied, "cannot delete " + host + ": it is a folder");
  // With a caller's snapshot the status just read is enough and no second stat is made.
  if (S_ISREG(st.st_mode) && (inUse ? inUse->ContainsFile(st) : RecentSnapshotContains(machine, host)))
    return Fail(kErrorAccessDenied, "cannot delete " + host + ": it is in use by a running program");
  if (TJournal* journal = ActiveJournal(machine)) {
    const uint64_t seq = journal->NextSeq();
    // Under a transaction a delete is a move to the aside path; the bytes remain there for a
    // rollback.
    return journal->Write(seq, {"delete", host}) && MoveAside(machine, host, journal->AsidePath(seq));
  }
  if (::unlink(host.c_str()) != 0) return FailErrno("cannot delete", host);
  return true;
}

// Tries a plain rename first and copies only when the kernel says the two places are on different
// file systems. A folder is moved by rename alone and does not replace anything.
bool MoveItem(TMachine& machine, std::string_view from, std::string_view to, bool replaceExisting,
              const TInUseSnapshot* inUse) {
  std::string source, target;
  if (!Host(machine, from, source) || !Host(machine, to, target)) return false;
  struct stat sourceStat, targetStat;
  if (::lstat(source.c_str(), &sourceStat) != 0) return FailErrno("cannot move", source);
  bool isFolder = S_ISDIR(sourceStat.st_mode);
  // Tested before any change, since moving a shell folder or one of its parents would break every
  // path that leads through it.
  if (isFolder && IsProtectedFolder(machine, from)) {
    machine.Trace().TraceWriteF(tkValue, "Protected folder not moved: %s", std::string(from).c_str());
    return Fail(kErrorAccessDenied, "protected folder " + std::string(from));
  }
  if (source == target) {
    // Only the spelling changes: rename to the new spelling of the name.
    std::string spelled = NormalizeWindowsPath(to);
    // "readme.txt" moved to "README.TXT" in one folder maps to the same host file twice. The host
    // folder is kept and only the last name is taken from the new spelling, giving
    // "/r/App/README.TXT" from "/r/App/readme.txt".
    target = target.substr(0, target.rfind('/') + 1) + std::string(FileNameOf(spelled));
    if (target == source) return true;
  } else if (::lstat(target.c_str(), &targetStat) == 0) {
    // An existing target is refused before anything is journaled or moved, so the caller finds
    // both files as they were.
    if (!replaceExisting) return Fail(kErrorAlreadyExists, "cannot move to " + target + ": it exists");
    if (S_ISDIR(targetStat.st_mode) || isFolder)
      return Fail(kErrorAccessDenied, "cannot move to " + target + ": a folder is in the way");
    if (HostInUse(machine, target, inUse))
      return Fail(kErrorAccessDenied, "cannot replace " + target + ": it is in use by a running program");
    // Under a transaction the replaced file goes aside first.
    if (TJournal* journal = ActiveJournal(machine)) {
      const uint64_t seq = journal->NextSeq();
      if (!journal->Write(seq, {"delete", target}) || !MoveAside(machine, target, journal->AsidePath(seq)))
        return false;
    }
  }
  TJournal* journal = ActiveJournal(machine);
  // Both paths are recorded, so the move can be undone by renaming the item back.
  if (journal && !journal->Append({"move", source, target})) return false;
  if (::rename(source.c_str(), target.c_str()) == 0) {
    // Cached paths that lead through the old folder name no longer hold. A moved file needs no
    // such reset.
    if (isFolder) ClearPathCache(machine);
    return true;
  }
  if (errno != EXDEV) return FailWrite(machine, "cannot move to", target);
  if (isFolder) return Fail(kErrorNotSameDevice, "cannot move folder " + source + " to another drive");
  // A rename leaves a running program's file intact, so the source is checked only here, where it
  // would be copied and its original deleted.
  if (HostInUse(machine, source, inUse))
    return Fail(kErrorAccessDenied, "cannot move " + source + ": it is in use by a running program");
  if (journal) {
    // Across drives: a copy (journaled as a write), then the source goes aside.
    TMachineFile::TPlacement placement;
    // If an old target was already moved aside above, LinkExists is false now and the copy is
    // journaled as a new file.
    if (!BeginPlacement(*journal, target, LinkExists(target), placement)) return false;
    if (!CopyHostFile(source, placement.temp, sourceStat.st_mode & 07777)) {
      NoteMachineRefusal(machine, errno, target);
      ::unlink(placement.temp.c_str());
      return false;
    }
    if (!FinishPlacement(machine, placement)) return false;
    // The source goes aside only after the copy is in place, under a number of its own, so a
    // failed copy leaves it untouched.
    const uint64_t seq = journal->NextSeq();
    return journal->Write(seq, {"delete", source}) && MoveAside(machine, source, journal->AsidePath(seq));
  }
  if (!CopyHostFile(source, target, sourceStat.st_mode & 07777)) return false;
  // Unlinked only after a complete copy, so a failure on the way does not lose the source.
  if (::unlink(source.c_str()) != 0) return FailErrno("cannot delete", source);
  return true;
}

// One mebibyte per side, so a comparison needs two of them in memory however large the files are.
constexpr size_t kCompareBlockSize = 1 << 20;

// True only when both files could be opened and hold the same bytes. False also covers a file that
// cannot be opened, so it does not prove that the contents differ.
bool SameFileContents(TMachine& machine, std::string_view a, std::string_view b) {
  TMachineFile first, second;
  if (!first.Open(machine, a, omRead) || !second.Open(machine, b, omRead)) return false;
  // Different sizes settle the question without reading anything.
  if (first.Size() < 0 || first.Size() != second.Size()) return false;
  std::string left(kCompareBlockSize, '\0'), right(kCompareBlockSize, '\0');
  for (;;) {
    // Read fills the whole block unless it reaches the end, so both sides stay aligned. Two equal
    // files of 1.5 MiB compare as 1 MiB, then 0.5 MiB, then a read of 0 that ends the loop with
    // true.
    const size_t got = first.Read(left.data(), left.size());
    if (second.Read(right.data(), right.size()) != got) return false;
    if (got == 0) return true;
    if (std::memcmp(left.data(), right.data(), got) != 0) return false;
  }
}

bool CopyMachineFile(TMachine& machine, std::string_view from, std::string_view to, bool failIfExists,
                     const TInUseSnapshot* inUse) {
  std::string source, target;
  if (!Host(machine, from, source) || !Host(machine, to, target)) return false;
  struct stat sourceStat, targetStat;
  // stat follows links, so copying a link copies the file behind it, unlike MoveItem, which moves
  // the link.
  if (::stat(source.c_str(), &sourceStat) != 0) return FailErrno("cannot copy", source);
  if (S_ISDIR(sourceStat.st_mode)) return Fail(kErrorAccessDenied, "cannot copy " + source + ": it is a folder");
  if (::stat(target.c_str(), &targetStat) == 0) {
    if (failIfExists) return Fail(kErrorFileExists, "cannot copy to " + target + ": it exists");
    if (S_ISDIR(targetStat.st_mode)) return Fail(kErrorAccessDenied, "cannot copy to " + target + ": it is a folder");
    // Two names can lead to one file through links. Opening it as the target with O_TRUNC would
    // empty the source before a byte was read.
    if (sourceStat.st_dev == targetStat.st_dev && sourceStat.st_ino == targetStat.st_ino)
      return Fail(kErrorSharingViolation, "cannot copy " + source + " onto itself");
    if (HostInUse(machine, target, inUse))
      return Fail(kErrorSharingViolation, "cannot replace " + target + ": it is in use by a running program");
  }
  mode_t mode = sourceStat.st_mode & 07777;
  // The target's name decides, not the source's: "tool.bin" copied to "tool.exe" becomes
  // executable.
  if (IsProgramFileName(target)) mode = WithExecuteBit(mode);
  TJournal* journal = ActiveJournal(machine);
  // Without a transaction the copy goes straight into the target; with one it is written beside it
  // and renamed over it.
  if (!journal) return CopyHostFile(source, target, mode);
  TMachineFile::TPlacement placement;
  if (!BeginPlacement(*journal, target, LinkExists(target), placement)) return false;
  if (!CopyHostFile(source, placement.temp, mode)) {
    NoteMachineRefusal(machine, errno, target);
    ::unlink(placement.temp.c_str());
    return false;
  }
  return FinishPlacement(machine, placement);
}

// ---- machine files -----------------------------------------------------------

namespace {

// Only omCreateAlways empties an existing file; omOpenAlways keeps its bytes. O_EXCL makes
// omCreateNew fail when the name is taken, even by a dangling link.
int OpenFlags(TOpenMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case omRead:
      flags |= O_RDONLY;
      break;
    case omCreateAlways:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case omCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
    case omOpenExisting:
      flags |= O_RDWR;
      break;
    case omOpenAlways:
      flags |= O_RDWR | O_CREAT;
      break;
  }
  return flags;
}

}  // namespace

// A file dropped without Close is still finished here, including the rename to its target, but the
// result is lost. Callers that need to know call Close themselves, and those that want to give up
// call Discard first.
TMachineFile::~TMachineFile() { Close(); }

TMachineFile::TMachineFile(TMachineFile&& other) noexcept
    : fd_(other.fd_),
      name_(std::move(other.name_)),
      machine_(other.machine_),
      placement_(std::move(other.placement_)),
      writtenFromScratch_(other.writtenFromScratch_) {
  // -1 marks a file that is not open, so the moved-from object's destructor does nothing to the
  // descriptor or the placement.
  other.fd_ = -1;
}

TMachineFile& TMachineFile::operator=(TMachineFile&& other) noexcept {
  if (this != &other) {
    // The file this object held is finished first, as if Close had been called, before its fields
    // are overwritten.
    Close();
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    machine_ = other.machine_;
    placement_ = std::move(other.placement_);
    writtenFromScratch_ = other.writtenFromScratch_;
    other.fd_ = -1;
  }
  return *this;
}

// machine_ is null for files opened for reading or by host path, so their errors are not noted as
// refusals by the machine.
bool TMachineFile::Fail(const char* what) {
  if (machine_) return FailWrite(*machine_, what, name_);
  return FailErrno(what, name_);
}

bool TMachineFile::Open(TMachine& machine, std::string_view windowsPath, TOpenMode mode, const TInUseSnapshot* inUse) {
  Close();
  std::string host;
  if (!Host(machine, windowsPath, host)) return false;
  // omCreateNew skips this check because an existing file makes it fail anyway.
  if (mode != omRead && mode != omCreateNew && ::velmora::IsRegularFile(host) && HostInUse(machine, host, inUse))
    return ::velmora::Fail(kErrorSharingViolation, "cannot write " + host + ": it is in use by a running program");
  bool program = IsProgramFileName(windowsPath);
  machine_ = mode == omRead ? nullptr : &machine;
  writtenFromScratch_ = false;
  if (TJournal* journal = mode == omRead ? nullptr : ActiveJournal(machine))
    return OpenJournaled(*journal, host, mode, program);
  int fd = ::open(host.c_str(), OpenFlags(mode), program ? 0755 : 0644);
  if (fd < 0) return mode == omRead ? FailErrno("cannot open", host) : FailWrite(machine, "cannot open", host);
  // Lets Discard delete the file. omOpenAlways does not count even if it made the file, because
  // the file may have had contents before.
  writtenFromScratch_ = mode == omCreateAlways || mode == omCreateNew;
  struct stat st;
  // The mode given to open applies only to a file it creates, so an existing program file gets its
  // execute bits here.
  if (program && mode != omRead && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    ::fchmod(fd, WithExecuteBit(st.st_mode & 07777));
  fd_ = fd;
  name_ = host;
  return true;
}

// Under a transaction a file to create or replace is written beside its
// place and put there when it is closed; a file written in place keeps its
// old bytes aside.
bool TMachineFile::OpenJournaled(TJournal& journal, const std::string& host, TOpenMode mode, bool program) {
  struct stat st;
  const bool exists = ::lstat(host.c_str(), &st) == 0;
  const mode_t fileMode = program ? 0755 : 0644;
  // These refusals come before the first journal entry, so an open that cannot succeed leaves
  // nothing to undo.
  if (exists && S_ISDIR(st.st_mode)) return ::velmora::Fail(kErrorAccessDenied, "cannot open " + host + ": it is a folder");
  if (mode == omCreateNew && exists) return ::velmora::Fail(kErrorAlreadyExists, "cannot create " + host + ": it exists");
  if (mode == omOpenExisting && !exists) {
    // FailErrno takes the reason from errno, so the missing file is set there by hand.
    errno = ENOENT;
    return FailErrno("cannot open", host);
  }
  int fd = -1;
  if (mode == omOpenExisting || mode == omOpenAlways) {
    // The file is opened at its own place. Old bytes are cloned aside under "keep"; a file that
    // does not exist yet is journaled as a new write with an empty temp name, as nothing is
    // written beside it.
    const uint64_t seq = journal.NextSeq();
    if (exists) {
      if (!journal.Write(seq, {"keep", host}) || !CloneAside(*machine_, host, journal.AsidePath(seq))) return false;
    } else if (!journal.Write(seq, {"write", host, "", "new"})) {
      return false;
    }
    // Opened only after the old bytes are kept, as the caller may write through the descriptor at
    // once.
    fd = ::open(host.c_str(), OpenFlags(mode), fileMode);
    if (fd < 0) return FailWrite(*machine_, "cannot open", host);
  } else {
    auto placement = std::make_unique<TPlacement>();
    if (!BeginPlacement(journal, host, exists, *placement)) return false;
    fd = ::open(placement->temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, fileMode);
    if (fd < 0) return FailWrite(*machine_, "cannot create", host);
    // Set only once the temp file is open. From here on Close renames it into place and Discard
    // removes it.
    placement_ = std::move(placement);
  }
  if (program && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, WithExecuteBit(st.st_mode & 07777));
  fd_ = fd;
  name_ = host;
  return true;
}

// Takes a host path as it is: no mapping, no check for running programs and no journal entry.
bool TMachineFile::OpenHost(const std::string& hostPath, TOpenMode mode) {
  Close();
  machine_ = nullptr;
  writtenFromScratch_ = false;
  int fd = ::open(hostPath.c_str(), OpenFlags(mode), 0644);
  if (fd < 0) return FailErrno("cannot open", hostPath);
  fd_ = fd;
  name_ = hostPath;
  return true;
}

// Goes on after short reads and interruptions, so fewer than `count` bytes means the end of the
// file or an error. On an error the last error is set.
size_t TMachineFile::Read(void* buffer, size_t count) {
  size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (fd_ >= 0 && done < count) {
    ssize_t n = ::read(fd_, out + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot read");
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

// Uses pread, which leaves the position that Read continues from untouched.
size_t TMachineFile::ReadAt(int64_t offset, void* buffer, size_t count) {
  if (fd_ < 0 || offset < 0) return 0;
  size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    // The offset advances with the bytes already read: after 40 bytes from offset 100 the next
    // call asks at 140.
    ssize_t n = ::pread(fd_, out + done, count - done, offset + int64_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot read");
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

bool TMachineFile::ReadAll(std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  while (size_t n = Read(buffer, sizeof buffer)) bytes.append(buffer, n);
  return fd_ >= 0;
}

bool TMachineFile::WriteAll(std::string_view bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("cannot write");
    done += size_t(n);
  }
  // Writing nothing to an open file succeeds, while a file that is not open gives false without
  // setting an error.
  return fd_ >= 0;
}

// Each piece is written at its own offset, so the position WriteAll writes at does not change.
bool TMachineFile::WriteAt(int64_t offset, std::string_view bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, offset + int64_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("cannot write");
    done += size_t(n);
  }
  return fd_ >= 0;
}

bool TMachineFile::Truncate(int64_t size) {
  return fd_ >= 0 && (::ftruncate(fd_, off_t(size)) == 0 || Fail("cannot truncate"));
}

// -1 means not open or not readable, which SameFileContents relies on to refuse the comparison.
int64_t TMachineFile::Size() const {
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
}

bool TMachineFile::IsRegularFile() const {
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

// `time` is left as it was when the result is false.
bool TMachineFile::GetWriteTime(TFileTime& time) const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  time = {int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
  return true;
}

// Closing a file that is not open returns true, so calling Close and then running the destructor
// is harmless. For a file written under a transaction this is the call that makes it appear at its
// target.
bool TMachineFile::Close() {
  if (fd_ < 0) return true;
  int fd = fd_;
  // Cleared before close is called: the descriptor must not be closed again even if close reports
  // an error.
  fd_ = -1;
  bool ok = ::close(fd) == 0 || Fail("cannot write");
  // Taken out of the object first, so the file is put in place at most once.
  std::unique_ptr<TPlacement> placement = std::move(placement_);
  if (!placement) return ok;
  if (!ok) {
    ::unlink(placement->temp.c_str());
    return false;
  }
  return FinishPlacement(*machine_, *placement);
}

// Gives up the file without FinishPlacement, so under a placement the target keeps its old
// contents. A file opened in place with existing bytes is only closed; what was written to it
// stays.
void TMachineFile::Discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (placement_)
    ::unlink(placement_->temp.c_str());
  else if (writtenFromScratch_)
    ::unlink(name_.c_str());
  placement_.reset();
}

// ---- restart-pending operations ---------------------------------------------

namespace {

constexpr const char* kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
// A flat list of strings read in pairs: the path to act on, then its new path, or an empty string
// when the first is to be deleted.
constexpr const char* kPendingValue = "PendingFileRenameOperations";
constexpr std::string_view kNtPrefix = "\\??\\";

std::string StripNtPrefix(std::string_view path) {
  if (path.starts_with("!")) path.remove_prefix(1);
  if (path.starts_with(kNtPrefix)) path.remove_prefix(kNtPrefix.size());
  return std::string(path);
}

}  // namespace

bool QueueDeletionAtRestart(TMachine& machine, std::string_view windowsPath) {
  try {
    std::string path = NormalizeWindowsPath(windowsPath);
    TRegistryBatch batch(machine);
    TRegistry registry(machine, rv64);
    registry.OpenKey(kSessionManager, true);
    std::vector<std::string> operations;
    // A missing value is no error here: the list is then empty and starts with this pair. Pairs
    // already queued are kept in front.
    registry.TryReadMultiString(kPendingValue, operations);
    operations.push_back(std::string(kNtPrefix) + path);
    operations.push_back("");
    registry.WriteMultiString(kPendingValue, operations);
    return true;
  } catch (const ESetupError& e) {
    return Fail(kErrorAccessDenied, e.what());
  }
}

// Does now what QueueDeletionAtRestart left for later: removes the file and then takes its pair
// off the list.
bool DeleteQueuedFileNow(TMachine& machine, std::string_view windowsPath) {
  std::string path, host, error;
  try {
    path = NormalizeWindowsPath(windowsPath);
  } catch (const ESetupError& e) {
    return Fail(kErrorInvalidName, e.what());
  }
  if (!TryToHostPath(machine, path, host, error)) return Fail(kErrorPathNotFound, error);
  // This process is left out because Linux lets a running program's file be unlinked and keeps the
  // file until the program ends.
  if (TInUseSnapshot::TakeOthers().ContainsHost(host))
    return Fail(kErrorSharingViolation, path + " is in use by another program");
  if (TJournal* journal = ActiveJournal(machine)) {
    // Under a transaction the file goes aside: its commit deletes it, and a
    // rollback can still bring it back.
    const uint64_t seq = journal->NextSeq();
    // A file that is already gone is no failure; its queued pair is still removed below.
    if (LinkExists(host) && (!journal->Write(seq, {"delete", host}) || !MoveAside(machine, host, journal->AsidePath(seq))))
      return false;
  } else if (::unlink(host.c_str()) != 0 && errno != ENOENT) {
    return Fail(kErrorAccessDenied, std::strerror(errno));
  }
  try {
    TRegistryBatch batch(machine);
    TRegistry registry(machine, rv64);
    std::vector<std::string> operations, kept;
    // Without the key or the value nothing is queued, and the deletion itself is already done.
    if (!registry.OpenKey(kSessionManager, false) || !registry.TryReadMultiString(kPendingValue, operations))
      return true;
    for (size_t i = 0; i + 1 < operations.size(); i += 2) {
      if (operations[i + 1].empty() && SameName(StripNtPrefix(operations[i]), path)) continue;
      kept.push_back(operations[i]);
      kept.push_back(operations[i + 1]);
    }
    // The value is left alone when nothing was dropped, which spares a registry write.
    if (kept.size() != operations.size()) registry.WriteMultiString(kPendingValue, kept);
  } catch (const ESetupError& e) {
    return Fail(kErrorAccessDenied, e.what());
  }
  return true;
}

// The strings come back as stored, with prefix and mark; RunPendingFileRenameOperations strips
// them itself, since the mark on the target still means something to it.
std::vector<std::pair<std::string, std::string>> PendingFileRenameOperations(TMachine& machine) {
  std::vector<std::pair<std::string, std::string>> pairs;
  TRegistry registry(machine, rv64);
  std::vector<std::string> operations;
  if (!registry.OpenKeyReadOnly(kSessionManager) || !registry.TryReadMultiString(kPendingValue, operations))
    return pairs;
  for (size_t i = 0; i + 1 < operations.size(); i += 2) pairs.emplace_back(operations[i], operations[i + 1]);
  return pairs;
}

// Carries out the pairs in the order they were queued, because a later one may depend on an
// earlier one. A failure is noted in `results` and the run goes on.
bool RunPendingFileRenameOperations(TMachine& machine, std::vector<std::string>& results) {
  bool allDone = true;
  for (const auto& [from, to] : PendingFileRenameOperations(machine)) {
    std::string source = StripNtPrefix(from), host, error;
    bool ok = TryToHostPath(machine, source, host, error);
    struct stat st;
    if (ok && to.empty()) {
      bool folder = ::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      // A folder needs rmdir and so goes only when empty. Something that is already missing counts
      // as deleted.
      ok = (folder ? ::rmdir(host.c_str()) : ::unlink(host.c_str())) == 0 || errno == ENOENT;
      if (!ok) error = std::strerror(errno);
      results.push_back(ok ? "deleted " + source : "cannot delete " + source + ": " + error);
    } else if (ok) {
      std::string target = StripNtPrefix(to), targetHost;
      ok = TryToHostPath(machine, target, targetHost, error);
      // Without a leading "!" an existing target is an error. With it, the rename below replaces
      // the target.
      if (ok && to.starts_with("!") == false && ::lstat(targetHost.c_str(), &st) == 0) {
        ok = false;
        error = "the target exists";
      } else if (ok && ::rename(host.c_str(), targetHost.c_str()) != 0) {
        ok = false;
        error = std::strerror(errno);
      }
      results.push_back(ok ? "moved " + source + " to " + target : "cannot move " + source + ": " + error);
    } else {
      results.push_back("cannot carry out " + source + ": " + error);
    }
    allDone = allDone && ok;
  }
  TRegistry registry(machine, rv64);
  // The whole list is removed, including pairs that failed, so they are not tried again; `results`
  // is what remains of them.
  if (registry.OpenKeyReadOnly(kSessionManager)) registry.DeleteValue(kPendingValue);
  // The renames and removals above went straight to the host, so cached paths may no longer hold.
  ClearPathCache(machine);
  return allDone;
}

// A file that cannot be read and an empty file both give an empty string; a caller that must tell
// them apart asks FileExists.
std::string ReadMachineFile(TMachine& machine, std::string_view path) {
  TMachineFile file;
  std::string bytes;
  if (!file.Open(machine, path, omRead) || !file.ReadAll(bytes)) return "";
  return bytes;
}

bool SetFileWriteTime(TMachine& machine, std::string_view windowsPath, const TFileTime& time) {
  std::string host;
  if (!Host(machine, windowsPath, host)) return false;
  if (!::velmora::IsRegularFile(host)) return ::velmora::Fail(kErrorFileNotFound, "no file at " + host);
  if (TJournal* journal = ActiveJournal(machine); journal && !journal->CreatedHere(host)) {
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return FailErrno("cannot read the time of", host);
    // The old time is stored as seconds and nanoseconds in two fields, so it can be restored
    // exactly.
    if (!journal->Append({"settime", host, std::to_string(st.st_mtim.tv_sec), std::to_string(st.st_mtim.tv_nsec)}))
      return false;
  }
  // The first entry is the access time, which UTIME_OMIT leaves as it is; only the modification
  // time is set.
  const timespec times[2] = {{0, UTIME_OMIT}, {time_t(time.seconds), long(time.nanoseconds)}};
  return ::utimensat(AT_FDCWD, host.c_str(), times, 0) == 0 || FailErrno("cannot set the time of", host);
}

bool WriteMachineFile(TMachine& machine, std::string_view path, std::string_view bytes) {
  TMachineFile file;
  // Close is part of the result, because under a transaction only it puts the file in place.
  return file.Open(machine, path, omCreateAlways) && file.WriteAll(bytes) && file.Close();
}

// ---- the trace log's files --------------------------------------------------

namespace {

// Opens the file for writing without following a symbolic link at its place:
// a link is removed and a new file made (a log never writes through a link).
int OpenLogFile(const std::string& host, int flags) {
  int fd = ::open(host.c_str(), flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
  // With O_NOFOLLOW, ELOOP tells that a link is at the path. The second open refuses links as
  // well, so one that reappears in between makes it fail.
  if (fd >= 0 || errno != ELOOP) return fd;
  if (::unlink(host.c_str()) != 0) return -1;
  return ::open(host.c_str(), flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// Closes the descriptor on success and on failure alike, so callers must not close it again. An
// error from close also counts as a failed write.
bool WriteAllTo(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

// The host path of a log file: its folder is mapped, its own name is not
// followed, so a link at the log's place is the link itself (mapping the whole
// path would resolve it to its target). An entry whose name differs only in
// case is the log.
bool LogHostPath(TMachine& machine, const std::string& path, std::string& host) {
  const size_t slash = path.find_last_of('\\');
  // A path without a backslash or with nothing after the last one, such as "C:\", names no file.
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  std::string folder, error;
  if (!TryToHostPath(machine, path.substr(0, slash + 1), folder, error)) return false;
  const std::string name = path.substr(slash + 1);
  const std::string prefix = folder + (folder.ends_with('/') ? "" : "/");
  // Remains the name as given when no entry matches, which is then the name of the file to create.
  std::string actual = name;
  struct stat st;
  // The exact name is the common case, found without reading the folder
  // for every line.
  if (::lstat((prefix + name).c_str(), &st) != 0) {
    if (DIR* dir = ::opendir(folder.c_str())) {
      const std::string folded = FoldName(name);
      while (dirent* entry = ::readdir(dir))
        if (FoldName(entry->d_name) == folded) actual = entry->d_name;
      ::closedir(dir);
    }
  }
  host = prefix + actual;
  return true;
}

}  // namespace

bool TMachineTraceFiles::ReplaceFile(const std::string& path, std::string_view bytes) {
  std::string host;
  if (!LogHostPath(machine_, path, host)) return Failed("its folder does not exist");
  TJournal* journal = ActiveJournal(machine_);
  if (!journal) {
    // Both flags are needed: a missing log is created and an old one emptied.
    int fd = OpenLogFile(host, O_CREAT | O_TRUNC);
    return (fd >= 0 && WriteAllTo(fd, bytes)) || Failed(std::strerror(errno));
  }
  // Written beside its place and renamed over it: a link in its place is
  // replaced, never written through.
  TMachineFile::TPlacement placement;
  if (!BeginPlacement(*journal, host, LinkExists(host), placement)) return Failed(MachineLastErrorText());
  int fd = ::open(placement.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 || !WriteAllTo(fd, bytes)) {
    // Copied before the unlink, which could replace errno.
    const std::string reason = std::strerror(errno);
    ::unlink(placement.temp.c_str());
    return Failed(reason);
  }
  return FinishPlacement(machine_, placement) || Failed(MachineLastErrorText());
}

bool TMachineTraceFiles::AppendToFile(const std::string& path, std::string_view bytes) {
  std::string host;
  if (!LogHostPath(machine_, path, host)) return Failed("its folder does not exist");
  // Without O_CREAT a log that is not there is an error, not a new file. The file is opened for
  // each call, and O_APPEND puts the bytes at its current end. A link at its place makes the open
  // fail.
  int fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  return (fd >= 0 && WriteAllTo(fd, bytes)) || Failed(std::strerror(errno));
}

// Keeps the reason in this object, apart from the thread's last error, so trouble with the log
// does not hide the error of the operation being logged.
bool TMachineTraceFiles::Failed(std::string reason) {
  lastError_ = std::move(reason);
  return false;
}

// The qualified name reaches the free function, which the member of the same name would otherwise
// hide.
bool TMachineTraceFiles::FileExists(const std::string& path) { return velmora::FileExists(machine_, path); }

}  // namespace velmora
