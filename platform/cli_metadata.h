// The identity of a .NET assembly read from its own CLI metadata (ECMA-335):
// name, version, culture, public key token and processor architecture, and the
// names the assembly cache derives from them (its folder in the store, its
// display name). Works on the bytes of an image handed to it; never throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Codes the assembly cache returns for images it refuses (fusion's values).
inline constexpr uint32_t COR_E_BADIMAGEFORMAT = 0x8007000B;            // damaged image
inline constexpr uint32_t COR_E_ASSEMBLYEXPECTED = 0x80131018;          // no assembly manifest
inline constexpr uint32_t FUSION_E_PRIVATE_ASM_DISALLOWED = 0x80131044;  // a strong name is required
inline constexpr uint32_t FUSION_E_INVALID_NAME = 0x80131047;            // unusable assembly name

enum TIdentityResult {
  irOk,                   // identity read; the assembly is strong-named
  irUnsigned,             // identity read, but no public key: a private assembly
  irNotPortableExecutable,
  irNoCliHeader,          // a PE image that is not a .NET image
  irNoAssemblyManifest,   // a .NET module without an Assembly row (a netmodule)
  irDamaged,              // a header, stream, table or heap reference out of bounds or inconsistent
  irUnsupportedPlatform,  // machine type and CLI flags name no processor architecture
  irInvalidName,          // name or culture that cannot name a folder of the store
};

// Processor architectures as fusion names them in display names.
enum TProcessorArchitecture { arMsil, arX86, arAmd64, arIa64 };

// The roots of the store: GAC_MSIL, GAC_32, GAC_64.
enum TGacRoot { grMsil, gr32, gr64 };

struct TAssemblyIdentity {
  std::string name;
  std::string version;         // "major.minor.build.revision"
  std::string culture;         // "neutral" for a culture-neutral assembly
  std::string publicKey;       // the public key blob; empty when unsigned
  std::string publicKeyToken;  // 16 lower-case hex digits; empty when unsigned
  uint32_t hashAlgorithm = 0;  // HashAlgId of the Assembly row
  uint32_t assemblyFlags = 0;  // Flags of the Assembly row
  uint32_t cliFlags = 0;       // Flags of the CLI header (COMIMAGE_FLAGS_*)
  std::string runtimeVersion;  // version string of the metadata root, e.g. "v4.0.30319"
  TProcessorArchitecture architecture = arMsil;
  TGacRoot root = grMsil;

  bool IsNeutral() const { return culture == "neutral"; }
  bool IsSigned() const { return !publicKeyToken.empty(); }
};

// Reads the identity of the assembly in `image` (PE32 or PE32+). The identity
// is filled for irOk and irUnsigned only; every other result leaves it empty.
TIdentityResult ReadAssemblyIdentity(std::string_view image, TAssemblyIdentity& identity);

// The code the assembly cache answers for an image with this result: 0 for
// irOk, FUSION_E_PRIVATE_ASM_DISALLOWED for irUnsigned, and so on.
uint32_t FusionResult(TIdentityResult result);

// A short English text for traces ("not a .NET assembly", ...).
const char* DescribeIdentityResult(TIdentityResult result);

// The public key token of a public key blob: the last 8 bytes of its SHA-1,
// reversed, as lower-case hex. Empty for an empty blob.
std::string PublicKeyToken(std::string_view publicKey);

const char* GacRootName(TGacRoot root);                     // "GAC_MSIL", "GAC_32", "GAC_64"
const char* ArchitectureName(TProcessorArchitecture arch);  // "MSIL", "x86", "AMD64", "IA64"

// "v4.0_<version>_<culture>_<token>", the culture left empty when neutral:
// "v4.0_14.2.0.0__0123456789abcdef", "v4.0_14.2.0.0_de_0123456789abcdef".
std::string VersionFolderName(const TAssemblyIdentity& identity);

// The folder of a strong-named assembly relative to the store's root folder:
// "GAC_MSIL\Name\v4.0_14.2.0.0__0123456789abcdef" (no trailing backslash).
// Empty for an unsigned identity, which has no place in the store.
std::string GacRelativeFolder(const TAssemblyIdentity& identity);

// "Name, Version=1.2.3.4, Culture=neutral, PublicKeyToken=0123456789abcdef"
// (PublicKeyToken=null when unsigned), followed by
// ", processorArchitecture=MSIL" when asked for.
std::string AssemblyDisplayName(const TAssemblyIdentity& identity, bool withArchitecture);

}  // namespace velmora
