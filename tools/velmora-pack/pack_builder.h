// The package builder: turns descriptors and content trees into a setup file
// (a copy of a program image with the package appended). Used by the
// velmora-pack tool and by tests that build packages in-process.
//
// Package: 16-byte MD5 digest | item 1 (end offset) | per bundle: item 2 (the
// data archive), item 4 (selected library, when given), item 5 (descriptor).
// A remote bundle has item 6 (or 8) instead of 2: its archive lies in a
// complete setup file of its own, served at an address and downloaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "package/archive_writer.h"
#include "package/download.h"
#include "package/long_range_encoder.h"

namespace velmora {

class TMachine;
class TSetupSigner;

// One bundle's archive items: "0" the file list ("name,size" lines, "\"
// separators, relative to the bundle root), "1" the contents in list order.
struct TBundleContent {
  std::string fileList;
  std::string contents;
  size_t fileCount = 0;
};

// One file of a content tree: its archive name ("\" separators, relative
// to the bundle root), the host file and its size.
struct TContentFile {
  std::string name;
  std::string hostPath;
  uint64_t size = 0;
};

// The regular files below a host folder, in name order, without reading
// them. Throws ESetupError, naming the file, for a missing folder, a name the
// file list cannot carry or the installer refuses ("*", "?", ":", ".."), a
// special file, and a symbolic link, except (with followLinks) a link to a
// file inside the folder, which is packed under its own name.
std::vector<TContentFile> ListBundleContent(const std::string& hostRoot, bool followLinks = false);

// How far packing has got: the stage, and bytes done of the stage's total.
enum TPackStage { psReading, psCompressing };
using TPackProgress = std::function<void(TPackStage stage, uint64_t done, uint64_t total)>;

// Reads the listed files into the file list and the contents.
TBundleContent CollectBundleContent(const std::vector<TContentFile>& files, const TPackProgress& progress = {});
// Lists and reads a host folder (as ListBundleContent).
TBundleContent CollectBundleContent(const std::string& hostRoot, bool followLinks = false);

// The package items in file order; id 1 is written by the writer itself.
struct TPackageItemData {
  uint8_t id;
  std::string data;
};

// The package bytes that follow an image of imageSize bytes: digest, item 1
// with the absolute end offset, the signature mark when asked for, then the
// items. Throws ESetupError when the package would not fit the format's
// 32-bit offsets.
std::string AssemblePackage(uint64_t imageSize, const std::vector<TPackageItemData>& items,
                            bool signatureMark = false);

struct TBundleInput {
  std::string descriptorXml;  // UTF-8 descriptor text
  std::string contentRoot;    // host folder, may be empty for no files
  std::string selectedLibrary;
};

// What a bundle was built from and into, for the builder's report.
struct TBundleSummary {
  size_t files = 0;
  uint64_t contentBytes = 0;
  uint64_t archiveBytes = 0;
};

struct TBundleItems {
  std::vector<TPackageItemData> items;  // 2, 4 (optional), 5
  size_t passwordCharacters = 0;
  size_t descriptorPadding = 0;
  TLongRangeStats longRange;
  TBundleSummary summary;
};

struct TBuildOptions {
  TLongRangeOptions longRange;
  TDataArchiveOptions archive;
  bool followLinks = false;  // pack links to files inside the content folder
  TPackProgress progress;    // told while the contents are read and compressed
};

// Encodes the descriptor, gathers the package key from it exactly as the
// installer will, codes the contents and writes the encrypted data archive.
// Errors of the archive writer go to the machine's trace.
TBundleItems BuildBundleItems(TMachine& machine, const TBundleInput& bundle, const TBuildOptions& options = {});

// A nested setup (a complete setup file, image and package) carried as item
// 7, or item 9 when the package sets the edition mark. Its name is the file's
// name. With a signer, a nested setup that is not signed yet is carried
// signed, so that its setup copy verifies on its own; a signed one is
// carried as it is.
TPackageItemData NestedSetupItem(const std::string& hostSetupPath, bool editionMark);
TPackageItemData NestedSetupItem(TMachine& machine, const std::string& hostSetupPath, bool editionMark,
                                 const TSetupSigner* signer);

// ---- remote bundles ----

// The MD5 digest of every chunk of a remote file (the last one may be short).
std::vector<TChunkDigest> RemoteChunkDigests(std::string_view remoteFile, uint32_t chunkSize = 1048576);

// The text of a remote item, "address;...;local name": a text without ";"
// gets the last part of the address's path as its local name. Throws
// ESetupError when the local name is not a plain file name.
std::string RemoteItemText(const std::string& remote);

// Item 6 (or 8 with the edition mark): the remote file's size, where its
// archive starts, the digests of its 1 MiB chunks and the text.
TPackageItemData RemoteArchiveItem(std::string_view remoteFile, uint32_t startOffset, const std::string& text,
                                   bool editionMark);

struct TRemoteBundle {
  // The complete setup served at the address: the image with a package of
  // the bundle's own items; the installer keeps it as its setup copy.
  std::string remoteFile;
  uint32_t startOffset = 0;  // of the archive inside it
  // The items of the setup that downloads it: 6 (or 8), then 4 and 5.
  std::vector<TPackageItemData> items;
};

// Moves a built bundle into a remote file, signed with the signer when
// given (before its chunk digests are taken: the kept setup copy is the
// downloaded file, and it verifies as the package does). Throws ESetupError
// when the bundle has no archive item or the remote file is too large.
TRemoteBundle BuildRemoteBundle(std::string_view image, const TBundleItems& bundle, const std::string& text,
                                bool editionMark, const TSetupSigner* signer = nullptr);

// The image part of a host file: its bytes up to the image end (a package
// already appended is dropped). Throws ESetupError unless it is a PE or ELF image.
std::string ReadImage(TMachine& machine, const std::string& hostImagePath);

// The bytes of a host file; throws ESetupError naming it when it cannot be read.
std::string ReadHostFile(const std::filesystem::path& path);

// Writes image + package to a host file (mode 0755), with the signature
// mark and the signature block when a signer is given. Returns the package
// end offset.
uint64_t WriteSetupFile(const std::string& hostOutput, std::string_view image,
                        const std::vector<TPackageItemData>& items, const TSetupSigner* signer = nullptr);
// Writes the bytes to a host file (mode 0755) through a temporary file.
void WriteProgramFile(const std::string& hostOutput, const std::vector<std::string_view>& pieces);

}  // namespace velmora
