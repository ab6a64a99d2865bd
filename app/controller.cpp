#include "app/controller.h"

#include "app/options.h"
#include "base/text.h"

namespace velmora {

TControllerChannel::TControllerChannel(TPipeConnection output, TPipeConnection input)
    : output_(std::move(output)), input_(std::move(input)) {}

bool TControllerChannel::Send(TControllerMessage type, std::string_view text) {
  std::string message;
  message.reserve(text.size() + 1);
  message += static_cast<char>(type);
  message += text;
  std::lock_guard<std::mutex> guard(writeLock_);
  return output_.Send(message);
}

void TControllerChannel::OnTraceLine(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t end = bytes.find("\r\n");
    end = end == std::string_view::npos ? bytes.size() : end + 2;
    Send(cmTrace, bytes.substr(0, end));
    bytes.remove_prefix(end);
  }
}

bool TControllerChannel::ReadAnswer() { return output_.ReadByte(); }

bool TControllerChannel::WaitForCancel() { return input_.ReadByte(); }

void TControllerChannel::StopWaiting() { input_.ShutdownReading(); }

void TControllerChannel::SendProgress(int32_t position, int32_t maximum) {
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
  return std::make_unique<TControllerChannel>(std::move(output), std::move(input));
}

}  // namespace velmora
