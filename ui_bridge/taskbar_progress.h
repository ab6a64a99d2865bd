// The progress shown on the wizard window's taskbar button (TaskBarWin7).
// On Linux it is the desktop's launcher entry, updated through the wizard
// module; without a session bus the module does nothing. While the window
// is 0 no call is made.
#pragma once

#include <cstdint>
#include <functional>

#include "ui_bridge/transfer_interfaces.h"

namespace velmora {

class TTaskbarProgress {
 public:
  // Shows a state with completed of total; its result is not checked.
  using TSend = std::function<void(ui::TaskbarState state, int64_t completed, int64_t total)>;

  explicit TTaskbarProgress(TSend send) : send_(std::move(send)) {}

  void SetWindow(intptr_t window) { window_ = window; }
  intptr_t Window() const { return window_; }
  void SetState(ui::TaskbarState state);
  void SetValue(int32_t completed, int32_t total);

 private:
  void Send();

  TSend send_;
  intptr_t window_ = 0;
  ui::TaskbarState state_ = ui::TaskbarState::NoProgress;
  int64_t completed_ = 0;
  int64_t total_ = 0;
};

}  // namespace velmora
