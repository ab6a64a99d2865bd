// Packages at the limits: a descriptor near its largest size, files that
// claim sizes near 4 GiB and beyond, an archive of 100,000 tiny files. The
// runs end without a crash and with bounded memory (the peak is reported).
#include <algorithm>

#include "e2e_fixture.h"
#include "package/descriptor.h"

namespace velmora::testing {
namespace {

// What setup may use at most for these packages: a fraction of any size a
// package claims, so an allocation of a claimed size shows.
constexpr double kMemoryBoundMiB = 256;

class E2eResourceLimitsTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
  }
  // Runs setup and keeps the largest peak of its runs in this test.
  int Run(const std::string& hostSetup, const std::vector<std::string>& arguments) {
    double peak = 0;
    const int code = RunSetupMeasured(hostSetup, arguments, peak);
    EXPECT_GT(peak, 0) << "no peak measured";
    peakMiB_ = std::max(peakMiB_, peak);
    return code;
  }
  std::vector<std::pair<std::string, std::string>> SuiteArchiveFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const TPlacedFile& f : SuiteFiles("b5")) files.emplace_back(f.archiveName, f.bytes);
    return files;
  }
  double peakMiB_ = 0;
};

TEST_F(E2eResourceLimitsTest, ADescriptorNearItsLargestSizeInstalls) {
  std::string descriptor = SuiteDescriptor("Components", "14.2.5.0");
  const std::string products = "  <Products>";
  std::string padding = "  <!-- ";
  while (descriptor.size() + padding.size() < kMaxDescriptorSize - 2000) padding += "padding text of the descriptor ";
  descriptor.insert(descriptor.find(products), padding + "-->\n");
  ASSERT_GT(descriptor.size(), 490000u);
  std::string content = WriteContent("content", "b5");
  std::string package = BuildPackage("pkg/" + kSetupName, {{descriptor, content}});
  EXPECT_EQ(Run(package, {"/Q", "/EULA=Accept"}), 0) << ReadFileBytes(dir_ / "stderr.txt");
  ExpectSuiteFiles("b5", AllFiles);
  EXPECT_LT(peakMiB_, kMemoryBoundMiB);
  std::printf("descriptor of %zu bytes: peak %.1f MiB\n", descriptor.size(), peakMiB_);
}

TEST_F(E2eResourceLimitsTest, FilesClaimingSizesNearFourGiBAndBeyondAreDamagedDataAndChangeNothing) {
  for (const char* claimed : {"4294967295", "4294967296", "18446744073709551615"}) {
    SCOPED_TRACE(claimed);
    std::string fileList;
    std::string contents;
    for (const auto& [name, bytes] : SuiteArchiveFiles()) {
      fileList += name + "," + std::to_string(bytes.size()) + "\r\n";
      contents += bytes;
    }
    fileList += std::string("Grids\\Tools\\claims-a-lot.bin,") + claimed + "\r\n";
    contents += "only these bytes";
    const std::string stored = StoredDescriptorGathering(SuiteDescriptor("Components", "14.2.5.0"), 36);
    const auto key = DescriptorArchiveKey(stored);
    std::string archive = WriteDataArchive({fileList, EncodeLongRange(contents)},
                                           PasswordUnitsFromBytes(key.data(), key.size()), machine_.Trace());
    std::string package = WritePackage(std::string("pkg-") + claimed + "/" + kSetupName,
                                       {{2, std::move(archive)}, {5, stored}});
    const std::string before = MachineSnapshot();
    EXPECT_EQ(Run(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 6);
    EXPECT_NE(DebugTrace().find("The data file is damaged: it ended before 1 listed file(s)"), std::string::npos)
        << DebugTrace();
    // The files written before the damage showed are rolled back.
    EXPECT_EQ(MachineSnapshot(), before);
    EXPECT_LT(peakMiB_, kMemoryBoundMiB);
  }
  std::printf("claimed sizes near 4 GiB: peak %.1f MiB\n", peakMiB_);
}

TEST_F(E2eResourceLimitsTest, AnArchiveOfAHundredThousandTinyFilesInstallsAndUninstalls) {
  constexpr int kFiles = 100000;
  auto files = SuiteArchiveFiles();
  for (int i = 0; i < kFiles; ++i)
    files.emplace_back(Format("Grids\\Tools\\many\\d%03d\\f%05d.txt", i / 1000, i), std::to_string(i));
  std::string package =
      WritePackage("pkg/" + kSetupName, ItemsWithFiles(SuiteDescriptor("Components", "14.2.5.0"), files));
  ASSERT_EQ(Run(package, {"/Q", "/EULA=Accept"}), 0) << ReadFileBytes(dir_ / "stderr.txt");
  ExpectSuiteFiles("b5", AllFiles);
  size_t placed = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Host(kInstallDir + "Tools\\many")))
    placed += e.is_regular_file();
  EXPECT_EQ(placed, size_t(kFiles));
  EXPECT_EQ(Read(kInstallDir + "Tools\\many\\d099\\f99999.txt"), "99999");
  EXPECT_LT(peakMiB_, kMemoryBoundMiB);
  std::printf("%d tiny files: peak %.1f MiB\n", kFiles, peakMiB_);

  ASSERT_EQ(Run(Host(kInstallDir + kSetupName), {"/Q", "-U"}), 0);
  EXPECT_FALSE(Exists(kInstallDir));
}

}  // namespace
}  // namespace velmora::testing
