// The transfer plan driven over real data archives written by the package
// builder, on a fresh machine per test.
#include "engine/file_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "package/archive_writer.h"
#include "package/descriptor_encoder.h"
#include "package/long_range_encoder.h"
#include "package/password_buffer.h"
#include "package/sevenzip.h"
#include "platform/machine/files.h"
#include "platform/machine/paths.h"
#include "support/test_machine.h"
#include "tools/velmora-pack/pack_builder.h"

namespace velmora {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Runs the transfer plan against 7z data archives placed at one fixed path of the test machine. A
// test puts an archive there with UseArchive or UseArchiveBytes, queues entries in fill_, and
// calls Run, which brackets them with BeginUpdate and EndUpdate; the closing call opens the
// archive, matches its names against the entries, and extracts or deletes. Results are then read
// from the installed files, the plan's counters and folder mappings, the recorded errors and the
// progress calls. The stored descriptor text given to the data file must be the one the archive's
// key was derived from.
constexpr const char* kArchive = "C:\\Package\\data.7z";
constexpr const char* kDescriptor = "<Setup Name=\"Velmora Test Suite\" Version=\"14.2\"/>";

struct TTreeFile {
  std::string name;  // archive name, "\" separators
  std::string bytes;
};

// Keeps each progress step for later comparison. Setting full makes the plan treat the package as
// a full one, which turns on the marking of extracted files.
class TRecordingHost : public IFilePlanHost {
 public:
  void AddProgress(const std::string& name, int weight) override { steps.emplace_back(name, weight); }
  bool FullPackage() const override { return full; }

  std::vector<std::pair<std::string, int>> steps;
  bool full = false;
};

bool AnyErrorContains(const std::vector<std::string>& errors, const std::string& text) {
  for (const std::string& error : errors)
    if (error.find(text) != std::string::npos) return true;
  return false;
}

class FilePlanTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    sevenzip::RegisterPlugin(sevenzip::HostPluginImage);
    // The trace may already hold errors, so their count is noted and NewErrors returns only what
    // comes after it.
    errorsBefore_ = trace_.RecordedErrors().size();
    dataFile_.SetProgressCallback(
        [this](const std::string& text, bool deleting) { shown_.emplace_back(text, deleting); });
  }

  // Places archive bytes at kArchive and points the data file at them.
  void UseArchiveBytes(const std::string& archive, const std::string& storedDescriptor) {
    const std::string host = ToHostPath(machine_, kArchive);
    WriteFileBytes(host, archive);
    dataFile_.SetPath(kArchive);
    // The file holds nothing but the archive, so it starts at byte 0.
    dataFile_.SetOffset(0);
    dataFile_.SetDescriptorText(storedDescriptor);
  }

  // A data archive of the files in list order; `contents` replaces the coded
  // item 1 when given.
  void UseArchive(const std::vector<TTreeFile>& files, const std::string* contents = nullptr) {
    // The list gives each name with its size, and the contents are one run of bytes in the same
    // order, split by those sizes alone. Files a.txt = "A" and b.txt = "BC" give "a.txt,1",
    // "b.txt,2" and the contents "ABC".
    std::string list, plain;
    for (const TTreeFile& file : files) {
      list += file.name + "," + std::to_string(file.bytes.size()) + "\r\n";
      plain += file.bytes;
    }
    // The key comes from the stored form of the descriptor, not from its plain text, and that same
    // stored form is passed on below so that the data file can derive the key again.
    TDescriptorEncoding descriptor = EncodeDescriptor(kDescriptor);
    auto keyBytes = DescriptorArchiveKey(descriptor.stored);
    TPasswordUnits key = PasswordUnitsFromBytes(keyBytes.data(), keyBytes.size());
    const std::string coded = contents ? *contents : EncodeLongRange(plain);
    UseArchiveBytes(WriteDataArchive({list, coded}, key, trace_, {.level = 1}), descriptor.stored);
  }

  // Entries are added inside the bracket, so nothing is processed until all of them are known.
  void Run() {
    plan_.BeginUpdate();
    fill_();
    plan_.EndUpdate();
  }

  std::vector<std::string> NewErrors() const {
    std::vector<std::string> errors = trace_.RecordedErrors();
    return std::vector<std::string>(errors.begin() + static_cast<std::ptrdiff_t>(errorsBefore_), errors.end());
  }

  std::string Installed(const std::string& windowsPath) { return ReadFileBytes(ToHostPath(machine_, windowsPath)); }

  size_t errorsBefore_ = 0;
  TRecordingHost host_;
  TDataFile dataFile_{machine_};
  // Members are built in the order of declaration, so the data file and the host have to stand
  // above the plan that is constructed with them.
  TFilePlan plan_{dataFile_, &host_};
  std::vector<std::pair<std::string, bool>> shown_;
  std::function<void()> fill_;
};

