// Command lines of setup: Windows splitting never fails and a quoted argument
// list splits back into the same arguments; the options parser takes every
// argument list that splitting yields without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> program = SplitCommandLine(text);
  std::vector<std::string> arguments = SplitArguments(text);
  std::string line;
  for (const std::string& a : arguments) line += QuoteArgument(a) + " ";
  if (SplitArguments(line) != arguments) std::abort();

  if (!program.empty()) program.erase(program.begin());
  ParseSetupOptions(program);
  ParseSetupOptions(arguments);
  return 0;
}
