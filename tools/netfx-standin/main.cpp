// Stands in for a .NET Framework or Visual Studio tool inside the machine.
// Appends "<tool name> <arguments as received>" to <root>/journal.log and
// exits with the code in VELMORA_FAIL_<NAME> (the upper-case file name
// without extension), else 0. With VELMORA_HOLD_<NAME> naming a host file,
// it waits until that file exists before it exits, so that a test can keep
// an operation busy for as long as it needs.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/command_line.h"
#include "platform/machine/machine.h"

namespace {

std::string BaseName(const char* path) {
  std::string name = path;
  size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool AppendToJournal(const std::string& line) {
  velmora::TTraceLog trace;
  velmora::TMachine machine(velmora::TMachine::DefaultRoot(), trace);
  std::string path = machine.RootPath("journal.log");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX);
  bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}

const char* ToolSetting(const std::string& prefix, const std::string& toolName) {
  std::string stem = toolName.substr(0, toolName.rfind('.'));
  return std::getenv((prefix + velmora::UpperAscii(stem)).c_str());
}

void HoldWhileAsked(const std::string& toolName) {
  const char* release = ToolSetting("VELMORA_HOLD_", toolName);
  if (!release || !*release) return;
  while (::access(release, F_OK) != 0) ::usleep(20000);
}

int FailureCode(const std::string& toolName) {
  const char* value = ToolSetting("VELMORA_FAIL_", toolName);
  if (!value || !*value) return 0;
  char* end = nullptr;
  long code = std::strtol(value, &end, 10);
  return (end && *end == '\0') ? int(code) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tool = BaseName(argc > 0 ? argv[0] : "standin");
  std::string line = tool;
  for (int i = 1; i < argc; ++i) line += " " + velmora::QuoteArgument(argv[i]);
  if (!AppendToJournal(line + "\n")) {
    std::fprintf(stderr, "%s: cannot write the journal\n", tool.c_str());
    return 1;
  }
  HoldWhileAsked(tool);
  return FailureCode(tool);
}
