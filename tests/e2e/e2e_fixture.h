// End-to-end fixture: a fresh machine root made by velmora-machine init, a
// small suite package built with the package builder over a content tree
// written by the test, and runs of the real setup program.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "package/descriptor_encoder.h"
#include "platform/machine/files.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"
#include "support/sample_suite.h"
#include "support/test_machine.h"
#include "tools/velmora-pack/pack_builder.h"

extern char** environ;

namespace velmora::testing {

// Starts a program (argv[0] is its host path) without waiting; its output is
// discarded. Returns its process id, -1 when it cannot start.
inline pid_t SpawnQuietly(std::vector<std::string> argv) {
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The suite of the tests: a root product "Components" grouping Grids and
// Charts, which share the library Data; assemblies (the sample suite's, built
// with the project) with a satellite, a source mapping, demos with sample
// data and menu entries.
inline std::string SuiteDescriptor(const std::string& publicName, const std::string& version) {
  return Format(R"(<?xml version="1.0" encoding="utf-8"?>
<Setup Full="true" FileCount="13">
  <ProductInformation>
    <PublicName>%s</PublicName>
    <Version>%s</Version>
    <VSRegistration>VS120;VS140</VSRegistration>
  </ProductInformation>
  <Eula>TEST LICENSE

Covers: {ProductName}
Redistributable: {Redistributable}</Eula>
  <Products>
    <Product Name="Components" AddToolBoxIcons="false">
      <ProductInformation>
        <PublicName>Velmora Components</PublicName>
        <Version>%s</Version>
        <Suite>true</Suite>
      </ProductInformation>
      <SubProducts>
        <SubProduct Name="Grids" />
        <SubProduct Name="Charts" />
      </SubProducts>
    </Product>
    <Product Name="Grids" AddToolBoxIcons="false">
      <ProductInformation>
        <PublicName>Velmora Grids</PublicName>
        <Version>%s</Version>
        <DemosName>Grids</DemosName>
        <Eula>
          <ProductName>Velmora Grids</ProductName>
          <Redistributable>Velmora.Grids.dll
Velmora.Data.dll</Redistributable>
        </Eula>
      </ProductInformation>
      <SubProducts>
        <SubProduct Name="Data" />
      </SubProducts>
      <Registrations>
        <Registration FileName="Grids\Velmora.Grids.dll" RegistrationType="Assembly" Locales="de" />
      </Registrations>
      <Menu>
        <MenuItem MenuFolder="" Target="Grids\Tools\GridDesigner.exe" DisplayName="Grid Designer" Icon="GridDesigner.exe,0" />
        <MenuItem MenuFolder="Demos" Target="Grids\Demos\GridDemo.exe" DisplayName="Grid Demo" />
      </Menu>
      <Mapping>
        <CopyItem Source="Grids\Source" DestTemplate="[QXSRC]\Grids" IsDirectory="true" />
      </Mapping>
    </Product>
    <Product Name="Charts" AddToolBoxIcons="false">
      <ProductInformation>
        <PublicName>Velmora Charts</PublicName>
        <Version>%s</Version>
        <Eula>
          <ProductName>Velmora Charts</ProductName>
          <Redistributable>Velmora.Charts.dll
Velmora.Data.dll</Redistributable>
        </Eula>
      </ProductInformation>
      <SubProducts>
        <SubProduct Name="Data" />
      </SubProducts>
      <Registrations>
        <Registration FileName="Charts\Velmora.Charts.dll" RegistrationType="Assembly" />
      </Registrations>
      <Menu>
        <MenuItem MenuFolder="" Target="Charts\Tools\ChartStudio.exe" />
      </Menu>
    </Product>
    <Product Name="Data" AddToolBoxIcons="false">
      <Registrations>
        <Registration FileName="Data\Velmora.Data.dll" RegistrationType="Assembly" />
      </Registrations>
      <Mapping>
        <CopyItem Source="Data\Velmora.Data.xml" DestTemplate="[QXASSEMBLY]" IsDirectory="false" />
      </Mapping>
    </Product>
  </Products>
</Setup>
)",
                publicName.c_str(), version.c_str(), version.c_str(), version.c_str(), version.c_str());
}

// A stored descriptor as another builder may write it: literals, and
// back-references (the longest earlier run, 5 to 95 bytes, not overlapping)
// at gathering indexes only, until `keyCharacters` of them were placed.
inline std::string StoredDescriptorGathering(const std::string& xml, size_t keyCharacters) {
  std::string stored = "x";
  size_t placed = 0;
  for (size_t pos = 0; pos < xml.size();) {
    size_t bestLength = 0, bestDistance = 0;
    if (placed < keyCharacters && stored.size() % 4 == 0) {
      for (size_t distance = 1; distance <= std::min<size_t>(pos, 9215); ++distance) {
        size_t length = 0;
        while (length < std::min<size_t>(95, distance) && pos + length < xml.size() &&
               xml[pos - distance + length] == xml[pos + length])
          ++length;
        if (length > bestLength) bestLength = length, bestDistance = distance;
      }
    }
    if (bestLength >= 5) {
      stored += '`';
      stored += char(32 + bestLength);
      stored += char(32 + bestDistance / 96);
      stored += char(32 + bestDistance % 96);
      pos += bestLength;
      ++placed;
    } else {
      stored += xml[pos] == '`' ? std::string("` `") : std::string(1, xml[pos]);
      ++pos;
    }
  }
  return stored;
}

// Windows folders of the installed suite (version 14.2, bundle Components).
inline const std::string kInstallDir = "C:\\Program Files (x86)\\Velmora 14.2\\Components\\";
inline const std::string kDemosDir = "C:\\Users\\Public\\Documents\\Velmora Demos 14.2\\Components\\";
inline const std::string kMenuDir = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Velmora 14.2\\";
inline const std::string kProductRootKey = "\\SOFTWARE\\Velmora\\Components";
inline const std::string kBundleKey = "\\SOFTWARE\\Velmora\\Components\\v14.2";
inline const std::string kUninstallKey =
    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora Components 14.2";
inline const std::string kSetupName = "setup-suite.exe";

// Archive name (below the content root) -> installed Windows path, for the
// files of the whole suite. Tools of Grids and Charts have identical bytes.
struct TPlacedFile {
  std::string archiveName;
  std::string installedPath;
  std::string bytes;
};

inline std::vector<TPlacedFile> SuiteFiles(const std::string& buildMark) {
  const std::string bin = kInstallDir + "Bin\\Framework\\";
  const std::string same = "MZ same tool bytes";
  return {
      {"Grids\\Velmora.Grids.dll", bin + "Velmora.Grids.dll",
       BuiltSampleAssembly("Grids/Velmora.Grids.dll", buildMark)},
      {"Grids\\de\\Velmora.Grids.resources.dll", bin + "de\\Velmora.Grids.resources.dll",
       BuiltSampleAssembly("Grids/de/Velmora.Grids.resources.dll")},
      {"Grids\\Tools\\GridDesigner.exe", kInstallDir + "Tools\\GridDesigner.exe", same},
      {"Grids\\Source\\GridView.cs", kInstallDir + "Sources\\Grids\\GridView.cs", "class GridView {}\r\n"},
      {"Grids\\SamplesData\\orders.xml", kDemosDir + "Data\\orders.xml", "<orders/>"},
      {"Grids\\Demos\\GridDemo.exe", kDemosDir + "GridDemo.exe", "MZ grid demo"},
      {"Charts\\Velmora.Charts.dll", bin + "Velmora.Charts.dll",
       BuiltSampleAssembly("Charts/Velmora.Charts.dll", buildMark)},
      {"Charts\\Tools\\ChartStudio.exe", kInstallDir + "Tools\\ChartStudio.exe", same},
      {"Data\\Velmora.Data.dll", bin + "Velmora.Data.dll", BuiltSampleAssembly("Data/Velmora.Data.dll", buildMark)},
      {"Data\\Velmora.Data.xml", bin + "Velmora.Data.xml", "<doc>data</doc>"},
      {"Common\\Tools\\toolboxcreator.exe", kInstallDir + "Tools\\toolboxcreator.exe", "MZ toolbox creator"},
      {"Common\\Sources\\readme.txt", kInstallDir + "Sources\\readme.txt", "sources readme"},
      {"Components\\Support\\support.txt", kInstallDir + "Support\\support.txt", "support " + buildMark},
  };
}

// Files that come with one product only: its tools, sources and demos. The
// assemblies of every library come with the suite's core files, and Data and
// the common files with either product.
inline bool BelongsToGridsOnly(const TPlacedFile& f) {
  return f.archiveName.starts_with("Grids\\Tools\\") || f.archiveName.starts_with("Grids\\Source\\") ||
         f.archiveName.starts_with("Grids\\SamplesData\\") || f.archiveName.starts_with("Grids\\Demos\\");
}
inline bool BelongsToChartsOnly(const TPlacedFile& f) { return f.archiveName.starts_with("Charts\\Tools\\"); }

// The CR LF separated lines of a trace text, without a trailing empty one.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

inline std::string HostName(std::string windowsRelative) {
  for (char& c : windowsRelative)
    if (c == '\\') c = '/';
  return windowsRelative;
}

// The programs under test find the test's machine through
// VELMORA_MACHINE_ROOT, as every program of the machine does; the test reads
// the same machine through its own machine object.
class E2eTest : public MachineTest {
 protected:
  void SetUp() override { ::setenv("VELMORA_MACHINE_ROOT", machine_.Root().c_str(), 1); }

