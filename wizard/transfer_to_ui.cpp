#include "transfer_to_ui.h"

#include <exception>

#include "abi_text.h"
#include "main_window.h"

namespace velmora::wizard {

TransferToUI::TransferToUI() : services_(WizardServices::Dialogs()) {}

TransferToUI::~TransferToUI() = default;

ui::HRESULT TransferToUI::QueryInterface(const ui::GUID& iid, void** object) {
  if (!object) return ui::E_POINTER;
  if (iid == ui::IID_IUnknown || iid == ui::IID_ITransferToUI) {
    *object = static_cast<ui::ITransferToUI*>(this);
    // The caller receives its own reference and has to release it.
    AddRef();
    return ui::S_OK;
  }
  *object = nullptr;
  return ui::E_NOINTERFACE;
}

uint32_t TransferToUI::AddRef() { return ++references_; }

uint32_t TransferToUI::Release() {
  // The count is copied because no member may be read after delete.
  const uint32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

// Runs an engine call; an exception becomes a failure result and its text
// goes to the engine's log. Calls other than Show need Show first.
template <typename Action>
ui::HRESULT TransferToUI::guarded(Action&& action) {
  if (!processor_) return ui::E_UNEXPECTED;  // "Need call Show method"
  try {
    action();
    return ui::S_OK;
  } catch (const std::exception& error) {
    processor_->core().logError(QString::fromLocal8Bit(error.what()));
    return ui::E_FAIL;
  }
}

ui::HRESULT TransferToUI::Show(ui::ITransferToCore* transferToCore, intptr_t* window) {
  if (!transferToCore || !window) return ui::E_POINTER;
  if (processor_) return ui::E_UNEXPECTED;
  try {
    processor_ = std::make_unique<InstallProcessor>(transferToCore, services_);
    processor_->start();
    MainWindow* main = processor_->window();
    main->placeOnScreen();
    main->show();
    *window = static_cast<intptr_t>(main->winId());
    return ui::S_OK;
  } catch (const std::exception& error) {
    if (processor_) processor_->core().logError(QString::fromLocal8Bit(error.what()));
    return ui::E_FAIL;
  }
}

ui::HRESULT TransferToUI::SetProgressInstall(int32_t value, int32_t maxValue) {
  return SetProgress(ui::ProgressAction::Install, value, maxValue);
}

ui::HRESULT TransferToUI::SetProgressDownload(int32_t value, int32_t maxValue) {
  return SetProgress(ui::ProgressAction::Download, value, maxValue);
}

ui::HRESULT TransferToUI::SetProgress(ui::ProgressAction action, int32_t value, int32_t maxValue) {
  // Checked ahead of guarded, so a wrong action gives E_INVALIDARG even before Show.
  if (action != ui::ProgressAction::Download && action != ui::ProgressAction::Install) return ui::E_INVALIDARG;
  return guarded([&] { processor_->setProgress(action, value, maxValue); });
}

ui::HRESULT TransferToUI::Finish() {
  return guarded([&] { processor_->engineFinished(); });
}

ui::HRESULT TransferToUI::RiseCriticalError(ui::BSTR text) {
  return guarded([&] { processor_->criticalError(FromBstr(text)); });
}

ui::HRESULT TransferToUI::RiseProcessError(ui::ProcessErrorType error) {
  return guarded([&] { processor_->processError(error); });
}

}  // namespace velmora::wizard
