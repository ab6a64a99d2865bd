#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/options.h"
#include "base/trace_log.h"
#include "package/descriptor.h"
#include "package/descriptor_encoder.h"
#include "package/image.h"
#include "package/package_connector.h"
#include "package/package_file.h"
#include "package/self_check.h"
#include "tests/package/package_fixture.h"

namespace velmora {
namespace {

using testing::MakePeImage;
using testing::U32;

class PackageContainerTest : public testing::PackageTest {
 protected:
  // Two bundles: an archive with selected library and descriptor, and a
  // second archive with a descriptor; plus an unknown item.
  std::vector<TPackageItemData> TwoBundles() {
    // An item with id 2 opens a bundle, and later items with id 4 or 5 add a library or descriptor
    // to it. The orphan comes before any archive, so it must not reach a bundle, and id 3 must be
    // passed over without an error.
    return {{4, "orphan"},
            {2, "7z\xbc\xaf\x27\x1c" + std::string(100, 'a')},
            {4, "Velmora.Grid.dll"},
            {5, EncodeDescriptor(Descriptor("First")).stored},
            {3, "ignored"},
            {2, "7z\xbc\xaf\x27\x1c" + std::string(50, 'b')},
            {5, EncodeDescriptor(Descriptor("Second")).stored}};
  }

  static std::string Descriptor(const std::string& name) {
    std::string xml = "<Setup Name=\"" + name + "\">";
    for (int i = 0; i < 30; ++i) xml += "<Product Name=\"P" + std::to_string(i) + "\" Folder=\"Bin\"/>";
    return xml + "</Setup>";
  }

