// The data files of a package: the encrypted 7-Zip archive of one bundle,
// found by the package walk inside the setup file (TDataFile), inside a nested
// setup (TEmbeddedDataFile) or in a file that is downloaded (TRemoteDataFile).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "package/archive_writer.h"
#include "package/download.h"
#include "package/sevenzip.h"
#include "package/stream.h"
#include "platform/machine/files.h"

namespace velmora {

class TCancelToken;
class TDataFile;
class TMachine;

// One line of a data file's file list (item 0): "name,size".
struct TArchiveFileEntry {
  std::string name;  // relative to the bundle root, "\" separators
  uint64_t size = 0;
};

// What a file list may hold. The builder refuses to write more, so a list
// beyond these is damaged; they keep the memory a list takes far below what
// setup may use: the text, and its entries.
inline constexpr size_t kMaxFileListBytes = size_t(16) << 20;
inline constexpr size_t kMaxArchiveFiles = 1000000;
// The longest path Windows takes (in its \\?\ form).
inline constexpr size_t kMaxArchiveNameLength = 32767;

// The memory an archive's coders take by their own settings, from the
// plug-in's text of an item's method: "LZMA2:24 7zAES:19" is a dictionary of
// 2^24 bytes, "LZMA2:12k" one of 12 KiB, "PPMD:o6:mem24" a model of 2^24
// bytes; 0 for coders that name none. The builder writes at most
// kMaxCoderMemory (LZMA2 at level 9): an archive whose coders want more is
// damaged, refused before the plug-in allocates it.
uint64_t CoderMemoryOfMethod(std::string_view method);
inline constexpr uint64_t kMaxCoderMemory = uint64_t(64) << 20;

// Parses the file list: one "name,size" line per file (the name is the text
// before the last ","), lines ending in CR LF or LF; an empty line or the end
// ends the list. A size that is not a decimal number raises ESetupError
// "'<text>' is not a valid integer value" (a line without "," has an empty
// name and the whole line as its size text). More than kMaxArchiveFiles
// lines or a name longer than kMaxArchiveNameLength raise EDamagedData.
std::vector<TArchiveFileEntry> ParseFileList(std::string_view text);

// False for names that would leave the destination folder: empty, absolute
// ("\..." or "/..."), with a drive or stream (":"), or with a ".." part.
bool IsSafeArchiveName(std::string_view name);

// Where the bytes of one archive file go (Windows paths).
struct TArchiveFileTarget {
  std::string folder;
  std::string fileName;
};

// The per-file steps of file extraction, implemented by the engine.
class IArchiveFileHandler {
 public:
  virtual ~IArchiveFileHandler() = default;
  // The entry has become the current archive name (list order). Returns
  // the target when its bytes are to be written, nothing to skip them. The
  // walk without extraction (removal) ignores the result.
  virtual std::optional<TArchiveFileTarget> BeginArchiveFile(TDataFile& dataFile, const TArchiveFileEntry& entry) = 0;
  // The bytes of a file that was written are complete; its file is closed.
  virtual void EndArchiveFile(TDataFile& dataFile, const TArchiveFileEntry& entry,
                              const TArchiveFileTarget& target) = 0;
};

// Extracts every listed file below one folder, keeping the archive paths.
class TExtractAllHandler : public IArchiveFileHandler {
 public:
  explicit TExtractAllHandler(std::string windowsFolder) : folder_(std::move(windowsFolder)) {}
  std::optional<TArchiveFileTarget> BeginArchiveFile(TDataFile& dataFile, const TArchiveFileEntry& entry) override;
  void EndArchiveFile(TDataFile& dataFile, const TArchiveFileEntry& entry, const TArchiveFileTarget& target) override;

  const std::vector<std::string>& Seen() const { return seen_; }
  const std::vector<std::string>& Completed() const { return completed_; }

