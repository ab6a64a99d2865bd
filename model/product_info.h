// Product and version information of a product or of a bundle, the names an
// installation is built from (TBundleAttributes), the registry keys of an
// installation and the registry state of an earlier installation.
#pragma once

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace velmora {

class ITraceLog;
class TMachine;
class TRegistry;

// Per-product agreement data.
struct TEulaInfo {
  std::string productName;
  std::vector<std::string> redistributable;  // one file mask per line
};

// A registry key that must exist for the product to be available.
struct TPrerequisite {
  std::string registryKey;  // full name, "HKEY_LOCAL_MACHINE\..."
  std::string warningText;

  // True when the key is below HKEY_LOCAL_MACHINE and can be opened for
  // reading (32-bit view). Any other root is never present.
  bool IsPresent(TMachine& machine) const;
};

// The version number of a "major.minor" text: the digits without the points
// ("14.2" gives 142); 0 when empty or not a number.
int32_t VersionNumberOf(const std::string& majorMinor);

class TProductInfo {
 public:
  std::string publicName;
  std::string shortName;
  std::string demosName;
  std::string comments;
  std::string fullVersion;
  std::string majorMinor;
  std::string displayVersion;
  int32_t major = 0, minor = 0, build = 0, revision = 0;
  bool suite = false;
  bool suppressAsmReg = false;
  bool singleMajor = false;
  bool beta = false;
  std::vector<std::string> vsRegistration;
  std::vector<std::string> dependences;
  std::string fakeSubProducts;
  std::string incompatibleProducts;
  std::string installUrl;
  std::string uninstallUrl;
  std::string rootMenuName;
  int32_t sortIndex = -1;
  std::unique_ptr<TEulaInfo> eula;
  std::vector<std::unique_ptr<TPrerequisite>> prerequisites;

  // Reads a ProductInformation element. Throws ESetupError on a bad version
  // or SortIndex.
  void LoadFromXML(const pugi::xml_node& node, int32_t language);
  // Splits a version "major.minor[.build[.revision]]"; nothing happens when
  // the text equals the stored one. Throws ESetupError when fewer than two
  // parts are given or a part is not a number.
  void SetVersion(const std::string& text);
  int32_t VersionNumber() const { return VersionNumberOf(majorMinor); }
  // The VSRegistration list as one ";"-joined text.
  std::string VSRegistrationText() const;
  // Every prerequisite is present.
  bool PrerequisitesPresent(TMachine& machine) const;
  // The WarningText of the last prerequisite that is not present and has
  // one; empty when none gives a text.
  std::string MissingPrerequisiteWarning(TMachine& machine) const;
  // The "ProductInfo state:" dump.
  void LogState(ITraceLog& trace) const;
};

// The names of one bundle's installation.
class TBundleAttributes {
 public:
  TBundleAttributes() = default;
  explicit TBundleAttributes(const TProductInfo& info);

  std::string publishedName;
  std::string displayVersion;
  int32_t versionNumber = 0;
  std::string rootMenuName;
  bool singleMajor = false;

  const std::string& PublishedName() const { return publishedName; }
  std::string DefaultFolderName() const;
  std::string DisplayTitle() const;
  // "13.1" for version number 131.
  std::string VersionDigits() const;
  // Version 13.1 of the product published as "ZENTRO" keeps its historic names.
  bool IsZentro131() const;

  // Registry keys below HKEY_LOCAL_MACHINE, each beginning and ending with "\".
  std::string ProductRootKey() const;
  std::string BundleKey() const;
  std::string UninstallKey() const;

  void LogState(ITraceLog& trace) const;
};

// The registry state of a bundle's earlier installation.
class TVersionInfo {
 public:
  std::string rootDirectory;
  bool notRead = true;

  // Reads RootDirectory from the key once (32-bit view); a key that cannot be
  // opened counts as absent.
  void ReadState(TRegistry& registry, const std::string& key);
  // Writes the installation's values into the key, creating it; a key that
  // cannot be opened is reported and nothing is written.
  void WriteState(TRegistry& registry, ITraceLog& trace, const std::string& key,
                  const std::string& incompatibleProducts, int32_t build, const std::string& setupFilePath,
                  const std::string& rootDirectory);
};

}  // namespace velmora
