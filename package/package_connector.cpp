/*
 * Turns the chain of items behind a program image into connected bundles and starts the self check
 * on one of their data files. ReadPackageItems first lists the items without acting on them; Walk
 * then goes through that list, adding a bundle per archive, attaching texts to the latest one and
 * calling itself for a nested package. The top-level walk leaves the image end and package end in
 * members that StartVerification hands to the checking thread, so connecting has to come first. A
 * failure travels up as false through each level of Walk, while bundles added before it stay in
 * the caller's vector.
 */
#include "package/package_connector.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "base/trace_log.h"
#include "package/descriptor.h"
#include "package/image.h"
#include "package/package_file.h"
#include "package/self_check.h"
#include "platform/machine/machine.h"

namespace velmora {
namespace {

constexpr int64_t kInitialLimit = 0x70000000;
constexpr size_t kItemHeaderSize = 8;

// Copies instead of casting the pointer, because the fields are read out of byte buffers that
// promise no alignment for a uint32_t.
uint32_t LoadU32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The data path of a walk: the path itself when a file exists there.
std::string ResolveDataPath(TMachine& machine, const std::string& path) {
  return PackageFileExists(machine, path) ? path : std::string();
}

void ReportDamage(ITraceLog& trace, const std::string& detail) {
  trace.TraceWrite(tkValue, "Package damaged: " + detail);
  trace.TraceError(kBrokenDataFileMessage, 0);
}

}  // namespace

std::vector<TPackageItem> ReadPackageItems(TMachine& machine, const std::string& path, int64_t imageEnd, int64_t base,
                                           std::string* damage) {
  std::vector<TPackageItem> items;
  if (imageEnd == 0) return items;
  TPackageFile file;
  if (!file.Open(machine, path)) return items;
  int64_t limit = kInitialLimit;
  // Skips the 16-byte digest. With imageEnd 1000 the first item header is at 1016 and its data at
  // 1024.
  int64_t pos = imageEnd + 16;
  while (true) {
    uint8_t header[12];
    // Reads the 8-byte header together with the four bytes after it, which fill head. When fewer
    // than 12 bytes are left the list ends quietly, with damage untouched.
    if (file.ReadAt(pos, header, sizeof header) < sizeof header) break;
    // The id is stored as a u32 but has to fit in one byte; a larger value means that no further
    // item follows, and is not reported as damage.
    if (header[1] != 0 || header[2] != 0 || header[3] != 0) break;
    TPackageItem item;
    item.id = header[0];
    item.size = LoadU32(header + 4);
    pos += kItemHeaderSize;
    item.offset = pos;
    std::memcpy(item.head.data(), header + 8, 4);
    // Here size is an end offset, not a length, so pos stays put and the next header follows
    // directly.
    if (item.id == itPayloadEnd) {
      limit = item.size;
    } else {
      // Compares with the bytes that are left, in 64 bits. The 12-byte read above succeeded, so
      // pos is still inside the file and the difference cannot be negative. The item that fails is
      // not added to the list.
      if (int64_t(item.size) > file.Size() - pos) {
        if (damage)
          *damage = Format("item %u at offset %lld claims %u bytes, beyond the end of the file", unsigned(item.id),
                           static_cast<long long>(pos), item.size);
        break;
      }
      pos += item.size;
    }
    items.push_back(item);
    // Inside a nested package the stored end counts from the nested image's start, hence the base:
    // a limit of 3000 with base 5010 stops the list at 8010. Until an end item is met,
    // kInitialLimit applies.
    if (pos >= limit + base) break;
  }
  return items;
}

bool ParseRemoteItem(std::string_view data, TRemoteItem& item) {
  if (data.size() < 8) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  item.totalSize = LoadU32(bytes);
  item.startOffset = LoadU32(bytes + 4);
  if (item.totalSize == 0) return false;
  // Rounds up to whole chunks; the zero test above keeps the subtraction from wrapping. A
  // totalSize of 1048577 gives 2 chunks, so 8 + 32 bytes must be present before the text. On a
  // false return the two sizes in item may already be overwritten.
  const uint64_t chunks = uint64_t(item.totalSize - 1) / kRemoteChunkSize + 1;
  if (chunks * 16 > data.size() - 8) return false;
  item.digests.assign(chunks, {});
  for (uint64_t i = 0; i < chunks; ++i) std::memcpy(item.digests[i].data(), bytes + 8 + i * 16, 16);
  item.text = std::string(data.substr(8 + chunks * 16));
  return true;
}

TPackageConnector::TPackageConnector(TMachine& machine, bool skipVerify)
    : machine_(machine), trace_(machine.Trace()), skipVerify_(skipVerify) {}

TPackageConnector::~TPackageConnector() {
  // The abort flag has to be set before the thread object is destroyed, so that a running check is
  // told to stop first. The data file is touched only while the check is unfinished, which is why
  // it must still exist then.
  if (verifyThread_ && !verifyThread_->Finished() && verifiedDataFile_) verifiedDataFile_->abort = true;
  verifyThread_.reset();
}

void TPackageConnector::ConnectPackage(const std::string& path, std::vector<TPackageBundle>& bundles,
                                       const std::string& nestedName, int64_t nestedSize, int64_t base,
                                       const TProgressCallback& callback) {
  // Only the refusal starts afresh with each call; the edition mark, once set, stays set for later
  // packages.
  refused_ = false;
  Walk(path, bundles, nestedName, nestedSize, base, callback, 0);
}

bool TPackageConnector::Walk(const std::string& path, std::vector<TPackageBundle>& bundles,
                             const std::string& nestedName, int64_t nestedSize, int64_t base,
                             const TProgressCallback& callback, int depth) {
  trace_.TraceWrite(tkHeader, "Connect to " + path);
  const std::string dataPath = ResolveDataPath(machine_, path);
  trace_.TraceWrite(tkDetail, "Calc DataFilePath:" + dataPath);

  const int64_t imageEnd = EndOfImage(machine_, dataPath, base);
  // Nested walks have a base other than 0 and must not replace the top-level values that the self
  // check uses.
  if (base == 0) imageEnd_ = imageEnd;
  std::string damage;
  const std::vector<TPackageItem> items = ReadPackageItems(machine_, dataPath, imageEnd, base, &damage);

  // The bundle of the most recent archive item of this walk.
  size_t current = SIZE_MAX;
  TPackageFile file;
  // A text item is read up to its first zero byte, and no longer than any
  // descriptor's stored form can be: what lies beyond is never read.
  auto readText = [&](const TPackageItem& item, std::string& text) {
    const std::string& textPath = current != SIZE_MAX ? bundles[current].dataFile->Path() : dataPath;
    TPackageFile textFile;
    // One byte more than the longest descriptor is enough to judge an oversized item: it is
    // accepted only if a zero byte turns up within that part.
    const size_t wanted = std::min<size_t>(item.size, kMaxStoredDescriptorSize + 1);
    if (!textFile.Open(machine_, textPath) || !textFile.ReadTextAt(item.offset, wanted, text)) return false;
    return item.size <= kMaxStoredDescriptorSize || text.find('\0') != std::string::npos;
  };
  // The bundle is kept by index, not by reference, since a nested walk may grow the same vector
  // and move its elements. Each walk has its own index, so a text that follows a nested package
  // still goes to the outer archive. The bundle is added before it is connected and stays there if
  // connecting fails.
  auto addBundle = [&](std::unique_ptr<TDataFile> dataFile, int64_t offset) {
    bundles.push_back(TPackageBundle{std::move(dataFile), {}});
    current = bundles.size() - 1;
    if (ConnectDataFile(*bundles[current].dataFile, dataPath, offset, callback)) return true;
    trace_.TraceError(kBrokenDataFileMessage, 0);
    return false;
  };

  for (const TPackageItem& item : items) {
    switch (item.id) {
      case itPayloadEnd:
        if (base == 0) packageEnd_ = item.size;
        break;
      case itArchive: {
        std::unique_ptr<TDataFile> dataFile;
        if (base == 0)
          dataFile = std::make_unique<TDataFile>(machine_);
        else
          dataFile = std::make_unique<TEmbeddedDataFile>(machine_, nestedName, nestedSize, base);
        // The data file gets the offset counted from the start of its own image; at the top level
        // base is 0 and nothing changes.
        if (!addBundle(std::move(dataFile), item.offset - base)) return false;
        break;
      }
      case itEmbeddedPackage:
      case itEmbeddedPackageEdition: {
        if (item.id == itEmbeddedPackageEdition) editionMark_ = true;
        std::string name;
        // The name string first serves as the buffer for the 4-byte length. Requiring a size of at
        // least 4 also keeps the later item.size - 4 from wrapping.
        if (item.size < 4 || !file.Open(machine_, dataPath) || !file.ReadTextAt(item.offset, 4, name)) {
          ReportDamage(trace_,
                       Format("nested package item at offset %lld is too short", static_cast<long long>(item.offset)));
          return false;
        }
        const uint32_t nameLength = LoadU32(reinterpret_cast<const uint8_t*>(name.data()));
        // Bounds the length before it is used as a read size.
        if (nameLength > kMaxArchiveNameLength) {
          ReportDamage(trace_, Format("nested package name of %u bytes is longer than any file name", nameLength));
          return false;
        }
        if (nameLength > item.size - 4 || !file.ReadTextAt(item.offset + 4, nameLength, name)) {
          ReportDamage(trace_, Format("nested package name of %u bytes is larger than its item", nameLength));
          return false;
        }
        // The top level is depth 0, so a package at depth 16 is still walked and one inside it is
        // refused. Unlike damage, this sets refused_ and shows the message.
        if (depth + 1 > kMaxNesting) {
          trace_.TraceError(Format("The package cannot be used: its setups are nested more than %d deep", kMaxNesting),
                            efShow | efRecord);
          refused_ = true;
          return false;
        }
        // The item holds the length, the name, then the nested image, whose start becomes the new
        // base. An item at offset 5000 of size 3010 with a 6-byte name gives a nested size of 3000
        // and base 5010.
        if (!Walk(path, bundles, name, int64_t(item.size) - nameLength - 4, item.offset + 4 + nameLength, callback,
                  depth + 1))
          return false;
        break;
      }
      case itRemoteArchive:
      case itRemoteArchiveEdition: {
        if (item.id == itRemoteArchiveEdition) editionMark_ = true;
        std::string data;
        TRemoteItem remote;
        // The sizes, then as many digests as they tell and a text of at most
        // kMaxRemoteTextSize: an item longer than that is not read.
        std::string sizes;
        // Looks at the sizes alone first, so that a huge item is turned away before it is read
        // into memory. An item shorter than 8 bytes passes by here and is refused by
        // ParseRemoteItem below.
        if (file.Open(machine_, dataPath) && file.ReadTextAt(item.offset, std::min<uint32_t>(item.size, 8), sizes) &&
            sizes.size() == 8) {
          const uint32_t total = LoadU32(reinterpret_cast<const uint8_t*>(sizes.data()));
          // For a total of 1048577 this is 8 + 32 + 65536 = 65576 bytes.
          const uint64_t longest =
              8 + 16 * (total == 0 ? 0 : uint64_t(total - 1) / kRemoteChunkSize + 1) + kMaxRemoteTextSize;
          if (item.size > longest) {
            ReportDamage(trace_, Format("remote data file item at offset %lld carries a text longer than %zu bytes",
                                        static_cast<long long>(item.offset), kMaxRemoteTextSize));
            return false;
          }
        }
        if (!file.Open(machine_, dataPath) || !file.ReadTextAt(item.offset, item.size, data) ||
            !ParseRemoteItem(data, remote)) {
          ReportDamage(trace_, Format("remote data file item at offset %lld is too short for its digests",
                                      static_cast<long long>(item.offset)));
          return false;
        }
        // Only the digests are moved out of remote; its two sizes are read again in the check that
        // follows.
        auto dataFile = std::make_unique<TRemoteDataFile>(machine_, kRemoteChunkSize, std::move(remote.digests),
                                                          remote.totalSize, remote.text, remote.startOffset);
        // The local name becomes a file in the installation folder.
        if (remote.startOffset >= remote.totalSize || !TRemoteDataFile::IsPlainFileName(dataFile->LocalFileName())) {
          ReportDamage(trace_, Format("remote data file item at offset %lld has no usable start offset or local "
                                      "file name",
                                      static_cast<long long>(item.offset)));
          return false;
        }
        if (!addBundle(std::move(dataFile), item.offset)) return false;
        break;
      }
      case itSelectedLibrary:
      case itDescriptor: {
        if (current == SIZE_MAX) break;  // nothing to attach to yet
        std::string text;
        if (!readText(item, text)) {
          ReportDamage(trace_, Format(item.size > kMaxStoredDescriptorSize
                                          ? "item %u at offset %lld is longer than any descriptor"
                                          : "item %u at offset %lld cannot be read",
                                      unsigned(item.id), static_cast<long long>(item.offset)));
          return false;
        }
        if (item.id == itSelectedLibrary)
          bundles[current].selectedLibrary = text;
        else
          bundles[current].dataFile->SetDescriptorText(text);
        break;
      }
      default:
        break;
    }
  }
  // The damaged item ended the list early, so the complete items before it have been connected by
  // now; the walk still counts as failed.
  if (!damage.empty()) {
    ReportDamage(trace_, damage);
    return false;
  }
  return true;
}

bool TPackageConnector::ConnectDataFile(TDataFile& dataFile, const std::string& path, int64_t offset,
                                        const TProgressCallback& callback) {
  dataFile.SetPath(path);
  // An offset of -1 leaves the data file's present offset alone, which is how ReconnectDataFile
  // changes only the path. The path is set even when the file turns out not to exist.
  if (offset != -1) dataFile.SetOffset(int32_t(offset));
  const bool exists = dataFile.Exists();
  if (exists) dataFile.SetProgressCallback(callback);
  trace_.TraceWriteF(tkValue, "Connect to %s data: %s", path.c_str(), BoolToYesNo(exists));
  return exists;
}

bool TPackageConnector::ReconnectDataFile(const std::string& path, const std::string& bundleName, TDataFile& dataFile,
                                          const TProgressCallback& callback) {
  const std::string dataPath = ResolveDataPath(machine_, path);
  trace_.TraceWrite(tkHeader, "RECONNECT " + bundleName + " to " + dataPath);
  if (ConnectDataFile(dataFile, dataPath, -1, callback)) return true;
  trace_.TraceError(kBrokenDataFileMessage, 0);
  return false;
}

bool TPackageConnector::StartVerification(TDataFile* dataFile, TVerifyDoneCallback onDone) {
  // An earlier check must end before verifiedDataFile_ changes, because its closing callback reads
  // the verdict through that pointer.
  WaitForVerification();
  verifiedDataFile_ = dataFile;
  // Also returns true without a data file. The pointer is stored either way, so IsCorrupt answers
  // from that file's own flag even when no check runs.
  if (skipVerify_ || !dataFile) return true;
  // Runs when the check ends and uses this connector, which therefore has to outlive the thread.
  auto onTerminate = [this, onDone = std::move(onDone)] {
    if (onDone) {
      onDone(IsCorrupt());
    } else if (IsCorrupt()) {
      trace_.TraceError(kCorruptSetupMessage, efShow);
    }
  };
  verifyThread_ = std::make_unique<TVerifyThread>(*dataFile, imageEnd_, packageEnd_, std::move(onTerminate));
  verifyThread_->Start();
  return false;
}

void TPackageConnector::WaitForVerification() {
  if (verifyThread_) verifyThread_->Wait();
}

bool TPackageConnector::IsCorrupt() const { return verifiedDataFile_ && verifiedDataFile_->corrupt; }

}  // namespace velmora
