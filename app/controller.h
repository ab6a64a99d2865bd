// The controller channel of a quiet run: two connected message pipes. The
// output pipe carries one message per write (type byte + UTF-8 text) to the
// controlling process and one-byte answers back; the input pipe carries
// cancel requests. The channel listens to the trace log (trace lines while
// file logging is on, recorded errors) and is told the session's progress.
#pragma once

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

class TControllerChannel final : public ITraceListener {
 public:
  TControllerChannel(TPipeConnection output, TPipeConnection input);

  // One write: the type byte followed by the text. False when the write failed.
  bool Send(TControllerMessage type, std::string_view text);
  // Waits for one byte on the output pipe (the answer to cmRunningApps).
  bool ReadAnswer();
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
  std::mutex writeLock_;
};

// Opens the channel the /Q value names (output and input pipe); null with
// the reason in `error`.
std::unique_ptr<TControllerChannel> OpenControllerChannel(const TMachine& machine, const std::string& pipeNames,
                                                          std::string& error);

}  // namespace velmora
