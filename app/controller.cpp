#include "app/controller.h"

#include "app/options.h"
#include "base/text.h"
#include "platform/machine/machine.h"

namespace velmora {

TControllerChannel::TControllerChannel(TPipeConnection output, TPipeConnection input, ITraceLog* trace,
                                       std::chrono::milliseconds writeLimit)
    : output_(std::move(output)), input_(std::move(input)), trace_(trace), writeLimit_(writeLimit) {}

bool TControllerChannel::Send(TControllerMessage type, std::string_view text) {
  std::string message;
  message.reserve(text.size() + 1);
  message += static_cast<char>(type);
  message += text;
  {
    std::lock_guard<std::mutex> guard(writeLock_);
    if (disconnected_) return false;
    const TPipeConnection::TSendResult result = output_.Send(message, writeLimit_);
    if (result != TPipeConnection::srTimedOut) return result == TPipeConnection::srSent;
    // A controller that reads nothing would hold the installation (and the
    // machine lock) for as long as it lives: it is let go. Its cancel pipe
    // stays, as a cancel is still its to give.
    disconnected_ = true;
    output_.Disconnect();
  }
  // Traced outside the write lock: the trace passes its line to this
  // channel too, which is disconnected now.
  if (trace_)
    trace_->TraceWriteF(tkValue, "Controller disconnected: it read nothing for %s; the run goes on without it",
                        DurationText(writeLimit_).c_str());
  return false;
}

void TControllerChannel::OnTraceLine(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t end = bytes.find("\r\n");
    end = end == std::string_view::npos ? bytes.size() : end + 2;
    Send(cmTrace, bytes.substr(0, end));
    bytes.remove_prefix(end);
  }
}

bool TControllerChannel::ReadAnswer() { return !disconnected_ && output_.ReadByte(); }

bool TControllerChannel::WaitForCancel() { return input_.ReadByte(); }

void TControllerChannel::StopWaiting() { input_.ShutdownReading(); }

void TControllerChannel::SendProgress(int32_t position, int32_t maximum) {
  // Position comes first on the wire: 5 of 20 goes out as "5;20".
  Send(cmProgress, Format("%d;%d", position, maximum));
}

std::unique_ptr<TControllerChannel> OpenControllerChannel(const TMachine& machine, const std::string& pipeNames,
                                                          std::string& error) {
  std::string outputName, inputName;
  if (!SplitControllerPipeNames(pipeNames, outputName, inputName)) {
    error = "invalid pipe names \"" + pipeNames + "\"";
    return nullptr;
  }
  TPipeConnection output, input;
  if (!ConnectPipe(machine, outputName, output, error) || !ConnectPipe(machine, inputName, input, error))
    return nullptr;
  return std::make_unique<TControllerChannel>(std::move(output), std::move(input), &machine.Trace());
}

}  // namespace velmora
