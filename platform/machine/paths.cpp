/*
 * Translates Windows paths into host paths and back, and folds names so they can be compared
 * ignoring case. A conversion to the host normalizes the text first, so bad syntax is refused
 * before the disk is read. It then starts from the deepest folder prefix found in the machine's
 * folder cache and matches the remaining components one by one, each in its exact spelling first
 * and only then through the folder listings. The resolver reports failure by throwing, which
 * TryToHostPath turns into an error text.
 */
#include "platform/machine/paths.h"

#include <dirent.h>
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/path_cache.h"

namespace velmora {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// The parts are views into `rest`, so the text behind it must outlive them. Empty parts are
// dropped: "a\\/b\" gives "a" and "b". The loop runs one step past the end to close the last part.
std::vector<std::string_view> SplitComponents(std::string_view rest) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || IsSeparator(rest[i])) {
      if (i > start) parts.push_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

[[noreturn]] void Refuse(std::string_view path, std::string_view reason) {
  throw EMachinePathError(
      Format("invalid path \"%.*s\": %.*s", int(path.size()), path.data(), int(reason.size()), reason.data()));
}

// The drive folder's real path, for the symbolic-link escape check.
std::string RealPathOf(const std::string& host) {
  char buffer[PATH_MAX];
  // realpath fails when the path does not exist; the path is then used as it stands.
  if (::realpath(host.c_str(), buffer)) return buffer;
  return host;
}

// The slash after the prefix matters: "/m/drive_cx" starts with "/m/drive_c" but does not lie
// below it.
bool IsBelowOrSame(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// Lexical normalisation of an absolute host path.
std::string NormalizeHostPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string_view part = path.substr(start, i - start);
      start = i + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // ".." at the root is dropped, as the host does, whereas NormalizeWindowsPath refuses it:
        // "/a/../../b" becomes "/b".
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(part);
    }
  }
  std::string result;
  for (auto part : parts) {
    result += '/';
    result += part;
  }
  return result.empty() ? "/" : result;
}

// lstat does not follow links, so a cached folder since replaced by a symbolic link no longer
// counts as a folder.
bool IsRealFolder(const std::string& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of `folder` that matches `name` ignoring case: the exact
// spelling when it exists, else the first match in sorted order. `st` is
// the entry's lstat.
bool MatchComponent(TMachine& machine, const std::string& folder, std::string_view name, std::string& actual,
                    struct stat& st) {
  std::string prefix = folder == "/" ? "" : folder;
  if (::lstat((prefix + "/" + std::string(name)).c_str(), &st) == 0) {
    actual = std::string(name);
    return true;
  }
  // The second lstat fills `st` for the spelling found and turns down an entry that vanished after
  // it was listed.
  return machine.PathCache().listings.FindVariant(folder, name, actual) &&
         ::lstat((prefix + "/" + actual).c_str(), &st) == 0;
}

// A symbolic link met while resolving must stay inside the drive's folder.
void CheckLinkStaysInside(std::string_view windowsPath, const std::string& host, const std::string& driveReal) {
  if (driveReal == "/") return;
  std::string target;
  char buffer[PATH_MAX];
  if (::realpath(host.c_str(), buffer)) {
    target = buffer;
  } else {
    // realpath also fails for a link whose target does not exist yet, so the link text is resolved
    // lexically. A relative target counts from the link's own folder: "../b" read from
    // /m/drive_c/a/l gives /m/drive_c/b.
    ssize_t n = ::readlink(host.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) Refuse(windowsPath, "unreadable symbolic link");
    std::string link(buffer, size_t(n));
    std::string base = RealPathOf(host.substr(0, host.rfind('/')));
    target = NormalizeHostPath(link.starts_with('/') ? link : base + "/" + link);
  }
  if (!IsBelowOrSame(target, driveReal)) Refuse(windowsPath, "a symbolic link leads outside its drive");
}

std::string ResolveToHost(TMachine& machine, std::string_view windowsPath) {
  std::string normalized = NormalizeWindowsPath(windowsPath);
  char letter = normalized[0];
  std::string drive = DriveHostFolder(machine, letter);
  if (drive.empty()) Refuse(windowsPath, Format("drive %c: does not exist", letter));
  // Skips "C:\". The parts point into `normalized`, which the offsets below rely on.
  auto parts = SplitComponents(std::string_view(normalized).substr(3));
  if (parts.empty()) return drive;

  // Cache keys: the folded normalized path of each folder prefix.
  auto key = [&](size_t end) { return FoldName(std::string_view(normalized).substr(0, end)); };
  // prefixEnd[k] is the length of the normalized path up to and including k components: for
  // C:\Foo\Bar it holds 2, 6 and 10, so key(6) is the folded "C:\Foo".
  std::vector<size_t> prefixEnd(parts.size() + 1, 2);
  for (size_t i = 0; i < parts.size(); ++i)
    prefixEnd[i + 1] = size_t(parts[i].data() - normalized.data()) + parts[i].size();

  std::string host = drive == "/" ? "" : drive;
  size_t start = 0;
  // Deepest prefix first, to leave the fewest components to match. The full path is not looked up,
  // as its last component may be a file or may not exist. A hit that is no longer a folder is
  // passed over and a shorter prefix tried.
  for (size_t k = parts.size() - 1; k >= 1; --k) {
    std::string cached;
    if (machine.PathCache().folders.Find(key(prefixEnd[k]), cached) && IsRealFolder(cached)) {
      host = cached;
      start = k;
      break;
    }
  }

  std::string driveReal;
  // Once a component is missing nothing below it can exist, so the rest is appended as spelled
  // without touching the disk.
  bool exists = true;
  for (size_t i = start; i < parts.size(); ++i) {
    std::string actual;
    std::string folder = host.empty() ? "/" : host;
    struct stat st;
    if (exists && MatchComponent(machine, folder, parts[i], actual, st)) {
      host += "/" + actual;
      if (S_ISLNK(st.st_mode)) {
        // Worked out at the first link only, since most paths need no realpath call.
        if (driveReal.empty()) driveReal = RealPathOf(drive);
        CheckLinkStaysInside(windowsPath, host, driveReal);
      } else if (S_ISDIR(st.st_mode) && i + 1 < parts.size()) {
        // Stores just what the lookup above can use: real folders with a component after them.
        machine.PathCache().folders.Store(key(prefixEnd[i + 1]), host);
      }
    } else {
      exists = false;
      host += "/" + std::string(parts[i]);
    }
  }
  return host;
}

}  // namespace

