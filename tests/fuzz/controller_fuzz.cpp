// The controller channel on arbitrary exchanges: what the setup sends reaches
// the controller client as sent (type and text), and each message the
// controller writes to the setup counts as one answer or one cancel request,
// however many bytes it holds; nothing is read after the controller closed.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/controller.h"
#include "fuzz/fuzz_inputs.h"
#include "tools/ctlpipe/controller_client.h"

namespace {

using namespace velmora;

struct TPipePair {
  int setup = -1;
  int controller = -1;
};

TPipePair MakePipe() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  return {fds[0], fds[1]};
}

void SendFromController(int fd, std::string_view payload) {
  if (::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL) != ssize_t(payload.size())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<fuzz::TControllerRecord> records =
      fuzz::SplitControllerRecords(std::string_view(reinterpret_cast<const char*>(data), size));
  const TPipePair output = MakePipe(), input = MakePipe();
  TControllerChannel channel{TPipeConnection(output.setup), TPipeConnection(input.setup)};
  std::vector<char> buffer(1 << 16);
  for (const fuzz::TControllerRecord& record : records) {
    switch (record.kind) {
      case fuzz::crSetupMessage: {
        const auto type = TControllerMessage(record.payload.empty() ? uint8_t(cmTrace) : uint8_t(record.payload[0]));
        const std::string_view text = record.payload.empty() ? record.payload : record.payload.substr(1);
        TControllerMessageRecord received;
        if (!channel.Send(type, text) || !ReceiveControllerMessage(output.controller, buffer, received) ||
            received.type != type || received.text != text || !ControllerMessageName(received.type))
          std::abort();
        break;
      }
      case fuzz::crAnswer:
        SendFromController(output.controller, record.payload);
        // An empty message carries no answer byte.
        if (!channel.ReadAnswer() && !record.payload.empty()) std::abort();
        break;
      case fuzz::crCancel:
        SendFromController(input.controller, record.payload);
        if (!channel.WaitForCancel() && !record.payload.empty()) std::abort();
        break;
    }
  }
  ::close(output.controller);
  ::close(input.controller);
  if (channel.ReadAnswer() || channel.WaitForCancel()) std::abort();
  return 0;
}
