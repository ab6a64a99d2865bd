/*
 * Checks how a parameter list becomes a TSetupOptions and how a /Q value splits into two pipe
 * names. Each table row is parsed into a new result, so no row depends on another. A value that
 * cannot be used is reported as text in badValue, while the other fields stay readable: "/QUIET"
 * sets quiet and also counts as a bad /Q value.
 */
#include <gtest/gtest.h>

#include "app/options.h"

namespace velmora {
namespace {

// The rows accept "/" and "-" as well as upper and lower case. When an option is repeated the
// first one wins, so D:\Dev is kept over E:\Other.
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
      {{"/Q=out;in", "Grids", "-Charts", "Reports"}, true, false, false, false, false, "", "out;in", 0,
       {"Grids", "Reports"}},
      {{"-Rebuild"}, false, true, false, false, false, "", "", 0, {}},  // "-R" prefix
  };
  for (const Case& c : cases) {
    TSetupOptions o = ParseSetupOptions(c.parameters);
    // Names the failing row by its first parameter; the row without parameters has none to index.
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
    // A missing or unrecognized value need not be an error: "/LOCALE" leaves 0 and "/EULA=yes"
    // leaves the licence unaccepted. The unknown switch "-Charts" is neither reported nor kept as
    // a plain argument.
    EXPECT_TRUE(o.badValue.empty()) << where << ": " << o.badValue;
  }
}

// After the matched "Q" one character is skipped as the separator, whatever it is. Here that is
// "U", which leaves "IET" as the value.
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

// The locale must be a whole number that fits int32_t, so trailing letters and 99999999999 are
// refused. A /Q value needs exactly two names, neither of them empty.
TEST(SetupOptionsParsing, BadValuesAreDescribed) {
  struct Case {
    std::vector<std::string> parameters;
    std::string mentions;
  } cases[] = {
      {{"/LOCALE=de"}, "/LOCALE"},
      {{"/LOCALE=10x"}, "/LOCALE"},
      {{"/LOCALE=99999999999"}, "/LOCALE"},
      {{"/Q=onlyone"}, "/Q"},
      {{"/Q=a;b;c"}, "/Q"},
      {{"/Q=;in"}, "/Q"},
      {{"/QUIET"}, "/Q"},  // matches /Q by prefix; its value "IET" names one pipe
  };
  for (const Case& c : cases) {
    TSetupOptions o = ParseSetupOptions(c.parameters);
    EXPECT_NE(o.badValue.find(c.mentions), std::string::npos) << c.parameters[0] << ": " << o.badValue;
  }
}

TEST(ControllerPipeNames, QuotedNamesAndBlanks) {
  std::string out, in;
  // Quotes keep the blank inside a name, and the blank after ";" does not produce an empty name.
  ASSERT_TRUE(SplitControllerPipeNames("\"my out\"; in", out, in));
  EXPECT_EQ(out, "my out");
  EXPECT_EQ(in, "in");
  ASSERT_TRUE(SplitControllerPipeNames("a b", out, in));  // a blank separates like ";"
  EXPECT_EQ(out, "a");
  EXPECT_EQ(in, "b");
}

}  // namespace
}  // namespace velmora
