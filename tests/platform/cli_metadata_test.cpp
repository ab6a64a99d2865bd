/*
 * Feeds ReadAssemblyIdentity real compiled assemblies, damaged copies and bytes that are no
 * assembly, then checks the result code, the identity it fills in, and the display names, store
 * folders and fusion codes derived from both. Expected values come from two independent places:
 * the kAssemblies table and a text file holding what mono read. The damage tests start from an
 * intact assembly, find a field with TLayout or a string with Patched, change it in a copy and
 * expect one particular refusal.
 */
#include "platform/cli_metadata.h"

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "platform/version_resource.h"
#include "support/test_assemblies.h"

namespace velmora {
namespace {

namespace assemblies = testing::assemblies;

// A path that cannot be opened gives an empty string, not an error, so a missing test assembly
// shows up later as irNotPortableExecutable.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct TMonoIdentity {
  std::string fullName, architecture;
};

// What mono's runtime read from each test assembly at build time.
std::map<std::string, TMonoIdentity> MonoIdentities() {
  std::map<std::string, TMonoIdentity> result;
  std::istringstream lines(ReadBytes(assemblies::kMonoIdentities));
  for (std::string line; std::getline(lines, line);) {
    // A line holds path, full name and architecture between bars; splitting at the first and the
    // last bar leaves the middle whole. Lines with no bar, or with just one (first == last), are
    // skipped. The path becomes the key and must be spelled as in the assemblies constants.
    size_t first = line.find('|'), last = line.rfind('|');
    if (first == std::string::npos || first == last) continue;
    result[line.substr(0, first)] = {line.substr(first + 1, last - first - 1), line.substr(last + 1)};
  }
  return result;
}

// Takes all that follows the 15 characters of "PublicKeyToken=", so the token has to be the last
// part of the name. For an unsigned assembly this is the word "null", while an empty result means
// the name has no token part.
std::string TokenOf(const std::string& fullName) {
  size_t at = fullName.find("PublicKeyToken=");
  return at == std::string::npos ? "" : fullName.substr(at + 15);
}

// Both strings are copies, so lowering them leaves the caller's alone. The cast matters because
// tolower is undefined for negative char values.
bool SameIgnoringCase(std::string a, std::string b) {
  for (char& c : a) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : b) c = char(std::tolower(static_cast<unsigned char>(c)));
  return a == b;
}

// Bits of the flags field in the CLI header. An image that merely prefers 32 bits carries
// kRequires32 as well, so kRequires32 means x86 only when kPrefers32 is clear: compare
// Velmora.Native32 (arX86) with Velmora.Launcher (arMsil) below.
constexpr uint32_t kIlOnly = 0x1, kRequires32 = 0x2, kPrefers32 = 0x20000;

// One assembly with the identity it must yield. The path serves twice, to read the file and to
// look up mono's answer.
struct TAssemblyCase {
  const char* path;
  TIdentityResult result;
  const char* name;
  const char* version;
  const char* culture;
  TProcessorArchitecture architecture;
  TGacRoot root;
  uint32_t cliFlags;  // the platform bits the compiler was asked for
  // False skips just the comparison of architectures; mono's full name must still match.
  bool monoAgreesOnArchitecture;
};

// mono calls a 32-bit-preferred image x86; fusion (and the store) treat it as
// MSIL because it runs in either kind of process.
const TAssemblyCase kAssemblies[] = {
    {assemblies::kGrid, irOk, "Velmora.Grid", "14.2.0.7", "neutral", arMsil, grMsil, kIlOnly, true},
    {assemblies::kGridGerman, irOk, "Velmora.Grid.resources", "14.2.0.7", "de", arMsil, grMsil, kIlOnly, true},
    {assemblies::kGridDesign, irOk, "Velmora.Grid.Design", "14.2.0.7", "neutral", arMsil, grMsil, kIlOnly, true},
    {assemblies::kNative32, irOk, "Velmora.Native32", "2.0.1.0", "neutral", arX86, gr32, kIlOnly | kRequires32, true},
    {assemblies::kNative64, irOk, "Velmora.Native64", "2.0.1.1", "neutral", arAmd64, gr64, kIlOnly, true},
    {assemblies::kLauncher, irOk, "Velmora.Launcher", "1.0.3.0", "neutral", arMsil, grMsil,
     kIlOnly | kRequires32 | kPrefers32, false},
    {assemblies::kPrivate, irUnsigned, "Velmora.Private", "0.9.0.0", "neutral", arMsil, grMsil, kIlOnly, true},
    {assemblies::kLarge, irOk, "Velmora.Large", "5.6.7.8", "neutral", arMsil, grMsil, kIlOnly, true},
};

