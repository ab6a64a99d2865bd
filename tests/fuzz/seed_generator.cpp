// Writes the seed corpora of the fuzz targets at build time, made with our own
// builder and encoders: packages, stored descriptors, long-range streams,
// file lists, PE images with version resources, command lines and
// controller exchanges, and setup files signed with certificates made here.
//   fuzz_seed_generator OUTPUT_FOLDER SOURCE_FOLDER
// Each target's seeds go to OUTPUT_FOLDER/<target>/ (replaced on each run).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/trace_log.h"
#include "fuzz/fuzz_inputs.h"
#include "package/descriptor_encoder.h"
#include "package/long_range_encoder.h"
#include "package/sevenzip.h"
#include "platform/machine/machine.h"
#include "platform/machine/code_signing.h"
#include "platform/version_resource.h"
#include "support/test_pki.h"
#include "tools/velmora-pack/pack_builder.h"
#include "tools/velmora-pack/pack_signer.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The stream state is tested once, after the write, so it covers a failed open too. Empty `bytes`
// still leave a file of length zero, which SmallContent needs for empty.txt.
void WriteBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Copies the four bytes as they lie in memory, so the order is the host's: on a little-endian
// machine U32(100) is 64 00 00 00.
std::string U32(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

// The seeds of one target: a fresh folder.
class TSeeds {
 public:
  // The folder is emptied first, so a seed that was renamed or dropped doesn't survive from an
  // earlier run. A second TSeeds for the same target would delete what the first had written.
  TSeeds(const fs::path& root, const std::string& target) : folder_(root / target) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void Add(const std::string& name, std::string_view bytes) { WriteBytes(folder_ / name, bytes); }

 private:
  fs::path folder_;
};

// A small descriptor: one product with a file mapping, a menu entry and a
// localized agreement; `name` tells bundles apart.
std::string SmallDescriptor(const std::string& name) {
  // `name` fills six places and goes in unescaped, so it must not hold characters that XML
  // reserves. The argument list must keep one entry for each %s. Source="src" and bin\a.dll match
  // what SmallContent writes.
  return Format(R"(<?xml version="1.0" encoding="utf-8"?>
<Setup Full="false" FileCount="3" Language="1033">
  <ProductInformation><PublicName>%s</PublicName><Version>1.2.3.4</Version><SortIndex>2</SortIndex></ProductInformation>
  <Eula>Agreement for {ProductName}: {Redistributable}</Eula>
  <EulaLocalization><l1031>Vereinbarung</l1031></EulaLocalization>
  <CustomTools><Tool Name="Help" File="help.exe" RegistryKey="SOFTWARE\Help" Exe="{File}" Install="/i {Log}" Update="/u"/></CustomTools>
  <Products>
    <Product Name="%s" AddToolBoxIcons="true">
      <ProductInformation><PublicName>%s Tools</PublicName><Version>1.2</Version><DemosName>%s</DemosName>
        <Eula><ProductName>%s</ProductName><Redistributable>a.dll</Redistributable></Eula>
        <Prerequisites><Item><RegistryKey>SOFTWARE\Net</RegistryKey><WarningText>Needs .NET</WarningText></Item></Prerequisites>
      </ProductInformation>
      <SubProducts><SubProduct Name="Core"/></SubProducts>
      <Registrations><Registration FileName="bin\a.dll" RegistrationType="Assembly" Locales="de;fr" Ngen="1"/></Registrations>
      <Menu><MenuItem MenuFolder="Tools" Target="bin\tool.exe" DisplayName="Tool" Icon="tool.exe,0"/></Menu>
      <Mapping><CopyItem Source="src" DestTemplate="[QXSRC]\%s" IsDirectory="true"/></Mapping>
    </Product>
    <Product Name="Core" AddToolBoxIcons="0"/>
  </Products>
</Setup>
)",
                name.c_str(), name.c_str(), name.c_str(), name.c_str(), name.c_str(), name.c_str());
}