// ---- extraction ----

TEST_F(FilePlanTest, ExtractsFoldersFilesAndMasksFromABuiltPackageWithIdenticalBytes) {
  // These names use "/" because they become paths below the content folder on the host; the plan's
  // entries name the same files with "\".
  const std::vector<TTreeFile> tree = {
      {"Lib/Bin/Velmora.Grid.dll", std::string(70000, 'g') + "end"},
      {"Lib/Bin/Velmora.Grid.xml", "<doc/>"},
      {"Lib/Bin/empty.txt", ""},
      {"Lib/Src/Grid.cs", "class Grid {}"},
      {"Lib/Src/Parts/Cell.cs", "class Cell {}"},
      {"Lib/Src/readme.txt", "not a source"},
      {"Other/c.txt", "c"},
      {"Other/d.txt", "d"},
  };
  for (const TTreeFile& file : tree) WriteFileBytes(dir_ / ("content/" + file.name), file.bytes);
  TBundleItems items = BuildBundleItems(machine_, {kDescriptor, dir_ / "content", ""}, {});
  // The first bundle item is the data archive and the last one is the stored descriptor.
  UseArchiveBytes(items.items.front().data, items.items.back().data);

  fill_ = [this] {
    plan_.AddExtractFolder("Lib\\Bin", "C:\\Program Files (x86)\\Velmora\\Bin");
    plan_.AddExtractFile("Other\\c.txt", "C:\\Velmora\\Files");
    // The mask also reaches into subfolders: Parts\Cell.cs matches and keeps its Parts folder
    // below the destination, while readme.txt does not match.
    plan_.AddExtractFile("Lib\\Src\\*.cs", "C:\\Velmora\\Sources");
  };
  Run();

  EXPECT_EQ(Installed("C:\\Program Files (x86)\\Velmora\\Bin\\Velmora.Grid.dll"), tree[0].bytes);
  EXPECT_EQ(Installed("C:\\Program Files (x86)\\Velmora\\Bin\\Velmora.Grid.xml"), tree[1].bytes);
  // An empty file has no bytes to compare, so its presence is checked.
  EXPECT_TRUE(FileExists(machine_, "C:\\Program Files (x86)\\Velmora\\Bin\\empty.txt"));
  EXPECT_EQ(Installed("C:\\Velmora\\Sources\\Grid.cs"), tree[3].bytes);
  EXPECT_EQ(Installed("C:\\Velmora\\Sources\\Parts\\Cell.cs"), tree[4].bytes);
  EXPECT_EQ(Installed("C:\\Velmora\\Files\\c.txt"), "c");
  EXPECT_FALSE(FileExists(machine_, "C:\\Velmora\\Sources\\readme.txt"));
  EXPECT_FALSE(FileExists(machine_, "C:\\Velmora\\Files\\d.txt"));

  EXPECT_THAT(NewErrors(), ::testing::IsEmpty());
  // Three files from Lib\Bin, two sources and c.txt; names that no entry matches are not counted.
  EXPECT_EQ(plan_.ProcessedCount(), 6);
  EXPECT_EQ(plan_.FailedCount(), 0);
  EXPECT_THAT(trace_.TraceLines(), Contains(HasSubstr("!!! Processed file count - 6")));
  // The entries are gone after the run, but the folder mapping stays, so DestinationOf can still
  // be asked. The mapped archive folder has gained a closing backslash.
  EXPECT_TRUE(plan_.Plan().empty());
  ASSERT_EQ(plan_.FolderMappings().size(), 1u);
  EXPECT_EQ(plan_.FolderMappings()[0].archiveFolder, "Lib\\Bin\\");
  // The text shown is shortened to the last folder and the file name; false means extracting.
  EXPECT_THAT(shown_, Contains(std::pair<std::string, bool>("...\\Parts\\Cell.cs", false)));
}

