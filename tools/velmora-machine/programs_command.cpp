// velmora-machine programs / uninstall: the machine's list of installed
// programs (the uninstall entries of both registry views, as a control panel
// shows them) and the removal of one of them through its UninstallString.
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "machine_tool.h"
#include "platform/command_line.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_lock.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"
#include "platform/process_runner.h"

namespace velmora {
namespace {

constexpr const char* kUninstallKey = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct TUninstallEntry {
  TRegView view = rv32;
  std::string key;  // the subkey's name
  std::string name, version, publisher, folder, uninstallString;
};

const char* ViewName(TRegView view) { return view == rv32 ? "32-bit" : "64-bit"; }

// The folder of the entry: its InstallLocation, else the folder of the
// program its UninstallString starts (setup keeps its copy there).
std::string InstallFolder(TRegistry& registry, const std::string& uninstallString) {
  std::string location = registry.ReadString("InstallLocation");
  if (!location.empty()) return location;
  std::vector<std::string> argv = SplitCommandLine(uninstallString);
  if (argv.empty()) return "";
  size_t slash = argv[0].find_last_of('\\');
  return slash == std::string::npos ? "" : argv[0].substr(0, slash + 1);
}

// Entries as a control panel lists them: those with a DisplayName that are
// not marked as system components. The 32-bit view first; each view's
// entries in key order.
std::vector<TUninstallEntry> ReadUninstallEntries(TMachine& machine) {
  std::vector<TUninstallEntry> entries;
  for (TRegView view : {rv32, rv64}) {
    TRegistry list(machine, view);
    if (!list.OpenKeyReadOnly(kUninstallKey)) continue;
    for (const std::string& key : list.GetKeyNames()) {
      TRegistry registry(machine, view);
      uint32_t systemComponent = 0;
      if (!registry.OpenKeyReadOnly(std::string(kUninstallKey) + "\\" + key)) continue;
      TUninstallEntry entry;
      entry.view = view;
      entry.key = key;
      if (!registry.TryReadString("DisplayName", entry.name) || entry.name.empty()) continue;
      if (registry.TryReadDword("SystemComponent", systemComponent) && systemComponent != 0) continue;
      registry.TryReadString("DisplayVersion", entry.version);
      registry.TryReadString("Publisher", entry.publisher);
      registry.TryReadString("UninstallString", entry.uninstallString);
      entry.folder = InstallFolder(registry, entry.uninstallString);
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// The entries whose display name or key name is the given name (ignoring case).
std::vector<TUninstallEntry> FindEntries(TMachine& machine, const std::string& name) {
  std::vector<TUninstallEntry> found;
  for (TUninstallEntry& entry : ReadUninstallEntries(machine))
    if (SameTextAscii(entry.name, name) || SameTextAscii(entry.key, name)) found.push_back(std::move(entry));
  return found;
}

// The program and the arguments of the entry's command line, the given
// extra arguments appended. An empty program when the entry has none that
// lies on the machine; `error` says why.
bool ResolveUninstallCommand(TMachine& machine, const TUninstallEntry& entry, const TArguments& extra,
                             std::string& program, std::string& arguments, std::string& error) {
  std::vector<std::string> argv = SplitCommandLine(entry.uninstallString);
  if (argv.empty() || argv[0].empty()) {
    error = "\"" + entry.name + "\" has no UninstallString";
    return false;
  }
  program = argv[0];
  if (!IsAbsoluteWindowsPath(program)) {
    error = "the uninstall program of \"" + entry.name + "\" is not a full path on the machine: " + program;
    return false;
  }
  if (!FileExists(machine, program)) {
    error = "the uninstall program of \"" + entry.name + "\" is missing: " + program +
            " (the installation's kept setup copy is gone; its entry is left over)";
    return false;
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  arguments.clear();
  for (size_t i = 1; i < argv.size(); ++i) arguments += (i > 1 ? " " : "") + QuoteArgument(argv[i]);
  return true;
}

}  // namespace

// The shape of --json, kept stable for scripts: an object whose "programs"
// array holds one object per entry with the members below, in this order;
// members are only ever added.
std::string ProgramsJson(const std::vector<TUninstallEntry>& entries) {
  nlohmann::ordered_json programs = nlohmann::ordered_json::array();
  for (const TUninstallEntry& entry : entries)
    programs.push_back({{"name", entry.name},
                        {"version", entry.version},
                        {"publisher", entry.publisher},
                        {"folder", entry.folder},
                        {"view", ViewName(entry.view)},
                        {"entry", entry.key},
                        {"uninstallString", entry.uninstallString}});
  return nlohmann::ordered_json{{"programs", programs}}.dump(2) + "\n";
}

int ProgramsCommand(TMachine& machine, const TArguments& args) {
  const bool json = args.size() == 1 && args[0] == "--json";
  if (!args.empty() && !json) {
    std::cerr << "velmora-machine programs: takes no arguments but --json\n";
    return 2;
  }
  std::vector<TUninstallEntry> entries = ReadUninstallEntries(machine);
  if (json) {
    std::cout << ProgramsJson(entries);
    return 0;
  }
  for (const TUninstallEntry& entry : entries) {
    std::cout << entry.name << "\n";
    std::cout << "    version    " << entry.version << "\n";
    std::cout << "    publisher  " << entry.publisher << "\n";
    std::cout << "    folder     " << entry.folder << "\n";
    std::cout << "    entry      " << ViewName(entry.view) << " view, " << entry.key << "\n";
  }
  std::cout << "Number of programs = " << entries.size() << "\n";
  return 0;
}

int UninstallCommand(TMachine& machine, const TArguments& args) {
  if (args.empty()) {
    std::cerr << "velmora-machine uninstall: NAME is missing\n";
    return 2;
  }
  const std::string& name = args[0];
  const TArguments extra(args.begin() + 1, args.end());
  std::string program, arguments, error;
  {
    // The entry is read as no setup is changing it. The lock is released
    // before the uninstall program starts: it is a setup, which takes the
    // lock itself.
    TMachineLock lock(machine, std::chrono::seconds(3));
    if (!lock.Held()) {
      if (lock.Busy())
        std::cerr << "velmora-machine: another program is changing the machine " << machine.Root() << "\n";
      else
        std::cerr << "velmora-machine: the machine " << machine.Root() << " cannot be changed: " << lock.Error()
                  << "\n";
      return 1;
    }
    std::vector<TUninstallEntry> found = FindEntries(machine, name);
    if (found.empty()) {
      std::cerr << "velmora-machine uninstall: no installed program is named \"" << name
                << "\" (velmora-machine programs lists them)\n";
      return 1;
    }
    if (found.size() > 1) {
      std::cerr << "velmora-machine uninstall: several installed programs are named \"" << name << "\":\n";
      for (const TUninstallEntry& entry : found)
        std::cerr << "    " << ViewName(entry.view) << " view, " << entry.key << "\n";
      return 1;
    }
    if (!ResolveUninstallCommand(machine, found[0], extra, program, arguments, error)) {
      std::cerr << "velmora-machine uninstall: " << error << "\n";
      return 1;
    }
  }
  int exitCode = 0;
  if (!ExecuteAppAttached(machine, program, arguments, exitCode)) {
    std::cerr << "velmora-machine uninstall: cannot start " << program << "\n";
    return 1;
  }
  return exitCode;
}

}  // namespace velmora