  // Provisions the fresh machine (options as for velmora-machine init).
  void InitMachine(const std::string& options = "") { ASSERT_EQ(Machine("init " + options), 0) << MachineOutput(); }

  // Runs velmora-machine with blank-separated arguments; returns its exit code.
  int Machine(const std::string& arguments) {
    return Shell("'" + BuiltProgram("tools/bin/velmora-machine") + "' " + arguments + " >'" +
                 (dir_ / "machine-out.txt") + "' 2>&1");
  }
  std::string MachineOutput() { return ReadFileBytes(dir_ / "machine-out.txt"); }

  static int Shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Writes the suite's content tree below dir_/<name>; returns its host path.
  std::string WriteContent(const std::string& name, const std::string& buildMark) {
    std::string root = dir_ / name;
    for (const TPlacedFile& f : SuiteFiles(buildMark)) WriteFileBytes(root + "/" + HostName(f.archiveName), f.bytes);
    return root;
  }

  // Builds a setup file from the real setup image and the given bundles
  // (descriptor, content folder); returns its host path.
  std::string BuildPackage(const std::string& fileName,
                           const std::vector<std::pair<std::string, std::string>>& bundles) {
    std::vector<TPackageItemData> items;
    for (const auto& [descriptor, content] : bundles) {
      TBundleItems built = BuildBundleItems(machine_, TBundleInput{descriptor, content, ""});
      items.insert(items.end(), built.items.begin(), built.items.end());
    }
    return WritePackage(fileName, items);
  }
  // The items of a bundle whose descriptor is the given stored form, its
  // archive sealed with the key that form yields; `fileList` replaces the
  // archive's file list when given.
  std::vector<TPackageItemData> ItemsWithStoredDescriptor(const std::string& stored, const std::string& contentRoot,
                                                          const std::string& fileList = "") {
    TBundleContent content = CollectBundleContent(contentRoot);
    if (!fileList.empty()) content.fileList = fileList;
    const std::string coded = EncodeLongRange(content.contents);
    const auto key = DescriptorArchiveKey(stored);
    std::string archive =
        WriteDataArchive({content.fileList, coded}, PasswordUnitsFromBytes(key.data(), key.size()), machine_.Trace());
    return {{2, std::move(archive)}, {5, stored}};
  }
  // The items of a bundle whose data archive holds exactly the given
  // (archive name, bytes) files, names taken as written.
  std::vector<TPackageItemData> ItemsWithFiles(const std::string& descriptorXml,
                                               const std::vector<std::pair<std::string, std::string>>& files) {
    std::string fileList, contents;
    for (const auto& [name, bytes] : files) {
      fileList += name + "," + std::to_string(bytes.size()) + "\r\n";
      contents += bytes;
    }
    const std::string stored = StoredDescriptorGathering(descriptorXml, 36);
    const auto key = DescriptorArchiveKey(stored);
    std::string archive = WriteDataArchive({fileList, EncodeLongRange(contents)},
                                           PasswordUnitsFromBytes(key.data(), key.size()), machine_.Trace());
    return {{2, std::move(archive)}, {5, stored}};
  }
  // The descriptor with a custom tool of this machine that, when asked
  // (VELMORA_HOLD_HOLDTOOL=<host file>), waits until the test creates that
  // file: setup then waits in it after extracting the files. Its start is
  // noted in the machine's journal ("holdtool.exe").
  std::string WithHeldTool(std::string descriptor) {
    descriptor.replace(descriptor.find("  <Products>"), 0, R"(  <CustomTools>
    <Tool Name="Hold" File="hold.txt" RegistryKey="SOFTWARE\Velmora\HoldTool" Exe="C:\Tools\holdtool.exe" Update="{File}" />
  </CustomTools>
)");
    EXPECT_TRUE(CreateFolders(machine_, "C:\\Tools"));
    EXPECT_TRUE(CopyMachineFile(machine_, "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\regasm.exe",
                                "C:\\Tools\\holdtool.exe"));
    TRegistry registry(machine_, rv32);
    EXPECT_TRUE(registry.OpenKey("\\SOFTWARE\\Velmora\\HoldTool", true));
    return descriptor;
  }
  bool HeldToolStarted() {
    return ReadFileBytes(machine_.RootPath("journal.log")).find("holdtool.exe") != std::string::npos;
  }

