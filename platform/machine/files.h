// Host-file primitives on Windows paths, with the Windows rules the engine
// relies on:
//  - files in use: a file that a running program uses as its image or as a
//    mapped library cannot be deleted or overwritten (also not by moving or
//    copying another file onto it); moving the file itself elsewhere on the
//    same drive works;
//  - protected folders: drive roots, the shell folders and their parents are
//    never deleted: the request is refused and traced, the caller goes on;
//  - a file named *.exe, *.com, *.bat or *.cmd gets the execute bit when the
//    layer writes it.
// Failing functions return false (or -1) and leave a Windows error code and
// a message for MachineLastError / MachineLastErrorText on this thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/trace_log.h"

namespace velmora {

class TMachine;
class TJournal;

// Windows error codes the layer reports.
enum : int {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorInvalidParameter = 87,
  kErrorSharingViolation = 32,
  kErrorHandleEof = 38,
  kErrorFileExists = 80,
  kErrorNotSameDevice = 17,
  kErrorDirNotEmpty = 145,
  kErrorAlreadyExists = 183,
  kErrorInvalidName = 123,
  kErrorWriteProtect = 19,
  kErrorDiskFull = 112,
  kErrorFileTooLarge = 223,  // a file-size limit (ulimit -f)
};

int MachineLastError();
std::string MachineLastErrorText();
void SetMachineLastError(int code, std::string text);

// The set of files (device and inode) that running processes use as their
// image or as mapped files, read once from /proc. Hold one for a bulk
// operation and pass it to each call instead of letting every call read
// /proc again.
class TInUseSnapshot {
 public:
  // Reads /proc now (all processes, this one included).
  static TInUseSnapshot Take();
  // The same without this process: what others use.
  static TInUseSnapshot TakeOthers();
  TInUseSnapshot() = default;

  bool ContainsHost(const std::string& hostPath) const;
  // The same for a file whose status the caller has read.
  bool ContainsFile(const struct stat& status) const;
  bool Contains(TMachine& machine, std::string_view windowsPath) const;
  size_t Size() const { return files_.size(); }

 private:
  static TInUseSnapshot TakeOf(bool includeSelf);
  struct Hash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& k) const { return k.first * 1000003u ^ k.second; }
  };
  std::unordered_set<std::pair<uint64_t, uint64_t>, Hash> files_;
  friend class TInUseSnapshotBuilder;
};

// True when a running process uses the file as image or mapped file (takes
// a fresh snapshot).
bool IsFileInUse(TMachine& machine, std::string_view windowsPath);

// Queries (false / -1 when missing or the path is invalid).
bool PathExists(TMachine& machine, std::string_view windowsPath);
bool FileExists(TMachine& machine, std::string_view windowsPath);  // a file, not a folder
bool FolderExists(TMachine& machine, std::string_view windowsPath);
int64_t FileSize(TMachine& machine, std::string_view windowsPath);
// The bytes free for the caller on the volume that holds the folder; false
// when the folder cannot be resolved or the volume cannot be asked.
bool FreeBytesAvailable(TMachine& machine, std::string_view windowsFolder, uint64_t& bytes);

struct TFolderEntry {
  std::string name;
  bool isFolder = false;
  int64_t size = 0;
};
// The entries of a folder ("." and ".." never), in the order NTFS returns
// them: sorted by name ignoring case. False when it is not a folder.
bool ListFolderEntries(TMachine& machine, std::string_view windowsFolder, std::vector<TFolderEntry>& entries);

// Creates one folder (the parent must exist) / the folder with its missing
// parents. True when the folder exists afterwards.
bool CreateFolder(TMachine& machine, std::string_view windowsFolder);
bool CreateFolders(TMachine& machine, std::string_view windowsFolder);

// Drive roots, shell folders and their parents up to the drive root.
bool IsProtectedFolder(TMachine& machine, std::string_view windowsFolder);
// A protected folder, or the Windows folder or anything below it: no place
// for an installation, whose removal deletes what it finds there.
bool IsSystemFolder(TMachine& machine, std::string_view windowsFolder);

// Deletes a file. Refused (kErrorAccessDenied) when it is in use. Functions
// that take `inUse` use a shared read of /proc at most half a second old
// when it is not given (a file found in use is checked again afresh).
bool DeleteMachineFile(TMachine& machine, std::string_view windowsPath, const TInUseSnapshot* inUse = nullptr);
// Removes an empty folder. A protected folder is refused and traced
// (kErrorAccessDenied); a folder with entries gives kErrorDirNotEmpty.
bool RemoveEmptyFolder(TMachine& machine, std::string_view windowsFolder);

// Removes the folders below `windowsTop`, and `windowsTop` itself, that hold
// nothing once the empty folders inside them are gone: what a removal leaves
// of a tree. Files, links and protected folders stay, and so do the folders
// that hold them. One walk of the tree, each folder read once. Returns the
// folders that were empty but could not be removed.
std::vector<std::string> RemoveEmptyFolderTree(TMachine& machine, std::string_view windowsTop);

// Moves a file or folder. With `replaceExisting` an existing target file is
// replaced unless it is in use. Across drives a file is copied and the
// source deleted (refused up front when the source is in use).
bool MoveItem(TMachine& machine, std::string_view from, std::string_view to, bool replaceExisting,
              const TInUseSnapshot* inUse = nullptr);
