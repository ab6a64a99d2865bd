// The bundle's part of the toolbox step: the toolbox creator that comes with
// the bundle (Tools\toolboxcreator.exe) adds or removes the toolbox items of
// the libraries; the bundle's Framework folder is registered for the Add
// Reference list; the list of toolbox libraries is kept next to the helper.
#include "base/text.h"
#include "base/trace_log.h"
#include "engine/bundle.h"
#include "platform/machine/files.h"
#include "platform/machine/registry.h"
#include "platform/machine/transaction.h"
#include "platform/netfx_detection.h"
#include "platform/process_runner.h"
#include "platform/shell.h"

namespace velmora {
namespace {

std::string WithoutTrailingBackslash(std::string folder) {
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder;
}

std::string ToolboxCreatorArguments(const TBundlePaths& paths, TToolboxPhase phase,
                                    const std::vector<std::string>& names) {
  return Format("/Q %s /APP:%s /PATH:\"%s\" /SLPATH:\"%s\" /WINRTPATH:\"%s\" /COMPONENTSXML:\"%s\"",
                phase == tpRemove ? "/REMOVE " : "", Join(names, ";").c_str(),
                WithoutTrailingBackslash(paths.Framework()).c_str(),
                WithoutTrailingBackslash(paths.Silverlight()).c_str(), WithoutTrailingBackslash(paths.WinRT()).c_str(),
                (paths.Tools() + "components.xml").c_str());
}

}  // namespace

void TBundle::UpdateToolbox(bool hasVisualStudio, TToolboxPhase phase, TOperationMode mode, bool skipToolbox) {
  const TBundlePaths& p = *paths;
  if (hasVisualStudio) {
    std::vector<std::string> names;
    libraries.CollectToolboxLibraries(names, phase, mode);
    const TToolboxPhase opposite = phase == tpRemove ? tpInstall : tpRemove;
    if (!skipToolbox && !names.empty() &&
        JournalProgramRun(Machine(), p.ToolboxTool(), ToolboxCreatorArguments(p, phase, names),
                          TCompensation::Run(p.ToolboxTool(), ToolboxCreatorArguments(p, opposite, names))) &&
        !ExecuteApp(Machine(), p.ToolboxTool(), ToolboxCreatorArguments(p, phase, names)))
      Trace().TraceError(phase == tpRemove
                             ? "Minor warning: Cannot unregister toolbox icons when removing the previous version"
                             : "Cannot register toolbox items",
                         0);
  }
  if (phase != tpInstall) return;
  if (RootWillInstall(mode, ppCoreFiles) && !productInfo.suppressAsmReg) {
    TRegistry registry(Machine(), rv32);
    TNet4Platform platform(Machine(), productInfo.VSRegistrationText());
    platform.RegisterAssemblyFolder(registry, attributes->DisplayTitle(), p.Framework());
  }
  std::vector<std::string> names;
  libraries.CollectToolboxLibraries(names, tpInstall, mode);
  if (names.empty()) return;
  // The list in the 8-bit code page without byte-order mark: UTF-8 on this machine.
  std::string list = p.Tools() + p.ToolboxSettingsName();
  if (!ForceFolder(Machine(), p.Tools()) || !WriteMachineFile(Machine(), list, Join(names, ";") + "\r\n"))
    Trace().TraceError(Format("Cannot write %s - %s", list.c_str(), MachineLastErrorText().c_str()), 0);
}

}  // namespace velmora
