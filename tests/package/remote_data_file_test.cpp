// A remote data file through the package walk and the 7-Zip plug-in: the
// archive is read while it is downloaded from a server on the loopback,
// from a setup file of its own that the package only describes.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/cancel_token.h"
#include "tests/package/archive_fixture.h"
#include "tests/package/download_fixture.h"
#include "tests/package/package_fixture.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kDescriptor[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Setup Name=\"Remote\"><Product Name=\"Core\"/></Setup>\n";

class RemoteDataFileTest : public MachineTest {
 protected:
  void SetUp() override {
    UseHostPlugin();
    files_ = {{"Bin\\big.bin", RemoteBody(5 * kChunk + 300000, 7)},
              {"Docs\\readme.txt", "Read me\r\n"},
              {"Bin\\more.bin", RemoteBody(kChunk / 2, 9)}};
    for (const TTreeFile& file : files_) {
      std::string relative = file.name;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      WriteFileBytes(dir_ / ("tree/" + relative), file.bytes);
    }
    TBuildOptions options;
    options.archive.level = 1;
    TBundleItems bundle = BuildBundleItems(machine_, {kDescriptor, dir_ / "tree", "Core"}, options);
    const std::string image = MakePeImage(4096);
    remote_ = BuildRemoteBundle(image, bundle, "http://unused/full.exe;full.exe", false);
    server_ = std::make_unique<TTestHttpServer>(remote_.remoteFile);
    // The setup that describes the remote file, with the server's address.
    std::vector<TPackageItemData> items = remote_.items;
    items[0] = RemoteArchiveItem(remote_.remoteFile, remote_.startOffset,
                                 server_->Address("/full.exe") + ";mirror;full.exe", false);
    WriteSetupFile(dir_ / "web-setup.exe", image, items);
  }

  // The remote data file found by the package walk, pointed at its local file.
  TRemoteDataFile& Walk() {
    connector_.ConnectPackage(ToWindowsPath(machine_, dir_ / "web-setup.exe"), bundles_);
    EXPECT_EQ(bundles_.size(), 1u);
    EXPECT_EQ(bundles_[0].dataFile->Kind(), dkRemote);
    auto& remote = static_cast<TRemoteDataFile&>(*bundles_[0].dataFile);
    EXPECT_EQ(remote.StartOffset(), remote_.startOffset);
    EXPECT_EQ(remote.LocalFileName(), "full.exe");
    remote.SetPath(ToWindowsPath(machine_, dir_ / "install/full.exe"));
    remote.SetDownloadEnabled(true);
    remote.SetDownloadHost(&host_);
    remote.SetDownloadSettings({1ms, nullptr});
    remote.SetCancelToken(&cancel_);
    remote.SetFileHandler(&handler_);
    std::filesystem::create_directories(dir_ / "install");
    return remote;
  }

  void ExpectExtracted() {
    for (const TTreeFile& file : files_)
      EXPECT_EQ(ReadFileBytes(ToHostPath(machine_, "C:\\out\\" + file.name)), file.bytes) << file.name;
  }

  std::vector<TTreeFile> files_;
  TRemoteBundle remote_;
  std::unique_ptr<TTestHttpServer> server_;
  TPackageConnector connector_{machine_};
  std::vector<TPackageBundle> bundles_;
  TRecordingDownloadHost host_;
  TCancelToken cancel_;
  TExtractAllHandler handler_{"C:\\out"};
};

TEST_F(RemoteDataFileTest, TheArchiveIsReadWhileTheFileArrives) {
  server_->Pace(5ms);  // a chunk takes a while
  TRemoteDataFile& remote = Walk();
  ASSERT_TRUE(remote.Connect(true));
  remote.Process();
  remote.Disconnect();

  ExpectExtracted();
  EXPECT_EQ(ReadFileBytes(dir_ / "install/full.exe"), remote_.remoteFile);
  // The plug-in read the archive's headers at its end while the download
  // was at its start: the last chunk was asked for on its own.
  const uint64_t lastChunk = (remote_.remoteFile.size() - 1) / kChunk;
  const std::vector<uint64_t> starts = server_->RangeStarts();
  ASSERT_GE(starts.size(), 2u);
  EXPECT_EQ(starts[0], 0u);
  EXPECT_EQ(starts[1], lastChunk * kChunk);
  EXPECT_EQ(host_.blocks, int(lastChunk + 1) * 8);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
}

TEST_F(RemoteDataFileTest, ACompleteLocalFileIsReadWithoutARequest) {
  WriteFileBytes(dir_ / "install/full.exe", remote_.remoteFile);
  TRemoteDataFile& remote = Walk();
  ASSERT_TRUE(remote.Connect(true));
  remote.Process();
  remote.Disconnect();
  ExpectExtracted();
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
}

