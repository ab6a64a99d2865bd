// Deleting, copying and moving (declared in platform/shell.h).
#include <algorithm>
#include <unistd.h>

#include "app/text.h"
#include "app/trace.h"
#include "platform/machine/files.h"
#include "platform/shell.h"

namespace velmora {
namespace {

std::string WithoutTrailingSeparator(const std::string& path) {
  std::string result = path;
  while (result.size() > 3 && (result.back() == '\\' || result.back() == '/')) result.pop_back();
  return result;
}

// Adds "Cannot delete <path>" to errors (once) and to the trace.
void AddDeleteError(const std::string& path, std::vector<std::string>& errors) {
  std::string line = "Cannot delete " + path;
  TraceWrite(tkValue, line);
  if (std::find(errors.begin(), errors.end(), line) == errors.end()) errors.push_back(line);
}

// A symbolic link to a folder is removed as a link and never followed, so
// that deleting a tree never empties the folder the link points to. The
// layer deletes a link like a file and refuses a real folder.
bool RemoveFolderLink(const std::string& folder, const TInUseSnapshot& inUse) {
  return DeleteMachineFile(folder, &inUse);
}

// Deletes a folder with everything in it; false with the layer's error set
// when anything remains. A protected folder stays (the layer traces that).
bool DeleteTree(const std::string& folder, const TInUseSnapshot& inUse) {
  std::vector<TFolderEntry> entries;
  if (!ListFolderEntries(folder, entries)) return false;
  bool ok = true;
  int firstError = kErrorSuccess;
  for (const TFolderEntry& entry : entries) {
    std::string item = JoinPath(folder, entry.name);
    bool done = entry.isFolder ? RemoveFolderLink(item, inUse) || DeleteTree(item, inUse)
                               : DeleteMachineFile(item, &inUse);
    if (!done && ok) firstError = MachineLastError();
    ok = ok && done;
  }
  if (IsProtectedFolder(folder)) {
    RemoveEmptyFolder(folder);  // refused and traced by the layer
    if (!ok) SetMachineLastError(firstError, "");
    return ok;
  }
  if (!ok) {
    SetMachineLastError(firstError, "");
    return false;
  }
  return RemoveEmptyFolder(folder);
}

bool DeleteMatching(const std::string& mask, const TInUseSnapshot& inUse) {
  std::vector<std::string> items;
  ListFolder(mask, items, lmFilesAndFolders, false, true);
  bool ok = true;
  int firstError = kErrorSuccess;
  for (const std::string& item : items) {
    bool done = FolderExists(item) ? RemoveFolderLink(item, inUse) || DeleteTree(item, inUse)
                                   : DeleteMachineFile(item, &inUse);
    if (!done && ok) firstError = MachineLastError();
    ok = ok && done;
  }
  if (!ok) SetMachineLastError(firstError, "");
  return ok;
}

// Copies or moves one file or folder tree into place.
bool CopyTree(const std::string& from, const std::string& to, const TInUseSnapshot& inUse) {
  if (!FolderExists(from)) return CopyMachineFile(from, to, false, &inUse);
  if (!CreateFolders(to)) return false;
  std::vector<TFolderEntry> entries;
  if (!ListFolderEntries(from, entries)) return false;
  bool ok = true;
  for (const TFolderEntry& entry : entries)
    ok = CopyTree(JoinPath(from, entry.name), JoinPath(to, entry.name), inUse) && ok;
  return ok;
}

// The target of one source: into `to` when that is an existing folder.
std::string TargetFor(const std::string& source, const std::string& to, bool intoFolder) {
  return intoFolder ? JoinPath(to, ExtractFileName(WithoutTrailingSeparator(source))) : to;
}

bool NotFound(const std::string& path) {
  SetMachineLastError(kErrorFileNotFound, "not found: " + path);
  return false;
}

bool DeleteItems(const std::string& from, const TInUseSnapshot& inUse) {
  if (HasWildcards(from)) return DeleteMatching(from, inUse);
  if (FolderExists(from)) {
    std::string folder = WithoutTrailingSeparator(from);
    return RemoveFolderLink(folder, inUse) || DeleteTree(folder, inUse);
  }
  if (FileExists(from)) return DeleteMachineFile(from, &inUse);
  return NotFound(from);
}

// Copies or moves a file, a folder tree or the entries matching a mask. A
// target that is an existing folder (always, for a mask) receives the items.
bool CopyOrMoveItems(TShellOperation operation, const std::string& from, const std::string& to,
                     const TInUseSnapshot& inUse) {
  std::vector<std::string> sources;
  bool mask = HasWildcards(from);
  if (mask)
    ListFolder(from, sources, lmFilesAndFolders, false, true);
  else if (PathExists(from))
    sources.push_back(WithoutTrailingSeparator(from));
  else
    return NotFound(from);
  if (mask && !CreateFolders(to)) return false;
  bool intoFolder = mask || FolderExists(to);
  bool ok = true;
  for (const std::string& source : sources) {
    std::string target = TargetFor(source, to, intoFolder);
    bool done = operation == soMove ? MoveItem(source, target, true, &inUse) : CopyTree(source, target, inUse);
    ok = ok && done;
  }
  return ok;
}

bool TransferItems(TShellOperation operation, const std::string& from, const std::string& to) {
  TInUseSnapshot inUse = TInUseSnapshot::Take();
  switch (operation) {
    case soDelete: return DeleteItems(from, inUse);
    case soRename: return MoveItem(from, to, false, &inUse);
    case soCopy:
    case soMove: return CopyOrMoveItems(operation, from, to, inUse);
  }
  return false;
}

bool DeleteCollect(const std::string& path, std::vector<std::string>& errors, const TInUseSnapshot& inUse) {
  if (path.empty()) return false;
  size_t mark = errors.size();
  bool ok = true;
  if (HasWildcards(path)) {
    ok = ShellFileOperation(soDelete, path);
  } else if (FileExists(path)) {
    ok = DeleteMachineFile(path, &inUse) || ShellFileOperation(soDelete, path);
  } else if (FolderExists(path) && RemoveFolderLink(path, inUse)) {
    ok = true;
  } else if (FolderExists(path)) {
    std::vector<std::string> files;
    ListFolder(path, files, lmFiles, false, true);
    for (const std::string& file : files)
      if (!DeleteMachineFile(file, &inUse) && !ShellFileOperation(soDelete, file)) AddDeleteError(file, errors);
    std::vector<std::string> rest;
    ListFolder(path, rest, lmFilesAndFolders, false, true);
    for (const std::string& item : rest) DeleteCollect(item, errors, inUse);
    if (IsProtectedFolder(path)) {
      RemoveEmptyFolder(path);  // refused and traced by the layer; the contents decide
      ok = errors.size() == mark;
    } else {
      ok = RemoveEmptyFolder(path) || ShellFileOperation(soDelete, path);
    }
  }
  if (ok)
    errors.resize(mark);
  else
    AddDeleteError(path, errors);
  return ok;
}

}  // namespace

// ---- deleting -------------------------------------------------------------

bool DeleteItemCollect(const std::string& path, std::vector<std::string>& errors) {
  // The files in use are read once for the whole tree.
  TInUseSnapshot inUse = TInUseSnapshot::Take();
  return DeleteCollect(path, errors, inUse);
}

void DeleteItem(const std::string& path) {
  std::vector<std::string> errors;
  DeleteItemCollect(path, errors);
  for (const std::string& error : errors) TraceError(error, 0);
}

void DeleteFolderTree(const std::string& folder) {
  if (FolderExists(folder)) DeleteItem(WithoutTrailingSeparator(folder));
}

void DeleteFolderIfEmpty(const std::string& folder) {
  if (IsFolderEmpty(folder)) DeleteFolderTree(folder);
}

bool ShellFileOperation(TShellOperation operation, const std::string& from, const std::string& to) {
  try {
    if (TransferItems(operation, from, to)) return true;
    int code = MachineLastError();
    TraceWriteF(tkValue, "SHFileOperation failed - %d", code == kErrorSuccess ? kErrorAccessDenied : code);
    return false;
  } catch (const std::exception& e) {
    TraceWrite(tkValue, std::string("SHFileOperation failed - ") + e.what());
    return false;
  }
}

bool MarkForDeletionAtRestart(const std::string& path) { return QueueDeletionAtRestart(path); }

// ---- copying and moving ---------------------------------------------------

bool CopyFileLogged(const std::string& from, const std::string& to) {
  if (CopyMachineFile(from, to)) return true;
  TraceError(Format("Cannot copy files from %s to %s error code %d", from.c_str(), to.c_str(), MachineLastError()), 0);
  return false;
}

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies the range; the Windows error code on failure, else 0.
int CopyRange(int source, int target, uint64_t count, uint64_t offset) {
  std::vector<char> block(static_cast<size_t>(std::min<uint64_t>(count, kCopyBlockSize)));
  while (count > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(count, kCopyBlockSize));
    size_t got = 0;
    while (got < want) {
      ssize_t n = ::pread(source, block.data() + got, want - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return kErrorAccessDenied;
      if (n == 0) return kErrorHandleEof;  // the source ends before the range does
      got += static_cast<size_t>(n);
    }
    if (!WriteAll(target, block.data(), want)) return kErrorAccessDenied;
    count -= want;
    offset += want;
  }
  return kErrorSuccess;
}

}  // namespace

bool CopyFileRange(const std::string& from, const std::string& to, uint64_t count, uint64_t offset) {
  int target = OpenMachineFile(to, omCreateAlways);
  int error = target < 0 ? MachineLastError() : kErrorSuccess;
  int source = target < 0 ? -1 : OpenMachineFile(from, omRead);
  if (target >= 0 && source < 0) error = MachineLastError();
  if (error == kErrorSuccess) error = CopyRange(source, target, count, offset);
  if (source >= 0) ::close(source);
  if (target >= 0 && ::close(target) != 0 && error == kErrorSuccess) error = kErrorAccessDenied;
  if (error == kErrorSuccess) return true;
  if (target >= 0) DeleteMachineFile(to);  // no partial part is left behind
  TraceError(Format("Cannot copy files from %s to %s error code %d", from.c_str(), to.c_str(), error), 0);
  return false;
}

bool MoveFileLogged(const std::string& from, const std::string& to) {
  if (MoveItem(from, to, true)) return true;
  TraceError(Format("Cannot move files from %s to %s error code %d", from.c_str(), to.c_str(), MachineLastError()), 0);
  return false;
}

}  // namespace velmora