// A content folder of a few files, two of them equal (a far repeat).
std::string SmallContent(const fs::path& folder) {
  fs::create_directories(folder / "bin");
  fs::create_directories(folder / "src");
  std::string text;
  for (int i = 0; i < 40; ++i) text += Format("line %d of the sample source\r\n", i);
  WriteBytes(folder / "bin" / "a.dll", "MZ binary bytes");
  WriteBytes(folder / "src" / "one.cs", text);
  WriteBytes(folder / "src" / "two.cs", text);
  WriteBytes(folder / "empty.txt", "");
  return folder.string();
}

// A remote data file item: total size, start offset, one digest per 1 MiB
// chunk and "address;local name".
TPackageItemData RemoteItem(uint8_t id, uint32_t total) {
  std::string data = U32(total) + U32(0);
  // Rounds up to whole chunks: 3 MiB gives (3145728 - 1) / 1048576 + 1 = 3, and 100 bytes give 1.
  // The count isn't stored in the item, so it must follow from the total size. `total` must be at
  // least 1, because 0 - 1 wraps and would give 4096 digests.
  const uint32_t chunks = (total - 1) / (1u << 20) + 1;
  for (uint32_t i = 0; i < chunks; ++i) data += std::string(16, char('a' + i));
  data += "https://downloads.example.com/suite/data.7z;data.7z";
  return {id, data};
}

// A nested setup item: name length, name, a whole setup file.
TPackageItemData NestedItem(uint8_t id, const std::string& name, const std::string& setup) {
  // The name needs its length in front because nothing terminates it; the setup has no length and
  // runs to the end of the item.
  return {id, U32(uint32_t(name.size())) + name + setup};
}

// A minimal 64-bit ELF image: the header and one program header that covers
// the first `size` bytes.
std::string SmallElfImage(size_t size) {
  // `size` must be at least 120, the 64-byte header plus one 56-byte program header, since the
  // fields are written without a range check. Bytes not set below stay zero, which also gives the
  // segment a file offset of 0.
  std::string image(size, '\0');
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&image[at], &v, 2); };
  auto put64 = [&](size_t at, uint64_t v) { std::memcpy(&image[at], &v, 8); };
  // The literal is split because E is a hexadecimal digit: written in one piece, the escape would
  // take in the E of ELF.
  std::memcpy(&image[0], "\x7f" "ELF", 4);
  image[4] = 2;  // 64-bit
  image[5] = 1;  // little-endian
  image[6] = 1;
  put16(16, 2);     // executable
  put16(18, 0x3e);  // x86-64
  put64(32, 64);    // program headers right after the header
  put16(52, 64);
  put16(54, 56);
  put16(56, 1);
  put16(58, 64);
  const size_t ph = 64;
  image[ph] = 1;          // PT_LOAD
  put64(ph + 32, size);   // file size
  put64(ph + 40, size);   // memory size
  return image;
}

