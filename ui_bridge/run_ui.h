// The interactive run (RunUI): hosts the wizard, lets it choose its first
// page, refuses installations that cannot proceed, and runs the wizard
// module's event loop until the wizard ends the run.
#pragma once

#include <string>

namespace velmora {

class TSessionFacade;
class TWizardModule;

// Returns when the wizard has ended the run. Throws ESetupError when the
// wizard cannot be shown (the reason names the quiet options when there is
// no display).
void RunUI(TSessionFacade& session, TWizardModule& module);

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
