// What an interactive front end (the wizard bridge) asks of the session and
// commits to it. Answers are values; commands name products by their Name.
// The front end never reaches into bundles, libraries or their state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class ITraceLog;
class TBundle;
class TInstaller;
class TLibrary;
class TMachine;
enum TOperation : uint8_t;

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
  std::vector<std::string> children;     // Names of a suite's products
  std::vector<std::string> menuTargets;  // targets of its Programs-menu entries, in order
};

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
  // The library that the package preselects; empty when none (or cleared).
  std::string selectedLibrary;
  TProductView root;  // its root product; no name when it has none
  // The bundle key below "\SOFTWARE\Velmora\" ("Components\v14.2").
  std::string registryKeyName;
  std::vector<std::string> products;  // Names of the bundle's products
};

// What the session tells while an operation works, on the thread that runs
// the pass. Empty functions are not called.
struct TSessionEvents {
  std::function<void(int kind, const std::string& text)> status;
  std::function<void(int32_t maximum, int32_t position)> progress;
  // total in MiB, done in 128 KiB blocks
  std::function<void(int32_t total, int32_t done)> downloadProgress;
  // true: retry
  std::function<bool()> retryQuestion;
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
  // The build of the first installed copy kept apart from its package
  // bundle; none when there is none.
  std::optional<int32_t> OlderInstalledBuild() const;
  // The command line asks to uninstall ("-U").
  bool UninstallRequested() const;
  // The package is an edition that the offline installer belongs to.
  bool EditionMark() const;
  // The setup file's publisher when its signature verified; empty otherwise.
  std::string VerifiedPublisher() const;
  std::string RequiredFrameworkText() const;
  bool Terminated() const;
  TMachine& Machine() const;
  ITraceLog& Trace() const;

  // ---- commands ----
  // Each bundle's root product is deselected, then the named products are
  // selected (core files).
  void SelectProducts(const std::vector<std::string>& names);
  // The main bundle's root product is selected (core files).
  void SelectMainRoot();
  // Sources and demos of every selected product follow the choices; products
  // whose core files are not selected lose both.
  void ApplyOptionalParts(bool demos, bool sources);
  // Why the folder cannot be the installation folder of the bundles not
  // installed yet, in words (a drive root, a system folder); empty when it
  // can, and always once a bundle is installed (its folder stays).
  std::string DestinationProblem(const std::string& folder) const;
  // The installation folder of the bundles not installed yet; false, with a
  // note, for a folder DestinationProblem refuses.
  bool SetDestination(const std::string& folder);
  void DropIdleBundles();

  // ---- running an operation ----
  // Connects (or, with empty events, detaches) the operation's events.
  void SetEvents(TSessionEvents events);
  // Called by Terminate after it has stopped the session; the owner of a
  // worker thread waits for it here.
  void SetStopHandler(std::function<bool()> handler);
  void RunOperation(TOperation operation, bool counting);
  // Before the first change: every local data file's list can be read
  // (reported when not). The digest is the self check's.
  bool DataFilesReadable();
  // Stops the session; may be called from any thread.
  bool Terminate();
  // Starts the package self check of the main bundle's data file; the
  // callback runs on the checking thread when it ends. True when the check
  // was skipped (/SKIPVERIFY): no callback then.
  bool StartVerification(std::function<void(bool corrupt)> onDone);
  void WaitForVerification();
  // The legacy runtime host that carries the wizard; false when the machine
  // has no .NET 4 runtime. Marks the legacy host as started.
  bool StartLegacyRuntimeHost();

 private:
  TBundle* FindBundle(const std::string& name) const;
  static TProductView ViewOf(const TLibrary& product, const TBundle& bundle);

  TInstaller& session_;
};

}  // namespace velmora
