// Read access to a setup file (or any file holding package data) by its
// Windows path, through the machine layer. Reads are positioned and never
// reach past the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine/files.h"

namespace velmora {

class TMachine;

class TPackageFile {
 public:
  // Opens for reading (others may read and write too). False when the path
  // does not map to a readable regular file.
  bool Open(TMachine& machine, const std::string& windowsPath);
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }
  int64_t Size() const { return size_; }

  // Reads up to count bytes at offset; returns the number read (0 at or past
  // the end, or for a negative offset).
  size_t ReadAt(int64_t offset, void* buffer, size_t count);
  // Reads exactly count bytes at offset into text; false when fewer exist.
  bool ReadTextAt(int64_t offset, size_t count, std::string& text);

 private:
  TMachineFile file_;
  int64_t size_ = 0;
};

// True when a regular file exists at the Windows path.
bool PackageFileExists(TMachine& machine, const std::string& windowsPath);

}  // namespace velmora