TEST_F(FilePlanTest, SeveralEntriesOfOneFolderAreAllChecked) {
  UseArchive({{"Lib\\a.txt", "A"}, {"Lib\\b.txt", "B"}, {"Lib\\c.txt", "C"}, {"Lib\\d.txt", "D"}});
  fill_ = [this] {
    // The folder entry covers all four names, yet a file entry for the same name wins: a.txt goes
    // to C:\First and not to C:\All. The file entries are added in another order than the
    // archive's, and each must still be found.
    plan_.AddExtractFolder("Lib", "C:\\All");
    plan_.AddExtractFile("Lib\\c.txt", "C:\\Third");
    plan_.AddExtractFile("Lib\\a.txt", "C:\\First");
    plan_.AddExtractFile("Lib\\b.txt", "C:\\Second");
  };
  Run();

  EXPECT_EQ(Installed("C:\\First\\a.txt"), "A");
  EXPECT_EQ(Installed("C:\\Second\\b.txt"), "B");
  EXPECT_EQ(Installed("C:\\Third\\c.txt"), "C");
  EXPECT_EQ(Installed("C:\\All\\d.txt"), "D");
  EXPECT_FALSE(FileExists(machine_, "C:\\All\\a.txt"));
  EXPECT_FALSE(AnyErrorContains(NewErrors(), "Cannot find"));
  EXPECT_EQ(plan_.ProcessedCount(), 4);
}

