#include "ui_bridge/wizard_module.h"

#include "base/errors.h"
#include "base/trace_log.h"
#include "engine/session_facade.h"
#include "package/resources.h"
#include "platform/machine/host.h"
#include "platform/utf16.h"

namespace velmora {
namespace {

// F is deduced from the target, so the symbol is cast to exactly that pointer's type; nothing
// checks the signature, and Load tests the result for null.
template <typename F>
void Bind(void* module, const char* name, F& target) {
  target = reinterpret_cast<F>(ModuleSymbol(module, name));
}

constexpr char kNoDisplay[] =
    "The wizard cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY names one that can be opened. Run setup "
    "with /Q and /EULA=Accept to install without the wizard (with -U to uninstall, -R to repair)";

// The wizard module links Qt 6, which a quiet install does not need: the
// Debian package only recommends it. Its absence is said as plainly as a
// missing display, with the same way out.
std::string WhyTheModuleCannotLoad(const std::string& error) {
  if (error.find("cannot open shared object file") == std::string::npos) return error;
  return "The wizard cannot start: the Qt 6 libraries it needs are not installed (" + error +
         "). Install them (apt-get install --install-recommends velmora-setup), or run setup with /Q and "
         "/EULA=Accept to install without the wizard (with -U to uninstall, -R to repair)";
}

}  // namespace

// Decimal, not hex: as a signed 32-bit number E_FAIL (0x80004005) reads -2147467259.
std::string HresultText(ui::HRESULT hr) { return std::to_string(hr); }

TWizardModule::TWizardModule(TModuleImageSource image) : image_(std::move(image)) {
  if (!image_) image_ = [] { return LoadResourceBytes(rtRcData, kWizardResourceId); };
}

bool TWizardModule::Load(std::string& error) {
  if (handle_) return true;
  // A failure is final for this object: later calls return the same text without reading or
  // mapping the image again.
  if (!loadError_.empty()) {
    error = loadError_;
    return false;
  }
  const std::string image = image_();
  if (image.empty()) {
    loadError_ = "the wizard module is missing from the program's resources";
  } else if (void* handle = LoadModuleFromMemory("VorivuvidERAZO", image, loadError_)) {
    Bind(handle, ui::kVelmoraUIStart, start_);
    Bind(handle, ui::kVelmoraUICreateInstance, createInstance_);
    Bind(handle, ui::kVelmoraUIDispatcher, dispatcher_);
    Bind(handle, ui::kVelmoraUIMessageBox, messageBox_);
    Bind(handle, ui::kVelmoraUITaskbarProgress, taskbarProgress_);
    // handle_ is set only when every entry point was found, so the other methods need to test
    // nothing else.
    if (start_ && createInstance_ && dispatcher_ && messageBox_ && taskbarProgress_) {
      // Mapped for good: the module's application object lives until the process ends.
      handle_ = handle;
      return true;
    }
    loadError_ = "the wizard module lacks its entry points";
    // The bound pointers may still hold addresses in the freed module; handle_ stays null, which
    // keeps them from being called.
    FreeModule(handle);
  } else {
    // loadError_ went into the mapping call as its error output; the prefix also keeps it
    // non-empty, which marks the load as failed.
    loadError_ = "the wizard module cannot be mapped: " + loadError_;
  }
  error = loadError_;
  return false;
}

ui::HRESULT TWizardModule::Start() {
  if (!handle_) return ui::E_UNEXPECTED;
  const ui::HRESULT hr = start_();
  started_ = started_ || ui::Succeeded(hr);
  return hr;
}

ui::HRESULT TWizardModule::CreateInstance(const char16_t* typeName, ui::IUnknown** object) {
  return handle_ ? createInstance_(typeName, object) : ui::E_UNEXPECTED;
}

ui::HRESULT TWizardModule::Dispatcher(ui::IUIDispatcher** dispatcher) {
  return handle_ ? dispatcher_(dispatcher) : ui::E_UNEXPECTED;
}

ui::HRESULT TWizardModule::MessageBox(const std::string& caption, const std::string& text) {
  if (!handle_) return ui::E_UNEXPECTED;
  // The converted strings are temporaries that live only until this call returns.
  return messageBox_(Utf8ToUtf16(caption).c_str(), Utf8ToUtf16(text).c_str());
}

ui::HRESULT TWizardModule::TaskbarProgress(ui::TaskbarState state, int64_t completed, int64_t total) {
  return handle_ ? taskbarProgress_(state, completed, total) : ui::E_UNEXPECTED;
}

ui::ITransferToUI* CreateUIBridge(TWizardModule& module, TSessionFacade& session, std::string& reason) {
  ITraceLog& trace = session.Trace();
  if (!session.StartLegacyRuntimeHost()) {
    reason = "the wizard needs the .NET Framework runtime v4.0.30319, which this machine does not register";
    return nullptr;
  }
  if (!module.Load(reason)) {
    trace.TraceWrite(tkError, "Can not load assembly - " + HresultText(ui::E_FAIL));
    reason = WhyTheModuleCannotLoad(reason);
    return nullptr;
  }
  const ui::HRESULT started = module.Start();
  if (ui::Failed(started)) trace.TraceWrite(tkError, "Can not start host - " + HresultText(started));
  trace.TraceWrite(tkValue, "Host Started");
  if (ui::Failed(started)) {
    reason = started == ui::E_FAIL ? kNoDisplay : "the wizard module cannot start - " + HresultText(started);
    return nullptr;
  }
  ui::IUIDispatcher* dispatcher = nullptr;
  if (const ui::HRESULT hr = module.Dispatcher(&dispatcher); ui::Failed(hr) || !dispatcher) {
    trace.TraceWrite(tkError, "Can not get default domain - " + HresultText(hr));
    reason = "the wizard module offers no dispatcher";
    return nullptr;
  }
  ui::IUnknown* object = nullptr;
  ui::HRESULT hr = module.CreateInstance(ui::kTransferToUITypeName, &object);
  if (ui::Failed(hr) || !object) throw ESetupError("Can not create VorivuvidERAZO.TransferToUI - " + HresultText(hr));
  void* transfer = nullptr;
  hr = object->QueryInterface(ui::IID_ITransferToUI, &transfer);
  object->Release();
  if (ui::Failed(hr) || !transfer)
    throw ESetupError("VorivuvidERAZO.TransferToUI does not offer ITransferToUI - " + HresultText(hr));
  return static_cast<ui::ITransferToUI*>(transfer);
}

}  // namespace velmora
