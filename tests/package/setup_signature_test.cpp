// Signed setup files in process: the verdicts of signatures by the test
// PKI's publishers (trusted, unknown, self-signed, expired, with and without
// a trusted timestamp), every flipped byte of the file and of its signature,
// signing keeping the package readable, remote and nested setups signed, the
// machine's policy, and the signature's report and JSON form.
#include "package/setup_signature.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/trace_log.h"
#include "package/package_connector.h"
#include "package/self_check.h"
#include "package/signature_policy.h"
#include "platform/certificate_store.h"
#include "platform/machine/registry.h"
#include "support/test_pki.h"
#include "support/timestamp_server.h"
#include "tests/package/package_fixture.h"
#include "tools/velmora-pack/pack_inspect.h"
#include "tools/velmora-pack/pack_signer.h"

namespace velmora {
namespace {

using testing::ReadFileBytes;
using testing::TSigningFiles;
using testing::TTestPki;
using testing::TTestTimestampAuthority;
using testing::UtcDate;
using testing::WriteFileBytes;

// The wall clock in whole seconds since the epoch. Verdicts and signing times in these tests are
// compared in this unit.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The tests share one PKI and otherwise work alike: Signer() picks a publisher, Build() writes a
// setup file, Verify() judges it against a list of trusted certificates passed in by the test.
// Since the PKI outlives the single test, a test that altered its files would disturb the ones
// after it, so tests get it through a const reference.
class SetupSignatureTest : public testing::PackageTest {
 protected:
  // The folder comes first because the PKI is given a path inside it.
  static void SetUpTestSuite() {
    folder_ = new testing::TempDir;
    pki_ = new TTestPki(folder_->path() + "/pki");
  }
  // The reverse of the setup order: the PKI goes while the folder it was given still exists.
  static void TearDownTestSuite() {
    delete pki_;
    delete folder_;
  }

  static const TTestPki& Pki() { return *pki_; }

  // The DER of the PKI's certificates of these names.
  static std::vector<std::string> Trusted(const std::vector<std::string>& names) {
    // Certificates are named as in the PKI ("root", "tsa") and read back from its files, so a test
    // states its trust by name. An empty list gives an empty result, which means that nobody is
    // trusted.
    std::vector<std::string> der;
    for (const std::string& name : names) {
      std::vector<TCertificateFacts> read;
      std::string error;
      // EXPECT rather than ASSERT: the ASSERT macros return without a value, which does not
      // compile in a function that returns a vector. A failed read is still reported, with the
      // reader's error.
      EXPECT_TRUE(ReadCertificates(ReadFileBytes(Pki().Cert(name)), read, error)) << error;
      // One certificate file may yield several entries, and all of them count as trusted. The
      // facts are local to this round, so their DER can be moved out.
      for (TCertificateFacts& certificate : read) der.push_back(std::move(certificate.der));
    }
    return der;
  }

  // Without a timestamp address the signature carries only the signer's own claim of the time. The
  // signer is returned by pointer, so a test can pass signer.get() where a null pointer would mean
  // "unsigned".
  static std::unique_ptr<TSetupSigner> Signer(const TSigningFiles& files, const std::string& timestamp = "") {
    return std::make_unique<TSetupSigner>(TSigningOptions{files.key, files.cert, files.chain, timestamp});
  }

  // The items of a small bundle: a data archive of two files and its descriptor.
  std::vector<TPackageItemData> BundleItems() {
    // These two files are what the tests later count in the bundle's data archive. A second call
    // in the same test writes the same content over them.
    WriteFileBytes(HostPath("content/Bin/Velmora.Small.dll"), "MZ small library");
    WriteFileBytes(HostPath("content/readme.txt"), "read me\n");
    return BuildBundleItems(machine_, {"<Setup Name=\"Small\"/>\n", HostPath("content"), ""}).items;
  }

  // Writes a setup file of a small PE image and a bundle, signed when a
  // signer is given; returns its Windows path.
  std::string Build(const std::string& name, const TSetupSigner* signer) {
    // The file is written by its host path and returned by its Windows path: two names for one
    // file. ReadFileBytes and SignSetupFile take the first, the code that goes through machine_
    // the second. Building the same name again replaces the file.
    WriteSetupFile(HostPath(name), testing::MakePeImage(2048), BundleItems(), signer);
    return WindowsPath(name);
  }

  // The default for now is evaluated at each call, not once, so a call without it checks at the
  // moment it runs.
  TSignatureVerdict Verify(const std::string& name, const std::vector<std::string>& trusted, int64_t now = Now()) {
    return VerifySetupSignature(machine_, WindowsPath(name), trusted, now);
  }