TEST_F(FilePlanTest, NameBelowNestedFolderEntriesGoesToTheDeepestAndMatchesEvery) {
  struct Case {
    const char* name;
    const char* target;
    std::vector<bool> matched;  // in sorted order: Lib, Lib\Aaa, Lib\Sub mask, Lib\Sub
  };
  const Case cases[] = {
      {"lib\\sub\\deep\\y.txt", "C:\\Masked\\deep\\", {true, false, true, true}},
      {"Lib\\Sub\\deep\\y.dat", "C:\\Inner\\deep\\", {true, false, false, true}},
      {"Lib\\Other\\z.txt", "C:\\Outer\\Other\\", {true, false, false, false}},
      {"Lib\\top.txt", "C:\\Outer\\", {true, false, false, false}},
      {"Elsewhere\\x.txt", "", {false, false, false, false}},
      {"Library\\x.txt", "", {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new plan for each case, because the matched flags stay set once a name has matched.
    TFilePlan plan(dataFile_, &host_);
    plan.AddExtractFolder("Lib", "C:\\Outer");
    plan.AddExtractFolder("Lib\\Aaa", "C:\\Sibling");  // sorts between "Lib\" and "Lib\Other\"
    plan.AddExtractFolder("Lib\\Sub", "C:\\Inner");
    // A mask beats the folder it stands in, but only for names that fit it: y.txt goes to Masked,
    // y.dat to Inner. The outer folders are flagged as matched as well, though they do not receive
    // the file.
    plan.AddExtractFile("Lib\\Sub\\*.txt", "C:\\Masked");
    // An empty target in the table stands for a name that no entry matches. Library\x.txt is one
    // of these, since the folder is compared with its closing backslash.
    EXPECT_EQ(plan.MatchArchiveName(c.name), *c.target != 0);
    EXPECT_EQ(plan.CurrentTargetFolder(), c.target);
    std::vector<bool> matched;
    for (const TFileSpec& entry : plan.Plan()) matched.push_back(entry.matched);
    EXPECT_EQ(matched, c.matched);
  }
}

TEST_F(FilePlanTest, UnmatchedFileEntryIsReportedButNotAFolderEntry) {
  UseArchive({{"Lib\\a.txt", "A"}});
  fill_ = [this] {
    plan_.AddExtractFile("Lib\\a.txt", "C:\\Dest");
    plan_.AddExtractFile("Lib\\missing.dll", "C:\\Dest");
    plan_.AddExtractFolder("Lib\\Nothing", "C:\\Dest\\Nothing");
  };
  Run();
  std::vector<std::string> errors = NewErrors();
  // Exactly one error is expected: a file entry names something that must exist, while a folder
  // entry may find nothing. The missing file does not keep a.txt from being extracted.
  EXPECT_THAT(errors, ElementsAre("Cannot find Lib\\missing.dll in the data file"));
  EXPECT_EQ(Installed("C:\\Dest\\a.txt"), "A");
}

// ---- removal ----

TEST_F(FilePlanTest, DeleteEntriesRemoveInstalledFilesWithoutDecodingTheContents) {
  // Item 1 is not a coded stream: extracting it would fail, walking the list does not.
  const std::string garbage = "not a long-range coded stream";
  UseArchive({{"Lib\\Bin\\a.dll", "A"}, {"Lib\\Bin\\Sub\\b.dll", "B"}, {"Other\\c.txt", "C"}, {"Other\\d.txt", "D"}},
             &garbage);
  // mine.txt lies in the destination folder but not in the archive's list, so removal must leave
  // it there.
  for (const char* file : {"C:\\P\\Bin\\a.dll", "C:\\P\\Bin\\Sub\\b.dll", "C:\\P\\Other\\c.txt", "C:\\P\\Other\\d.txt",
                           "C:\\P\\Bin\\mine.txt"})
    WriteFileBytes(ToHostPath(machine_, file), "installed");

  fill_ = [this] {
    plan_.AddDeleteFolder("Lib\\Bin", "C:\\P\\Bin");
    plan_.AddDeleteFile("Other\\c.txt", "C:\\P\\Other");
  };
  Run();

  EXPECT_FALSE(FileExists(machine_, "C:\\P\\Bin\\a.dll"));
  EXPECT_FALSE(FileExists(machine_, "C:\\P\\Bin\\Sub\\b.dll"));
  EXPECT_FALSE(FileExists(machine_, "C:\\P\\Other\\c.txt"));
  EXPECT_TRUE(FileExists(machine_, "C:\\P\\Other\\d.txt"));
  EXPECT_TRUE(FileExists(machine_, "C:\\P\\Bin\\mine.txt"));
  EXPECT_THAT(NewErrors(), ::testing::IsEmpty());
  // The flag is true when a file is being deleted.
  EXPECT_THAT(shown_, Contains(std::pair<std::string, bool>("...\\Sub\\b.dll", true)));
  // Deleted files do not count as processed.
  EXPECT_EQ(plan_.ProcessedCount(), 0);
  // Folders to delete are mapped just like folders to extract; the single file entry adds no
  // mapping.
  ASSERT_EQ(plan_.FolderMappings().size(), 1u);
  EXPECT_EQ(plan_.DestinationOf("Lib\\Bin\\Sub\\b.dll"), "C:\\P\\Bin\\Sub\\b.dll");
}

// ---- progress, counters and failures ----

TEST_F(FilePlanTest, EveryThousandthNameAdvancesTheProgressByOneStep) {
  std::vector<TTreeFile> files;
  // Every other file is empty, so a size of zero in the list must not shift the contents of the
  // files behind it: f2498.txt still gets its "x".
  for (int i = 0; i < 2500; ++i) files.push_back({Format("Many\\f%04d.txt", i), i % 2 ? "" : "x"});
  UseArchive(files);
  fill_ = [this] { plan_.AddExtractFolder("Many", "C:\\Many"); };
  Run();
  // A step is due at each index divisible by 1000, so 2500 names give three steps, the first at
  // index 0.
  EXPECT_THAT(host_.steps, ElementsAre(std::pair<std::string, int>("archive fileIndex=0", 1),
                                       std::pair<std::string, int>("archive fileIndex=1000", 1),
                                       std::pair<std::string, int>("archive fileIndex=2000", 1)));
  EXPECT_EQ(plan_.ProcessedCount(), 2500);
  EXPECT_EQ(Installed("C:\\Many\\f2498.txt"), "x");
}

TEST_F(FilePlanTest, UnsafeArchiveNamesAreRefusedCountedAndNeverWrittenOrDeleted) {
  UseArchive({{"..\\evil1.txt", "E"},
              {"Lib\\..\\..\\evil2.txt", "E"},
              {"C:\\evil3.txt", "E"},
              {"Lib\\*.txt", "E"},
              {"Lib\\ok.txt", "OK"}});
  // The empty archive folder covers the whole archive, so every name matches and the refusals come
  // from the names themselves: a step up out of the folder, a drive, or a wildcard.
  fill_ = [this] { plan_.AddExtractFolder("", "C:\\Root\\Dest"); };
  Run();
  EXPECT_EQ(Installed("C:\\Root\\Dest\\Lib\\ok.txt"), "OK");
  // Joined to C:\Root\Dest, "..\evil1.txt" would be C:\Root\evil1.txt, and "Lib\..\..\evil2.txt"
  // would be C:\Root\evil2.txt.
  for (const char* path : {"C:\\Root\\evil1.txt", "C:\\evil2.txt", "C:\\Root\\evil2.txt", "C:\\evil3.txt"})
    EXPECT_FALSE(FileExists(machine_, path)) << path;
  EXPECT_EQ(plan_.FailedCount(), 4);
  EXPECT_TRUE(plan_.Failed());
  EXPECT_TRUE(AnyErrorContains(NewErrors(), "Cannot extract 4 file(s) from the data file"));

  // Removal walks the same names: nothing outside the destination goes.
  WriteFileBytes(ToHostPath(machine_, "C:\\Root\\evil1.txt"), "keep");
  // If the listed name "Lib\*.txt" were taken as a mask during removal, this file would be deleted
  // too.
  WriteFileBytes(ToHostPath(machine_, "C:\\Root\\Dest\\Lib\\other.txt"), "keep");
  fill_ = [this] { plan_.AddDeleteFolder("", "C:\\Root\\Dest"); };
  Run();
  EXPECT_TRUE(FileExists(machine_, "C:\\Root\\evil1.txt"));
  EXPECT_TRUE(FileExists(machine_, "C:\\Root\\Dest\\Lib\\other.txt"));
  EXPECT_FALSE(FileExists(machine_, "C:\\Root\\Dest\\Lib\\ok.txt"));
  // Still 4 after the second run, not 8.
  EXPECT_EQ(plan_.FailedCount(), 4);
}

TEST_F(FilePlanTest, ArchiveThatCannotBeOpenedCountsOneFile) {
  dataFile_.SetPath("C:\\Package\\missing.7z");
  fill_ = [this] { plan_.AddExtractFolder("Lib", "C:\\Dest"); };
  Run();
  // Without a list the number of files is unknown, so the failed opening counts as one. The plan
  // is emptied all the same.
  EXPECT_THAT(NewErrors(), Contains("Cannot extract 1 file(s) from the data file"));
  EXPECT_THAT(trace_.TraceLines(), Contains(HasSubstr("!!! Processed file count - 0")));
  EXPECT_TRUE(plan_.Plan().empty());
}

TEST_F(FilePlanTest, AFileListThatDoesNotDecodeIsDamagedDataThatEndsTheRun) {
  TDescriptorEncoding descriptor = EncodeDescriptor(kDescriptor);
  auto keyBytes = DescriptorArchiveKey(descriptor.stored);
  UseArchiveBytes(WriteDataArchive({"Lib\\a.txt,12x\r\n", EncodeLongRange("")},
                                   PasswordUnitsFromBytes(keyBytes.data(), keyBytes.size()), trace_, {.level = 1}),
                  descriptor.stored);
  plan_.BeginUpdate();
  try {
    plan_.AddExtractFolder("Lib", "C:\\Dest");
    plan_.EndUpdate();
    ADD_FAILURE() << "the damaged file list did not end the run";
  } catch (const EDamagedData& error) {
    EXPECT_STREQ(error.what(),
                 "The data file is damaged: its file list does not decode: '12x' is not a valid integer value");
  }
  // Recorded once, where it was found.
  EXPECT_EQ(NewErrors(), std::vector<std::string>{
                             "The data file is damaged: its file list does not decode: '12x' is not a valid integer "
                             "value"});
  EXPECT_FALSE(dataFile_.Connected());
  EXPECT_TRUE(plan_.Plan().empty());
}

TEST_F(FilePlanTest, FileWithAFailedOperationResultIsCountedAndTraced) {
  dataFile_.SetOperationResult(2);
  // Called directly, without an archive, to look at the counting alone: a result other than
  // success raises the failed count and leaves the processed count as it was.
  plan_.EndArchiveFile(dataFile_, {"Lib\\a.txt", 1}, {"C:\\Dest\\", "a.txt"});
  EXPECT_EQ(plan_.FailedCount(), 1);
  EXPECT_TRUE(plan_.Failed());
  EXPECT_EQ(plan_.ProcessedCount(), 0);
  EXPECT_THAT(trace_.TraceLines(), Contains(HasSubstr("Process file \"Lib\\a.txt\" failed. Code=2")));
}

TEST_F(FilePlanTest, FullPackagesMarkExtractedFilesAndClearThePasswordByte) {
  const std::string version = "using System;\r\n[assembly: SRAssemblyTitle(\"Grid\")]\t \r\n";
  struct Case {
    bool full;
    std::string expected;
  };
  // Bit 0 is set in both words, which gives 1 + 2 = 3 blanks in place of the tab and blank.
  // Without the full flag, the same words leave the bytes as they were.
  const Case cases[] = {{false, version}, {true, "using System;\r\n[assembly: SRAssemblyTitle(\"Grid\")]   \r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    host_.full = c.full;
    plan_.SetMarkingWords(1, 1);
    UseArchive({{"Src\\AssemblyVersion.cs", version}});
    fill_ = [this] { plan_.AddExtractFolder("Src", "C:\\Src"); };
    Run();
    EXPECT_EQ(Installed("C:\\Src\\AssemblyVersion.cs"), c.expected);
    // Only the first byte is checked, and it must be 0 after either kind of package.
    EXPECT_EQ(PasswordBuffer()[0], 0);
  }
}

// ---- plan state ----

TEST_F(FilePlanTest, OnlyTheOutermostEndUpdateProcessesThePlan) {
  UseArchive({{"Lib\\a.txt", "A"}});
  plan_.BeginUpdate();
  plan_.BeginUpdate();
  plan_.AddExtractFile("Lib\\a.txt", "C:\\Batch");
  plan_.EndUpdate();
  // The inner call only lowers the level, so the entry is still waiting and no file has been
  // written.
  EXPECT_EQ(plan_.Plan().size(), 1u);
  EXPECT_FALSE(FileExists(machine_, "C:\\Batch\\a.txt"));
  plan_.EndUpdate();
  EXPECT_TRUE(plan_.Plan().empty());
  EXPECT_EQ(Installed("C:\\Batch\\a.txt"), "A");
  plan_.EndUpdate();  // unbalanced: nothing happens
  EXPECT_EQ(plan_.UpdateLevel(), 0);
}

TEST_F(FilePlanTest, DestinationOfReplacesTheMappedFolderOnce) {
  plan_.AddExtractFolder("Lib", "C:\\P\\Lib\\");
  // The first mapping of a folder is kept, with names compared without regard to case, so
  // LIB\x.txt still leads to C:\P\Lib.
  plan_.AddDeleteFolder("lib", "C:\\Elsewhere");  // already mapped: no second mapping
  plan_.AddDeleteFolder("Docs\\", "C:\\P\\Docs");
  plan_.AddExtractFile("Single\\a.txt", "C:\\P\\Single");  // files make no mapping
  ASSERT_EQ(plan_.FolderMappings().size(), 2u);

  // Only the leading folder is replaced, so the second "Lib" in the first path stays. The rest is
  // carried over as text, including "..", and a path outside the mapped folders gives an empty
  // result.
  const std::pair<const char*, const char*> cases[] = {
      {"Lib\\Demos\\Lib\\Demo.exe", "C:\\P\\Lib\\Demos\\Lib\\Demo.exe"},
      {"LIB\\x.txt", "C:\\P\\Lib\\x.txt"},
      {"Lib", "C:\\P\\Lib"},
      {"Docs\\Guide\\..\\index.html", "C:\\P\\Docs\\Guide\\..\\index.html"},
      {"Library\\x.txt", ""},
      {"Single\\a.txt", ""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(plan_.DestinationOf(path), expected) << path;
}

}  // namespace
}  // namespace velmora