  // Writes a setup file of the real setup image and the given items.
  std::string WritePackage(const std::string& fileName, const std::vector<TPackageItemData>& items) {
    std::string output = dir_ / fileName;
    std::filesystem::create_directories(std::filesystem::path(output).parent_path());
    WriteSetupFile(output, ReadImage(machine_, BuiltProgram("app/setup")), items);
    return output;
  }

  // The usual package: the suite at the given version, one bundle.
  std::string BuildSuite(const std::string& version = "14.2.5.0", const std::string& buildMark = "b5",
                         const std::string& folder = "pkg") {
    std::string content = WriteContent("content-" + buildMark, buildMark);
    std::filesystem::create_directories(dir_ / folder);
    return BuildPackage(folder + "/" + kSetupName, {{SuiteDescriptor("Components", version), content}});
  }

  // Runs a setup file from dir_ (its trace file with /DEBUG is
  // dir_/setup_trace.log, emptied by each run); returns the exit code.
  int RunSetup(const std::string& hostSetup, const std::vector<std::string>& arguments) {
    std::string command = "cd '" + dir_.path() + "' && '" + hostSetup + "'";
    for (const std::string& a : arguments) command += " '" + a + "'";
    command += " >'" + (dir_ / "stdout.txt") + "' 2>'" + (dir_ / "stderr.txt") + "'";
    return Shell(command);
  }
  std::string DebugTrace() { return ReadFileBytes(dir_ / "setup_trace.log"); }

