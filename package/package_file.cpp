#include "package/package_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/machine/paths.h"

namespace velmora {
namespace {

bool HostPathOf(const std::string& windowsPath, std::string& host) {
  std::string error;
  return !windowsPath.empty() && TryToHostPath(windowsPath, host, error);
}

}  // namespace

TPackageFile::~TPackageFile() { Close(); }

bool TPackageFile::Open(const std::string& windowsPath) {
  Close();
  std::string host;
  if (!HostPathOf(windowsPath, host)) return false;
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = info.st_size;
  return true;
}

void TPackageFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

size_t TPackageFile::ReadAt(int64_t offset, void* buffer, size_t count) {
  if (fd_ < 0 || offset < 0) return 0;
  size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t got = ::pread(fd_, out + done, count - done, offset + int64_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += size_t(got);
  }
  return done;
}

bool TPackageFile::ReadTextAt(int64_t offset, size_t count, std::string& text) {
  text.assign(count, '\0');
  if (count == 0) return true;
  if (offset < 0 || offset > size_ || int64_t(count) > size_ - offset) return false;
  return ReadAt(offset, text.data(), count) == count;
}

bool PackageFileExists(const std::string& windowsPath) {
  std::string host;
  if (!HostPathOf(windowsPath, host)) return false;
  struct stat info {};
  return ::stat(host.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace velmora