TEST(CliMetadataTest, ReadsTheIdentityOfEveryTestAssemblyAsMonoDoes) {
  auto mono = MonoIdentities();
  for (const TAssemblyCase& c : kAssemblies) {
    SCOPED_TRACE(c.path);
    // Without this stop, the lookup by operator[] below would insert an empty identity and the
    // later mismatches would hide the real cause.
    ASSERT_TRUE(mono.count(c.path));
    const TMonoIdentity& expected = mono[c.path];
    TAssemblyIdentity identity;
    // An unsigned assembly passes here with irUnsigned, and the checks that follow require its
    // identity to be filled in as completely as a signed one's.
    ASSERT_EQ(ReadAssemblyIdentity(ReadBytes(c.path), identity), c.result);
    EXPECT_EQ(identity.name, c.name);
    EXPECT_EQ(identity.version, c.version);
    EXPECT_EQ(identity.culture, c.culture);
    EXPECT_EQ(identity.architecture, c.architecture);
    EXPECT_EQ(identity.root, c.root);
    // The field can hold other bits, such as the one for a strong-name signature; the mask keeps
    // them out of the comparison.
    EXPECT_EQ(identity.cliFlags & (kIlOnly | kRequires32 | kPrefers32), c.cliFlags);
    EXPECT_EQ(identity.runtimeVersion, "v4.0.30319");
    // Name, version, culture and token exactly as mono's runtime spells them.
    EXPECT_EQ(AssemblyDisplayName(identity, false), expected.fullName);
    if (c.monoAgreesOnArchitecture) {
      EXPECT_TRUE(SameIgnoringCase(ArchitectureName(identity.architecture), expected.architecture))
          << expected.architecture;
    }
    std::string token = TokenOf(expected.fullName);
    if (c.result == irOk) {
      EXPECT_EQ(identity.publicKeyToken, token);
      // A token is eight bytes written as 16 lowercase hex digits.
      EXPECT_EQ(identity.publicKeyToken.find_first_not_of("0123456789abcdef"), std::string::npos);
      EXPECT_EQ(identity.publicKeyToken.size(), 16u);
    } else {
      // The missing token is spelled "null" in the display name but stays an empty string in the
      // identity.
      EXPECT_EQ(token, "null");
      EXPECT_EQ(identity.publicKeyToken, "");
    }
  }
}

TEST(CliMetadataTest, StoreFoldersLeaveTheCultureEmptyWhenNeutral) {
  TAssemblyIdentity grid, german, native32, native64;
  ASSERT_EQ(ReadAssemblyIdentity(ReadBytes(assemblies::kGrid), grid), irOk);
  ASSERT_EQ(ReadAssemblyIdentity(ReadBytes(assemblies::kGridGerman), german), irOk);
  ASSERT_EQ(ReadAssemblyIdentity(ReadBytes(assemblies::kNative32), native32), irOk);
  ASSERT_EQ(ReadAssemblyIdentity(ReadBytes(assemblies::kNative64), native64), irOk);
  const std::string token = grid.publicKeyToken;  // one key signs them all
  EXPECT_EQ(GacRelativeFolder(grid), "GAC_MSIL\\Velmora.Grid\\v4.0_14.2.0.7__" + token);
  EXPECT_EQ(GacRelativeFolder(german), "GAC_MSIL\\Velmora.Grid.resources\\v4.0_14.2.0.7_de_" + token);
  EXPECT_EQ(GacRelativeFolder(native32), "GAC_32\\Velmora.Native32\\v4.0_2.0.1.0__" + token);
  EXPECT_EQ(GacRelativeFolder(native64), "GAC_64\\Velmora.Native64\\v4.0_2.0.1.1__" + token);
  EXPECT_EQ(AssemblyDisplayName(native32, true), "Velmora.Native32, Version=2.0.1.0, Culture=neutral, PublicKeyToken=" +
                                                     token + ", processorArchitecture=x86");
  EXPECT_EQ(AssemblyDisplayName(german, true), "Velmora.Grid.resources, Version=14.2.0.7, Culture=de, PublicKeyToken=" +
                                                   token + ", processorArchitecture=MSIL");
}

