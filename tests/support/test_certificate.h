// A self-signed certificate for 127.0.0.1, made when the test runs: the key
// and certificate for a TLS test server, and the certificate as PEM text for
// a client that is to trust it.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <string>

namespace velmora::testing {

// Adds an extension written as openssl's configuration writes it
// ("critical,CA:TRUE") to a certificate that the issuer signs.
inline bool AddCertificateExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  const bool ok = extension && X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

class TTestCertificate {
 public:
  TTestCertificate() : key_(EVP_EC_gen("P-256")), certificate_(X509_new()) {
    if (!key_ || !certificate_ || !Fill()) throw std::runtime_error("cannot make a test certificate");
  }
  ~TTestCertificate() {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
  }
  TTestCertificate(const TTestCertificate&) = delete;
  TTestCertificate& operator=(const TTestCertificate&) = delete;

  // Both pointers stay owned by this object; callers must not free them.
  X509* Certificate() const { return certificate_; }
  EVP_PKEY* Key() const { return key_; }

  // Returns an empty text on failure. The memory belongs to the BIO, so it is copied before the
  // BIO is freed.
  std::string Pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    std::string text;
    if (bio && PEM_write_bio_X509(bio, certificate_) == 1) {
      char* data = nullptr;
      const long size = BIO_get_mem_data(bio, &data);
      text.assign(data, size_t(size));
    }
    BIO_free(bio);
    return text;
  }

 private:
  bool Fill() {
    // This points into the certificate, so the CN added below becomes its subject. The same name
    // is then set as issuer, as a self-signed certificate needs.
    X509_NAME* name = X509_get_subject_name(certificate_);
    // The stored value 2 means X.509 version 3, which extensions require. Validity runs from one
    // hour ago to 24 hours ahead, so a slightly slow clock still accepts it.
    bool ok = X509_set_version(certificate_, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 1) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(certificate_), -3600) && X509_gmtime_adj(X509_getm_notAfter(certificate_), 86400) &&
              X509_set_pubkey(certificate_, key_) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                                         -1, -1, 0) == 1 &&
              X509_set_issuer_name(certificate_, name) == 1;
    // Clients match an IP address against the alternative names. The extensions have to be in
    // place before signing, because the signature covers them.
    ok = ok && AddExtension(NID_subject_alt_name, "IP:127.0.0.1") && AddExtension(NID_basic_constraints, "critical,CA:TRUE");
    return ok && X509_sign(certificate_, key_, EVP_sha256()) > 0;
  }

  bool AddExtension(int nid, const char* value) { return AddCertificateExtension(certificate_, certificate_, nid, value); }

  EVP_PKEY* key_;
  X509* certificate_;
};

}  // namespace velmora::testing
