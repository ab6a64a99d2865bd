// Signing setup files (package/setup_signature.h has the layout): a
// detached CMS signature, made with OpenSSL and the publisher's key, of a
// setup file's signed statement. The signature carries the publisher's
// certificate and the certificates of its chain, and, when a timestamping
// authority is named, its RFC 3161 timestamp of the signature, which keeps
// the signature valid after the certificate expires.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class TMachine;

struct TSigningOptions {
  std::string keyPath;       // --sign KEY.pem: the publisher's private key (PEM)
  std::string certPath;      // --cert CERT.pem: its certificate (PEM)
  std::string chainPath;     // --chain CHAIN.pem: certificates between it and a root (PEM), may be empty
  std::string timestampUrl;  // --timestamp URL: an RFC 3161 timestamping authority (http or https)
  bool Enabled() const { return !keyPath.empty(); }
};

// Takes a signing option at args[i] (and its value, advancing i); false
// when args[i] is none. Throws ESetupError when the value is missing.
bool TakeSigningOption(const std::vector<std::string>& args, size_t& i, TSigningOptions& options);
// Throws ESetupError when options are given without --sign or --cert.
void CheckSigningOptions(const TSigningOptions& options);

class TSetupSigner {
 public:
  // Reads the key and the certificates; throws ESetupError, naming the
  // file, when one cannot be read or the key is not the certificate's.
  explicit TSetupSigner(const TSigningOptions& options);
  ~TSetupSigner();
  TSetupSigner(const TSetupSigner&) = delete;
  TSetupSigner& operator=(const TSetupSigner&) = delete;

  // The signature block to append to a setup file whose bytes up to its
  // package end (the package carrying the signature mark) are the pieces,
  // in order. Throws ESetupError when signing or the timestamp fails.
  std::string SignatureBlockFor(const std::vector<std::string_view>& pieces) const;
  // The publisher's certificate subject.
  const std::string& Subject() const { return subject_; }

 private:
  std::string Timestamp(std::string_view signatureValue) const;

  struct TKeys;
  std::unique_ptr<TKeys> keys_;
  std::string subject_;
  std::string timestampUrl_;
};

// True when the setup file at a host path carries a signature mark or a
// signature block.
bool IsSignedSetupFile(TMachine& machine, const std::string& hostPath);

// The bytes of the setup file at a host path, signed anew: its package gets
// the signature mark (with item 1 and the digest made anew), what followed
// its package end (an earlier signature, padding) is dropped, and the new
// signature block follows. Throws ESetupError for a file without a package
// or with a damaged one (its walk or its digest fails).
std::string SignSetupFile(TMachine& machine, const std::string& hostPath, const TSetupSigner& signer);

}  // namespace velmora
