// Certificates for signing tests, made below a folder when the test runs.
//
// With the openssl tool, as a publisher makes them (`openssl req`,
// `openssl x509 -req`), valid from now on:
//   root.pem        "Velmora Test Root" (a CA)
//   intermediate    "Velmora Test Intermediate", issued by the root
//   leaf            "Velmora Test Publisher", code signing, by the intermediate
//   other-root.pem  "Other Test Root", and other-leaf, "Other Publisher", by it
//   self-signed     "Self-Signed Publisher", code signing, its own issuer
//   server-leaf     "Velmora Test Server", for TLS servers only, by the intermediate
// With the OpenSSL API, for validity in the past, which the 3.0 tools cannot
// give a certificate:
//   expired-leaf    "Velmora Expired Publisher", by the intermediate, valid 2020
//   archive-root    "Velmora Archive Root", valid 2015 to 2045
//   past-leaf       "Velmora Past Publisher", by the archive root, valid 2020
//   tsa             "Velmora Test Timestamps", timestamping, by the archive root
//   rogue-tsa       "Rogue Timestamps", timestamping, its own issuer
// Every .key is an unencrypted PEM key of its .pem certificate.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/run_command.h"
#include "support/test_certificate.h"

namespace velmora::testing {

// The files a publisher signs with (host paths); chain may be empty.
struct TSigningFiles {
  std::string key;
  std::string cert;
  std::string chain;
  std::string name;  // the common name of the certificate
};

// Seconds since 1970 of a UTC date.
inline int64_t UtcDate(int year, int month, int day) {
  struct tm parts {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  return static_cast<int64_t>(timegm(&parts));
}

class TTestPki {
 public:
  explicit TTestPki(std::string folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    std::ofstream(Path("extensions.cnf"))
        << "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
           "[code]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
           "[server]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    SelfSigned("root", "/O=Velmora Test/CN=Velmora Test Root", "basicConstraints=critical,CA:TRUE");
    Issued("intermediate", "/O=Velmora Test/CN=Velmora Test Intermediate", "root", "ca");
    Issued("leaf", "/O=Velmora Test/CN=Velmora Test Publisher", "intermediate", "code");
    Issued("server-leaf", "/O=Velmora Test/CN=Velmora Test Server", "intermediate", "server");
    SelfSigned("other-root", "/O=Other/CN=Other Test Root", "basicConstraints=critical,CA:TRUE");
    Issued("other-leaf", "/O=Other/CN=Other Publisher", "other-root", "code");
    SelfSigned("self-signed", "/CN=Self-Signed Publisher", "extendedKeyUsage=codeSigning");

    const int64_t validFrom = UtcDate(2020, 1, 1), validTo = UtcDate(2021, 1, 1);
    Made("expired-leaf", "Velmora Expired Publisher", "intermediate", validFrom, validTo, "code");
    Made("archive-root", "Velmora Archive Root", "", UtcDate(2015, 1, 1), UtcDate(2045, 1, 1), "ca");
    Made("past-leaf", "Velmora Past Publisher", "archive-root", validFrom, validTo, "code");
    Made("tsa", "Velmora Test Timestamps", "archive-root", UtcDate(2015, 1, 1), UtcDate(2045, 1, 1), "tsa");
    Made("rogue-tsa", "Rogue Timestamps", "", UtcDate(2015, 1, 1), UtcDate(2045, 1, 1), "tsa");
  }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  std::string Cert(const std::string& name) const { return Path(name + ".pem"); }
  std::string Key(const std::string& name) const { return Path(name + ".key"); }

  TSigningFiles Leaf() const { return {Key("leaf"), Cert("leaf"), Cert("intermediate"), "Velmora Test Publisher"}; }
  TSigningFiles ExpiredLeaf() const {
    return {Key("expired-leaf"), Cert("expired-leaf"), Cert("intermediate"), "Velmora Expired Publisher"};
  }
  TSigningFiles OtherRootLeaf() const { return {Key("other-leaf"), Cert("other-leaf"), "", "Other Publisher"}; }
  TSigningFiles SelfSignedLeaf() const {
    return {Key("self-signed"), Cert("self-signed"), "", "Self-Signed Publisher"};
  }
  TSigningFiles ServerLeaf() const {
    return {Key("server-leaf"), Cert("server-leaf"), Cert("intermediate"), "Velmora Test Server"};
  }
  TSigningFiles PastLeaf() const { return {Key("past-leaf"), Cert("past-leaf"), "", "Velmora Past Publisher"}; }

 private:
  void Run(const std::string& command) const {
    const TCommandRun run = RunCommand("cd '" + folder_ + "' && " + command + " 2>&1");
    if (run.exitCode != 0) throw std::runtime_error(command + ": " + run.output);
  }

  // A P-256 key and a certificate of it that `openssl req -x509` makes.
  void SelfSigned(const std::string& name, const std::string& subject, const std::string& extension) const {
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 -subj '" + subject +
        "' -addext '" + extension + "' -keyout " + name + ".key -out " + name + ".pem");
  }

  // A key, its request, and the certificate the issuer makes of it with
  // `openssl x509 -req` and a section of extensions.cnf.
  void Issued(const std::string& name, const std::string& subject, const std::string& issuer,
              const std::string& section) const {
    Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '" + subject + "' -keyout " + name +
        ".key -out " + name + ".csr");
    Run("openssl x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " + issuer +
        ".key -CAcreateserial -days 3650 -extfile extensions.cnf -extensions " + section + " -out " + name + ".pem");
  }

