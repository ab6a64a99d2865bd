// The transfer plan of one bundle's data file: which archive files and
// folders go to which destination folders and which installed files are to
// be removed. The libraries fill the plan between BeginUpdate and EndUpdate;
// the outermost EndUpdate runs the archive once and, for every archive name,
// decides whether it is wanted, where it goes, or whether the installed copy
// is deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/data_file.h"
#include "platform/machine/files.h"

namespace velmora {

class ITraceLog;
class TMachine;

// What a transfer plan needs from the installation session.
class IFilePlanHost {
 public:
  virtual ~IFilePlanHost() = default;
  // One progress step of the given weight (added to the maximum in the
  // counting pass, to the position in the working pass).
  virtual void AddProgress(const std::string& name, int weight) = 0;
  // The main bundle's descriptor marks the package as a full package.
  virtual bool FullPackage() const = 0;
};

// One plan entry.
struct TFileSpec {
  std::string folder;       // archive folder with a trailing "\" ("" for the archive root)
  std::string destination;  // destination folder
  std::string fileName;     // file name or mask inside folder; empty for a folder entry
  bool matched = false;     // at least one archive name fell under this entry
  bool isDelete = false;    // removal entry (else extraction)
  std::string source;       // folder + file name; the folder itself for a folder entry
  std::string mask;         // the source when the file name has wildcards

  bool IsFolderEntry() const { return fileName.empty(); }
};

struct TFolderMapping {
  std::string archiveFolder;  // with a trailing "\"
  std::string destination;
};

class TFilePlan : public IArchiveFileHandler {
 public:
  // Becomes the data file's file handler; neither is owned.
  TFilePlan(TDataFile& dataFile, IFilePlanHost* host);
  ~TFilePlan() override;
  TFilePlan(const TFilePlan&) = delete;
  TFilePlan& operator=(const TFilePlan&) = delete;

  // Batches nest; only the outermost EndUpdate processes the plan.
  void BeginUpdate();
  void EndUpdate();
  int UpdateLevel() const { return updateLevel_; }

  void AddExtractFile(const std::string& archivePath, const std::string& destination);
  void AddExtractFolder(const std::string& archiveFolder, const std::string& destination);
  void AddDeleteFile(const std::string& archivePath, const std::string& destination);
  void AddDeleteFolder(const std::string& archiveFolder, const std::string& destination);

  // Where an archive path was installed: the first folder mapping whose
  // archive folder holds the path gives the path below its destination;
  // empty when no mapping covers it.
  std::string DestinationOf(std::string_view archivePath) const;

  // Finds the plan entries an archive name falls under and makes the first
  // of them (the deepest folder; in one folder file entries, then masks,
  // then folder entries, each in the order added) decide the current target.
  // Every entry that matches is marked matched.
  bool MatchArchiveName(std::string_view name);
  // The file an archive name would be extracted to, matched as the run
  // matches it (and marking the entries it falls under); empty when no
  // entry takes it or the entry that decides deletes it.
  std::string PlannedFile(std::string_view name);
  // The sources of the file entries (not folders) that no archive name has
  // matched: what the run reports as missing from the data file.
  std::vector<std::string> UnmatchedFileSources() const;

  // The per-file steps, called by the data file.
  std::optional<TArchiveFileTarget> BeginArchiveFile(TDataFile& dataFile, const TArchiveFileEntry& entry) override;
  void EndArchiveFile(TDataFile& dataFile, const TArchiveFileEntry& entry, const TArchiveFileTarget& target) override;

  // The marking words of full packages, carried by the bundle (0 without).
  void SetMarkingWords(uint32_t a, uint32_t b) {
    markWordA_ = a;
    markWordB_ = b;
  }

  const std::vector<TFileSpec>& Plan() const { return plan_; }
  const std::vector<TFolderMapping>& FolderMappings() const { return mappings_; }

  // Counters of the last run.
  int ProcessedCount() const { return processedCount_; }
  int FailedCount() const { return failedCount_; }
  bool Failed() const { return failed_; }

  // State of the current archive name.
  const std::string& CurrentRelativeFolder() const { return currentRelativeFolder_; }
  const std::string& CurrentTargetFolder() const { return currentTargetFolder_; }
  const std::string& CurrentFileName() const { return currentFileName_; }
  bool CurrentDelete() const { return currentDelete_; }

 private:
  struct TEntryKey {
    std::string folder;  // folded for comparison
    std::string source;
    int rank = 0;      // file entries before masks before folder entries
    size_t order = 0;  // the order added
  };

  void AddEntry(const std::string& archivePath, const std::string& destination, bool isFolder, bool isDelete);
  void ProcessFiles();
  void SortPlan();
  bool EntryMatches(size_t index, std::string_view name, std::string_view foldedName) const;
  void SelectEntry(const TFileSpec& entry, std::string_view name);
  void DeleteInstalledFile(const std::string& path);
  void CountFailure();

  TDataFile& dataFile_;
  TMachine& machine_;
  ITraceLog& trace_;
  IFilePlanHost* host_;
  std::vector<TFileSpec> plan_;
  std::vector<TEntryKey> keys_;  // parallel to plan_
  bool sorted_ = true;
  std::vector<TFolderMapping> mappings_;
  int updateLevel_ = 0;
  uint32_t markWordA_ = 0;
  uint32_t markWordB_ = 0;

  bool currentMatched_ = false;
  bool currentDelete_ = false;
  std::string currentRelativeFolder_;
  std::string currentFileName_;
  std::string currentTargetFolder_;
  int fileIndex_ = 0;
  int processedCount_ = 0;
  int failedCount_ = 0;
  bool failed_ = false;
  std::optional<TInUseSnapshot> inUse_;  // read once per run, on the first deletion
};

}  // namespace velmora
