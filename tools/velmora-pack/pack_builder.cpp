#include "tools/velmora-pack/pack_builder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/errors.h"
#include "base/text.h"
#include "package/data_file.h"
#include "package/descriptor_encoder.h"
#include "package/image.h"
#include "package/package_connector.h"
#include "package/package_file.h"
#include "package/setup_signature.h"
#include "platform/machine/digest.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "tools/velmora-pack/pack_signer.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// AssemblePackage refuses a package that ends at or beyond this offset, so casting the end to 32
// bits loses nothing.
constexpr uint64_t kMaxPackageEnd = 0x70000000;

// Copies the value in the host's byte order; on a little-endian machine 1 becomes 01 00 00 00.
void AppendU32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

// The length check matters because the package layout and the chunk digests both count on exactly
// 16 bytes.
std::string Md5(std::string_view bytes) {
  std::string digest = ComputeDigest(dkMd5, bytes);
  if (digest.size() != 16) throw ESetupError("MD5 is not available");
  return digest;
}

// Joins the key bytes in pairs, low byte first: 34 12 becomes the unit 0x1234.
TPasswordUnits KeyUnits(const std::array<uint8_t, kArchiveKeySize>& key) {
  TPasswordUnits units{};
  for (size_t i = 0; i < units.size(); ++i) units[i] = uint16_t(key[2 * i] | key[2 * i + 1] << 8);
  return units;
}

}  // namespace

std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ESetupError("Cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

namespace {

// Why a content entry cannot be packed, or empty. Links are refused unless
// followLinks is set and the link leads to a file inside the content folder.
std::string RefusalOf(const fs::directory_entry& entry, const std::string& name, const fs::path& root,
                      bool followLinks) {
  if (!IsSafeArchiveName(name) || name.find_first_of("*?\r\n\\") != std::string::npos)
    return "a name the installer refuses";
  if (name.size() > kMaxArchiveNameLength)
    return Format("a name longer than the %zu characters the installer reads", kMaxArchiveNameLength);
  std::error_code error;
  if (entry.is_symlink(error)) {
    if (!fs::exists(entry.path(), error)) return "a link that leads nowhere";
    if (fs::is_directory(entry.path(), error)) return "a link to a folder";
    const fs::path target = fs::canonical(entry.path(), error);
    const fs::path inside = target.lexically_relative(fs::canonical(root, error));
    if (error || inside.empty() || *inside.begin() == "..") return "a link that leads out of the content folder";
    if (!followLinks) return "a link (--follow-links packs links to files inside the content folder)";
    return {};
  }
  if (!entry.is_regular_file(error) && !entry.is_directory(error)) return "neither a file nor a folder";
  return {};
}

}  // namespace

std::vector<TContentFile> ListBundleContent(const std::string& hostRoot, bool followLinks) {
  std::vector<TContentFile> files;
  if (hostRoot.empty()) return files;
  const fs::path root(hostRoot);
  if (!fs::is_directory(root)) throw ESetupError("The content folder does not exist: " + hostRoot);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    // The entry's own name below the root, never the name of a link's target.
    std::string name = entry.path().lexically_relative(root).generic_string();
    if (std::string refusal = RefusalOf(entry, name, root, followLinks); !refusal.empty())
      throw ESetupError("Cannot pack " + entry.path().string() + ": " + refusal);
    if (entry.is_directory() && !entry.is_symlink()) continue;
    std::replace(name.begin(), name.end(), '/', '\\');
    files.push_back({std::move(name), entry.path().string(), uint64_t(entry.file_size())});
  }
  std::sort(files.begin(), files.end(), [](const TContentFile& a, const TContentFile& b) { return a.name < b.name; });
  // The installer reads no longer list: it would take such a package for damaged.
  if (files.size() > kMaxArchiveFiles)
    throw ESetupError(Format("Cannot pack %s: %zu files, more than the %zu the installer reads", hostRoot.c_str(),
                             files.size(), kMaxArchiveFiles));
  return files;
}

TBundleContent CollectBundleContent(const std::vector<TContentFile>& files, const TPackProgress& progress) {
  TBundleContent content;
  uint64_t total = 0, done = 0;
  for (const TContentFile& file : files) total += file.size;
  content.contents.reserve(total);
  for (const TContentFile& file : files) {
    std::string bytes = ReadHostFile(file.hostPath);
    content.fileList += Format("%s,%zu\r\n", file.name.c_str(), bytes.size());
    if (content.fileList.size() > kMaxFileListBytes)
      throw ESetupError(Format("Cannot pack %s: its file list would be larger than the %zu MiB the installer reads",
                               file.hostPath.c_str(), kMaxFileListBytes >> 20));
    content.contents += bytes;
    done += bytes.size();
    if (progress) progress(psReading, done, std::max(total, done));
  }
  content.fileCount = files.size();
  return content;
}