  // A certificate with the given validity, made with the API; self-issued
  // when `issuer` is empty. Kind: "ca", "code" or "tsa".
  void Made(const std::string& name, const std::string& commonName, const std::string& issuer, int64_t from, int64_t to,
            const std::string& kind) const {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    X509* issuerCertificate = issuer.empty() ? certificate : ReadCertificate(Cert(issuer));
    EVP_PKEY* issuerKey = issuer.empty() ? key : ReadKey(Key(issuer));
    X509_NAME* subject = X509_get_subject_name(certificate);
    static long serial = 1000;
    bool ok = key && X509_set_version(certificate, 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(certificate), ++serial) == 1 &&
              ASN1_TIME_set(X509_getm_notBefore(certificate), static_cast<time_t>(from)) &&
              ASN1_TIME_set(X509_getm_notAfter(certificate), static_cast<time_t>(to)) &&
              X509_set_pubkey(certificate, key) == 1 &&
              X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1 &&
              X509_set_issuer_name(certificate, X509_get_subject_name(issuerCertificate)) == 1;
    if (kind == "ca") {
      ok = ok && AddCertificateExtension(certificate, issuerCertificate, NID_basic_constraints, "critical,CA:TRUE") &&
           AddCertificateExtension(certificate, issuerCertificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      ok = ok &&
           AddCertificateExtension(certificate, issuerCertificate, NID_ext_key_usage,
                                   kind == "tsa" ? "critical,timeStamping" : "codeSigning") &&
           AddCertificateExtension(certificate, issuerCertificate, NID_key_usage, "critical,digitalSignature");
    }
    ok = ok && X509_sign(certificate, issuerKey, EVP_sha256()) > 0 && WritePem(name, certificate, key);
    if (!issuer.empty()) {
      X509_free(issuerCertificate);
      EVP_PKEY_free(issuerKey);
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("cannot make the certificate " + name);
  }

  static X509* ReadCertificate(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    X509* certificate = file ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file) std::fclose(file);
    if (!certificate) throw std::runtime_error("cannot read " + path);
    return certificate;
  }

  static EVP_PKEY* ReadKey(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    EVP_PKEY* key = file ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    if (file) std::fclose(file);
    if (!key) throw std::runtime_error("cannot read " + path);
    return key;
  }

  bool WritePem(const std::string& name, X509* certificate, EVP_PKEY* key) const {
    FILE* pem = std::fopen(Cert(name).c_str(), "wb");
    FILE* keyFile = std::fopen(Key(name).c_str(), "wb");
    const bool ok = pem && keyFile && PEM_write_X509(pem, certificate) == 1 &&
                    PEM_write_PrivateKey(keyFile, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (pem) std::fclose(pem);
    if (keyFile) std::fclose(keyFile);
    return ok;
  }

  std::string folder_;
};

}  // namespace velmora::testing
