// velmora-machine: the machine tool.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>

#include "base/errors.h"
#include "base/trace_log.h"
#include "machine_tool.h"
#include "platform/assembly_cache.h"
#include "platform/machine/files.h"
#include "platform/machine/host.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_lock.h"
#include "platform/machine/paths.h"
#include "velmora_version.h"

namespace velmora {
namespace {

const std::string kUsage = std::string(
    "usage: velmora-machine COMMAND ...\n"
    "  init [--no-netfx] [--netfx-version 4.5.2|4.6.1|...] [--vs VS100,VS110,VS120,VS140]\n"
    "       [--express VS100,...|VCSExpress\\10.0,...]\n"
    "  reg query KEY [/v NAME | /ve] [/s] [/reg:32|/reg:64]\n"
    "  reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f] [/reg:32|/reg:64]\n"
    "  reg delete KEY [/v NAME | /ve] [/f] [/reg:32|/reg:64]\n"
    "  reg export [KEY] [FILE]\n"
    "  reboot        carries out PendingFileRenameOperations\n"
    "  journal       prints the journal of the .NET tool stand-ins\n"
    "  gac list      lists the assemblies in the assembly cache\n"
    "  programs      lists the installed programs (the uninstall entries)\n"
    "  uninstall NAME [ARGUMENT...]\n"
    "                runs the UninstallString of the program NAME (display or entry name)\n"
    "                with the ARGUMENTs appended (e.g. /Q -U); exits with its exit code\n"
    "  --help, --version\n") +
                            TMachine::kRootHelpText;

std::string ProgramFolder() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, size_t(n));
  return path.substr(0, path.rfind('/'));
}

int RebootCommand(TMachine& machine) {
  std::vector<std::string> results;
  bool ok = RunPendingFileRenameOperations(machine, results);
  for (const auto& line : results) std::cout << line << "\n";
  if (results.empty()) std::cout << "no pending file operations\n";
  return ok ? 0 : 1;
}

int JournalCommand(TMachine& machine) {
  std::ifstream journal(machine.RootPath("journal.log"), std::ios::binary);
  if (journal) std::cout << journal.rdbuf();
  return 0;
}

// The installed entries of the assembly cache: the display name, then the
// store root and the file.
int GacListCommand(TMachine& machine) {
  size_t count = 0;
  for (const TStoreEntry& entry : TAssemblyStore(machine).Entries()) {
    if (!entry.Installed()) continue;
    std::cout << entry.DisplayName() << "\n    " << GacRootName(entry.root) << "  " << entry.file << "\n";
    ++count;
  }
  std::cout << "Number of items = " << count << "\n";
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (first == "--version") {
    std::cout << "velmora-machine (velmora-setup) " << kProjectVersion << "\n";
    return 0;
  }
  std::string command = argv[1];
  TArguments args(argv + 2, argv + argc);
  TTraceLog trace;
  TMachine machine(TMachine::DefaultRoot(), trace);
  // Commands that change the machine wait for a running setup, as setups
  // wait for each other (uninstall takes the lock itself: the setup it
  // starts needs it).
  const bool changes = command == "init" || command == "reboot" ||
                       (command == "reg" && !args.empty() && (args[0] == "add" || args[0] == "delete"));
  std::unique_ptr<TMachineLock> lock;
  if (changes) {
    lock = std::make_unique<TMachineLock>(machine, std::chrono::seconds(3));
    if (!lock->Held()) {
      if (lock->Busy())
        std::cerr << "velmora-machine: another program is changing the machine " << machine.Root() << "\n";
      else
        std::cerr << "velmora-machine: the machine " << machine.Root() << " cannot be changed: " << lock->Error()
                  << "\n";
      return 1;
    }
  }
  int exitCode = 2;
  if (command == "init")
    exitCode = InitCommand(machine, args, ProgramFolder());
  else if (command == "reg")
    exitCode = RegCommand(machine, args);
  else if (command == "reboot" && args.empty())
    exitCode = RebootCommand(machine);
  else if (command == "journal" && args.empty())
    exitCode = JournalCommand(machine);
  else if (command == "gac" && args.size() == 1 && args[0] == "list")
    exitCode = GacListCommand(machine);
  else if (command == "programs")
    exitCode = ProgramsCommand(machine, args);
  else if (command == "uninstall")
    exitCode = UninstallCommand(machine, args);
  else
    std::cerr << kUsage;
  // What the machine layer recorded on the way (a registry store that cannot
  // be opened, a failed commit) is said, and fails the command.
  for (const std::string& error : trace.RecordedErrors()) std::cerr << "velmora-machine: " << error << "\n";
  if (exitCode == 0 && trace.HasErrors()) exitCode = 1;
  return exitCode;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  velmora::IgnoreFileSizeSignal();
  try {
    return velmora::Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "velmora-machine: " << e.what() << "\n";
    return 1;
  }
}
