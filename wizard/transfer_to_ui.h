// VorivuvidERAZO.TransferToUI: the engine's handle on the wizard.
#pragma once

#include <atomic>
#include <memory>

#include "install_processor.h"
#include "ui_bridge/transfer_interfaces.h"

namespace velmora::wizard {

// Lives by its reference count: the last Release deletes the object, so it must be created with
// new and not on the stack.
class TransferToUI final : public ui::ITransferToUI {
 public:
  TransferToUI();
  ~TransferToUI();

  // Replaces the dialogs the wizard opens; before Show.
  void setServices(WizardServices services) { services_ = std::move(services); }
  // Null until Show has created the processor.
  InstallProcessor* processor() const { return processor_.get(); }

  ui::HRESULT QueryInterface(const ui::GUID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  ui::HRESULT Show(ui::ITransferToCore* transferToCore, intptr_t* window) override;
  ui::HRESULT SetProgressInstall(int32_t value, int32_t maxValue) override;
  ui::HRESULT SetProgressDownload(int32_t value, int32_t maxValue) override;
  ui::HRESULT SetProgress(ui::ProgressAction action, int32_t value, int32_t maxValue) override;
  ui::HRESULT Finish() override;
  ui::HRESULT RiseCriticalError(ui::BSTR text) override;
  ui::HRESULT RiseProcessError(ui::ProcessErrorType error) override;

 private:
  // Defined in the .cpp file, so it can be used only there.
  template <typename Action>
  ui::HRESULT guarded(Action&& action);

  // Starts at 1, the creator's own reference, which a single Release gives back.
  std::atomic<uint32_t> references_{1};
  WizardServices services_;
  // Also tells whether Show has run: guarded refuses calls while it is null.
  std::unique_ptr<InstallProcessor> processor_;
};

}  // namespace velmora::wizard
