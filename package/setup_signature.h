// Signed setup files: who made a package, checked before setup reads it.
//
// A signed setup file carries the signature mark, item 83 (itSignatureMark,
// data: u32 1), as the first item after item 1, and its signature block
// follows the package end offset P directly. The block lies outside the
// package, so a reader that follows the container (the item walk, the self
// check's digest range) never sees it, and an unsigned reader installs the
// file as before:
//
//   P          8 bytes   "\x89VSG\r\n\x1A\n" (its bytes 1 to 3 end an item walk
//                        that a wrong P would lead here)
//   P+8        u32       block version, 1
//   P+12       u32       N, the size of the signature
//   P+16       N bytes   a detached CMS (PKCS #7) signed-data signature, DER,
//                        of the signed statement below
//   P+16+N     32 bytes  SHA-256 of those N bytes: damage to the block is found
//                        whatever part of it changed
//   P+48+N     u32       the size of the whole block, 60 + N
//   P+52+N     8 bytes   "\x89VSGEND\n"
//
// The block is found at the package end, or, when the package's own head is
// damaged (the image's header, item 1), by its last 12 bytes at the end of
// the file: the bytes it signs are those before it.
//
// The signed statement: "Velmora setup file" and a NUL, P as u64, and the
// SHA-256 digest of the file's bytes from 0 to P (the image, the package,
// nested setups with their own signatures, the remote data files' chunk
// digests). The mark lets a file that says it is signed, and whose block is
// gone or damaged, be told apart from an unsigned one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/code_signing.h"

namespace velmora {

class TMachine;

inline constexpr uint32_t kSignatureBlockVersion = 1;
inline constexpr std::string_view kSignatureMagic{"\x89VSG\r\n\x1A\n", 8};
inline constexpr std::string_view kSignatureEndMagic{"\x89VSGEND\n", 8};
inline constexpr size_t kSignatureHeaderSize = 16;
inline constexpr size_t kSignatureChecksumSize = 32;
inline constexpr size_t kSignatureTrailerSize = 12;
// A CMS signature with a chain of certificates and a timestamp is a few KiB.
inline constexpr uint32_t kMaxSignatureSize = 1 << 20;

// The data of the signature mark item.
std::string SignatureMarkData();
// The statement a signature signs for the bytes [0, packageEnd) of a file
// whose SHA-256 digest is `sha256` (32 bytes).
std::string SignedStatement(uint64_t packageEnd, std::string_view sha256);
// The block that follows the package end: header, signature, checksum, trailer.
std::string SignatureBlock(std::string_view signature);

// Where a setup file's package and signature lie.
struct TSignatureLayout {
  int64_t imageEnd = 0;
  int64_t packageEnd = 0;  // by the item walk; 0 when it finds no package
  bool marked = false;     // the walk met the signature mark
  int64_t block = -1;      // where the signature block starts; -1 when there is none
  bool Signed() const { return marked || block >= 0; }
};
TSignatureLayout ReadSignatureLayout(TMachine& machine, const std::string& path);

enum TSignatureStatus {
  ssUnsigned,            // no mark and no block
  ssTrusted,             // the signature holds and chains to a trusted certificate
  ssUnknownPublisher,    // the signature holds; its publisher is not trusted here
  ssChanged,             // the file or its signature changed after it was signed
  ssInvalidCertificate,  // a trusted chain, but not valid at the time that counts
  ssNotCheckable,        // the machine cannot check signatures (no libcrypto)
};

const char* SignatureStatusName(TSignatureStatus status);

struct TSignatureVerdict {
  TSignatureStatus status = ssUnsigned;
  std::string reason;  // in words: what changed, or why the publisher is not verified
  int64_t packageEnd = 0;
  std::string digest;  // the SHA-256 of the signed bytes, upper-case hexadecimal
  TCmsCheck signature;

  bool Verified() const { return status == ssTrusted; }
  // The signer's name (its certificate's common name, else organization,
  // else subject) when the publisher is verified; empty otherwise.
  std::string VerifiedPublisher() const;
};

// Checks the signature of the setup file at a Windows path against the
// machine's trusted root certificates, at `now` (seconds since 1970, UTC).
TSignatureVerdict VerifySetupSignature(TMachine& machine, const std::string& path, int64_t now);
// The same with the trust anchors given (DER).
TSignatureVerdict VerifySetupSignature(TMachine& machine, const std::string& path,
                                       const std::vector<std::string>& trusted, int64_t now);

}  // namespace velmora
