/*
 * Splits and joins Windows paths purely as text, without asking the disk whether anything exists.
 * Splitting goes through LastSeparator and accepts both kinds of slash, while joining adds and
 * drops backslashes only.
 */
#include "model/win_path.h"

namespace velmora {
namespace {

size_t LastSeparator(std::string_view path) { return path.find_last_of("\\/"); }

}  // namespace

std::string WithTrailingBackslash(std::string_view folder) {
  std::string out(folder);
  // An empty folder gets a backslash too, so joining "" and "x" gives "\x".
  if (out.empty() || out.back() != '\\') out += '\\';
  return out;
}

std::string WithoutTrailingBackslash(std::string_view folder) {
  std::string out(folder);
  if (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

std::string JoinWinPath(std::string_view folder, std::string_view name) {
  if (!name.empty() && name.front() == '\\') name.remove_prefix(1);
  return WithTrailingBackslash(folder) + std::string(name);
}

std::string WinFileName(std::string_view path) {
  size_t separator = LastSeparator(path);
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

std::string WinFolderOf(std::string_view path) {
  size_t separator = LastSeparator(path);
  return separator == std::string_view::npos ? std::string() : std::string(path.substr(0, separator));
}

std::string WinFileBaseName(std::string_view path) {
  std::string name = WinFileName(path);
  // Only the last point counts: "a.tar.gz" becomes "a.tar".
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string WinChangeExtension(std::string_view path, std::string_view extension) {
  size_t separator = LastSeparator(path);
  size_t dot = path.rfind('.');
  // A point before the last separator belongs to a folder, so "C:\v1.2\readme" with ".txt" becomes
  // "C:\v1.2\readme.txt".
  if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator))
    return std::string(path) + std::string(extension);
  return std::string(path.substr(0, dot)) + std::string(extension);
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty text is found at every position, so the loop below would not end.
  if (from.empty()) return text;
  // The search resumes behind the inserted text, so replacing "a" by "aa" ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace velmora
