/*
 * Checks how a product's version and names turn into the folders, titles and registry keys of its
 * bundle, and how a bundle's state is kept in the registry. The pure tests fill a TProductInfo,
 * build TBundleAttributes from it and TBundlePaths from those plus a fixed set of shell folders,
 * then compare the resulting strings exactly. The log tests look for fragments in a trace log
 * instead. The registry tests run on a test machine: state is written through a 32-bit view and
 * looked at through a 64-bit one.
 */
#include "model/product_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/errors.h"
#include "base/trace_log.h"
#include "model/bundle_paths.h"
#include "platform/machine/registry.h"
#include "support/test_machine.h"

namespace velmora {
namespace {

// The folders have no trailing backslash, while the expected paths below do, so the separators are
// part of what the naming table checks. C:\PF turns up in the install folders, C:\Menu in the menu
// folders and C:\Docs in the demo folders.
const TShellFolders kShell{"C:\\PF", "C:\\Menu", "C:\\Docs", "C:\\Win\\System32"};
const std::string kUninstall = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Matches a fragment anywhere within a single line; text that the log splits over two lines is not
// found.
bool TraceHas(const TTraceLog& trace, const std::string& fragment) {
  for (const std::string& line : trace.TraceLines())
    if (line.find(fragment) != std::string::npos) return true;
  return false;
}

TEST(ProductInfo, SetVersionSplitsParts) {
  struct Case {
    const char* text;
    int32_t major, minor, build, revision;
    const char* majorMinor;
    // The major number followed by the minor text, not major * 10 + minor: "014.02" gives 1402
    // because the zero of the minor part stays and the leading zero of the major part drops out.
    int32_t number;
  } cases[] = {
      {"14.2.3", 14, 2, 3, 0, "14.2", 142},
      {"13.1", 13, 1, 0, 0, "13.1", 131},
      {"15.1.4.7", 15, 1, 4, 7, "15.1", 151},
      {"014.02", 14, 2, 0, 0, "014.02", 1402},  // MajorMinor is kept as written
  };
  for (const Case& c : cases) {
    TProductInfo info;
    info.SetVersion(c.text);
    EXPECT_EQ(info.fullVersion, c.text);
    EXPECT_EQ(info.major, c.major) << c.text;
    EXPECT_EQ(info.minor, c.minor) << c.text;
    EXPECT_EQ(info.build, c.build) << c.text;
    EXPECT_EQ(info.revision, c.revision) << c.text;
    EXPECT_EQ(info.majorMinor, c.majorMinor) << c.text;
    EXPECT_EQ(info.VersionNumber(), c.number) << c.text;
  }
}

// SetVersion parses only when the text differs from the one it holds. The 99 put in by hand
// therefore survives the repeat, and the new text 14.2.4 overwrites it with 4.
TEST(ProductInfo, SettingTheSameVersionTwiceChangesNothing) {
  TProductInfo info;
  info.SetVersion("14.2.3");
  info.build = 99;  // a changed part survives a repeated SetVersion of the same text
  info.SetVersion("14.2.3");
  EXPECT_EQ(info.build, 99);
  info.SetVersion("14.2.4");
  EXPECT_EQ(info.build, 4);
}

TEST(ProductInfo, BadVersionsAreRefused) {
  // At least a major and a minor part are needed, and each part given must be a number as a whole,
  // so a bad third or fourth part also fails the call.
  for (const char* text : {"14", "14.", ".2", "a.b", "14.2.x", "14.2.3.y", "14 .2x"}) {
    TProductInfo info;
    EXPECT_THROW(info.SetVersion(text), ESetupError) << text;
  }
}

TEST(ProductInfo, VersionNumberOfText) {
  EXPECT_EQ(VersionNumberOf("14.2"), 142);
  // Unlike SetVersion, this function does not throw on text without a usable version; it answers
  // 0, which callers can take as "no version".
  EXPECT_EQ(VersionNumberOf(""), 0);
  EXPECT_EQ(VersionNumberOf("x.1"), 0);
}

TEST(ProductInfo, LogStateDump) {
  TProductInfo info;
  info.publicName = "Components";
  info.SetVersion("14.2.3");
  info.displayVersion = "v14.2";
  info.suite = true;
  // The list is logged joined with semicolons and flags are logged as Yes or No. SuppressAsmReg is
  // not set here, so its No also pins the default.
  info.vsRegistration = {"VS100", "VS110"};
  TTraceLog trace;
  info.LogState(trace);
  EXPECT_TRUE(TraceHas(trace, ">>> ProductInfo state:"));
  EXPECT_TRUE(TraceHas(trace, "::: PublicName=Components FullVersion=14.2.3 DisplayVersion=v14.2"));
  EXPECT_TRUE(TraceHas(trace, "::: Suite=Yes VSVersions=VS100;VS110 SuppressAsmReg=No"));
}

// One row per naming case: the names, folders and registry keys of a bundle.
TEST(BundleNaming, FoldersTitlesAndKeys) {
  // From 13.2 on, the version sits in the parent folder, as in Velmora 13.2\Components; 13.1 and
  // 12.4 carry it in the bundle folder, as in Velmora\Components 13.1. The singleMajor flag takes
  // the version out of the parent folder and the bundle key. A root menu name replaces the title
  // and the menu folder in each row that has one, but the uninstall key only in the 14.2 row.
  struct Case {
    const char* name;
    const char* version;
    bool singleMajor;
    const char* rootMenuName;
    const char* defaultFolderName;
    const char* displayTitle;
    const char* programsMenu;
    const char* demosDir;
    const char* defaultInstallDir;
    const char* bundleKey;
    const char* uninstallKey;
  } cases[] = {
      {"Components", "14.2.3", false, "", "Components", "Velmora Components 14.2", "C:\\Menu\\Velmora 14.2\\",
       "C:\\Docs\\Velmora Demos 14.2\\Components\\", "C:\\PF\\Velmora 14.2\\Components\\",
       "\\SOFTWARE\\Velmora\\Components\\v14.2\\", "Velmora Components 14.2\\"},
      {"Components", "13.2", false, "", "Components", "Velmora Components 13.2", "C:\\Menu\\Velmora 13.2\\",
       "C:\\Docs\\Velmora Demos 13.2\\Components\\", "C:\\PF\\Velmora 13.2\\Components\\",
       "\\SOFTWARE\\Velmora\\Components\\v13.2\\", "Velmora Components 13.2\\"},
      {"Components", "13.1", false, "", "Components 13.1", "Velmora Components 13.1",
       "C:\\Menu\\Velmora Components 13.1\\", "C:\\Docs\\Components 13.1 Demos\\", "C:\\PF\\Velmora\\Components 13.1\\",
       "\\SOFTWARE\\Velmora\\Components\\v13.1\\", "Velmora Components 13.1\\"},
      {"Components", "12.4", false, "", "Components 12.4", "Velmora Components 12.4",
       "C:\\Menu\\Velmora Components 12.4\\", "C:\\Docs\\Components 12.4 Demos\\", "C:\\PF\\Velmora\\Components 12.4\\",
       "\\SOFTWARE\\Velmora\\Components\\v12.4\\", "Velmora Components 12.4\\"},
      {"Components", "14.2", true, "", "Components", "Velmora Components 14.2", "C:\\Menu\\Components\\",
       "C:\\Docs\\Velmora Demos\\Components\\", "C:\\PF\\Velmora\\Components\\", "\\SOFTWARE\\Velmora\\Components\\",
       "Velmora Components\\"},
      {"Components", "14.2", false, "Velmora Reporting", "Components", "Velmora Reporting",
       "C:\\Menu\\Velmora Reporting\\", "C:\\Docs\\Velmora Demos 14.2\\Components\\",
       "C:\\PF\\Velmora 14.2\\Components\\", "\\SOFTWARE\\Velmora\\Components\\v14.2\\", "Velmora Reporting\\"},
      {"Components", "13.1", true, "Velmora Tools", "Components 13.1", "Velmora Tools", "C:\\Menu\\Velmora Tools\\",
       "C:\\Docs\\Velmora Demos\\Components 13.1\\", "C:\\PF\\Velmora\\Components 13.1\\",
       "\\SOFTWARE\\Velmora\\Components\\", "Velmora Components 13.1\\"},
      {"ZENTRO", "13.1", false, "", "ZENTRO 13.1", "Velmora ZENTRO 13.1", "C:\\Menu\\Velmora ZENTRO 13.1\\",
       "C:\\Docs\\ZENTRO 13.1 Demos\\", "C:\\PF\\Velmora\\Zentrova 13.1\\", "\\SOFTWARE\\Velmora\\ZENTRO\\v13.1\\",
       "Velmora ZENTRO 13.1\\"},
      {"ZENTRO", "13.1", false, "Velmora HTML", "ZENTRO 13.1", "Velmora HTML", "C:\\Menu\\Velmora HTML\\",
       "C:\\Docs\\ZENTRO 13.1 Demos\\", "C:\\PF\\Velmora\\Zentrova 13.1\\", "\\SOFTWARE\\Velmora\\ZENTRO\\v13.1\\",
       "Velmora ZENTRO 13.1\\"},
  };
  for (const Case& c : cases) {
    // Several rows share name and version, so the flag and the root menu name are needed to tell
    // which one failed.
    SCOPED_TRACE(std::string(c.name) + " " + c.version + (c.singleMajor ? " single" : "") + " " + c.rootMenuName);
    TProductInfo info;
    info.publicName = c.name;
    info.SetVersion(c.version);
    // For 14.2.3 this gives v14.2, the form in which the versioned bundle keys end.
    info.displayVersion = "v" + info.majorMinor;
    info.singleMajor = c.singleMajor;
    info.rootMenuName = c.rootMenuName;
    // The info is filled completely before the attributes are built from it, and the paths come
    // last because they need the attributes.
    TBundleAttributes attributes(info);
    TBundlePaths paths(attributes, kShell);
    EXPECT_EQ(attributes.PublishedName(), c.name);
    EXPECT_EQ(attributes.DefaultFolderName(), c.defaultFolderName);
    EXPECT_EQ(attributes.DisplayTitle(), c.displayTitle);
    EXPECT_EQ(paths.ProgramsMenu(), c.programsMenu);
    EXPECT_EQ(paths.DemosDir(), c.demosDir);
    EXPECT_EQ(paths.DemosData(), std::string(c.demosDir) + "Data\\");
    EXPECT_EQ(paths.DefaultInstallDir(), c.defaultInstallDir);
    // The product root key holds no version in any row; the bundle key equals it when singleMajor
    // is set.
    EXPECT_EQ(attributes.ProductRootKey(), std::string("\\SOFTWARE\\Velmora\\") + c.name + "\\");
    EXPECT_EQ(attributes.BundleKey(), c.bundleKey);
    EXPECT_EQ(attributes.UninstallKey(), kUninstall + c.uninstallKey);
  }
}

TEST(BundleNaming, AttributesLogState) {
  TProductInfo info;
  info.publicName = "Components";
  info.SetVersion("13.1");
  TBundleAttributes attributes(info);
  TTraceLog trace;
  attributes.LogState(trace);
  EXPECT_TRUE(TraceHas(trace, ">>> Attributes:"));
  EXPECT_TRUE(TraceHas(trace, "::: DisplayTitle=Velmora Components 13.1"));
  // The trailing space ends the word, so a longer name that merely starts with Components would
  // not match.
  EXPECT_TRUE(TraceHas(trace, "::: PublishedName=Components "));
  EXPECT_TRUE(TraceHas(trace, "::: DefaultFolderName=Components 13.1"));
}

using VersionInfoTest = testing::MachineTest;

// What a 32-bit view writes under SOFTWARE must show up under SOFTWARE\Wow6432Node for the 64-bit
// view, which is why the second registry object opens a different path for the same data.
TEST_F(VersionInfoTest, WriteStateThenReadStateInThe32BitView) {
  const std::string key = "\\SOFTWARE\\Velmora\\Components\\v14.2\\";
  TRegistry registry(machine_, rv32, kHKLM);
  TVersionInfo written;
  // The empty text is the list of incompatible products, 3 is the build, and the setup file comes
  // before the root folder. Swapping the last two would still compile.
  written.WriteState(registry, trace_, key, "", 3, "C:\\PF\\Components\\setup.exe", "C:\\PF\\Components\\");

  TRegistry native(machine_, rv64, kHKLM);
  ASSERT_TRUE(native.OpenKeyReadOnly("\\SOFTWARE\\Wow6432Node\\Velmora\\Components\\v14.2"));
  EXPECT_EQ(native.ReadString("RootDirectory"), "C:\\PF\\Components\\");
  EXPECT_EQ(native.GetDataType("Build"), rdDword);
  EXPECT_EQ(native.ReadDword("Build"), 3u);
  EXPECT_EQ(native.ReadString("SetupFilePath"), "C:\\PF\\Components\\setup.exe");
  EXPECT_FALSE(native.ValueExists("IncompatibleProducts"));  // written only when not empty
  native.CloseKey();

  // A second write to the same key replaces the earlier values and adds the list that was left out
  // before.
  written.WriteState(registry, trace_, key, "ZENTRO;GRIDS", 4, "C:\\x\\setup.exe", "C:\\x\\");
  ASSERT_TRUE(native.OpenKeyReadOnly("\\SOFTWARE\\Wow6432Node\\Velmora\\Components\\v14.2"));
  EXPECT_EQ(native.ReadString("IncompatibleProducts"), "ZENTRO;GRIDS");
  native.CloseKey();

  TVersionInfo state;
  state.ReadState(registry, key);
  EXPECT_EQ(state.rootDirectory, "C:\\x\\");
  EXPECT_FALSE(state.notRead);
  written.WriteState(registry, trace_, key, "", 5, "C:\\y\\setup.exe", "C:\\y\\");
  state.ReadState(registry, key);  // read at most once
  EXPECT_EQ(state.rootDirectory, "C:\\x\\");
}

// A missing key is no error and still counts as read: notRead turns false, so an empty folder
// together with notRead false means that nothing was found.
TEST_F(VersionInfoTest, ReadStateOfAMissingKeyLeavesTheFolderEmpty) {
  TRegistry registry(machine_, rv32, kHKLM);
  TVersionInfo state;
  state.ReadState(registry, "\\SOFTWARE\\Velmora\\Nothing\\v1.0\\");
  EXPECT_EQ(state.rootDirectory, "");
  EXPECT_FALSE(state.notRead);
}

}  // namespace
}  // namespace velmora
