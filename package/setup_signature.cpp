/*
 * Builds and checks the signature block that follows a setup file's package. SignedStatement and
 * SignatureBlock produce the bytes for signing; VerifySetupSignature goes the other way. It first
 * has ReadSignatureLayout locate the package end, the mark and the block, then VerifyWithLayout
 * checks the block's own fields, hashes the file up to the block, rebuilds the statement and has
 * CheckDetachedSignature judge it. The outcome is turned into a status and a reason in the
 * verdict.
 */
#include "package/setup_signature.h"

#include <cstring>
#include <optional>
#include <vector>

#include "base/text.h"
#include "package/image.h"
#include "package/package_connector.h"
#include "package/package_file.h"
#include "platform/certificate_store.h"
#include "platform/machine/digest.h"

namespace velmora {
namespace {

// The length is given because a plain literal would stop at the NUL: 18 characters and the NUL
// make 19.
constexpr std::string_view kStatementLabel{"Velmora setup file\0", 19};
constexpr size_t kHashChunkSize = 1 << 20;

void AppendU32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

uint32_t LoadU32(const char* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

// SHA-256 of the file's bytes [0, end): none when they cannot be read,
// empty when libcrypto cannot take them.
std::optional<std::string> HashRange(TPackageFile& file, int64_t end) {
  TDigest digest(dkSha256);
  std::vector<char> buffer(kHashChunkSize);
  for (int64_t at = 0; at < end;) {
    const size_t want = size_t(std::min<int64_t>(int64_t(buffer.size()), end - at));
    const size_t got = file.ReadAt(at, buffer.data(), want);
    // Nothing read before the end is a failure, kept apart from the empty digest so that the
    // caller can tell an unreadable file from a missing libcrypto.
    if (got == 0) return std::nullopt;
    digest.Update(buffer.data(), got);
    at += int64_t(got);
  }
  return digest.Final();
}

TSignatureStatus StatusOf(TCmsOutcome outcome) {
  // There is no default label, so the compiler can warn when an outcome is added without a case; a
  // value outside the enum falls through to ssChanged, never to ssTrusted.
  switch (outcome) {
    case coUnavailable:
      return ssNotCheckable;
    case coMalformed:
    case coContentMismatch:
    case coSignatureInvalid:
      return ssChanged;
    case coUntrusted:
    case coNotForCodeSigning:
      return ssUnknownPublisher;
    case coTimeInvalid:
      return ssInvalidCertificate;
    case coTrusted:
      return ssTrusted;
  }
  return ssChanged;
}

// The reason in the words of a setup file: a signature that does not hold
// says so; other reasons are the check's own.
std::string ReasonOf(const TCmsCheck& check) {
  switch (check.outcome) {
    case coContentMismatch:
      return "its bytes are not the bytes that were signed";
    case coSignatureInvalid:
      return "its signature does not verify: " + check.detail;
    case coMalformed:
      return "its signature cannot be read: " + check.detail;
    default:
      return check.detail;
  }
}

TSignatureVerdict Changed(TSignatureVerdict verdict, std::string reason) {
  verdict.status = ssChanged;
  verdict.reason = std::move(reason);
  return verdict;
}

}  // namespace

std::string SignatureMarkData() {
  std::string data;
  AppendU32(data, kSignatureBlockVersion);
  return data;
}

std::string SignedStatement(uint64_t packageEnd, std::string_view sha256) {
  std::string statement(kStatementLabel);
  // The package end is part of what is signed, so a signature made for one offset does not hold at
  // another, whatever the digest.
  statement.append(reinterpret_cast<const char*>(&packageEnd), sizeof packageEnd);
  statement.append(sha256);
  return statement;
}

std::string SignatureBlock(std::string_view signature) {
  std::string block(kSignatureMagic);
  AppendU32(block, kSignatureBlockVersion);
  AppendU32(block, static_cast<uint32_t>(signature.size()));
  block.append(signature);
  block += ComputeDigest(dkSha256, signature);
  // The size counts the trailer that is just being written. For a signature of 1000 bytes the
  // block holds 16 + 1000 + 32 = 1048 bytes here, and the field says 1060.
  AppendU32(block, static_cast<uint32_t>(block.size() + kSignatureTrailerSize));
  block.append(kSignatureEndMagic);
  return block;
}

TSignatureLayout ReadSignatureLayout(TMachine& machine, const std::string& path) {
  TSignatureLayout layout;
  layout.imageEnd = EndOfImage(machine, path, 0);
  for (const TPackageItem& item : ReadPackageItems(machine, path, layout.imageEnd, 0)) {
    // The first nonzero payload end wins; later items of that id do not move it.
    if (item.id == itPayloadEnd && layout.packageEnd == 0) layout.packageEnd = item.size;
    if (item.id == itSignatureMark) layout.marked = true;
  }
  TPackageFile file;
  if (!file.Open(machine, path)) return layout;
  auto magicAt = [&](int64_t at) {
    std::string magic;
    // Offset 0 is refused because a packageEnd of 0 means that the walk found no package, and
    // negative offsets come from a trailer whose size exceeds the file.
    return at > 0 && file.ReadTextAt(at, kSignatureMagic.size(), magic) && magic == kSignatureMagic;
  };
  if (magicAt(layout.packageEnd)) {
    layout.block = layout.packageEnd;
    return layout;
  }
  std::string trailer;
  // Reached when no block starts at the package end. The trailer's size field leads back from the
  // end of the file: in a file of 5000 bytes, a size of 1060 gives start 3940, which counts only
  // if the magic stands there.
  if (file.Size() >= int64_t(kSignatureTrailerSize) &&
      file.ReadTextAt(file.Size() - int64_t(kSignatureTrailerSize), kSignatureTrailerSize, trailer) &&
      trailer.substr(4) == kSignatureEndMagic) {
    const int64_t start = file.Size() - int64_t(LoadU32(trailer.data()));
    if (magicAt(start)) layout.block = start;
  }
  return layout;
}

const char* SignatureStatusName(TSignatureStatus status) {
  switch (status) {
    case ssUnsigned:
      return "unsigned";
    case ssTrusted:
      return "verified publisher";
    case ssUnknownPublisher:
      return "unknown publisher";
    case ssChanged:
      return "changed after it was signed";
    case ssInvalidCertificate:
      return "certificate not valid";
    case ssNotCheckable:
      return "cannot be checked";
  }
  return "?";
}

std::string TSignatureVerdict::VerifiedPublisher() const {
  return Verified() && !signature.chain.empty() ? signature.chain.front().DisplayName() : std::string();
}

namespace {

TSignatureVerdict VerifyWithLayout(TMachine& machine, const std::string& path, const TSignatureLayout& layout,
                                   const std::vector<std::string>& trusted, int64_t now) {
  TSignatureVerdict verdict;
  if (!layout.Signed()) {
    verdict.packageEnd = layout.packageEnd;
    verdict.reason = "the setup file is not signed";
    return verdict;
  }
  // Reached when the mark was met but no block was found: the file claims a signature, so it must
  // not pass as unsigned.
  if (layout.block < 0) return Changed(verdict, "its signature after the package is missing or damaged");
  // The signed bytes are those before the block.
  verdict.packageEnd = layout.block;
  TPackageFile file;
  std::string header, signature, checksum, trailer;
  if (!file.Open(machine, path) || !file.ReadTextAt(layout.block, kSignatureHeaderSize, header))
    return Changed(verdict, "its signature cannot be read");
  // ReadSignatureLayout has already matched the 8 magic bytes, so the version follows at 8 and the
  // size at 12.
  const uint32_t version = LoadU32(header.data() + 8);
  const uint32_t size = LoadU32(header.data() + 12);
  // The size comes from the file; bounding it here keeps the read below from allocating more than
  // kMaxSignatureSize for it.
  if (version != kSignatureBlockVersion || size == 0 || size > kMaxSignatureSize)
    return Changed(verdict, Format("its signature block has version %u and size %u", version, size));
  const int64_t at = layout.block + int64_t(kSignatureHeaderSize);
  if (!file.ReadTextAt(at, size, signature) || !file.ReadTextAt(at + size, kSignatureChecksumSize, checksum) ||
      !file.ReadTextAt(at + size + kSignatureChecksumSize, kSignatureTrailerSize, trailer))
    return Changed(verdict, "its signature is cut short");
  const size_t blockSize = kSignatureHeaderSize + size + kSignatureChecksumSize + kSignatureTrailerSize;
  // The block's own consistency comes first: this needs no certificates and gives a damaged block
  // its own reason, before the whole file is hashed.
  if (ComputeDigest(dkSha256, signature) != checksum || LoadU32(trailer.data()) != blockSize ||
      trailer.substr(4) != kSignatureEndMagic)
    return Changed(verdict, "its signature is damaged");

  const std::optional<std::string> hashed = HashRange(file, layout.block);
  if (!hashed) return Changed(verdict, "its bytes cannot be read up to its signature");
  const std::string& digest = *hashed;
  // A digest of another length means that none was computed. That says nothing about the file, so
  // the status is not ssChanged.
  if (digest.size() != 32) {
    verdict.status = ssNotCheckable;
    verdict.reason = "libcrypto cannot be loaded";
    return verdict;
  }
  verdict.digest = HexText(digest);
  // The statement is rebuilt from the offset where the block was found and the digest just
  // computed, not read from the file; a changed byte before the block therefore makes the
  // signature fail.
  verdict.signature = CheckDetachedSignature(signature, SignedStatement(uint64_t(layout.block), digest), trusted, now);
  verdict.status = StatusOf(verdict.signature.outcome);
  verdict.reason = ReasonOf(verdict.signature);
  return verdict;
}

}  // namespace

TSignatureVerdict VerifySetupSignature(TMachine& machine, const std::string& path, int64_t now) {
  const TSignatureLayout layout = ReadSignatureLayout(machine, path);
  // The store is read, and libcrypto loaded, only for a file that is signed.
  if (!layout.Signed()) return VerifyWithLayout(machine, path, layout, {}, now);
  return VerifyWithLayout(machine, path, layout, TCertificateStore(machine).TrustedCertificates(), now);
}

TSignatureVerdict VerifySetupSignature(TMachine& machine, const std::string& path,
                                       const std::vector<std::string>& trusted, int64_t now) {
  return VerifyWithLayout(machine, path, ReadSignatureLayout(machine, path), trusted, now);
}

}  // namespace velmora