void PackageWalkSeeds(const fs::path& out, const fs::path& source, TMachine& machine, const fs::path& scratch) {
  TSeeds seeds(out, "package_walk_fuzz");
  const std::string peImage = fuzz::SmallPeImage();
  // The image bytes stay out of the seed, but their size goes to AssemblePackage, so the package
  // is laid out for a file that has the image in front.
  const auto behind = [&](const std::vector<TPackageItemData>& items, uint8_t flags = 0) {
    return std::string(1, char(fuzz::kBehindSmallImage | flags)) + AssemblePackage(peImage.size(), items);
  };
  const std::string suiteXml = ReadText(source / "examples/components/suite.xml");
  const std::vector<TPackageItemData> suite =
      BuildBundleItems(machine, {suiteXml, (source / "examples/components/content").string(), ""}).items;
  const std::string content = SmallContent(scratch / "content");
  const std::vector<TPackageItemData> small = BuildBundleItems(machine, {SmallDescriptor("Small"), content, ""}).items;
  const std::vector<TPackageItemData> library =
      BuildBundleItems(machine, {SmallDescriptor("Library"), content, "Velmora.Grid3.dll"}).items;
  const std::vector<TPackageItemData> empty = BuildBundleItems(machine, {SmallDescriptor("Empty"), "", ""}).items;

  const uint8_t extract = fuzz::kOpenArchives | fuzz::kExtractContents;
  seeds.Add("suite", behind(suite));
  seeds.Add("suite-archive", behind(suite, extract));
  seeds.Add("small", behind(small));
  seeds.Add("small-archive", behind(small, fuzz::kOpenArchives));
  seeds.Add("small-contents", behind(small, extract));
  std::vector<TPackageItemData> two = small;
  two.insert(two.end(), library.begin(), library.end());
  seeds.Add("two-bundles", behind(two, extract));
  seeds.Add("no-files", behind(empty, extract));

  // A nested setup is a complete file, so here the image is included and there is no flag byte.
  const std::string nestedSetup = peImage + AssemblePackage(peImage.size(), small);
  seeds.Add("nested", behind({NestedItem(7, "inner.exe", nestedSetup)}, extract));
  std::vector<TPackageItemData> outer = library;
  outer.push_back(NestedItem(9, "edition.exe", nestedSetup));
  seeds.Add("nested-edition", behind(outer));

  // 3 MiB makes a list of three digests; the 100 bytes of remote-edition make one. In both seeds
  // the remote item stands in front of Small's last item, and Small's other items are left out.
  std::vector<TPackageItemData> remote = {RemoteItem(6, 3u << 20)};
  remote.push_back(small.back());  // its descriptor
  seeds.Add("remote", behind(remote));
  seeds.Add("remote-edition", behind({RemoteItem(8, 100), small.back()}));

  // Whole files behind other images: a PE image with a version resource and
  // a small ELF image.
  const std::string versioned = BuildVersionedPeImage(BuildVersionInfo({{0x0409, 0x04B0, {{"FileDescription", "Setup"}}}},
                                                                        0x0409, 0x04B0));
  // The flag byte is zero because the seed brings its own image, and AssemblePackage gets that
  // image's size. The byte is built with a count, since a string literal holding just a zero byte
  // would convert to an empty string.
  seeds.Add("versioned-pe", std::string(1, '\0') + versioned + AssemblePackage(versioned.size(), small));
  const std::string elf = SmallElfImage(256);
  seeds.Add("elf", std::string(1, char(fuzz::kOpenArchives)) + elf + AssemblePackage(elf.size(), small));
}

// Setup files signed by the test PKI's publishers, with their root trusted
// or not; an unsigned one; one signed with its block cut short.
void SetupSignatureSeeds(const fs::path& out, TMachine& machine, const fs::path& scratch) {
  // An input has two parts: the DER certificate to trust, empty for none, and the package with its
  // signature block. setup_signature_fuzz writes the small image in front of the second part when
  // kBehindSmallImage is set, so the image isn't stored here.
  TSeeds seeds(out, "setup_signature_fuzz");
  const testing::TTestPki pki((scratch / "pki").string());
  const std::string content = SmallContent(scratch / "signed-content");
  const std::vector<TPackageItemData> small = BuildBundleItems(machine, {SmallDescriptor("Small"), content, ""}).items;
  const std::string peImage = fuzz::SmallPeImage();
  auto certificate = [&](const std::string& name) {
    std::vector<TCertificateFacts> read;
    std::string error;
    if (!ReadCertificates(ReadText(pki.Cert(name)), read, error)) throw std::runtime_error(error);
    return read.front().der;
  };
  // The order matters: the block is made over the image and the finished package, in the order
  // they have in the setup file, and then appended. The image has to be the one the target writes,
  // or the signature wouldn't match.
  auto signedPackage = [&](const testing::TSigningFiles& files) {
    const TSetupSigner signer(TSigningOptions{files.key, files.cert, files.chain, ""});
    const std::string package = AssemblePackage(peImage.size(), small, true);
    return package + signer.SignatureBlockFor({peImage, package});
  };
  const std::string leaf = signedPackage(pki.Leaf());
  seeds.Add("trusted-chain", fuzz::MakeTwoPartInput(fuzz::kBehindSmallImage, certificate("root"), leaf));
  seeds.Add("untrusted-chain", fuzz::MakeTwoPartInput(fuzz::kBehindSmallImage, "", leaf));
  // The block is the last thing in the file, so cutting 100 bytes from the end shortens the
  // signature and leaves the items in front of it whole.
  seeds.Add("cut-block", fuzz::MakeTwoPartInput(fuzz::kBehindSmallImage, certificate("root"), leaf.substr(0, leaf.size() - 100)));
  seeds.Add("self-signed", fuzz::MakeTwoPartInput(fuzz::kBehindSmallImage, certificate("self-signed"), signedPackage(pki.SelfSignedLeaf())));
  seeds.Add("expired", fuzz::MakeTwoPartInput(fuzz::kBehindSmallImage, certificate("root"), signedPackage(pki.ExpiredLeaf())));
  seeds.Add("unsigned", fuzz::MakeTwoPartInput(fuzz::kBehindSmallImage, "", AssemblePackage(peImage.size(), small)));
}