TEST(CliMetadataTest, AnUnsignedAssemblyHasNoPlaceInTheStore) {
  TAssemblyIdentity identity;
  TIdentityResult result = ReadAssemblyIdentity(ReadBytes(assemblies::kPrivate), identity);
  EXPECT_EQ(result, irUnsigned);
  EXPECT_EQ(FusionResult(result), 0x80131044u);
  // The identity is usable despite the result, so a caller can still name the assembly it turns
  // down; only the store folder comes back empty.
  EXPECT_EQ(identity.name, "Velmora.Private");
  EXPECT_FALSE(identity.IsSigned());
  EXPECT_EQ(GacRelativeFolder(identity), "");
  EXPECT_EQ(AssemblyDisplayName(identity, false),
            "Velmora.Private, Version=0.9.0.0, Culture=neutral, PublicKeyToken=null");
}

// The standard public key of the ECMA-335 core libraries and its published token.
TEST(CliMetadataTest, PublicKeyTokenIsTheReversedTailOfTheSha1) {
  // The length is passed because the key begins with null bytes; built from the bare literal, the
  // string would end at the first one.
  EXPECT_EQ(PublicKeyToken(std::string("\0\0\0\0\0\0\0\0\x04\0\0\0\0\0\0\0", 16)), "b77a5c561934e089");
  EXPECT_EQ(PublicKeyToken(""), "");
}

