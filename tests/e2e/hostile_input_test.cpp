// Packages built to exhaust setup or to mislead it, with valid digests: a
// long-range stream of a few kilobytes whose repeats would wait in gigabytes
// of pool, a file list with a name of 200 MB, setups nested deeper than any
// package, and a descriptor whose key does not open its archive. Each is
// refused in words, within a 256 MiB address space, and nothing of it is
// registered as installed.
#include "e2e_fixture.h"
#include "package/descriptor.h"
#include "package/long_range_encoder.h"
#include "package/package_connector.h"
#include "tests/package/package_fixture.h"

namespace velmora::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// What setup may use at most, for any package.
constexpr double kMemoryBoundMiB = 256;

class E2eHostileInputTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
  }

  // The items of a bundle of the suite's descriptor whose archive holds the
  // given file list and coded contents as they are.
  std::vector<TPackageItemData> ItemsWithCoded(const std::string& fileList, const std::string& coded) {
    const std::string stored = StoredDescriptorGathering(SuiteDescriptor("Components", "14.2.5.0"), 36);
    const auto key = DescriptorArchiveKey(stored);
    std::string archive =
        WriteDataArchive({fileList, coded}, PasswordUnitsFromBytes(key.data(), key.size()), machine_.Trace());
    return {{2, std::move(archive)}, {5, stored}};
  }

  // A quiet install within an address space of 256 MiB (the sanitizer's
  // shadow memory needs more: there the peak is measured instead).
  int InstallWithinTheBound(const std::string& package) {
    std::vector<std::string> arguments{"/Q", "/EULA=Accept", "/DEBUG"};
    std::string program = package;
    if (!kAddressSanitizer) {
      arguments.insert(arguments.begin(), {"-c", "ulimit -v 262144 && exec \"$0\" \"$@\"", package});
      program = "/bin/sh";
    }
    double peak = 0;
    const int code = RunSetupMeasured(program, arguments, peak);
    EXPECT_LT(peak, kMemoryBoundMiB);
    std::printf("peak of setup: %.1f MiB\n", peak);
    return code;
  }

  bool Recorded(const std::string& text) { return DebugTrace().find(text) != std::string::npos; }

  void ExpectNothingRegistered() {
    EXPECT_FALSE(KeyExists(kBundleKey));
    EXPECT_FALSE(KeyExists(kUninstallKey));
    for (const TPlacedFile& f : SuiteFiles("b5")) EXPECT_FALSE(Exists(f.installedPath)) << f.installedPath;
  }
};

TEST_F(E2eHostileInputTest, RepeatsThatWouldWaitInGigabytesOfPoolAreRefusedAsDamagedData) {
  // One block of 8 MiB whose 32,768 records each repeat the whole block far
  // ahead: 2.2 KB packed, about 280 GiB of pool.
  std::string coded;
  AppendLongRangeHeader(coded, 0, true);
  AppendLongRangeBlock(coded, std::string(kLongRangeMaxDecodedSize, 'm'), kLongRangeMaxDecodedSize,
                       std::vector<TStat>(kLongRangeMaxRecords, TStat{0, 0, 1, kLongRangeMaxDecodedSize}));
  const std::string fileList = "Grids\\Tools\\GridDesigner.exe," + std::to_string(kLongRangeMaxDecodedSize) + "\r\n";
  const std::string package = WritePackage("pkg/" + kSetupName, ItemsWithCoded(fileList, coded));
  std::printf("pool bomb: setup file of %zu bytes\n", size_t(std::filesystem::file_size(package)));

  const std::string before = MachineSnapshot();
  EXPECT_EQ(InstallWithinTheBound(package), 6) << DebugTrace();
  EXPECT_TRUE(
      Recorded("The data file is damaged: Read problem: the repeats waiting after the block at byte 0 would "
               "take "))
      << DebugTrace();
  EXPECT_FALSE(Recorded("Out of memory"));
  EXPECT_FALSE(Recorded("Extract failed"));
  EXPECT_FALSE(Recorded("==[Install complete]")) << DebugTrace();
  ExpectNothingRegistered();
  // What the operation placed before it met the damage (the setup copy and
  // its log) was rolled back with it.
  EXPECT_EQ(MachineSnapshot(), before);
}

