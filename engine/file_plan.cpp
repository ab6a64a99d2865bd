#include "engine/file_plan.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "base/errors.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "engine/file_marking.h"
#include "package/password_buffer.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "platform/machine/transaction.h"
#include "platform/shell.h"

namespace velmora {

namespace {

// A step is reported at index 0 and then at each multiple of this, so 2500 names give three steps:
// at 0, 1000 and 2000.
constexpr int kProgressEveryNames = 1000;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Empty text stays empty, because "" stands for the archive root in the plan: "Lib" becomes
// "Lib\", but "" must not become "\".
std::string WithTrailingBackslash(std::string folder) {
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder;
}

std::string_view WithoutTrailingBackslash(std::string_view text) {
  if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  return text;
}

// The folder part of an archive path with its trailing "\" ("" at the root).
std::string_view ArchiveFolderOf(std::string_view path) {
  size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view ArchiveFileNameOf(std::string_view path) {
  size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Clears the plan when a run ends, also when it ends with an error.
class TPlanReset {
 public:
  explicit TPlanReset(std::function<void()> reset) : reset_(std::move(reset)) {}
  ~TPlanReset() { reset_(); }

 private:
  std::function<void()> reset_;
};

}  // namespace

TFilePlan::TFilePlan(TDataFile& dataFile, IFilePlanHost* host)
    : dataFile_(dataFile), machine_(dataFile.Machine()), trace_(dataFile.Machine().Trace()), host_(host) {
  // From here on the data file holds a pointer to this object, which the destructor has to take
  // back.
  dataFile_.SetFileHandler(this);
}

TFilePlan::~TFilePlan() {
  // Another plan may have registered itself on the same data file since; its registration must
  // survive the end of this one.
  if (dataFile_.FileHandler() == this) dataFile_.SetFileHandler(nullptr);
}

// ---- batches ----

void TFilePlan::BeginUpdate() { ++updateLevel_; }

void TFilePlan::EndUpdate() {
  // An EndUpdate without its BeginUpdate is ignored, so the level cannot go below zero and upset
  // the next batch.
  if (updateLevel_ <= 0) return;
  if (--updateLevel_ == 0) ProcessFiles();
}

// ---- filling the plan ----

void TFilePlan::AddExtractFile(const std::string& archivePath, const std::string& destination) {
  AddEntry(archivePath, destination, false, false);
}

void TFilePlan::AddExtractFolder(const std::string& archiveFolder, const std::string& destination) {
  AddEntry(archiveFolder, destination, true, false);
}

void TFilePlan::AddDeleteFile(const std::string& archivePath, const std::string& destination) {
  AddEntry(archivePath, destination, false, true);
}

void TFilePlan::AddDeleteFolder(const std::string& archiveFolder, const std::string& destination) {
  AddEntry(archiveFolder, destination, true, true);
}

// Splits the path into the parts that matching needs and appends the entry with its key.
// "Lib\Win\a.dll" as a file gives folder "Lib\Win\" and file name "a.dll"; as a folder entry the
// file name stays empty, which is what IsFolderEntry tests.
void TFilePlan::AddEntry(const std::string& archivePath, const std::string& destination, bool isFolder, bool isDelete) {
  TFileSpec entry;
  entry.destination = destination;
  entry.isDelete = isDelete;
  if (isFolder) {
    entry.folder = WithTrailingBackslash(archivePath);
    entry.source = entry.folder;
    // A folder that an earlier mapping already covers adds none of its own, so the first
    // destination given keeps answering DestinationOf.
    if (DestinationOf(entry.folder).empty()) mappings_.push_back({entry.folder, destination});
  } else {
    // With an empty path the file name would be empty too, and the entry would pass for a folder
    // entry covering the whole archive.
    if (archivePath.empty()) return;
    entry.folder = std::string(ArchiveFolderOf(archivePath));
    entry.fileName = std::string(ArchiveFileNameOf(archivePath));
    entry.source = entry.folder + entry.fileName;
    if (HasWildcards(entry.fileName)) entry.mask = entry.source;
  }
  TEntryKey key;
  key.folder = FoldName(entry.folder);
  key.source = FoldName(entry.source);
  // The rank settles which entry of one folder decides: 0 for a plain file, 1 for a mask, 2 for
  // the folder itself.
  key.rank = entry.IsFolderEntry() ? 2 : entry.mask.empty() ? 0 : 1;
  key.order = plan_.size();
  plan_.push_back(std::move(entry));
  keys_.push_back(std::move(key));
  // Sorting waits until SortPlan is called, so adding many entries costs one sort rather than one
  // per entry.
  sorted_ = false;
}

// Compares in folded form but cuts the path as it was given. With "Lib\" mapped to "C:\App\", the
// path "Lib\Win\a.txt" has the prefix of one part, is cut before its first backslash and gives
// "C:\App\Win\a.txt". The path "Lib" alone gives "C:\App".
std::string TFilePlan::DestinationOf(std::string_view archivePath) const {
  const std::string folded = FoldName(archivePath);
  for (const TFolderMapping& mapping : mappings_) {
    std::string prefix = FoldName(WithoutTrailingBackslash(mapping.archiveFolder));
    if (prefix.empty() || !StartsWith(folded, prefix)) continue;
    // Only whole folder names: "Lib" holds "Lib\a.txt", not "Library\a.txt".
    if (folded.size() > prefix.size() && folded[prefix.size()] != '\\') continue;
    // The folded form keeps the length of ASCII names; other names are cut
    // at the same number of path parts.
    size_t parts = std::count(prefix.begin(), prefix.end(), '\\') + 1;
    size_t cut = 0;
    for (size_t seen = 0; cut < archivePath.size(); ++cut) {
      if (archivePath[cut] == '\\' && ++seen == parts) break;
    }
    return std::string(WithoutTrailingBackslash(mapping.destination)) + std::string(archivePath.substr(cut));
  }
  return {};
}

// ---- matching ----

void TFilePlan::SortPlan() {
  // Sorts a list of indexes and then moves both vectors in that order, which keeps plan_ and keys_
  // parallel. MatchArchiveName's binary searches depend on the folder being the first sort
  // criterion.
  if (sorted_) return;
  std::vector<size_t> order(plan_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [this](size_t x, size_t y) {
    const TEntryKey& a = keys_[x];
    const TEntryKey& b = keys_[y];
    if (int c = a.folder.compare(b.folder)) return c < 0;
    if (a.rank != b.rank) return a.rank < b.rank;
    // The order values differ within a plan, so no two entries compare equal and the result is the
    // same each time, although std::sort is not stable.
    return a.order < b.order;
  });
  std::vector<TFileSpec> plan;
  std::vector<TEntryKey> keys;
  plan.reserve(plan_.size());
  keys.reserve(keys_.size());
  for (size_t i : order) {
    plan.push_back(std::move(plan_[i]));
    keys.push_back(std::move(keys_[i]));
  }
  plan_ = std::move(plan);
  keys_ = std::move(keys);
  sorted_ = true;
}

// A folder entry matches by prefix, as its source ends in a backslash; the root entry has an empty
// source, which is a prefix of any name. A mask is compared with the name as spelled in the
// archive, because the mask was not folded either.
bool TFilePlan::EntryMatches(size_t index, std::string_view name, std::string_view foldedName) const {
  const TEntryKey& key = keys_[index];
  if (StartsWith(foldedName, key.source)) return true;
  if (WithoutTrailingBackslash(key.source) == foldedName) return true;
  const std::string& mask = plan_[index].mask;
  return !mask.empty() && MatchesMask(name, mask);
}

bool TFilePlan::MatchArchiveName(std::string_view name) {
  SortPlan();
  const std::string foldedName = FoldName(name);
  std::string_view key = ArchiveFolderOf(foldedName);
  bool matched = false;
  // Every folder that holds the name, deepest first: a binary search finds
  // the entries of each, so entries of other folders sorted in between and
  // several entries of one folder never hide an entry.
  while (true) {
    // The two searches enclose the run of entries whose folder equals the key. They need the same
    // string order that SortPlan used.
    auto first = std::lower_bound(keys_.begin(), keys_.end(), key, [](const TEntryKey& entry, std::string_view k) {
      return std::string_view(entry.folder) < k;
    });
    auto last = std::upper_bound(first, keys_.end(), key, [](std::string_view k, const TEntryKey& entry) {
      return k < std::string_view(entry.folder);
    });
    for (auto it = first; it != last; ++it) {
      size_t index = static_cast<size_t>(it - keys_.begin());
      if (!EntryMatches(index, name, foldedName)) continue;
      // The first match decides the target. Later ones are still marked, or ProcessFiles would
      // report them as not found although their file was in the archive.
      if (!matched) SelectEntry(plan_[index], name);
      plan_[index].matched = true;
      matched = true;
    }
    if (key.empty()) break;
    // Goes up one folder by dropping the trailing backslash first: "lib\win\" becomes "lib\", then
    // "", and the root is the last one tried. The key is a view into foldedName, which must
    // outlive the loop.
    key = ArchiveFolderOf(key.substr(0, key.size() - 1));
  }
  return matched;
}

std::string TFilePlan::PlannedFile(std::string_view name) {
  if (!MatchArchiveName(name) || currentDelete_) return {};
  return JoinPath(currentTargetFolder_, std::string(ArchiveFileNameOf(name)));
}

std::vector<std::string> TFilePlan::UnmatchedFileSources() const {
  std::vector<std::string> sources;
  for (const TFileSpec& entry : plan_)
    if (!entry.IsFolderEntry() && !entry.matched) sources.push_back(entry.source);
  return sources;
}

// Finds the part of the name to cut off before the rest is joined to the destination. For the mask
// "Lib\*.dll" that is "Lib", the folder before the star, so folders below it are kept under the
// destination. A mask without a star uses its last backslash, and one at the root cuts off
// nothing.
void TFilePlan::SelectEntry(const TFileSpec& entry, std::string_view name) {
  std::string_view base = entry.source;
  if (!entry.mask.empty()) {
    size_t star = base.find('*');
    size_t slash = base.rfind('\\', star == std::string_view::npos ? std::string_view::npos : star);
    base = slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1);
  }
  base = WithoutTrailingBackslash(base);
  // An entry for the archive root keeps the whole name.
  std::string relative = base.empty() ? std::string(name) : RelativeArchivePath(name, base);
  currentRelativeFolder_ = std::string(ArchiveFolderOf(relative));
  currentTargetFolder_ = JoinPath(entry.destination, currentRelativeFolder_);
  currentDelete_ = entry.isDelete;
}

// ---- per-file steps ----

std::optional<TArchiveFileTarget> TFilePlan::BeginArchiveFile(TDataFile& dataFile, const TArchiveFileEntry& entry) {
  if (fileIndex_ % kProgressEveryNames == 0 && host_) host_->AddProgress(Format("archive fileIndex=%d", fileIndex_), 1);
  ++fileIndex_;
  const std::string& name = entry.name;
  // Cleared before the checks, so a refused name does not carry the match or deletion flag of the
  // name before it.
  currentMatched_ = false;
  currentDelete_ = false;
  currentFileName_ = std::string(ArchiveFileNameOf(name));
  // A name is joined to a destination folder: it must stay inside it, and
  // it must name one file (a mask would make a deletion reach others).
  if (!IsSafeArchiveName(name)) {
    trace_.TraceError(Format("Refused archive name outside the destination: %s", name.c_str()), 0);
    CountFailure();
    return std::nullopt;
  }
  if (HasWildcards(name)) {
    trace_.TraceError(Format("Refused archive name with wildcards: %s", name.c_str()), 0);
    CountFailure();
    return std::nullopt;
  }
  currentMatched_ = MatchArchiveName(name);
  if (!currentMatched_) return std::nullopt;
  if (const TProgressCallback& progress = dataFile.ProgressCallback())
    progress(JoinPath(JoinPath("...\\", currentRelativeFolder_), currentFileName_), currentDelete_);
  // The deletion happens right here and no target is returned, so a removal entry needs no
  // unpacked data.
  if (currentDelete_) {
    DeleteInstalledFile(JoinPath(currentTargetFolder_, currentFileName_));
    currentMatched_ = false;
    return std::nullopt;
  }
  return TArchiveFileTarget{currentTargetFolder_, currentFileName_};
}

void TFilePlan::EndArchiveFile(TDataFile& dataFile, const TArchiveFileEntry& entry, const TArchiveFileTarget& target) {
  // A failed file is counted and left there: it is neither marked nor added to the processed
  // count.
  if (int32_t result = dataFile.OperationResult(); result != 0) {
    CountFailure();
    trace_.TraceWriteF(tkValue, "Process file \"%s\" failed. Code=%d", entry.name.c_str(), result);
    return;
  }
  if (host_ && host_->FullPackage())
    MarkExtractedFile(machine_, target.folder, target.fileName, {markWordA_, markWordB_});
  ++processedCount_;
  PasswordBuffer()[0] = 0;
}

void TFilePlan::DeleteInstalledFile(const std::string& path) {
  // The files in use are read once per run, not once per deleted file.
  if (!inUse_) inUse_ = TInUseSnapshot::Take();
  if (DeleteMachineFile(machine_, path, &*inUse_)) return;
  const int error = MachineLastError();
  // Gone already, or a name no file of this machine can have.
  if (error == kErrorFileNotFound || error == kErrorPathNotFound || error == kErrorInvalidName) return;
  if (FolderExists(machine_, path))
    DeleteItem(machine_, path);
  else
    trace_.TraceError("Cannot delete " + path, 0);
}

void TFilePlan::CountFailure() {
  ++failedCount_;
  failed_ = true;
}

// ---- the run ----

void TFilePlan::ProcessFiles() {
  if (plan_.empty()) return;
  SortPlan();
  processedCount_ = 0;
  failedCount_ = 0;
  failed_ = false;
  inUse_.reset();
  TPlanReset reset([this] {
    plan_.clear();
    keys_.clear();
    sorted_ = true;
    inUse_.reset();
  });
  const bool extract = std::any_of(plan_.begin(), plan_.end(), [](const TFileSpec& entry) { return !entry.isDelete; });
  if (dataFile_.Connect(extract)) {
    fileIndex_ = 0;
    try {
      dataFile_.Process();
    } catch (const EDamagedData&) {
      // The data file has recorded the damage; the operation ends.
      dataFile_.Disconnect();
      throw;
    } catch (const std::exception& error) {
      trace_.TraceError(Format("Process failed: Header=%s DstPath=%s - %s", dataFile_.CurrentArchiveName().c_str(),
                               currentTargetFolder_.c_str(), error.what()),
                        0);
      dataFile_.Disconnect();
      throw;
    }
    dataFile_.Disconnect();
    // A machine that takes no more files ends the operation (which rolls
    // back); the files it refused are not reported one by one.
    const int failed = failedCount_ + dataFile_.FailedCount();
    if (MachineRefusal(machine_) != mrNone) {
      failed_ = true;
    } else if (failed_ || failed > 0) {
      failedCount_ = failed;
      failed_ = true;
      trace_.TraceError(Format("Cannot extract %d file(s) from the data file", failed), 0);
    } else if (dataFile_.ProcessFailed()) {
      // The data file has recorded why: the list or the contents did not arrive.
      failed_ = true;
    } else if (!dataFile_.Aborted()) {
      for (const std::string& source : UnmatchedFileSources())
        trace_.TraceError(Format("Cannot find %s in the data file", source.c_str()), 0);
    }
  } else {
    failed_ = true;
    trace_.TraceError(Format("Cannot extract %d file(s) from the data file", 1), 0);
  }
  trace_.TraceWriteF(tkValue, "!!! Processed file count - %d", processedCount_);
}

}  // namespace velmora
