// The interactive run (RunUI): hosts the wizard, lets it choose its first
// page, refuses installations that cannot proceed, and runs the wizard
// module's event loop until the wizard ends the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui_bridge/taskbar_progress.h"
#include "ui_bridge/transfer_interfaces.h"

namespace velmora {

class TSessionFacade;
class TWizardModule;

// What the interactive run uses of the wizard module.
struct TWizardHost {
  ui::ITransferToUI* wizard = nullptr;  // released when the run is over
  ui::IUIDispatcher* dispatcher = nullptr;
  TTaskbarProgress::TSend taskbar;
  // A modal box for errors raised while an event was handled.
  std::function<void(const std::string& text)> showError;
  // The bytes of resource RCDATA <id> of the program; empty when absent.
  std::function<std::string(uint32_t id)> resource;
};

// Returns when the wizard has ended the run. Throws ESetupError when the
// wizard cannot be shown (the reason names the quiet options when there is
// no display).
void RunUI(TSessionFacade& session, TWizardModule& module);

// RunUI once the wizard is hosted: shows it with a new TTransferToCore,
// starts the self check, shows a refusal, and runs the loop.
void RunWizard(TSessionFacade& session, const TWizardHost& host);

// The refusal the wizard shows instead of installing; empty when the
// installation can proceed.
std::string InstallationRefusal(TSessionFacade& session);

inline constexpr char kPreviousVersionRefusal[] =
    "Setup has detected a previous version installed on this computer. You need to uninstall the previous version "
    "and run this installer again.";
inline constexpr char kXamlControlsRefusal[] =
    "Setup has found the Velmora Windows 8.1 XAML Controls is already installed on your machine. You need to "
    "uninstall it and run this installer again.";

}  // namespace velmora