 private:
  std::string folder_;
  std::vector<std::string> seen_;
  std::vector<std::string> completed_;
};

// The plug-in decodes LZMA2 blocks side by side, one block per thread; each
// thread holds a decoded block and the packed input of one block, both at
// most the archive's dictionary (the builder's blocks are no larger). The
// threads are chosen for each archive from a memory budget, at most one per
// processor the process may use, at least one.
uint64_t DecoderThreadBytes(uint64_t dictionaryBytes);
// What the decoding threads may hold together: with the long-range pool's
// limit (64 MiB) and the rest of setup, an install stays at or below 160 MiB
// on any machine.
inline constexpr uint64_t kDecoderMemoryBudget = uint64_t(64) << 20;
uint32_t DecoderThreadsWithin(uint64_t budgetBytes, uint32_t processors, uint64_t threadBytes);

// Per-file progress of a data file: the shown file text and whether the file
// is being deleted (else extracted).
using TProgressCallback = std::function<void(const std::string& text, bool deleting)>;

// The kinds of data file; the engine asks instead of inspecting types.
enum TDataFileKind { dkPackage, dkEmbedded, dkRemote };

class TDataFile {
 public:
  explicit TDataFile(TMachine& machine);
  virtual ~TDataFile();
  TDataFile(const TDataFile&) = delete;
  TDataFile& operator=(const TDataFile&) = delete;

  // Virtual operations, in their fixed order.
  virtual bool Exists();
  virtual bool Connect(bool extract);
  virtual void SetDescriptorText(const std::string& text);
  virtual void Disconnect();
  virtual void UsePasswordText(const std::string& text);
  virtual void Process();
  virtual std::string GetDescriptorXml();

  virtual TDataFileKind Kind() const { return dkPackage; }
  TMachine& Machine() const { return machine_; }

  // The operation's cancellation token (not owned), polled between blocks
  // and files besides the data file's own abort flag.
  void SetCancelToken(const TCancelToken* token) { cancel_ = token; }
  bool Aborted() const;

  // The memory the plug-in's decoding threads may hold (kDecoderMemoryBudget
  // unless set), and the threads the last extraction chose from it.
  void SetDecoderMemoryBudget(uint64_t bytes) { decoderBudget_ = bytes; }
  uint32_t DecoderThreads() const { return decoderThreads_; }

  // While the setup file's digest is checked beside the extraction: asked,
  // when damage is found, whether the file is corrupt; it is then named as
  // the cause instead of the damage it led to.
  void SetPackageVerdict(std::function<bool()> corrupt) { packageCorrupt_ = std::move(corrupt); }

  // The per-file steps (not owned); without one, Process only walks.
  void SetFileHandler(IArchiveFileHandler* handler) { fileHandler_ = handler; }
  IArchiveFileHandler* FileHandler() const { return fileHandler_; }

  // The file list read by the last Process.
  const std::vector<TArchiveFileEntry>& Files() const { return files_; }
  bool FileListRead() const { return fileListRead_; }
  const std::string& CurrentArchiveName() const { return currentArchiveName_; }
  void SetCurrentArchiveName(const std::string& name) { currentArchiveName_ = name; }
  // The last result the plug-in reported for an extracted item; 0 is success.
  int32_t OperationResult() const { return operationResult_; }
  void SetOperationResult(int32_t result) { operationResult_ = result; }
  bool Connected() const { return static_cast<bool>(archive_); }

  // Files that could not be written or were refused in the last Process.
  int32_t FailedCount() const { return failedCount_; }
  void AddFailedFile() { ++failedCount_; }
  // Completed listed files in the last extraction, and the ones it never reached.
  size_t CompletedFileCount() const { return completedFiles_; }
  size_t MissingFileCount() const { return missingFiles_; }
  // Connects, reads the file list alone and disconnects: false, with the
  // reason recorded, when the list cannot be read.
  bool CheckFileList();
  // Where the setup file that holds this data file begins in path_ (not 0
  // for a setup nested in the package, while the data file still points
  // into the package).
  virtual int64_t OffsetOfEnclosingSetup() const { return 0; }
  // The last Process could not read the file list or the contents in full.
  bool ProcessFailed() const { return processFailed_; }

  const std::string& Path() const { return path_; }
  void SetPath(const std::string& path) { path_ = path; }
  int32_t Offset() const { return offset_; }
  void SetOffset(int32_t offset) { offset_ = offset; }
  const std::string& DescriptorText() const { return descriptorText_; }

  const TProgressCallback& ProgressCallback() const { return progressCallback_; }
  void SetProgressCallback(TProgressCallback callback) { progressCallback_ = std::move(callback); }

