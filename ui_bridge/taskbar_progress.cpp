/*
 * Keeps the latest state and counts and resends all three on each change; calls made without a
 * window are dropped, not stored.
 */
#include "ui_bridge/taskbar_progress.h"

namespace velmora {

void TTaskbarProgress::SetState(ui::TaskbarState state) {
  if (!window_) return;
  state_ = state;
  Send();
}

void TTaskbarProgress::SetValue(int32_t completed, int32_t total) {
  if (!window_) return;
  completed_ = completed;
  total_ = total;
  Send();
}

void TTaskbarProgress::Send() {
  if (send_) send_(state_, completed_, total_);
}

}  // namespace velmora