TEST(CliMetadataTest, DisplayNamesEscapeTheirSeparators) {
  TAssemblyIdentity identity;
  identity.name = "Odd,Name=1's";
  identity.version = "1.0.0.0";
  identity.culture = "neutral";
  identity.publicKeyToken = "0123456789abcdef";
  // Comma, equals sign and single quote each get a backslash; unescaped, "Odd,Name=1's" would read
  // as a name followed by an attribute.
  EXPECT_EQ(AssemblyDisplayName(identity, false),
            "Odd\\,Name\\=1\\'s, Version=1.0.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef");
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated. The prefix counts
// towards the size: 4096 with "MZ" means 4094 random bytes.
std::string RandomBytes(size_t size, const std::string& prefix = "") {
  std::mt19937 random(7);
  std::string bytes = prefix;
  while (bytes.size() < size) bytes += char(random() & 0xFF);
  return bytes;
}

TEST(CliMetadataTest, DamagedAndForeignImagesGiveErrorCodes) {
  struct TCase {
    const char* what;
    std::string bytes;
    TIdentityResult result;
    // Four results share two codes here: irDamaged becomes COR_E_BADIMAGEFORMAT, and the three
    // that mean "not an assembly" become COR_E_ASSEMBLYEXPECTED.
    uint32_t fusionResult;
  } cases[] = {
      {"empty", "", irNotPortableExecutable, COR_E_ASSEMBLYEXPECTED},
      {"ELF program", ReadBytes("/proc/self/exe"), irNotPortableExecutable, COR_E_ASSEMBLYEXPECTED},
      {"random bytes", RandomBytes(4096), irNotPortableExecutable, COR_E_ASSEMBLYEXPECTED},
      {"MZ and random bytes", RandomBytes(4096, "MZ"), irNotPortableExecutable, COR_E_ASSEMBLYEXPECTED},
      {"PE32 without CLI header", BuildVersionedPeImage(""), irNoCliHeader, COR_E_ASSEMBLYEXPECTED},
      {"PE32+ without CLI header", BuildVersionedPeImage("", true), irNoCliHeader, COR_E_ASSEMBLYEXPECTED},
      {"cut inside the metadata", ReadBytes(assemblies::kTruncated), irDamaged, COR_E_BADIMAGEFORMAT},
      {"metadata signature flipped", ReadBytes(assemblies::kFlipped), irDamaged, COR_E_BADIMAGEFORMAT},
      {"module without manifest", ReadBytes(assemblies::kModule), irNoAssemblyManifest, COR_E_ASSEMBLYEXPECTED},
  };
  for (const TCase& c : cases) {
    TAssemblyIdentity identity;
    TIdentityResult result = ReadAssemblyIdentity(c.bytes, identity);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(FusionResult(result), c.fusionResult) << c.what;
    // A refused image must not leave a half-read name behind.
    EXPECT_EQ(identity.name, "") << c.what;
  }
}

// Reads little-endian by starting at the highest byte: 78 56 34 12 in the file gives 0x12345678.
// The cast stops bytes above 0x7F from being sign-extended over the rest. All four bytes must lie
// within the image.
uint32_t GetU32(const std::string& image, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(image[at + i]);
  return value;
}

// The inverse of GetU32; it overwrites four bytes in place, so nothing after them moves.
void PutU32(std::string& image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = char(value >> (8 * i));
}

// Where the parts of a compiled assembly lie, found the plain way, to damage
// one field at a time.
struct TLayout {
  // All are offsets from the start of the file. They hold only for an intact assembly, as the
  // constructor follows the image's own offsets unchecked.
  size_t machine, metadata, versionLength, tablesHeader, tablesOffset, moduleRows, assemblyRows;

  explicit TLayout(const std::string& image) {
    // The field at 0x3C gives the offset of the PE signature, whose four bytes come right before
    // the machine field.
    machine = GetU32(image, 0x3C) + 4;
    metadata = image.find("BSJB");
    versionLength = metadata + 12;
    // The version text starts 16 bytes into the metadata, and four bytes of flags and stream count
    // follow it. With a stored length of 12, the first stream header is at metadata + 32.
    size_t header = metadata + 16 + GetU32(image, versionLength) + 4;
    // A stream header is two four-byte fields, offset and size, then a null-terminated name padded
    // to a multiple of four. "#Strings" has 8 characters, so its name takes (8 + 4) / 4 * 4 = 12
    // bytes and the header 20. The loop relies on a "#~" stream being present to end.
    while (image.compare(header + 8, 3, std::string("#~\0", 3)) != 0)
      header += 8 + (image.find('\0', header + 8) - (header + 8) + 4) / 4 * 4;
    tablesHeader = header;
    // Stream offsets count from the start of the metadata, not of the file.
    tablesOffset = metadata + GetU32(image, header);
    // A 64-bit mask with one bit for each table that is present.
    uint64_t valid = GetU32(image, tablesOffset + 8) | uint64_t(GetU32(image, tablesOffset + 12)) << 32;
    moduleRows = tablesOffset + 24;
    // Row counts are stored for present tables only, four bytes each, in table order. Assembly is
    // table 32, so the set bits among the low 32 tell how many counts precede its own: with ten
    // such tables it lies 40 bytes after the Module count.
    assemblyRows = moduleRows + 4 * std::popcount(valid & 0xFFFFFFFFu);
  }
};

TEST(CliMetadataTest, EachDamagedFieldIsReportedWithItsCode) {
  const std::string grid = ReadBytes(assemblies::kGrid);
  const TLayout at(grid);
  // Confirms that TLayout hit the right field; with a wrong offset the cases below would damage
  // other bytes and prove nothing.
  ASSERT_EQ(GetU32(grid, at.assemblyRows), 1u);
  struct TCase {
    const char* what;
    // Edits the image in place at offsets taken from the intact file, without changing its length,
    // so the named field is the sole difference.
    std::function<void(std::string&)> damage;
    TIdentityResult result;
  } cases[] = {
      {"machine ARM", [&](std::string& i) { i[at.machine] = char(0xC4), i[at.machine + 1] = 0x01; },
       irUnsupportedPlatform},
      {"version string longer than the metadata", [&](std::string& i) { PutU32(i, at.versionLength, 0x100); },
       irDamaged},
      {"tables stream past the metadata", [&](std::string& i) { PutU32(i, at.tablesHeader + 4, 0x7FFFFFFF); },
       irDamaged},
      {"huge Module row count", [&](std::string& i) { PutU32(i, at.moduleRows, 0xFFFFFFFF); }, irDamaged},
      {"two Assembly rows", [&](std::string& i) { PutU32(i, at.assemblyRows, 2); }, irDamaged},
      {"no Assembly row", [&](std::string& i) { PutU32(i, at.assemblyRows, 0); }, irNoAssemblyManifest},
      {"columns widened for growth", [&](std::string& i) { i[at.tablesOffset + 6] |= 0x08; }, irDamaged},
  };
  for (const TCase& c : cases) {
    // A fresh copy for each case, so that damage does not add up.
    std::string image = grid;
    c.damage(image);
    TAssemblyIdentity identity;
    EXPECT_EQ(ReadAssemblyIdentity(image, identity), c.result) << c.what;
  }
}

TEST(CliMetadataTest, EveryShorterPrefixOfAnAssemblyIsRefused) {
  std::string image = ReadBytes(assemblies::kGrid);
  // An unreadable file would be empty and the loop below would pass without testing anything.
  ASSERT_GT(image.size(), 1000u);
  // Steps of 13 sample the lengths and cut at each alignment of a four-byte field: 13, 26, 39 and
  // 52 leave remainders 1, 2, 3 and 0.
  for (size_t size = 0; size < image.size(); size += 13) {
    std::string prefix = image.substr(0, size);  // its own buffer, so ASan sees overreads
    TAssemblyIdentity identity;
    TIdentityResult result = ReadAssemblyIdentity(prefix, identity);
    EXPECT_NE(result, irOk) << size;
    // irUnsigned also means that a whole identity was read, so it is as wrong here as irOk.
    EXPECT_NE(result, irUnsigned) << size;
  }
}

// Replaces every occurrence of `from` (same length as `to`) in the image.
std::string Patched(std::string image, const std::string& from, const std::string& to) {
  // Equal lengths keep the offsets in the image valid. The search resumes one byte further on, so
  // it ends even when both strings are the same, as in the control case below.
  for (size_t at = image.find(from); at != std::string::npos; at = image.find(from, at + 1))
    image.replace(at, from.size(), to);
  return image;
}

TEST(CliMetadataTest, NamesThatCannotNameAFolderAreRefused) {
  const std::string grid = ReadBytes(assemblies::kGrid);
  // The nulls on both sides match the complete string only, not a longer name that contains it; 12
  // characters and two nulls make 14.
  const std::string name("\0Velmora.Grid\0", 14);
  // Each replacement is 12 bytes long like the original. The one with C3 28 is invalid UTF-8,
  // since C3 must be followed by a continuation byte.
  for (const char* bad : {"Velmora/Grid", "Velmora\\Grid", "Velmora:Grid", "............", "Velmora.Gri\x01",
                          "Velmora.Gr\xC3\x28", "Velmora.Grid"}) {
    std::string image = Patched(grid, name, std::string(1, '\0') + bad + std::string(1, '\0'));
    TAssemblyIdentity identity;
    TIdentityResult result = ReadAssemblyIdentity(image, identity);
    if (std::string(bad) == "Velmora.Grid") {
      EXPECT_EQ(result, irOk);  // the unpatched name, as a control
      continue;
    }
    EXPECT_EQ(result, irInvalidName) << bad;
    EXPECT_EQ(FusionResult(result), FUSION_E_INVALID_NAME) << bad;
  }
  // The culture becomes part of the store folder as well, so a bad one is refused with the same
  // result as a bad name.
  std::string german = Patched(ReadBytes(assemblies::kGridGerman), std::string("\0de\0", 4), std::string("\0..\0", 4));
  TAssemblyIdentity identity;
  EXPECT_EQ(ReadAssemblyIdentity(german, identity), irInvalidName);
}

}  // namespace
}  // namespace velmora
