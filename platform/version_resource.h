// Version resources (VS_VERSIONINFO) of PE files: the texts Windows shows as
// the file's description and product version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace velmora
