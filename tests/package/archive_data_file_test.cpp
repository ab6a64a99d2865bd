// End to end through the plug-in: archives written by the archive writer are
// opened from inside a larger file and extracted by the data file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

#include "package/data_file.h"
#include "package/key_prefetch.h"
#include "package/long_range_encoder.h"
#include "package/long_range_reader.h"
#include "package/password_buffer.h"
#include "platform/machine/host.h"
#include "tests/package/archive_fixture.h"

namespace velmora::testing {
namespace {

// Where PlaceArchive puts the archive and where Connect tells the data file to look, so both must
// use this one value. It is odd and off any power-of-two boundary (4096 + 3), so a reader that
// rounds or drops the offset lands in the filler. Tests whose archive starts the file leave the
// offset unset.
constexpr int32_t kOffset = 4099;

// The order matters: tests refer to entries 0, 1 and 3 by index. The entries cover a CRLF text,
// binary bytes, an empty file, commas in a name, nested folders, a file of 300,000 bytes and two
// files with equal contents.
std::vector<TTreeFile> SmallTree() {
  std::string big;
  for (uint32_t i = 0; i < 300000; ++i) big += static_cast<char>('a' + (i * 7919u) % 26u);
  // The literal of tool.exe is split after \x7f because the E that follows is a hex digit and
  // would be read into the escape. The explicit length 8 keeps the bytes from the NUL on, which a
  // plain C string would drop.
  return {
      {"readme.txt", "Hello from the bundle\r\n"},
      {"bin\\tool.exe", std::string("\x7f"
                                    "ELF\0\1\2\3",
                                    8)},
      {"bin\\empty.dat", ""},
      {"src\\deep\\er\\name,with,commas.cs", "class A {}\n"},
      {"src\\big.bin", big},
      {"docs\\same.txt", "identical"},
      {"docs\\copy\\same.txt", "identical"},
  };
}

class DataFileTest : public testing::MachineTest {
 protected:
  void SetUp() override { UseHostPlugin(); }

  // The archive placed at kOffset in a file with bytes after it as well.
  std::string PlaceArchive(const std::string& archive) {
    // The name is fixed, so a second call within a test overwrites the earlier package. Loops that
    // call this let each data file go out of scope before placing the next archive.
    std::string path = dir_ / "setup-with-package";
    // The bytes before and after the archive differ from each other and belong to neither end of
    // it, so the reader has to find the start from the offset and cope with a tail of 333 bytes.
    WriteFileBytes(path, std::string(kOffset, '\x5a') + archive + std::string(333, '\x11'));
    return ToWindowsPath(machine_, path);
  }

  std::string BuildPackage(const std::vector<TTreeFile>& files, const std::string& descriptor) {
    // The list and the contents come from the same vector in the same order. That order is all
    // that ties a name to its bytes, since the contents are one joined stream cut up by the listed
    // sizes.
    return PlaceArchive(ArchiveFor(trace_, FileListOf(files), LiteralCoded(ContentsOf(files), 65536), descriptor));
  }

  // Points the data file at the archive placed at kOffset and connects.
  bool Connect(TDataFile& dataFile, const std::string& windowsPath, const std::string& descriptor,
               IArchiveFileHandler& handler, bool extract) {
    // Everything is set before Connect is called. The handler goes in by address, so it has to
    // stay alive while the data file is processing.
    dataFile.SetPath(windowsPath);
    dataFile.SetOffset(kOffset);
    dataFile.SetDescriptorText(descriptor);
    dataFile.SetFileHandler(&handler);
    return dataFile.Connect(extract);
  }

  // Connects for extraction and runs the data file into C:\out.
  bool Extract(TDataFile& dataFile, const std::string& windowsPath, const std::string& descriptor,
               IArchiveFileHandler& handler) {
    // False means only that the connection failed. When Process throws, the exception passes
    // through here and Disconnect is not reached, so tests that expect damage call Connect,
    // Process and Disconnect themselves.
    if (!Connect(dataFile, windowsPath, descriptor, handler, true)) return false;
    dataFile.Process();
    dataFile.Disconnect();
    return true;
  }

  std::string OutHostPath(const std::string& name) {
    // Takes names as the archive spells them, with backslashes, and turns the whole Windows path
    // into the host path where the test can read the result.
    std::string host = ToHostPath(machine_, "C:\\out\\" + name);
    return host;
  }

  bool OutExists(const std::string& name) { return std::filesystem::exists(OutHostPath(name)); }

