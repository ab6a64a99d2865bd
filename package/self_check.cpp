/*
 * Compares a stored MD5 digest with one computed over the bytes behind it. VerifyPackage reads the
 * chunk around the image end, takes the 16 stored bytes from it and passes the same buffer to
 * HashPackage, which hashes the remainder and then reads on up to the package end. The result
 * leaves through the data file's corrupt and done flags. TVerifyThread does this on a thread of
 * its own, from Start until Wait has joined it.
 */
#include "package/self_check.h"

#include <pthread.h>
#include <sched.h>

#include <memory>
#include <vector>

#include "base/text.h"
#include "base/trace_log.h"
#include "package/package_file.h"
#include "platform/machine/digest.h"
#include "platform/machine/machine.h"

namespace velmora {
namespace {

// Hashes the package bytes; returns false when the check was cancelled.
bool HashPackage(TPackageFile& file, TDataFile& dataFile, std::vector<uint8_t>& buffer, size_t got, int64_t bufferStart,
                 size_t digestOffset, int64_t packageEnd, std::string& computed) {
  TDigest digest(dkMd5);
  // The first buffer: from behind the stored digest, up to the end offset.
  const int64_t firstEnd = std::min<int64_t>(int64_t(got), packageEnd - bufferStart);
  const int64_t firstStart = int64_t(digestOffset) + 16;
  if (firstEnd > firstStart) digest.Update(buffer.data() + firstStart, size_t(firstEnd - firstStart));
  int64_t position = bufferStart + int64_t(got);
  while (position < packageEnd) {
    size_t n = file.ReadAt(position, buffer.data(), buffer.size());
    // A file that ends early leaves a digest over fewer bytes, which then differs from the stored
    // one and marks the file corrupt.
    if (n == 0) break;
    if (dataFile.Aborted()) return false;
    // The last read may run past the package end; what lies there, such as a signature block,
    // stays out of the digest.
    size_t feed = size_t(std::min<int64_t>(int64_t(n), packageEnd - position));
    digest.Update(buffer.data(), feed);
    position += int64_t(n);
  }
  const std::string bytes = digest.Final();
  computed = HexText(bytes);
  return true;
}

}  // namespace

void VerifyPackage(TDataFile& dataFile, int64_t imageEnd, int64_t packageEnd) {
  ITraceLog& trace = dataFile.Machine().Trace();
  trace.TraceWrite(tkPhaseBegin, "Archive verifying - " + dataFile.Path());
  TPackageFile file;
  std::vector<uint8_t> buffer(kVerifyChunkSize);
  // Reading starts at a 4096-byte boundary. With imageEnd 10000, rest is 1808 and bufferStart
  // 8192: the stored digest fills buffer bytes 1808 to 1823, and hashing begins at 1824.
  const int64_t rest = imageEnd % 4096;
  const int64_t bufferStart = imageEnd - rest;
  size_t got = 0;
  if (file.Open(dataFile.Machine(), dataFile.Path()) && imageEnd >= 0)
    got = file.ReadAt(bufferStart, buffer.data(), buffer.size());

  // A file that ends inside the stored digest has nothing to compare with.
  if (got < size_t(rest) + 16) {
    dataFile.corrupt = true;
    trace.TraceWrite(tkValue, "rar signature not found");
  } else {
    const std::string stored = HexText(std::string_view(reinterpret_cast<const char*>(buffer.data()) + rest, 16));
    std::string computed;
    if (HashPackage(file, dataFile, buffer, got, bufferStart, size_t(rest), packageEnd, computed) &&
        !SameTextAscii(computed, stored))
      dataFile.corrupt = true;
  }
  file.Close();
  trace.TraceWrite(tkPhaseEnd, std::string("Archive verifying complete:") + BoolToYesNo(!dataFile.corrupt));
  dataFile.done = true;
}

TVerifyThread::TVerifyThread(TDataFile& dataFile, int64_t imageEnd, int64_t packageEnd,
                             std::function<void()> onTerminate, bool idlePriority)
    : dataFile_(dataFile),
      imageEnd_(imageEnd),
      packageEnd_(packageEnd),
      onTerminate_(std::move(onTerminate)),
      idlePriority_(idlePriority) {}

// The thread works on this object's members, and destroying a std::thread that is still joinable
// would terminate the process.
TVerifyThread::~TVerifyThread() { Wait(); }

void TVerifyThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void TVerifyThread::Wait() {
  if (thread_.joinable()) thread_.join();
}

void TVerifyThread::Execute() {
  if (idlePriority_) {
    sched_param priority{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &priority);
  }
  try {
    VerifyPackage(dataFile_, imageEnd_, packageEnd_);
  } catch (const std::exception& error) {
    // VerifyPackage sets done as its last step, so an exception would leave it unset; one that
    // escaped the thread function would end the process.
    dataFile_.corrupt = true;
    dataFile_.done = true;
    dataFile_.Machine().Trace().TraceError(error.what(), 0);
  }
  if (onTerminate_) {
    try {
      onTerminate_();
    } catch (const std::exception& error) {
      dataFile_.Machine().Trace().TraceError(error.what(), 0);
    }
  }
  finished_ = true;
}

}  // namespace velmora
