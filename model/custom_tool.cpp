/*
 * Reads the attributes of an external tool and turns its command texts into ones with real paths.
 * LoadFromAttributes fills the fields; Program and the argument functions then pass them through
 * Expand, which takes the folder from the bundle's paths at the time of the call.
 */
#include "model/custom_tool.h"

#include "model/bundle_paths.h"
#include "model/win_path.h"
#include "model/xml_values.h"
#include "platform/machine/registry.h"

namespace velmora {

void TCustomTool::LoadFromAttributes(const pugi::xml_node& node) {
  name = AttributeValue(node, "Name");
  file = AttributeValue(node, "File");
  registryKey = AttributeValue(node, "RegistryKey");
  url = AttributeValue(node, "Url");
  exe = AttributeValue(node, "Exe");
  install = AttributeValue(node, "Install");
  update = AttributeValue(node, "Update");
}

std::string TCustomTool::FilePath(const TBundlePaths& paths) const { return paths.Tools() + file; }

std::string TCustomTool::LogPath(const TBundlePaths& paths) const {
  return WinChangeExtension(FilePath(paths), ".log");
}

std::string TCustomTool::Expand(const std::string& text, const TBundlePaths& paths) const {
  // "{File}" is replaced first and "{Log}" is then searched in that result. For file "t.exe" they
  // become the Tools folder plus "t.exe" and plus "t.log".
  return ReplaceAll(ReplaceAll(text, "{File}", FilePath(paths)), "{Log}", LogPath(paths));
}

std::string TCustomTool::Program(const TBundlePaths& paths) const { return Expand(exe, paths); }
std::string TCustomTool::InstallArguments(const TBundlePaths& paths) const { return Expand(install, paths); }
std::string TCustomTool::UpdateArguments(const TBundlePaths& paths) const { return Expand(update, paths); }

bool TCustomTool::IsInstalled(TMachine& machine) const {
  // Without a key there is nothing to look for, and the lookup below would ask for the bare root
  // "\". Such a tool counts as not installed.
  if (registryKey.empty()) return false;
  TRegistry registry(machine, rv32, kHKLM);
  // Both "Software\X" and "\Software\X" are turned into "\Software\X", so the descriptor may use
  // either form.
  return registry.KeyExists("\\" + (registryKey.front() == '\\' ? registryKey.substr(1) : registryKey));
}

}  // namespace velmora