void DescriptorSeeds(const fs::path& out, const fs::path& source) {
  TSeeds seeds(out, "descriptor_fuzz");
  const std::string suiteXml = ReadText(source / "examples/components/suite.xml");
  seeds.Add("suite", EncodeDescriptor(suiteXml).stored);
  seeds.Add("small", EncodeDescriptor(SmallDescriptor("Small")).stored);
  seeds.Add("padded", EncodeDescriptor("<Setup FileCount=\"0\"/>", 80).stored);
  seeds.Add("plain", SmallDescriptor("Plain"));
}

void DescriptorXmlSeeds(const fs::path& out, const fs::path& source) {
  TSeeds seeds(out, "descriptor_xml_fuzz");
  seeds.Add("suite.xml", ReadText(source / "examples/components/suite.xml"));
  seeds.Add("small.xml", SmallDescriptor("Small"));
}

void LongRangeSeeds(const fs::path& out, const fs::path& source) {
  TSeeds seeds(out, "long_range_fuzz");
  const TBundleContent suite = CollectBundleContent((source / "examples/components/content").string());
  std::string repeats;
  // Each block is 48 bytes and i % 5 gives five variants, so the text repeats every 240 bytes and
  // is 64 * 48 = 3072 bytes long.
  for (int i = 0; i < 64; ++i) repeats += Format("repeated block %d of text that comes back later. ", i % 5);
  struct TCase {
    const char* name;
    uint8_t first;  // write piece size and round-trip block size of the target
    std::string contents;
    TLongRangeOptions options;
  };
  const TCase cases[] = {
      {"suite", 3, suite.contents, {32, 16384}},
      {"repeats", 9, repeats, {32, 512}},
      {"one-block", 0, repeats, {}},
      {"empty", 1, "", {}},
  };
  for (const TCase& c : cases) seeds.Add(c.name, std::string(1, char(c.first)) + EncodeLongRange(c.contents, c.options));
}

void FileListSeeds(const fs::path& out, const fs::path& source, const fs::path& scratch) {
  TSeeds seeds(out, "file_list_fuzz");
  const TBundleContent suite = CollectBundleContent((source / "examples/components/content").string());
  const TBundleContent small = CollectBundleContent(SmallContent(scratch / "list-content"));
  seeds.Add("suite", fuzz::MakeFileListInput(7, suite.fileList, suite.contents));
  seeds.Add("small", fuzz::MakeFileListInput(0, small.fileList, small.contents));
  // The list still states the full sizes while the contents stop after 100 bytes; one.cs alone has
  // 1190.
  seeds.Add("short", fuzz::MakeFileListInput(1, small.fileList, small.contents.substr(0, 100)));
  // The opposite case: a takes 3 bytes and b\c takes none, so of the six bytes three are left
  // over, or two if the entry after the blank line were counted.
  seeds.Add("excess", fuzz::MakeFileListInput(2, "a,3\nb\\c,0\n\nignored,1\n", "abcdef"));
}

