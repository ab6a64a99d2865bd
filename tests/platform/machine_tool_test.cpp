// velmora-machine and the .NET tool stand-ins, run as built programs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "machine_test_helpers.h"
#include "platform/assembly_cache.h"
#include "platform/machine/files.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"
#include "support/test_assemblies.h"

namespace velmora {
namespace {

using testing::BuiltProgram;
using testing::ReadFileBytes;

// The code stays -1 until a program has exited by itself, so a command that could not be started
// can't pass for one that returned 0, 1 or 2.
struct TResult {
  int code = -1;
  std::string output;
};

// Runs the line through the shell, so callers must quote paths, spaces and backslashes themselves.
// The added redirection merges stderr into output, which lets a failed check print the tool's own
// message. An empty output with code -1 also covers a pipe that could not be opened.
TResult RunCommand(const std::string& commandLine) {
  TResult result;
  FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // The pipe is read to its end before it is closed. Closing it while the program still writes
  // would hit that program with SIGPIPE and change the status reported here.
  int status = ::pclose(pipe);
  // pclose gives a wait status, not an exit code: an exit with 2 arrives as 512 and WEXITSTATUS
  // turns it back into 2. An end by signal has no exit code and becomes -1.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The tool on the test's machine.
std::string Tool(const std::string& root) {
  // The assignment in front of the program sets the variable for this one command only. The single
  // quotes keep blanks in either path together, but a path holding a single quote would end them
  // early. Callers append their arguments with a leading blank.
  return "VELMORA_MACHINE_ROOT='" + root + "' '" + BuiltProgram("tools/bin/velmora-machine") + "'";
}

// Each test drives the tool as a separate process on the folder of machine_ and then looks at the
// same machine from inside the test with the registry and file functions, so both sides must agree
// on the stored form.
class MachineToolTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    root = machine_.Root();
    // A fatal failure in SetUp keeps the test body from running, so an unbuilt tool gives this one
    // message instead of a row of misleading exit codes.
    ASSERT_EQ(::access(BuiltProgram("tools/bin/velmora-machine").c_str(), X_OK), 0)
        << "build velmora-machine and velmora-netfx-standin first";
  }
  std::string root;
};

TEST_F(MachineToolTest, InitProvisionsTheFrameworkAndExportShowsIt) {
  // The doubled backslash is C++ escaping and the single quotes keep the shell from touching the
  // rest, so the tool receives VCSExpress\10.0 as one argument.
  TResult init = RunCommand(Tool(root) + " init --vs VS100 --express 'VCSExpress\\10.0'");
  ASSERT_EQ(init.code, 0) << init.output;
  TResult exported = RunCommand(Tool(root) + " reg export");
  ASSERT_EQ(exported.code, 0) << exported.output;
  const std::string& text = exported.output;
  // rfind with start position 0 can only match at the very beginning, so the result 0 means that
  // the export starts with this header and its blank line.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n\n", 0), 0u);
  // Each text joins a key line to the values right below it, so the search also fixes the order of
  // those values and that nothing stands between them. The last one asks only for the key. Export
  // shows the 32-bit keys under their full Wow6432Node names.
  for (const char* expected : {
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\.NETFramework]\n"
           "\"InstallRoot\"=\"C:\\\\Windows\\\\Microsoft.NET\\\\Framework\\\\\"\n",
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\.NETFramework\\Policy\\v4.0]\n"
           "\"30319\"=\"30319-30319\"\n",
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full]\n"
           "\"Install\"=dword:00000001\n\"Version\"=\"4.5.51209\"\n"
           "\"InstallPath\"=\"C:\\\\Windows\\\\Microsoft.NET\\\\Framework\\\\v4.0.30319\\\\\"\n",
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\.NETFramework]\n"
           "\"InstallRoot\"=\"C:\\\\Windows\\\\Microsoft.NET\\\\Framework64\\\\\"\n",
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\VisualStudio\\10.0]\n"
           "\"InstallDir\"=\"C:\\\\Program Files (x86)\\\\Microsoft Visual Studio 10.0\\\\Common7\\\\IDE\\\\\"\n",
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\VCSExpress\\10.0]\n",
       })
    EXPECT_NE(text.find(expected), std::string::npos) << expected;

  // The installer's view (32-bit) reads what the detection needs.
  TRegistry reg(machine_);
  // The path has no Wow6432Node part, yet it must reach the key exported above with one: the view
  // adds it.
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full"));
  EXPECT_EQ(reg.ReadDword("Install"), 1u);
  // InstallPath ends with a backslash, so the tool name can be appended directly. Without that
  // ending the names would melt into the folder name and no file would be found.
  for (const char* tool : {"regasm.exe", "InstallUtil.exe", "ngen.exe"})
    EXPECT_TRUE(FileExists(machine_, reg.ReadString("InstallPath") + tool)) << tool;
  // The full and the Express edition share one IDE folder, so --vs accounts for devenv.exe and
  // --express for VCSExpress.exe beside it.
  EXPECT_TRUE(FileExists(machine_, "C:\\Program Files (x86)\\Microsoft Visual Studio 10.0\\Common7\\IDE\\devenv.exe"));
  EXPECT_TRUE(
      FileExists(machine_, "C:\\Program Files (x86)\\Microsoft Visual Studio 10.0\\Common7\\IDE\\VCSExpress.exe"));
}

