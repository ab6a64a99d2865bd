#include "platform/machine/paths.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "app/text.h"
#include "platform/machine/machine_root.h"

namespace velmora {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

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
  throw EMachinePathError(Format("invalid path \"%.*s\": %.*s", int(path.size()), path.data(), int(reason.size()),
                                 reason.data()));
}

// The drive folder's real path, for the symbolic-link escape check.
std::string RealPathOf(const std::string& host) {
  char buffer[PATH_MAX];
  if (::realpath(host.c_str(), buffer)) return buffer;
  return host;
}

bool IsBelowOrSame(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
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

class TFolderCache {
 public:
  bool Find(const std::string& key, std::string& host) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    host = it->second;
    return true;
  }
  void Store(const std::string& key, const std::string& host) {
    std::lock_guard lock(mutex_);
    if (map_.size() > 100000) map_.clear();
    map_[key] = host;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    map_.clear();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> map_;
};

TFolderCache& FolderCache() {
  static TFolderCache cache;
  return cache;
}

bool IsRealFolder(const std::string& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Listings of folders, for names that do not exist in the spelling asked
// for: folded name -> actual name. Each cached folder is watched with
// inotify, and the events (queued by the kernel before the changing call
// returns, whoever makes it) keep the listing exact, so creating many files
// in one folder does not read the folder again for each new name. Without
// inotify every such lookup reads the folder.
struct TListing {
  int watch = -1;
  bool valid = false;
  bool collisions = false;  // several names fold alike (case-sensitive host)
  std::unordered_map<std::string, std::string> names;
};

class TListingCache {
 public:
  ~TListingCache() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool FindVariant(const std::string& folder, std::string_view name, std::string& actual) {
    std::string folded = FoldName(name);
    std::lock_guard lock(mutex_);
    Drain();
    auto it = map_.find(folder);
    if (it == map_.end() || !it->second.valid) {
      if (it != map_.end()) Forget(folder);
      TListing fresh;
      if (!Watch(folder, fresh)) {
        if (!Scan(folder, fresh)) return false;
        return Lookup(fresh, folded, actual);
      }
      if (!Scan(folder, fresh)) {
        Forget(folder);
        return false;
      }
      it = map_.insert_or_assign(folder, std::move(fresh)).first;
    }
    return Lookup(it->second, folded, actual);
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    for (auto& [folder, listing] : map_) ::inotify_rm_watch(fd_, listing.watch);
    map_.clear();
    folders_.clear();
  }

 private:
  static bool Lookup(const TListing& listing, const std::string& folded, std::string& actual) {
    auto found = listing.names.find(folded);
    if (found == listing.names.end()) return false;
    actual = found->second;
    return true;
  }

  static void Add(TListing& listing, const std::string& name) {
    auto [it, inserted] = listing.names.try_emplace(FoldName(name), name);
    if (!inserted && it->second != name) {
      listing.collisions = true;
      if (name < it->second) it->second = name;  // first in sorted order
    }
  }

  static bool Scan(const std::string& folder, TListing& listing) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") Add(listing, name);
    }
    ::closedir(dir);
    listing.valid = true;
    return true;
  }

  // Starts watching before the folder is read, so no change is missed.
  bool Watch(const std::string& folder, TListing& listing) {
    if (fd_ == -2) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    if (map_.size() >= kMaxFolders) {
      for (auto& [cached, entry] : map_) ::inotify_rm_watch(fd_, entry.watch);
      map_.clear();
      folders_.clear();
      Drain();
    }
    int watch = ::inotify_add_watch(fd_, folder.c_str(),
                                    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR);
    if (watch < 0) return false;
    // The same folder reached through another path shares the watch.
    if (auto other = folders_.find(watch); other != folders_.end() && other->second != folder)
      map_.erase(other->second);
    folders_[watch] = folder;
    listing.watch = watch;
    return true;
  }

  void Forget(const std::string& folder) {
    auto it = map_.find(folder);
    if (it == map_.end()) return;
    if (auto owner = folders_.find(it->second.watch); owner != folders_.end() && owner->second == folder) {
      ::inotify_rm_watch(fd_, it->second.watch);
      folders_.erase(owner);
    }
    map_.erase(it);
  }

  void Drain() {
    if (fd_ < 0) return;
    alignas(inotify_event) char buffer[16384];
    while (true) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t offset = 0; offset < n;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + offset);
        offset += ssize_t(sizeof(inotify_event) + event->len);
        Apply(*event);
      }
    }
  }

  void Apply(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      for (auto& [folder, listing] : map_) listing.valid = false;
      return;
    }
    auto folder = folders_.find(event.wd);
    if (folder == folders_.end()) return;
    auto it = map_.find(folder->second);
    if (it == map_.end()) return;
    TListing& listing = it->second;
    if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
      listing.valid = false;
      return;
    }
    if (!event.len) return;
    std::string name = event.name;
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      Add(listing, name);
    } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
      auto found = listing.names.find(FoldName(name));
      if (found == listing.names.end() || found->second != name) return;
      if (listing.collisions)
        listing.valid = false;  // another spelling may remain: read the folder again
      else
        listing.names.erase(found);
    }
  }

  static constexpr size_t kMaxFolders = 256;
  std::mutex mutex_;
  int fd_ = -2;
  std::unordered_map<std::string, TListing> map_;
  std::unordered_map<int, std::string> folders_;
};

