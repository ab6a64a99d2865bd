// The folders of one bundle: the installation folder and everything derived
// from it and from the bundle's names; the path placeholders of copy rules;
// Programs-menu folders and captions.
#pragma once

#include <string>
#include <vector>

#include "model/product_info.h"

namespace velmora {

class ITraceLog;

class TLibrary;
struct TMenuEntry;
struct TCopyItem;

// The machine's shell folders, without trailing backslash.
struct TShellFolders {
  std::string programFiles;
  std::string commonPrograms;
  std::string commonDocuments;
  std::string systemFolder;

  // The folders of the machine the installer works on.
  static TShellFolders OfMachine();
};

// The copy-item groups of a library: sources ("[QXSRC]") and core files.
enum TPlaceholderGroup { pgSources, pgCore };
// True when the template contains any placeholder of the group.
bool TemplateInGroup(const std::string& destTemplate, TPlaceholderGroup group);

class TBundlePaths {
 public:
  // `attributes` must outlive the paths.
  TBundlePaths(const TBundleAttributes& attributes, TShellFolders shellFolders);

  const TBundleAttributes& Attributes() const { return *attributes_; }
  const TShellFolders& ShellFolders() const { return shell_; }

  void SetInstallDir(const std::string& folder);
  const std::string& InstallDir() const { return installDir_; }
  void SetSetupPath(const std::string& path) { setupPath_ = path; }
  const std::string& SetupPath() const { return setupPath_; }

  // Folders below the installation folder, each ending with "\".
  std::string Bin() const;
  std::string Framework() const;
  std::string Silverlight() const;
  std::string WinRT() const;
  std::string System() const;
  std::string Tools() const;
  std::string Sources() const;
  std::string Support() const;
  std::string Lessons() const;
  std::string ASPnetClient() const;

  // Files.
  std::string ToolboxTool() const;          // Tools + "toolboxcreator.exe"
  std::string ToolboxSettingsName() const;  // "toolboxcreator.ini"
  std::string EulaFile() const;             // Support + "eula.txt"
  std::string SetupCopy() const;            // InstallDir + file name of SetupPath
  // The log next to a setup copy: its program extension (.exe, .com, .bat,
  // .cmd) replaced by ".log", or ".log" added to a name without one, so that
  // "setup-inkwell-2.0.2" keeps its ".2".
  static std::string SetupLogOf(const std::string& setupCopy);
  std::string SetupLog() const { return SetupLogOf(SetupCopy()); }

  // Folders from the bundle's names, each ending with "\".
  std::string ProgramsMenu() const;
  std::string DemosDir() const;
  std::string DemosData() const;
  std::string DemosBin(const std::string& name = {}) const;
  std::string DefaultInstallDir() const;

  // The installation folder before the registry is consulted: the
  // command-line folder (a subfolder of it for one of several bundles), else
  // DefaultInstallDir. Ends with "\".
  std::string InitialInstallDir(const std::string& commandLineFolder, size_t bundleCount) const;
  // The folder a bundle takes below a common parent folder.
  std::string FolderBelow(const std::string& parent) const;

  // Bundle-level resolution: the destination folder, or empty.
  std::string ResolvePlaceholder(const std::string& destTemplate) const;
  // Library-level resolution used for copy items and mapped assemblies.
  std::string ResolveDestTemplate(const TLibrary& library, const std::string& destTemplate,
                                  const std::string& component) const;

  // DisplayName trimmed, else the target's file name without extension.
  static std::string MenuCaption(const TMenuEntry& entry);
  std::string MenuFolder(const TMenuEntry& entry) const;
  std::string ShortcutFile(const TMenuEntry& entry) const;

  void LogState(ITraceLog& trace) const;

 private:
  std::string Below(const std::string& parent, const char* name) const;
  std::string VersionedVelmora() const;  // "Velmora 14.2"

  const TBundleAttributes* attributes_;
  TShellFolders shell_;
  std::string installDir_;
  std::string setupPath_;
};

}  // namespace velmora
