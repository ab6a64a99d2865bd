/*
 * Creates shortcuts on the test machine and checks the saved files from outside: mainly with the
 * host's lnkinfo tool, whose output LnkInfo turns into a map, and byte by byte for the application
 * id. CreateShellLink takes the link path, target, working folder, application id, name resource
 * id and module, icon and arguments, in that order. Other tests cover localized names in
 * desktop.ini, URL targets and a link that cannot be saved. Without lnkinfo on the host the map
 * lacks the expected fields and the checks on them fail.
 */
#include "platform/shell_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/utf16.h"
#include "shell_test_helpers.h"

namespace velmora {
namespace {

using ::testing::Contains;
using testing::GetFile;
using testing::PutFile;

const std::string kMenu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Velmora Suite\\";
const std::string kApp = "C:\\Program Files (x86)\\Velmora\\";

// The "name : value" lines lnkinfo prints for a shortcut file.
std::map<std::string, std::string> LnkInfo(TMachine& machine, const std::string& windowsPath) {
  std::map<std::string, std::string> fields;
  // The quotes are needed for the spaces and parentheses in these paths. A path with a single
  // quote in it would break the command.
  std::string command = "lnkinfo '" + ToHostPath(machine, windowsPath) + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return fields;
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string line(buffer);
    // Splitting at the first colon keeps the one after a drive letter: "Local path : C:\a" gives
    // "Local path" and "C:\a".
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto trim = [](std::string s) {
      size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    fields[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  ::pclose(pipe);
  return fields;
}

class ShellLinkTest : public testing::MachineTest {
 protected:
  void SetUp() override { PutFile(machine_, kApp + "demo.exe", std::string(5000, 'x')); }
};

TEST_F(ShellLinkTest, LnkinfoReadsTargetArgumentsWorkingFolderAndIcon) {
  size_t from = trace_.TraceLines().size();
  ASSERT_TRUE(CreateShellLink(machine_, kMenu + "Demo.lnk", kApp + "demo.exe", kApp + "bin", "", 0, "",
                              kApp + "demo.ico,3", "/open \"C:\\My Files\\a b.txt\""));
  EXPECT_THAT(testing::TraceTextsSince(trace_, from), Contains("D:create link: Demo.lnk"));
  auto info = LnkInfo(machine_, kMenu + "Demo.lnk");
  EXPECT_EQ(info["Local path"], kApp + "demo.exe");
  EXPECT_EQ(info["Working directory"], kApp + "bin");
  EXPECT_EQ(info["Command line arguments"], "/open \"C:\\My Files\\a b.txt\"");
  EXPECT_EQ(info["Icon location"], kApp + "demo.ico");
  EXPECT_EQ(info["Icon index"], "3");
  // This is the size of demo.exe as written by SetUp, not that of the shortcut.
  EXPECT_EQ(info["File size"], "5000 bytes");
}

TEST_F(ShellLinkTest, OptionalPartsAreLeftOutAndAnIconWithoutIndexHasIndexZero) {
  ASSERT_TRUE(CreateShellLink(machine_, kMenu + "Bare.lnk", kApp + "demo.exe", "", "", 0, "", "", ""));
  auto bare = LnkInfo(machine_, kMenu + "Bare.lnk");
  EXPECT_EQ(bare["Local path"], kApp + "demo.exe");
  // count is used because operator[] would insert an empty field, which looks the same as one
  // printed without a value.
  EXPECT_EQ(bare.count("Working directory"), 0u);
  EXPECT_EQ(bare.count("Command line arguments"), 0u);
  EXPECT_EQ(bare.count("Icon location"), 0u);

  ASSERT_TRUE(CreateShellLink(machine_, kMenu + "Icon.lnk", kApp + "demo.exe", "", "", 0, "", kApp + "demo.exe", ""));
  auto icon = LnkInfo(machine_, kMenu + "Icon.lnk");
  EXPECT_EQ(icon["Icon location"], kApp + "demo.exe");
  EXPECT_EQ(icon["Icon index"], "0");
}

// Finds the property store block (signature 0xA0000009) among the extra data.
TEST_F(ShellLinkTest, AnAppIdIsStoredAsTheAppUserModelIdProperty) {
  ASSERT_TRUE(CreateShellLink(machine_, kMenu + "App.lnk", kApp + "demo.exe", "", "Velmora.Suite.142", 0, "", "", ""));
  std::string bytes = GetFile(machine_, kMenu + "App.lnk");
  // The explicit length keeps the two zero bytes, at which a plain C string would end. The
  // signature is stored low byte first.
  const std::string signature("\x09\x00\x00\xA0", 4);
  size_t at = bytes.find(signature);
  ASSERT_NE(at, std::string::npos);
  // The size field is the four bytes in front of the signature. Reading two of them is enough for
  // a block below 65536 bytes.
  size_t block = at - 4;
  uint32_t blockSize = uint8_t(bytes[block]) | uint8_t(bytes[block + 1]) << 8;
  // The block and the terminal block end the file.
  EXPECT_EQ(block + blockSize + 4, bytes.size());
  // Offsets in store count from the end of the signature: storage size at 0, 1SPS at 4, property
  // set at 8, value size at 24, property id at 28, a reserved byte at 32, type at 33, padding at
  // 35, text length at 37 and the text at 41.
  std::string store = bytes.substr(at + 4);
  EXPECT_EQ(store.substr(4, 4), "1SPS");
  EXPECT_EQ(store.substr(8, 16), std::string("\x55\x28\x4C\x9F\x79\x9F\x39\x4B\xA8\xD0\xE1\xD4\x2D\xE1\xD5\xF3", 16));
  // Property id 5, VT_LPWSTR, length with the terminator, the text.
  EXPECT_EQ(store.substr(28, 4), std::string("\x05\0\0\0", 4));
  EXPECT_EQ(store.substr(33, 2), std::string("\x1F\0", 2));
  // 0x12 is 18: the 17 characters of Velmora.Suite.142 and the terminator, which fill 36 bytes in
  // UTF-16.
  EXPECT_EQ(store.substr(37, 4), std::string("\x12\0\0\0", 4));
  EXPECT_EQ(store.substr(41, 36), Utf16LeBytes(u"Velmora.Suite.142") + std::string(2, '\0'));

  ASSERT_TRUE(CreateShellLink(machine_, kMenu + "NoApp.lnk", kApp + "demo.exe", "", "", 0, "", "", ""));
  EXPECT_EQ(GetFile(machine_, kMenu + "NoApp.lnk").find(signature), std::string::npos);
  EXPECT_EQ(LnkInfo(machine_, kMenu + "App.lnk")["Local path"], kApp + "demo.exe");
}

TEST_F(ShellLinkTest, AUrlTargetIsCopiedNotLinked) {
  PutFile(machine_, kApp + "Home Page.URL", "[InternetShortcut]\r\nURL=https://example.com/\r\n");
  // The target's extension is recognised in capitals too, and the copy is saved as .url in place
  // of the .lnk asked for.
  EXPECT_TRUE(CreateShellLink(machine_, kMenu + "Web\\Home.lnk", kApp + "Home Page.URL", "", "App", 0, "", "", ""));
  EXPECT_EQ(GetFile(machine_, kMenu + "Web\\Home.url"), "[InternetShortcut]\r\nURL=https://example.com/\r\n");
  EXPECT_FALSE(std::filesystem::exists(ToHostPath(machine_, kMenu + "Web\\Home.lnk")));
}

// Joins two bytes into one unit, low byte first, after the byte order mark: 5B 00 becomes "[". The
// casts to uint8_t stop bytes above 7F from being sign-extended. The mark is checked with EXPECT
// because ASSERT works only in functions that return void.
std::string DesktopIniText(TMachine& machine, const std::string& folder) {
  std::string bytes = GetFile(machine, folder + "desktop.ini");
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  std::u16string units;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) units += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
  return Utf16ToUtf8(units);
}

TEST_F(ShellLinkTest, LocalizedNamesAreRecordedInTheFoldersDesktopIni) {
  std::string module = kApp + "Resources.dll";
  ASSERT_TRUE(CreateShellLink(machine_, kMenu + "Demo.lnk", kApp + "demo.exe", "", "", 101, module, "", ""));
  ASSERT_TRUE(CreateShellLink(machine_, kMenu + "Tools.lnk", kApp + "demo.exe", "", "", 102, module, "", ""));
  // Setting a name again replaces it (names ignore case).
  ASSERT_TRUE(SetLocalizedLinkName(machine_, kMenu + "demo.LNK", module, 103));
  // Resource ids are written with a minus sign. The replaced entry takes the new spelling demo.LNK
  // as well as the new id, and no second line for the old name remains.
  EXPECT_EQ(DesktopIniText(machine_, kMenu),
            "[LocalizedFileNames]\r\ndemo.LNK=@" + module + ",-103\r\nTools.lnk=@" + module + ",-102\r\n");
}

TEST_F(ShellLinkTest, AnExistingDesktopIniKeepsItsOtherSections) {
  // This file is single-byte text without a mark, while the result is read back as UTF-16, so the
  // update changes the encoding but keeps the lines.
  PutFile(machine_, kMenu + "desktop.ini", "[.ShellClassInfo]\r\nIconResource=x.dll,1\r\n\r\n[Other]\r\na=b\r\n");
  ASSERT_TRUE(SetLocalizedLinkName(machine_, kMenu + "Demo.lnk", "C:\\r.dll", 7));
  EXPECT_EQ(DesktopIniText(machine_, kMenu),
            "[.ShellClassInfo]\r\nIconResource=x.dll,1\r\n\r\n[Other]\r\na=b\r\n[LocalizedFileNames]\r\n"
            "Demo.lnk=@C:\\r.dll,-7\r\n");
}

TEST_F(ShellLinkTest, ALinkThatCannotBeSavedIsReported) {
  // A file cannot hold entries, so the folder for the link cannot be created.
  PutFile(machine_, "C:\\blocker", "a file where the folder should be");
  size_t from = trace_.TraceLines().size();
  EXPECT_FALSE(CreateShellLink(machine_, "C:\\blocker\\Demo.lnk", kApp + "demo.exe", "", "", 0, "", "", ""));
  auto texts = testing::TraceTextsSince(trace_, from);
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("V:save link failed -"); }));
}

}  // namespace
}  // namespace velmora
