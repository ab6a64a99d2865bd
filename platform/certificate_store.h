// The machine's store of trusted root certificates, kept as Windows keeps
// its system store "ROOT" in the registry: one key per certificate,
//
//   HKLM\SOFTWARE\Microsoft\SystemCertificates\ROOT\Certificates\<SHA-1 thumbprint>
//
// holding the REG_BINARY value "Blob", a list of certificate properties, each
// a u32 property id, a u32 reserved (1) and a u32 length before its bytes:
// property 3 the SHA-1 thumbprint, property 32 the certificate (DER). The key
// is shared by both registry views on Windows; here it lives in the 64-bit
// view, as written.
//
// A setup file whose signature chains to one of these certificates names a
// verified publisher. The host's certificate authorities are not in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/code_signing.h"

namespace velmora {

class TMachine;

inline constexpr char kTrustedRootsKey[] = "\\SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates";
inline constexpr char kCertificateBlobValue[] = "Blob";
inline constexpr uint32_t kCertificateHashProperty = 3;  // CERT_SHA1_HASH_PROP_ID
inline constexpr uint32_t kCertificateProperty = 32;     // CERT_CERT_PROP_ID

// Forty hexadecimal digits (either case): a certificate's SHA-1 thumbprint.
bool IsThumbprint(std::string_view text);

// The "Blob" value of a certificate.
std::string EncodeCertificateBlob(const TCertificateFacts& certificate);
// The certificate (DER) of a "Blob" value; false when it holds none or its
// properties run past its end.
bool DecodeCertificateBlob(std::string_view blob, std::string& der);

class TCertificateStore {
 public:
  explicit TCertificateStore(TMachine& machine) : machine_(machine) {}

  // The certificates of the store in thumbprint order; entries whose blob
  // holds no readable certificate are left out.
  std::vector<TCertificateFacts> Certificates();
  // Their DER bytes, the trust anchors of a signature check.
  std::vector<std::string> TrustedCertificates();
  // Adds (or replaces) the certificate. Throws ERegistryError when the
  // registry cannot be written.
  void Add(const TCertificateFacts& certificate);
  // Removes the certificate with this thumbprint (hexadecimal, any case);
  // false when the store does not hold it.
  bool Remove(const std::string& thumbprint);

 private:
  TMachine& machine_;
};

}  // namespace velmora