TEST_F(MachineToolTest, InitOptions) {
  // A version can be given in short form. The registry then holds a longer one, of which only the
  // leading "4.6." is compared below, so the build number may change freely.
  ASSERT_EQ(RunCommand(Tool(root) + " init --netfx-version 4.6.1").code, 0);
  TRegistry reg(machine_);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full"));
  EXPECT_EQ(reg.ReadString("Version").substr(0, 4), "4.6.");
  // The three refusals cover a framework version, an edition and an option that the tool does not
  // know. All give 2, the code for wrong usage, as opposed to 1 for something that was not found.
  EXPECT_EQ(RunCommand(Tool(root) + " init --netfx-version 9.9").code, 2);
  EXPECT_EQ(RunCommand(Tool(root) + " init --vs VS999").code, 2);
  EXPECT_EQ(RunCommand(Tool(root) + " init --bogus").code, 2);
}

TEST_F(MachineToolTest, StandInsWriteTheJournalAndFailOnRequest) {
  ASSERT_EQ(RunCommand(Tool(root) + " init --no-netfx --vs VS140").code, 0);
  EXPECT_FALSE(FolderExists(machine_, "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319"));
  ASSERT_EQ(RunCommand(Tool(root) + " init").code, 0);
  // The shell can't start a Windows path, so each one is translated to the host file that stands
  // for it.
  std::string regasm = ToHostPath(machine_, "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\regasm.exe");
  std::string ngen = ToHostPath(machine_, "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\ngen.exe");
  std::string devenv =
      ToHostPath(machine_, "C:\\Program Files (x86)\\Microsoft Visual Studio 14.0\\Common7\\IDE\\devenv.exe");
  // The stand-ins find their machine as every program of it does.
  std::string onMachine = "VELMORA_MACHINE_ROOT='" + root + "' ";
  // The shell removes the single quotes and passes C:\My Lib\a.dll as one argument. The journal
  // has to put its own double quotes around it because of the blank, while /codebase is written
  // bare.
  EXPECT_EQ(RunCommand(onMachine + "'" + regasm + "' 'C:\\My Lib\\a.dll' /codebase").code, 0);
  // The variable's value becomes the exit code, here 3, and the name after VELMORA_FAIL_ picks the
  // tool it applies to.
  EXPECT_EQ(RunCommand(onMachine + "VELMORA_FAIL_NGEN=3 '" + ngen + "' install x.dll").code, 3);
  EXPECT_EQ(RunCommand(onMachine + "VELMORA_FAIL_REGASM=1 '" + ngen + "' update").code, 0);  // another tool's variable
  EXPECT_EQ(RunCommand(onMachine + "VELMORA_FAIL_DEVENV=2 '" + devenv + "' /InstallVSTemplates").code, 2);
  // One line for each run in the order of the calls. The two runs that were told to fail are
  // listed too, so a journal line does not mean that the tool succeeded.
  std::string expected =
      "regasm.exe \"C:\\My Lib\\a.dll\" /codebase\n"
      "ngen.exe install x.dll\n"
      "ngen.exe update\n"
      "devenv.exe /InstallVSTemplates\n";
  EXPECT_EQ(ReadFileBytes(root + "/journal.log"), expected);
  // The journal command must print the file unchanged, so its output is compared with the same
  // text as the raw bytes.
  TResult journal = RunCommand(Tool(root) + " journal");
  EXPECT_EQ(journal.code, 0);
  EXPECT_EQ(journal.output, expected);
}

