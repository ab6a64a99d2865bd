// Windows command-line splitting: never fails, and a quoted argument list
// splits back into the same arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  velmora::SplitCommandLine(text);
  std::vector<std::string> arguments = velmora::SplitArguments(text);
  std::string line;
  for (const std::string& a : arguments) line += velmora::QuoteArgument(a) + " ";
  if (velmora::SplitArguments(line) != arguments) std::abort();
  return 0;
}