// Copies a file, replacing the target unless `failIfExists` or the target
// is in use. The target keeps the source's permissions plus the execute
// bit rule.
bool CopyMachineFile(TMachine& machine, std::string_view from, std::string_view to, bool failIfExists = false,
                     const TInUseSnapshot* inUse = nullptr);
// Both files exist with the same bytes (false when either cannot be read).
bool SameFileContents(TMachine& machine, std::string_view a, std::string_view b);

enum TOpenMode {
  omRead,          // existing file, read only
  omCreateAlways,  // create or truncate, write (refused when in use)
  omCreateNew,     // create, fail when it exists
  omOpenExisting,  // existing file, read and write (refused when in use)
  omOpenAlways,    // open or create, read and write (refused when in use)
};
struct TFileTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
};

// An open file of the machine. Files created with a program extension get
// the execute bit. Failing calls leave the machine's last error.
class TMachineFile {
 public:
  TMachineFile() = default;
  ~TMachineFile();
  TMachineFile(TMachineFile&& other) noexcept;
  TMachineFile& operator=(TMachineFile&& other) noexcept;
  TMachineFile(const TMachineFile&) = delete;
  TMachineFile& operator=(const TMachineFile&) = delete;

  // Opens by Windows path. Writing modes are refused for a file in use.
  bool Open(TMachine& machine, std::string_view windowsPath, TOpenMode mode, const TInUseSnapshot* inUse = nullptr);
  // Opens by host path: for tools working on files named on their own
  // command line, and for the running program's own image.
  bool OpenHost(const std::string& hostPath, TOpenMode mode);
  bool IsOpen() const { return fd_ >= 0; }

  // Reads up to count bytes at the current position; fewer only at the end.
  size_t Read(void* buffer, size_t count);
  // Reads up to count bytes at the offset without moving the position.
  size_t ReadAt(int64_t offset, void* buffer, size_t count);
  // The rest of the file from the current position.
  bool ReadAll(std::string& bytes);
  // Writes every byte at the current position.
  bool WriteAll(std::string_view bytes);
  // Writes every byte at the offset without moving the position.
  bool WriteAt(int64_t offset, std::string_view bytes);
  bool Truncate(int64_t size);
  int64_t Size() const;  // -1 when unknown
  bool IsRegularFile() const;
  bool GetWriteTime(TFileTime& time) const;
  // Closes; false when the file could not be written completely. Under a
  // transaction a file opened to create or replace it was written beside
  // its place and is put there now, the file it replaces moved aside.
  bool Close();
  // Closes a file opened to create or replace it without keeping what was
  // written (its bytes did not all arrive): under a transaction its place
  // keeps the file it had; otherwise the half-written file is deleted.
  void Discard();

  // Where a file written under a transaction is put when it is closed.
  struct TPlacement {
    std::string target;  // host path of the file's place
    std::string temp;    // the file being written
    std::string aside;   // where the file it replaces goes (empty: none is there)
  };

 private:
  bool Fail(const char* what);
  bool OpenJournaled(TJournal& journal, const std::string& host, TOpenMode mode, bool program);

  int fd_ = -1;
  std::string name_;  // for messages
  TMachine* machine_ = nullptr;
  std::unique_ptr<TPlacement> placement_;
  bool writtenFromScratch_ = false;  // opened to create or replace, outside a transaction
};

// Sets the last-write time of an existing file. A change of its attributes,
// not of its bytes: allowed while a program uses the file, as on Windows,
// and so it needs no look at the running processes.
bool SetFileWriteTime(TMachine& machine, std::string_view windowsPath, const TFileTime& time);

// The whole contents of a file ("" when it cannot be read).
std::string ReadMachineFile(TMachine& machine, std::string_view windowsPath);
// Creates or replaces the file with the bytes; false (with the machine's
// last error) when it cannot be written whole.
bool WriteMachineFile(TMachine& machine, std::string_view windowsPath, std::string_view bytes);

// The trace log's files on the machine (Windows paths).
class TMachineTraceFiles final : public ITraceFiles {
 public:
  explicit TMachineTraceFiles(TMachine& machine) : machine_(machine) {}
  bool ReplaceFile(const std::string& path, std::string_view bytes) override;
  bool AppendToFile(const std::string& path, std::string_view bytes) override;
  bool FileExists(const std::string& path) override;
  std::string LastErrorText() const override { return lastError_; }

 private:
  bool Failed(std::string reason);

  TMachine& machine_;
  std::string lastError_;
};

// Applies the execute bit rule to an existing file.
void ApplyExecuteBitRule(TMachine& machine, std::string_view windowsPath);
bool IsProgramFileName(std::string_view name);  // .exe .com .bat .cmd

// Restart-pending operations: PendingFileRenameOperations (REG_MULTI_SZ) of
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager in the 64-bit view,
// pairs of "\??\<source>" and "" (delete) or "!\??\<target>" (rename,
// replacing).
bool QueueDeletionAtRestart(TMachine& machine, std::string_view windowsPath);
// Deletes a file now that was queued for deletion at the next restart, and
// takes it off the queue: on this host a running program may delete its own
// file. Refused (kErrorSharingViolation, the file stays queued) while
// another process uses it as its image or a mapped file.
bool DeleteQueuedFileNow(TMachine& machine, std::string_view windowsPath);
std::vector<std::pair<std::string, std::string>> PendingFileRenameOperations(TMachine& machine);
// Carries the pending operations out in order and clears the value. Each
// result line says what was done or why it failed.
bool RunPendingFileRenameOperations(TMachine& machine, std::vector<std::string>& results);

}  // namespace velmora