TBundleContent CollectBundleContent(const std::string& hostRoot, bool followLinks) {
  return CollectBundleContent(ListBundleContent(hostRoot, followLinks));
}

std::string AssemblePackage(uint64_t imageSize, const std::vector<TPackageItemData>& items, bool signatureMark) {
  const std::string mark = SignatureMarkData();
  std::string body;
  uint64_t end = imageSize + 16 + 8 + (signatureMark ? 8 + mark.size() : 0);
  for (const TPackageItemData& item : items) {
    if (item.id == itPayloadEnd) throw ESetupError("Item 1 is written by the package writer");
    if (item.id == itSignatureMark) throw ESetupError("The signature mark is written by the package writer");
    if (item.data.size() > UINT32_MAX) throw ESetupError("A package item is larger than 4 GiB");
    end += 8 + item.data.size();
  }
  if (end >= kMaxPackageEnd) throw ESetupError("The package is too large for its 32-bit offsets");
  auto append = [&](uint8_t id, std::string_view data) {
    AppendU32(body, id);
    AppendU32(body, uint32_t(data.size()));
    body += data;
  };
  AppendU32(body, itPayloadEnd);
  AppendU32(body, uint32_t(end));
  if (signatureMark) append(itSignatureMark, mark);
  for (const TPackageItemData& item : items) append(item.id, item.data);
  return Md5(body) + body;
}

TBundleItems BuildBundleItems(TMachine& machine, const TBundleInput& bundle, const TBuildOptions& options) {
  TBundleItems result;
  TDescriptorEncoding descriptor = EncodeDescriptor(bundle.descriptorXml);
  result.passwordCharacters = descriptor.passwordCharacters;
  result.descriptorPadding = descriptor.paddingBlanks;

  TBundleContent content =
      CollectBundleContent(ListBundleContent(bundle.contentRoot, options.followLinks), options.progress);
  const std::string coded = EncodeLongRange(content.contents, options.longRange, &result.longRange);
  TPasswordUnits key = KeyUnits(DescriptorArchiveKey(descriptor.stored));
  TArchiveProgress progress;
  if (options.progress) progress = [&](uint64_t done, uint64_t total) { options.progress(psCompressing, done, total); };
  std::string archive = WriteDataArchive({content.fileList, coded}, key, machine.Trace(), options.archive, progress);
  key.fill(0);
  result.summary = {content.fileCount, content.contents.size(), archive.size()};

  result.items.push_back({2, std::move(archive)});
  if (!bundle.selectedLibrary.empty()) result.items.push_back({4, bundle.selectedLibrary});
  result.items.push_back({5, std::move(descriptor.stored)});
  return result;
}

namespace {

TPackageItemData NestedItemOf(const std::string& hostSetupPath, const std::string& setup, bool editionMark) {
  const std::string name = fs::path(hostSetupPath).filename().string();
  if (name.empty() || setup.empty()) throw ESetupError("Not a setup file: " + hostSetupPath);
  std::string data;
  AppendU32(data, uint32_t(name.size()));
  data += name;
  data += setup;
  return {uint8_t(editionMark ? 9 : 7), std::move(data)};
}

}  // namespace

TPackageItemData NestedSetupItem(const std::string& hostSetupPath, bool editionMark) {
  return NestedItemOf(hostSetupPath, ReadHostFile(hostSetupPath), editionMark);
}

TPackageItemData NestedSetupItem(TMachine& machine, const std::string& hostSetupPath, bool editionMark,
                                 const TSetupSigner* signer) {
  if (!signer || IsSignedSetupFile(machine, hostSetupPath)) return NestedSetupItem(hostSetupPath, editionMark);
  return NestedItemOf(hostSetupPath, SignSetupFile(machine, hostSetupPath, *signer), editionMark);
}

// The last chunk may be shorter: 250 bytes in chunks of 100 give digests over 100, 100 and 50
// bytes. chunkSize must not be 0, or the loop would not advance.
std::vector<TChunkDigest> RemoteChunkDigests(std::string_view remoteFile, uint32_t chunkSize) {
  std::vector<TChunkDigest> digests;
  for (size_t at = 0; at < remoteFile.size(); at += chunkSize) {
    const std::string digest = Md5(remoteFile.substr(at, chunkSize));
    TChunkDigest& out = digests.emplace_back();
    std::memcpy(out.data(), digest.data(), out.size());
  }
  return digests;
}

