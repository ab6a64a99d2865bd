// Windows command lines: one string that the started program splits into its
// arguments by the Microsoft C runtime rules (quotes and backslashes).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Splits a whole command line into argv. The first item is the program: when
// it starts with a double quote it ends at the next one, with no escapes.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Splits an argument string (everything after the program) into arguments.
std::vector<std::string> SplitArguments(std::string_view arguments);

// Quotes one argument so that SplitArguments gives it back unchanged.
std::string QuoteArgument(std::string_view argument);

}  // namespace velmora
