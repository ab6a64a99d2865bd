// The resource section of setup and the in-memory loader: the plug-in travels
// inside the program and is mapped from memory, never from a file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "package/image.h"
#include "package/library_loader.h"
#include "package/resources.h"
#include "tests/package/archive_fixture.h"
#include "tests/support/run_command.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using sevenzip::TCreateObjectFunc;

// Checks that a plug-in library can be mapped into the process straight from bytes, and that a
// program can carry those bytes in a resource section of its own. The loader tests drive one item
// through Load, Release and Reload and judge it by the export pointers it fills or clears and by
// /proc/self/maps. The other tests work on private copies of built programs: they read the section
// back, run a copy as a child process, or swap the section with objcopy, which must therefore be
// installed.
const char* const kInstalledPlugin = "/usr/lib/p7zip/7z.so";

// Reads the live map list on each call, so the result holds for that moment only. It returns the
// whole matching lines, or an empty string if there are none, which lets a failed comparison print
// the mappings themselves.
std::string MapsLinesContaining(const std::string& text) {
  std::ifstream maps("/proc/self/maps");
  std::string found;
  for (std::string line; std::getline(maps, line);)
    if (line.find(text) != std::string::npos) found += line + "\n";
  return found;
}

// Distinct files (inodes) mapped under a name.
size_t MappedCopies(const std::string& text) {
  std::ifstream maps("/proc/self/maps");
  // One library is mapped as several segments, each on a line of its own but with the same inode,
  // so a set counts it once. Two memory files may share a name; their inodes still tell them
  // apart.
  std::set<std::string> inodes;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(text) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode;
    // The fields are split at blanks and the path is left unread: a line ending in "00:01 1234
    // /memfd:velmora-lib-6 (deleted)" gives the inode 1234.
    fields >> range >> perms >> offset >> device >> inode;
    inodes.insert(inode);
  }
  return inodes.size();
}

using LibraryLoaderTest = testing::MachineTest;

TEST_F(LibraryLoaderTest, MapsFromMemoryAndFillsOnlyTheExportsThatExist) {
  void* createObject = nullptr;
  // Starts as a non-null value, so the null found after Load proves that Load cleared the target
  // of an export it could not find, and did not just leave it alone.
  void* missing = reinterpret_cast<void*>(1);
  TLibraryManagerItem item("6", {{"CreateObject", &createObject}, {"NoSuchExport", &missing}},
                           sevenzip::HostPluginImage);
  item.Load(trace_);
  ASSERT_TRUE(item.Loaded());
  EXPECT_NE(createObject, nullptr);
  EXPECT_EQ(missing, nullptr);
  // Mapped from an anonymous memory file, not from the installed plug-in.
  EXPECT_NE(MapsLinesContaining("memfd:velmora-lib-6"), "");
  EXPECT_EQ(MapsLinesContaining(kInstalledPlugin), "");

  // Finding the symbol is not enough: creating a real object through it shows that the mapped code
  // also runs.
  auto factory = reinterpret_cast<TCreateObjectFunc>(createObject);
  void* object = nullptr;
  ASSERT_EQ(factory(&sevenzip::CLSID_Format7z, &sevenzip::IID_IInArchive, &object), sevenzip::hrOk);
  ASSERT_NE(object, nullptr);
  // The factory hands over one reference, which the caller has to give back.
  static_cast<sevenzip::IUnknown*>(object)->Release();
  // Changing one field of a valid class id gives an id the plug-in does not have. The two refusals
  // differ: an unknown class gives 0x80040111, a known class without the requested interface gives
  // 0x80004002.
  sevenzip::TGuid unknown = sevenzip::CLSID_Format7z;
  unknown.data1 = 0x12345678;
  EXPECT_EQ(static_cast<uint32_t>(factory(&unknown, &sevenzip::IID_IInArchive, &object)), 0x80040111u);
  EXPECT_EQ(static_cast<uint32_t>(factory(&sevenzip::CLSID_Format7z, &sevenzip::IID_IProgress, &object)), 0x80004002u);
}

TEST_F(LibraryLoaderTest, ReleaseClearsTheTargetsAndReloadMapsOneCopy) {
  // A copy whose objects were created can stay mapped after its release (the loader may refuse to
  // unload it), so count against what earlier tests left behind.
  const size_t before = MappedCopies("memfd:velmora-lib-6");
  void* createObject = nullptr;
  TLibraryManagerItem item("6", {{"CreateObject", &createObject}}, sevenzip::HostPluginImage);
  item.Load(trace_);
  ASSERT_NE(createObject, nullptr);
  item.Release();
  EXPECT_FALSE(item.Loaded());
  EXPECT_EQ(createObject, nullptr);
  // The first Reload starts from a released item, the second from a loaded one; both must end with
  // a mapped library and a filled target.
  item.Reload(trace_);
  item.Reload(trace_);
  EXPECT_TRUE(item.Loaded());
  EXPECT_NE(createObject, nullptr);
  // With one copy left over from before, a count of 2 passes and 3 fails, so repeated reloads
  // cannot pile up copies.
  EXPECT_LE(MappedCopies("memfd:velmora-lib-6"), before + 1);
}

