/*
 * Checks packing on two levels: direct calls that collect content and build package items, and
 * runs of the built velmora-pack judged by exit status and output. Most tests start from the small
 * folder and descriptors that MakeContent writes, pack them, and read the result back through
 * TPackageConnector or the tool's inspect report, as text or JSON. The expected counts, sizes and
 * file lists follow from that content, so a change to it must be carried into the tests. A refusal
 * shows up as ESetupError in process and as exit status 2 from the tool.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "base/text.h"
#include "package/data_file.h"
#include "package/descriptor.h"
#include "package/package_connector.h"
#include "package/password_buffer.h"
#include "package/self_check.h"
#include "tests/package/archive_fixture.h"
#include "tests/package/package_fixture.h"

namespace velmora {
namespace {

using testing::BuiltProgram;
using testing::MakePeImage;

// Gives the same text on each call, so a test can pack it and later compare what comes out of the
// package with a fresh call. The products run from Grid0 to Grid11, which is where the selected
// libraries such as Velmora.Grid3.dll come from.
std::string SuiteDescriptor() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Setup Name=\"Velmora Suite\">\n";
  for (int i = 0; i < 12; ++i)
    xml += "  <Product Name=\"Grid" + std::to_string(i) + "\"><Library Name=\"Velmora.Grid" + std::to_string(i) +
           ".dll\" Kind=\"Assembly\"/></Product>\n";
  return xml + "</Setup>\n";
}

class PackToolTest : public testing::PackageTest {
 protected:
  void MakeContent() {
    // A fixed seed gives the same bytes on every run. Random bytes hardly compress by themselves,
    // so the saving on the two identical files has to come from matching the second copy against
    // the first.
    std::mt19937 random(5);
    std::string shared(40000, '\0');
    for (char& c : shared) c = char(random());
    testing::WriteFileBytes(HostPath("content/Bin/Velmora.Grid.dll"), shared);
    testing::WriteFileBytes(HostPath("content/Bin/Net45/Velmora.Grid.dll"), shared);
    // The name holds a comma, which is also what separates name and size in the file list: the
    // line reads "Readme, first.txt,8", so splitting it at the first comma would give a wrong
    // name.
    testing::WriteFileBytes(HostPath("content/Readme, first.txt"), "read me\n");
    // An empty file must still get its own line in the list, with size 0, although it adds nothing
    // to the packed contents.
    testing::WriteFileBytes(HostPath("content/empty.txt"), "");
    testing::WriteFileBytes(HostPath("suite.xml"), SuiteDescriptor());
    // Gathers a shorter key than the suite: what the first bundle left in the
    // password buffer must not reach the second.
    testing::WriteFileBytes(HostPath("small.xml"), "<Setup Name=\"Small\"/>\n");
  }

  // Runs a command line and returns its standard output; the exit status goes to status.
  static std::string Run(const std::string& command, int& status) {
    std::string output;
    // The command goes through the shell, so arguments with special characters must arrive quoted.
    // Standard error joins the output, because tests look for refusal messages there.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // The pipe is read to its end first, so the child can finish writing; pclose then waits for
    // it. Its result is a wait status, from which WEXITSTATUS takes the exit code, such as the 2
    // of a refusal.
    status = WEXITSTATUS(::pclose(pipe));
    return output;
  }
};

TEST_F(PackToolTest, BundleContentListsFilesInOrderWithBackslashes) {
  MakeContent();
  TBundleContent content = CollectBundleContent(HostPath("content"));
  EXPECT_EQ(content.fileCount, 4u);
  // The order is by byte value, so capitals come before small letters: "Readme" precedes "empty"
  // because R is 0x52 and e is 0x65. Folders are joined with backslashes, and each line ends in CR
  // LF.
  EXPECT_EQ(content.fileList,
            "Bin\\Net45\\Velmora.Grid.dll,40000\r\nBin\\Velmora.Grid.dll,40000\r\nReadme, first.txt,8\r\n"
            "empty.txt,0\r\n");
  // The files are joined in list order with nothing between them: 40000 + 40000 + 8 + 0 = 80008.
  // The sizes in the list are therefore needed to cut them apart again.
  EXPECT_EQ(content.contents.size(), 80008u);
  EXPECT_THROW(CollectBundleContent(HostPath("missing")), ESetupError);
}

TEST_F(PackToolTest, ContentThatTheInstallerWouldRefuseOrThatLeavesTheFolderIsNotPacked) {
  namespace fs = std::filesystem;
  // The target really exists, so the first case is refused for leaving the content folder and not
  // for being a dangling link.
  testing::WriteFileBytes(HostPath("outside/secret.txt"), "secret");
  struct TCase {
    const char* what;
    std::function<void(const fs::path&)> plant;
    const char* refusal;  // also with --follow-links
  } cases[] = {
      {"link out of the folder",
       [&](const fs::path& c) { fs::create_symlink(HostPath("outside/secret.txt"), c / "s"); },
       "a link that leads out of the content folder"},
      {"dangling link", [](const fs::path& c) { fs::create_symlink(c / "missing", c / "d"); },
       "a link that leads nowhere"},
      {"link to a folder", [](const fs::path& c) { fs::create_directory_symlink(c / "Bin", c / "BinLink"); },
       "a link to a folder"},
      {"wildcard name", [](const fs::path& c) { testing::WriteFileBytes((c / "a*b.txt").string(), "x"); },
       "a name the installer refuses"},
      {"question mark", [](const fs::path& c) { testing::WriteFileBytes((c / "Bin/what?.txt").string(), "x"); },
       "a name the installer refuses"},
      {"colon", [](const fs::path& c) { testing::WriteFileBytes((c / "C:x.txt").string(), "x"); },
       "a name the installer refuses"},
      {"fifo", [](const fs::path& c) { ::mkfifo((c / "pipe").c_str(), 0600); }, "neither a file nor a folder"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    // Each case gets a fresh folder, content-0, content-1 and so on, so that exactly one bad entry
    // is present and the message can be pinned to it. The valid file put in next also creates Bin,
    // which some of the cases need.
    const fs::path content = HostPath("content-" + std::to_string(n++));
    testing::WriteFileBytes((content / "Bin/tool.dll").string(), "MZ");
    c.plant(content);
    // Following links must not soften any of these refusals, so each case runs in both modes.
    for (bool follow : {false, true}) {
      try {
        CollectBundleContent(content.string(), follow);
        ADD_FAILURE() << c.what << " was packed";
      } catch (const ESetupError& error) {
        EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << c.what << ": " << error.what();
        // The message must also name the place, so that a publisher can find the offending entry.
        EXPECT_NE(std::string(error.what()).find(content.string()), std::string::npos) << error.what();
      }
    }
  }

  // A link to a file inside the folder needs --follow-links and is packed
  // under its own name.
  const fs::path content = HostPath("content-inside");
  testing::WriteFileBytes((content / "Bin/tool.dll").string(), "MZ tool");
  fs::create_symlink(content / "Bin/tool.dll", content / "alias.dll");
  EXPECT_THROW(CollectBundleContent(content.string()), ESetupError);
  TBundleContent packed = CollectBundleContent(content.string(), true);
  // The link's target is read a second time and stored as an ordinary file, so the 7 bytes of "MZ
  // tool" appear twice in the contents. "Bin" sorts before "alias" because capitals come first.
  EXPECT_EQ(packed.fileList, "Bin\\tool.dll,7\r\nalias.dll,7\r\n");
  EXPECT_EQ(packed.contents, "MZ toolMZ tool");
}

// The builder writes no file list the installer would take for damaged: one
// beyond 16 MiB (here: a few thousand files deep below long folder names) is
// refused; the same files with a list within the limit are packed.
TEST_F(PackToolTest, AFileListLongerThanTheInstallerReadsIsNotPacked) {
  namespace fs = std::filesystem;
  fs::path deep = HostPath("content");
  // Fourteen names of 250 characters keep each folder name within the usual limit of 255, while
  // every list line grows by 14 * 251 = 3514 characters. That way a few thousand empty files are
  // enough to pass the limit.
  for (int level = 0; level < 14; ++level) deep /= std::string(250, char('a' + level));
  fs::create_directories(deep);
  // The 20 is a slight overestimate: the file name takes 12 characters and ",0" with CR LF takes
  // 4, so a real line has 3530 characters where this says 3534.
  const size_t line = (deep.string().size() - HostPath("content").size()) + 20;
  // With a 16 MiB limit this is 16777216 / 3534 = 4747, plus 10, so 4757 files. At 3530 characters
  // each the list comes to 16792210, just over the limit; without the extra ten it would fall
  // short.
  const size_t files = kMaxFileListBytes / line + 10;
  for (size_t i = 0; i < files; ++i) {
    std::FILE* file = std::fopen((deep / Format("f%07zu.txt", i)).c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  try {
    CollectBundleContent(HostPath("content"));
    ADD_FAILURE() << "packed";
  } catch (const ESetupError& error) {
    EXPECT_NE(std::string(error.what()).find("its file list would be larger than the 16 MiB the installer reads"),
              std::string::npos)
        << error.what();
  }
  // Removes the upper half of the numbers, leaving 0 up to files / 2 - 1. For 4757 files that is
  // 2378, whose list is about half the limit.
  for (size_t i = files / 2; i < files; ++i) fs::remove(deep / Format("f%07zu.txt", i));
  TBundleContent content = CollectBundleContent(HostPath("content"));
  EXPECT_EQ(content.fileCount, files / 2);
  EXPECT_LT(content.fileList.size(), kMaxFileListBytes);
  // Reading the list back with the parser shows that these long lines also split into the right
  // number of entries.
  EXPECT_EQ(ParseFileList(content.fileList).size(), files / 2);
}

TEST_F(PackToolTest, PackageBuiltInProcessOnSetupIsWalkedAndVerified) {
  MakeContent();
  // Builds the items without the tool, from a descriptor, a content folder and the library to
  // select. The three items returned are joined to a real program image below and read back from
  // the finished file.
  TBundleItems bundle = BuildBundleItems(machine_, {SuiteDescriptor(), HostPath("content"), "Velmora.Grid3.dll"});
  EXPECT_GE(bundle.passwordCharacters, 32u);
  EXPECT_EQ(bundle.longRange.matches, 1u);  // the second copy of the shared file
  ASSERT_EQ(bundle.items.size(), 3u);
  // These six bytes are the signature at the start of every 7z archive, so the first item has to
  // be the archive itself.
  EXPECT_EQ(bundle.items[0].data.substr(0, 6), "7z\xbc\xaf\x27\x1c");

  const std::string image = ReadImage(machine_, BuiltProgram("app/setup"));
  const std::string path = WriteSetup("setup", image, bundle.items);
  TPackageConnector connector(machine_);
  std::vector<TPackageBundle> bundles;
  connector.ConnectPackage(path, bundles);
  ASSERT_EQ(bundles.size(), 1u);
  // The package starts exactly where the program image stops; an image end that is off by even one
  // byte would make the walk over the items start in the wrong place.
  EXPECT_EQ(connector.ImageEnd(), int64_t(image.size()));
  EXPECT_EQ(bundles[0].selectedLibrary, "Velmora.Grid3.dll");
  EXPECT_EQ(bundles[0].dataFile->GetDescriptorXml(), SuiteDescriptor());
  VerifyPackage(*bundles[0].dataFile, connector.ImageEnd(), connector.PackageEnd());
  EXPECT_FALSE(bundles[0].dataFile->corrupt);

  // Rebuilding on the finished setup file replaces its package.
  EXPECT_EQ(ReadImage(machine_, HostPath("setup")), image);
}

TEST_F(PackToolTest, ToolBuildsAndInspectsOnPeAndElfImages) {
  MakeContent();
  testing::WriteFileBytes(HostPath("stub.exe"), MakePeImage(4096));
  const std::string tool = BuiltProgram("tools/bin/velmora-pack");
  struct TCase {
    std::string image;
    const char* kind;
  };
  for (const TCase& c :
       {TCase{HostPath("stub.exe"), "image: PE, end 4096"}, TCase{BuiltProgram("app/setup"), "image: ELF"}}) {
    SCOPED_TRACE(c.kind);
    int status = -1;
    // The second bundle is taken from content/Bin, so its paths start below that folder: the same
    // file is Bin\Net45\Velmora.Grid.dll in bundle 1 and Net45\Velmora.Grid.dll in bundle 2. Both
    // rounds write to the same output, so the second one also builds over the file the first left
    // damaged.
    std::string out = Run(tool + " build --no-check --image " + c.image + " --bundle " + HostPath("suite.xml") + "=" +
                              HostPath("content") + " --selected-library Velmora.Grid1.dll --bundle " +
                              HostPath("small.xml") + "=" + HostPath("content/Bin") + " -o " + HostPath("setup-suite"),
                          status);
    ASSERT_EQ(status, 0) << out;
    out = Run(tool + " inspect " + HostPath("setup-suite") + " --descriptor --files", status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find(c.kind), std::string::npos) << out;
    EXPECT_NE(out.find("item 1 (package end)"), std::string::npos);
    EXPECT_NE(out.find("library: Velmora.Grid1.dll"), std::string::npos);
    EXPECT_NE(out.find("descriptor of bundle 2:"), std::string::npos);
    EXPECT_NE(out.find("<Setup Name=\"Velmora Suite\">"), std::string::npos);
    EXPECT_NE(out.find("digest: valid"), std::string::npos) << out;
    EXPECT_NE(out.find("files of bundle 1:"), std::string::npos) << out;
    EXPECT_NE(out.find("files of bundle 2:\n    Net45\\Velmora.Grid.dll (40000 bytes)"), std::string::npos) << out;

    std::string bytes = testing::ReadFileBytes(HostPath("setup-suite"));
    // One flipped bit near the end leaves the size as it was, so only the digest can reveal the
    // damage.
    bytes[bytes.size() - 10] ^= 1;
    testing::WriteFileBytes(HostPath("setup-suite"), bytes);
    out = Run(tool + " inspect " + HostPath("setup-suite"), status);
    EXPECT_NE(out.find("digest: corrupt"), std::string::npos) << out;
    EXPECT_EQ(out.find("<Setup"), std::string::npos);
  }
}

TEST_F(PackToolTest, InspectAsJsonHoldsTheSameFactsInItsDocumentedShape) {
  MakeContent();
  const std::string tool = BuiltProgram("tools/bin/velmora-pack");
  const std::string image = BuiltProgram("app/setup");
  int status = -1;
  // The inner setup is built first because the outer build embeds the finished file. It selects no
  // library, which is why its list of items is one id shorter when checked below.
  std::string out = Run(tool + " build --no-check --image " + image + " --bundle " + HostPath("small.xml") + "=" +
                            HostPath("content/Bin") + " -o " + HostPath("inner"),
                        status);
  ASSERT_EQ(status, 0) << out;
  out = Run(tool + " build --no-check --image " + image + " --bundle " + HostPath("suite.xml") + "=" +
                HostPath("content") + " --selected-library Velmora.Grid1.dll --nested " + HostPath("inner") + " -o " +
                HostPath("outer"),
            status);
  ASSERT_EQ(status, 0) << out;
  out = Run(tool + " inspect " + HostPath("outer") + " --json --descriptor --files", status);
  ASSERT_EQ(status, 0) << out;
  // ordered_json keeps the keys as they stand in the text. The plain json type sorts them by name,
  // which would make the check on the order of sections meaningless.
  const nlohmann::ordered_json report = nlohmann::ordered_json::parse(out);

  // Named sections at the top, in this order.
  std::vector<std::string> sections;
  for (const auto& [key, value] : report.items()) sections.push_back(key);
  EXPECT_EQ(sections, (std::vector<std::string>{"file", "image", "items", "damage", "digest", "signature"}));
  EXPECT_EQ(report["file"], HostPath("outer"));
  EXPECT_EQ(report["image"]["kind"], "ELF");
  EXPECT_EQ(report["digest"], "valid");
  EXPECT_TRUE(report["damage"].is_null());
  EXPECT_EQ(report["signature"]["status"], "unsigned");

  std::vector<int> ids;
  for (const auto& item : report["items"]) ids.push_back(item["id"].get<int>());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 4, 5, 7}));
  const auto& items = report["items"];
  // Index 0 holds the package end, so the bundle's own items begin at index 1. Bundles are
  // numbered from 1, as in the text report.
  EXPECT_EQ(items[1]["name"], "data archive");
  EXPECT_EQ(items[1]["bundle"], 1);
  EXPECT_EQ(items[2]["library"], "Velmora.Grid1.dll");
  EXPECT_EQ(items[3]["descriptor"], SuiteDescriptor());
  ASSERT_EQ(items[3]["files"].size(), 4u);
  // Comparing ordered_json values takes the order of keys into account, so "name" has to come
  // before "size" here as well.
  EXPECT_EQ(items[3]["files"][0], (nlohmann::ordered_json{{"name", "Bin\\Net45\\Velmora.Grid.dll"}, {"size", 40000}}));
  EXPECT_FALSE(items[4].contains("bundle"));  // a nested setup belongs to no bundle of this level
  const auto& nested = items[4]["nested"];
  EXPECT_EQ(nested["name"], "inner");
  EXPECT_EQ(nested["image"]["kind"], "ELF");
  std::vector<int> nestedIds;
  for (const auto& item : nested["items"]) nestedIds.push_back(item["id"].get<int>());
  EXPECT_EQ(nestedIds, (std::vector<int>{1, 2, 5}));
  // Every offset and size is the one the text report gives.
  out = Run(tool + " inspect " + HostPath("outer"), status);
  for (const auto& item : items)
    EXPECT_NE(out.find(Format("item %d (%s): offset %lld, size %lld\n", item["id"].get<int>(),
                              item["name"].get<std::string>().c_str(), item["offset"].get<long long>(),
                              item["size"].get<long long>())),
              std::string::npos)
        << out;

  std::string bytes = testing::ReadFileBytes(HostPath("outer"));
  bytes[bytes.size() - 10] ^= 1;
  testing::WriteFileBytes(HostPath("outer"), bytes);
  // A damaged package must still give a complete JSON document that can be parsed, with the damage
  // told in the "digest" field.
  EXPECT_EQ(nlohmann::json::parse(Run(tool + " inspect " + HostPath("outer") + " --json", status))["digest"],
            "corrupt");
}

TEST_F(PackToolTest, ToolBuildsARemotePackageAndItsRemoteFile) {
  MakeContent();
  std::mt19937 random(9);
  // Random bytes barely compress, so the remote file stays large enough to need the two chunk
  // digests expected below; the usual small content would not show that chunks are counted.
  std::string large(1500000, '\0');
  for (char& c : large) c = char(random());
  testing::WriteFileBytes(HostPath("content/Bin/large.bin"), large);
  testing::WriteFileBytes(HostPath("stub.exe"), MakePeImage(4096));
  std::filesystem::create_directories(HostPath("out"));
  const std::string tool = BuiltProgram("tools/bin/velmora-pack");
  int status = -1;
  // The address is quoted because of its question mark, which the shell could otherwise treat as a
  // pattern. The query is kept in the stored address but dropped from the file name, so the remote
  // file is written as out/suite-full.exe.
  std::string out =
      Run(tool + " build --no-check --image " + HostPath("stub.exe") +
              " --remote 'https://mirror.test/dl/suite-full.exe?v=2' --bundle " + HostPath("suite.xml") + "=" +
              HostPath("content") + " --selected-library Velmora.Grid2.dll --edition -o " + HostPath("out/web-setup"),
          status);
  ASSERT_EQ(status, 0) << out;

  // The remote file is a complete setup of its own that carries the archive.
  const std::string remoteFile = testing::ReadFileBytes(HostPath("out/suite-full.exe"));
  TPackageConnector fullConnector(machine_);
  std::vector<TPackageBundle> full;
  fullConnector.ConnectPackage(WindowsPath("out/suite-full.exe"), full);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].dataFile->Kind(), dkPackage);
  EXPECT_EQ(full[0].selectedLibrary, "Velmora.Grid2.dll");

  // The package describes it: size, where its archive starts, the digests.
  TPackageConnector connector(machine_);
  std::vector<TPackageBundle> bundles;
  connector.ConnectPackage(WindowsPath("out/web-setup"), bundles);
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_TRUE(connector.EditionMark());
  // This has to stop the test on a wrong kind, since the static_cast on the next line checks
  // nothing itself.
  ASSERT_EQ(bundles[0].dataFile->Kind(), dkRemote);
  auto& remote = static_cast<TRemoteDataFile&>(*bundles[0].dataFile);
  EXPECT_EQ(remote.TotalSize(), remoteFile.size());
  // The recorded start must equal the archive's offset in the full setup file, because the small
  // setup has to find the archive inside a file that begins with a program image.
  EXPECT_EQ(remote.StartOffset(), full[0].dataFile->Offset());
  EXPECT_EQ(remote.Digests(), RemoteChunkDigests(remoteFile));
  EXPECT_EQ(remote.Digests().size(), 2u);
  EXPECT_EQ(remote.Address(), "https://mirror.test/dl/suite-full.exe?v=2");
  EXPECT_EQ(remote.LocalFileName(), "suite-full.exe");
  EXPECT_EQ(remote.GetDescriptorXml(), SuiteDescriptor());
  EXPECT_EQ(bundles[0].selectedLibrary, "Velmora.Grid2.dll");
  // With no 7z signature anywhere in the file, the small setup carries just the description of the
  // archive and not the archive too.
  EXPECT_EQ(testing::ReadFileBytes(HostPath("out/web-setup")).find("7z\xbc\xaf\x27\x1c"), std::string::npos);

  const auto json = nlohmann::json::parse(Run(tool + " inspect " + HostPath("out/web-setup") + " --json", status));
  EXPECT_EQ(json["items"][1]["remote"], (nlohmann::json{{"address", "https://mirror.test/dl/suite-full.exe?v=2"},
                                                        {"localName", "suite-full.exe"},
                                                        {"size", remoteFile.size()},
                                                        {"archiveOffset", full[0].dataFile->Offset()},
                                                        {"chunks", 2}}));

  out = Run(tool + " inspect " + HostPath("out/web-setup"), status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("item 8 (remote data file)"), std::string::npos) << out;
  EXPECT_NE(out.find("  remote: https://mirror.test/dl/suite-full.exe?v=2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  local name: suite-full.exe\n"), std::string::npos) << out;
  EXPECT_NE(out.find(Format("  %zu bytes, archive at %d, 2 chunks\n", remoteFile.size(), full[0].dataFile->Offset())),
            std::string::npos)
      << out;

  // Here --remote follows the --bundle it is meant for. The tool refuses this order outright
  // instead of building a package that silently keeps its archive inside.
  out = Run(tool + " build --image " + HostPath("stub.exe") + " --bundle " + HostPath("suite.xml") + "=" +
                HostPath("content") + " --remote http://a/b.exe -o " + HostPath("out/x"),
            status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(out.find("--remote must come before the --bundle"), std::string::npos) << out;
}

TEST_F(PackToolTest, RemoteTextsGetALocalNameFromTheirAddress) {
  // The stored text is the address, a semicolon and the local name. Without a given name the last
  // part of the path is used, cut before any query or fragment: "suite.exe?v=1#top" gives
  // "suite.exe". A text that already has a name passes unchanged. Refused are an address with no
  // file name, a name that climbs out of its folder or names a drive, and an empty address.
  struct TCase {
    const char* remote;
    const char* text;  // nullptr: refused
  } cases[] = {
      {"http://a.test/dl/suite.exe", "http://a.test/dl/suite.exe;suite.exe"},
      {"http://a.test/dl/suite.exe?v=1#top", "http://a.test/dl/suite.exe?v=1#top;suite.exe"},
      {"http://a.test/x;mirror;local.exe", "http://a.test/x;mirror;local.exe"},
      {"http://a.test/dl/", nullptr},
      {"http://a.test/x;..\\evil.exe", nullptr},
      {"http://a.test/x;C:evil.exe", nullptr},
      {";local.exe", nullptr},
  };
  for (const TCase& c : cases) {
    if (c.text) {
      EXPECT_EQ(RemoteItemText(c.remote), c.text);
    } else {
      EXPECT_THROW(RemoteItemText(c.remote), ESetupError) << c.remote;
    }
  }
}

TEST_F(PackToolTest, ToolRejectsBadInput) {
  MakeContent();
  const std::string tool = BuiltProgram("tools/bin/velmora-pack");
  // The file is readable and as long as the PE stub used elsewhere, so the refusal rests on what
  // it contains and not on its size.
  testing::WriteFileBytes(HostPath("not-an-image"), std::string(4096, 'z'));
  int status = 0;
  std::string out = Run(tool + " build --image " + HostPath("not-an-image") + " --bundle " + HostPath("suite.xml") +
                            "=" + HostPath("content") + " -o " + HostPath("out"),
                        status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(out.find("Not a PE or ELF program image"), std::string::npos) << out;
  // Neither a bundle nor an output is given, so the command line is incomplete whatever the image
  // holds; only the exit status is checked.
  out = Run(tool + " build --image " + HostPath("not-an-image"), status);
  EXPECT_EQ(status, 2);
  out = Run(tool + " inspect " + HostPath("nothing-here"), status);
  EXPECT_EQ(status, 2);
}

TEST_F(PackToolTest, BlockSizeIsAWholeNumberOfMiBWithinTheDecodersReach) {
  MakeContent();
  // Three MiB that compress: blocks of 1 and 64 MiB pack them differently.
  std::string big(3 << 20, '\0');
  uint32_t state = 7;
  for (char& c : big) {
    state = state * 1103515245u + 12345u;
    // The letter comes from the upper bits, as the low bits of such a generator repeat after a
    // short cycle. From state 7 the first step wraps to 3429651764; shifted by 16 that is 52332,
    // whose remainder by 16 is 12, giving 'm'. Sixteen letters carry 4 bits per byte, so the data
    // shrinks to roughly half.
    c = char('a' + (state >> 16) % 16);
  }
  testing::WriteFileBytes(HostPath("content/Bin/big.bin"), big);
  const std::string tool = BuiltProgram("tools/bin/velmora-pack");
  // The size is put in last and unquoted, so the value '' reaches the tool as an empty argument
  // and not as a missing one.
  auto build = [&](const std::string& size, const std::string& output) {
    return tool + " build --no-check --image " + BuiltProgram("app/setup") + " --bundle " + HostPath("suite.xml") +
           "=" + HostPath("content") + " -o " + HostPath(output) + " --block-size " + size;
  };
  // These are the values just outside both ends of the range, a number with trailing text, a
  // negative number and an empty value. Each must be refused, not rounded or cut to something
  // usable.
  for (const char* wrong : {"0", "65", "2x", "-1", "''"}) {
    int status = 0;
    const std::string out = Run(build(wrong, "setup-wrong"), status);
    EXPECT_EQ(status, 2) << wrong;
    EXPECT_NE(out.find("--block-size must be 1 to 64 (MiB)"), std::string::npos) << wrong << ": " << out;
  }
  testing::UseHostPlugin();
  std::map<std::string, uintmax_t> sizes;
  for (const char* right : {"1", "64"}) {
    SCOPED_TRACE(right);
    const std::string output = std::string("setup-") + right;
    int status = -1;
    const std::string out = Run(build(right, output), status);
    ASSERT_EQ(status, 0) << out;
    sizes[right] = std::filesystem::file_size(HostPath(output));
    // Every file decodes with its bytes.
    TPackageConnector connector(machine_);
    std::vector<TPackageBundle> bundles;
    connector.ConnectPackage(WindowsPath(output), bundles);
    ASSERT_EQ(bundles.size(), 1u);
    TDataFile& dataFile = *bundles[0].dataFile;
    // Each size extracts into its own folder, C:\out\setup-1 or C:\out\setup-64, so files left by
    // the first round cannot satisfy the checks of the second.
    TExtractAllHandler handler("C:\\out\\" + output);
    // The handler is set before Process runs, as it is what receives the unpacked files and writes
    // them below the folder given to it.
    dataFile.SetFileHandler(&handler);
    ASSERT_TRUE(dataFile.Connect(true)) << trace_.GetErrorsText();
    dataFile.Process();
    dataFile.Disconnect();
    EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
    // The 3 MiB file spans several blocks at size 1 but fits in a single block at size 64, so
    // comparing all its bytes covers decoding across block borders as well.
    EXPECT_EQ(testing::ReadFileBytes(ToHostPath(machine_, "C:\\out\\" + output + "\\Bin\\big.bin")), big);
    EXPECT_EQ(testing::ReadFileBytes(ToHostPath(machine_, "C:\\out\\" + output + "\\Readme, first.txt")),
              "read me\n");
  }
  // Different file sizes show that the option reaches the packer; if it were accepted and then
  // ignored, both builds would decode correctly and come out equally long.
  EXPECT_NE(sizes["1"], sizes["64"]);
}

}  // namespace
}  // namespace velmora
