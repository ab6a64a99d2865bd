// The man pages render with man -l, name their program, and document every
// option that the program's --help lists.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace velmora::testing {
namespace {

// The page as a reader sees it, as one line: words that the formatter
// hyphenated at a line end are joined again, blanks collapsed.
std::string Flattened(std::string text) {
  text = std::regex_replace(text, std::regex("\xE2\x80\x90\n\\s*"), "");
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

// The options a --help text names: "--word", "/WORD", "-X".
std::set<std::string> OptionsOf(const std::string& help) {
  std::set<std::string> options;
  std::regex option("(^|[\\s\\[|,])(--[a-z][a-z-]*|/[A-Za-z][A-Za-z]*|-[A-Za-z])(?=[\\s\\]|,=:]|$)");
  for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) options.insert((*it)[2]);
  return options;
}

struct TPage {
  std::string program;
  std::string builtProgram;
};

void PrintTo(const TPage& page, std::ostream* out) { *out << page.program; }

class ManPageTest : public ::testing::TestWithParam<TPage> {};

TEST_P(ManPageTest, RendersWithNameSynopsisAndEveryOption) {
  const TPage& page = GetParam();
  const std::string file = std::string(VELMORA_MAN_DIR) + "/" + page.program + ".1";
  TCommandRun rendered = RunCommand("MANWIDTH=100 man --warnings -l '" + file + "' 2>/dev/null");
  ASSERT_EQ(rendered.exitCode, 0) << rendered.output;
  // No formatter warnings, which man prints on standard error (the page's
  // own text may speak of warnings).
  TCommandRun warnings = RunCommand("MANWIDTH=100 man --warnings -l '" + file + "' 2>&1 >/dev/null");
  EXPECT_EQ(warnings.output, "") << warnings.output;
  const std::string text = Flattened(rendered.output);
  EXPECT_NE(text.find(" NAME " + page.program + " - "), std::string::npos) << text;
  EXPECT_NE(text.find(" SYNOPSIS " + page.program + " "), std::string::npos) << text;
  EXPECT_NE(text.find(" EXIT STATUS "), std::string::npos) << text;

  TCommandRun help = RunCommand("'" + BuiltProgram(page.builtProgram) + "' --help");
  ASSERT_EQ(help.exitCode, 0) << help.output;
  const std::set<std::string> options = OptionsOf(help.output);
  EXPECT_GE(options.size(), 5u) << help.output;
  for (const std::string& option : options) EXPECT_NE(text.find(option), std::string::npos) << option;

  // The version the page names is the program's.
  TCommandRun version = RunCommand("'" + BuiltProgram(page.builtProgram) + "' --version");
  ASSERT_EQ(version.exitCode, 0);
  const std::string number = version.output.substr(version.output.rfind(' ') + 1, std::string::npos);
  EXPECT_NE(text.find("velmora-setup " + number.substr(0, number.size() - 1)), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Programs, ManPageTest,
                         ::testing::Values(TPage{"setup", "app/setup"}, TPage{"velmora-pack", "tools/bin/velmora-pack"},
                                           TPage{"velmora-machine", "tools/bin/velmora-machine"},
                                           TPage{"ctlpipe", "tools/bin/ctlpipe"}),
                         [](const auto& info) {
                           std::string name = info.param.program;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace velmora::testing
