// A package whose data file is remote, served by nginx on the loopback: the
// quiet install downloads it into the installation folder as the kept setup
// copy; repair and uninstall then need no network; a download that keeps
// failing ends a quiet run with exit code 6, its message "Aborted".
#include <algorithm>
#include <filesystem>

#include "e2e_fixture.h"
#include "package/package_connector.h"
#include "support/nginx_server.h"

namespace velmora::testing {
namespace {

const std::string kFullName = "setup-suite-full.exe";
const std::string kWebName = "setup-suite-web.exe";

class E2eRemoteTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
    std::filesystem::create_directories(dir_ / "www");
    nginx_ = std::make_unique<TNginxServer>(dir_ / "www", dir_ / "nginx");
    ASSERT_TRUE(nginx_->Running()) << "nginx did not start (scripts/install-deps.sh installs it): "
                                   << nginx_->Output();
    const std::string image = ReadImage(machine_, BuiltProgram("app/setup"));
    TBundleItems bundle =
        BuildBundleItems(machine_, TBundleInput{SuiteDescriptor("Components", "14.2.5.0"), WriteContent("c", "b5"), ""});
    remote_ = BuildRemoteBundle(image, bundle, nginx_->Address(kFullName) + ";" + kFullName, false);
    WriteFileBytes(dir_ / ("www/" + kFullName), remote_.remoteFile);
    std::filesystem::create_directories(dir_ / "pkg");
    WriteSetupFile(dir_ / ("pkg/" + kWebName), image, remote_.items);
    web_ = dir_ / ("pkg/" + kWebName);
  }

  std::unique_ptr<TNginxServer> nginx_;
  TRemoteBundle remote_;
  std::string web_;
};

TEST_F(E2eRemoteTest, QuietInstallDownloadsTheDataFileThenRepairAndUninstallNeedNoNetwork) {
  ASSERT_EQ(RunSetup(web_, {"/Q", "/EULA=Accept"}), 0) << ReadFileBytes(dir_ / "stderr.txt");
  ExpectSuiteFiles("b5", AllFiles);
  // The downloaded file is the kept setup copy, with its log beside it.
  const std::string kept = kInstallDir + kFullName;
  EXPECT_EQ(Read(kept), remote_.remoteFile);
  EXPECT_TRUE(Exists(kInstallDir + "setup-suite-full.log"));
  EXPECT_EQ(Values(kBundleKey)["SetupFilePath"], kept);
  EXPECT_NE(Values(kUninstallKey)["UninstallString"].find(kept), std::string::npos);
  // nginx logs a request when it ends: the download's own one, from the
  // start, is there among the reader's.
  const std::vector<TNginxRequest> requests = nginx_->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const TNginxRequest& r) { return r.range == "bytes=0-"; }),
            1);
  for (const TNginxRequest& request : requests) {
    EXPECT_EQ(request.status, 206) << request.range;
    EXPECT_EQ(request.referer, nginx_->Address(kFullName) + "?e=0") << request.range;
  }

  nginx_->Stop();
  const std::vector<TPlacedFile> files = SuiteFiles("b5");
  ASSERT_TRUE(std::filesystem::remove(Host(files[0].installedPath)));
  ASSERT_EQ(RunSetup(web_, {"/Q", "-R", "/DEBUG"}), 0) << DebugTrace();
  EXPECT_NE(DebugTrace().find("Bundle Components connected to: " + kept), std::string::npos) << DebugTrace();
  ExpectSuiteFiles("b5", AllFiles);

  ASSERT_EQ(RunSetup(Host(kept), {"/Q", "-U"}), 0) << ReadFileBytes(dir_ / "stderr.txt");
  for (const TPlacedFile& f : files) EXPECT_FALSE(Exists(f.installedPath)) << f.installedPath;
  EXPECT_FALSE(Exists(kInstallDir));
  EXPECT_FALSE(KeyExists(kUninstallKey));
  EXPECT_FALSE(KeyExists(kBundleKey));
}

TEST_F(E2eRemoteTest, AnInterruptedDownloadResumesWithTheMissingBytesOnly) {
  // What an earlier, interrupted run left: every chunk but the last two, the
  // first of them partly written.
  const uint64_t chunks = (remote_.remoteFile.size() - 1) / kRemoteChunkSize + 1;
  const uint64_t resumeAt = (chunks - 2) * kRemoteChunkSize;
  WriteFileBytes(Host(kInstallDir + kFullName), remote_.remoteFile.substr(0, resumeAt + 5000));

  ASSERT_EQ(RunSetup(web_, {"/Q", "/EULA=Accept"}), 0) << ReadFileBytes(dir_ / "stderr.txt");
  ExpectSuiteFiles("b5", AllFiles);
  EXPECT_EQ(Read(kInstallDir + kFullName), remote_.remoteFile);
  // One request from the first missing chunk; nginx sent exactly the rest.
  const std::vector<TNginxRequest> requests = nginx_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(resumeAt) + "-");
  EXPECT_EQ(requests[0].bytesSent, remote_.remoteFile.size() - resumeAt);
}

TEST_F(E2eRemoteTest, ADownloadThatKeepsFailingEndsAQuietRunWithExitCode6) {
  std::filesystem::remove(dir_ / ("www/" + kFullName));  // every request: 404
  ASSERT_EQ(RunSetup(web_, {"/Q", "/EULA=Accept", "/DEBUG"}), 6) << ReadFileBytes(dir_ / "stderr.txt");
  const std::string trace = DebugTrace();
  size_t failures = 0;
  for (size_t at = trace.find("InternetOpenURL - 404"); at != std::string::npos;
       at = trace.find("InternetOpenURL - 404", at + 1))
    ++failures;
  EXPECT_EQ(failures, 10u) << trace;
  EXPECT_NE(trace.find("failed after 10 attempts in a row: HTTP status 404 (404)"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\r\nCannot initialize setup - Aborted\r\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("==[Install complete]"), std::string::npos) << trace;
  EXPECT_EQ(nginx_->Requests().size(), 10u);
  EXPECT_FALSE(KeyExists(kBundleKey));
  EXPECT_FALSE(KeyExists(kUninstallKey));
}

}  // namespace
}  // namespace velmora::testing