// Returns the address and local name joined by semicolons, adding the name if the text has none.
// The query is cut off only to find the name: files/a.exe?v=1 becomes files/a.exe?v=1;a.exe.
std::string RemoteItemText(const std::string& remote) {
  std::string text = remote;
  if (text.find(';') == std::string::npos) {
    std::string path = text.substr(0, text.find_first_of("?#"));
    text += ";" + path.substr(path.rfind('/') + 1);
  }
  const std::string local = text.substr(text.rfind(';') + 1);
  if (!TRemoteDataFile::IsPlainFileName(local))
    throw ESetupError("The remote file needs a plain local file name: " + remote);
  if (text.substr(0, text.find(';')).empty()) throw ESetupError("The remote file needs an address: " + remote);
  return text;
}

TPackageItemData RemoteArchiveItem(std::string_view remoteFile, uint32_t startOffset, const std::string& text,
                                   bool editionMark) {
  if (remoteFile.empty() || remoteFile.size() > UINT32_MAX || startOffset >= remoteFile.size())
    throw ESetupError("The remote file's size or start offset does not fit the format");
  if (text.size() > kMaxRemoteTextSize)
    throw ESetupError(Format("The remote address and local name are longer than the %zu bytes the installer reads",
                             kMaxRemoteTextSize));
  std::string data;
  AppendU32(data, uint32_t(remoteFile.size()));
  AppendU32(data, startOffset);
  for (const TChunkDigest& digest : RemoteChunkDigests(remoteFile))
    data.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  data += text;
  return {uint8_t(editionMark ? 8 : 6), std::move(data)};
}

TRemoteBundle BuildRemoteBundle(std::string_view image, const TBundleItems& bundle, const std::string& text,
                                bool editionMark, const TSetupSigner* signer) {
  TRemoteBundle remote;
  remote.remoteFile = std::string(image) + AssemblePackage(image.size(), bundle.items, signer != nullptr);
  if (signer) remote.remoteFile += signer->SignatureBlockFor({remote.remoteFile});
  // The archive's data follows the digest, item 1, the signature mark and
  // the headers of the items before it.
  uint64_t offset = image.size() + 16 + 8 + (signer ? 8 + SignatureMarkData().size() : 0);
  bool found = false;
  for (const TPackageItemData& item : bundle.items) {
    offset += 8;
    if (item.id == 2) {
      found = true;
      break;
    }
    offset += item.data.size();
  }
  if (!found) throw ESetupError("The bundle has no data archive");
  remote.startOffset = uint32_t(offset);
  remote.items.push_back(RemoteArchiveItem(remote.remoteFile, remote.startOffset, text, editionMark));
  for (const TPackageItemData& item : bundle.items)
    if (item.id != 2) remote.items.push_back(item);
  return remote;
}

// Returns the program image alone. Bytes after its end, such as a package already attached, are
// dropped, so a finished setup file can serve as the image.
std::string ReadImage(TMachine& machine, const std::string& hostImagePath) {
  const std::string windowsPath = ToWindowsPath(machine, fs::absolute(hostImagePath).string());
  const TImageKind kind = ImageKindAt(machine, windowsPath, 0);
  const int32_t end = EndOfImage(machine, windowsPath, 0);
  if (kind == ikNone || end <= 0) throw ESetupError("Not a PE or ELF program image: " + hostImagePath);
  std::string bytes = ReadHostFile(hostImagePath);
  // Must come before the resize, which would otherwise fill a short file up with zeros.
  if (uint64_t(end) > bytes.size()) throw ESetupError("The program image is cut short: " + hostImagePath);
  bytes.resize(size_t(end));
  return bytes;
}

uint64_t WriteSetupFile(const std::string& hostOutput, std::string_view image,
                        const std::vector<TPackageItemData>& items, const TSetupSigner* signer) {
  const std::string package = AssemblePackage(image.size(), items, signer != nullptr);
  const std::string block = signer ? signer->SignatureBlockFor({image, package}) : std::string();
  WriteProgramFile(hostOutput, {image, package, block});
  return image.size() + package.size();
}

void WriteProgramFile(const std::string& hostOutput, const std::vector<std::string_view>& pieces) {
  const std::string temporary = hostOutput + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (std::string_view piece : pieces) out.write(piece.data(), std::streamsize(piece.size()));
    if (!out.flush()) throw ESetupError("Cannot write " + temporary);
  }
  ::chmod(temporary.c_str(), 0755);
  std::error_code error;
  fs::rename(temporary, hostOutput, error);
  if (error) {
    fs::remove(temporary, error);
    throw ESetupError("Cannot write " + hostOutput);
  }
}

}  // namespace velmora