  inline static testing::TempDir* folder_ = nullptr;
  inline static TTestPki* pki_ = nullptr;
};

// One row of the publisher table. The member function pointer lets a row name its publisher before
// any signer exists; the loop calls it on the shared PKI.
struct TPublisherCase {
  const char* what;
  TSigningFiles (TTestPki::*files)() const;
  std::vector<std::string> trusted;
  TSignatureStatus status;
  const char* publisher;  // the verified name; "" unless trusted
  const char* reason;     // a part of the reason; "" for any
  int64_t now = 0;        // the verification time; 0: now
};

// Only the publisher, the trusted list and the time of the check vary between rows; the package is
// built the same way. The leaf with {"root"} is trusted now, but with UtcDate(2045, 1, 1) as the
// time the same pair gives ssInvalidCertificate, and with an empty list ssUnknownPublisher.
TEST_F(SetupSignatureTest, SignaturesOfPublishersGetTheirVerdicts) {
  // clang-format off
  const std::vector<TPublisherCase> cases = {
      {"leaf of a trusted root", &TTestPki::Leaf, {"root"}, ssTrusted, "Velmora Test Publisher", ""},
      {"leaf, nothing trusted", &TTestPki::Leaf, {}, ssUnknownPublisher, "", "local issuer"},
      {"leaf, its intermediate trusted", &TTestPki::Leaf, {"intermediate"}, ssTrusted, "Velmora Test Publisher", ""},
      {"leaf of another root", &TTestPki::OtherRootLeaf, {"root"}, ssUnknownPublisher, "", "local issuer"},
      {"self-signed leaf", &TTestPki::SelfSignedLeaf, {"root"}, ssUnknownPublisher, "", "self-signed"},
      {"self-signed leaf, trusted itself", &TTestPki::SelfSignedLeaf, {"self-signed"}, ssTrusted,
       "Self-Signed Publisher", ""},
      {"a TLS server's certificate", &TTestPki::ServerLeaf, {"root"}, ssUnknownPublisher, "", "code signing"},
      {"expired leaf, no timestamp", &TTestPki::ExpiredLeaf, {"root"}, ssInvalidCertificate, "",
       "expired on 2021-01-01 00:00:00 UTC"},
      {"leaf checked after its chain expired", &TTestPki::Leaf, {"root"}, ssInvalidCertificate, "", "expired on",
       UtcDate(2045, 1, 1)},
      {"leaf checked before it was valid", &TTestPki::Leaf, {"root"}, ssInvalidCertificate, "", "valid only from",
       UtcDate(2020, 6, 1)},
  };
  // clang-format on
  for (const TPublisherCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The parentheses around Pki().*c.files are needed: a call binds tighter than .* does.
    const auto signer = Signer((Pki().*c.files)());
    Build("setup", signer.get());
    // A row that leaves now at 0 is checked at the current time, so the epoch itself cannot be
    // used as a test time.
    const TSignatureVerdict verdict = Verify("setup", Trusted(c.trusted), c.now ? c.now : Now());
    EXPECT_EQ(verdict.status, c.status) << verdict.reason;
    EXPECT_EQ(verdict.VerifiedPublisher(), c.publisher);
    // An empty expected reason is found at position 0 of any string, so such a row accepts
    // whatever the verdict says.
    EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
    // 64 hex digits are the 32 bytes of a SHA-256. The digest is expected in refused verdicts too,
    // not just in trusted ones.
    EXPECT_EQ(verdict.digest.size(), 64u);
    // ASSERT, because front() on an empty chain is undefined. Even where the chain leads to no
    // trusted root, the signer's certificate must be reported first.
    ASSERT_FALSE(verdict.signature.chain.empty());
    EXPECT_NE(verdict.signature.chain.front().subject.find((Pki().*c.files)().name), std::string::npos);
    // The signer claims the time it signed at.
    ASSERT_TRUE(verdict.signature.signingTime.has_value());
    // Ten minutes of tolerance against the real clock. The comparison uses Now() and not c.now,
    // since a row such as the one for 2045 moves the check and not the signing.
    EXPECT_LE(std::abs(*verdict.signature.signingTime - Now()), 600);
  }
}

TEST_F(SetupSignatureTest, TheTrustedChainRunsFromTheSignerToTheRoot) {
  const auto signer = Signer(Pki().Leaf());
  Build("setup", signer.get());
  const TSignatureVerdict verdict = Verify("setup", Trusted({"root"}));
  ASSERT_EQ(verdict.status, ssTrusted) << verdict.reason;
  // The size is asserted before the elements are indexed: signer, intermediate and root, in that
  // order.
  ASSERT_EQ(verdict.signature.chain.size(), 3u);
  EXPECT_EQ(verdict.signature.chain[0].commonName, "Velmora Test Publisher");
  EXPECT_EQ(verdict.signature.chain[1].commonName, "Velmora Test Intermediate");
  EXPECT_EQ(verdict.signature.chain[2].commonName, "Velmora Test Root");
  EXPECT_TRUE(verdict.signature.chain[2].selfIssued);
  EXPECT_TRUE(verdict.signature.chain[1].authority);
  EXPECT_FALSE(verdict.signature.chain[0].authority);
  // Without the intermediate in the signature the chain cannot be built.
  const auto bare = Signer({Pki().Leaf().key, Pki().Leaf().cert, "", ""});
  Build("bare", bare.get());
  EXPECT_EQ(Verify("bare", Trusted({"root"})).status, ssUnknownPublisher);
}

// One row of the timestamp table: who vouches for which time, and whom the check trusts. All rows
// sign with the same expired publisher, so the timestamp and the trust alone decide the verdict.
struct TTimestampCase {
  const char* what;
  const char* authority;  // the PKI name of the timestamping certificate
  int64_t time;           // the time it vouches for
  std::vector<std::string> trusted;
  TSignatureStatus status;
  const char* reason;
};

// The past leaf was valid in 2020 only: a trusted timestamp from then keeps
// its signature valid; a timestamp after its expiry, or one whose authority
// is not trusted, does not.
TEST_F(SetupSignatureTest, ATrustedTimestampIsTheTimeTheCertificatesCount) {
  // clang-format off
  const std::vector<TTimestampCase> cases = {
      {"trusted timestamp while it was valid", "tsa", UtcDate(2020, 6, 1), {"archive-root"}, ssTrusted, ""},
      {"trusted timestamp after it expired", "tsa", UtcDate(2022, 1, 1), {"archive-root"}, ssInvalidCertificate,
       "at the time of its trusted timestamp, 2022-01-01 00:00:00 UTC"},
      {"timestamp by an authority nobody trusts", "rogue-tsa", UtcDate(2020, 6, 1), {"archive-root"},
       ssInvalidCertificate, "carries no trusted time"},
      {"timestamp, but the publisher's root is not trusted", "tsa", UtcDate(2020, 6, 1), {}, ssUnknownPublisher,
       ""},
  };
  // clang-format on
  for (const TTimestampCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new authority for each row, as its time is fixed when it is made. It must stay alive until
    // Build() returns, because signing asks it for the timestamp.
    TTestTimestampAuthority authority(Pki().Key(c.authority), Pki().Cert(c.authority), c.time);
    const auto signer = Signer(Pki().PastLeaf(), authority.Address());
    Build("setup", signer.get());
    // Counted before the check runs, so the number speaks for signing alone: one signature, one
    // request.
    EXPECT_EQ(authority.Requests(), 1);
    // The check runs at the present time, when the publisher's certificate has long expired. The
    // first row is trusted all the same because 2020-06-01 from the timestamp counts instead; in
    // the second row 2022-01-01 counts, and the certificate had expired by then.
    const TSignatureVerdict verdict = Verify("setup", Trusted(c.trusted));
    EXPECT_EQ(verdict.status, c.status) << verdict.reason;
    EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
    // The time and the authority are looked at in trusted verdicts only; the other rows make no
    // statement about these fields.
    if (c.status == ssTrusted) {
      EXPECT_EQ(verdict.signature.timestampTime, c.time);
      EXPECT_NE(verdict.signature.timestampAuthority.find("Velmora Test Timestamps"), std::string::npos);
      EXPECT_EQ(verdict.VerifiedPublisher(), "Velmora Past Publisher");
    }
  }
  // Without a timestamp the same signature counts at the time of the check.
  const auto signer = Signer(Pki().PastLeaf());
  Build("setup", signer.get());
  EXPECT_EQ(Verify("setup", Trusted({"archive-root"})).status, ssInvalidCertificate);
  // The same file as in the line before; just the time of the check is moved back into the
  // certificate's year.
  EXPECT_EQ(Verify("setup", Trusted({"archive-root"}), UtcDate(2020, 6, 1)).status, ssTrusted);
}

TEST_F(SetupSignatureTest, AnUnsignedFileIsUnsignedWhateverFollowsItsPackage) {
  Build("setup", nullptr);
  TSignatureVerdict verdict = Verify("setup", Trusted({"root"}));
  EXPECT_EQ(verdict.status, ssUnsigned);
  EXPECT_EQ(verdict.VerifiedPublisher(), "");
  // Foreign bytes after an unsigned package must not be taken for a damaged signature, which would
  // give ssChanged and a refusal under either policy.
  WriteFileBytes(HostPath("padded"), ReadFileBytes(HostPath("setup")) + std::string(4096, '\x7F'));
  EXPECT_EQ(Verify("padded", Trusted({"root"})).status, ssUnsigned);
  // A bare image with no package at all also counts as unsigned, not as an error.
  WriteFileBytes(HostPath("image-only"), testing::MakePeImage(2048));
  EXPECT_EQ(Verify("image-only", Trusted({"root"})).status, ssUnsigned);
}

TEST_F(SetupSignatureTest, EveryFlippedByteOfTheFileOrItsSignatureIsAChange) {
  const auto signer = Signer(Pki().Leaf());
  const std::string path = Build("setup", signer.get());
  // Kept in memory as the source of every altered copy; the file "setup" itself stays as built.
  const std::string good = ReadFileBytes(HostPath("setup"));
  const TSignatureLayout layout = ReadSignatureLayout(machine_, path);
  ASSERT_TRUE(layout.marked);
  // The signature block starts right where the package ends, so the loop over the whole file
  // covers both parts without a gap between them.
  ASSERT_EQ(layout.block, layout.packageEnd);
  const std::vector<std::string> trusted = Trusted({"root"});
  // The untouched file must be trusted first. Otherwise the ssChanged verdicts below could come
  // from something other than the flipped byte.
  ASSERT_EQ(Verify("setup", trusted).status, ssTrusted);
  // The image's header and the package's head among them: the block is then
  // found from the end of the file.
  for (size_t at = 0; at < good.size(); ++at) {
    // A fresh copy each round, so that exactly one byte differs from the signed file.
    std::string bytes = good;
    // XOR with a value other than zero changes any byte: 0x00 becomes 0x5A, and 0x5A becomes 0x00.
    bytes[at] = char(bytes[at] ^ 0x5A);
    WriteFileBytes(HostPath("flipped"), bytes);
    const TSignatureVerdict verdict = Verify("flipped", trusted);
    // ASSERT stops at the first byte that slips through, instead of reporting thousands, and the
    // message gives its offset.
    ASSERT_EQ(verdict.status, ssChanged) << "byte " << at << " of " << good.size() << ": " << verdict.reason;
  }
  EXPECT_GT(good.size() - size_t(layout.packageEnd), 500u);  // the block's bytes were among them
  // The count goes into the test's XML report as a property.
  RecordProperty("BytesFlipped", int(good.size()));
}

TEST_F(SetupSignatureTest, ASignedFileCutOrWithoutItsBlockIsAChange) {
  const auto signer = Signer(Pki().Leaf());
  const std::string path = Build("setup", signer.get());
  const std::string good = ReadFileBytes(HostPath("setup"));
  const size_t end = size_t(ReadSignatureLayout(machine_, path).packageEnd);
  // The cuts run from no block at all, through a block that holds just its 8 bytes of magic (end +
  // 8), to a file short of its last byte. A cut at end leaves the complete package, and still the
  // verdict is ssChanged and not ssUnsigned: the package bytes themselves must tell that a
  // signature belongs to them, or stripping the block would pass a signed file off as an unsigned
  // one.
  for (size_t cut : {end, end + 8, end + 16, end + 100, good.size() - 44, good.size() - 12, good.size() - 1}) {
    SCOPED_TRACE(cut);
    WriteFileBytes(HostPath("cut"), good.substr(0, cut));
    EXPECT_EQ(Verify("cut", Trusted({"root"})).status, ssChanged);
  }
  // Bytes after the block are outside the signed file, as they are outside the package.
  WriteFileBytes(HostPath("grown"), good + "appended");
  EXPECT_EQ(Verify("grown", Trusted({"root"})).status, ssTrusted);
}

TEST_F(SetupSignatureTest, SigningABuiltFileKeepsItsPackageReadableAndReplacesAnEarlierSignature) {
  Build("setup", nullptr);
  const auto signer = Signer(Pki().Leaf());
  // SignSetupFile returns the signed bytes and the test stores them under another name, so the
  // unsigned "setup" remains for the comparison and for the damaged copy further down.
  WriteFileBytes(HostPath("signed"), SignSetupFile(machine_, HostPath("setup"), *signer));
  for (const char* name : {"setup", "signed"}) {
    SCOPED_TRACE(name);
    // Both files go through the same steps that read a package: connect, descriptor, file list,
    // integrity check. A signature that shifted or hid any of these would fail for "signed" only.
    TPackageConnector connector(machine_);
    std::vector<TPackageBundle> bundles;
    connector.ConnectPackage(WindowsPath(name), bundles);
    // Asserted because the lines below index bundles[0].
    ASSERT_EQ(bundles.size(), 1u);
    EXPECT_TRUE(bundles[0].dataFile->GetDescriptorXml().starts_with("<Setup Name=\"Small\"/>\n"));
    EXPECT_EQ(ListDataFileNames(machine_, WindowsPath(name), bundles[0].dataFile->Offset(),
                                bundles[0].dataFile->DescriptorText())
                  .size(),
              2u);
    // The result is left in the data file's corrupt flag, which is therefore read after this call.
    VerifyPackage(*bundles[0].dataFile, connector.ImageEnd(), connector.PackageEnd());
    EXPECT_FALSE(bundles[0].dataFile->corrupt);
  }
  EXPECT_EQ(Verify("signed", Trusted({"root"})).status, ssTrusted);

  // Signed again by another publisher: one signature, the new one.
  const auto other = Signer(Pki().SelfSignedLeaf());
  const std::string first = ReadFileBytes(HostPath("signed"));
  const std::string again = SignSetupFile(machine_, HostPath("signed"), *other);
  WriteFileBytes(HostPath("again"), again);
  const TSignatureVerdict verdict = Verify("again", Trusted({"self-signed"}));
  EXPECT_EQ(verdict.VerifiedPublisher(), "Self-Signed Publisher");
  const size_t end = size_t(verdict.packageEnd);
  // Signing again replaces what follows the package and leaves the bytes before it as they were
  // after the first signature.
  EXPECT_EQ(again.substr(0, end), first.substr(0, end));
  // The first publisher's root no longer helps, so nothing of the earlier signature counts any
  // more.
  EXPECT_EQ(Verify("again", Trusted({"root"})).status, ssUnknownPublisher);
  EXPECT_EQ(std::string(again.substr(end, 8)), std::string(kSignatureMagic));
  // The search starts behind the 8 bytes of the magic just checked; a second hit would be a
  // remnant of the earlier block.
  EXPECT_EQ(again.find(std::string(kSignatureMagic), end + 8), std::string::npos);

  // A damaged package is not signed.
  std::string damaged = ReadFileBytes(HostPath("setup"));
  // One bit flipped near the end of the unsigned file. Signing must throw here, since a signature
  // would otherwise vouch for a package that cannot be installed.
  damaged[damaged.size() - 10] ^= 1;
  WriteFileBytes(HostPath("damaged"), damaged);
  EXPECT_THROW(SignSetupFile(machine_, HostPath("damaged"), *signer), ESetupError);
  WriteFileBytes(HostPath("no-package"), testing::MakePeImage(2048));
  EXPECT_THROW(SignSetupFile(machine_, HostPath("no-package"), *signer), ESetupError);
}

TEST_F(SetupSignatureTest, ARemoteFileIsSignedBeforeItsChunkDigestsAreTaken) {
  const auto signer = Signer(Pki().Leaf());
  TBundleItems bundle;
  bundle.items = BundleItems();
  // The signer goes into the building of the remote file, because the item made along with it
  // holds the file's size and chunk digests. Signing afterwards would add bytes that neither of
  // them covers.
  const TRemoteBundle remote = BuildRemoteBundle(testing::MakePeImage(2048), bundle,
                                                 "http://127.0.0.1/setup-full.exe;setup-full.exe", false, signer.get());
  WriteFileBytes(HostPath("setup-full.exe"), remote.remoteFile);
  EXPECT_EQ(Verify("setup-full.exe", Trusted({"root"})).status, ssTrusted);
  TRemoteItem item;
  // The id is asserted before the data is parsed as a remote item.
  ASSERT_EQ(remote.items[0].id, itRemoteArchive);
  ASSERT_TRUE(ParseRemoteItem(remote.items[0].data, item));
  EXPECT_EQ(item.totalSize, remote.remoteFile.size());
  // Taken again here over the finished file, signature included. Had they been taken before
  // signing, they would not match the file that is downloaded.
  EXPECT_EQ(item.digests, RemoteChunkDigests(remote.remoteFile));
  // The six bytes are the signature of a 7z archive: startOffset leads to the archive inside the
  // remote file, past the PE image.
  EXPECT_EQ(remote.remoteFile.substr(item.startOffset, 6), "7z\xbc\xaf\x27\x1c");
  // The package that downloads it is signed as a whole, digests included.
  WriteSetupFile(HostPath("setup"), testing::MakePeImage(2048), remote.items, signer.get());
  EXPECT_EQ(Verify("setup", Trusted({"root"})).status, ssTrusted);
}

TEST_F(SetupSignatureTest, NestedSetupsAreCarriedSignedUnlessTheyAreSignedAlready) {
  const auto signer = Signer(Pki().Leaf());
  const auto other = Signer(Pki().SelfSignedLeaf());
  Build("nested-unsigned", nullptr);
  Build("nested-signed", other.get());
  for (const char* name : {"nested-unsigned", "nested-signed"}) {
    SCOPED_TRACE(name);
    const TPackageItemData item = NestedSetupItem(machine_, HostPath(name), false, signer.get());
    ASSERT_EQ(item.id, itEmbeddedPackage);
    const uint32_t nameLength = uint32_t(std::string(name).size());
    // The item's data holds four bytes, then the name, then the nested file. For "nested-signed"
    // the name has 13 characters, so the file starts at 4 + 13 = 17.
    ASSERT_EQ(item.data.substr(4, nameLength), name);
    WriteFileBytes(HostPath("carried"), item.data.substr(4 + nameLength));
    const bool wasSigned = std::string(name) == "nested-signed";
    if (wasSigned) {
      // A setup that already has a signature is carried byte for byte; signing it again would
      // replace its own publisher.
      EXPECT_EQ(ReadFileBytes(HostPath("carried")), ReadFileBytes(HostPath(name)));
    }
    // Both publishers are trusted here, so the verified name alone tells whose signature the
    // carried file has.
    const TSignatureVerdict verdict = Verify("carried", Trusted({"root", "self-signed"}));
    EXPECT_EQ(verdict.VerifiedPublisher(), wasSigned ? "Self-Signed Publisher" : "Velmora Test Publisher");
  }
  // Without a signer nothing is signed.
  const TPackageItemData plain = NestedSetupItem(machine_, HostPath("nested-unsigned"), false, nullptr);
  // 15 is the length of "nested-unsigned"; the rest of the data from offset 19 must be the file as
  // it was built.
  EXPECT_EQ(plain.data.substr(4 + 15), ReadFileBytes(HostPath("nested-unsigned")));
}

// One row of the policy table. Pairs that are not listed, such as ssInvalidCertificate with the
// strict policy, are not tested.
struct TRefusalCase {
  TSignatureStatus status;
  TSignaturePolicy policy;
  const char* refusal;  // the start of the message; "" when the file runs
};

TEST_F(SetupSignatureTest, ThePolicyDecidesWhatRunsBesidesWhatNeverRuns) {
  // clang-format off
  const std::vector<TRefusalCase> cases = {
      {ssTrusted, spAllowUnknownPublishers, ""},
      {ssTrusted, spRequireTrustedPublisher, ""},
      {ssUnsigned, spAllowUnknownPublishers, ""},
      {ssUnsigned, spRequireTrustedPublisher, "The setup file is not signed."},
      {ssUnknownPublisher, spAllowUnknownPublishers, ""},
      {ssUnknownPublisher, spRequireTrustedPublisher, "The publisher of the setup file is unknown (why)."},
      {ssChanged, spAllowUnknownPublishers, "The setup file was changed after it was signed (why)."},
      {ssChanged, spRequireTrustedPublisher, "The setup file was changed after it was signed (why)."},
      {ssInvalidCertificate, spAllowUnknownPublishers, "The setup file's signature is not valid: why."},
      {ssNotCheckable, spAllowUnknownPublishers, "The setup file's signature cannot be checked"},
  };
  // clang-format on
  for (const TRefusalCase& c : cases) {
    SCOPED_TRACE(std::string(SignatureStatusName(c.status)) + (c.policy ? ", strict" : ", default"));
    // The verdict is filled in by hand, since the refusal is made from the status, the reason and
    // the policy without a setup file. The word "why" shows where the reason lands in the message.
    TSignatureVerdict verdict;
    verdict.status = c.status;
    verdict.reason = "why";
    const std::string refusal = SignatureRefusal(verdict, c.policy);
    EXPECT_TRUE(refusal.starts_with(c.refusal)) << refusal;
    // Any string starts with "", so the check above would pass a refusal where none is expected.
    // Comparing the emptiness of both closes that gap.
    EXPECT_EQ(refusal.empty(), std::string(c.refusal).empty()) << refusal;
    // Where the strict policy is what stops the file, the message must name the registry value
    // responsible. A changed file is left out because it is refused under both policies.
    if (c.policy == spRequireTrustedPublisher && !refusal.empty() && c.status != ssChanged) {
      EXPECT_NE(refusal.find("RequireTrustedPublisher under HKLM\\SOFTWARE\\Policies\\Velmora\\Setup"),
                std::string::npos);
    }
  }
}

// One row of the registry table: the raw value, the view it is written to and the policy that must
// come of it. Type and data are separate, so a row can also store a value of the wrong type.
struct TPolicyValueCase {
  const char* what;
  TRegView view;
  TRegDataType type;
  std::string data;
  TSignaturePolicy policy;
};

TEST_F(SetupSignatureTest, ThePolicyValueIsReadFromTheSharedPolicyKey) {
  // Checked before the loop writes anything: with no value present the default is the lenient
  // policy.
  EXPECT_EQ(ReadSignaturePolicy(machine_), spAllowUnknownPublishers);
  // clang-format off
  const std::vector<TPolicyValueCase> cases = {
      {"1", rv64, rdDword, testing::U32(1), spRequireTrustedPublisher},
      {"0", rv64, rdDword, testing::U32(0), spAllowUnknownPublishers},
      {"2", rv64, rdDword, testing::U32(2), spRequireTrustedPublisher},
      {"a string", rv64, rdString, "0", spRequireTrustedPublisher},
      {"1 in the 32-bit view only", rv32, rdDword, testing::U32(1), spAllowUnknownPublishers},
  };
  // clang-format on
  for (const TPolicyValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    TRegistry registry(machine_, c.view);
    registry.DeleteKey("\\SOFTWARE\\Policies");
    // The key is removed from both views, not just from the row's own. The string "0" of the
    // fourth row reads as strict; left in the 64-bit view, it would make the last row strict too,
    // though that row writes to the 32-bit view alone.
    TRegistry(machine_, rv64).DeleteKey("\\SOFTWARE\\Policies");
    ASSERT_TRUE(registry.OpenKey(kSetupPolicyKey, true));
    // Written raw, so that "a string" can be stored where a DWORD is expected. Such a value, like
    // the DWORD 2, turns the strict policy on; of the values tried here, only the DWORD 0 leaves
    // it off.
    registry.WriteRaw(kRequireTrustedPublisherValue, c.type, c.data);
    registry.CloseKey();
    EXPECT_EQ(ReadSignaturePolicy(machine_), c.policy);
  }
}

TEST_F(SetupSignatureTest, TheCheckOfTheRunningFileTracesItsVerdictAndAppliesThePolicy) {
  const auto signer = Signer(Pki().Leaf());
  Build("signed", signer.get());
  Build("unsigned", nullptr);
  for (const std::string& der : Trusted({"root"})) {
    std::vector<TCertificateFacts> facts;
    std::string error;
    ASSERT_TRUE(ReadCertificates(der, facts, error));
    // CheckSetupSignature is given no list of trusted certificates, so the root has to be put into
    // the machine's store before the first check.
    TCertificateStore(machine_).Add(facts.front());
  }
  // A file that may run leaves its trace to the session.
  TSignatureVerdict verdict;
  EXPECT_TRUE(CheckSetupSignature(machine_, WindowsPath("signed"), verdict));
  EXPECT_EQ(verdict.VerifiedPublisher(), "Velmora Test Publisher");
  // A passed check leaves no trace of its own. The caller writes it with TraceSignatureVerdict,
  // and this line has to come before that call to show the difference.
  EXPECT_FALSE(test_.TraceHas("Signature check"));
  TraceSignatureVerdict(trace_, WindowsPath("signed"), verdict);
  EXPECT_TRUE(test_.TraceHas("Verified publisher: Velmora Test Publisher"));
  EXPECT_TRUE(test_.TraceHas("Signer: CN=Velmora Test Publisher,O=Velmora Test"));
  EXPECT_TRUE(test_.TraceHas("Issued by: CN=Velmora Test Root,O=Velmora Test"));
  EXPECT_TRUE(test_.TraceHas("Signature check complete:verified publisher"));

  // With no policy set an unsigned file may run: its trace names the unknown publisher, but no
  // error is recorded. The error count further down relies on that.
  EXPECT_TRUE(CheckSetupSignature(machine_, WindowsPath("unsigned"), verdict));
  TraceSignatureVerdict(trace_, WindowsPath("unsigned"), verdict);
  EXPECT_TRUE(test_.TraceHas("Unknown publisher (the setup file is not signed)"));
  EXPECT_FALSE(trace_.HasErrors());

  TRegistry registry(machine_, rv64);
  ASSERT_TRUE(registry.OpenKey(kSetupPolicyKey, true));
  // From here on the strict policy applies, so the same unsigned file that passed above is
  // refused.
  registry.WriteDword(kRequireTrustedPublisherValue, 1);
  // A refused file traces its verdict before the refusal.
  EXPECT_FALSE(CheckSetupSignature(machine_, WindowsPath("unsigned"), verdict));
  EXPECT_TRUE(test_.TraceHas("Signature check complete:unsigned"));
  // Exactly one error, from the refusal, and asserted before it is indexed.
  ASSERT_EQ(trace_.RecordedErrors().size(), 1u);
  EXPECT_TRUE(trace_.RecordedErrors()[0].starts_with("The setup file is not signed."));
  // The strict policy leaves the signed file alone, as its publisher is trusted.
  EXPECT_TRUE(CheckSetupSignature(machine_, WindowsPath("signed"), verdict));
}

TEST_F(SetupSignatureTest, TheReportAndTheJsonFormTellTheVerdictSignerAndChain) {
  const auto signer = Signer(Pki().Leaf());
  Build("signed", signer.get());
  const TSignatureVerdict trusted = Verify("signed", Trusted({"root"}));
  const std::string report = SignatureReport(trusted);
  EXPECT_TRUE(report.starts_with("signature: verified publisher: Velmora Test Publisher\n")) << report;
  // The digest covers the bytes from the start of the file up to the end of the package; the
  // signature block behind them cannot be part of what it signs.
  EXPECT_NE(report.find("  signed digest: SHA-256 of bytes 0 to " + std::to_string(trusted.packageEnd) + ": " +
                        trusted.digest),
            std::string::npos);
  EXPECT_NE(report.find("  certificate: CN=Velmora Test Intermediate,O=Velmora Test\n"), std::string::npos);
  EXPECT_NE(report.find("    SHA-1 " + trusted.signature.chain[2].thumbprint + "\n"), std::string::npos);
  const nlohmann::json json = nlohmann::json::parse(SignatureJson(trusted));
  EXPECT_EQ(json["status"], "trusted");
  EXPECT_EQ(json["verified"], true);
  EXPECT_EQ(json["publisher"], "Velmora Test Publisher");
  EXPECT_EQ(json["digest"], trusted.digest);
  EXPECT_EQ(json["chain"][0]["subject"], "CN=Velmora Test Publisher,O=Velmora Test");
  EXPECT_EQ(json["chain"][2]["sha1"], trusted.signature.chain[2].thumbprint);
  // The signer was given no timestamp address, so the field is present as null and not left out.
  EXPECT_TRUE(json["timestamp"].is_null());

  // The first 38 characters end just inside the reason, at the "t" after "unable". The status text
  // is pinned down this way, and the rest of the reason is left open.
  EXPECT_EQ(SignatureReport(Verify("signed", {})).substr(0, 38), "signature: unknown publisher: unable t");
  Build("unsigned", nullptr);
  const TSignatureVerdict unsigned_ = Verify("unsigned", Trusted({"root"}));
  EXPECT_EQ(SignatureReport(unsigned_), "signature: none (Unknown publisher)\n");
  const nlohmann::json none = nlohmann::json::parse(SignatureJson(unsigned_));
  EXPECT_EQ(none["status"], "unsigned");
  EXPECT_EQ(none["verified"], false);
  EXPECT_EQ(none["publisher"], "");
  // With no signature there is no digest or signing time, and both are null, while the publisher
  // is an empty string. Readers of the JSON have to handle the two forms.
  EXPECT_TRUE(none["digest"].is_null());
  EXPECT_TRUE(none["signingTime"].is_null());

  // Names are text of the certificate's maker: quoted, and escaped.
  TSignatureVerdict odd = trusted;
  // A quote, a backslash and a line break in one name. Written out unescaped they would break the
  // JSON and make the parse throw; here the name must come back unchanged.
  odd.signature.chain[0].subject = "CN=\"Quoted\"\\\n";
  EXPECT_EQ(nlohmann::json::parse(SignatureJson(odd))["chain"][0]["subject"], "CN=\"Quoted\"\\\n");
}

}  // namespace
}  // namespace velmora
