/*
 * Hosts the wizard for an interactive run and decides whether installing must be refused. RunUI
 * creates the wizard, wraps the module's functions in a TWizardHost and passes it to RunWizard,
 * which connects wizard and core, starts the self check and stays in the event loop.
 * InstallationRefusal tries its checks in order, and the first one that objects supplies the text.
 * The host's callbacks refer to the module, so it must outlive the run.
 */
#include "ui_bridge/run_ui.h"

#include <algorithm>

#include "base/errors.h"
#include "engine/session_facade.h"
#include "package/resources.h"
#include "platform/machine/registry.h"
#include "ui_bridge/abi_values.h"
#include "ui_bridge/taskbar_progress.h"
#include "ui_bridge/transfer_to_core.h"
#include "ui_bridge/wizard_module.h"

namespace velmora {
namespace {

constexpr const char* kXamlControlsKeys[] = {
    "\\SOFTWARE\\Velmora\\Windows 8.1 XAML Preview\\v13.2\\WinRT",
    "\\SOFTWARE\\Velmora\\Windows 8.1 XAML Controls\\v13.2\\WinRT",
};

void CheckShown(ui::HRESULT hr, const char* method) {
  if (ui::Failed(hr)) throw ESetupError("ITransferToUI." + std::string(method) + " failed - " + HresultText(hr));
}

bool PreviousVersionRefused(TSessionFacade& session, const TBundleView& main) {
  if (!session.AnyBundleInstalled() || !session.OlderVersionInstalled()) return false;
  // An unknown build counts as 0 and so falls under both limits. For version 131 of "Quillon", an
  // older build 2 is refused and build 3 is not.
  const int32_t build = session.OlderInstalledBuild().value_or(0);
  if (main.versionNumber == 131 && build <= 2 && main.name == "Quillon") return true;
  return main.versionNumber == 132 && build <= 3 && (main.name == "Zentrova" || main.name == "Korvane");
}

// The version is taken from the first bundle only, while the name may match in any bundle; one
// existing key is then enough to refuse.
bool XamlControlsRefused(TSessionFacade& session, const std::vector<TBundleView>& bundles) {
  if (bundles.front().versionNumber != 132) return false;
  if (std::none_of(bundles.begin(), bundles.end(), [](const TBundleView& b) { return b.name == "Quillon"; }))
    return false;
  TRegistry registry(session.Machine(), rv32);
  return std::any_of(std::begin(kXamlControlsKeys), std::end(kXamlControlsKeys),
                     [&](const char* key) { return registry.KeyExists(key); });
}

// The first bundle whose root product can be installed ends the check;
// otherwise the last warning of an unsatisfied prerequisite is the refusal.
std::string FrameworkRefusal(TSessionFacade& session, const std::vector<TBundleView>& bundles) {
  std::string pending;
  for (const TBundleView& bundle : bundles) {
    if (bundle.root.available) return {};
    // A bundle's own warning replaces whatever is pending, while the general text only fills a
    // gap. A bundle without a warning followed by one with "X" gives "X", and so does the reverse
    // order.
    if (!bundle.root.warningText.empty()) pending = bundle.root.warningText;
    if (pending.empty())
      pending = "This setup requires .NET Framework " + session.RequiredFrameworkText() +
                ", which is not installed on this machine.";
  }
  return pending;
}

}  // namespace

std::string InstallationRefusal(TSessionFacade& session) {
  const std::vector<TBundleView> bundles = session.Bundles();
  // Besides having nothing to refuse, an empty list must stop here because the checks below read
  // the first bundle.
  if (bundles.empty()) return {};
  if (PreviousVersionRefused(session, bundles.front())) return kPreviousVersionRefusal;
  if (XamlControlsRefused(session, bundles)) return kXamlControlsRefusal;
  return FrameworkRefusal(session, bundles);
}

void RunUI(TSessionFacade& session, TWizardModule& module) {
  std::string reason;
  TWizardHost host;
  host.wizard = CreateUIBridge(module, session, reason);
  if (!host.wizard) throw ESetupError(reason);
  module.Dispatcher(&host.dispatcher);
  host.taskbar = [&module](ui::TaskbarState state, int64_t completed, int64_t total) {
    module.TaskbarProgress(state, completed, total);
  };
  host.showError = [&module](const std::string& text) { module.MessageBox("Error", text); };
  host.resource = [](uint32_t id) { return LoadResourceBytes(rtRcData, id); };
  RunWizard(session, host);
}

void RunWizard(TSessionFacade& session, const TWizardHost& host) {
  ui::ITransferToUI* wizard = host.wizard;
  // The core's services hold a pointer to this object, so it is declared before the core and
  // destroyed after it.
  TTaskbarProgress taskbar(host.taskbar);
  TBridgeServices services;
  services.dispatcher = host.dispatcher;
  services.taskbar = &taskbar;
  services.resource = host.resource;
  services.showError = host.showError;

  TTransferToCore core(session, *wizard, std::move(services));
  // Leaving, in this order: the self check has ended (its callback reaches
  // the core), the wizard is released (its window goes and lets go of the
  // core), and the core goes.
  struct TRelease {
    ui::ITransferToUI* wizard;
    ~TRelease() { wizard->Release(); }
  } release{wizard};
  // Locals are destroyed in reverse order, so this guard, declared last, acts first. That holds as
  // well when one of the calls below throws.
  struct TWaitForSelfCheck {
    TSessionFacade& session;
    ~TWaitForSelfCheck() { session.WaitForVerification(); }
  } waitForSelfCheck{session};

  intptr_t window = 0;
  CheckShown(wizard->Show(&core, &window), "Show");
  core.SetWizardWindow(window);
  // The callback captures the local core, which is why the guard above waits for verification.
  // When StartVerification returns true, the core is told "not corrupt" right here.
  if (session.StartVerification([&core](bool corrupt) { core.SelfCheckEnded(corrupt); })) core.SelfCheckEnded(false);
  // A refusal does not end the run: the loop still starts, and the wizard that shows the message
  // decides when to leave.
  if (const std::string refusal = InstallationRefusal(session); !refusal.empty())
    CheckShown(wizard->RiseCriticalError(ui::TBstr(refusal).get()), "RiseCriticalError");
  CheckShown(host.dispatcher->Run(), "Run");
}

}  // namespace velmora
