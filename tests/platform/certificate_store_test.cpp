// Certificates read from PEM and DER files that openssl made, and the
// machine's store of trusted roots as Windows keeps it in the registry.
#include "platform/certificate_store.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/machine/code_signing.h"
#include "platform/machine/registry.h"
#include "support/run_command.h"
#include "support/test_machine.h"
#include "support/test_pki.h"

namespace velmora {
namespace {

using testing::ReadFileBytes;
using testing::RunCommand;

// Checks how certificates are read, how they are packed into registry blobs, and how the
// trusted-root store keeps them. One set of keys and certificates is made for the whole suite and
// only read by the tests, while the machine comes from the base fixture. Read() turns a
// certificate file into its facts; the tests compare these with openssl's own output, encode them,
// and add them to the store, whose registry keys are then inspected directly.
class CertificateStoreTest : public testing::MachineTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempDir;
    // The keys and certificates live inside folder_, so the folder has to be created first and
    // deleted last.
    pki_ = new testing::TTestPki(folder_->path() + "/pki");
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete folder_;
  }

  static TCertificateFacts Read(const std::string& name) {
    std::vector<TCertificateFacts> read;
    std::string error;
    EXPECT_TRUE(ReadCertificates(ReadFileBytes(pki_->Cert(name)), read, error)) << error;
    EXPECT_EQ(read.size(), 1u);
    // A failed read has been reported above; the empty facts keep the caller from reaching into an
    // empty vector.
    return read.empty() ? TCertificateFacts{} : read.front();
  }

  // What openssl says of a certificate.
  static std::string OpensslSays(const std::string& name, const std::string& what) {
    // -noout leaves out the certificate itself, so the output holds nothing but the requested
    // line.
    return RunCommand("openssl x509 -in '" + pki_->Cert(name) + "' -noout " + what).output;
  }

  inline static testing::TempDir* folder_ = nullptr;
  inline static testing::TTestPki* pki_ = nullptr;
};

