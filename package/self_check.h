// The package self check: the MD5 digest stored after the image against the
// bytes from the first item header up to the package end offset.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "package/data_file.h"

namespace velmora {

inline constexpr size_t kVerifyChunkSize = 262144;

// Checks the data file's file (its path) on the calling thread: sets its
// corrupt flag on a mismatch, a file cut short or nothing readable at the
// image end; stops early, keeping the flag, when its abort flag is set; sets
// its done flag. Writes the "Archive verifying" trace lines.
void VerifyPackage(TDataFile& dataFile, int64_t imageEnd, int64_t packageEnd);

// Runs VerifyPackage, then the callback: at the lowest scheduling priority
// beside a wizard the user works in, at the normal one beside an operation
// that waits for its verdict.
class TVerifyThread {
 public:
  TVerifyThread(TDataFile& dataFile, int64_t imageEnd, int64_t packageEnd, std::function<void()> onTerminate,
                bool idlePriority = true);
  ~TVerifyThread();  // waits for the check to end
  TVerifyThread(const TVerifyThread&) = delete;
  TVerifyThread& operator=(const TVerifyThread&) = delete;

  void Start();
  void Wait();
  // True once the check and its callback have run.
  bool Finished() const { return finished_; }

 private:
  void Execute();

  TDataFile& dataFile_;
  int64_t imageEnd_;
  int64_t packageEnd_;
  std::function<void()> onTerminate_;
  bool idlePriority_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
};

}  // namespace velmora
