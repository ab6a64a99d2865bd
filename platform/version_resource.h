// Version resources (VS_VERSIONINFO) of PE files: the texts Windows shows as
// the file's description and product version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

class TMachine;

// The file's version-resource string for the first language and code page of
// its translation table; empty when the file has no version resource or no
// such string. Paths are Windows paths.
std::string FileDescription(TMachine& machine, const std::string& path);
std::string FileProductVersion(TMachine& machine, const std::string& path);

// The raw VS_VERSIONINFO block of a PE image, when it has one.
std::optional<std::string_view> FindVersionResource(std::string_view image);

// Looks a value up in a VS_VERSIONINFO block the way VerQueryValue does
// ("\StringFileInfo\040904b0\FileDescription", "\VarFileInfo\Translation";
// keys ignore case, repeated backslashes count as one). Text values come back
// as UTF-8, binary values as their bytes.
std::optional<std::string> QueryVersionValue(std::string_view versionInfo, std::string_view subBlock);

// The string for the first translation (empty when missing), as read by
// FileDescription: `prefix` is "\" or "\\" as the caller spells its queries.
std::string VersionString(std::string_view versionInfo, const std::string& name, const std::string& prefix = "\\");

// ---- writing (machine provisioning and tests) ----

// One string table of a version resource: its language, code page and
// name/value pairs (UTF-8).
struct TVersionStrings {
  uint16_t language = 0x0409;
  uint16_t codePage = 0x04B0;
  std::vector<std::pair<std::string, std::string>> strings;
};

// A VS_VERSIONINFO block: a fixed file info without version numbers, the
// string tables and a translation entry for the given language and code page.
std::string BuildVersionInfo(const std::vector<TVersionStrings>& tables, uint16_t language, uint16_t codePage);

// A minimal PE image (PE32 or PE32+, no code) whose only section is a
// resource tree holding the version block; with an empty block the section
// holds nothing.
std::string BuildVersionedPeImage(const std::string& versionInfo, bool pe32Plus = false);

}  // namespace velmora
