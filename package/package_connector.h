// TPackageConnector: reads the package behind a setup file's program image
// and attaches its data files to bundles; runs the package self check.
//
// Layout after the image end E: a 16-byte MD5 digest of the bytes from E+16
// to the package end offset, then items: u32 id (0..255), u32 size, data.
// Item 1 has no data; its size is the package end offset (absolute, or
// relative to a nested image's start). Ids: 2 archive, 4 selected library,
// 5 descriptor, 6/8 remote archive, 7/9 nested package; 8 and 9 also set the
// edition mark. Other ids have no effect (83 marks a signed file).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "package/data_file.h"

namespace velmora {

class ITraceLog;
class TMachine;
class TVerifyThread;

enum TPackageItemId : uint8_t {
  itPayloadEnd = 1,
  itArchive = 2,
  itSelectedLibrary = 4,
  itDescriptor = 5,
  itRemoteArchive = 6,
  itEmbeddedPackage = 7,
  itRemoteArchiveEdition = 8,
  itEmbeddedPackageEdition = 9,
  // No effect while connecting: the file is signed (package/setup_signature.h).
  itSignatureMark = 83,
};

// Nested setups inside nested setups: deeper than this is no package of ours.
inline constexpr int kMaxNesting = 16;

inline constexpr char kBrokenDataFileMessage[] = "The data file is a broken archive or doesn't exist";
inline constexpr char kCorruptSetupMessage[] =
    "The installations self check detected that the installation file was corrupt. Please reset your browser "
    "cache and try to download it again. Please also check that the size of the downloaded file is the same as "
    "the size mentioned on the download page.";
inline constexpr uint32_t kRemoteChunkSize = 1048576;

struct TPackageItem {
  uint8_t id = 0;
  int64_t offset = 0;             // of the data, absolute in the file
  uint32_t size = 0;              // for id 1 the end offset
  std::array<uint8_t, 4> head{};  // the first four bytes after the header
};

// The items of the package behind the image that ends at imageEnd. Empty
// when imageEnd is 0 or the file cannot be opened. An item whose data would
// reach past the end of the file ends the list; damage then describes it.
std::vector<TPackageItem> ReadPackageItems(TMachine& machine, const std::string& path, int64_t imageEnd, int64_t base,
                                           std::string* damage = nullptr);

// The data of a remote data file item (6 or 8): total size, start offset of
// the archive, one MD5 digest per 1 MiB chunk, then the text
// "address;...;local name" up to the item's end.
// The longest text a remote item carries after its digests (the address and
// the local name); the builder writes no longer one.
inline constexpr size_t kMaxRemoteTextSize = 65536;

struct TRemoteItem {
  uint32_t totalSize = 0;
  uint32_t startOffset = 0;
  std::vector<TChunkDigest> digests;
  std::string text;
};
// False when the data is too short for its header and digests.
bool ParseRemoteItem(std::string_view data, TRemoteItem& item);

// One data file found by the walk; the session wraps it into its bundle.
struct TPackageBundle {
  std::unique_ptr<TDataFile> dataFile;
  std::string selectedLibrary;
};

// Called when the self check ends, on the checking thread.
using TVerifyDoneCallback = std::function<void(bool corrupt)>;

class TPackageConnector {
 public:
  // With skipVerify (/SKIPVERIFY) the self check is never started.
  explicit TPackageConnector(TMachine& machine, bool skipVerify = false);
  // Cancels and waits for a running self check: call it before the verified
  // data file is freed.
  ~TPackageConnector();
  TPackageConnector(const TPackageConnector&) = delete;
  TPackageConnector& operator=(const TPackageConnector&) = delete;

  // Walks the package of the setup file at path (a Windows path) and adds
  // one bundle per data file. The top level passes no nested name, size 0
  // and base 0. A damaged package ends the walk with a recorded error; one
  // that nests setups more than kMaxNesting deep is refused as a whole
  // (Refused(), with its message shown and recorded).
  void ConnectPackage(const std::string& path, std::vector<TPackageBundle>& bundles, const std::string& nestedName = {},
                      int64_t nestedSize = 0, int64_t base = 0, const TProgressCallback& callback = {});

  // Points the data file at path (and offset, unless -1); true when it exists.
  bool ConnectDataFile(TDataFile& dataFile, const std::string& path, int64_t offset, const TProgressCallback& callback);
  // Moves a bundle's data file onto another copy of its setup file.
  bool ReconnectDataFile(const std::string& path, const std::string& bundleName, TDataFile& dataFile,
                         const TProgressCallback& callback);

  // Starts the self check of the top-level package for the data file on a
  // thread of the lowest priority. Returns true when /SKIPVERIFY skipped it.
  // Without a callback, a corrupt verdict is shown to the user.
  bool StartVerification(TDataFile* dataFile, TVerifyDoneCallback onDone = {});
  // Waits until a started self check has ended.
  void WaitForVerification();
  bool IsCorrupt() const;

  // The last walk refused the package: it cannot be used at all.
  bool Refused() const { return refused_; }
  bool EditionMark() const { return editionMark_; }
  int64_t PackageEnd() const { return packageEnd_; }
  int64_t ImageEnd() const { return imageEnd_; }
  TDataFile* VerifiedDataFile() const { return verifiedDataFile_; }

  TMachine& Machine() const { return machine_; }

 private:
  bool Walk(const std::string& path, std::vector<TPackageBundle>& bundles, const std::string& nestedName,
            int64_t nestedSize, int64_t base, const TProgressCallback& callback, int depth);

  TMachine& machine_;
  ITraceLog& trace_;
  bool skipVerify_;
  bool refused_ = false;
  int64_t packageEnd_ = 0;
  int64_t imageEnd_ = 0;
  TDataFile* verifiedDataFile_ = nullptr;
  std::unique_ptr<TVerifyThread> verifyThread_;
  bool editionMark_ = false;
};

}  // namespace velmora
