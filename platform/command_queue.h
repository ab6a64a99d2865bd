// TCommandQueueThread: runs one program (ngen) once per queued command text
// on a thread of its own, at most eight processes at a time (and no more than
// the processors the process may use), without waiting for the last ones.
// Commands are added while the queue runs; an empty command text is the end
// marker. After the end marker the queue starts the
// program once more with "eqi 2" (run the queued native images of priorities
// up to 2), but only when a command was queued before the marker.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_runner.h"

namespace velmora {

class TMachine;

class TCommandQueueThread {
 public:
  static constexpr size_t kSlots = 8;

  // Starts the worker thread for the program (a Windows path).
  TCommandQueueThread(TMachine& machine, std::string program);
  // Cancels and waits when the queue was not finished and waited for.
  ~TCommandQueueThread();
  TCommandQueueThread(const TCommandQueueThread&) = delete;
  TCommandQueueThread& operator=(const TCommandQueueThread&) = delete;

  // A command and the one that undoes it (the ngen call a rollback runs).
  void Add(std::string command, std::string undo = {});
  // Adds the end marker.
  void Finish();
  // Drops the commands not taken yet and adds the end marker.
  void Cancel();
  // Waits until the worker has ended (not for the programs it started).
  void WaitFor();

  const std::string& Program() const { return program_; }

 private:
  void Run();
  struct TQueued {
    std::string command;
    std::string undo;
  };
  bool Take(TQueued& queued);
  void WaitForFreeSlot();
  void ReleaseSlots();

  TMachine& machine_;
  const std::string program_;
  std::mutex lock_;
  std::condition_variable event_;
  bool signalled_ = false;
  std::vector<TQueued> commands_;
  size_t readPosition_ = 0;
  std::vector<TProcessHandle> slots_;
  std::thread worker_;
};

}  // namespace velmora