TEST_F(CertificateStoreTest, CertificatesReadFromPemAndDerTellTheirFacts) {
  const TCertificateFacts root = Read("root");
  const TCertificateFacts leaf = Read("leaf");
  EXPECT_EQ(root.subject, "CN=Velmora Test Root,O=Velmora Test");
  EXPECT_EQ(root.issuer, root.subject);
  EXPECT_TRUE(root.selfIssued);
  EXPECT_TRUE(root.authority);
  EXPECT_EQ(leaf.commonName, "Velmora Test Publisher");
  EXPECT_EQ(leaf.organization, "Velmora Test");
  EXPECT_EQ(leaf.DisplayName(), "Velmora Test Publisher");
  EXPECT_EQ(leaf.issuer, "CN=Velmora Test Intermediate,O=Velmora Test");
  EXPECT_FALSE(leaf.selfIssued);
  EXPECT_FALSE(leaf.authority);
  std::string fingerprint = OpensslSays("leaf", "-fingerprint -sha1");  // "SHA1 Fingerprint=AB:CD:...\n"
  // SHA-1 has 20 bytes: 40 hex digits and 19 colons make 59 characters, which also cuts off the
  // line break. Without the colons 40 digits remain, the form of the thumbprint.
  fingerprint = fingerprint.substr(fingerprint.find('=') + 1, 59);
  std::erase(fingerprint, ':');
  EXPECT_EQ(leaf.thumbprint, fingerprint);
  // "notAfter=" takes 9 characters and "Jan  1 00:00:00 " another 16, so the year starts at 25.
  // openssl pads the day to two columns, which keeps that offset fixed.
  EXPECT_EQ(UtcTimeText(leaf.notAfter).substr(0, 4), OpensslSays("leaf", "-enddate").substr(25, 4));
  EXPECT_EQ(Read("expired-leaf").notAfter, testing::UtcDate(2021, 1, 1));

  // A PEM file of two certificates, and one certificate as DER.
  std::vector<TCertificateFacts> read;
  std::string error;
  ASSERT_TRUE(ReadCertificates(ReadFileBytes(pki_->Cert("leaf")) + ReadFileBytes(pki_->Cert("root")), read, error));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].thumbprint, root.thumbprint);
  ASSERT_EQ(RunCommand("openssl x509 -in '" + pki_->Cert("root") + "' -outform DER -out '" + (dir_ / "root.der") + "'")
                .exitCode,
            0);
  ASSERT_TRUE(ReadCertificates(ReadFileBytes(dir_ / "root.der"), read, error)) << error;
  // The vector held two certificates from the read before, so a size of one also shows that
  // reading replaces the content and does not append.
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].der, root.der);

  // Nothing at all, plain text, a PEM file that holds a key instead of a certificate, and a DER
  // certificate cut in half.
  for (const std::string& junk : {std::string(), std::string("not a certificate"), ReadFileBytes(pki_->Key("root")),
                                  root.der.substr(0, root.der.size() / 2)}) {
    EXPECT_FALSE(ReadCertificates(junk, read, error)) << junk;
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(CertificateStoreTest, TheBlobHoldsTheThumbprintAndTheCertificateAsProperties) {
  const TCertificateFacts root = Read("root");
  const std::string blob = EncodeCertificateBlob(root);
  // Property 3 (20 bytes of SHA-1), then property 32 (the certificate).
  ASSERT_EQ(blob.size(), 12 + 20 + 12 + root.der.size());
  // Each property starts with 12 bytes, three little-endian numbers: its id, a 1, and the length
  // of its data, here 0x14 = 20. The explicit size keeps the zero bytes, at which a plain C string
  // would end.
  EXPECT_EQ(blob.substr(0, 12), std::string("\x03\0\0\0\x01\0\0\0\x14\0\0\0", 12));
  // The second header starts at 12 + 20 = 32 and its data at 32 + 12 = 44.
  EXPECT_EQ(blob.substr(32, 8), std::string("\x20\0\0\0\x01\0\0\0", 8));
  EXPECT_EQ(blob.substr(44), root.der);
  std::string der;
  ASSERT_TRUE(DecodeCertificateBlob(blob, der));
  EXPECT_EQ(der, root.der);
  // The certificate alone, as some stores keep it; damaged lengths.
  EXPECT_TRUE(DecodeCertificateBlob(blob.substr(32), der));
  // One byte short, so the length in the certificate's header reaches past the end.
  EXPECT_FALSE(DecodeCertificateBlob(blob.substr(0, blob.size() - 1), der));
  // The first 32 bytes are a complete thumbprint property, but a blob without a certificate is
  // refused.
  EXPECT_FALSE(DecodeCertificateBlob(blob.substr(0, 32), der));
  EXPECT_FALSE(DecodeCertificateBlob("", der));
}

TEST_F(CertificateStoreTest, TheStoreKeepsOneKeyPerCertificateInTheSharedRootStore) {
  TCertificateStore store(machine_);
  EXPECT_TRUE(store.Certificates().empty());
  const TCertificateFacts root = Read("root");
  const TCertificateFacts other = Read("other-root");
  store.Add(root);
  // Added twice on purpose: the key is named after the thumbprint, so the second call must not
  // make another entry.
  store.Add(root);
  store.Add(other);
  const std::vector<TCertificateFacts> listed = store.Certificates();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(store.TrustedCertificates().size(), 2u);
  // Accepts either certificate in each place, because the order of the listing is not part of the
  // check.
  for (const TCertificateFacts& certificate : listed)
    EXPECT_TRUE(certificate.der == root.der || certificate.der == other.der) << certificate.subject;

  // Where Windows keeps it: the 64-bit view, not the 32-bit one's Wow6432Node.
  const std::string key = std::string(kTrustedRootsKey) + "\\" + root.thumbprint;
  TRegistry registry(machine_, rv64);
  ASSERT_TRUE(registry.OpenKeyReadOnly(key));
  EXPECT_EQ(registry.ReadBinary("Blob"), EncodeCertificateBlob(root));
  registry.CloseKey();
  EXPECT_FALSE(TRegistry(machine_, rv32).KeyExists(key));

  // A key whose blob holds no certificate is left out.
  ASSERT_TRUE(registry.OpenKey(std::string(kTrustedRootsKey) + "\\" + std::string(40, 'A'), true));
  // The header announces 0xFF = 255 bytes and none follow. The key's name has the 40 hex digits of
  // a thumbprint, so only the blob can be the reason to skip it.
  registry.WriteBinary("Blob", std::string("\x20\0\0\0\x01\0\0\0\xFF\0\0\0", 12));
  registry.CloseKey();
  EXPECT_EQ(store.Certificates().size(), 2u);

  // A thumbprint is accepted in lower case too, though the key was written in upper case. Removing
  // it again gives false, as does text that is no thumbprint.
  EXPECT_TRUE(store.Remove(LowerAscii(root.thumbprint)));
  EXPECT_FALSE(store.Remove(root.thumbprint));
  EXPECT_FALSE(store.Remove("not a thumbprint"));
  ASSERT_EQ(store.Certificates().size(), 1u);
  EXPECT_EQ(store.Certificates()[0].der, other.der);
}

}  // namespace
}  // namespace velmora
