/*
 * Checks how setup's command line becomes options, from raw parameters to parsed fields, error
 * texts and pipe names. Most tests walk a table whose rows pair an input with the expected result.
 * Parsing, information requests and pipe splitting are exercised on strings alone, while the
 * install path check also needs a machine, because the drives that exist there decide the answer.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace velmora {
namespace {

// Matching ignores letter case, takes "/" or "-" as the lead and accepts "=" or ":" before a
// value. The first match of a repeated option wins: "/INSTALLPATH=D:\Dev" is kept over the later
// E:\Other, and "/EULA=no" does not withdraw an earlier Accept. Words without a lead stay in
// plainArguments in their order, so "-Charts" is left out between Grids and Reports.
TEST(SetupOptionsParsing, OptionMatching) {
  struct Case {
    std::vector<std::string> parameters;
    bool quiet, repair, uninstall, debug, eula;
    std::string installPath, pipes;
    int32_t locale;
    std::vector<std::string> plain;
  } cases[] = {
      {{}, false, false, false, false, false, "", "", 0, {}},
      {{"/q"}, true, false, false, false, false, "", "", 0, {}},
      {{"/debug", "-r", "-u"}, false, true, true, true, false, "", "", 0, {}},
      {{"/INSTALLPATH=D:\\Dev", "/INSTALLPATH=E:\\Other"}, false, false, false, false, false, "D:\\Dev", "", 0, {}},
      {{"/installpath:D:\\Dev"}, false, false, false, false, false, "D:\\Dev", "", 0, {}},
      {{"/INSTALLPATH"}, false, false, false, false, false, "", "", 0, {}},
      {{"/EULA=accept"}, false, false, false, false, true, "", "", 0, {}},
      {{"/EULA=yes"}, false, false, false, false, false, "", "", 0, {}},
      {{"/EULA=Accept", "/EULA=no"}, false, false, false, false, true, "", "", 0, {}},
      {{"/LOCALE=1031"}, false, false, false, false, false, "", "", 1031, {}},
      {{"/LOCALE"}, false, false, false, false, false, "", "", 0, {}},
      {{"/Q=out;in", "Grids", "-Charts", "Reports"},
       true,
       false,
       false,
       false,
       false,
       "",
       "out;in",
       0,
       {"Grids", "Reports"}},
      {{"-Rebuild"}, false, true, false, false, false, "", "", 0, {}},  // "-R" prefix
  };
  for (const Case& c : cases) {
    TSetupOptions o = ParseSetupOptions(c.parameters);
    // The first row has no parameters, so indexing element 0 without this check would be out of
    // range.
    std::string where = c.parameters.empty() ? "(none)" : c.parameters[0];
    EXPECT_EQ(o.quiet, c.quiet) << where;
    EXPECT_EQ(o.repair, c.repair) << where;
    EXPECT_EQ(o.uninstall, c.uninstall) << where;
    EXPECT_EQ(o.debug, c.debug) << where;
    EXPECT_EQ(o.eulaAccepted, c.eula) << where;
    EXPECT_EQ(o.installPath, c.installPath) << where;
    EXPECT_EQ(o.controllerPipeNames, c.pipes) << where;
    EXPECT_EQ(o.locale, c.locale) << where;
    EXPECT_EQ(o.plainArguments, c.plain) << where;
    // Holds for each row, so a bare "/LOCALE" or "/INSTALLPATH" counts as not given, and
    // "/EULA=yes" as not accepted, without being reported as bad.
    EXPECT_TRUE(o.badValue.empty()) << where << ": " << o.badValue;
  }
}

// "/QUIET" matches "/Q", the next character is skipped as if it were the separator, whatever it
// is, and "IET" remains as the value. The same step turns "/Q=out;in" into "out;in".
TEST(SetupOptionsParsing, PrefixMatchTakesTheRestAfterOneCharacter) {
  TSetupOptions o = ParseSetupOptions({"/QUIET"});
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.controllerPipeNames, "IET");
}

TEST(SetupOptionsParsing, SwitchesAreIndependent) {
  TSetupOptions o = ParseSetupOptions({"/SKIPVERIFY", "/skiptoolbox", "/ConfigFile"});
  EXPECT_TRUE(o.skipVerify);
  EXPECT_TRUE(o.skipToolbox);
  EXPECT_TRUE(o.writeConfigurationFiles);
  EXPECT_FALSE(o.quiet);
}

TEST(SetupOptionsParsing, BadValuesAreDescribed) {
  struct Case {
    std::vector<std::string> parameters;
    // Only the option's name is looked for, so the message can be reworded; an empty badValue
    // still fails.
    std::string mentions;
  } cases[] = {
      {{"/LOCALE=de"}, "/LOCALE"}, {{"/LOCALE=10x"}, "/LOCALE"}, {{"/LOCALE=99999999999"}, "/LOCALE"},
      {{"/Q=onlyone"}, "/Q"},      {{"/Q=a;b;c"}, "/Q"},         {{"/Q=;in"}, "/Q"},
      {{"/QUIET"}, "/Q"},  // matches /Q by prefix; its value "IET" names one pipe
  };
  // "/LOCALE" needs a whole number that fits int32_t, which 99999999999 exceeds. "/Q" with a value
  // needs exactly two names, neither of them empty.
  for (const Case& c : cases) {
    TSetupOptions o = ParseSetupOptions(c.parameters);
    EXPECT_NE(o.badValue.find(c.mentions), std::string::npos) << c.parameters[0] << ": " << o.badValue;
  }
}

TEST(SetupOptionsParsing, ParametersThatMatchNoOptionAreKeptToBeReported) {
  struct Case {
    std::vector<std::string> parameters;
    // Expected in command-line order. A misspelling such as "/SKIPTOOLBX" lands here because no
    // option name is a prefix of it, whereas "/skiptoolboxes" still matches.
    std::vector<std::string> unknown;
  } cases[] = {
      {{"/Q", "/BOGUS", "Grids"}, {"/BOGUS"}},
      {{"--verbose", "/SKIPTOOLBX", "-x"}, {"--verbose", "/SKIPTOOLBX", "-x"}},
      {{"/QUIET", "/skiptoolboxes", "-Uninstall", "/LOGFILE=x", "/locale=1031"}, {}},  // prefixes match
      {{"/INSTALLPATH=C:\\A", "/INSTALLPATH=C:\\B"}, {}},  // a second match is ignored, not unknown
      {{"Grids", "Charts"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSetupOptions(c.parameters).unknownOptions, c.unknown) << c.parameters[0];
}

TEST(SetupOptionsParsing, LogNamesTheTraceFile) {
  EXPECT_EQ(ParseSetupOptions({"/Q", "/LOG=/tmp/run.log"}).logFile, "/tmp/run.log");
  // Only the first colon separates; the one after the drive letter belongs to the value.
  EXPECT_EQ(ParseSetupOptions({"/log:C:\\Logs\\run.log"}).logFile, "C:\\Logs\\run.log");
  EXPECT_EQ(ParseSetupOptions({"/Q"}).logFile, "");
  // Unlike a bare "/LOCALE", "/LOG" without a value is an error.
  EXPECT_NE(ParseSetupOptions({"/Q", "/LOG"}).badValue.find("/LOG"), std::string::npos);
}

// Requests are compared whole, not by prefix, and found at any position: "-H" asks for help, "/H"
// and "-help" do not.
TEST(SetupOptionsParsing, HelpAndVersionRequests) {
  struct Case {
    std::vector<std::string> parameters;
    TInformationRequest request;
  } cases[] = {
      {{"--help"}, irHelp},       {{"-h"}, irHelp},       {{"/?"}, irHelp},    {{"/Q", "-H"}, irHelp},
      {{"--version"}, irVersion}, {{"/Q", "/H"}, irNone}, {{"-help"}, irNone}, {{}, irNone},
  };
  for (const Case& c : cases) EXPECT_EQ(FindInformationRequest(c.parameters), c.request);
}

class InstallPathTest : public testing::MachineTest {};

TEST_F(InstallPathTest, OnlyFoldersOfTheMachinesDrivesAreAccepted) {
  struct Case {
    std::string value;
    std::string problem;  // empty: accepted
  } cases[] = {
      {"", ""},
      {"C:\\Dev\\Velmora", ""},
      {"c:/Dev", ""},
      {"Z:\\opt\\velmora", ""},  // the host's / is drive Z:
      {"/opt/x",
       "Invalid /INSTALLPATH value \"/opt/x\": a Windows folder of the machine is expected, such as "
       "C:\\Program Files (x86)\\Velmora (the host's /opt/x is Z:\\opt\\x)"},
      {"Q:\\Foo", "Invalid /INSTALLPATH value \"Q:\\Foo\": the machine has no drive Q:"},
      {"Dev\\Velmora",
       "Invalid /INSTALLPATH value \"Dev\\Velmora\": a Windows folder of the machine with its "
       "drive is expected, such as C:\\Program Files (x86)\\Velmora"},
      {"C:Dev",
       "Invalid /INSTALLPATH value \"C:Dev\": a Windows folder of the machine with its drive is expected, "
       "such as C:\\Program Files (x86)\\Velmora"},
  };
  for (const Case& c : cases) EXPECT_EQ(InstallPathProblem(machine_, c.value), c.problem) << c.value;
  // A drive_d folder under the machine's root gives it a drive D:, which the lower-case "d:" then
  // reaches.
  std::filesystem::create_directories(machine_.Root() + "/drive_d");
  EXPECT_EQ(InstallPathProblem(machine_, "d:\\Tools"), "");
  // Climbing above the drive's root with ".." is refused.
  EXPECT_NE(InstallPathProblem(machine_, "C:\\..\\..\\x"), "");
}

TEST(ControllerPipeNames, QuotedNamesAndBlanks) {
  std::string out, in;
  // Quotes keep the blank inside "my out", while the blank after ";" is dropped.
  ASSERT_TRUE(SplitControllerPipeNames("\"my out\"; in", out, in));
  EXPECT_EQ(out, "my out");
  EXPECT_EQ(in, "in");
  ASSERT_TRUE(SplitControllerPipeNames("a b", out, in));  // a blank separates like ";"
  EXPECT_EQ(out, "a");
  EXPECT_EQ(in, "b");
}

}  // namespace
}  // namespace velmora
