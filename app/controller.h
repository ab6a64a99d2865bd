// The controller channel of a quiet run: two connected message pipes. The
// output pipe carries one message per write (type byte + UTF-8 text) to the
// controlling process and one-byte answers back; the input pipe carries
// cancel requests. The channel listens to the trace log (trace lines while
// file logging is on, recorded errors) and is told the session's progress.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/trace_log.h"
#include "platform/machine/pipe.h"

namespace velmora {

class TMachine;

enum TControllerMessage : unsigned char { cmTrace = 1, cmError = 2, cmRunningApps = 3, cmProgress = 4 };

// A controller that reads nothing for this long, while setup waits to write
// to it, is disconnected: the run goes on as without a controller.
inline constexpr std::chrono::seconds kControllerWriteLimit{10};

class TControllerChannel final : public ITraceListener {
 public:
  // The disconnection of a controller that does not read is traced to
  // `trace` when given.
  TControllerChannel(TPipeConnection output, TPipeConnection input, ITraceLog* trace = nullptr,
                     std::chrono::milliseconds writeLimit = kControllerWriteLimit);

  // One write: the type byte followed by the text. False when the write
  // failed, or the controller is disconnected.
  bool Send(TControllerMessage type, std::string_view text);
  // Waits for one byte on the output pipe (the answer to cmRunningApps);
  // false at once when the controller is disconnected.
  bool ReadAnswer();
  // The controller read nothing within the write limit and was disconnected.
  bool Disconnected() const { return disconnected_; }
  // Waits for one byte on the input pipe; false when the pipe was closed or
  // StopWaiting was called.
  bool WaitForCancel();
  // Ends a WaitForCancel of another thread.
  void StopWaiting();
  void SendProgress(int32_t position, int32_t maximum);

  // One message per line: an entry of several lines (an error's frame) is
  // sent line by line, each with its CR LF, so that a controller reads
  // messages as lines.
  void OnTraceLine(std::string_view bytes) override;
  void OnRecordedError(std::string_view text) override { Send(cmError, text); }

 private:
  TPipeConnection output_;
  TPipeConnection input_;
  ITraceLog* trace_;
  std::chrono::milliseconds writeLimit_;
  std::atomic<bool> disconnected_{false};
  std::mutex writeLock_;
};

// Opens the channel the /Q value names (output and input pipe); null with
// the reason in `error`.
std::unique_ptr<TControllerChannel> OpenControllerChannel(const TMachine& machine, const std::string& pipeNames,
                                                          std::string& error);

}  // namespace velmora
