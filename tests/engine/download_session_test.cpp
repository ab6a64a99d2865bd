// A session installing a package whose data file is remote, served by an
// HTTP server in the test: the download's progress reaches the session's
// event, the retry question goes to OnRetryQuestion, and without an answer
// the operation ends with the download's error recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "package/package_connector.h"
#include "support/http_test_server.h"
#include "tests/engine/session_fixture.h"

namespace velmora::testing {
namespace {

class DownloadSessionTest : public SessionTest {
 protected:
  // The web setup and its remote file (served by the returned server).
  std::unique_ptr<TTestHttpServer> BuildRemoteSetup() {
    const std::string image = ReadImage(machine_, "/proc/self/exe");
    TBundleItems bundle = BuildBundleItems(machine_, TBundleInput{SampleDescriptor(), SampleContent(), ""});
    TRemoteBundle remote = BuildRemoteBundle(image, bundle, "http://unused/x;setup-full", false);
    auto server = std::make_unique<TTestHttpServer>(remote.remoteFile);
    remote.items[0] = RemoteArchiveItem(remote.remoteFile, remote.startOffset,
                                        server->Address("/setup-full") + ";setup-full", false);
    WriteSetupFile(dir_ / "web-setup", image, remote.items);
    remoteFile_ = remote.remoteFile;
    return server;
  }

  std::string remoteFile_;
};

TEST_F(DownloadSessionTest, ProgressAndTheRetryQuestionReachTheSession) {
  auto server = BuildRemoteSetup();
  server->RefuseNextRequests(10);
  TInstaller& session = NewSession(dir_ / "web-setup");
  ASSERT_FALSE(session.InitFailed()) << trace_.GetErrorsText();
  session.ApplyDefaultSelection();

  std::mutex lock;
  std::vector<std::pair<int32_t, int32_t>> progress;
  std::atomic<int> questions{0};
  session.OnDownloadProgress = [&](int32_t total, int32_t done) {
    std::lock_guard guard(lock);
    progress.emplace_back(total, done);
  };
  session.OnRetryQuestion = [&] {
    ++questions;
    return true;
  };
  Run(session, opInstall);

  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_TRUE(TraceHas("==[Install complete]"));
  EXPECT_EQ(questions, 1);
  const std::string kept = kInstallDir + "setup-full";
  EXPECT_EQ(ReadFileBytes(ToHostPath(machine_, kept)), remoteFile_);
  TRegistry registry(machine_, rv32);
  ASSERT_TRUE(registry.OpenKeyReadOnly(kBundleKey));
  EXPECT_EQ(registry.ReadString("SetupFilePath"), kept);

  // The total in MiB, one per chunk as the blocks count them (the partial
  // last chunk included), then every 128 KiB block once, in order: the text
  // and the bar meet at the end.
  const int32_t chunks = int32_t((remoteFile_.size() - 1) / kRemoteChunkSize + 1);
  ASSERT_NE(remoteFile_.size() % kRemoteChunkSize, 0u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::make_pair(chunks, 0));
  EXPECT_EQ(progress.back().second, chunks * 8);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_EQ(progress[i].second, progress[i - 1].second + 1) << i;
}

TEST_F(DownloadSessionTest, WithoutAnAnswerTheFailedDownloadEndsTheOperation) {
  auto server = BuildRemoteSetup();
  server->RefuseNextRequests(1000, 404);
  TInstaller& session = NewSession(dir_ / "web-setup");
  ASSERT_FALSE(session.InitFailed()) << trace_.GetErrorsText();
  session.ApplyDefaultSelection();
  // "Aborted" reaches the caller, which reports it (the worker, or the
  // entry of a quiet run with exit code 6).
  try {
    Run(session, opInstall);
    ADD_FAILURE() << "the failed download did not end the operation";
  } catch (const EDownloadAborted& error) {
    EXPECT_STREQ(error.what(), "Aborted");
  }

  ASSERT_EQ(trace_.RecordedErrors().size(), 1u) << trace_.GetErrorsText();
  EXPECT_NE(trace_.RecordedErrors()[0].find("HTTP status 404 (404)"), std::string::npos);
  EXPECT_FALSE(TraceHas("==[Install complete]"));
  EXPECT_FALSE(KeyExists(kBundleKey));
  EXPECT_EQ(server->Requests().size(), 10u);
}

}  // namespace
}  // namespace velmora::testing
