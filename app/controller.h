// The controller channel of a quiet run: two connected message pipes. The
// output pipe carries one message per write (type byte + UTF-8 text) to the
// controlling process and one-byte answers back; the input pipe carries
// cancel requests.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

namespace velmora {

enum TControllerMessage : unsigned char { cmTrace = 1, cmError = 2, cmRunningApps = 3, cmProgress = 4 };

class TControllerChannel {
 public:
  // Takes ownership of both descriptors.
  TControllerChannel(int outputFd, int inputFd);
  ~TControllerChannel();
  TControllerChannel(const TControllerChannel&) = delete;
  TControllerChannel& operator=(const TControllerChannel&) = delete;

  // One write: the type byte followed by the text. False when the write failed.
  bool Send(TControllerMessage type, std::string_view text);
  // Waits for one byte on the output pipe (the answer to cmRunningApps).
  bool ReadAnswer();
  // Waits for one byte on the input pipe; false when the pipe was closed.
  bool WaitForCancel();

 private:
  int outputFd_;
  int inputFd_;
  std::mutex writeLock_;
};

// The process-wide channel, absent unless /Q named pipes and they were opened.
void SetControllerChannel(std::unique_ptr<TControllerChannel> channel);
TControllerChannel* ControllerChannel();
bool ControllerOpen();
void SendToController(TControllerMessage type, std::string_view text);

}  // namespace velmora
