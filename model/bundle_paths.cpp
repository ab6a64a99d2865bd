/*
 * Derives the folders and file names that setup works with from the installation folder, the
 * bundle's attributes and the machine's shell folders. The derived paths are not stored: each call
 * builds its string anew, so a later SetInstallDir or SetSetupPath changes what the next call
 * returns. SetInstallDir therefore has to come before the folders below the installation folder
 * are asked for, and SetSetupPath before SetupCopy. Copy rules enter through ResolveDestTemplate,
 * which handles [QXSYS] itself and passes other templates on to ResolvePlaceholder.
 */
#include "model/bundle_paths.h"

#include "base/trace_log.h"
#include "model/library.h"
#include "model/win_path.h"
#include "platform/machine/files.h"
#include "platform/machine/paths.h"

namespace velmora {
namespace {

// Takes the place of DefaultFolderName() when IsZentro131() holds: in FolderBelow, and in
// DefaultInstallDir unless singleMajor is set.
const char* const kZentroFolder = "Zentrova 13.1";

// One row of the table in ResolvePlaceholder. With wholeText the template must equal the keyword
// and the folder is returned as it is; otherwise the keyword may stand anywhere and the rest of
// the template is joined to the folder. A null folder means the system folder, which comes from
// the shell folders and not from a member function.
struct TPlaceholder {
  const char* keyword;
  bool wholeText;
  std::string (TBundlePaths::*folder)() const;
};

std::string SystemFolderOf(const TBundlePaths& paths) {
  return WithTrailingBackslash(paths.ShellFolders().systemFolder);
}

std::string Trim(const std::string& text) {
  // For blank text begin is npos, and substr would throw std::out_of_range; the early return
  // prevents that.
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

std::string RemoveAll(const std::string& text, const char* keyword) { return ReplaceAll(text, keyword, ""); }

}  // namespace

TShellFolders TShellFolders::OfMachine() {
  // The values are matched to the members of TShellFolders by position. All four are strings, so a
  // changed order would still compile and mix up the folders.
  return {KnownFolderPath(kfProgramFiles), KnownFolderPath(kfCommonPrograms), KnownFolderPath(kfCommonDocuments),
          KnownFolderPath(kfSystemFolder)};
}

bool TemplateInGroup(const std::string& destTemplate, TPlaceholderGroup group) {
  static const char* const kSources[] = {"[QXSRC]"};
  // [QXSHAREDSRC] counts as a core file here although ResolvePlaceholder sends it to Sources().
  // The search for "[QXSRC]" does not find it, because the brackets are part of the keyword.
  static const char* const kCore[] = {"[WINSYS32]", "[QXASSEMBLY]", "[SLASSEMBLY]", "[WINRTASSEMBLY]",
                                      "[QXSYS]",    "[QXWEB]",      "[QXSHAREDSRC]"};
  auto containsAny = [&](const auto& keywords) {
    for (const char* keyword : keywords)
      if (destTemplate.find(keyword) != std::string::npos) return true;
    return false;
  };
  return group == pgSources ? containsAny(kSources) : containsAny(kCore);
}

TBundlePaths::TBundlePaths(const TBundleAttributes& attributes, TShellFolders shellFolders)
    : attributes_(&attributes), shell_(std::move(shellFolders)) {}

// The trailing backslash is an invariant of installDir_: SetupCopy appends a file name to it
// directly.
void TBundlePaths::SetInstallDir(const std::string& folder) { installDir_ = WithTrailingBackslash(folder); }

std::string TBundlePaths::Below(const std::string& parent, const char* name) const {
  return WithTrailingBackslash(parent) + name + "\\";
}

std::string TBundlePaths::Bin() const { return Below(installDir_, "Bin"); }
std::string TBundlePaths::Framework() const { return Below(Bin(), "Framework"); }
std::string TBundlePaths::Silverlight() const { return Below(Bin(), "Silverlight"); }
std::string TBundlePaths::WinRT() const { return Below(Bin(), "WinRT"); }
std::string TBundlePaths::System() const { return Below(installDir_, "System"); }
std::string TBundlePaths::Tools() const { return Below(installDir_, "Tools"); }
std::string TBundlePaths::Sources() const { return Below(installDir_, "Sources"); }
std::string TBundlePaths::Support() const { return Below(installDir_, "Support"); }
std::string TBundlePaths::Lessons() const { return Below(installDir_, "Lessons"); }
std::string TBundlePaths::ASPnetClient() const { return Below(installDir_, "ASPnetClient"); }

std::string TBundlePaths::ToolboxTool() const { return Tools() + "toolboxcreator.exe"; }
std::string TBundlePaths::ToolboxSettingsName() const { return WinFileBaseName(ToolboxTool()) + ".ini"; }
std::string TBundlePaths::EulaFile() const { return Support() + "eula.txt"; }
std::string TBundlePaths::SetupCopy() const { return installDir_ + WinFileName(setupPath_); }

std::string TBundlePaths::SetupLogOf(const std::string& setupCopy) {
  if (IsProgramFileName(WinFileName(setupCopy))) return WinChangeExtension(setupCopy, ".log");
  return setupCopy + ".log";
}

std::string TBundlePaths::VersionedVelmora() const { return "Velmora " + attributes_->VersionDigits(); }

// The first rule that applies wins: an explicit rootMenuName, then singleMajor, then the version.
// A versionNumber of 131 still takes the last form; 132 is the first to take the versioned one.
std::string TBundlePaths::ProgramsMenu() const {
  const TBundleAttributes& names = *attributes_;
  std::string base = shell_.commonPrograms + "\\";
  if (!names.rootMenuName.empty()) return base + names.rootMenuName + "\\";
  if (names.singleMajor) return base + names.publishedName + "\\";
  if (names.versionNumber > 131) return base + VersionedVelmora() + "\\";
  return base + "Velmora " + names.DefaultFolderName() + "\\";
}

// With the documents folder "C:\Docs" and the default folder name "X", singleMajor gives
// "C:\Docs\Velmora Demos\X\", and a versionNumber of 131 without it gives "C:\Docs\X Demos\".
std::string TBundlePaths::DemosDir() const {
  const TBundleAttributes& names = *attributes_;
  std::string base = shell_.commonDocuments + "\\";
  if (names.singleMajor) return base + "Velmora Demos\\" + names.DefaultFolderName() + "\\";
  if (names.versionNumber > 131)
    return base + "Velmora Demos " + names.VersionDigits() + "\\" + names.DefaultFolderName() + "\\";
  return base + names.DefaultFolderName() + " Demos\\";
}

std::string TBundlePaths::DemosData() const { return DemosDir() + "Data\\"; }

std::string TBundlePaths::DemosBin(const std::string& name) const {
  return name.empty() ? DemosDir() + "Bin\\" : DemosDir() + name + "\\Bin\\";
}

std::string TBundlePaths::DefaultInstallDir() const {
  const TBundleAttributes& names = *attributes_;
  std::string base = shell_.programFiles + "\\";
  if (names.singleMajor) return base + "Velmora\\" + names.DefaultFolderName() + "\\";
  if (names.IsZentro131()) return base + "Velmora\\" + kZentroFolder + "\\";
  if (names.versionNumber > 131) return base + VersionedVelmora() + "\\" + names.DefaultFolderName() + "\\";
  return base + "Velmora\\" + names.DefaultFolderName() + "\\";
}

std::string TBundlePaths::FolderBelow(const std::string& parent) const {
  const char* name = attributes_->IsZentro131() ? kZentroFolder : nullptr;
  return WithTrailingBackslash(parent) + (name ? std::string(name) : attributes_->DefaultFolderName()) + "\\";
}

// A command-line folder "D:\Apps" is used as "D:\Apps\" for a single bundle. With two bundles each
// gets its own subfolder of it from FolderBelow, so that they need not share one folder.
std::string TBundlePaths::InitialInstallDir(const std::string& commandLineFolder, size_t bundleCount) const {
  if (commandLineFolder.empty()) return DefaultInstallDir();
  if (bundleCount > 1) return FolderBelow(commandLineFolder);
  return WithTrailingBackslash(commandLineFolder);
}

std::string TBundlePaths::ResolvePlaceholder(const std::string& destTemplate) const {
  static const TPlaceholder kPlaceholders[] = {
      {"[QXASSEMBLY]", false, &TBundlePaths::Framework}, {"[SLASSEMBLY]", false, &TBundlePaths::Silverlight},
      {"[WINRTASSEMBLY]", false, &TBundlePaths::WinRT},  {"[QXSRC]", false, &TBundlePaths::Sources},
      {"[QXSHAREDSRC]", false, &TBundlePaths::Sources},  {"[QXSYS]", true, &TBundlePaths::System},
      {"[QXWEB]", false, &TBundlePaths::ASPnetClient},   {"[WINSYS32]", true, nullptr},
  };
  // Rows are tried in table order and the first match decides. A template that matches none gives
  // an empty string, and so does "[QXSYS]" with further text around it, unless another keyword
  // matches; ResolveDestTemplate deals with that form before it comes here.
  for (const TPlaceholder& placeholder : kPlaceholders) {
    bool matches = placeholder.wholeText ? destTemplate == placeholder.keyword
                                         : destTemplate.find(placeholder.keyword) != std::string::npos;
    if (!matches) continue;
    std::string folder = placeholder.folder ? (this->*placeholder.folder)() : SystemFolderOf(*this);
    if (placeholder.wholeText) return folder;
    return JoinWinPath(folder, RemoveAll(destTemplate, placeholder.keyword));
  }
  return {};
}

std::string TBundlePaths::ResolveDestTemplate(const TLibrary& library, const std::string& destTemplate,
                                              const std::string& component) const {
  if (destTemplate.find("[QXSYS]") == std::string::npos) return ResolvePlaceholder(destTemplate);
  std::string base = System();
  if (library.Owner() && library.Owner()->suite) base += (component.empty() ? library.name : component) + "\\";
  return JoinWinPath(base, RemoveAll(destTemplate, "[QXSYS]"));
}

std::string TBundlePaths::MenuCaption(const TMenuEntry& entry) {
  std::string caption = Trim(entry.displayName);
  return caption.empty() ? WinFileBaseName(entry.target) : caption;
}

std::string TBundlePaths::MenuFolder(const TMenuEntry& entry) const {
  return WithTrailingBackslash(JoinWinPath(ProgramsMenu(), entry.menuFolder));
}

std::string TBundlePaths::ShortcutFile(const TMenuEntry& entry) const {
  // MenuFolder ends with a backslash, so the caption can follow without a separator.
  return MenuFolder(entry) + MenuCaption(entry) + ".lnk";
}

void TBundlePaths::LogState(ITraceLog& trace) const {
  trace.TraceWrite(tkStepBegin, "BundlePaths state:");
  trace.TraceWrite(tkValue, "InstallDir=" + installDir_);
  trace.TraceWrite(tkValue, "programsmenu=" + ProgramsMenu());
  trace.TraceWrite(tkValue, "DemosDir=" + DemosDir());
  trace.TraceWrite(tkStepEnd, "");
}

}  // namespace velmora
