// Signed setup files end to end: certificates made by openssl for the test,
// setup files signed by velmora-pack, trusted roots added with
// velmora-machine trust, the policy set with velmora-machine reg, and runs of
// the real setup program: a signed file installs and names its publisher, and
// so does its kept copy when it repairs and uninstalls; a flipped byte in any
// region of a signed file is refused before any change; unsigned files and
// unknown publishers install by default and are refused under the strict
// policy; an expired certificate counts only with a trusted timestamp.
#include <elf.h>

#include <cstring>

#include "e2e_fixture.h"
#include "support/test_pki.h"
#include "support/timestamp_server.h"

namespace velmora::testing {
namespace {

const std::string kPolicyKey = "HKLM\\SOFTWARE\\Policies\\Velmora\\Setup";
const std::string kChanged = "The setup file was changed after it was signed (";

struct TRange {
  size_t begin = 0, end = 0;
};

// Where a section of an ELF file lies; empty when it has none of that name.
TRange ElfSection(const std::string& bytes, const std::string& name) {
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  Elf64_Shdr names;
  std::memcpy(&names, bytes.data() + header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr), sizeof names);
  for (size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section;
    std::memcpy(&section, bytes.data() + header.e_shoff + i * sizeof section, sizeof section);
    if (bytes.compare(names.sh_offset + section.sh_name, name.size() + 1, name.c_str(), name.size() + 1) == 0)
      return {section.sh_offset, section.sh_offset + section.sh_size};
  }
  return {};
}

uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

class E2eSignatureTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
    pki_ = std::make_unique<TTestPki>(dir_ / "pki");
  }

  // Signs a setup file in place with velmora-pack sign.
  void Sign(const std::string& file, const TSigningFiles& signer, const std::string& timestamp = "") {
    std::string command = "'" + BuiltProgram("tools/bin/velmora-pack") + "' sign '" + file + "' --sign '" + signer.key +
                          "' --cert '" + signer.cert + "'";
    if (!signer.chain.empty()) command += " --chain '" + signer.chain + "'";
    if (!timestamp.empty()) command += " --timestamp " + timestamp;
    const TCommandRun run = RunCommand(command + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_NE(run.output.find("signed by"), std::string::npos) << run.output;
  }
  void Trust(const std::string& certificate) {
    ASSERT_EQ(Machine("trust add '" + certificate + "'"), 0) << MachineOutput();
  }
  void RequireTrustedPublishers() {
    ASSERT_EQ(Machine("reg add '" + kPolicyKey + "' /v RequireTrustedPublisher /t REG_DWORD /d 1 /f"), 0)
        << MachineOutput();
  }
  std::string Inspect(const std::string& file) {
    const TCommandRun run = RunCommand("'" + BuiltProgram("tools/bin/velmora-pack") + "' inspect '" + file + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return run.output;
  }
  // The first line of the signature part of inspect's report.
  std::string SignatureLine(const std::string& file) {
    const std::string report = Inspect(file);
    const size_t at = report.find("\nsignature: ");
    if (at == std::string::npos) return report;
    return report.substr(at + 1, report.find('\n', at + 1) - at - 1);
  }

  // Installs, expects the publisher line in the trace, and uninstalls.
  void ExpectInstallsAs(const std::string& setup, const std::string& publisherLine) {
    ASSERT_EQ(RunSetup(setup, {"/Q", "/EULA=Accept", "/DEBUG"}), 0) << DebugTrace();
    EXPECT_NE(DebugTrace().find(publisherLine), std::string::npos) << DebugTrace();
    ExpectSuiteFiles("b5", AllFiles);
    ASSERT_EQ(RunSetup(Host(kInstallDir + kSetupName), {"/Q", "-U"}), 0);
    EXPECT_FALSE(Exists(kInstallDir + "Tools"));
  }
  // Runs the file quietly: refused with exit code 6, the message recorded, nothing changed.
  void ExpectRefused(const std::string& setup, const std::string& message) {
    const std::string before = MachineSnapshot();
    EXPECT_EQ(RunSetup(setup, {"/Q", "/EULA=Accept", "/DEBUG"}), 6);
    EXPECT_NE(DebugTrace().find(message), std::string::npos) << DebugTrace();
    EXPECT_EQ(DebugTrace().find("Trace started"), std::string::npos) << "a session started";
    EXPECT_EQ(MachineSnapshot(), before);
  }

  std::unique_ptr<TTestPki> pki_;
};

TEST_F(E2eSignatureTest, ASignedFileNamesItsPublisherAndItsKeptCopyVerifiesWhenItRepairsAndUninstalls) {
  const std::string setup = BuildSuite();
  Sign(setup, pki_->Leaf());
  Trust(pki_->Cert("root"));
  EXPECT_EQ(SignatureLine(setup), "signature: verified publisher: Velmora Test Publisher");
  ASSERT_EQ(RunSetup(setup, {"/Q", "/EULA=Accept", "/DEBUG"}), 0) << DebugTrace();
  const std::string trace = DebugTrace();
  EXPECT_NE(trace.find("Verified publisher: Velmora Test Publisher"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Signer: CN=Velmora Test Publisher,O=Velmora Test"), std::string::npos);
  // The trace starts with the session, the check of its file first.
  EXPECT_LT(trace.find("Trace started"), trace.find("Signature check - "));
  EXPECT_LT(trace.find("Signature check complete:verified publisher"), trace.find("Connect to "));
  ExpectSuiteFiles("b5", AllFiles);

  // The kept copy is the signed file, signature and all: under the strict
  // policy it repairs and, through the list of installed programs, uninstalls.
  EXPECT_EQ(Read(kInstallDir + kSetupName), ReadFileBytes(setup));
  RequireTrustedPublishers();
  ASSERT_EQ(RunSetup(Host(kInstallDir + kSetupName), {"/Q", "-R", "/DEBUG"}), 0) << DebugTrace();
  EXPECT_NE(DebugTrace().find("Verified publisher: Velmora Test Publisher"), std::string::npos);
  // Under the strict policy only a verified file gets past its check.
  ASSERT_EQ(Machine("uninstall \"Velmora Components 14.2\" /Q -U"), 0) << MachineOutput();
  EXPECT_FALSE(Exists(kInstallDir + "Tools"));
}

TEST_F(E2eSignatureTest, AFlippedByteInAnyRegionIsRefusedBeforeAnyChange) {
  // The suite, and a nested setup of its own, signed by build: the nested one
  // is carried signed, the whole file signed over it.
  const std::string inner = BuildSuite("14.2.5.0", "b5", "inner");
  WriteFileBytes(dir_ / "suite.xml", SuiteDescriptor("Components", "14.2.5.0"));
  const std::string setup = dir_ / ("signed/" + kSetupName);
  std::filesystem::create_directories(dir_ / "signed");
  const TSigningFiles leaf = pki_->Leaf();
  const TCommandRun built = RunCommand(
      "'" + BuiltProgram("tools/bin/velmora-pack") + "' build --image '" + BuiltProgram("app/setup") + "' --bundle '" +
      (dir_ / "suite.xml") + "=" + (dir_ / "content-b5") + "' --nested '" + inner + "' --sign '" + leaf.key +
      "' --cert '" + leaf.cert + "' --chain '" + leaf.chain + "' -o '" + setup + "' 2>&1");
  ASSERT_EQ(built.exitCode, 0) << built.output;
  Trust(pki_->Cert("root"));
  const std::string good = ReadFileBytes(setup);
  // Accepted as it is: a quiet run of two bundles gets past the check and
  // stops with 7.
  ASSERT_EQ(RunSetup(setup, {"/Q", "/EULA=Accept", "/DEBUG"}), 7) << DebugTrace();
  EXPECT_NE(DebugTrace().find("Verified publisher: Velmora Test Publisher"), std::string::npos);

  // The regions, from the layout: image, digest, item headers and data, the
  // nested setup, the signature block after the package end.
  const size_t imageEnd = ReadImage(machine_, setup).size();
  std::vector<std::pair<std::string, TRange>> regions = {
      {"image: resources (the wizard, the archive plug-in)", ElfSection(good, ".velmora.res")},
      {"image: section table", {imageEnd - 64, imageEnd}},
      {"digest", {imageEnd, imageEnd + 16}},
  };
  size_t packageEnd = 0;
  for (size_t at = imageEnd + 16; at + 8 <= good.size();) {
    const uint32_t id = U32At(good, at), size = U32At(good, at + 4);
    const std::string item = "item " + std::to_string(id);
    regions.push_back({item + " header", {at, at + 8}});
    if (id == 1) {
      packageEnd = size;
      at += 8;
      continue;
    }
    if (id == 7) {
      const size_t nested = at + 8 + 4 + U32At(good, at + 8);
      const size_t nestedImage = nested + ReadImage(machine_, inner).size();
      regions.push_back({"nested setup: image", {nested, nestedImage}});
      regions.push_back({"nested setup: package", {nestedImage, at + 8 + size}});
    } else {
      regions.push_back({item + " data", {at + 8, at + 8 + size}});
    }
    at += 8 + size;
    if (at >= packageEnd) break;
  }
  ASSERT_EQ(good.compare(packageEnd, 8, "\x89VSG\r\n\x1A\n"), 0);
  const size_t derSize = U32At(good, packageEnd + 12);
  regions.push_back({"signature: header", {packageEnd, packageEnd + 16}});
  regions.push_back({"signature: CMS", {packageEnd + 16, packageEnd + 16 + derSize}});
  regions.push_back({"signature: checksum and trailer", {packageEnd + 16 + derSize, good.size()}});
  // Image 2, digest, the headers of items 1, 83, 2, 5 and 7, the data of 83,
  // 2 and 5, the nested setup's image and package, signature 3.
  ASSERT_EQ(regions.size(), 16u);

  size_t tried = 0;
  for (const auto& [name, range] : regions) {
    ASSERT_LT(range.begin, range.end) << name;
    for (size_t at : {range.begin, (range.begin + range.end) / 2, range.end - 1}) {
      SCOPED_TRACE(name + ": byte " + std::to_string(at) + " flipped");
      std::string bytes = good;
      bytes[at] = char(bytes[at] ^ 0x5A);
      const std::string flipped = dir_ / ("flipped/" + kSetupName);
      WriteFileBytes(flipped, bytes);
      std::filesystem::permissions(flipped, std::filesystem::perms::owner_all);
      ExpectRefused(flipped, kChanged);
      ++tried;
    }
  }
  RecordProperty("FlippedBytesTried", int(tried));
}

TEST_F(E2eSignatureTest, AnUnsignedFileInstallsByDefaultAndIsRefusedUnderTheStrictPolicy) {
  const std::string setup = BuildSuite();
  EXPECT_EQ(SignatureLine(setup), "signature: none (Unknown publisher)");
  ExpectInstallsAs(setup, "Unknown publisher (the setup file is not signed)");
  RequireTrustedPublishers();
  ExpectRefused(setup,
                "The setup file is not signed. This machine's policy (RequireTrustedPublisher under "
                "HKLM\\SOFTWARE\\Policies\\Velmora\\Setup) lets only setup files of trusted publishers run.");
}

struct TUnknownCase {
  const char* what;
  TSigningFiles (TTestPki::*signer)() const;
  const char* reason;
};

TEST_F(E2eSignatureTest, UnknownPublishersInstallByDefaultAndAreRefusedUnderTheStrictPolicy) {
  Trust(pki_->Cert("root"));
  for (const TUnknownCase& c : {TUnknownCase{"a leaf of another root", &TTestPki::OtherRootLeaf, "local issuer"},
                                TUnknownCase{"a self-signed leaf", &TTestPki::SelfSignedLeaf, "self-signed"}}) {
    SCOPED_TRACE(c.what);
    const std::string setup = BuildSuite();
    Sign(setup, ((*pki_).*c.signer)());
    EXPECT_TRUE(SignatureLine(setup).starts_with("signature: unknown publisher: ")) << SignatureLine(setup);
    ExpectInstallsAs(setup, "Unknown publisher (");
    EXPECT_NE(DebugTrace().find(c.reason), std::string::npos) << DebugTrace();
    ASSERT_EQ(Machine("reg add '" + kPolicyKey + "' /v RequireTrustedPublisher /t REG_DWORD /d 1 /f"), 0);
    ExpectRefused(setup, "The publisher of the setup file is unknown (");
    ASSERT_EQ(Machine("reg delete '" + kPolicyKey + "' /f"), 0);
  }
  // Trusted by the machine, the self-signed publisher is verified.
  const std::string setup = BuildSuite();
  Sign(setup, pki_->SelfSignedLeaf());
  Trust(pki_->Cert("self-signed"));
  RequireTrustedPublishers();
  ExpectInstallsAs(setup, "Verified publisher: Self-Signed Publisher");
  // Removed from the store, it is unknown again.
  ASSERT_EQ(Machine("trust remove '" + pki_->Cert("self-signed") + "'"), 0) << MachineOutput();
  ExpectRefused(setup, "The publisher of the setup file is unknown (");
}

TEST_F(E2eSignatureTest, AnExpiredCertificateCountsOnlyAtTheTimeOfATrustedTimestamp) {
  Trust(pki_->Cert("root"));
  Trust(pki_->Cert("archive-root"));
  const std::string expired = BuildSuite();
  Sign(expired, pki_->ExpiredLeaf());
  ExpectRefused(expired,
                "The setup file's signature is not valid: the certificate of Velmora Expired Publisher expired on "
                "2021-01-01 00:00:00 UTC");

  // Signed in 2020, as the timestamping authority vouches, while the
  // certificate was valid: it installs, and the publisher is verified.
  TTestTimestampAuthority authority(pki_->Key("tsa"), pki_->Cert("tsa"), UtcDate(2020, 6, 1));
  const std::string stamped = BuildSuite();
  Sign(stamped, pki_->PastLeaf(), authority.Address());
  EXPECT_EQ(authority.Requests(), 1);
  EXPECT_NE(Inspect(stamped).find("  timestamp: 2020-06-01 00:00:00 UTC by CN=Velmora Test Timestamps"),
            std::string::npos)
      << Inspect(stamped);
  ExpectInstallsAs(stamped, "Verified publisher: Velmora Past Publisher");

  // Without the timestamp the same certificate has expired.
  const std::string unstamped = BuildSuite();
  Sign(unstamped, pki_->PastLeaf());
  ExpectRefused(unstamped, "the certificate of Velmora Past Publisher expired on 2021-01-01 00:00:00 UTC");
}

TEST_F(E2eSignatureTest, InspectShowsEachVerdict) {
  const std::string setup = BuildSuite();
  Sign(setup, pki_->Leaf());
  EXPECT_EQ(SignatureLine(setup), "signature: unknown publisher: unable to get local issuer certificate");
  Trust(pki_->Cert("root"));
  const std::string report = Inspect(setup);
  EXPECT_NE(report.find("item 83 (signature mark)"), std::string::npos) << report;
  EXPECT_NE(report.find("digest: valid\nsignature: verified publisher: Velmora Test Publisher\n"), std::string::npos)
      << report;
  for (const char* subject : {"CN=Velmora Test Publisher", "CN=Velmora Test Intermediate", "CN=Velmora Test Root"})
    EXPECT_NE(report.find(std::string("  certificate: ") + subject), std::string::npos) << subject;

  std::string bytes = ReadFileBytes(setup);
  bytes[bytes.size() / 2] ^= 1;
  WriteFileBytes(dir_ / "changed", bytes);
  EXPECT_EQ(SignatureLine(dir_ / "changed"),
            "signature: changed after it was signed: its bytes are not the bytes that were signed");

  const std::string expired = BuildSuite("14.2.5.0", "b5", "expired");
  Sign(expired, pki_->ExpiredLeaf());
  EXPECT_TRUE(SignatureLine(expired).starts_with(
      "signature: certificate not valid: the certificate of Velmora Expired Publisher expired on 2021-01-01"))
      << SignatureLine(expired);
}

TEST_F(E2eSignatureTest, ANestedSetupIsCarriedSignedAndItsKeptCopyVerifiesOnItsOwn) {
  const std::string inner = BuildSuite("14.2.5.0", "b5", "inner");
  const std::string outer = dir_ / "outer-setup";
  const TSigningFiles leaf = pki_->Leaf();
  const TCommandRun built =
      RunCommand("'" + BuiltProgram("tools/bin/velmora-pack") + "' build --image '" + BuiltProgram("app/setup") +
                 "' --nested '" + inner + "' --sign '" + leaf.key + "' --cert '" + leaf.cert + "' --chain '" +
                 leaf.chain + "' -o '" + outer + "' 2>&1");
  ASSERT_EQ(built.exitCode, 0) << built.output;
  Trust(pki_->Cert("root"));
  RequireTrustedPublishers();
  ASSERT_EQ(RunSetup(outer, {"/Q", "/EULA=Accept"}), 0) << ReadFileBytes(dir_ / "stderr.txt");
  ExpectSuiteFiles("b5", AllFiles);
  // The kept copy is the nested setup as the outer one carried it: signed.
  EXPECT_EQ(SignatureLine(Host(kInstallDir + kSetupName)), "signature: verified publisher: Velmora Test Publisher");
  ASSERT_EQ(RunSetup(Host(kInstallDir + kSetupName), {"/Q", "-U", "/DEBUG"}), 0) << DebugTrace();
  EXPECT_NE(DebugTrace().find("Verified publisher: Velmora Test Publisher"), std::string::npos);
  EXPECT_FALSE(KeyExists(kBundleKey));
}

}  // namespace
}  // namespace velmora::testing