bool IsAbsoluteWindowsPath(std::string_view path) {
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         IsSeparator(path[2]);
}

std::string NormalizeWindowsPath(std::string_view windowsPath) {
  // "C:" alone is taken as the drive root, but "C:name" is refused because it is relative to a
  // current folder.
  bool bareDrive =
      windowsPath.size() == 2 && std::isalpha(static_cast<unsigned char>(windowsPath[0])) && windowsPath[1] == ':';
  if (!bareDrive && !IsAbsoluteWindowsPath(windowsPath))
    Refuse(windowsPath, "not an absolute path with a drive letter");
  // Host calls take C strings and would stop at the NUL, acting on a shorter path than the one
  // given.
  if (windowsPath.find('\0') != std::string_view::npos) Refuse(windowsPath, "contains a NUL character");
  std::vector<std::string_view> parts;
  for (std::string_view part : SplitComponents(windowsPath.substr(2))) {
    if (part == ".") continue;
    if (part == "..") {
      // "C:\a\..\b" becomes C:\b, while "C:\.." has nothing left to remove and is refused.
      if (parts.empty()) Refuse(windowsPath, "\"..\" leaves the drive");
      parts.pop_back();
      continue;
    }
    if (part.find(':') != std::string_view::npos) Refuse(windowsPath, "a name contains \":\"");
    parts.push_back(part);
  }
  // The root keeps its backslash and further ones go only between parts, so no other result ends
  // in one.
  std::string result{UpperLetter(windowsPath[0]), ':', '\\'};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) result += '\\';
    result += parts[i];
  }
  return result;
}

std::string DriveHostFolder(const TMachine& machine, char letter) {
  letter = UpperLetter(letter);
  if (letter == 'Z') return "/";
  // Drive C is returned without a look at the disk; the letters below need an existing folder.
  if (letter == 'C') return machine.RootPath("drive_c");
  if (letter < 'A' || letter > 'Y') return {};
  std::string folder = machine.RootPath(std::string("drive_") + char(letter - 'A' + 'a'));
  struct stat st;
  // stat follows links, so a drive folder may itself be a symbolic link.
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? folder : std::string();
}

std::string ToHostPath(TMachine& machine, std::string_view windowsPath) { return ResolveToHost(machine, windowsPath); }

bool TryToHostPath(TMachine& machine, std::string_view windowsPath, std::string& host, std::string& error) {
  try {
    host = ResolveToHost(machine, windowsPath);
    return true;
  } catch (const EMachinePathError& e) {
    // `host` keeps its old value on failure. Exceptions of other types pass through to the caller.
    error = e.what();
    return false;
  }
}