TEST_F(RemoteDataFileTest, ADownloadThatFailsWhileConnectingRaisesAborted) {
  server_->RefuseNextRequests(1000, 404);
  TRemoteDataFile& remote = Walk();
  try {
    remote.Connect(true);
    ADD_FAILURE() << "Connect did not raise";
  } catch (const EDownloadAborted& error) {
    EXPECT_STREQ(error.what(), "Aborted");
  }
  EXPECT_EQ(host_.questions, 1);
  ASSERT_EQ(trace_.RecordedErrors().size(), 1u) << trace_.GetErrorsText();
  EXPECT_NE(trace_.RecordedErrors()[0].find("HTTP status 404 (404)"), std::string::npos);
  EXPECT_FALSE(remote.Connected());
}

TEST_F(RemoteDataFileTest, ADownloadThatFailsDuringExtractionRaisesAbortedWhenDisconnecting) {
  // Chunk 3 holds only contents (the headers are in the first and the last
  // chunk): the archive opens, its contents stop there.
  ASSERT_EQ((remote_.remoteFile.size() - 1) / kChunk, 5u);
  server_->DamageChunk(3, kChunk, 1000);
  // A slow server until the archive is open: its end is fetched long before
  // the download reaches chunk 3.
  server_->Pace(15ms);
  TRemoteDataFile& remote = Walk();
  ASSERT_TRUE(remote.Connect(true));
  server_->Pace(0ms);
  remote.Process();
  EXPECT_THROW(remote.Disconnect(), EDownloadAborted);

  EXPECT_EQ(CountLines(trace_, "InvalidHash"), 10u);
  EXPECT_TRUE(test_.TraceHas("Extraction aborted"));
  // Only the download's failure is recorded, with its last error.
  ASSERT_EQ(trace_.RecordedErrors().size(), 1u) << trace_.GetErrorsText();
  EXPECT_NE(trace_.RecordedErrors()[0].find("a chunk did not match its digest (-1)"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(ToHostPath(machine_, "C:\\out\\Bin\\big.bin")));
}

TEST_F(RemoteDataFileTest, TerminationDuringTheDownloadEndsQuietly) {
  server_->Pace(10ms);
  TRemoteDataFile& remote = Walk();
  std::thread canceller([&] {
    while (host_.blocks < 10) std::this_thread::sleep_for(5ms);
    cancel_.Cancel();
  });
  if (remote.Connect(true)) {
    remote.Process();
    remote.Disconnect();
  }
  canceller.join();
  EXPECT_FALSE(remote.Connected());
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_NE(ReadFileBytes(dir_ / "install/full.exe"), remote_.remoteFile);
}

TEST_F(RemoteDataFileTest, FetchNowDownloadsTheWholeFile) {
  WriteFileBytes(dir_ / "install/full.exe", remote_.remoteFile.substr(0, kChunk + 10));
  TRemoteDataFile& remote = Walk();
  remote.FetchNow();
  EXPECT_EQ(ReadFileBytes(dir_ / "install/full.exe"), remote_.remoteFile);
  EXPECT_EQ(server_->RangeStarts(), std::vector<uint64_t>{kChunk});
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
}

TEST_F(RemoteDataFileTest, WithoutTheDownloadEnabledTheDataFileIsReadFromItsPath) {
  // A removal walks the file list of the kept copy, a complete setup file.
  WriteFileBytes(dir_ / "install/full.exe", remote_.remoteFile);
  TRemoteDataFile& remote = Walk();
  remote.SetDownloadEnabled(false);
  remote.SetOffset(int32_t(remote_.startOffset));
  ASSERT_TRUE(remote.Connect(false));
  remote.Process();
  remote.Disconnect();
  EXPECT_EQ(handler_.Seen().size(), files_.size());
  EXPECT_TRUE(server_->Requests().empty());
}

TEST(RemoteDataFileSizeTest, TheDownloadSizeInMiBCountsEveryChunkThatProgressCounts) {
  const uint64_t mib = 1048576;
  const struct {
    uint64_t bytes;
    int32_t mebibytes;
  } cases[] = {
      {1, 1},  // a file under 1 MiB still has a download to show
      {300 * 1024, 1},
      {mib, 1},
      {mib + 1, 2},
      {4 * mib + mib * 6 / 10, 5},  // 4.6 MiB: five chunks, all counted by the blocks
      {6 * mib + mib * 9 / 10, 7},  // 6.9 MiB
      {16 * mib, 16},
  };
  for (const auto& c : cases) {
    const uint32_t chunks = uint32_t((c.bytes - 1) / mib + 1);
    TTestMachine test;
    TRemoteDataFile remote(test.machine, uint32_t(mib), std::vector<TChunkDigest>(chunks), uint32_t(c.bytes),
                           "http://x/f;f", 0);
    EXPECT_EQ(remote.DownloadMebibytes(), c.mebibytes) << c.bytes;
    // The blocks a complete download reports make exactly the total.
    EXPECT_EQ(int64_t(chunks) * (mib / kDownloadBlockSize) * kDownloadBlockSize, int64_t(c.mebibytes) * int64_t(mib))
        << c.bytes;
  }
}

}  // namespace
}  // namespace velmora::testing
