// Certificates and detached CMS (PKCS #7) signatures, through libcrypto,
// which is loaded when the first certificate or signature is read (as for
// the digests). Nothing of OpenSSL crosses this header: certificates are DER
// bytes with the facts the installer shows about them, times are seconds
// since 1970 (UTC).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct TCertificateFacts {
  std::string der;
  std::string subject;  // one line, RFC 2253 order ("CN=...,O=...")
  std::string issuer;
  std::string commonName;    // UTF-8; empty when the subject has none
  std::string organization;  // UTF-8; empty when the subject has none
  std::string thumbprint;    // SHA-1 of the DER, upper-case hexadecimal
  int64_t notBefore = 0;
  int64_t notAfter = 0;
  bool selfIssued = false;  // subject and issuer are the same name
  bool authority = false;   // may issue certificates (a CA)

  // The name a person knows the subject by: its common name, else its
  // organization, else the whole subject.
  std::string DisplayName() const;
};

// Every certificate of a PEM text (in order), or the one certificate of DER
// bytes. False, with the reason, when the text holds no certificate or one
// cannot be read.
bool ReadCertificates(std::string_view text, std::vector<TCertificateFacts>& certificates, std::string& error);

// What a detached signature says about its content, from worst to best.
enum TCmsOutcome {
  coUnavailable,        // libcrypto cannot be loaded
  coMalformed,          // not one signer's signed data, or unreadable
  coContentMismatch,    // the signature is sound but signs other content
  coSignatureInvalid,   // the signature does not verify with its certificate
  coUntrusted,          // sound, but its certificates lead to no trusted one
  coNotForCodeSigning,  // the signer's certificate is not meant for code signing
  coTimeInvalid,        // a certificate of the trusted chain was not valid at the time that counts
  coTrusted,
};

struct TCmsCheck {
  TCmsOutcome outcome = coMalformed;
  std::string detail;  // why it is not trusted, in words
  // The signer's chain, signer first: as verified when it leads to a
  // trusted certificate, else as far as the signature's certificates go.
  std::vector<TCertificateFacts> chain;
  std::optional<int64_t> signingTime;    // claimed by the signer (a signed attribute)
  std::optional<int64_t> timestampTime;  // vouched for by a trusted timestamp
  std::string timestampAuthority;        // the subject of the timestamp's signer
  std::string timestampDetail;           // why a timestamp that is there does not count
};

// Checks a detached CMS signature (DER) of `content` with the certificates
// in `trusted` (DER) as the trust anchors. Certificates are checked at the
// time of a trusted RFC 3161 timestamp the signature carries (an unsigned
// attribute whose token signs the signature value and whose signer chains
// to a trusted certificate), else at `now`.
TCmsCheck CheckDetachedSignature(std::string_view signature, std::string_view content,
                                 const std::vector<std::string>& trusted, int64_t now);

// "2026-01-05 10:00:00 UTC".
std::string UtcTimeText(int64_t seconds);

}  // namespace velmora
