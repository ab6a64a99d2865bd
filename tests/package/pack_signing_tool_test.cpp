// velmora-pack's signing as a command: sign and build --sign with the
// files a publisher has, inspect's verdicts on the machine it is given, and
// the input it refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "package/image.h"
#include "package/package_connector.h"
#include "package/package_file.h"
#include "package/setup_signature.h"
#include "platform/certificate_store.h"
#include "support/http_test_server.h"
#include "support/run_command.h"
#include "support/test_pki.h"
#include "support/timestamp_server.h"
#include "tests/package/package_fixture.h"

namespace velmora {
namespace {

using testing::BuiltProgram;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::TCommandRun;
using testing::TSigningFiles;
using testing::WriteFileBytes;

// Every test here drives the built velmora-pack as a child process and judges it by exit code,
// printed text and the bytes left on disk. SetUp only puts down the inputs; a test builds its own
// setup file first, and the root certificate stays untrusted until the test calls TrustRoot.
class PackSigningToolTest : public testing::PackageTest {
 protected:
  void SetUp() override {
    pki_ = std::make_unique<testing::TTestPki>(HostPath("pki"));
    WriteFileBytes(HostPath("content/Bin/Velmora.Small.dll"), "MZ small library");
    WriteFileBytes(HostPath("small.xml"), "<Setup Name=\"Small\"/>\n");
    WriteFileBytes(HostPath("stub.exe"), testing::MakePeImage(4096));
  }

