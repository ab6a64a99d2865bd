/*
 * Wraps a machine-layer file for positioned reads: Open records the size once, and ReadTextAt
 * checks its range against that size, so bytes appended later stay out of its reach.
 */
#include "package/package_file.h"

namespace velmora {

bool TPackageFile::Open(TMachine& machine, const std::string& windowsPath) {
  Close();
  if (windowsPath.empty() || !file_.Open(machine, windowsPath, omRead)) return false;
  if (!file_.IsRegularFile()) {
    Close();
    return false;
  }
  size_ = file_.Size();
  return true;
}

void TPackageFile::Close() {
  file_.Close();
  size_ = 0;
}

size_t TPackageFile::ReadAt(int64_t offset, void* buffer, size_t count) { return file_.ReadAt(offset, buffer, count); }

bool TPackageFile::ReadTextAt(int64_t offset, size_t count, std::string& text) {
  text.clear();
  // Zero bytes can be read at whatever offset is given, even a negative one or with no file open.
  if (count == 0) return true;
  // Checked before anything is allocated: the count comes from the package.
  if (offset < 0 || offset > size_ || count > uint64_t(size_ - offset)) return false;
  text.assign(count, '\0');
  return ReadAt(offset, text.data(), count) == count;
}

bool PackageFileExists(TMachine& machine, const std::string& windowsPath) {
  return !windowsPath.empty() && FileExists(machine, windowsPath);
}

}  // namespace velmora
