// Small helpers for Windows paths held as text (backslash separated).
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The folder with one trailing backslash added when missing.
std::string WithTrailingBackslash(std::string_view folder);
std::string WithoutTrailingBackslash(std::string_view folder);
// Joins a folder and a name with exactly one backslash: a missing trailing
// backslash is added to the folder and one leading backslash of the name is
// dropped.
std::string JoinWinPath(std::string_view folder, std::string_view name);
// The part after the last backslash (or slash).
std::string WinFileName(std::string_view path);
// The part before the last backslash (or slash), without it; empty for a bare name.
std::string WinFolderOf(std::string_view path);
// The file name without its extension.
std::string WinFileBaseName(std::string_view path);
// Replaces the extension of the file name (or appends one); `extension`
// includes the point.
std::string WinChangeExtension(std::string_view path, std::string_view extension);
// Replaces every occurrence of `from` in `text`.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

}  // namespace velmora