  // RunSetup, also measuring the largest resident memory of setup itself in
  // MiB (GNU time reports its own child's). The test's own children would not
  // do: a forked child starts out as large as the test, and keeps that mark.
  // In the sanitizer build, AddressSanitizer keeps freed memory aside (256 MiB
  // by default) to catch late uses; a small quarantine keeps that out of
  // what is measured as setup's.
  int RunSetupMeasured(const std::string& hostSetup, const std::vector<std::string>& arguments, double& peakMiB) {
    const std::string peakFile = dir_ / "peak-kib.txt";
    std::string command = "cd '" + dir_.path() + "' && ASAN_OPTIONS=\"$ASAN_OPTIONS:quarantine_size_mb=16\" " +
                          "/usr/bin/time -q -f %M -o '" + peakFile + "' '" + hostSetup + "'";
    for (const std::string& a : arguments) command += " '" + a + "'";
    command += " >'" + (dir_ / "stdout.txt") + "' 2>'" + (dir_ / "stderr.txt") + "'";
    const int code = Shell(command);
    const std::string kib = ReadFileBytes(peakFile);
    peakMiB = kib.empty() ? -1 : std::stod(kib) / 1024.0;
    return code;
  }

  // Runs a setup file from dir_ with its standard output and error on a
  // terminal; returns the exit code and leaves what the terminal showed in
  // `shown`.
  int RunSetupOnTerminal(const std::string& hostSetup, const std::vector<std::string>& arguments, std::string& shown) {
    std::vector<std::string> argv{hostSetup};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int terminal = -1;
    pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) return -1;
    if (child == 0) {
      std::vector<char*> pointers;
      for (std::string& a : argv) pointers.push_back(a.data());
      pointers.push_back(nullptr);
      if (::chdir(dir_.path().c_str()) == 0) ::execv(hostSetup.c_str(), pointers.data());
      ::_exit(127);
    }
    shown.clear();
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, size_t(n));
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Host(const std::string& windowsPath) { return ToHostPath(machine_, windowsPath); }
  bool Exists(const std::string& windowsPath) { return std::filesystem::exists(Host(windowsPath)); }
  std::string Read(const std::string& windowsPath) { return ReadFileBytes(Host(windowsPath)); }

