// TWriteBehindStream: hands what is written to its sink on a thread of its
// own, so that the writer goes on while the sink works. The extraction's
// decoded bytes reach the files this way: the plug-in's threads decode the
// next blocks while the files of the last ones are written.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "package/stream.h"

namespace velmora {

class TWriteBehindStream final : public TStream {
 public:
  // Holds at most about `maxQueuedBytes` not yet written (one write of any
  // size is always taken); owns the sink.
  TWriteBehindStream(std::unique_ptr<TStream> sink, size_t maxQueuedBytes);
  ~TWriteBehindStream() override;  // stops the thread; what is queued is dropped
  TWriteBehindStream(const TWriteBehindStream&) = delete;
  TWriteBehindStream& operator=(const TWriteBehindStream&) = delete;

  // Queues a copy of the bytes and returns count, or 0 once the sink has
  // taken fewer bytes than it was given. Raises, once, what the sink raised.
  size_t Write(const void* data, size_t count) override;

  // Waits until the sink has written everything queued; raises what it
  // raised and no write has raised yet. The stream takes nothing afterwards.
  void Drain();

 private:
  void Run();
  // With the mutex held: raises the sink's failure once; drops what waits.
  void RaisePending();
  void DropQueued();

  std::unique_ptr<TStream> sink_;
  const size_t maxQueuedBytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;  // written chunks, their buffers kept
  size_t queuedBytes_ = 0;  // of the queue and the chunk being written
  bool busy_ = false;      // the thread is writing a chunk it took
  bool closing_ = false;   // no more chunks come
  bool refused_ = false;   // the sink took fewer bytes than it was given
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace velmora
