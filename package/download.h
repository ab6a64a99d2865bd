// Downloading a remote data file: TDownloadThread fetches the file in 1 MiB
// chunks, each checked against its MD5 digest, into a local file that
// survives interruptions (chunks already present and correct are not
// fetched again); TDownloadStream lets the archive plug-in read the file
// while it arrives. A read waits for the chunks it needs and moves each of
// them right behind the chunk being fetched.
//
// Threads: the download thread shares only its queue of chunks and the
// local file, under its lock, and a condition signalled whenever a chunk is
// stored and when it ends. Network reads happen outside the lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "package/stream.h"
#include "platform/machine/files.h"
#include "platform/machine/http.h"

namespace velmora {

class TMachine;

using TChunkDigest = std::array<uint8_t, 16>;

inline constexpr uint32_t kDownloadBlockSize = 131072;
inline constexpr int kDownloadAttemptsBeforeQuestion = 10;
inline constexpr char kDownloadAbortedMessage[] = "Aborted";
inline constexpr char kDownloadStreamMessage[] = "Error Message";

// Last-error values sent to the server besides the transfer's own codes.
enum : int { deNone = 0, deDigest = -1, deSeek = -2, deWrite = -3 };

// The download failed (the retry was refused); the failure is recorded in
// the trace where it happened.
class EDownloadAborted : public ESetupError {
 public:
  EDownloadAborted() : ESetupError(kDownloadAbortedMessage) {}
};

// The session's side of a download.
class IDownloadHost {
 public:
  virtual ~IDownloadHost() = default;
  // One more 128 KiB block is done (on the download thread, and on the
  // reader's thread for the chunks found in the local file).
  virtual void AddDownloadBlock() = 0;
  // Ten attempts in a row failed: true to try ten more (on the download thread).
  virtual bool DownloadRetryQuestion() = 0;
};

struct TDownloadSettings {
  // The pause before an attempt that follows a failed one.
  std::chrono::milliseconds retryPause{1500};
  // How requests are made; null: HTTP(S) through libcurl.
  std::shared_ptr<IHttpTransport> transport;
};

// What a download needs to know of its remote file.
struct TDownloadTarget {
  std::string address;
  std::string localPath;  // Windows path of the local file
  uint32_t totalSize = 0;
  uint32_t chunkSize = 0;
  std::vector<TChunkDigest> digests;  // one per chunk
};

class TDownloadThread {
 public:
  // Opens or creates the local file (others may still read it), cuts it to
  // the total size and checks it chunk by chunk: correct chunks count as
  // done and are not fetched. `aborting` tells that the session is being
  // stopped; it is asked on both threads.
  TDownloadThread(TMachine& machine, IDownloadHost* host, std::function<bool()> aborting, TDownloadTarget target,
                  TDownloadSettings settings);
  // Stops the thread and waits for it.
  ~TDownloadThread();
  TDownloadThread(const TDownloadThread&) = delete;
  TDownloadThread& operator=(const TDownloadThread&) = delete;

  void Start();
  // Waits until the thread has ended: the queue is empty, the retry was
  // refused, or the session is stopping.
  void Wait();
  // Asks the thread to end soon without finishing its queue.
  void Stop();

  bool Failed() const { return failed_; }
  // Reads count bytes of the remote file at position (the reader's thread):
  // waits until the chunks they lie in are stored, moving each of them to
  // the second place of the queue. 0 when the session stops or the
  // download failed.
  size_t ReadDownloaded(uint64_t position, void* buffer, size_t count);

  // The chunks still to fetch, in the order they will be fetched.
  std::vector<uint32_t> Queue() const;
  uint32_t ChunkCount() const { return static_cast<uint32_t>(target_.digests.size()); }
  uint32_t TotalSize() const { return target_.totalSize; }

 private:
  void CheckLocalFile();
  void Run();
  bool Stopping() const { return stop_ || (aborting_ && aborting_()); }
  void PauseBeforeRetry();
  // Reads the chunk from the open connection; false when it was closed.
  bool ReadChunk(std::unique_ptr<IHttpConnection>& connection, uint32_t chunk, std::string& bytes, int& lastError);
  // Writes a checked chunk to the local file (lock held).
  bool StoreChunk(uint32_t chunk, const std::string& bytes, int& lastError);
  void ReportBlock(uint32_t chunk);
  void ReportRemainingBlocks(uint32_t chunk);
  void RecordFailure(int lastError);
  bool Queued(uint32_t chunk) const;

  TMachine& machine_;
  IDownloadHost* host_;
  std::function<bool()> aborting_;
  TDownloadTarget target_;
  TDownloadSettings settings_;
  uint32_t blocksPerChunk_;

  mutable std::mutex lock_;
  std::condition_variable stored_;  // a chunk was stored, or the thread ended
  std::vector<uint32_t> queue_;
  TMachineFile file_;
  std::vector<uint32_t> blocksReported_;  // download thread only (and the constructor)
  bool ended_ = false;

  std::atomic<bool> failed_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The remote file as the plug-in reads it: a read-only stream over the
// download. The 7-Zip plug-in asks for the end of the stream when it opens
// an archive, so a seek from the end is answered with the total size known
// from the package.
class TDownloadStream final : public TStream {
 public:
  TDownloadStream(TDownloadThread& thread, uint64_t position) : thread_(thread), position_(position) {}
  size_t Read(void* data, size_t count) override;
  // A seek before the start raises "Error Message".
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Raises "Error Message".
  size_t Write(const void* data, size_t count) override;

 private:
  TDownloadThread& thread_;
  uint64_t position_;
};

// The text of a last-error value, for the trace.
std::string DownloadErrorText(int error);

}  // namespace velmora