TEST_F(LibraryLoaderTest, AMissingOrBrokenImageLeavesTheItemUnmapped) {
  const TLibraryImage plugin = sevenzip::HostPluginImage();
  ASSERT_TRUE(plugin.InFile());
  // The image is a range inside a host file, so only its size bytes from its offset are the
  // library. That is why the test first insists on an image held in a file.
  const std::string pluginBytes = ReadFileBytes(plugin.hostPath).substr(plugin.offset, plugin.size);
  const std::string pluginHead = pluginBytes.substr(0, 70000);
  // A file holding the library and nothing else, so that the ranges in the cases below can be
  // measured against its exact length.
  const std::string pluginFile = dir_ / "plugin.so";
  WriteFileBytes(pluginFile, pluginBytes);
  struct TCase {
    const char* what;
    TLibraryImage image;
    const char* trace;
  };
  // Each image gives either bytes or a file with an offset and a size. An empty image counts as a
  // missing resource, the others as a failed mapping. The range past the end starts at 4096 but
  // keeps the full size, so it asks for 4096 bytes more than the file has.
  const TCase cases[] = {
      {"empty", {}, "Library resource missing - 6"},
      {"not a library", {std::string(4096, 'x'), {}, 0, 0}, "Cannot map library 6"},
      {"cut short", {pluginHead, {}, 0, 0}, "Cannot map library 6"},
      {"cut at the end", {pluginBytes.substr(0, pluginBytes.size() - 4096), {}, 0, 0}, "Cannot map library 6"},
      {"file range cut at the end", {{}, pluginFile, 0, pluginBytes.size() - 4096}, "Cannot map library 6"},
      {"file range past the file's end", {{}, pluginFile, 4096, pluginBytes.size()}, "Cannot map library 6"},
      {"file that is not there", {{}, dir_ / "missing.so", 0, 4096}, "Cannot map library 6"},
  };
  for (const TCase& test : cases) {
    void* createObject = reinterpret_cast<void*>(1);
    TLibraryManagerItem item("6", {{"CreateObject", &createObject}}, [&] { return test.image; });
    item.Load(trace_);
    EXPECT_FALSE(item.Loaded()) << test.what;
    EXPECT_EQ(createObject, nullptr) << test.what;
    bool traced = false;
    for (const std::string& line : trace_.TraceLines()) traced |= line.find(test.trace) != std::string::npos;
    EXPECT_TRUE(traced) << test.what;
    item.Release();  // nothing to release, nothing raised
  }
}

TEST_F(LibraryLoaderTest, WithoutItsResourceTheDataFileFailsToConnectWithoutCrashing) {
  // Test programs carry no resource section: the default source finds nothing.
  void* createObject = reinterpret_cast<void*>(1);
  TLibraryManagerItem item(sevenzip::kPluginName, {{"CreateObject", &createObject}}, {});
  item.Load(trace_);
  EXPECT_FALSE(item.Loaded());
  EXPECT_EQ(createObject, nullptr);

  // The data file of such a program gets no plug-in from its resources; the
  // process-wide plug-in of the tests (the build host's) fails on the bytes.
  UseHostPlugin();
  std::string descriptor = KeyDescriptor(40);
  std::string path = dir_ / "package";
  WriteFileBytes(path, "not an archive at all");
  TDataFile dataFile(machine_);
  dataFile.SetPath(ToWindowsPath(machine_, path));
  dataFile.SetDescriptorText(descriptor);
  EXPECT_FALSE(dataFile.Connect(true));
  // Going on after the failed Connect raises a setup error, so a caller that ignored the false
  // result gets an exception and not a crash.
  EXPECT_THROW(dataFile.Process(), ESetupError);
}

// Gives each test its own copy of a program, because objcopy rewrites its file in place and would
// otherwise change the build tree.
class SetupResourcesTest : public testing::MachineTest {
 protected:
  // A copy of a built program in a folder of its own, outside the build tree.
  std::string CopyProgram(const std::string& relative, const std::string& name) {
    std::string target = dir_ / ("bin/" + name);
    // copy_file does not create missing folders, so the target's folder has to come first.
    fs::create_directories(dir_ / "bin");
    fs::copy_file(BuiltProgram(relative), target, fs::copy_options::overwrite_existing);
    return target;
  }
};