  // velmora-pack with the arguments, on the test's machine.
  TCommandRun Pack(const std::string& arguments) {
    // The environment variable points the child at the root of machine_, so a certificate that
    // TrustRoot adds in this process is seen by the next run. The arguments go to the shell as
    // they are, so callers quote their own paths. Standard error is folded in, which lets tests
    // search the output for refusals.
    return RunCommand("VELMORA_MACHINE_ROOT='" + machine_.Root() + "' '" + BuiltProgram("tools/bin/velmora-pack") +
                      "' " + arguments + " 2>&1");
  }
  // The result starts with a space, so it can be appended straight after a quoted file name.
  // --chain is left out when there is no chain file, as the option would otherwise get an empty
  // value.
  static std::string Signing(const TSigningFiles& files) {
    std::string options = " --sign '" + files.key + "' --cert '" + files.cert + "'";
    if (!files.chain.empty()) options += " --chain '" + files.chain + "'";
    return options;
  }
  std::string BuildArguments(const std::string& output) {
    return "build --no-check --image '" + HostPath("stub.exe") + "' --bundle '" + HostPath("small.xml") + "=" +
           HostPath("content") + "' -o '" + output + "'";
  }
  // Trusts the root named "root" and no other, so a leaf from OtherRootLeaf stays unknown
  // afterwards. A failed ASSERT leaves this helper but not the calling test.
  void TrustRoot() {
    std::vector<TCertificateFacts> root;
    std::string error;
    ASSERT_TRUE(ReadCertificates(ReadFileBytes(pki_->Cert("root")), root, error)) << error;
    TCertificateStore(machine_).Add(root.front());
  }
  std::string SignatureLine(const std::string& file) {
    const TCommandRun run = Pack("inspect '" + file + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The newline in the search text ties the match to the start of a line, and at + 1 steps over
    // it. With a match at 20 and the next newline at 50, substr(21, 29) gives the line without its
    // newline. If there is no such line the whole output is returned, so the failed comparison
    // shows it.
    const size_t at = run.output.find("\nsignature: ");
    return at == std::string::npos ? run.output : run.output.substr(at + 1, run.output.find('\n', at + 1) - at - 1);
  }

  std::unique_ptr<testing::TTestPki> pki_;
};

TEST_F(PackSigningToolTest, SignSignsABuiltFileInPlaceOrIntoAnotherAndInspectTellsTheVerdict) {
  const std::string setup = HostPath("setup-small");
  ASSERT_EQ(Pack(BuildArguments(setup)).exitCode, 0);
  EXPECT_EQ(SignatureLine(setup), "signature: none (Unknown publisher)");
  const std::string unsignedBytes = ReadFileBytes(setup);

  TCommandRun run = Pack("sign '" + setup + "'" + Signing(pki_->Leaf()) + " -o '" + HostPath("signed") + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("signed by CN=Velmora Test Publisher,O=Velmora Test"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFileBytes(setup), unsignedBytes);  // -o leaves the file as it was
  EXPECT_EQ(SignatureLine(HostPath("signed")), "signature: unknown publisher: unable to get local issuer certificate");
  // The signed file does not change between the two verdicts; trusting the root in the machine's
  // store is what turns "unknown" into "verified".
  TrustRoot();
  EXPECT_EQ(SignatureLine(HostPath("signed")), "signature: verified publisher: Velmora Test Publisher");
  // Pack mixes standard error into the output, so this parse also requires that inspect prints
  // nothing besides the JSON document.
  const nlohmann::json report = nlohmann::json::parse(Pack("inspect --json '" + HostPath("signed") + "'").output);
  EXPECT_EQ(report["signature"]["status"], "trusted");
  EXPECT_EQ(report["signature"]["publisher"], "Velmora Test Publisher");
  EXPECT_EQ(report["signature"]["chain"][0]["subject"], "CN=Velmora Test Publisher,O=Velmora Test");

  run = Pack("sign '" + setup + "'" + Signing(pki_->Leaf()));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(SignatureLine(setup), "signature: verified publisher: Velmora Test Publisher");
  // Signed again, in place, by another publisher.
  ASSERT_EQ(Pack("sign '" + setup + "'" + Signing(pki_->OtherRootLeaf())).exitCode, 0);
  // The new signature has to take the place of the first. The first publisher's root is trusted by
  // now, so a leftover of its signature would still read as verified.
  EXPECT_EQ(SignatureLine(setup), "signature: unknown publisher: unable to get local issuer certificate");
  EXPECT_NE(Pack("inspect '" + setup + "'").output.find("  certificate: CN=Other Publisher,O=Other\n"),
            std::string::npos);
}

TEST_F(PackSigningToolTest, BuildSignsTheSetupFileAndItsRemoteFile) {
  TrustRoot();
  const std::string setup = HostPath("www/setup-small");
  std::filesystem::create_directories(HostPath("www"));
  // The address is only written into the package: no server is started for it, and the build must
  // succeed all the same. The remote file lands beside the output under the last part of the
  // address, here www/setup-small-full.exe.
  const TCommandRun run =
      Pack("build --no-check --image '" + HostPath("stub.exe") + "' --remote http://127.0.0.1:9/setup-small-full.exe --bundle '" +
           HostPath("small.xml") + "=" + HostPath("content") + "'" + Signing(pki_->Leaf()) + " -o '" + setup + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("signed by CN=Velmora Test Publisher"), std::string::npos) << run.output;
  EXPECT_EQ(SignatureLine(setup), "signature: verified publisher: Velmora Test Publisher");
  EXPECT_EQ(SignatureLine(HostPath("www/setup-small-full.exe")),
            "signature: verified publisher: Velmora Test Publisher");
  // The remote file's digests are those of the signed file: it is whole.
  TRemoteItem item;
  std::string data;
  TPackageFile file;
  ASSERT_TRUE(file.Open(machine_, WindowsPath("www/setup-small")));
  const auto items = ReadPackageItems(machine_, WindowsPath("www/setup-small"),
                                      EndOfImage(machine_, WindowsPath("www/setup-small"), 0), 0);
  ASSERT_GE(items.size(), 3u);
  ASSERT_EQ(items[2].id, itRemoteArchive);  // after item 1 and the signature mark
  ASSERT_TRUE(file.ReadTextAt(items[2].offset, items[2].size, data));
  ASSERT_TRUE(ParseRemoteItem(data, item));
  // The digests are computed afresh from the bytes on disk. Signing changes the remote file, so
  // digests taken before it was signed would not match here.
  EXPECT_EQ(item.digests, RemoteChunkDigests(ReadFileBytes(HostPath("www/setup-small-full.exe"))));
}

TEST_F(PackSigningToolTest, ATimestampComesFromTheAuthorityAndAnAuthorityThatRefusesFailsTheSigning) {
  const std::string setup = HostPath("setup-small");
  ASSERT_EQ(Pack(BuildArguments(setup)).exitCode, 0);
  {
    testing::TTestTimestampAuthority authority(pki_->Key("tsa"), pki_->Cert("tsa"), testing::UtcDate(2026, 3, 1));
    const TCommandRun run =
        Pack("sign '" + setup + "'" + Signing(pki_->Leaf()) + " --timestamp " + authority.Address());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The count shows that the signing really asked this authority, and asked it once.
    EXPECT_EQ(authority.Requests(), 1);
    // The authority's root is not trusted here: its time does not count,
    // and the publisher's certificate counts now.
    TrustRoot();
    const std::string report = Pack("inspect '" + setup + "'").output;
    EXPECT_NE(report.find("signature: verified publisher: Velmora Test Publisher\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  timestamp not counted: the timestamp is not trusted"), std::string::npos) << report;
  }
  // Taken after the successful signing, so the two failures below must preserve a file that
  // already carries a signature and a timestamp.
  const std::string before = ReadFileBytes(setup);
  // This server does answer, but with an error status, which the message has to report. The later
  // address on port 9 yields no HTTP status, so only the shorter text is expected there.
  testing::TTestHttpServer refusing("no timestamps here");
  TCommandRun run = Pack("sign '" + setup + "'" + Signing(pki_->Leaf()) + " --timestamp " + refusing.Address("/"));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.output.find("did not answer: HTTP status"), std::string::npos) << run.output;
  run = Pack("sign '" + setup + "'" + Signing(pki_->Leaf()) + " --timestamp http://127.0.0.1:9/");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.output.find("did not answer"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFileBytes(setup), before);  // a failed signing leaves the file
}

TEST_F(PackSigningToolTest, InputThatCannotBeSignedIsRefused) {
  const std::string setup = HostPath("setup-small");
  ASSERT_EQ(Pack(BuildArguments(setup)).exitCode, 0);
  std::string damaged = ReadFileBytes(setup);
  // Flipping one bit ten bytes before the end keeps the file's size and structure but breaks its
  // digest, which signing must notice before it puts a publisher's name on the content.
  damaged[damaged.size() - 10] ^= 1;
  WriteFileBytes(HostPath("damaged"), damaged);
  const TSigningFiles leaf = pki_->Leaf();
  struct TCase {
    std::string arguments;
    std::string message;
  };
  // Option mistakes come first, then files of the wrong sort. The root's key is a readable private
  // key, so that case gets past the PEM check and fails on the comparison with the certificate,
  // while passing the certificate as the key fails at the PEM check itself.
  const std::vector<TCase> cases = {
      {"sign '" + setup + "' --cert '" + leaf.cert + "'", "sign needs a file, --sign KEY.pem and --cert CERT.pem"},
      {"sign '" + setup + "' --sign '" + leaf.key + "'", "--sign needs --cert CERT.pem"},
      {BuildArguments(HostPath("x")) + " --cert '" + leaf.cert + "'", "--cert, --chain and --timestamp need --sign"},
      {"sign '" + setup + "' --sign '" + pki_->Key("root") + "' --cert '" + leaf.cert + "'",
       "is not the key of the certificate"},
      {"sign '" + setup + "' --sign '" + HostPath("missing.key") + "' --cert '" + leaf.cert + "'", "Cannot read"},
      {"sign '" + setup + "' --sign '" + leaf.key + "' --cert '" + leaf.key + "'", "No PEM certificate in"},
      {"sign '" + setup + "' --sign '" + leaf.cert + "' --cert '" + leaf.cert + "'", "No PEM private key in"},
      {"sign '" + HostPath("damaged") + "'" + Signing(leaf), "does not match its digest"},
      {"sign '" + HostPath("stub.exe") + "'" + Signing(leaf), "Not a setup file with a package"},
      {"sign '" + setup + "' --sign", "--sign needs a value"},
  };
  // One copy serves the whole table: all cases share this valid setup file, and the comparison
  // after the loop shows that none of the refusals altered it.
  const std::string before = ReadFileBytes(setup);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    const TCommandRun run = Pack(c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  EXPECT_EQ(ReadFileBytes(setup), before);
}

}  // namespace
}  // namespace velmora