TListingCache& ListingCache() {
  static TListingCache cache;
  return cache;
}

// The entry of `folder` that matches `name` ignoring case: the exact
// spelling when it exists, else the first match in sorted order. `st` is
// the entry's lstat.
bool MatchComponent(const std::string& folder, std::string_view name, std::string& actual, struct stat& st) {
  std::string prefix = folder == "/" ? "" : folder;
  if (::lstat((prefix + "/" + std::string(name)).c_str(), &st) == 0) {
    actual = std::string(name);
    return true;
  }
  return ListingCache().FindVariant(folder, name, actual) && ::lstat((prefix + "/" + actual).c_str(), &st) == 0;
}

// A symbolic link met while resolving must stay inside the drive's folder.
void CheckLinkStaysInside(std::string_view windowsPath, const std::string& host, const std::string& driveReal) {
  if (driveReal == "/") return;
  std::string target;
  char buffer[PATH_MAX];
  if (::realpath(host.c_str(), buffer)) {
    target = buffer;
  } else {
    ssize_t n = ::readlink(host.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) Refuse(windowsPath, "unreadable symbolic link");
    std::string link(buffer, size_t(n));
    std::string base = RealPathOf(host.substr(0, host.rfind('/')));
    target = NormalizeHostPath(link.starts_with('/') ? link : base + "/" + link);
  }
  if (!IsBelowOrSame(target, driveReal)) Refuse(windowsPath, "a symbolic link leads outside its drive");
}

