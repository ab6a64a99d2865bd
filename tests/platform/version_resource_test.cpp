/*
 * Builds PE images in memory with BuildVersionedPeImage and reads their version texts back,
 * without any real program file. The early tests go through FindVersionResource and VersionString,
 * or query the info block directly with QueryVersionValue. The machine test stores such images as
 * Windows files and asks by path, and the last test feeds in cut and overwritten images.
 * TwoLanguageInfo supplies the version data for them.
 */
#include "platform/version_resource.h"

#include <gtest/gtest.h>

#include "shell_test_helpers.h"

namespace velmora {
namespace {

// German strings listed second, but named first by the translation table.
std::string TwoLanguageInfo() {
  return BuildVersionInfo(
      {{0x0409, 0x04B0, {{"FileDescription", "English tool"}, {"ProductVersion", "1.0"}}},
       {0x0407,
        0x04B0,
        {{"CompanyName", "Velmora"}, {"FileDescription", "Deutsches Werkzeug"}, {"ProductVersion", "14.2.0.7"}}}},
      0x0407, 0x04B0);
}

TEST(VersionResourceTest, ReadsTheStringsOfTheFirstTranslation) {
  for (bool pe32Plus : {false, true}) {
    std::string image = BuildVersionedPeImage(TwoLanguageInfo(), pe32Plus);
    auto block = FindVersionResource(image);
    ASSERT_TRUE(block) << pe32Plus;
    // A reader that took the first string table instead of the translation's would return "English
    // tool" here.
    EXPECT_EQ(VersionString(*block, "FileDescription"), "Deutsches Werkzeug");
    EXPECT_EQ(VersionString(*block, "ProductVersion", "\\\\"), "14.2.0.7");
    EXPECT_EQ(VersionString(*block, "LegalCopyright"), "");
  }
}

TEST(VersionResourceTest, QueriesIgnoreCaseAndRepeatedBackslashes) {
  std::string info = TwoLanguageInfo();
  EXPECT_EQ(QueryVersionValue(info, "\\stringfileinfo\\040904B0\\filedescription").value_or("?"), "English tool");
  EXPECT_EQ(QueryVersionValue(info, "\\\\StringFileInfo\\\\040704b0\\\\CompanyName").value_or("?"), "Velmora");
  // The value is raw bytes: language 0x0407, then code page 0x04B0, both low byte first. The
  // explicit length 4 fixes the size compared.
  EXPECT_EQ(QueryVersionValue(info, "\\VarFileInfo\\Translation").value_or(""), std::string("\x07\x04\xB0\x04", 4));
  // No table exists for language 0x0411, so the result holds no value at all, not an empty string.
  EXPECT_FALSE(QueryVersionValue(info, "\\StringFileInfo\\041104b0\\FileDescription"));
}

using VersionResourceMachineTest = testing::MachineTest;

TEST_F(VersionResourceMachineTest, FilesOfTheMachineGiveTheirTextsAndOthersGiveEmptyTexts) {
  testing::PutFile(machine_, "C:\\bin\\tool.dll", BuildVersionedPeImage(TwoLanguageInfo()));
  testing::PutFile(machine_, "C:\\bin\\plain.dll", BuildVersionedPeImage(""));
  testing::PutFile(machine_, "C:\\bin\\notes.txt", "MZ but not a program");
  EXPECT_EQ(FileDescription(machine_, "C:\\bin\\tool.dll"), "Deutsches Werkzeug");
  EXPECT_EQ(FileProductVersion(machine_, "c:\\BIN\\Tool.dll"), "14.2.0.7");
  // In turn: an image built from empty version info, a text that merely starts with "MZ", a
  // missing file and a folder.
  for (const char* path : {"C:\\bin\\plain.dll", "C:\\bin\\notes.txt", "C:\\bin\\missing.dll", "C:\\bin"}) {
    EXPECT_EQ(FileDescription(machine_, path), "") << path;
    EXPECT_EQ(FileProductVersion(machine_, path), "") << path;
  }
}

TEST(VersionResourceTest, TruncatedOrDamagedImagesGiveNothingAndNeverReadOutside) {
  std::string image = BuildVersionedPeImage(TwoLanguageInfo());
  for (size_t size = 0; size < image.size(); size += 7) {
    std::string prefix = image.substr(0, size);  // its own buffer, so ASan sees overreads
    auto block = FindVersionResource(prefix);
    // The cut results carry no expectation; the loop passes if reading them does no harm.
    if (block) VersionString(*block, "FileDescription");
  }
  std::string damaged = image;
  for (size_t at = 0x200; at < 0x260; ++at) damaged[at] = '\xFF';
  EXPECT_FALSE(FindVersionResource(damaged));
}

}  // namespace
}  // namespace velmora
