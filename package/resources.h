// The program's resources: an ELF section of their own (".velmora.res") that
// holds a small index (type, id, bytes) and the resource bytes. The build
// adds the section to `setup` after linking; the program reads it from its
// own file.
//
// Section layout (little-endian): "VLMRES01", u32 count, then count entries
// of (u32 type, u32 id, u64 offset, u64 size) with offsets from the section's
// start, then the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Windows resource types that the program uses.
enum TResourceType : uint32_t { rtString = 6, rtRcData = 10 };

constexpr const char* kResourceSectionName = ".velmora.res";

struct TResource {
  uint32_t type = 0;
  uint32_t id = 0;
  std::string bytes;
};

// Builds the section contents (for the build tool).
std::string BuildResourceSection(const std::vector<TResource>& resources);

// Where a file's resource section lies.
struct TSectionRange {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Finds the named section of an ELF64 file; empty when the file is not ELF64
// or has no such section.
std::optional<TSectionRange> FindElfSection(const std::string& hostPath, const std::string& name);

// Where a resource's bytes lie in a host file.
struct TResourceLocation {
  std::string hostPath;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The resources of one file. Reads the index when opened and the bytes of a
// resource on request; a file without a valid section has no resources.
class TResourceFile {
 public:
  explicit TResourceFile(std::string hostPath);

  bool Valid() const { return valid_; }
  // The bytes of a resource; empty when it is absent (or empty).
  std::string Read(uint32_t type, uint32_t id) const;
  std::optional<TResourceLocation> Locate(uint32_t type, uint32_t id) const;
  std::vector<TResource> Index() const;  // entries without bytes

 private:
  struct TEntry {
    uint32_t type;
    uint32_t id;
    uint64_t offset;  // in the file
    uint64_t size;
  };
  std::string path_;
  bool valid_ = false;
  std::vector<TEntry> entries_;
};

// The running program's resources (read from its own file).
std::string LoadResourceBytes(uint32_t type, uint32_t id);
// Where a resource of the running program lies in its file; nothing when absent.
std::optional<TResourceLocation> LocateResource(uint32_t type, uint32_t id);
// A string table entry; empty when absent.
std::string LoadResourceString(uint32_t id);

}  // namespace velmora