std::string ResolveToHost(std::string_view windowsPath) {
  std::string normalized = NormalizeWindowsPath(windowsPath);
  char letter = normalized[0];
  std::string drive = DriveHostFolder(letter);
  if (drive.empty()) Refuse(windowsPath, Format("drive %c: does not exist", letter));
  auto parts = SplitComponents(std::string_view(normalized).substr(3));
  if (parts.empty()) return drive;

  // Cache keys: the folded normalized path of each folder prefix.
  auto key = [&](size_t end) { return FoldName(std::string_view(normalized).substr(0, end)); };
  std::vector<size_t> prefixEnd(parts.size() + 1, 2);
  for (size_t i = 0; i < parts.size(); ++i)
    prefixEnd[i + 1] = size_t(parts[i].data() - normalized.data()) + parts[i].size();

  std::string host = drive == "/" ? "" : drive;
  size_t start = 0;
  for (size_t k = parts.size() - 1; k >= 1; --k) {
    std::string cached;
    if (FolderCache().Find(key(prefixEnd[k]), cached) && IsRealFolder(cached)) {
      host = cached;
      start = k;
      break;
    }
  }

  std::string driveReal;
  bool exists = true;
  for (size_t i = start; i < parts.size(); ++i) {
    std::string actual;
    std::string folder = host.empty() ? "/" : host;
    struct stat st;
    if (exists && MatchComponent(folder, parts[i], actual, st)) {
      host += "/" + actual;
      if (S_ISLNK(st.st_mode)) {
        if (driveReal.empty()) driveReal = RealPathOf(drive);
        CheckLinkStaysInside(windowsPath, host, driveReal);
      } else if (S_ISDIR(st.st_mode) && i + 1 < parts.size()) {
        FolderCache().Store(key(prefixEnd[i + 1]), host);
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
  bool bareDrive = windowsPath.size() == 2 && std::isalpha(static_cast<unsigned char>(windowsPath[0])) &&
                   windowsPath[1] == ':';
  if (!bareDrive && !IsAbsoluteWindowsPath(windowsPath))
    Refuse(windowsPath, "not an absolute path with a drive letter");
  if (windowsPath.find('\0') != std::string_view::npos) Refuse(windowsPath, "contains a NUL character");
  std::vector<std::string_view> parts;
  for (std::string_view part : SplitComponents(windowsPath.substr(2))) {
    if (part == ".") continue;
    if (part == "..") {
      if (parts.empty()) Refuse(windowsPath, "\"..\" leaves the drive");
      parts.pop_back();
      continue;
    }
    if (part.find(':') != std::string_view::npos) Refuse(windowsPath, "a name contains \":\"");
    parts.push_back(part);
  }
  std::string result{UpperLetter(windowsPath[0]), ':', '\\'};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) result += '\\';
    result += parts[i];
  }
  return result;
}

std::string DriveHostFolder(char letter) {
  letter = UpperLetter(letter);
  if (letter == 'Z') return "/";
  if (letter == 'C') return MachineRootPath("drive_c");
  if (letter < 'A' || letter > 'Y') return {};
  std::string folder = MachineRootPath(std::string("drive_") + char(letter - 'A' + 'a'));
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? folder : std::string();
}

std::string ToHostPath(std::string_view windowsPath) { return ResolveToHost(windowsPath); }

bool TryToHostPath(std::string_view windowsPath, std::string& host, std::string& error) {
  try {
    host = ResolveToHost(windowsPath);
    return true;
  } catch (const EMachinePathError& e) {
    error = e.what();
    return false;
  }
}

std::string ToWindowsPath(std::string_view hostPath) {
  std::string absolute(hostPath);
  if (!absolute.starts_with('/')) {
    char cwd[PATH_MAX];
    absolute = std::string(::getcwd(cwd, sizeof cwd) ? cwd : "/") + "/" + absolute;
  }
  std::string path = NormalizeHostPath(absolute);
  static const std::string rootReal = RealPathOf(MachineRoot());
  for (const std::string& root : {MachineRoot(), rootReal}) {
    std::string prefix = root + "/drive_";
    if (path.size() < prefix.size() + 1 || path.compare(0, prefix.size(), prefix) != 0) continue;
    char letter = path[prefix.size()];
    if (letter < 'a' || letter > 'y') continue;
    size_t after = prefix.size() + 1;
    if (after < path.size() && path[after] != '/') continue;
    if (DriveHostFolder(letter).empty()) continue;
    std::string rest = path.substr(after);
    std::replace(rest.begin(), rest.end(), '/', '\\');
    return std::string{UpperLetter(letter), ':', '\\'} + (rest.empty() ? "" : rest.substr(1));
  }
  std::string rest = path.substr(1);
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return "Z:\\" + rest;
}

std::string KnownFolderPath(TKnownFolder folder) {
  switch (folder) {
    case kfProgramFiles: return "C:\\Program Files (x86)";
    case kfCommonPrograms: return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    case kfCommonDocuments: return "C:\\Users\\Public\\Documents";
    case kfSystemFolder: return "C:\\Windows\\System32";
    case kfTemp: return "C:\\Windows\\Temp";
  }
  return {};
}

std::string MachineTempFolder() { return KnownFolderPath(kfTemp) + "\\"; }

std::string FoldName(std::string_view name) {
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return UpperAscii(name);
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  std::string folded;
  folded.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > name.size() || !utf8) {
      // Not UTF-8 (or no Unicode tables): bytes are kept, ASCII still folds.
      folded += c < 0x80 ? UpperLetter(char(c)) : char(c);
      ++i;
      continue;
    }
    uint32_t cp = length == 1 ? c : c & (0xff >> (length + 1));
    bool valid = true;
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(name[i + k]);
      valid = valid && (next & 0xc0) == 0x80;
      cp = (cp << 6) | (next & 0x3f);
    }
    if (!valid) {
      folded += char(c);
      ++i;
      continue;
    }
    uint32_t upper = uint32_t(::towupper_l(wint_t(cp), utf8));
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
  if (a.size() == b.size() && SameTextAscii(a, b)) return true;
  return FoldName(a) == FoldName(b);
}

void ClearPathCache() {
  FolderCache().Clear();
  ListingCache().Clear();
}

}  // namespace velmora
