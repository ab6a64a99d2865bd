/*
 * Checks how TBundlePaths turns a product name, a version, four shell folders and an installation
 * folder into the folders, files and log name of an installed bundle. The fixture makes one
 * bundle, Components 14.2 in C:\App, and its tests compare the paths with tables of expected
 * texts. The libraries it owns matter where a template depends on whether the bundle is a suite.
 * Expected paths are spelled out in full, because a trailing or doubled backslash is part of the
 * result.
 */
#include "model/bundle_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "base/trace_log.h"
#include "model/library.h"

namespace velmora {
namespace {

// The folders have no trailing backslash, though folders built from them do. In the expected texts
// they are, in this order, the base of the default installation folder, of the menu, of the demos,
// and of [WINSYS32].
const TShellFolders kShell{"C:\\PF", "C:\\Menu", "C:\\Docs", "C:\\Win\\System32"};

bool TraceHas(const TTraceLog& trace, const std::string& fragment) {
  for (const std::string& line : trace.TraceLines())
    if (line.find(fragment) != std::string::npos) return true;
  return false;
}

class BundlePathsTest : public ::testing::Test {
 protected:
  BundlePathsTest() : attributes_(Info("Components", "14.2")), paths_(attributes_, kShell) {
    paths_.SetInstallDir("C:\\App");
  }
  static TProductInfo Info(const std::string& name, const std::string& version) {
    TProductInfo info;
    info.publicName = name;
    info.SetVersion(version);
    // SetVersion comes first because majorMinor is read here. The leading v shows which version
    // text a folder name uses: the expected names have 14.2, not v14.2.
    info.displayVersion = "v" + info.majorMinor;
    return info;
  }
  TLibrary& AddLibrary(const std::string& name) {
    auto library = std::make_unique<TLibrary>(&libraries_);
    library->name = name;
    TLibrary& added = *library;
    libraries_.Add(std::move(library));
    return added;
  }
  TLibraries libraries_;
  // Must stand before paths_: members are constructed in declaration order, and paths_ is built
  // from attributes_.
  TBundleAttributes attributes_;
  TBundlePaths paths_;
};

TEST_F(BundlePathsTest, FoldersAndFilesBelowTheInstallationFolder) {
  EXPECT_EQ(paths_.InstallDir(), "C:\\App\\");
  // SetupCopy takes just the file name from this path and puts it below the installation folder.
  paths_.SetSetupPath("Z:\\home\\u\\Downloads\\setup.exe");
  struct Case {
    std::string actual, expected;
  } cases[] = {
      {paths_.Bin(), "C:\\App\\Bin\\"},
      {paths_.Framework(), "C:\\App\\Bin\\Framework\\"},
      {paths_.Silverlight(), "C:\\App\\Bin\\Silverlight\\"},
      {paths_.WinRT(), "C:\\App\\Bin\\WinRT\\"},
      {paths_.System(), "C:\\App\\System\\"},
      {paths_.Tools(), "C:\\App\\Tools\\"},
      {paths_.Sources(), "C:\\App\\Sources\\"},
      {paths_.Support(), "C:\\App\\Support\\"},
      {paths_.Lessons(), "C:\\App\\Lessons\\"},
      {paths_.ASPnetClient(), "C:\\App\\ASPnetClient\\"},
      {paths_.ToolboxTool(), "C:\\App\\Tools\\toolboxcreator.exe"},
      {paths_.ToolboxSettingsName(), "toolboxcreator.ini"},
      {paths_.EulaFile(), "C:\\App\\Support\\eula.txt"},
      {paths_.SetupCopy(), "C:\\App\\setup.exe"},
      {paths_.DemosBin(), "C:\\Docs\\Velmora Demos 14.2\\Components\\Bin\\"},
      {paths_.DemosBin("Grid Demos"), "C:\\Docs\\Velmora Demos 14.2\\Components\\Grid Demos\\Bin\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
  // The fixture's path had no trailing backslash and got one; this one has it and must not get a
  // second.
  paths_.SetInstallDir("D:\\Other\\");
  EXPECT_EQ(paths_.InstallDir(), "D:\\Other\\");
}

// The placeholder's folder goes to the front, and the rest of the text follows with the
// placeholder cut out and a leading backslash dropped. So Sub\[QXASSEMBLY]\Design leaves
// Sub\\Design behind the folder, and in [QXASSEMBLY]\a[QXASSEMBLY]b both occurrences go, leaving
// ab. An empty result means that no folder applies.
TEST_F(BundlePathsTest, ResolvePlaceholder) {
  struct Case {
    const char* destTemplate;
    const char* expected;
  } cases[] = {
      {"[QXASSEMBLY]", "C:\\App\\Bin\\Framework\\"},
      {"[QXASSEMBLY]\\Design", "C:\\App\\Bin\\Framework\\Design"},
      {"Sub\\[QXASSEMBLY]\\Design", "C:\\App\\Bin\\Framework\\Sub\\\\Design"},
      {"[QXASSEMBLY]\\a[QXASSEMBLY]b", "C:\\App\\Bin\\Framework\\ab"},
      {"[SLASSEMBLY]\\x", "C:\\App\\Bin\\Silverlight\\x"},
      {"[WINRTASSEMBLY]", "C:\\App\\Bin\\WinRT\\"},
      {"[QXSRC]\\Grid", "C:\\App\\Sources\\Grid"},
      {"[QXSHAREDSRC]\\Common", "C:\\App\\Sources\\Common"},
      {"[QXWEB]\\scripts", "C:\\App\\ASPnetClient\\scripts"},
      {"[QXSYS]", "C:\\App\\System\\"},
      {"[QXSYS]\\Bin", ""},  // a whole-text placeholder at bundle level
      {"[WINSYS32]", "C:\\Win\\System32\\"},
      {"[WINSYS32]\\x", ""},
      {"[QXASSEMBLY][QXSRC]", "C:\\App\\Bin\\Framework\\[QXSRC]"},  // the first match wins
      {"[qxassembly]", ""},                                         // placeholders are case-sensitive
      {"Bin\\Framework", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(paths_.ResolvePlaceholder(c.destTemplate), c.expected) << c.destTemplate;
}

// In a suite [QXSYS] gets one more level, the component if there is one and the library's name
// otherwise: Shared or Grids. In a plain bundle neither is added. The component has no effect on
// [QXASSEMBLY]\Design, which resolves as at bundle level.
TEST_F(BundlePathsTest, ResolveDestTemplateAtLibraryLevel) {
  TLibrary& library = AddLibrary("Grids");
  struct Case {
    bool suite;
    const char* destTemplate;
    const char* component;
    const char* expected;
  } cases[] = {
      {true, "[QXSYS]\\Bin\\", "", "C:\\App\\System\\Grids\\Bin\\"},
      {true, "[QXSYS]", "Shared", "C:\\App\\System\\Shared\\"},
      {true, "Sub[QXSYS]x", "", "C:\\App\\System\\Grids\\Subx"},
      {false, "[QXSYS]\\Bin", "Shared", "C:\\App\\System\\Bin"},
      {false, "[QXSYS]", "", "C:\\App\\System\\"},
      {true, "[QXASSEMBLY]\\Design", "Shared", "C:\\App\\Bin\\Framework\\Design"},
      {true, "[WINSYS32]", "", "C:\\Win\\System32\\"},
      {true, "nothing", "", ""},
  };
  for (const Case& c : cases) {
    libraries_.suite = c.suite;
    EXPECT_EQ(paths_.ResolveDestTemplate(library, c.destTemplate, c.component), c.expected)
        << c.destTemplate << " suite=" << c.suite;
  }
}

// A placeholder counts anywhere in the text, as x[QXSHAREDSRC] shows. Shared sources belong to the
// core group, not to the sources.
TEST(PlaceholderGroups, SourcesAndCore) {
  EXPECT_TRUE(TemplateInGroup("[QXSRC]\\x", pgSources));
  EXPECT_FALSE(TemplateInGroup("[QXSHAREDSRC]\\x", pgSources));
  for (const char* core :
       {"[WINSYS32]", "[QXASSEMBLY]", "[SLASSEMBLY]", "[WINRTASSEMBLY]", "[QXSYS]\\a", "[QXWEB]", "x[QXSHAREDSRC]"})
    EXPECT_TRUE(TemplateInGroup(core, pgCore)) << core;
  EXPECT_FALSE(TemplateInGroup("[QXSRC]", pgCore));
  EXPECT_FALSE(TemplateInGroup("Bin", pgCore));
}

// A display name that is blank after trimming falls back to the target's file name without its
// last extension, so Manual.v2.chm gives Manual.v2.
TEST_F(BundlePathsTest, MenuCaptionsAndShortcutFiles) {
  struct Case {
    const char* displayName;
    const char* target;
    const char* caption;
  } cases[] = {
      {"  Grid Demo ", "Demos\\Grid\\Demo.exe", "Grid Demo"},
      {"   ", "Demos\\Grid\\Grid Explorer.exe", "Grid Explorer"},
      {"", "Help\\Manual.v2.chm", "Manual.v2"},
      {"", "Readme", "Readme"},
  };
  for (const Case& c : cases) {
    TMenuEntry entry;
    entry.displayName = c.displayName;
    entry.target = c.target;
    EXPECT_EQ(TBundlePaths::MenuCaption(entry), c.caption) << c.target;
  }
  TMenuEntry entry;
  entry.target = "Demos\\Grid\\Demo.exe";
  entry.menuFolder = "Grids";
  EXPECT_EQ(paths_.MenuFolder(entry), "C:\\Menu\\Velmora 14.2\\Grids\\");
  EXPECT_EQ(paths_.ShortcutFile(entry), "C:\\Menu\\Velmora 14.2\\Grids\\Demo.lnk");
  EXPECT_EQ(entry.Part(), ppCoreFiles);  // "\Demos\" needs a folder before it
  entry.target = "Grid\\Demos\\Demo.exe";
  // An empty menu folder must not leave an empty level, that is a doubled backslash, in the
  // shortcut's path.
  entry.menuFolder = "";
  EXPECT_EQ(paths_.ShortcutFile(entry), "C:\\Menu\\Velmora 14.2\\Demo.lnk");
  EXPECT_EQ(entry.Part(), ppDemos);
}

// Without a folder on the command line the number of bundles plays no part. With one, a single
// bundle goes straight into it, while several get a subfolder each; that subfolder's name carries
// the version for 13.1 but not for 14.2.
TEST(BundleInstallFolder, ChoiceFromCommandLineAndBundleCount) {
  struct Case {
    const char* name;
    const char* version;
    const char* commandLine;
    size_t bundles;
    const char* expected;
  } cases[] = {
      {"Components", "14.2", "", 1, "C:\\PF\\Velmora 14.2\\Components\\"},
      {"Components", "14.2", "", 3, "C:\\PF\\Velmora 14.2\\Components\\"},
      {"Components", "14.2", "D:\\Tools", 1, "D:\\Tools\\"},
      {"Components", "14.2", "D:\\Tools\\", 2, "D:\\Tools\\Components\\"},
      {"Components", "13.1", "D:\\Tools", 2, "D:\\Tools\\Components 13.1\\"},
      {"ZENTRO", "13.1", "D:\\Tools", 2, "D:\\Tools\\Zentrova 13.1\\"},
      {"ZENTRO", "13.1", "D:\\Tools", 1, "D:\\Tools\\"},
  };
  for (const Case& c : cases) {
    TProductInfo info;
    info.publicName = c.name;
    info.SetVersion(c.version);
    TBundleAttributes attributes(info);
    TBundlePaths paths(attributes, kShell);
    EXPECT_EQ(paths.InitialInstallDir(c.commandLine, c.bundles), c.expected) << c.name << " " << c.commandLine;
  }
}

TEST_F(BundlePathsTest, LogState) {
  TTraceLog trace;
  paths_.LogState(trace);
  EXPECT_TRUE(TraceHas(trace, ">>> BundlePaths state:"));
  EXPECT_TRUE(TraceHas(trace, "::: InstallDir=C:\\App\\"));
  EXPECT_TRUE(TraceHas(trace, "::: programsmenu=C:\\Menu\\Velmora 14.2\\"));
  EXPECT_TRUE(TraceHas(trace, "::: DemosDir=C:\\Docs\\Velmora Demos 14.2\\Components\\"));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(SetupLogName, OnlyAProgramExtensionIsReplaced) {
  struct Case {
    const char* copy;
    const char* log;
  } cases[] = {
      {"C:\\App\\setup.exe", "C:\\App\\setup.log"},
      {"C:\\App\\SETUP.EXE", "C:\\App\\SETUP.log"},
      {"C:\\App\\install.cmd", "C:\\App\\install.log"},
      {"C:\\App\\setup-inkwell-2.0.2", "C:\\App\\setup-inkwell-2.0.2.log"},  // ".2" is part of the version
      {"C:\\App\\setup-suite", "C:\\App\\setup-suite.log"},
      {"C:\\App 2.0\\setup", "C:\\App 2.0\\setup.log"},  // a point in the folder is no extension
      {"C:\\App\\suite-full.exe.part", "C:\\App\\suite-full.exe.part.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(TBundlePaths::SetupLogOf(c.copy), c.log) << c.copy;
}

}  // namespace
}  // namespace velmora