  // Self-check state: written by the verify thread, read by the controller
  // and the install thread; the abort flag is written by the session.
  std::atomic<bool> corrupt{false};
  std::atomic<bool> done{false};
  std::atomic<bool> abort{false};

 protected:
  // Connects to the archive at that offset of path_.
  bool ConnectAt(int64_t offset, bool extract);
  // True when the source of the archive's bytes has failed for good (a
  // download): the plug-in's failures that follow are not reported again.
  virtual bool SourceFailed() const { return false; }
  // The extraction stops: cancelled, its source failed, or the machine
  // refused what was written.
  bool Stopped() const;
  // Extracts one item into the stream; returns Extract's result and leaves
  // the item's own result in the operation result.
  sevenzip::HRESULT ExtractItem(uint32_t index, TStream& stream);
  // Opens the archive from the input stream positioned at the offset.
  bool OpenArchive(std::unique_ptr<TStream> input);
  bool ReadFileList();
  void ExtractContents();
  // Records "The data file is damaged: <detail>" and raises EDamagedData
  // with that message.
  [[noreturn]] void Damaged(const std::string& detail);
  // Records the message and raises EDamagedData with it: the data file
  // cannot be used, and the operation that met it ends.
  [[noreturn]] void Refused(const std::string& message);
  // Refuses an item whose size or coders ask for more memory than any
  // package may use (Damaged), before the plug-in allocates it. Returns the
  // memory its coders want (the dictionary; 0 when unknown).
  uint64_t CheckItemLimits(uint32_t index);
  void WalkFileList();

  TMachine& machine_;
  const TCancelToken* cancel_ = nullptr;
  std::string path_;
  int32_t offset_ = 0;
  std::string descriptorText_;
  bool extract_ = false;
  TProgressCallback progressCallback_;
  // The text answered to password requests by the original format; the
  // package key comes from PasswordBuffer instead.
  std::string passwordText_;
  sevenzip::TComPtr<sevenzip::IInArchive> archive_;
  IArchiveFileHandler* fileHandler_ = nullptr;
  std::vector<TArchiveFileEntry> files_;
  bool fileListRead_ = false;
  std::string currentArchiveName_;
  int32_t operationResult_ = 0;
  int32_t failedCount_ = 0;
  size_t completedFiles_ = 0;
  size_t missingFiles_ = 0;
  bool processFailed_ = false;
  std::function<bool()> packageCorrupt_;
  uint64_t decoderBudget_ = kDecoderMemoryBudget;
  uint32_t decoderThreads_ = 0;

  friend class TFileSplitStream;
};

// The sink of item 1: cuts the decoded contents into the listed files and
// writes the ones the file handler selects. Write-only.
class TFileSplitStream : public TStream {
 public:
  TFileSplitStream(const std::vector<TArchiveFileEntry>& files, TDataFile& dataFile);
  ~TFileSplitStream() override;

  size_t Write(const void* data, size_t count) override;
  // Ends a stream that carried no bytes at all: the files of size 0 that
  // lead the list are complete.
  void Finish();

  size_t CompletedCount() const { return completed_; }
  size_t ListedCount() const { return files_.size(); }
  // Bytes offered after the last listed file was complete.
  uint64_t ExcessBytes() const { return excess_; }

 private:
  void StartNext();
  void FinishCurrent();
  void OpenTarget(const TArchiveFileTarget& target);
  void CloseTarget();

  const std::vector<TArchiveFileEntry>& files_;
  TDataFile& dataFile_;
  size_t next_ = 0;
  bool current_ = false;
  bool started_ = false;
  uint64_t remaining_ = 0;
  TMachineFile file_;
  TArchiveFileTarget target_;
  std::set<std::string> createdFolders_;  // case-sensitive
  std::unique_ptr<TInUseSnapshot> inUse_;
  uint64_t excess_ = 0;
  size_t completed_ = 0;
};

// The file list of a data file (for inspecting packages): connects, reads
// item 0 and disconnects. Uses the program's plug-in resource, else the build
// host's installed plug-in. Raises ESetupError when the archive cannot be
// opened or its file list cannot be read.
std::vector<TArchiveFileEntry> ListDataFileNames(TMachine& machine, const std::string& windowsPath, int64_t offset,
                                                 const std::string& descriptorText);

// A data file inside a nested setup: its offset is relative to the nested
// image's start (base) in the outer file.
class TEmbeddedDataFile : public TDataFile {
 public:
  TEmbeddedDataFile(TMachine& machine, std::string nestedName, int64_t nestedSize, int64_t nestedBase)
      : TDataFile(machine), nestedName_(std::move(nestedName)), nestedSize_(nestedSize), nestedBase_(nestedBase) {}

