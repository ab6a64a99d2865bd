// velmora-machine: the machine tool.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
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
#include "platform/machine/transaction.h"
#include "platform/process_runner.h"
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
    "  gac list [--json]\n"
    "                lists the assemblies in the assembly cache\n"
    "  programs [--json]\n"
    "                lists the installed programs (the uninstall entries)\n"
    "  recover       rolls back the unfinished transaction a stopped setup left\n"
    "  uninstall NAME [ARGUMENT...]\n"
    "                runs the UninstallString of the program NAME (display or entry name)\n"
    "                with the ARGUMENTs appended (e.g. /Q -U); exits with its exit code\n"
    "  trust add CERT.pem | trust remove CERT.pem|THUMBPRINT | trust list\n"
    "                the machine's trusted root certificates (its ROOT store): a setup file\n"
    "                signed by a certificate that chains to one names a verified publisher\n"
    "  --help, --version\n") +
                            TMachine::kRootHelpText;

std::string ProgramFolder() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, size_t(n));
  return path.substr(0, path.rfind('/'));
}

// The result lines are printed before the outcome is judged, so a failed run still shows them and
// then exits with 1.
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

// Rolls back what a setup that died left (under the machine lock); says
// what it did. False when something could not be undone.
bool Recover(TMachine& machine, bool sayNothingWaits) {
  TRollbackResult result;
  const TProgramRunner runner = [&machine](const std::string& program, const std::string& arguments) {
    return ExecuteApp(machine, program, arguments);
  };
  if (!RecoverTransaction(machine, runner, result)) {
    if (sayNothingWaits) std::cout << "no unfinished transaction\n";
    return true;
  }
  if (result.committed) {
    std::cerr << "velmora-machine: finished the commit of a setup that was stopped while it committed\n";
    return true;
  }
  std::cerr << "velmora-machine: rolled back the unfinished transaction of a setup that was stopped: " << result.undone
            << " change(s) undone\n";
  for (const std::string& left : result.left) std::cerr << "velmora-machine: not undone: " << left << "\n";
  return result.left.empty();
}

// A read-only command tells that a stopped setup's changes wait to be undone.
void NoteWaitingTransaction(TMachine& machine) {
  if (!TransactionWaiting(machine)) return;
  TMachineLock lock(machine, std::chrono::milliseconds(0));
  if (!lock.Held()) return;  // a running setup's own transaction
  std::cerr << "velmora-machine: an unfinished transaction of a stopped setup is waiting; "
               "\"velmora-machine recover\" (or the next setup) rolls it back\n";
}

// The installed entries of the assembly cache as --json gives them, a shape
// kept stable for scripts: an object whose "assemblies" array holds one
// object per assembly with the members below, in this order; members are
// only ever added.
std::string GacJson(TMachine& machine) {
  nlohmann::ordered_json assemblies = nlohmann::ordered_json::array();
  for (const TStoreEntry& entry : TAssemblyStore(machine).Entries()) {
    if (!entry.Installed()) continue;
    assemblies.push_back({{"name", entry.name},
                          {"version", entry.version},
                          {"culture", entry.culture.empty() ? "neutral" : entry.culture},
                          {"publicKeyToken", entry.publicKeyToken},
                          {"root", GacRootName(entry.root)},
                          {"displayName", entry.DisplayName()},
                          {"file", entry.file}});
  }
  return nlohmann::ordered_json{{"assemblies", assemblies}}.dump(2) + "\n";
}

// The installed entries of the assembly cache: the display name, then the
// store root and the file.
int GacListCommand(TMachine& machine, bool json) {
  if (json) {
    std::cout << GacJson(machine);
    return 0;
  }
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
  const bool changes = command == "init" || command == "reboot" || command == "recover" ||
                       (command == "reg" && !args.empty() && (args[0] == "add" || args[0] == "delete")) ||
                       (command == "trust" && !args.empty() && (args[0] == "add" || args[0] == "remove"));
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
    // What a stopped setup left is undone before anything else changes.
    if (!Recover(machine, command == "recover") && command == "recover") return 1;
  } else if (command != "uninstall") {
    NoteWaitingTransaction(machine);
  }
  int exitCode = 2;
  if (command == "recover" && args.empty())
    exitCode = 0;
  else if (command == "init")
    exitCode = InitCommand(machine, args, ProgramFolder());
  else if (command == "reg")
    exitCode = RegCommand(machine, args);
  else if (command == "reboot" && args.empty())
    exitCode = RebootCommand(machine);
  else if (command == "journal" && args.empty())
    exitCode = JournalCommand(machine);
  else if (command == "gac" && !args.empty() && args[0] == "list" &&
           (args.size() == 1 || (args.size() == 2 && args[1] == "--json")))
    exitCode = GacListCommand(machine, args.size() == 2);
  else if (command == "programs")
    exitCode = ProgramsCommand(machine, args);
  else if (command == "uninstall")
    exitCode = UninstallCommand(machine, args);
  else if (command == "trust")
    exitCode = TrustCommand(machine, args);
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
