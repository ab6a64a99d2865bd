// The archive writer's output read by an independent reader, the 7z command
// line: plain headers, items "0" and "1", LZMA2 with AES, and the password
// bytes taken from the key units.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "tests/package/archive_fixture.h"

namespace velmora::testing {
namespace {

std::string Shell(const std::string& command, int* exitCode = nullptr) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = ::pclose(pipe);
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

class ArchiveWriterTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    UseHostPlugin();
    // A key without zero units is an ordinary 112-character password, which
    // the command line can pass.
    for (size_t i = 0; i < key_.size(); ++i) key_[i] = static_cast<uint16_t>('A' + i % 26);
    password_.assign(key_.begin(), key_.end());
  }

  TPasswordUnits key_{};
  std::string password_;
};

TEST_F(ArchiveWriterTest, WritesTwoEncryptedLzma2ItemsWithPlainHeaders) {
  std::string list = "x\\y.txt,5\r\n";
  std::string contents(100000, 'c');
  WriteDataArchiveFile({list, contents}, key_, dir_ / "data.7z", trace_);

  // Listing needs no password: the headers are not encrypted.
  std::string listing = Shell("7z l -slt -p- " + (dir_ / "data.7z") + " 2>&1");
  EXPECT_NE(listing.find("Path = 0\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Path = 1\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Method = LZMA2:"), std::string::npos) << listing;
  EXPECT_NE(listing.find("7zAES"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Encrypted = +"), std::string::npos) << listing;

  int exitCode = -1;
  EXPECT_EQ(Shell("7z x -so -p" + password_ + " " + (dir_ / "data.7z") + " 0 2>/dev/null", &exitCode), list);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(Shell("7z x -so -p" + password_ + " " + (dir_ / "data.7z") + " 1 2>/dev/null", &exitCode), contents);
  EXPECT_EQ(exitCode, 0);
  password_[0] = 'a';
  Shell("7z t -p" + password_ + " " + (dir_ / "data.7z") + " >/dev/null 2>&1", &exitCode);
  EXPECT_NE(exitCode, 0);
}

TEST_F(ArchiveWriterTest, MemoryAndFileOutputsHoldTheSameItems) {
  std::string archive = WriteDataArchive({"a,1\r\n", "z"}, key_, trace_);
  WriteFileBytes(dir_ / "memory.7z", archive);
  int exitCode = -1;
  EXPECT_EQ(Shell("7z x -so -p" + password_ + " " + (dir_ / "memory.7z") + " 1 2>/dev/null", &exitCode), "z");
  EXPECT_EQ(exitCode, 0);
  EXPECT_THROW(WriteDataArchiveFile({"a,1\r\n", "z"}, key_, dir_ / "no/such/folder/x.7z", trace_), ESetupError);
}

}  // namespace
}  // namespace velmora::testing