  // Used both to write the archives and to open them. A test that needs the wrong key passes
  // KeyDescriptor a second argument instead.
  std::string descriptor_ = KeyDescriptor(40);
};

TEST_F(DataFileTest, ExtractsEveryFileWithIdenticalBytesFromAnArchiveAtAnOffset) {
  auto files = SmallTree();
  std::string path = BuildPackage(files, descriptor_);
  TDataFile dataFile(machine_);
  TExtractAllHandler handler("C:\\out");
  ASSERT_TRUE(Extract(dataFile, path, descriptor_, handler));

  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  // Files() is still filled after Extract has disconnected, which the checks below depend on.
  ASSERT_EQ(dataFile.Files().size(), files.size());
  // A list line is the name, a comma and the size, so a name with commas comes back whole only if
  // the line is split at its last comma.
  EXPECT_EQ(dataFile.Files()[3].name, "src\\deep\\er\\name,with,commas.cs");
  EXPECT_EQ(handler.Completed().size(), files.size());
  for (const TTreeFile& file : files) {
    ASSERT_TRUE(OutExists(file.name)) << file.name;
    EXPECT_EQ(ReadFileBytes(OutHostPath(file.name)), file.bytes) << file.name;
  }
}

TEST_F(DataFileTest, ExistingFilesAreReplaced) {
  auto files = SmallTree();
  std::string path = BuildPackage(files, descriptor_);
  // The old file is far longer than the 23 new bytes, so writing over it without cutting it down
  // would leave a tail of 'o' and fail the comparison.
  WriteFileBytes(OutHostPath("readme.txt"), std::string(100000, 'o'));
  // The opposite case: three old bytes, fewer than the eight that replace them.
  WriteFileBytes(OutHostPath("bin\\tool.exe"), "old");
  TDataFile dataFile(machine_);
  TExtractAllHandler handler("C:\\out");
  ASSERT_TRUE(Extract(dataFile, path, descriptor_, handler));
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_EQ(ReadFileBytes(OutHostPath("readme.txt")), files[0].bytes);
  EXPECT_EQ(ReadFileBytes(OutHostPath("bin\\tool.exe")), files[1].bytes);
}

TEST_F(DataFileTest, DecodesRepeatsOfTheLongRangeCoding) {
  // Block 1 announces that its first 100 bytes appear again in block 3.
  std::string first(4096, 'p'), second(4096, 'q'), third(4096, 'r');
  // A pattern with a period of 50 replaces the uniform fill, so a repeat copied from a wrong
  // position shows up unless it is off by a multiple of 50.
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('A' + i % 50);
  // The expected stream is 3 * 4096 + 100 = 12388 bytes, and its last 100 bytes exist in the coded
  // form only as a repeat of the first 100.
  std::string decoded = first + second + third + first.substr(0, 100);
  std::string coded;
  AppendU32(coded, 0x26351817);
  AppendU32(coded, 0);
  AppendU32(coded, 0);
  AppendU32(coded, 100);  // minimum match 100
  // Writes one block by hand: literal count, decoded size and table size, 16 zero bytes, then the
  // table and after it the literals. The two sizes differ when a repeat from an earlier block
  // lands in this one.
  auto block = [&](const std::string& literals, uint32_t size, const std::string& table) {
    AppendU32(coded, static_cast<uint32_t>(literals.size()));
    AppendU32(coded, size);
    AppendU32(coded, static_cast<uint32_t>(table.size()));
    coded.append(16, '\0');
    coded += table + literals;
  };
  // The record sits in the block that holds the source, not in the one that receives the copy.
  // Source 0 plus distance 12288 gives target 12288, just behind the literals of block 3, and the
  // length is the minimum match of 100 plus 0 extra.
  std::string record;
  AppendU32(record, 0);         // gap: source = block start
  AppendU32(record, 3 * 4096);  // distance low
  AppendU32(record, 0);         // distance high
  AppendU32(record, 0);         // extra length
  block(first, 4096, record);
  block(second, 4096, "");
  // This block stores 4096 literals but decodes to 4196 bytes; the decoder has to fill the missing
  // 100 from the repeat it kept since block 1.
  block(third, 4096 + 100, "");
  // The cut at 5000 falls 904 bytes into the second block, so a.bin ends and b.bin begins in the
  // middle of a block. The repeat lands at the end of b.bin.
  std::vector<TTreeFile> files = {{"a.bin", decoded.substr(0, 5000)}, {"b.bin", decoded.substr(5000)}};
  std::string path = PlaceArchive(ArchiveFor(trace_, FileListOf(files), coded, descriptor_));

  TDataFile dataFile(machine_);
  TExtractAllHandler handler("C:\\out");
  ASSERT_TRUE(Extract(dataFile, path, descriptor_, handler));
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_EQ(ReadFileBytes(OutHostPath("a.bin")), files[0].bytes);
  EXPECT_EQ(ReadFileBytes(OutHostPath("b.bin")), files[1].bytes);
}

// Sets the abort flag once a given number of files is complete.
class TAbortingHandler : public TExtractAllHandler {
 public:
  TAbortingHandler(std::string folder, size_t after) : TExtractAllHandler(std::move(folder)), after_(after) {}
  void EndArchiveFile(TDataFile& dataFile, const TArchiveFileEntry& entry, const TArchiveFileTarget& target) override {
    // The base call comes first so that the file just ended is already counted when the size is
    // compared. With a limit of 2 the flag is set at the end of the second file.
    TExtractAllHandler::EndArchiveFile(dataFile, entry, target);
    if (Completed().size() == after_) dataFile.abort = true;
  }