std::string ToWindowsPath(const TMachine& machine, std::string_view hostPath) {
  std::string absolute(hostPath);
  if (!absolute.starts_with('/')) {
    char cwd[PATH_MAX];
    absolute = std::string(::getcwd(cwd, sizeof cwd) ? cwd : "/") + "/" + absolute;
  }
  std::string path = NormalizeHostPath(absolute);
  // The host path may be spelled through either form of the root, so both are tried before falling
  // back to Z:.
  for (const std::string& root : {machine.Root(), machine.RealRoot()}) {
    std::string prefix = root + "/drive_";
    if (path.size() < prefix.size() + 1 || path.compare(0, prefix.size(), prefix) != 0) continue;
    char letter = path[prefix.size()];
    if (letter < 'a' || letter > 'y') continue;
    size_t after = prefix.size() + 1;
    // The letter must end the component, otherwise drive_cold would be taken for drive C.
    if (after < path.size() && path[after] != '/') continue;
    if (DriveHostFolder(machine, letter).empty()) continue;
    std::string rest = path.substr(after);
    std::replace(rest.begin(), rest.end(), '/', '\\');
    // With root /m, "/m/drive_c/a/b" leaves the rest "\a\b", whose first backslash is already part
    // of "C:\".
    return std::string{UpperLetter(letter), ':', '\\'} + (rest.empty() ? "" : rest.substr(1));
  }
  std::string rest = path.substr(1);
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return "Z:\\" + rest;
}

std::string KnownFolderPath(TKnownFolder folder) {
  switch (folder) {
    case kfProgramFiles:
      return "C:\\Program Files (x86)";
    case kfCommonPrograms:
      return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    case kfCommonDocuments:
      return "C:\\Users\\Public\\Documents";
    case kfSystemFolder:
      return "C:\\Windows\\System32";
    case kfTemp:
      return "C:\\Windows\\Temp";
  }
  return {};
}

std::string MachineTempFolder() { return KnownFolderPath(kfTemp) + "\\"; }

std::string FoldName(std::string_view name) {
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return UpperAscii(name);
  // Created once, on the first name that is not ASCII, and kept for the life of the process. It is
  // null if the locale cannot be made, and the loop then folds ASCII letters only.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  std::string folded;
  folded.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes. 0 marks a byte that
    // cannot start a sequence.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > name.size() || !utf8) {
      // Not UTF-8 (or no Unicode tables): bytes are kept, ASCII still folds.
      folded += c < 0x80 ? UpperLetter(char(c)) : char(c);
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6)
    // | 0x29 is U+00E9; its upper case U+00C9 is written below as C3 89.
    uint32_t cp = length == 1 ? c : c & (0xff >> (length + 1));
    bool valid = true;
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(name[i + k]);
      valid = valid && (next & 0xc0) == 0x80;
      cp = (cp << 6) | (next & 0x3f);
    }
    // Only the lead byte is copied, so the bytes after it are examined again as possible starts of
    // their own.
    if (!valid) {
      folded += char(c);
      ++i;
      continue;
    }
    uint32_t upper = uint32_t(::towupper_l(wint_t(cp), utf8));
    // The length is chosen from the upper-case character, which may need a different number of
    // bytes than the original.
    if (upper < 0x80) {
      folded += char(upper);
    } else if (upper < 0x800) {
      folded += char(0xc0 | (upper >> 6));
      folded += char(0x80 | (upper & 0x3f));
    } else if (upper < 0x10000) {
      folded += char(0xe0 | (upper >> 12));
      folded += char(0x80 | ((upper >> 6) & 0x3f));
      folded += char(0x80 | (upper & 0x3f));
    } else {
      folded += char(0xf0 | (upper >> 18));
      folded += char(0x80 | ((upper >> 12) & 0x3f));
      folded += char(0x80 | ((upper >> 6) & 0x3f));
      folded += char(0x80 | (upper & 0x3f));
    }
    i += length;
  }
  return folded;
}

bool SameName(std::string_view a, std::string_view b) {
  // Spares the folding in the common case. Unequal sizes prove nothing, because folding can change
  // a name's length.
  if (a.size() == b.size() && SameTextAscii(a, b)) return true;
  return FoldName(a) == FoldName(b);
}

void ClearPathCache(TMachine& machine) {
  // Each cache takes its own lock, so another thread may see one cleared and the other still full.
  machine.PathCache().folders.Clear();
  machine.PathCache().listings.Clear();
}

}  // namespace velmora