  TDataFileKind Kind() const override { return dkEmbedded; }
  int64_t OffsetOfEnclosingSetup() const override { return nestedBase_; }

  const std::string& NestedName() const { return nestedName_; }
  int64_t NestedSize() const { return nestedSize_; }
  int64_t NestedBase() const { return nestedBase_; }

 private:
  std::string nestedName_;
  int64_t nestedSize_;
  int64_t nestedBase_;
};

// A data file that is downloaded in checked chunks while it is read. The
// session points it at its local file and enables the download; until then
// it acts as a file-based data file.
class TRemoteDataFile : public TDataFile {
 public:
  TRemoteDataFile(TMachine& machine, uint32_t chunkSize, std::vector<TChunkDigest> digests, uint32_t totalSize,
                  std::string text, uint32_t startOffset)
      : TDataFile(machine),
        chunkSize_(chunkSize),
        digests_(std::move(digests)),
        totalSize_(totalSize),
        text_(std::move(text)),
        startOffset_(startOffset) {}
  // Stops a running download and waits for it.
  ~TRemoteDataFile() override;

  // With extract and the download enabled: starts the download and opens
  // the archive over it at the start offset. Raises EDownloadAborted when
  // the download failed (unless the session aborted).
  bool Connect(bool extract) override;
  // Releases the archive and waits until the download has ended (so the
  // whole file is fetched); raises EDownloadAborted like Connect.
  void Disconnect() override;
  // Downloads the whole file now (the kept setup copy of an installed
  // bundle); raises EDownloadAborted like Connect.
  void FetchNow();

  TDataFileKind Kind() const override { return dkRemote; }
  uint32_t ChunkSize() const { return chunkSize_; }
  const std::vector<TChunkDigest>& Digests() const { return digests_; }
  uint32_t TotalSize() const { return totalSize_; }
  // The download's size in MiB as its progress counts it: every chunk whole,
  // the last (shorter) one included, rounded up. The blocks done then meet
  // the total at the end, and a file under 1 MiB still has a size to show.
  int32_t DownloadMebibytes() const {
    const uint64_t chunks = totalSize_ == 0 || chunkSize_ == 0 ? 0 : (uint64_t{totalSize_} - 1) / chunkSize_ + 1;
    return static_cast<int32_t>((chunks * chunkSize_ + 1048575) / 1048576);
  }
  // "address;...;local file name"
  const std::string& Text() const { return text_; }
  uint32_t StartOffset() const { return startOffset_; }
  // The download address: the text before its first ";".
  std::string Address() const { return text_.substr(0, text_.find(';')); }
  // The local file name: the text after its last ";".
  std::string LocalFileName() const {
    size_t semicolon = text_.rfind(';');
    return semicolon == std::string::npos ? text_ : text_.substr(semicolon + 1);
  }

  // A local name is a plain file name: not empty, no folder, drive or
  // stream part, not "." or "..", no control characters.
  static bool IsPlainFileName(std::string_view name);

  bool DownloadEnabled() const { return downloadEnabled_; }
  void SetDownloadEnabled(bool enabled) { downloadEnabled_ = enabled; }
  // Who counts the progress and answers the retry question (not owned).
  void SetDownloadHost(IDownloadHost* host) { downloadHost_ = host; }
  void SetDownloadSettings(TDownloadSettings settings) { downloadSettings_ = std::move(settings); }

 protected:
  bool SourceFailed() const override;

 private:
  TDownloadTarget Target() const;
  std::unique_ptr<TDownloadThread> StartDownload();

  uint32_t chunkSize_;
  std::vector<TChunkDigest> digests_;
  uint32_t totalSize_;
  std::string text_;
  uint32_t startOffset_;
  bool downloadEnabled_ = false;
  IDownloadHost* downloadHost_ = nullptr;
  TDownloadSettings downloadSettings_;
  std::unique_ptr<TDownloadThread> download_;
};

}  // namespace velmora
