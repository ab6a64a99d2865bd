// Deleting, copying and moving (declared in platform/shell.h).
#include <unistd.h>

#include <algorithm>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"
#include "platform/shell.h"

namespace velmora {
namespace {

// Stops at three characters so that a drive root such as "C:\" keeps its backslash, while "C:\a\\"
// becomes "C:\a".
std::string WithoutTrailingSeparator(const std::string& path) {
  std::string result = path;
  while (result.size() > 3 && (result.back() == '\\' || result.back() == '/')) result.pop_back();
  return result;
}

// Adds "Cannot delete <path>" to errors (once) and to the trace.
void AddDeleteError(TMachine& machine, const std::string& path, std::vector<std::string>& errors) {
  // The trace receives the line on every call, but the list holds it once. The search compares
  // whole lines exactly, so the same path in another case is a separate entry.
  std::string line = "Cannot delete " + path;
  machine.Trace().TraceWrite(tkValue, line);
  if (std::find(errors.begin(), errors.end(), line) == errors.end()) errors.push_back(line);
}

// A symbolic link to a folder is removed as a link and never followed, so
// that deleting a tree never empties the folder the link points to. The
// layer deletes a link like a file and refuses a real folder.
bool RemoveFolderLink(TMachine& machine, const std::string& folder, const TInUseSnapshot& inUse) {
  return DeleteMachineFile(machine, folder, &inUse);
}

// Deletes a folder with everything in it; false with the layer's error set
// when anything remains. A protected folder stays (the layer traces that).
bool DeleteTree(TMachine& machine, const std::string& folder, const TInUseSnapshot& inUse) {
  std::vector<TFolderEntry> entries;
  // A folder that cannot be listed fails here, before anything in it is touched, and the error of
  // the listing stays set.
  if (!ListFolderEntries(machine, folder, entries)) return false;
  bool ok = true;
  // Holds the error of the first item that failed, because the calls for later items may replace
  // the machine's last error.
  int firstError = kErrorSuccess;
  for (const TFolderEntry& entry : entries) {
    std::string item = JoinPath(folder, entry.name);
    // The link attempt must come first. Only when it is refused, as for a real folder, does the
    // recursion list and delete the contents; the other order would empty the folder behind a
    // link.
    bool done = entry.isFolder ? RemoveFolderLink(machine, item, inUse) || DeleteTree(machine, item, inUse)
                               : DeleteMachineFile(machine, item, &inUse);
    if (!done && ok) firstError = MachineLastError();
    ok = ok && done;
  }
  // The result for a protected folder depends on its contents alone, since the folder itself is
  // expected to stay.
  if (IsProtectedFolder(machine, folder)) {
    RemoveEmptyFolder(machine, folder);  // refused and traced by the layer
    if (!ok) SetMachineLastError(firstError, "");
    return ok;
  }
  // With something left inside, removing the folder is not tried. The first error is put back for
  // the caller that reports it.
  if (!ok) {
    SetMachineLastError(firstError, "");
    return false;
  }
  return RemoveEmptyFolder(machine, folder);
}

// Deletes what the mask matches in its own folder; subfolders are not searched for further
// matches, but a matching folder goes with its whole tree. A mask without matches succeeds.
bool DeleteMatching(TMachine& machine, const std::string& mask, const TInUseSnapshot& inUse) {
  std::vector<std::string> items;
  ListFolder(machine, mask, items, lmFilesAndFolders, false, true);
  bool ok = true;
  int firstError = kErrorSuccess;
  for (const std::string& item : items) {
    bool done = FolderExists(machine, item) ? RemoveFolderLink(machine, item, inUse) || DeleteTree(machine, item, inUse)
                                            : DeleteMachineFile(machine, item, &inUse);
    if (!done && ok) firstError = MachineLastError();
    ok = ok && done;
  }
  if (!ok) SetMachineLastError(firstError, "");
  return ok;
}

// Copies or moves one file or folder tree into place.
bool CopyTree(TMachine& machine, const std::string& from, const std::string& to, const TInUseSnapshot& inUse) {
  // A file ends the recursion. A folder is created before its entries are copied, so each child
  // finds its parent in place, and an empty folder is copied too.
  if (!FolderExists(machine, from)) return CopyMachineFile(machine, from, to, false, &inUse);
  if (!CreateFolders(machine, to)) return false;
  std::vector<TFolderEntry> entries;
  if (!ListFolderEntries(machine, from, entries)) return false;
  // The recursive call below stands left of &&, so the remaining entries are still copied after
  // one has failed.
  bool ok = true;
  for (const TFolderEntry& entry : entries)
    ok = CopyTree(machine, JoinPath(from, entry.name), JoinPath(to, entry.name), inUse) && ok;
  return ok;
}

// The target of one source: into `to` when that is an existing folder.
std::string TargetFor(const std::string& source, const std::string& to, bool intoFolder) {
  // The separator is stripped first because a path ending in one has no file name part.
  // "C:\src\docs\" into "D:\out" gives "D:\out\docs".
  return intoFolder ? JoinPath(to, ExtractFileName(WithoutTrailingSeparator(source))) : to;
}

bool NotFound(const std::string& path) {
  // Sets the error code that ShellFileOperation reads and traces after the false result.
  SetMachineLastError(kErrorFileNotFound, "not found: " + path);
  return false;
}

bool DeleteItems(TMachine& machine, const std::string& from, const TInUseSnapshot& inUse) {
  // Masks are recognised first, since a text with wildcards does not name one existing file or
  // folder.
  if (HasWildcards(from)) return DeleteMatching(machine, from, inUse);
  if (FolderExists(machine, from)) {
    std::string folder = WithoutTrailingSeparator(from);
    return RemoveFolderLink(machine, folder, inUse) || DeleteTree(machine, folder, inUse);
  }
  if (FileExists(machine, from)) return DeleteMachineFile(machine, from, &inUse);
  return NotFound(from);
}

// Copies or moves a file, a folder tree or the entries matching a mask. A
// target that is an existing folder (always, for a mask) receives the items.
bool CopyOrMoveItems(TMachine& machine, TShellOperation operation, const std::string& from, const std::string& to,
                     const TInUseSnapshot& inUse) {
  std::vector<std::string> sources;
  bool mask = HasWildcards(from);
  if (mask)
    ListFolder(machine, from, sources, lmFilesAndFolders, false, true);
  else if (PathExists(machine, from))
    sources.push_back(WithoutTrailingSeparator(from));
  else
    return NotFound(from);
  // Several items can match a mask, so the target has to be a folder and is created when missing.
  if (mask && !CreateFolders(machine, to)) return false;
  // For a single source the existing target decides: copying "C:\a" to an existing folder "D:\b"
  // gives "D:\b\a", while a missing "D:\b" becomes the copy itself.
  bool intoFolder = mask || FolderExists(machine, to);
  bool ok = true;
  for (const std::string& source : sources) {
    std::string target = TargetFor(source, to, intoFolder);
    bool done = operation == soMove ? MoveItem(machine, source, target, true, &inUse)
                                    : CopyTree(machine, source, target, inUse);
    // One failed source does not stop the others; the result is true only when each of them
    // succeeded.
    ok = ok && done;
  }
  return ok;
}

bool TransferItems(TMachine& machine, TShellOperation operation, const std::string& from, const std::string& to) {
  // Taken once per operation and handed to all the helpers, so a large tree does not read the
  // files in use again for each item.
  TInUseSnapshot inUse = TInUseSnapshot::Take();
  switch (operation) {
    case soDelete:
      return DeleteItems(machine, from, inUse);
    case soRename:
      // Renaming takes both paths literally: it expands no mask and does not redirect into an
      // existing folder, as a move does.
      return MoveItem(machine, from, to, false, &inUse);
    case soCopy:
    case soMove:
      return CopyOrMoveItems(machine, operation, from, to, inUse);
  }
  return false;
}

// Deletes in two stages: directly through the machine layer first, then with ShellFileOperation
// for what resisted. Folders recurse, and all levels share one error list and one snapshot.
bool DeleteCollect(TMachine& machine, const std::string& path, std::vector<std::string>& errors,
                   const TInUseSnapshot& inUse) {
  if (path.empty()) return false;
  // The list length on entry. If the list held 2 lines, a stubborn file added a third and the
  // folder still went in the end, the list is cut back to 2.
  size_t mark = errors.size();
  // Stays true when the path is neither a mask, a file nor a folder, so something already gone
  // counts as deleted. ShellFileOperation, in contrast, fails for a missing path.
  bool ok = true;
  if (HasWildcards(path)) {
    ok = ShellFileOperation(machine, soDelete, path);
  } else if (FileExists(machine, path)) {
    ok = DeleteMachineFile(machine, path, &inUse) || ShellFileOperation(machine, soDelete, path);
  } else if (FolderExists(machine, path) && RemoveFolderLink(machine, path, inUse)) {
    ok = true;
  } else if (FolderExists(machine, path)) {
    // Files directly in the folder go first, each with its own fallback, and a failure is noted
    // without ending the loop.
    std::vector<std::string> files;
    ListFolder(machine, path, files, lmFiles, false, true);
    for (const std::string& file : files)
      if (!DeleteMachineFile(machine, file, &inUse) && !ShellFileOperation(machine, soDelete, file))
        AddDeleteError(machine, file, errors);
    std::vector<std::string> rest;
    // Listed afresh after the file pass, so it holds the subfolders and the files that could not
    // be deleted. Those files get another try, and AddDeleteError keeps their line from appearing
    // twice.
    ListFolder(machine, path, rest, lmFilesAndFolders, false, true);
    // The result is not needed here: what remains shows up when the folder itself is removed or,
    // for a protected folder, in the error lines.
    for (const std::string& item : rest) DeleteCollect(machine, item, errors, inUse);
    if (IsProtectedFolder(machine, path)) {
      RemoveEmptyFolder(machine, path);  // refused and traced by the layer; the contents decide
      ok = errors.size() == mark;
    } else {
      // The direct removal works on an empty folder only; when something remains, the shell
      // operation tries the whole tree once more.
      ok = RemoveEmptyFolder(machine, path) || ShellFileOperation(machine, soDelete, path);
    }
  }
  if (ok)
    errors.resize(mark);
  else
    AddDeleteError(machine, path, errors);
  return ok;
}

}  // namespace

// ---- deleting -------------------------------------------------------------

bool DeleteItemCollect(TMachine& machine, const std::string& path, std::vector<std::string>& errors) {
  // The files in use are read once for the whole tree.
  TInUseSnapshot inUse = TInUseSnapshot::Take();
  return DeleteCollect(machine, path, errors, inUse);
}

void DeleteItem(TMachine& machine, const std::string& path) {
  // Starts empty, so the lines logged below belong to this call alone.
  std::vector<std::string> errors;
  DeleteItemCollect(machine, path, errors);
  for (const std::string& error : errors) machine.Trace().TraceError(error, 0);
}

void DeleteFolderTree(TMachine& machine, const std::string& folder) {
  if (FolderExists(machine, folder)) DeleteItem(machine, WithoutTrailingSeparator(folder));
}

void DeleteFolderIfEmpty(TMachine& machine, const std::string& folder) {
  if (!IsFolderEmpty(machine, folder)) return;
  // An empty folder holds no file a program could use: no snapshot of the
  // files in use is read for it.
  std::vector<std::string> errors;
  DeleteCollect(machine, WithoutTrailingSeparator(folder), errors, TInUseSnapshot());
  for (const std::string& error : errors) machine.Trace().TraceError(error, 0);
}

void RemoveEmptyFolders(TMachine& machine, const std::string& top) {
  std::vector<std::string> errors;
  for (const std::string& folder : RemoveEmptyFolderTree(machine, top)) AddDeleteError(machine, folder, errors);
  for (const std::string& error : errors) machine.Trace().TraceError(error, 0);
}

bool ShellFileOperation(TMachine& machine, TShellOperation operation, const std::string& from, const std::string& to) {
  // Keeps the promise that these functions do not throw: a standard exception from the helpers
  // becomes a trace line and a false result.
  try {
    if (TransferItems(machine, operation, from, to)) return true;
    int code = MachineLastError();
    // Some failures leave no error code. They are reported as access denied, so the trace does not
    // show a failure with code 0.
    machine.Trace().TraceWriteF(tkValue, "SHFileOperation failed - %d",
                                code == kErrorSuccess ? kErrorAccessDenied : code);
    return false;
  } catch (const std::exception& e) {
    machine.Trace().TraceWrite(tkValue, std::string("SHFileOperation failed - ") + e.what());
    return false;
  }
}

bool MarkForDeletionAtRestart(TMachine& machine, const std::string& path) {
  return QueueDeletionAtRestart(machine, path);
}

// ---- copying and moving ---------------------------------------------------

namespace {

// The message of a failed copy or move: the code, and what the machine
// layer said in words (a full disk, a file-size limit, a refusal).
std::string TransferFailure(const char* verb, const std::string& from, const std::string& to, int code) {
  std::string text = Format("Cannot %s files from %s to %s error code %d", verb, from.c_str(), to.c_str(), code);
  if (const std::string reason = MachineLastErrorText(); !reason.empty()) text += " (" + reason + ")";
  return text;
}

}  // namespace

bool CopyFileLogged(TMachine& machine, const std::string& from, const std::string& to) {
  if (CopyMachineFile(machine, from, to)) return true;
  machine.Trace().TraceError(TransferFailure("copy", from, to, MachineLastError()), 0);
  return false;
}

namespace {

// Copies the range; the Windows error code on failure, else 0.
int CopyRange(TMachineFile& source, TMachineFile& target, uint64_t count, uint64_t offset) {
  std::string block(static_cast<size_t>(std::min<uint64_t>(count, kCopyBlockSize)), '\0');
  while (count > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(count, kCopyBlockSize));
    size_t got = source.ReadAt(static_cast<int64_t>(offset), block.data(), want);
    if (got < want) return MachineLastError() != kErrorSuccess ? MachineLastError() : kErrorHandleEof;
    if (!target.WriteAll(std::string_view(block.data(), want))) return MachineLastError();
    count -= want;
    offset += want;
  }
  return kErrorSuccess;
}

}  // namespace

bool CopyFileRange(TMachine& machine, const std::string& from, const std::string& to, uint64_t count, uint64_t offset) {
  TMachineFile target, source;
  SetMachineLastError(kErrorSuccess, "");
  int error = kErrorSuccess;
  if (!target.Open(machine, to, omCreateAlways) || !source.Open(machine, from, omRead)) error = MachineLastError();
  if (error == kErrorSuccess) error = CopyRange(source, target, count, offset);
  source.Close();
  bool opened = target.IsOpen();
  if (!target.Close() && error == kErrorSuccess) error = kErrorAccessDenied;
  if (error == kErrorSuccess) return true;
  if (opened) DeleteMachineFile(machine, to);  // no partial part is left behind
  machine.Trace().TraceError(TransferFailure("copy", from, to, error), 0);
  return false;
}

bool MoveFileLogged(TMachine& machine, const std::string& from, const std::string& to) {
  if (MoveItem(machine, from, to, true)) return true;
  machine.Trace().TraceError(TransferFailure("move", from, to, MachineLastError()), 0);
  return false;
}

}  // namespace velmora