void VersionResourceSeeds(const fs::path& out) {
  TSeeds seeds(out, "version_resource_fuzz");
  // version_resource_fuzz asks for CompanyName under 040904b0, which is this table's language
  // 0x0409 and code page 0x04B0, so the query has a value to find.
  const TVersionStrings english{0x0409, 0x04B0, {{"CompanyName", "Velmora"}, {"FileDescription", "Velmora Grid"},
                                                 {"ProductVersion", "14.2.5.0"}}};
  const TVersionStrings german{0x0407, 0x04E4, {{"FileDescription", "Velmora Raster \xC3\xBC"}}};
  const std::string one = BuildVersionInfo({english}, 0x0409, 0x04B0);
  const std::string two = BuildVersionInfo({german, english}, 0x0407, 0x04E4);
  seeds.Add("pe32", BuildVersionedPeImage(one));
  seeds.Add("pe32plus", BuildVersionedPeImage(two, true));
  seeds.Add("no-version", BuildVersionedPeImage(""));
  // The bare block without an image, because the target also hands its whole input to the block
  // reader directly.
  seeds.Add("block", one);
}

void CommandLineSeeds(const fs::path& out) {
  TSeeds seeds(out, "command_line_fuzz");
  // Once the C++ escapes are resolved, the last line has an escaped quote inside quotes, two
  // backslashes before a quote and an empty argument. Its /LOCALE isn't a number and its
  // /CONFIGFILE has no value.
  const char* lines[] = {
      "setup.exe /Q=velmora-out;velmora-in /EULA=Accept Grids Charts",
      "\"C:\\Program Files\\setup.exe\" -R /SKIPVERIFY /DEBUG",
      "setup -U /INSTALLPATH=\"C:\\Program Files (x86)\\Velmora 14.2\" /LOCALE=1031",
      "setup /CONFIGFILE /SKIPTOOLBOX /LOCALE=x \"a\\\"b\" c\\\\\"d e\" \"\"",
  };
  int i = 0;
  for (const char* line : lines) seeds.Add(Format("line%d", i++), line);
}

void ControllerSeeds(const fs::path& out) {
  TSeeds seeds(out, "controller_fuzz");
  using fuzz::ControllerRecord;
  // The literals are split after the escape because a hexadecimal digit that follows would join
  // it: the C of Connect, the 3 of "3;10" and the E of Extract would be read as part of the
  // number.
  seeds.Add("quiet-run", ControllerRecord(fuzz::crSetupMessage, "\x01" "Connect to C:\\setup.exe\r\n") +
                             ControllerRecord(fuzz::crSetupMessage, "\x04" "3;10") +
                             ControllerRecord(fuzz::crSetupMessage, "\x03" "GridDemo.exe;ChartDemo.exe") +
                             ControllerRecord(fuzz::crAnswer, "\x01") +
                             ControllerRecord(fuzz::crSetupMessage, "\x02" "Extract failed: 2") +
                             ControllerRecord(fuzz::crCancel, "\x01"));
  // Answer and cancel records had one byte above; here they carry whole phrases, and the setup
  // message starts with a byte that quiet-run doesn't use.
  seeds.Add("long-answers",
            ControllerRecord(fuzz::crAnswer, "yes, close them") + ControllerRecord(fuzz::crCancel, "stop now") +
                ControllerRecord(fuzz::crSetupMessage, "\x09" "unknown type"));
}

void MachinePathSeeds(const fs::path& out) {
  TSeeds seeds(out, "machine_paths_fuzz");
  // The third path climbs two levels from a depth of one, so it goes above the drive's root.
  const char* paths[] = {"C:\\Program Files (x86)\\Velmora 14.2\\Components\\Grids\\a.dll",
                         "c:/Users/Public/Documents/../Documents/./x.txt",
                         "C:\\Windows\\..\\..\\escape",
                         "Z:\\tmp\\file",
                         "D:\\data",
                         "C:\\a\\\\b\\"};
  int i = 0;
  for (const char* path : paths) seeds.Add(Format("path%d", i++), path);
}