TEST_F(SetupResourcesTest, SetupCarriesThePluginAndTheStringTable) {
  std::string setup = CopyProgram("app/setup", "setup");
  TResourceFile resources(setup);
  ASSERT_TRUE(resources.Valid());
  EXPECT_EQ(resources.Read(rtRcData, 6), ReadFileBytes(kInstalledPlugin));
  EXPECT_EQ(resources.Read(rtString, 100), "License Agreement");
  EXPECT_EQ(resources.Read(rtString, 101), "Demo Source Code");
  EXPECT_EQ(resources.Read(rtString, 102), "Tools");
  // The wizard module as built now, without its debug sections.
  const std::string module = dir_ / "wizard-module.so";
  ASSERT_EQ(RunCommand("objcopy --strip-debug '" + BuiltProgram("wizard/libVorivuvidERAZO.so") + "' '" + module + "'")
                .exitCode,
            0);
  // Compared inside EXPECT_TRUE so that a mismatch prints the message and not two whole binaries.
  EXPECT_TRUE(resources.Read(rtRcData, 7) == ReadFileBytes(module)) << "setup carries another build of the wizard";
  // The section lies inside the image, so a package appended after it is
  // found where it belongs.
  auto section = FindElfSection(setup, kResourceSectionName);
  ASSERT_TRUE(section);
  // Nothing is appended to this copy yet, so the image must end exactly at the file's size. A
  // package added later would start at that position.
  int64_t end = EndOfImage(machine_, ToWindowsPath(machine_, setup), 0);
  EXPECT_EQ(end, static_cast<int64_t>(fs::file_size(setup)));
  EXPECT_LE(section->offset + section->size, static_cast<uint64_t>(end));
}

TEST_F(SetupResourcesTest, ACopiedProgramMapsThePluginFromItsOwnResources) {
  std::string probe = CopyProgram("tools/velmora-res/velmora-res-probe", "probe");
  std::vector<TTreeFile> files = {{"a.txt", "alpha"}, {"dir\\b.txt", "beta"}};
  std::string descriptor = KeyDescriptor(40);
  std::string archive = ArchiveFor(trace_, FileListOf(files), LiteralCoded(ContentsOf(files)), descriptor);
  // The 1234 filler bytes put the archive at a non-zero offset, which is passed to the probe;
  // reading from the start of the file would meet only filler.
  WriteFileBytes(dir_ / "pkg", std::string(1234, 'z') + archive);
  WriteFileBytes(dir_ / "descriptor", descriptor);

  std::string arguments = " " + (dir_ / "pkg") + " 1234 " + (dir_ / "descriptor") + " 2>&1";
  // Started from the root folder, so a path relative to the build tree or to the copy's folder
  // cannot supply the plug-in.
  TCommandRun result = RunCommand("cd / && " + probe + arguments);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("mapping: /memfd:velmora-lib-6"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("file: a.txt,5\nfile: dir\\b.txt,4\n"), std::string::npos) << result.output;

  // Without its section the same program has no plug-in: nothing else is used.
  ASSERT_EQ(RunCommand("objcopy --remove-section=.velmora.res " + probe).exitCode, 0);
  result = RunCommand("cd / && " + probe + arguments);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("plugin: not mapped"), std::string::npos) << result.output;
}

TEST(ResourceSectionTest, ReadsBackWhatWasBuiltAndRejectsBrokenSections) {
  TempDir dir;
  std::string program = dir / "program";
  fs::copy_file(BuiltProgram("tools/velmora-res/velmora-res"), program);
  // Removes the old section before adding the new one, so each call replaces the contents. The
  // program file changes in place, and a reader has to be built anew to see the new section.
  auto addSection = [&](const std::string& bytes) {
    WriteFileBytes(dir / "section", bytes);
    return RunCommand("objcopy --remove-section=.velmora.res --add-section .velmora.res=" + (dir / "section") + " " +
                      program)
               .exitCode == 0;
  };
  std::string good = BuildResourceSection({{rtRcData, 6, "plug-in"}, {rtString, 100, "text"}, {rtRcData, 1031, ""}});
  ASSERT_TRUE(addSection(good));
  TResourceFile resources(program);
  ASSERT_TRUE(resources.Valid());
  EXPECT_EQ(resources.Read(rtRcData, 6), "plug-in");
  EXPECT_EQ(resources.Read(rtString, 100), "text");
  EXPECT_EQ(resources.Read(rtRcData, 1031), "");
  // Type and id are looked up together: id 6 exists as raw data but not as a string. A missing
  // entry reads as empty, just like the stored empty entry 1031.
  EXPECT_EQ(resources.Read(rtString, 6), "");

  std::string pastEnd = good;
  pastEnd[12 + 8] = static_cast<char>(0xF0);  // first entry's offset beyond the section
  std::string tooMany = good;
  tooMany[8] = static_cast<char>(0x7F);
  // Beside the two altered sections there is one of 7 bytes, shorter than the 12 that precede the
  // first entry, and one of the right sort of length with meaningless contents.
  for (const std::string& broken : {pastEnd, tooMany, std::string("VLMRES0"), std::string(64, 'q')}) {
    ASSERT_TRUE(addSection(broken));
    EXPECT_FALSE(TResourceFile(program).Valid());
  }
  // Long enough to hold a header, so it must be refused for its contents and not for its length.
  // Like the absent file below, it gives an invalid reader, not an exception.
  WriteFileBytes(dir / "not-elf", "MZ not an ELF file at all, but long enough to be read as a header.........");
  EXPECT_FALSE(TResourceFile(dir / "not-elf").Valid());
  EXPECT_FALSE(TResourceFile(dir / "absent").Valid());
}

}  // namespace
}  // namespace velmora::testing
