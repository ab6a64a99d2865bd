// What an interactive front end (the wizard bridge) asks of the session and
// commits to it. Answers are values; commands name products by their Name.
// The front end never reaches into bundles, libraries or their state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

class TBundle;
class TInstaller;
class TLibrary;

// One bundle of the session as the front end sees it.
struct TBundleView {
  std::string name;  // the bundle's PublicName
  std::string comments;
  std::string fullVersion;
  int32_t versionNumber = 0;
  int32_t language = 0;
  bool installed = false;
  bool remote = false;      // its data file is downloaded
  uint64_t remoteSize = 0;  // bytes of the downloaded data file
  std::string installFolder;
  std::string defaultFolder;
  std::string binFolder;
  std::vector<std::string> products;  // Names of the bundle's products
};

// One selectable product.
struct TProductView {
  std::string name;  // Name of the descriptor entry
  std::string publicName;
  std::string comments;
  std::string bundle;  // the bundle's name
  int32_t sortIndex = -1;
  bool suite = false;
  bool available = true;
  bool coreFilesInstalled = false;
  bool coreFilesSelected = false;
  bool sourcesSelected = false;
  bool demosSelected = false;
  bool toolboxItems = false;
  // The WarningText of the last prerequisite that is not present.
  std::string warningText;
  std::vector<std::string> children;  // Names of a suite's products
};

class TSessionFacade {
 public:
  explicit TSessionFacade(TInstaller& session) : session_(session) {}

  // ---- queries ----
  std::vector<TBundleView> Bundles() const;
  // The products the front end offers, in bundle order: each bundle's root
  // product, or the products of a root that is a suite.
  std::vector<TProductView> OfferedProducts() const;
  // Any product of any bundle, by Name; an empty view with no name when none.
  TProductView Product(const std::string& name) const;
  bool AnyBundleInstalled() const;
  // An older build of a bundle is installed and kept apart.
  bool OlderVersionInstalled() const;
  bool AnyDemosInstalled() const;
  bool AnySourcesInstalled() const;
  // The agreement of a bundle for its selected (or newly installed) products.
  std::string EulaText(const std::string& bundleName, bool installing) const;
  std::vector<std::string> RunningApplications() const;

  // ---- commands ----
  // Each bundle's root product is deselected, then the named products are
  // selected (core files).
  void SelectProducts(const std::vector<std::string>& names);
  // The main bundle's root product is selected (core files).
  void SelectMainRoot();
  // Sources and demos of every selected product follow the choices; products
  // whose core files are not selected lose both.
  void ApplyOptionalParts(bool demos, bool sources);
  // The installation folder of the bundles not installed yet.
  void SetDestination(const std::string& folder);
  void DropIdleBundles();

 private:
  TBundle* FindBundle(const std::string& name) const;
  static TProductView ViewOf(const TLibrary& product, const TBundle& bundle);

  TInstaller& session_;
};

}  // namespace velmora