  bool TraceHas(const std::string& text) {
    auto lines = trace_.TraceLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  bool NewErrors() const { return trace_.HasErrors(); }

  // Compares whole messages, unlike TraceHas, which accepts a part of a line.
  bool ErrorRecorded(const std::string& text) {
    auto errors = trace_.RecordedErrors();
    return std::find(errors.begin(), errors.end(), text) != errors.end();
  }
};

// MakePeImage ends its last section at the requested size: with 4096 bytes and three sections,
// each takes (4096 - 1024) / 3 = 1024 bytes, and the last runs from 3072 to 4096. A result of 0
// means that no image was recognised. The appended tail makes the file longer than the image, so
// returning the file size would fail.
TEST_F(PackageContainerTest, EndOfImageFollowsThePeSectionTable) {
  struct TCase {
    const char* name;
    std::string image;
    int32_t expected;
  };
  std::vector<TCase> cases = {
      {"three sections", MakePeImage(4096, 3), 4096},
      {"one section", MakePeImage(2000, 1), 2000},
      {"seven sections at offset 256", MakePeImage(8192, 7, 256), 8192},
      {"eight sections at offset 256", MakePeImage(8192, 8, 256), 0},
      {"header offset beyond 512", MakePeImage(4096, 1, 600), 0},
      {"no MZ", std::string(4096, 'x'), 0},
      {"shorter than 1,024 bytes", MakePeImage(4096).substr(0, 1000), 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFileBytes(HostPath("image"), c.image + "tail");
    EXPECT_EQ(EndOfImage(machine_, WindowsPath("image"), 0), c.expected);
  }
  // At a base inside a larger file.
  testing::WriteFileBytes(HostPath("outer"), std::string(5000, 'o') + MakePeImage(3000) + "tail");
  // The result counts from the start of the file, not from the base: 5000 + 3000 = 8000.
  EXPECT_EQ(EndOfImage(machine_, WindowsPath("outer"), 5000), 8000);
  EXPECT_EQ(ImageKindAt(machine_, WindowsPath("outer"), 5000), ikPE);
}

TEST_F(PackageContainerTest, EndOfImageOfAnElfFileIsItsLastExtent) {
  // This test program is an ELF file laid out by the same linker as setup.
  const std::string self = testing::ReadFileBytes("/proc/self/exe");
  // The 100 extra bytes stand where a package would, so the end must come from the ELF structure
  // and not from the file size.
  testing::WriteFileBytes(HostPath("elf"), self + std::string(100, 'p'));
  EXPECT_EQ(ImageKindAt(machine_, WindowsPath("elf"), 0), ikELF);
  EXPECT_EQ(EndOfImage(machine_, WindowsPath("elf"), 0), int32_t(self.size()));
  // Cut inside its sections: no image, so no package.
  testing::WriteFileBytes(HostPath("cut"), self.substr(0, self.size() / 2));
  EXPECT_EQ(EndOfImage(machine_, WindowsPath("cut"), 0), 0);
}

TEST_F(PackageContainerTest, WalkCreatesOneBundlePerArchiveInItemOrder) {
  const std::string image = MakePeImage(4096);
  const std::string path = WriteSetup("setup.exe", image, TwoBundles());
  TPackageConnector connector(machine_);
  std::vector<TPackageBundle> bundles;
  int calls = 0;
  connector.ConnectPackage(path, bundles, "", 0, 0, [&](const std::string&, bool) { ++calls; });

  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_EQ(connector.ImageEnd(), 4096);
  // Reads the raw items for comparison. Index 0 is the package end item and 1 the orphan, so the
  // two archives are at 2 and 6.
  const auto items = ReadPackageItems(machine_, path, 4096, 0);
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0].id, 1);
  EXPECT_EQ(connector.PackageEnd(), int64_t(testing::ReadFileBytes(HostPath("setup.exe")).size()));
  EXPECT_EQ(bundles[0].dataFile->Offset(), items[2].offset);
  EXPECT_EQ(bundles[1].dataFile->Offset(), items[6].offset);
  EXPECT_EQ(bundles[0].dataFile->Path(), path);
  EXPECT_EQ(bundles[0].selectedLibrary, "Velmora.Grid.dll");
  EXPECT_EQ(bundles[1].selectedLibrary, "");
  EXPECT_EQ(bundles[0].dataFile->GetDescriptorXml(), Descriptor("First"));
  EXPECT_EQ(bundles[1].dataFile->GetDescriptorXml(), Descriptor("Second"));
  // The callback given to ConnectPackage must be held by the data file after the walk.
  EXPECT_TRUE(bundles[0].dataFile->ProgressCallback());
  EXPECT_FALSE(connector.EditionMark());
  EXPECT_FALSE(NewErrors());
  EXPECT_TRUE(TraceHas("Connect to " + path));
  EXPECT_TRUE(TraceHas("Calc DataFilePath:" + path));
  EXPECT_TRUE(TraceHas("Connect to " + path + " data: Yes"));
}

TEST_F(PackageContainerTest, NestedPackagesAndRemoteDataFiles) {
  // The nested setup: its own image and package, end offset relative to it.
  const std::string nestedImage = MakePeImage(2048, 2);
  const std::string nestedPackage =
      AssemblePackage(nestedImage.size(), {{2, "7z-nested-archive"}, {5, EncodeDescriptor(Descriptor("N")).stored}});
  const std::string nestedName = "setup-nested.exe";
  // A nested payload is a 4-byte name length, the name, then a whole setup. The nested package was
  // assembled against nestedImage.size(), so its end offset counts from the nested image and not
  // from the outer file.
  const std::string nested = U32(uint32_t(nestedName.size())) + nestedName + nestedImage + nestedPackage;

  std::string digests;
  for (int i = 0; i < 4; ++i) digests += std::string(16, char('A' + i));
  // One byte more than three full chunks forces a fourth digest, so a chunk count that rounds down
  // would fail.
  const uint32_t total = 3 * kRemoteChunkSize + 1;  // four chunks
  // Layout: total size, archive start, one 16-byte digest per chunk, then the text. Of its
  // semicolon-separated parts, the first becomes the address and the last the local name; the
  // middle one appears in neither.
  const std::string remote = U32(total) + U32(77) + digests + "https://example.test/suite.7z;x;suite-local.7z";

  const std::string image = MakePeImage(4096);
  // The library item comes after the remote item, so it must go to the third bundle and not to the
  // outer archive.
  const std::string path =
      WriteSetup("setup.exe", image, {{2, "7z-outer"}, {9, nested}, {8, remote}, {4, "RemoteLib"}});
  TPackageConnector connector(machine_);
  std::vector<TPackageBundle> bundles;
  connector.ConnectPackage(path, bundles);
  ASSERT_EQ(bundles.size(), 3u);
  EXPECT_TRUE(connector.EditionMark());

  const auto items = ReadPackageItems(machine_, path, 4096, 0);
  ASSERT_EQ(items.size(), 5u);
  // Item offsets point at the payload, so the nested image starts after the 4-byte length and the
  // 16 characters of the name.
  const int64_t base = items[2].offset + 4 + int64_t(nestedName.size());
  auto* embedded = dynamic_cast<TEmbeddedDataFile*>(bundles[1].dataFile.get());
  ASSERT_NE(embedded, nullptr);
  EXPECT_EQ(embedded->NestedName(), nestedName);
  EXPECT_EQ(embedded->NestedBase(), base);
  EXPECT_EQ(embedded->NestedSize(), int64_t(nestedImage.size() + nestedPackage.size()));
  const auto nestedItems = ReadPackageItems(machine_, path, EndOfImage(machine_, path, base), base);
  ASSERT_EQ(nestedItems.size(), 3u);
  // An embedded data file gives its archive offset relative to the nested base, while
  // ReadPackageItems reports positions in the outer file.
  EXPECT_EQ(embedded->Offset(), nestedItems[1].offset - base);
  EXPECT_EQ(embedded->GetDescriptorXml(), Descriptor("N"));
  // The nested end offset does not replace the top-level one.
  EXPECT_EQ(connector.PackageEnd(), int64_t(testing::ReadFileBytes(HostPath("setup.exe")).size()));

  auto* download = dynamic_cast<TRemoteDataFile*>(bundles[2].dataFile.get());
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(download->TotalSize(), total);
  EXPECT_EQ(download->StartOffset(), 77u);
  EXPECT_EQ(download->ChunkSize(), kRemoteChunkSize);
  ASSERT_EQ(download->Digests().size(), 4u);
  EXPECT_EQ(download->Digests()[3][0], 'D');
  EXPECT_EQ(download->Address(), "https://example.test/suite.7z");
  EXPECT_EQ(download->LocalFileName(), "suite-local.7z");
  EXPECT_EQ(download->Offset(), items[3].offset);
  EXPECT_EQ(bundles[2].selectedLibrary, "RemoteLib");
  EXPECT_FALSE(NewErrors());
}

TEST_F(PackageContainerTest, DamagedPackagesEndTheWalkWithARecordedError) {
  const std::string image = MakePeImage(4096);
  struct TCase {
    const char* name;
    std::string package;  // after the image
    size_t bundles;
    bool error;
    const char* detail = "";  // in the trace's "Package damaged: " line
  };
  const std::string good = AssemblePackage(image.size(), {{2, "archive-one"}});
  std::string pastEnd = good + U32(2) + U32(1000000) + "short";
  std::string nameTooLong = AssemblePackage(image.size(), {{2, "a"}, {7, U32(500) + "name"}});
  std::string upperBytes = AssemblePackage(image.size(), {{2, "a"}}) + U32(0x0102) + U32(4) + "xxxx";
  std::string digestsMissing = AssemblePackage(image.size(), {{6, U32(5 * kRemoteChunkSize) + U32(0) + "text"}});
  auto remoteItem = [](const std::string& text, uint32_t start = 0) {
    return U32(100) + U32(start) + std::string(16, 'd') + text;
  };
  std::string localEscapes = AssemblePackage(image.size(), {{6, remoteItem("http://a/b;..\\..\\evil.exe")}});
  std::string localEmpty = AssemblePackage(image.size(), {{6, remoteItem("http://a/b;")}});
  std::string startPastEnd = AssemblePackage(image.size(), {{6, remoteItem("http://a/b;b.exe", 100)}});
  // Items no builder writes, whose sizes would have the walk read megabytes:
  // refused before they are read.
  std::string endlessDescriptor =
      AssemblePackage(image.size(), {{2, "a"}, {5, std::string(kMaxStoredDescriptorSize + 1, 'x')}});
  std::string paddedDescriptor =
      AssemblePackage(image.size(), {{2, "a"}, {5, "<Setup/>" + std::string(kMaxStoredDescriptorSize + 100, '\0')}});
  std::string nestedNameHuge =
      AssemblePackage(image.size(), {{2, "a"}, {7, U32(40000) + std::string(40000, 'n') + "setup"}});
  std::string remoteHuge =
      AssemblePackage(image.size(), {{6, remoteItem("http://a/" + std::string(70000, 'p') + ";b.exe")}});
  std::vector<TCase> cases = {
      {"descriptor longer than any stored form, without an end", endlessDescriptor, 1, true, "item 5 at offset"},
      {"descriptor that ends, followed by zero bytes", paddedDescriptor, 1, false},
      {"nested name longer than any file name", nestedNameHuge, 1, true,
       "nested package name of 40000 bytes is longer than any file name"},
      {"remote item with a text longer than any", remoteHuge, 0, true, "carries a text longer than 65536 bytes"},
      {"item reaching past the end of the file", pastEnd, 1, true},
      {"nested name longer than its item", nameTooLong, 1, true},
      {"remote item without its digests", digestsMissing, 0, true},
      {"remote item whose local name leaves its folder", localEscapes, 0, true},
      {"remote item without a local name", localEmpty, 0, true},
      {"remote item whose archive starts past its end", startPastEnd, 0, true},
      {"id with non-zero upper bytes", upperBytes, 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The end offset of the good prefix is extended so the walk reaches the bad item.
    std::string package = c.package;
    const uint32_t end = uint32_t(image.size() + package.size());
    std::memcpy(&package[20], &end, 4);
    testing::WriteFileBytes(HostPath("setup.exe"), image + package);
    size_t errorsBefore = trace_.RecordedErrors().size();
    TPackageConnector connector(machine_);
    std::vector<TPackageBundle> bundles;
    connector.ConnectPackage(WindowsPath("setup.exe"), bundles);
    EXPECT_EQ(bundles.size(), c.bundles);
    EXPECT_EQ(trace_.RecordedErrors().size() > errorsBefore, c.error);
    if (c.error) {
      EXPECT_TRUE(ErrorRecorded(kBrokenDataFileMessage));
    }
    if (*c.detail) {
      EXPECT_TRUE(TraceHas("Package damaged: ") && TraceHas(c.detail)) << c.detail;
    }
    if (c.package == paddedDescriptor) {
      EXPECT_EQ(bundles.at(0).dataFile->DescriptorText().substr(0, 9), std::string("<Setup/>\0", 9));
    }
  }
}

TEST_F(PackageContainerTest, EndOffsetBeforeTheLastItemStopsAfterTheCrossingItem) {
  const std::string image = MakePeImage(4096);
  std::string package = AssemblePackage(image.size(), {{2, "first"}, {2, "second"}, {2, "third"}});
  // End inside the second archive.
  const uint32_t end = uint32_t(image.size() + 16 + 8 + 8 + 5 + 8 + 2);
  std::memcpy(&package[20], &end, 4);
  testing::WriteFileBytes(HostPath("setup.exe"), image + package);
  TPackageConnector connector(machine_);
  std::vector<TPackageBundle> bundles;
  connector.ConnectPackage(WindowsPath("setup.exe"), bundles);
  EXPECT_EQ(bundles.size(), 2u);
  EXPECT_EQ(connector.PackageEnd(), end);
}

TEST_F(PackageContainerTest, MissingFileAndReconnection) {
  TPackageConnector connector(machine_);
  std::vector<TPackageBundle> bundles;
  // A missing file gives an empty list without a recorded error, whereas a failed
  // ReconnectDataFile below returns false and records one.
  connector.ConnectPackage(WindowsPath("absent.exe"), bundles);
  EXPECT_TRUE(bundles.empty());
  EXPECT_FALSE(NewErrors());
  EXPECT_TRUE(TraceHas("Calc DataFilePath:"));

  const std::string path = WriteSetup("setup.exe", MakePeImage(4096), {{2, "archive"}});
  connector.ConnectPackage(path, bundles);
  ASSERT_EQ(bundles.size(), 1u);
  const int32_t offset = bundles[0].dataFile->Offset();
  testing::WriteFileBytes(HostPath("kept/setup.exe"), testing::ReadFileBytes(HostPath("setup.exe")));
  // Reconnecting changes the path and keeps the offset, so the new file must have its archive at
  // the same position; here it is a byte copy.
  EXPECT_TRUE(connector.ReconnectDataFile(WindowsPath("kept/setup.exe"), "Suite", *bundles[0].dataFile, {}));
  EXPECT_EQ(bundles[0].dataFile->Path(), WindowsPath("kept/setup.exe"));
  EXPECT_EQ(bundles[0].dataFile->Offset(), offset);
  EXPECT_TRUE(TraceHas("RECONNECT Suite to " + WindowsPath("kept/setup.exe")));
  EXPECT_FALSE(connector.ReconnectDataFile(WindowsPath("gone/setup.exe"), "Suite", *bundles[0].dataFile, {}));
  EXPECT_TRUE(ErrorRecorded(kBrokenDataFileMessage));
}

class SelfCheckTest : public PackageContainerTest {
 protected:
  // A package of about 600 KiB (several 256 KiB reads) with a certificate-like tail.
  std::string Build(const std::string& tail = "") {
    std::string big(600 * 1024, '\0');
    // The i / 1000 term shifts the pattern along the data, so blocks read twice or in the wrong
    // order would not produce the same bytes.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 1000);
    const std::string image = MakePeImage(4096 + 100);  // image end not on a 4 KiB boundary
    const std::string path = WriteSetup("setup.exe", image, {{2, big}, {5, "x"}});
    // Appended after the package was finished, so the tail lies behind the end offset and outside
    // the digest.
    std::ofstream(HostPath("setup.exe"), std::ios::binary | std::ios::app) << tail;
    connector_.ConnectPackage(path, bundles_);
    return path;
  }

  // Takes an offset from the start of the file, which must lie inside it. XOR with a non-zero mask
  // changes the byte whatever its value.
  void Flip(int64_t offset) {
    std::string bytes = testing::ReadFileBytes(HostPath("setup.exe"));
    bytes[size_t(offset)] ^= 0x40;
    testing::WriteFileBytes(HostPath("setup.exe"), bytes);
  }

  // Verifies on the calling thread and returns true for a corrupt package. It expects done to be
  // set whatever the verdict.
  bool Check() {
    TDataFile& dataFile = *bundles_.at(0).dataFile;
    VerifyPackage(dataFile, connector_.ImageEnd(), connector_.PackageEnd());
    EXPECT_TRUE(dataFile.done);
    return dataFile.corrupt;
  }

  // The bundles outlive the connector, which may still be checking one of them.
  std::vector<TPackageBundle> bundles_;
  // Members are destroyed in reverse order of declaration, so this one has to stay below bundles_.
  TPackageConnector connector_{machine_};
};

TEST_F(SelfCheckTest, IntactPackagePassesEvenWithBytesAfterTheEndOffset) {
  Build("-----CERTIFICATE-----padding");
  EXPECT_FALSE(Check());
  EXPECT_TRUE(TraceHas("Archive verifying - "));
  EXPECT_TRUE(TraceHas("Archive verifying complete:Yes"));
  Flip(connector_.PackageEnd() + 3);
  EXPECT_FALSE(Check());
}

TEST_F(SelfCheckTest, FlippedBytesInsideTheDigestRangeAreFound) {
  // These are the first byte after the digest, the stored end offset, a byte beyond the first 256
  // KiB, and, for -1, the last byte before the package end. The damage follows Build, so the
  // connector already holds the undamaged offsets.
  for (int64_t where : {int64_t(16), int64_t(20), int64_t(300000), int64_t(-1)}) {
    SCOPED_TRACE(where);
    bundles_.clear();
    Build();
    const int64_t offset = where < 0 ? connector_.PackageEnd() - 1 : connector_.ImageEnd() + where;
    Flip(offset);
    EXPECT_TRUE(Check());
    EXPECT_TRUE(TraceHas("Archive verifying complete:No"));
  }
}

TEST_F(SelfCheckTest, StoredDigestDamagedOrFileCutShortIsCorrupt) {
  Build();
  Flip(connector_.ImageEnd() + 5);
  EXPECT_TRUE(Check());

  bundles_.clear();
  Build();
  std::string bytes = testing::ReadFileBytes(HostPath("setup.exe"));
  testing::WriteFileBytes(HostPath("setup.exe"), bytes.substr(0, bytes.size() - 1000));
  EXPECT_TRUE(Check());

  bundles_.clear();
  Build();
  // Leaves 8 of the 16 digest bytes. The text saved from the previous Build can be reused because
  // Build writes the same bytes each time.
  testing::WriteFileBytes(HostPath("setup.exe"), bytes.substr(0, size_t(connector_.ImageEnd()) + 8));
  EXPECT_TRUE(Check());
  EXPECT_TRUE(TraceHas("rar signature not found"));
}

// With abort set beforehand, the check ends before it reaches the damaged last byte. The trace
// then still says Yes, so after a cancelled check that verdict does not show that the whole
// package was read.
TEST_F(SelfCheckTest, CancelledCheckKeepsTheVerdictSoFar) {
  Build();
  Flip(connector_.PackageEnd() - 1);  // damage only the last read would see
  bundles_.at(0).dataFile->abort = true;
  EXPECT_FALSE(Check());
  EXPECT_TRUE(TraceHas("Archive verifying complete:Yes"));
}

TEST_F(SelfCheckTest, VerificationThreadReportsTheVerdict) {
  Build();
  Flip(connector_.ImageEnd() + 100);
  bool reported = false;
  bool verdict = false;
  // The handler writes plain local variables by reference, so they may be read only after
  // WaitForVerification returns.
  EXPECT_FALSE(connector_.StartVerification(bundles_[0].dataFile.get(), [&](bool corrupt) {
    reported = true;
    verdict = corrupt;
  }));
  connector_.WaitForVerification();
  EXPECT_TRUE(reported);
  EXPECT_TRUE(verdict);
  EXPECT_TRUE(connector_.IsCorrupt());
  EXPECT_TRUE(bundles_[0].dataFile->done);
}

TEST_F(SelfCheckTest, DefaultHandlerShowsTheCorruptMessage) {
  Build();
  Flip(connector_.ImageEnd() + 100);
  std::string shown;
  trace_.SetMessageBoxHook([&](const std::string&, const std::string& text) { shown = text; });
  connector_.StartVerification(bundles_[0].dataFile.get());
  connector_.WaitForVerification();
  // The hook refers to the local string, so it is removed before that string goes out of scope.
  trace_.SetMessageBoxHook(nullptr);
  EXPECT_EQ(shown, kCorruptSetupMessage);
  EXPECT_FALSE(ErrorRecorded(kCorruptSetupMessage));
}

// The package is damaged on purpose, so a check that ran would call the handler and fail the test.
// StartVerification returns true here, against false when it starts a check, and done stays unset,
// so nothing may wait for that flag in this mode.
TEST_F(SelfCheckTest, SkipVerifyStartsNothing) {
  TPackageConnector skipping(machine_, true);
  std::string path = Build();
  Flip(connector_.ImageEnd() + 100);
  std::vector<TPackageBundle> bundles;
  skipping.ConnectPackage(path, bundles);
  EXPECT_TRUE(skipping.StartVerification(bundles.at(0).dataFile.get(), [](bool) { FAIL(); }));
  skipping.WaitForVerification();
  EXPECT_FALSE(skipping.IsCorrupt());
  EXPECT_FALSE(bundles[0].dataFile->done);
}

}  // namespace
}  // namespace velmora
