// The data files of a package: the encrypted 7-Zip archive of one bundle,
// found by the package walk inside the setup file (TDataFile), inside a nested
// setup (TEmbeddedDataFile) or in a file that is downloaded (TRemoteDataFile).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora {

class TInstaller;

// Per-file progress of a data file: the shown file text and whether the file
// is being deleted (else extracted).
using TProgressCallback = std::function<void(const std::string& text, bool deleting)>;

class TDataFile {
 public:
  explicit TDataFile(TInstaller* session = nullptr) : session_(session) {}
  virtual ~TDataFile() = default;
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

  TInstaller* Session() const { return session_; }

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
  TInstaller* session_;
  std::string path_;
  int32_t offset_ = 0;
  std::string descriptorText_;
  bool extract_ = false;
  TProgressCallback progressCallback_;
};

// A data file inside a nested setup: its offset is relative to the nested
// image's start (base) in the outer file.
class TEmbeddedDataFile : public TDataFile {
 public:
  TEmbeddedDataFile(TInstaller* session, std::string nestedName, int64_t nestedSize, int64_t nestedBase)
      : TDataFile(session), nestedName_(std::move(nestedName)), nestedSize_(nestedSize), nestedBase_(nestedBase) {}

  const std::string& NestedName() const { return nestedName_; }
  int64_t NestedSize() const { return nestedSize_; }
  int64_t NestedBase() const { return nestedBase_; }

 private:
  std::string nestedName_;
  int64_t nestedSize_;
  int64_t nestedBase_;
};

using TChunkDigest = std::array<uint8_t, 16>;

// A data file that is downloaded in checked chunks before it is opened.
class TRemoteDataFile : public TDataFile {
 public:
  TRemoteDataFile(TInstaller* session, uint32_t chunkSize, std::vector<TChunkDigest> digests, uint32_t totalSize,
                  std::string text, uint32_t startOffset)
      : TDataFile(session),
        chunkSize_(chunkSize),
        digests_(std::move(digests)),
        totalSize_(totalSize),
        text_(std::move(text)),
        startOffset_(startOffset) {}

  uint32_t ChunkSize() const { return chunkSize_; }
  const std::vector<TChunkDigest>& Digests() const { return digests_; }
  uint32_t TotalSize() const { return totalSize_; }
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

  bool DownloadEnabled() const { return downloadEnabled_; }
  void SetDownloadEnabled(bool enabled) { downloadEnabled_ = enabled; }

 private:
  uint32_t chunkSize_;
  std::vector<TChunkDigest> digests_;
  uint32_t totalSize_;
  std::string text_;
  uint32_t startOffset_;
  bool downloadEnabled_ = false;
};

}  // namespace velmora