TEST_F(E2eHostileInputTest, AFileListWithANameOf200MBIsRefusedBeforeAnyChange) {
  // Packed, the list is a few hundred kilobytes.
  const std::string fileList = "Grids\\" + std::string(200u << 20, 'n') + ",4\r\n";
  const std::string package = WritePackage("pkg/" + kSetupName, ItemsWithCoded(fileList, EncodeLongRange("abcd")));
  std::printf("huge name: setup file of %zu bytes\n", size_t(std::filesystem::file_size(package)));
  const std::string before = MachineSnapshot();
  EXPECT_EQ(InstallWithinTheBound(package), 6) << DebugTrace();
  EXPECT_TRUE(Recorded("The data file is damaged: its file list is larger than 16 MiB")) << DebugTrace();
  EXPECT_FALSE(Recorded("Out of memory"));
  EXPECT_EQ(MachineSnapshot(), before);
}

TEST_F(E2eHostileInputTest, SetupsNestedDeeperThanAnyPackageAreRefusedBeforeAnyChange) {
  // The innermost setup and every level around it: small program images,
  // each carrying the next as its nested setup; the outermost is setup.
  std::string nested = dir_ / "nested-0.exe";
  WriteSetupFile(nested, MakePeImage(4096), {});
  for (int level = 1; level <= kMaxNesting; ++level) {
    const std::string next = dir_ / ("nested-" + std::to_string(level) + ".exe");
    WriteSetupFile(next, MakePeImage(4096), {NestedSetupItem(nested, false)});
    nested = next;
  }
  std::string content = WriteContent("content", "b5");
  TBundleItems suite = BuildBundleItems(machine_, TBundleInput{SuiteDescriptor("Components", "14.2.5.0"), content, ""});
  std::vector<TPackageItemData> items = suite.items;
  items.push_back(NestedSetupItem(nested, false));
  const std::string package = WritePackage("pkg/" + kSetupName, items);

  const std::string before = MachineSnapshot();
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 6) << DebugTrace();
  EXPECT_TRUE(Recorded("The package cannot be used: its setups are nested more than 16 deep")) << DebugTrace();
  EXPECT_FALSE(Recorded("broken archive")) << DebugTrace();
  EXPECT_EQ(MachineSnapshot(), before);

  // Sixteen levels are a package like any other: walked, and its bundle
  // installs (the nested setups carry none).
  items.back() = NestedSetupItem(dir_ / ("nested-" + std::to_string(kMaxNesting - 1) + ".exe"), false);
  const std::string shallower = WritePackage("pkg16/" + kSetupName, items);
  EXPECT_EQ(RunSetup(shallower, {"/Q", "/EULA=Accept", "/DEBUG"}), 0) << DebugTrace();
  ExpectSuiteFiles("b5", AllFiles);
}

TEST_F(E2eHostileInputTest, ADescriptorWhoseKeyDoesNotOpenItsArchiveSaysTheDataFileCannotBeDecrypted) {
  std::string content = WriteContent("content", "b5");
  const std::string stored = StoredDescriptorGathering(SuiteDescriptor("Components", "14.2.5.0"), 36);
  std::vector<TPackageItemData> items = ItemsWithStoredDescriptor(stored, content);
  // Another descriptor's key: a different number of gathered characters.
  items[1].data = StoredDescriptorGathering(SuiteDescriptor("Components", "14.2.5.0"), 40);
  const std::string package = WritePackage("pkg/" + kSetupName, items);
  const std::string before = MachineSnapshot();
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 6) << DebugTrace();
  EXPECT_TRUE(Recorded("The data file cannot be decrypted: the key of its descriptor does not open its file list"))
      << DebugTrace();
  EXPECT_FALSE(Recorded("Extract failed")) << DebugTrace();
  EXPECT_EQ(MachineSnapshot(), before);
}

}  // namespace
}  // namespace velmora::testing
