// The worker of an interactive operation (TInstallThread) and the verdict of
// the package self check that it waits for before it changes anything.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora {

class TSessionFacade;
enum TOperation : uint8_t;

// Written once by whoever learns the verdict (the self check's thread, or
// the controller when the check was skipped); read by any thread.
class TSelfCheckVerdict {
 public:
  void Set(bool corrupt);
  bool Known() const;
  bool Corrupt() const;
  // Waits, checking `stop` every 100 ms, until the verdict is known (its
  // value: corrupt) or `stop` says to give up (none).
  std::optional<bool> Wait(const std::function<bool()>& stop) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool known_ = false;
  bool corrupt_ = false;
};

class TInstallThread {
 public:
  // Called on the worker as its last action, with the exception that
  // escaped its run, if any.
  using TEnded = std::function<void(std::exception_ptr error)>;

  TInstallThread(TSessionFacade& session, TOperation operation, const TSelfCheckVerdict& verdict, TEnded ended);
  // Waits for the thread.
  ~TInstallThread();
  TInstallThread(const TInstallThread&) = delete;
  TInstallThread& operator=(const TInstallThread&) = delete;

  void Start();
  // Waits until the thread has ended (at once when it never started).
  void Wait();

 private:
  void Run();

  TSessionFacade& session_;
  TOperation operation_;
  const TSelfCheckVerdict& verdict_;
  TEnded ended_;
  std::thread thread_;
};

}  // namespace velmora