TEST_F(MachineToolTest, RegAddQueryDelete) {
  // The number may be given in hexadecimal: 0x10 is read back below as 16.
  EXPECT_EQ(RunCommand(Tool(root) + " reg add 'HKLM\\SOFTWARE\\Tool' /v Count /t REG_DWORD /d 0x10").code, 0);
  // The tool receives a backslash followed by the digit 0, not a zero byte, and takes the pair as
  // the separator between strings: a\0b is stored as the two strings a and b.
  EXPECT_EQ(RunCommand(Tool(root) + " reg add 'HKLM\\SOFTWARE\\Tool' /v List /t REG_MULTI_SZ /d 'a\\0b'").code, 0);
  // No type is given here; the query below shows that the value was stored as REG_SZ.
  EXPECT_EQ(RunCommand(Tool(root) + " reg add 'HKLM\\SOFTWARE\\Tool' /ve /d Default").code, 0);
  // A number with trailing characters is refused as a whole, not cut to 12. Both refused calls use
  // the name Bad, so one look afterwards shows that neither left a value.
  EXPECT_EQ(RunCommand(Tool(root) + " reg add 'HKLM\\SOFTWARE\\Tool' /v Bad /t REG_DWORD /d 12x").code, 2);
  EXPECT_EQ(RunCommand(Tool(root) + " reg add 'HKLM\\SOFTWARE\\Tool' /v Bad /t REG_WEIRD /d 1").code, 2);
  // The tool was called without /reg, so its keys are in the 64-bit view; the default view of
  // TRegistry would not find them.
  TRegistry reg(machine_, rv64);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Tool"));
  EXPECT_EQ(reg.ReadDword("Count"), 16u);
  EXPECT_EQ(reg.ReadMultiString("List"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(reg.ValueExists("Bad"));

  TResult query = RunCommand(Tool(root) + " reg query 'HKLM\\SOFTWARE\\Tool'");
  EXPECT_EQ(query.code, 0);
  EXPECT_NE(query.output.find("    Count    REG_DWORD    0x10\n"), std::string::npos) << query.output;
  EXPECT_NE(query.output.find("    (Default)    REG_SZ    Default\n"), std::string::npos) << query.output;
  // A missing value or key gives 1. Scripts can tell that from wrong usage, which gives 2, as for
  // the unknown root key at the end of this test.
  EXPECT_EQ(RunCommand(Tool(root) + " reg query 'HKLM\\SOFTWARE\\Tool' /v Missing").code, 1);
  EXPECT_EQ(RunCommand(Tool(root) + " reg query 'HKLM\\SOFTWARE\\Tool' /reg:32").code, 1);  // not in the 32-bit view

  EXPECT_EQ(RunCommand(Tool(root) + " reg delete 'HKLM\\SOFTWARE\\Tool' /v Count /f").code, 0);
  // The registry object was opened before the tool ran, and it must still notice a deletion made
  // by another process.
  EXPECT_FALSE(reg.ValueExists("Count"));
  EXPECT_EQ(RunCommand(Tool(root) + " reg delete 'HKLM\\SOFTWARE\\Tool' /f").code, 0);
  EXPECT_FALSE(reg.KeyExists("\\SOFTWARE\\Tool"));
  // The key is already gone, so a repeated delete reports 1 instead of succeeding silently.
  EXPECT_EQ(RunCommand(Tool(root) + " reg delete 'HKLM\\SOFTWARE\\Tool'").code, 1);
  EXPECT_EQ(RunCommand(Tool(root) + " reg query 'HKXX\\SOFTWARE'").code, 2);
}

TEST_F(MachineToolTest, ExportWritesTypedValuesToAFile) {
  TRegistry reg(machine_, rv64);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Types", true));
  reg.WriteExpandString("Expand", "%A%");
  reg.WriteMultiString("Multi", {"x", "y"});
  reg.WriteQword("Q", 1);
  // The length is passed along with the bytes, so the value is exactly two bytes long whatever
  // they contain.
  reg.WriteBinary("Bin", std::string("\x01\xab", 2));
  reg.WriteString("Quote", "say \"hi\"");
  // The tool is another process working on the same stored registry, so this process closes its
  // own store first.
  CloseRegistryStore(machine_);
  std::string file = root + "/export.reg";
  ASSERT_EQ(RunCommand(Tool(root) + " reg export 'HKLM\\SOFTWARE\\Types' '" + file + "'").code, 0);
  // The values come in the order they were written, not sorted. Text in hex form is UTF-16LE with
  // its terminator: %A% gives 25,00,41,00,25,00 and then 00,00. The list x, y has a zero after
  // each string and one more for the end of the list. The number is eight bytes, lowest first, and
  // quotes inside a string are escaped.
  EXPECT_EQ(ReadFileBytes(file),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Types]\n"
            "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\n"
            "\"Multi\"=hex(7):78,00,00,00,79,00,00,00,00,00\n"
            "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n"
            "\"Bin\"=hex:01,ab\n"
            "\"Quote\"=\"say \\\"hi\\\"\"\n\n");
  EXPECT_EQ(RunCommand(Tool(root) + " reg export 'HKLM\\SOFTWARE\\Missing'").code, 1);
}

TEST_F(MachineToolTest, RebootCarriesOutPendingDeletions) {
  ASSERT_TRUE(CreateFolders(machine_, "C:\\Pending"));
  testing::WriteFileBytes(ToHostPath(machine_, "C:\\Pending\\old.exe"), "x");
  // The file is queued before its folder, and the output below shows the deletions in that same
  // order. The other way round the folder would still hold the file when its turn came.
  ASSERT_TRUE(QueueDeletionAtRestart(machine_, "C:\\Pending\\old.exe"));
  ASSERT_TRUE(QueueDeletionAtRestart(machine_, "C:\\Pending"));
  CloseRegistryStore(machine_);
  TResult reboot = RunCommand(Tool(root) + " reboot");
  EXPECT_EQ(reboot.code, 0) << reboot.output;
  EXPECT_EQ(reboot.output, "deleted C:\\Pending\\old.exe\ndeleted C:\\Pending\n");
  EXPECT_FALSE(FolderExists(machine_, "C:\\Pending"));
  // The queue has to be empty afterwards, or the next restart would work through the same paths
  // again.
  EXPECT_TRUE(PendingFileRenameOperations(machine_).empty());
}

TEST_F(MachineToolTest, GacListShowsTheInstalledEntriesOfTheCache) {
  TResult list = RunCommand(Tool(root) + " gac list");
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.output, "Number of items = 0\n");
  ASSERT_TRUE(CreateFolders(machine_, "C:\\Source"));
  ASSERT_TRUE(
      WriteMachineFile(machine_, "C:\\Source\\Velmora.Native32.dll", ReadFileBytes(testing::assemblies::kNative32)));
  // InstallAssembly reports success as 0. It reads a real assembly here, because name, version and
  // architecture in the listing come from the file.
  ASSERT_EQ(TAssemblyStore(machine_).InstallAssembly("C:\\Source\\Velmora.Native32.dll"), 0u);
  // A folder that lost its file is no entry.
  ASSERT_TRUE(CreateFolders(
      machine_, "C:\\Windows\\Microsoft.NET\\assembly\\GAC_MSIL\\Velmora.Core\\v4.0_1.2.0.0__abcdef0123456789"));
  CloseRegistryStore(machine_);
  list = RunCommand(Tool(root) + " gac list");
  std::vector<TStoreEntry> entries = TAssemblyStore(machine_).Entries();
  // The store counts the folder without a file as an entry, while the tool's listing ends with one
  // item. That difference is what this part of the test is about.
  ASSERT_EQ(entries.size(), 2u);
  // Index 1 is the installed assembly; the empty Velmora.Core folder comes before it. The token is
  // taken from the store so that the expected text need not repeat it.
  const std::string token = entries[1].publicKeyToken;
  // The token appears twice, in the display name and in the folder name. The folder joins v4.0,
  // the version, the culture and the token with underscores; a neutral culture is left empty,
  // which gives the double underscore.
  EXPECT_EQ(list.output, "Velmora.Native32, Version=2.0.1.0, Culture=neutral, PublicKeyToken=" + token +
                             ", processorArchitecture=x86\n    GAC_32  C:\\Windows\\Microsoft.NET\\assembly\\GAC_32\\"
                             "Velmora.Native32\\v4.0_2.0.1.0__" +
                             token + "\\Velmora.Native32.dll\nNumber of items = 1\n");
}

}  // namespace
}  // namespace velmora
