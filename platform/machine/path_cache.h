// The path caches of one machine: resolved folders, and listings of
// folders in which names were looked up ignoring case. Internal to the
// machine layer.
#pragma once

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/machine/paths.h"

namespace velmora {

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

// Listings of folders, for names that do not exist in the spelling asked
// for: folded name -> actual name. A folder looked into more than a few
// times is cached and watched with inotify, and the events (queued by the kernel before the changing call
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
      // A folder is watched once it has been read for a few lookups: a run
      // that looks into its folders a few times needs no watch, and no
      // inotify instance, whose end costs the process a grace period of the
      // kernel (10 to 20 ms) as it exits.
      if (++unwatchedReads_[folder] <= kReadsBeforeWatch) {
        if (unwatchedReads_.size() > kMaxFolders) unwatchedReads_.clear();
        if (!Scan(folder, fresh)) return false;
        return Lookup(fresh, folded, actual);
      }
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
    int watch = ::inotify_add_watch(
        fd_, folder.c_str(),
        IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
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
  static constexpr int kReadsBeforeWatch = 4;
  std::unordered_map<std::string, int> unwatchedReads_;
};

class TPathCache {
 public:
  TFolderCache folders;
  TListingCache listings;
  // Folded Windows paths of the folders the layer never deletes, made on
  // first use.
  std::once_flag protectedOnce;
  std::set<std::string> protectedFolders;
};

}  // namespace velmora
