// velmora-machine init: the standard folders, the .NET Framework 4 registry
// keys and tool stand-ins, and Visual Studio editions on request.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>

#include "base/text.h"
#include "machine_tool.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"
#include "platform/version_resource.h"

namespace velmora {
namespace {

// One selectable .NET Framework version: name is what --netfx-version must match exactly, while
// version and release go to the registry as the Version and Release values.
struct TNetFxRelease {
  const char* name;
  const char* version;
  uint32_t release;
};

const TNetFxRelease kNetFxReleases[] = {
    {"4.5", "4.5.50709", 378389}, {"4.5.1", "4.5.50938", 378675}, {"4.5.2", "4.5.51209", 379893},
    {"4.6", "4.6.00081", 393295}, {"4.6.1", "4.6.01055", 394254}, {"4.6.2", "4.6.01586", 394802},
    {"4.7", "4.7.02053", 460798}, {"4.7.1", "4.7.02556", 461308}, {"4.7.2", "4.7.03062", 461808},
    {"4.8", "4.8.03761", 528040},
};

// Visual Studio tokens, their version and their Express editions.
struct TVisualStudio {
  // token is what --vs and --express accept, version goes into both the folder and the registry
  // key, and express lists the editions a bare token stands for, each also the stem of its exe
  // name.
  const char* token;
  const char* version;
  std::vector<const char*> express;
};

const TVisualStudio kVisualStudios[] = {
    {"VS100", "10.0", {"VBExpress", "VCSExpress", "VJSExpress", "VWDExpress"}},
    {"VS110", "11.0", {"VWDExpress", "WDExpress", "VSWinExpress"}},
    {"VS120", "12.0", {"VWDExpress", "WDExpress", "VSWinExpress"}},
    {"VS140", "14.0", {"VWDExpress", "WDExpress", "VSWinExpress"}},
};

// The Windows 10 build the machine's system files claim.
constexpr const char* kWindowsBuild = "10.0.19041.1";

// A mistake in the arguments, kept apart from other setup errors so that InitCommand can return 2
// instead of 1. Its handler has to stand before the general one, which would catch it too.
class EUsage : public ESetupError {
 public:
  using ESetupError::ESetupError;
};

// The reference points into the static table and so stays valid. The case of ASCII letters is
// ignored: vs120 finds VS120.
const TVisualStudio& FindVisualStudio(std::string_view token) {
  for (const auto& vs : kVisualStudios)
    if (SameTextAscii(vs.token, token)) return vs;
  throw EUsage("unknown Visual Studio token \"" + std::string(token) + "\" (known: VS100, VS110, VS120, VS140)");
}

// Splits at commas and semicolons and drops empty items: VS100,,VS120 gives two items, and an
// empty text gives none.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find_first_of(",;", start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

// Writes the pieces of an installation into the machine and reports them on stdout. It only refers
// to the machine, which must outlive it; standin_ is the Windows path of the one program copied
// under every tool name. A file step that fails throws with the machine's last error text.
class TProvisioner {
 public:
  TProvisioner(TMachine& machine, std::string standin) : machine_(machine), standin_(std::move(standin)) {}

  void Standin(const std::string& folder, const std::string& name) {
    if (!CreateFolders(machine_, folder)) throw ESetupError(MachineLastErrorText());
    std::string target = folder + "\\" + name;
    if (!CopyMachineFile(machine_, standin_, target)) throw ESetupError(MachineLastErrorText());
    std::cout << "  " << target << "\n";
  }

  // The system DLL whose product version is the machine's Windows version.
  void SystemFiles() {
    const std::string folder = "C:\\Windows\\System32";
    if (!CreateFolders(machine_, folder)) throw ESetupError(MachineLastErrorText());
    TVersionStrings strings;
    strings.strings = {{"FileDescription", "Windows NT BASE API Client DLL"},
                       {"FileVersion", kWindowsBuild},
                       {"ProductVersion", kWindowsBuild}};
    const std::string target = folder + "\\kernel32.dll";
    const std::string image = BuildVersionedPeImage(BuildVersionInfo({strings}, 0x0409, 0x04B0), true);
    if (!WriteMachineFile(machine_, target, image)) throw ESetupError(MachineLastErrorText());
    std::cout << "  " << target << " (" << kWindowsBuild << ")\n";
  }