  bool KeyExists(const std::string& key) {
    TRegistry registry(machine_, rv32);
    return registry.KeyExists(key);
  }
  // The string or DWORD values of a key as text ("" for a missing key).
  std::map<std::string, std::string> Values(const std::string& key) {
    std::map<std::string, std::string> values;
    TRegistry registry(machine_, rv32);
    if (!registry.OpenKeyReadOnly(key)) return values;
    for (const TRegValueInfo& v : registry.GetValues())
      values[v.name] = v.type == rdDword ? std::to_string(registry.ReadDword(v.name)) : registry.ReadString(v.name);
    return values;
  }

  // Every file of the suite that `wanted` selects is in place with the
  // bytes of the package; the others are absent.
  void ExpectSuiteFiles(const std::string& buildMark, bool (*wanted)(const TPlacedFile&)) {
    for (const TPlacedFile& f : SuiteFiles(buildMark)) {
      if (wanted(f)) {
        EXPECT_EQ(Read(f.installedPath), f.bytes) << f.installedPath;
      } else {
        EXPECT_FALSE(Exists(f.installedPath)) << f.installedPath;
      }
    }
  }

  // The whole registry and every file below drive C: with its size, to
  // show that a run changed nothing on the machine.
  std::string MachineSnapshot() {
    std::string snapshot;
    EXPECT_EQ(Machine("reg export"), 0) << MachineOutput();
    snapshot += MachineOutput();
    std::string drive = Host("C:\\");
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(drive)) {
      std::string line = e.path().string().substr(drive.size());
      if (e.is_regular_file()) line += " " + std::to_string(e.file_size());
      entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    for (const std::string& line : entries) snapshot += line + "\n";
    return snapshot;
  }
};

inline bool AllFiles(const TPlacedFile&) { return true; }

}  // namespace velmora::testing