 private:
  size_t after_;
};

TEST_F(DataFileTest, AbortDuringContentsStopsEarlyAndKeepsCompletedFiles) {
  std::vector<TTreeFile> files;
  // Each file has a letter of its own, so bytes that ended up in the wrong file would be noticed.
  for (int i = 0; i < 8; ++i) files.push_back({"f" + std::to_string(i) + ".bin", std::string(200000, 'a' + i)});
  std::string path = BuildPackage(files, descriptor_);
  TDataFile dataFile(machine_);
  TAbortingHandler handler("C:\\out", 2);
  // An abort is not a failure to the caller: Process returns normally, Extract still gives true,
  // and no error is recorded.
  ASSERT_TRUE(Extract(dataFile, path, descriptor_, handler));

  EXPECT_EQ(handler.Completed().size(), 2u);
  EXPECT_EQ(dataFile.CompletedFileCount(), 2u);
  EXPECT_EQ(ReadFileBytes(OutHostPath("f0.bin")), files[0].bytes);
  EXPECT_EQ(ReadFileBytes(OutHostPath("f1.bin")), files[1].bytes);
  // Nothing after the abort, and no half-written file.
  for (int i = 2; i < 8; ++i) EXPECT_FALSE(OutExists("f" + std::to_string(i) + ".bin")) << i;
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
}

TEST_F(DataFileTest, ADescriptorWithAnotherKeyFailsTheFileList) {
  auto files = SmallTree();
  std::string path = BuildPackage(files, descriptor_);
  TDataFile dataFile(machine_);
  TExtractAllHandler handler("C:\\out");
  // Connecting works even with the wrong key. The key is put to the test when Process decodes the
  // file list, so the failure appears there.
  ASSERT_TRUE(Connect(dataFile, path, KeyDescriptor(40, 3), handler, true));
  EXPECT_THROW(dataFile.Process(), EDamagedData);  // the operation that meets it ends
  dataFile.Disconnect();
  // A data error, or a CRC error when the garbage happens to decode: said in words.
  EXPECT_TRUE(AnyRecordedErrorContains(trace_,
                                       "The data file cannot be decrypted: the key of its descriptor does not "
                                       "open its file list (7-Zip reports a data error)") ||
              AnyRecordedErrorContains(trace_,
                                       "The data file cannot be decrypted: the key of its descriptor does not "
                                       "open its file list (7-Zip reports a CRC error)"))
      << trace_.GetErrorsText();
  // The message in words stands in place of the general one, so a user does not get both.
  EXPECT_FALSE(AnyRecordedErrorContains(trace_, "Extract failed")) << trace_.GetErrorsText();
  // The handler was not called and nothing was written, because the list has to be read before the
  // first file can begin.
  EXPECT_FALSE(dataFile.FileListRead());
  EXPECT_TRUE(handler.Seen().empty());
  EXPECT_FALSE(OutExists("readme.txt"));
}

TEST_F(DataFileTest, NamesThatLeaveTheDestinationAreRefusedTracedAndCounted) {
  // Contents are four bytes for each refused name, and the five refused entries lie between the
  // two good ones in the stream.
  std::vector<TTreeFile> files = {
      {"ok1.txt", "one"},          {"..\\escape1.txt", "bad1"},        {"\\escape2.txt", "bad2"},
      {"C:\\escape3.txt", "bad3"}, {"a\\..\\..\\escape4.txt", "bad4"}, {"/escape5.txt", "bad5"},
      {"sub\\ok2.txt", "two"},
  };
  std::string path = BuildPackage(files, descriptor_);
  TDataFile dataFile(machine_);
  // The destination is one level deeper than usual so that a name climbing one folder too far
  // would land in C:\out, where the test can look for it.
  TExtractAllHandler handler("C:\\out\\inner");
  ASSERT_TRUE(Extract(dataFile, path, descriptor_, handler));

  // A refused name does not end the processing: it is counted, the rest is still extracted, and
  // Extract gives true.
  EXPECT_EQ(dataFile.FailedCount(), 5);
  EXPECT_TRUE(AnyRecordedErrorContains(trace_, "Refused archive name outside the destination: ..\\escape1.txt"));
  // The check of the name comes before the handler, which therefore hears nothing of the refused
  // entries.
  EXPECT_EQ(handler.Seen(), (std::vector<std::string>{"ok1.txt", "sub\\ok2.txt"}));
  EXPECT_EQ(ReadFileBytes(OutHostPath("inner\\ok1.txt")), "one");
  // This also shows that the contents of refused entries are skipped: if their 5 * 4 = 20 bytes
  // were not passed over, ok2.txt would start with "bad".
  EXPECT_EQ(ReadFileBytes(OutHostPath("inner\\sub\\ok2.txt")), "two");
  // Names 1 and 4 would resolve to C:\out, while 2, 3 and 5 would resolve to the root of C:, so
  // both places are checked for each name.
  for (int i = 1; i <= 5; ++i) {
    std::string name = "escape" + std::to_string(i) + ".txt";
    EXPECT_FALSE(OutExists(name)) << name;
    EXPECT_FALSE(std::filesystem::exists(ToHostPath(machine_, "C:\\" + name))) << name;
  }
}

TEST_F(DataFileTest, SizesAddingUpToMoreThanTheContentsWriteWhatFitsAndReportTheRest) {
  std::vector<TTreeFile> files = {{"a.txt", "aaaa"}, {"b.txt", "bbbb"}};
  // The list asks for 4 + 4 + 10 = 18 bytes, but the contents hold 8. The stream ends exactly
  // where c.txt would begin.
  std::string list = FileListOf(files) + "c.txt,10\r\n";
  std::string path = PlaceArchive(ArchiveFor(trace_, list, LiteralCoded(ContentsOf(files)), descriptor_));
  TDataFile dataFile(machine_);
  TExtractAllHandler handler("C:\\out");
  ASSERT_TRUE(Connect(dataFile, path, descriptor_, handler, true));
  EXPECT_THROW(dataFile.Process(), EDamagedData);
  dataFile.Disconnect();
  // Files that were complete before the stream ended stay on disk, although Process ended with an
  // exception.
  EXPECT_EQ(ReadFileBytes(OutHostPath("a.txt")), "aaaa");
  EXPECT_EQ(ReadFileBytes(OutHostPath("b.txt")), "bbbb");
  EXPECT_FALSE(OutExists("c.txt"));
  EXPECT_EQ(dataFile.MissingFileCount(), 1u);
  // Comparing the whole vector also proves that the damage is recorded once and not again on the
  // way out.
  EXPECT_EQ(trace_.RecordedErrors(),
            std::vector<std::string>{"The data file is damaged: it ended before 1 listed file(s)"});
  // The failure is remembered past Disconnect, so a caller can still ask for it afterwards.
  EXPECT_TRUE(dataFile.ProcessFailed());
}

TEST_F(DataFileTest, SizesAddingUpToLessThanTheContentsWriteTheListAndLeaveTheRestUnread) {
  std::vector<TTreeFile> files = {{"a.txt", "aaaa"}, {"b.txt", "bbbb"}};
  // The list describes 4 + 3 = 7 of the 8 bytes. The sizes decide where files end, so b.txt
  // becomes "bbb" and one byte is left over.
  std::string list = "a.txt,4\r\nb.txt,3\r\n";
  std::string path = PlaceArchive(ArchiveFor(trace_, list, LiteralCoded(ContentsOf(files)), descriptor_));
  TDataFile dataFile(machine_);
  TExtractAllHandler handler("C:\\out");
  ASSERT_TRUE(Extract(dataFile, path, descriptor_, handler));
  EXPECT_EQ(ReadFileBytes(OutHostPath("a.txt")), "aaaa");
  EXPECT_EQ(ReadFileBytes(OutHostPath("b.txt")), "bbb");
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_FALSE(dataFile.ProcessFailed());
  // The leftover byte is mentioned in an ordinary trace line, not recorded as an error, so the
  // trace has to be searched for it.
  bool traced = false;
  for (const std::string& line : trace_.TraceLines())
    traced |= line.find("holds 1 byte(s) more than its file list describes") != std::string::npos;
  EXPECT_TRUE(traced);
}

TEST_F(DataFileTest, AShortHeaderWithoutBlocksIsAnEmptyStream) {
  // The explicit length keeps the second byte, a NUL, which would otherwise end the string after
  // one byte.
  const std::string shortHeader("\x20\x00", 2);  // minimum match 32, then nothing
  struct TCase {
    const char* list;
    size_t files;
  };
  // An empty stream fits a list whose sizes add up to 0: no files, one empty file, or two with a
  // folder to create. The names differ between the cases, so files left by an earlier round cannot
  // satisfy a later one.
  for (const TCase& test : {TCase{"", 0}, TCase{"empty.txt,0\r\n", 1}, TCase{"a.txt,0\r\nb\\c.txt,0\r\n", 2}}) {
    std::string path = PlaceArchive(ArchiveFor(trace_, test.list, shortHeader, descriptor_));
    TDataFile dataFile(machine_);
    TExtractAllHandler handler("C:\\out");
    ASSERT_TRUE(Extract(dataFile, path, descriptor_, handler)) << test.list;
    EXPECT_FALSE(trace_.HasErrors()) << test.list << trace_.GetErrorsText();
    EXPECT_FALSE(dataFile.ProcessFailed()) << test.list;
    EXPECT_EQ(dataFile.CompletedFileCount(), test.files) << test.list;
    for (const TArchiveFileEntry& entry : dataFile.Files()) {
      ASSERT_TRUE(OutExists(entry.name)) << entry.name;
      EXPECT_EQ(ReadFileBytes(OutHostPath(entry.name)), "");
    }
  }
}

TEST_F(DataFileTest, AMalformedFileListIsDamageWithTheConversionError) {
  // The first line is valid and the second has no comma, in which case the whole line is quoted as
  // the bad number.
  std::string path = PlaceArchive(ArchiveFor(trace_, "a.txt,4\nbroken line\n", LiteralCoded("aaaa"), descriptor_));
  TDataFile dataFile(machine_);
  TExtractAllHandler handler("C:\\out");
  ASSERT_TRUE(Connect(dataFile, path, descriptor_, handler, true));
  try {
    dataFile.Process();
    FAIL() << "no error";
  } catch (const EDamagedData& error) {
    EXPECT_STREQ(error.what(),
                 "The data file is damaged: its file list does not decode: 'broken line' is not a valid integer value");
  }
  EXPECT_EQ(trace_.RecordedErrors().size(), 1u) << trace_.GetErrorsText();
  // The valid first line was not acted on: the list is decoded to its end before a file is
  // written.
  EXPECT_FALSE(OutExists("a.txt"));
  // Listing the names alone (not extracting) still raises the error.
  EXPECT_THROW(ListDataFileNames(machine_, path, kOffset, descriptor_), ESetupError);
}

TEST_F(DataFileTest, WalkWithoutExtractionVisitsEveryNameAndWritesNothing) {
  auto files = SmallTree();
  std::string path = BuildPackage(files, descriptor_);
  TDataFile dataFile(machine_);
  TExtractAllHandler handler("C:\\out");
  // The last argument turns extraction off. Process still calls the handler for each name, so Seen
  // fills while Completed stays empty.
  ASSERT_TRUE(Connect(dataFile, path, descriptor_, handler, false));
  dataFile.Process();
  EXPECT_EQ(handler.Seen().size(), files.size());
  EXPECT_TRUE(handler.Completed().empty());
  EXPECT_FALSE(OutExists("readme.txt"));
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
}

TEST_F(DataFileTest, ListDataFileNamesGivesTheFileList) {
  auto files = SmallTree();
  std::string path = BuildPackage(files, descriptor_);
  auto listed = ListDataFileNames(machine_, path, kOffset, descriptor_);
  ASSERT_EQ(listed.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(listed[i].name, files[i].name);
    EXPECT_EQ(listed[i].size, files[i].bytes.size());
  }
  // One byte further on there is no archive start, and the failed connection reaches the caller as
  // an exception, since this function has no data file on which to return false.
  EXPECT_THROW(ListDataFileNames(machine_, path, kOffset + 1, descriptor_), ESetupError);
}

// Damaged archives end with a recorded error or a refused connection, never
// a crash.
TEST_F(DataFileTest, DamagedArchivesAreDamageOrARecordedErrorOrNoConnection) {
  auto files = SmallTree();
  // This archive is written as a file of its own, without filler, so the positions in the table
  // below are also positions in the file.
  std::string archive = ArchiveFor(trace_, FileListOf(files), LiteralCoded(ContentsOf(files)), descriptor_);
  struct TDamage {
    const char* what;
    size_t at;
    size_t length;  // bytes flipped from `at`, or the cut when 0
  };
  // Positions near the end are computed from the archive's size because the packed length is not
  // fixed. A length of 0 selects the cut, where `at` is the new size.
  const TDamage damages[] = {
      {"signature", 0, 2},
      {"start header", 12, 8},
      {"packed data", 100, 16},
      {"packed data end", archive.size() / 2, 64},
      {"end header", archive.size() - 40, 8},
      {"cut in the data", archive.size() / 3, 0},
      {"cut in the header", archive.size() - 10, 0},
  };
  for (const TDamage& damage : damages) {
    std::string damaged = archive;
    if (damage.length == 0) {
      damaged.resize(damage.at);
    } else {
      // XOR with a value other than zero changes each byte whatever it held, so the damage cannot
      // turn out to be no change.
      for (size_t i = 0; i < damage.length; ++i)
        damaged[damage.at + i] = static_cast<char>(damaged[damage.at + i] ^ 0x5A);
    }
    // The index comes from the address of the element, which works because the loop variable is a
    // reference into the array and not a copy.
    std::string path = dir_ / (std::string("damaged-") + std::to_string(&damage - damages));
    WriteFileBytes(path, damaged);
    // The trace is shared by all rounds, so an error counts for this round only if the number of
    // errors grows.
    size_t errorsBefore = trace_.RecordedErrors().size();
    TDataFile dataFile(machine_);
    TExtractAllHandler handler("C:\\out\\" + std::to_string(&damage - damages));
    dataFile.SetPath(ToWindowsPath(machine_, path));
    dataFile.SetDescriptorText(descriptor_);
    dataFile.SetFileHandler(&handler);
    bool connected = dataFile.Connect(true);
    // A refused connection is an accepted outcome and asks for no recorded error. Once connected,
    // the damage must be recorded, whether Process throws or returns.
    if (connected) {
      try {
        dataFile.Process();
      } catch (const ESetupError&) {
        // Damage ends the processing, recorded where it was found.
      }
      EXPECT_GT(trace_.RecordedErrors().size(), errorsBefore) << damage.what;
    }
  }
}

// Data that would take more memory than any package may use: a file list
// beyond its limit, and a long-range stream whose repeats would wait in a
// huge pool. Each is refused as damaged data with one recorded message, the
// processing ends with EDamagedData, and nothing is written.
TEST_F(DataFileTest, DataBeyondTheLimitsIsDamagedRefusedOnceAndWritesNothing) {
  // A single block carries the greatest number of records, each with the greatest decoded size in
  // its last field, so the limit on waiting repeats is passed while the archive itself stays
  // valid.
  std::string bomb;
  AppendLongRangeHeader(bomb, 0, true);
  AppendLongRangeBlock(bomb, std::string(kLongRangeMaxDecodedSize, 'z'), kLongRangeMaxDecodedSize,
                       std::vector<TStat>(kLongRangeMaxRecords, TStat{0, 0, 1, kLongRangeMaxDecodedSize}));
  // One 'a' and 200,000 times 'n' give the 200001 characters named in the expected message.
  std::string hugeName = "a" + std::string(200000, 'n') + ",4\r\n";
  std::string longList;
  // The running size in each name makes the names distinct. Lines are 44 to 51 bytes, so 16 MiB
  // needs fewer than 400,000 of them and the limit of 1,000,000 files is not what stops the list.
  while (longList.size() <= kMaxFileListBytes)
    longList += "Tools\\a-rather-long-name-of-a-file-" + std::to_string(longList.size()) + ".txt,0\r\n";
  struct TCase {
    const char* name;
    std::string fileList;
    std::string coded;
    const char* message;
  } cases[] = {
      {"repeats waiting in more than 64 MiB", "first.bin,8388608\r\n", bomb,
       "The data file is damaged: Read problem: the repeats waiting after the block at byte 0 would take "},
      {"a name of 200,001 characters", hugeName, LiteralCoded("abcd"),
       "The data file is damaged: its file list holds a name of 200001 characters (at most 32767)"},
      {"a file list of more than 16 MiB", longList, LiteralCoded(""),
       "The data file is damaged: its file list is larger than 16 MiB"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PlaceArchive(ArchiveFor(trace_, c.fileList, c.coded, descriptor_));
    const size_t before = trace_.RecordedErrors().size();
    TDataFile dataFile(machine_);
    TExtractAllHandler handler("C:\\out");
    ASSERT_TRUE(Connect(dataFile, path, descriptor_, handler, true));
    EXPECT_THROW(dataFile.Process(), EDamagedData);
    dataFile.Disconnect();
    // Earlier rounds left their errors in the same trace, so those are cut off before this round's
    // single message is examined.
    std::vector<std::string> errors = trace_.RecordedErrors();
    errors.erase(errors.begin(), errors.begin() + std::ptrdiff_t(before));
    ASSERT_EQ(errors.size(), 1u) << trace_.GetErrorsText();
    // A search backwards from position 0 matches only at the start, so this is a prefix test. It
    // allows the first message to continue with a figure.
    EXPECT_EQ(errors[0].rfind(c.message, 0), 0u) << errors[0];
    EXPECT_TRUE(handler.Completed().empty());
    EXPECT_FALSE(OutExists("first.bin"));
    // The quiet check before the first change says the same, once, and fails.
    dataFile.SetFileHandler(nullptr);
    const size_t checked = trace_.RecordedErrors().size();
    // In the first case the list is fine and the contents behind it are not. CheckFileList looks
    // at the list alone, so it passes there and adds no error; in the other two it fails and adds
    // one.
    const bool listIsSound = c.coded == bomb;
    EXPECT_EQ(dataFile.CheckFileList(), listIsSound);
    EXPECT_EQ(trace_.RecordedErrors().size(), checked + (listIsSound ? 0 : 1)) << trace_.GetErrorsText();
  }
}

TEST_F(DataFileTest, AMissingFileDoesNotConnect) {
  TDataFile dataFile(machine_);
  dataFile.SetPath("C:\\nothing\\here.exe");
  dataFile.SetDescriptorText(descriptor_);
  // A file that does not exist is reported by the return value and not by an exception.
  EXPECT_FALSE(dataFile.Connect(true));
  EXPECT_FALSE(dataFile.Connected());
}

// The key prefetch changes nothing a caller can see: whatever the package,
// the file list check that follows it gives the same answer and the same
// trace lines as without it, and the prefetch itself traces nothing.
TEST_F(DataFileTest, AKeyPrefetchLeavesTheFileListCheckAsItWas) {
  auto files = SmallTree();
  std::string archive = ArchiveFor(trace_, FileListOf(files), LiteralCoded(ContentsOf(files)), descriptor_);
  std::string cut = archive.substr(0, archive.size() / 3);
  std::string flipped = archive;
  for (size_t i = 100; i < 116; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  struct TCase {
    const char* what;
    std::string bytes;  // empty: no file
    std::string descriptor;
    bool readable;
  } cases[] = {
      {"intact", archive, descriptor_, true},
      {"another key", archive, KeyDescriptor(40, 3), false},
      {"damaged data", flipped, descriptor_, false},
      {"cut short", cut, descriptor_, false},
      {"missing", "", descriptor_, false},
  };
  for (const TCase& c : cases) {
    // Each case has its own host file, which both runs of that case read. For the missing one
    // nothing is written, so the path leads nowhere.
    std::string host = dir_ / (std::string("prefetch-") + c.what);
    if (!c.bytes.empty()) WriteFileBytes(host, c.bytes);
    // Runs the check on a machine of its own, so the trace of the plain run, that of the
    // prefetched run and that of the fixture stay apart. No handler or connection is needed before
    // CheckFileList.
    auto check = [&](bool prefetch) {
      TTestMachine local;
      TTraceLog& trace = local.trace;
      TDataFile dataFile(local.machine);
      dataFile.SetPath(ToWindowsPath(local.machine, host));
      dataFile.SetDescriptorText(c.descriptor);
      std::vector<std::string> prefetchLines;
      if (prefetch) {
        // The data file may change or go before the prefetch ends.
        TKeyPrefetch prefetcher(dataFile);
        prefetcher.Wait();
        // Taken after Wait and before the check, so whatever is in it came from the prefetch
        // alone.
        prefetchLines = trace.TraceLines();
      }
      bool readable = dataFile.CheckFileList();
      return std::make_tuple(readable, trace.RecordedErrors(), prefetchLines);
    };
    // The plain run is the reference. Its third value is empty by construction and is bound only
    // because the tuple has three parts.
    auto [plainReadable, plainErrors, unused] = check(false);
    auto [readable, errors, prefetchLines] = check(true);
    EXPECT_EQ(plainReadable, c.readable) << c.what;
    EXPECT_EQ(readable, c.readable) << c.what;
    EXPECT_EQ(errors, plainErrors) << c.what;
    // The message after << is evaluated only when the expectation fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(prefetchLines.empty()) << c.what << ": " << prefetchLines.front();
  }
}

// A prefetch may end with the session before anyone waits for it.
TEST_F(DataFileTest, AKeyPrefetchThatNobodyWaitsForEndsWithItsOwner) {
  std::string path = BuildPackage(SmallTree(), descriptor_);
  {
    TDataFile dataFile(machine_);
    dataFile.SetPath(path);
    dataFile.SetOffset(kOffset);
    dataFile.SetDescriptorText(descriptor_);
    auto prefetch = std::make_unique<TKeyPrefetch>(dataFile);
    // The descriptor changes while the prefetch may still be running, so the prefetch must work
    // from what it took when it was made and not read the data file again.
    dataFile.SetDescriptorText("");
    // Destroys the prefetch without Wait. It must be finished with its work by the end of this, as
    // its data file goes out of scope next.
    prefetch.reset();
  }
  // A fresh data file on the same package shows that the abandoned prefetch left nothing behind
  // that spoils a later extraction.
  TDataFile dataFile(machine_);
  TExtractAllHandler handler("C:\\out");
  ASSERT_TRUE(Extract(dataFile, path, descriptor_, handler));
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_EQ(ReadFileBytes(OutHostPath("readme.txt")), SmallTree()[0].bytes);
}

TEST(DecoderBudgetTest, ThreadsFitTheBudgetTheProcessorsAndTheArchivesBlocks) {
  constexpr uint64_t kMiB = uint64_t(1) << 20;
  // A thread holds a block and its packed input (in buffers of 256 KiB):
  // blocks are at most the dictionary, and at least 1 MiB is counted.
  EXPECT_EQ(DecoderThreadBytes(2 * kMiB), 4 * kMiB + 256 * 1024);
  EXPECT_EQ(DecoderThreadBytes(16 * kMiB), 32 * kMiB + 256 * 1024);
  EXPECT_EQ(DecoderThreadBytes(0), 2 * kMiB + 256 * 1024);
  const uint64_t thread = DecoderThreadBytes(2 * kMiB);
  // The answer is the budget divided by the bytes per thread, rounded down, limited by the
  // processors and at least 1. So 3.5 threads' worth gives 3, and a budget of 0 or a processor
  // count of 0 still gives 1.
  struct TCase {
    uint64_t budget;
    uint32_t processors;
    uint64_t threadBytes;
    uint32_t threads;
  } cases[] = {
      {0, 8, thread, 1},
      {thread - 1, 8, thread, 1},
      {3 * thread + thread / 2, 8, thread, 3},
      {100 * thread, 8, thread, 8},
      {100 * thread, 0, thread, 1},
      {UINT64_MAX, 64, thread, 64},
      {kDecoderMemoryBudget, 64, DecoderThreadBytes(16 * kMiB), 1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(DecoderThreadsWithin(c.budget, c.processors, c.threadBytes), c.threads)
        << c.budget << " " << c.processors << " " << c.threadBytes;
  // What the builder writes decodes on most of a large machine's cores
  // within the budget.
  const uint64_t written = DecoderThreadBytes(uint64_t(kLzma2BlockMiB) << 20);
  EXPECT_GE(DecoderThreadsWithin(kDecoderMemoryBudget, 64, written), 12u);
  // Rounding down must hold for the real constants as well: the threads granted may not together
  // need more than the budget.
  EXPECT_LE(DecoderThreadsWithin(kDecoderMemoryBudget, 64, written) * written, kDecoderMemoryBudget);
}

// Counts the threads of this process at each file it is given, keeping the
// most it saw.
class TThreadCountingHandler : public TExtractAllHandler {
 public:
  using TExtractAllHandler::TExtractAllHandler;
  std::optional<TArchiveFileTarget> BeginArchiveFile(TDataFile& dataFile, const TArchiveFileEntry& entry) override {
    size_t threads = 0;
    // Linux keeps one entry per thread in this folder, so counting entries counts the threads
    // alive now, including those that have nothing to do with decoding.
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
    most = std::max(most, threads);
    // The base class still decides on the target, so counting does not alter what is extracted.
    return TExtractAllHandler::BeginArchiveFile(dataFile, entry);
  }
  size_t most = 0;
};

// An archive of many LZMA2 blocks decodes to the same bytes whether its
// blocks are decoded one after the other (a budget for one thread) or side
// by side, and the plug-in runs the threads the budget allows.
TEST_F(DataFileTest, ADecoderGivenASmallBudgetDecodesEveryBlockWithOneThread) {
  std::vector<TTreeFile> files;
  // A fixed seed makes the contents the same on every run. The arithmetic is unsigned and wraps by
  // definition, and the letters run from 'a' to 'p'.
  uint32_t state = 12345;
  for (int f = 0; f < 6; ++f) {
    std::string bytes(1 << 20, '\0');
    for (char& c : bytes) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>('a' + (state >> 16) % 16);
    }
    files.push_back({"part" + std::to_string(f) + ".bin", bytes});
  }
  // The archive is written directly here because the level and block size have to be set. Six
  // files of 1 MiB in blocks of 1 MiB give enough blocks for several threads to have work.
  const std::string archive = WriteDataArchive({FileListOf(files), LiteralCoded(ContentsOf(files))}, KeyOf(descriptor_),
                                               trace_, {.level = 1, .lzma2BlockMiB = 1});
  const std::string path = PlaceArchive(archive);
  // Ordered by budget, so the first entry is the run with one byte and the last is the run with
  // room for 64 threads.
  std::map<uint64_t, size_t> mostThreads;
  // A budget of one byte holds no thread: one decodes all the same. Room for
  // 64 threads holds one per processor.
  const std::map<uint64_t, uint32_t> expected = {{1, 1},
                                                 {64 * DecoderThreadBytes(1 << 20), std::min(ProcessorCount(), 64u)}};
  for (const auto& [budget, threads] : expected) {
    SCOPED_TRACE(budget);
    TDataFile dataFile(machine_);
    // The budget is set before Extract connects, since the number of threads is chosen from it.
    dataFile.SetDecoderMemoryBudget(budget);
    // Each budget writes to its own folder, so the second run cannot pass on files the first one
    // left.
    const std::string folder = "C:\\out\\" + std::to_string(budget);
    TThreadCountingHandler handler(folder);
    ASSERT_TRUE(Extract(dataFile, path, descriptor_, handler));
    mostThreads[budget] = handler.most;
    EXPECT_EQ(dataFile.DecoderThreads(), threads);
    EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
    for (const TTreeFile& file : files)
      EXPECT_EQ(ReadFileBytes(ToHostPath(machine_, folder + "\\" + file.name)), file.bytes) << file.name;
  }
  // The process has other threads too, so the two peaks are compared and not checked against exact
  // numbers. With one processor both runs use a single thread and there is nothing to compare.
  if (ProcessorCount() > 1) {
    EXPECT_GT(mostThreads.rbegin()->second, mostThreads.begin()->second);
  }
}

TEST(FileListTest, ParsesNamesSizesAndLineEnds) {
  // One text mixes CRLF, a bare LF and a last line without an end. The last size is above
  // 4294967295, so it would not survive in 32 bits.
  auto entries = ParseFileList("a,b,1\r\nx\\y.txt,0\nlast,12345678901");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "a,b");
  EXPECT_EQ(entries[0].size, 1u);
  EXPECT_EQ(entries[1].name, "x\\y.txt");
  EXPECT_EQ(entries[1].size, 0u);
  EXPECT_EQ(entries[2].size, 12345678901u);
  EXPECT_EQ(ParseFileList("a,1\r\n\r\nb,2\r\n").size(), 1u);  // an empty line ends the list
}

TEST(FileListTest, RejectsSizesThatAreNotNumbers) {
  // The text after the last comma must consist of digits and nothing else: an empty size, a sign,
  // a leading space, a trailing letter and a number too large for 64 bits are each refused.
  // Without a comma the entire line is taken for the number.
  const std::pair<const char*, const char*> cases[] = {
      {"noComma\n", "'noComma' is not a valid integer value"},
      {"a,\n", "'' is not a valid integer value"},
      {"a,12x\n", "'12x' is not a valid integer value"},
      {"a,-5\n", "'-5' is not a valid integer value"},
      {"a, 5\n", "' 5' is not a valid integer value"},
      {"a,99999999999999999999999\n", "'99999999999999999999999' is not a valid integer value"},
  };
  for (const auto& [text, message] : cases) {
    try {
      ParseFileList(text);
      // Records the failure but lets the loop go on, so one accepted text does not hide the
      // others.
      ADD_FAILURE() << text;
    } catch (const ESetupError& error) {
      EXPECT_STREQ(error.what(), message);
    }
  }
}

TEST(CoderMemoryTest, DictionariesAndModelsOfMethodTexts) {
  // A bare number is a power of two, so 24 means 16 MiB, while k, m and g give the size directly.
  // Of several coders the largest counts: 16 and 30 give 1 GiB. Text without a usable size gives
  // 0, as does an exponent of 99.
  struct TCase {
    const char* method;
    uint64_t bytes;
  } cases[] = {
      {"LZMA2:24 7zAES:19", uint64_t(1) << 24},
      {"LZMA2:12k 7zAES:19", 12u << 10},
      {"LZMA2:32", uint64_t(1) << 32},
      {"LZMA2:1536m", uint64_t(1536) << 20},
      {"LZMA:3g:lc4", uint64_t(3) << 30},
      {"BCJ LZMA:26", uint64_t(1) << 26},
      {"PPMD:o6:mem24", uint64_t(1) << 24},
      {"PPMD:mem192m:o32", uint64_t(192) << 20},
      {"Deflate 7zAES", 0},
      {"Copy", 0},
      {"", 0},
      {"LZMA2", 0},
      {"LZMA2:", 0},
      {"LZMA2:x", 0},
      {"LZMA2:99", 0},
      {"LZMA2:99999999999999g", 0},
      {"LZMA2:16 LZMA:30", uint64_t(1) << 30},
  };
  for (const TCase& c : cases) EXPECT_EQ(CoderMemoryOfMethod(c.method), c.bytes) << c.method;
  // What the builder writes at its highest level passes.
  EXPECT_LE(CoderMemoryOfMethod("LZMA2:26 7zAES:19"), kMaxCoderMemory);
}

TEST(FileListTest, ListsBeyondTheBuildersLimitsAreDamagedData) {
  const std::string longest(kMaxArchiveNameLength, 'n');
  // A name of exactly the greatest length is accepted; the next text adds one 'n' to reach 32768
  // and is refused.
  EXPECT_EQ(ParseFileList(longest + ",1\r\n").at(0).name, longest);
  try {
    ParseFileList("a,1\r\n" + longest + "n,1\r\n");
    ADD_FAILURE() << "no error";
  } catch (const EDamagedData& error) {
    // The text lacks the opening "The data file is damaged:", which the data file puts in front
    // when it passes the error on.
    EXPECT_STREQ(error.what(), "its file list holds a name of 32768 characters (at most 32767)");
  }
  std::string many;
  // The same name a million times is accepted, so the parser counts lines and does not look for
  // duplicates. At four bytes each they stay well below the 16 MiB limit on the list.
  for (size_t i = 0; i < kMaxArchiveFiles; ++i) many += "a,0\n";
  EXPECT_EQ(ParseFileList(many).size(), kMaxArchiveFiles);
  try {
    ParseFileList(many + "b,0\n");
    ADD_FAILURE() << "no error";
  } catch (const EDamagedData& error) {
    EXPECT_STREQ(error.what(), "its file list holds more than 1000000 files");
  }
}

TEST(FileListTest, ArchiveNamesThatLeaveTheDestinationAreUnsafe) {
  // The rule is stricter than resolving the path: "a/../b" would stay inside but is refused for
  // its ".." part. Any colon is refused too, which covers drives and stream names, and so is the
  // empty name.
  for (const char* name : {"..", "..\\a", "a\\..\\..\\b", "a/../b", "\\a", "/a", "C:\\a", "c:a", "a:stream", ""})
    EXPECT_FALSE(IsSafeArchiveName(name)) << name;
  // Dots are a problem only when a part is exactly "..". Names that merely begin or end with two
  // dots, or a part of three, are accepted.
  for (const char* name : {"a", "a\\b.txt", "..a\\b", "a..\\b", "x\\...\\y"})
    EXPECT_TRUE(IsSafeArchiveName(name)) << name;
}

}  // namespace
}  // namespace velmora::testing