  void NetFx(const TNetFxRelease& release) {
    std::cout << "provisioning .NET Framework " << release.name << " (" << release.version << ")\n";
    // The 32-bit registry view describes the Framework folder and the 64-bit view Framework64, so
    // a program of either width finds the tools of its own kind.
    for (auto [view, folderName] : {std::pair{rv32, "Framework"}, std::pair{rv64, "Framework64"}}) {
      std::string installRoot = std::string("C:\\Windows\\Microsoft.NET\\") + folderName + "\\";
      std::string folder = installRoot + "v4.0.30319";
      for (const char* tool : {"regasm.exe", "InstallUtil.exe", "ngen.exe"}) Standin(folder, tool);

      TRegistry reg(machine_, view);
      // Values go to the key opened last, so each OpenKey has to precede the writes that belong to
      // it.
      reg.OpenKey("\\SOFTWARE\\Microsoft\\.NETFramework", true);
      reg.WriteString("InstallRoot", installRoot);
      reg.OpenKey("\\SOFTWARE\\Microsoft\\.NETFramework\\Policy\\v4.0", true);
      reg.WriteString("30319", "30319-30319");
      reg.CreateKey("\\SOFTWARE\\Microsoft\\.NETFramework\\v4.0.30319\\AssemblyFoldersEx");
      // Full and Client get the same values; for 4.5.2 these are Version 4.5.51209 and Release
      // 379893.
      for (const char* flavour : {"Full", "Client"}) {
        reg.OpenKey(std::string("\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\") + flavour, true);
        reg.WriteDword("Install", 1);
        reg.WriteString("Version", release.version);
        reg.WriteString("InstallPath", folder + "\\");
        reg.WriteDword("Release", release.release);
        reg.WriteString("TargetVersion", "4.0.0");
      }
    }
  }

  // For the token VS120 the caller passes version 12.0, and InstallDir then names the Common7\IDE
  // folder below Microsoft Visual Studio 12.0. Editions of one version share that folder and
  // differ in their exe and key. Only the 32-bit registry view is written.
  void Edition(const std::string& version, const std::string& key, const std::string& exeName) {
    std::string folder = "C:\\Program Files (x86)\\Microsoft Visual Studio " + version + "\\Common7\\IDE";
    std::cout << "provisioning " << key << "\n";
    Standin(folder, exeName);
    TRegistry reg(machine_, rv32);
    reg.OpenKey(key, true);
    reg.WriteString("InstallDir", folder + "\\");
  }

 private:
  TMachine& machine_;
  std::string standin_;
};

}  // namespace

int InitCommand(TMachine& machine, const TArguments& args, const std::string& programFolder) {
  bool netfx = true;
  std::string netfxVersion = "4.5.2";
  std::vector<std::string> full, express;
  try {
    for (size_t i = 0; i < args.size(); ++i) {
      // Steps i onto the option's value, so the loop's own ++i moves past both. The bound is
      // checked before i changes, which lets the error name the option.
      auto value = [&]() -> const std::string& {
        if (i + 1 >= args.size()) throw EUsage(args[i] + " needs a value");
        return args[++i];
      };
      if (args[i] == "--no-netfx")
        netfx = false;
      else if (args[i] == "--netfx-version")
        netfxVersion = value();
      else if (args[i] == "--vs")
        for (auto& item : SplitList(value())) full.push_back(item);
      else if (args[i] == "--express")
        for (auto& item : SplitList(value())) express.push_back(item);
      else
        throw EUsage("unknown option " + args[i]);
    }
    // The version is looked up even with --no-netfx, so an unknown one is refused in that case as
    // well.
    const TNetFxRelease* release = nullptr;
    for (const auto& candidate : kNetFxReleases)
      if (netfxVersion == candidate.name) release = &candidate;
    if (!release) throw EUsage("unknown .NET Framework version " + netfxVersion);
    // Called only for its exception: a wrong --vs token ends the command before anything is
    // written to the machine.
    for (auto& token : full) FindVisualStudio(token);

    // Beside the program in the build tree; below lib/ of an installation.
    std::string standinHost = programFolder + "/velmora-netfx-standin";
    if (::access(standinHost.c_str(), X_OK) != 0)
      standinHost = std::filesystem::path(programFolder + "/" VELMORA_INSTALLED_STANDIN_DIR "/velmora-netfx-standin")
                        .lexically_normal();
    if (::access(standinHost.c_str(), X_OK) != 0)
      throw ESetupError("the .NET tool stand-in is missing: " + standinHost);
    TProvisioner provision(machine, ToWindowsPath(machine, standinHost));
    std::cout << "machine " << machine.Root() << "\n";
    // Lives until the try block is left, so it spans all the registry writes below.
    TRegistryBatch batch(machine);
    provision.SystemFiles();
    if (netfx) provision.NetFx(*release);
    for (auto& token : full) {
      const auto& vs = FindVisualStudio(token);
      provision.Edition(vs.version, std::string("\\SOFTWARE\\Microsoft\\VisualStudio\\") + vs.version, "devenv.exe");
    }
    for (auto& item : express) {
      size_t slash = item.find('\\');
      // A bare token such as VS100 adds all four of its Express editions; with a backslash,
      // VCSExpress\10.0 adds only VCSExpress.exe for version 10.0.
      if (slash == std::string::npos) {
        const auto& vs = FindVisualStudio(item);
        for (const char* edition : vs.express)
          provision.Edition(vs.version, std::string("\\SOFTWARE\\Microsoft\\") + edition + "\\" + vs.version,
                            std::string(edition) + ".exe");
      } else {
        std::string edition = item.substr(0, slash), version = item.substr(slash + 1);
        if (edition.empty() || version.empty()) throw EUsage("bad Express edition \"" + item + "\"");
        provision.Edition(version, "\\SOFTWARE\\Microsoft\\" + item, edition + ".exe");
      }
    }
    return 0;
  } catch (const EUsage& e) {
    std::cerr << "velmora-machine init: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "velmora-machine init: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace velmora
