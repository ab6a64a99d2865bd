// Detection of the .NET Framework 4, its command-line tools and the installed
// Visual Studio editions, and the Add Reference folder registration. All
// registry reads use HKEY_LOCAL_MACHINE in the 32-bit view, as the installer
// is a 32-bit program on 64-bit Windows.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velmora {

class TMachine;
class TRegistry;

struct TVSEdition {
  std::string subKey;
  std::string exeName;
  std::string displayName;  // "Microsoft Visual Studio .NET" for full editions, empty for Express
  bool templateTarget = false;
};

// One target platform of the products.
class TPlatform {
 public:
  TPlatform(TMachine& machine, std::string vsRegistration);
  virtual ~TPlatform() = default;
  TPlatform(const TPlatform&) = delete;
  TPlatform& operator=(const TPlatform&) = delete;

  // Virtual operations in slot order.
  virtual void InitEditions() = 0;
  virtual bool IsFrameworkFolder(const std::string& folder) const = 0;
  virtual bool SupportsVSTemplates() const { return false; }
  virtual std::string ProcessorArchitecture() const = 0;
  // Registers the folder for the Visual Studio Add Reference list under the
  // name (the bundle's display title; the folder is its Framework folder).
  virtual void RegisterAssemblyFolder(TRegistry& registry, const std::string& name,
                                      const std::string& frameworkFolder) = 0;
  virtual void UnregisterAssemblyFolder(TRegistry& registry, const std::string& name) = 0;
  virtual void BeforeUnregister(const std::string&) {}
  virtual void AfterRegister(const std::string&, const std::string&) {}

  TMachine& machine;
  std::string vsRegistration;
  bool isWow64 = false;
  std::vector<std::string> frameworkVersions;
  std::vector<std::unique_ptr<TVSEdition>> fullEditions;     // below "\SOFTWARE\Microsoft\VisualStudio\"
  std::vector<std::unique_ptr<TVSEdition>> expressEditions;  // below "\SOFTWARE\Microsoft\"
  std::string assemblyFoldersKey;
};

// The .NET Framework 4 platform.
class TNet4Platform : public TPlatform {
 public:
  TNet4Platform(TMachine& machine, std::string vsRegistration);

  void InitEditions() override;
  bool IsFrameworkFolder(const std::string& folder) const override;
  bool SupportsVSTemplates() const override { return true; }
  std::string ProcessorArchitecture() const override { return "msil"; }
  // Only when AssemblyFoldersKey exists: writes the folder as the default
  // value of AssemblyFoldersKey + name.
  void RegisterAssemblyFolder(TRegistry& registry, const std::string& name,
                              const std::string& frameworkFolder) override;
  // Deletes AssemblyFoldersKey + name with its subtree.
  void UnregisterAssemblyFolder(TRegistry& registry, const std::string& name) override;
};

// The installer runs as a 32-bit program under WOW64 on the machine's 64-bit
// Windows.
bool DetectWow64();

// What was found on the machine for a platform.
class TToolPaths {
 public:
  explicit TToolPaths(TMachine& machine) : machine_(machine) {}

  // Detects, in this order: FrameworkFolders, RegAsm, NGen, InstallUtil,
  // InstalledVS. Traces the framework candidates.
  void Init(TPlatform& platform);

  bool HasFramework() const { return !frameworkFolders.empty(); }
  // The platform's framework versions joined with " or ".
  std::string RequiredFrameworkText() const;
  // The installed executables of the platform's editions (full editions
  // first); with templateTargetsOnly only template targets are looked up.
  std::vector<std::string> FindInstalledEditions(bool templateTargetsOnly) const;

  // The "Paths state:" dump.
  void LogState() const;

  TPlatform* platform = nullptr;
  std::vector<std::string> frameworkFolders;  // each ending with "\"
  std::string regAsm;
  std::string ngen;
  std::string installUtil;
  std::vector<std::string> installedVS;

 private:
  TMachine& machine_;
  void FindFrameworkFolders();
  std::string FindToolInFrameworks(const std::string& fileName) const;
  void FindNGen();
};

}  // namespace velmora
