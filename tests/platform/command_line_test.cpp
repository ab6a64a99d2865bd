#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct TSplitCase {
  const char* arguments;
  std::vector<std::string> expected;
};

void PrintTo(const TSplitCase& c, std::ostream* out) { *out << c.arguments; }

class SplitArgumentsTest : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(SplitArgumentsTest, FollowsTheWindowsRules) {
  EXPECT_EQ(SplitArguments(GetParam().arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitArgumentsTest,
    ::testing::Values(
        TSplitCase{"", {}}, TSplitCase{"  \t ", {}}, TSplitCase{"a b\tc", {"a", "b", "c"}},
        TSplitCase{"\"a b\" c", {"a b", "c"}},
        // Backslashes are literal unless they precede a quote.
        TSplitCase{"C:\\dir\\file.dll /x", {"C:\\dir\\file.dll", "/x"}},
        TSplitCase{"\"C:\\Program Files\\a\\\\\" next", {"C:\\Program Files\\a\\", "next"}},
        // 2n+1 backslashes and a quote: n backslashes and a literal quote.
        TSplitCase{"a\\\"b", {"a\"b"}}, TSplitCase{"a\\\\\\\"b", {"a\\\"b"}},
        // 2n backslashes and a quote: n backslashes, the quote toggles quoting.
        TSplitCase{"a\\\\\"b c\"", {"a\\b c"}},
        // A doubled quote inside quotes is one literal quote.
        TSplitCase{"\"a\"\"b\" c", {"a\"b", "c"}},
        // Quotes in the middle join parts of one argument.
        TSplitCase{"/out:\"C:\\My Files\\x.txt\" /y", {"/out:C:\\My Files\\x.txt", "/y"}},
        // An unclosed quote runs to the end.
        TSplitCase{"\"unclosed arg", {"unclosed arg"}}, TSplitCase{"\"\" x", {"", "x"}}));

TEST(SplitCommandLineTest, ProgramEndsAtTheNextQuoteWithoutEscapes) {
  EXPECT_EQ(SplitCommandLine("\"C:\\Tools\\a b\\x.exe\" /i \"p q\""),
            (std::vector<std::string>{"C:\\Tools\\a b\\x.exe", "/i", "p q"}));
  // A backslash before the closing quote of the program does not escape it.
  EXPECT_EQ(SplitCommandLine("\"C:\\dir\\\" rest"), (std::vector<std::string>{"C:\\dir\\", "rest"}));
  EXPECT_EQ(SplitCommandLine("prog.exe a"), (std::vector<std::string>{"prog.exe", "a"}));
  EXPECT_EQ(SplitCommandLine("\"C:\\x.exe\" "), (std::vector<std::string>{"C:\\x.exe"}));
  EXPECT_TRUE(SplitCommandLine("").empty());
}

TEST(QuoteArgumentTest, RoundTripsThroughSplitting) {
  const std::vector<std::string> arguments{"plain", "", "with blank", "tab\there", "quote\"inside",
                                           "C:\\ends\\with\\", "C:\\has space\\", "\\\\\"", "a\\\\b"};
  std::string line;
  for (const std::string& a : arguments) line += QuoteArgument(a) + " ";
  EXPECT_EQ(SplitArguments(line), arguments);
  EXPECT_EQ(QuoteArgument("plain"), "plain");
  EXPECT_EQ(QuoteArgument("C:\\has space\\"), "\"C:\\has space\\\\\"");
}

}  // namespace
}  // namespace velmora
