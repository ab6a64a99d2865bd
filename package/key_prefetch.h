// TKeyPrefetch: the package key derived ahead of the first extraction. 7zAES
// turns the password into the archive key with 2^19 rounds of SHA-256 (the
// builder's setting; 80 ms here, the format's own cost), most of a small
// install's time.
// The plug-in keeps the keys it has derived for the rest of the process, so
// deriving it on a thread of its own, while setup reads its descriptors, the
// registry and its own file, takes that cost off the install's path.
#pragma once

#include <string>
#include <thread>

namespace velmora {

class TDataFile;
class TMachine;

class TKeyPrefetch {
 public:
  // Starts: test-extracts the data file's file list on a thread of its own.
  // Quiet: a failure here is met again, and reported, by the extraction that
  // follows. The plug-in must be loaded.
  explicit TKeyPrefetch(const TDataFile& dataFile);
  ~TKeyPrefetch();  // waits for the thread
  TKeyPrefetch(const TKeyPrefetch&) = delete;
  TKeyPrefetch& operator=(const TKeyPrefetch&) = delete;

  // Returns when the key is derived (or the attempt failed); an extraction
  // started before would derive it a second time instead of waiting.
  void Wait();

 private:
  std::thread thread_;
};

}  // namespace velmora
