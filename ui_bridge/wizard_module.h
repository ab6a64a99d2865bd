// The wizard module: resource RCDATA 7 of the program, mapped from memory
// (never written to disk) with its entry points bound by name. The module
// owns the process's application object, so a process starts one; once
// mapped it stays until the process ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui_bridge/transfer_interfaces.h"

namespace velmora {

class TSessionFacade;

// The resource that carries the wizard module.
inline constexpr uint32_t kWizardResourceId = 7;

// Gives the bytes of the module image; empty when there is none.
using TModuleImageSource = std::function<std::string()>;

class TWizardModule {
 public:
  // By default the image is resource RCDATA 7 of the running program.
  explicit TWizardModule(TModuleImageSource image = {});
  TWizardModule(const TWizardModule&) = delete;
  TWizardModule& operator=(const TWizardModule&) = delete;

  // Maps the image and binds the entry points, once. False, with the
  // reason, when there is no image or it cannot be mapped.
  bool Load(std::string& error);
  bool Loaded() const { return handle_ != nullptr; }

  // The module's entry points; E_UNEXPECTED before Load.
  ui::HRESULT Start();
  ui::HRESULT CreateInstance(const char16_t* typeName, ui::IUnknown** object);
  ui::HRESULT Dispatcher(ui::IUIDispatcher** dispatcher);
  ui::HRESULT MessageBox(const std::string& caption, const std::string& text);
  ui::HRESULT TaskbarProgress(ui::TaskbarState state, int64_t completed, int64_t total);

  // Start succeeded: the module can show windows and boxes.
  bool Started() const { return started_; }

 private:
  TModuleImageSource image_;
  void* handle_ = nullptr;
  std::string loadError_;
  bool started_ = false;
  ui::VelmoraUIStartFn start_ = nullptr;
  ui::VelmoraUICreateInstanceFn createInstance_ = nullptr;
  ui::VelmoraUIDispatcherFn dispatcher_ = nullptr;
  ui::VelmoraUIMessageBoxFn messageBox_ = nullptr;
  ui::VelmoraUITaskbarProgressFn taskbarProgress_ = nullptr;
};

// Hosts the wizard: the session's legacy runtime host, the module mapped
// from its resource and started, its dispatcher, and a new
// VorivuvidERAZO.TransferToUI. Each failing step is traced with its result;
// then none is returned and `reason` says why. The reference returned is
// the caller's.
ui::ITransferToUI* CreateUIBridge(TWizardModule& module, TSessionFacade& session, std::string& reason);

// The text of an HRESULT as the trace shows it: signed decimal.
std::string HresultText(ui::HRESULT hr);

}  // namespace velmora