void FileMarkingSeeds(const fs::path& out) {
  TSeeds seeds(out, "file_marking_fuzz");
  const std::string words = U32(0x5A5A1234) + U32(0x00FF00FF);
  std::string resx = "<?xml version=\"1.0\"?>\r\n<root>\r\n  <!-- <data name=\"commented\"> -->\r\n";
  // 7 and 40 have no common factor, so (i * 7) % 40 gives each number from 0 to 39 once, but out
  // of order: 0, 7, 14, 21, 28, 35, 2 and so on.
  for (int i = 0; i < 40; ++i)
    resx += Format("  <data name=\"Entry%02d\" xml:space=\"preserve\">\r\n    <value>Text %d</value>\r\n  </data>\r\n",
                   (i * 7) % 40, i);
  resx += "</root>\r\n";
  seeds.Add("descriptions", words + resx);
  std::string version = "using System.Reflection;\n";
  for (int i = 0; i < 8; ++i) version += Format("[assembly: AssemblyTitle(\"x\")] // SRAssembly %d  \t\n", i);
  seeds.Add("version", words + version);
}

// The download's inputs: remote data file items (the first byte even) and
// Content-Range values of a server's answer (the first byte odd).
void DownloadInputSeeds(const fs::path& out) {
  TSeeds seeds(out, "download_input_fuzz");
  // The totals sit around the chunk borders of RemoteItem: 1 and 1048576 bytes need one digest,
  // 1048577 needs two, and 5242897 needs six, the last for 17 bytes.
  for (uint32_t total : {1u, 1048576u, 1048577u, 5u * 1048576u + 17u})
    seeds.Add(Format("remote-item-%u", total), std::string(1, '\0') + RemoteItem(6, total).data);
  seeds.Add("remote-item-plain-name", std::string(1, '\0') + U32(100) + U32(4) + std::string(16, 'x') + "data.7z");
  // The second value ends at 5242896 because positions count from 0 and the total is 5242897. The
  // later ones have a leading space, upper case with an unknown total, no range, and a unit other
  // than bytes.
  const char* ranges[] = {"bytes 0-1048575/5242897",
                          "bytes 1048576-5242896/5242897",
                          " bytes 7-7/8",
                          "BYTES 0-0/*",
                          "bytes */100",
                          "items 0-1/2"};
  for (size_t i = 0; i < std::size(ranges); ++i)
    seeds.Add(Format("content-range-%zu", i), std::string(1, '\1') + ranges[i]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seed_generator OUTPUT_FOLDER SOURCE_FOLDER\n");
    return 2;
  }
  try {
    const fs::path out = argv[1], source = argv[2];
    // Cleared before use as well as after, because a run that ended with an exception leaves it
    // behind.
    const fs::path scratch = out / "scratch";
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    TTraceLog trace;
    TMachine machine((scratch / "machine").string(), trace);
    sevenzip::RegisterPlugin(sevenzip::HostPluginImage);

    PackageWalkSeeds(out, source, machine, scratch);
    SetupSignatureSeeds(out, machine, scratch);
    DescriptorSeeds(out, source);
    DescriptorXmlSeeds(out, source);
    LongRangeSeeds(out, source);
    FileListSeeds(out, source, scratch);
    VersionResourceSeeds(out);
    CommandLineSeeds(out);
    ControllerSeeds(out);
    MachinePathSeeds(out);
    FileMarkingSeeds(out);
    DownloadInputSeeds(out);
    fs::remove_all(scratch);
    // Errors that were logged but not thrown still fail the run. The scratch folder is already
    // gone at this point; the seed folders stay.
    if (trace.HasErrors()) {
      std::fprintf(stderr, "fuzz_seed_generator: %s", trace.GetErrorsText().c_str());
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fuzz_seed_generator: %s\n", error.what());
    return 1;
  }
  return 0;
}
