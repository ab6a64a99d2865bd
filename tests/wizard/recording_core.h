// A recording double of the engine's side of the wizard interface: answers
// every query from a table of answers and records the calls that act.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include "ui_bridge/transfer_interfaces.h"

namespace velmora::wizard::testing {

namespace ui = velmora::ui;

// The defaults describe a product not yet installed, with three products, one agreement and
// nothing that blocks, so a test sets only the fields it is about. Values are read at the moment
// of each call, and a change made during a run shows in the next query. Names used as keys are
// compared exactly, including case.
struct CoreAnswers {
  QString caption = "Velmora Components";
  QString annotation = "Velmora Components for .NET";
  QString version = "14.2.5.0";
  QString whatsNewLink = "https://www.velmora.com/whats-new";
  QString offlineLink = "https://www.velmora.com/download/full";
  QString getStartedLink = "https://www.velmora.com/get-started";
  QString destination = "C:\\Program Files (x86)\\Velmora\\Components 14.2\\";
  int locale = 1033;
  // Keyed by locale number; GetLocaleResources gives a null array for a number that is not here.
  QMap<int, QByteArray> localeResources;
  bool removeInstallator = false;
  ui::InstallState state = ui::InstallState::NotInstalled;
  QStringList productNames = {"Grids", "Charts", "Data"};
  // Independent of disabledMessages: a name here without a message there is disabled with an empty
  // explanation, so a test normally fills both.
  QSet<QString> disabled;
  QMap<QString, QString> disabledMessages;
  QSet<QString> installed;
  QMap<QString, QString> descriptions;
  QMap<QString, QStringList> includes;
  bool downloadFromWeb = false;
  bool combined = false;
  bool ideTools = false;
  bool toolboxProblems = false;
  bool fewMemory = false;
  // A text, handed out as it stands whatever fewMemory says.
  QString gBytes = "3.52";
  // Successive answers of GetInstallAvailability: programs that block; the
  // last entry repeats. Empty lists mean Available.
  QList<QStringList> blockingPrograms;
  // Each name should have its text in eulas under the same key; otherwise GetEula returns an empty
  // one.
  QStringList eulaNames = {"Velmora Components"};
  QMap<QString, QString> eulas = {{"Velmora Components", "VELMORA END-USER LICENSE AGREEMENT"}};
  // Returned beside demoPaths as two separate arrays. Nothing here compares their lengths, so keep
  // the two lists in step.
  QStringList demoNames;
  QStringList demoPaths;
  QString processErrors;
  bool trailmark = false;
  // One fixed text for every selection of products; change it during the run to show a different
  // size.
  QString sizeMb = "120";
  bool demosSelected = true;
  bool sourcesSelected = true;
  // These are the two drives the path mapping knows. An added "D:\" would be listed, yet
  // ToHostPath would answer E_INVALIDARG for its folders.
  QStringList drives = {"C:\\", "Z:\\"};
  QStringList refusedDestinations;  // SetDestination fails for these
  QMap<QString, QString> destinationProblems;  // GetDestinationProblem's reasons by folder
  bool startProgramFails = false;
  // This and the other offers flags are read only in QueryInterface. Set them before the wizard
  // asks, since a pointer already handed out keeps working after the flag is cleared.
  bool offersMachineAccess = true;
  bool offersPublisherInfo = true;
  QString verifiedPublisher;  // empty: the publisher is unknown
  bool offersOperationControl = true;
};

// One object stands behind all four interfaces, so calls made through any of them share the same
// answers and land in one log in order of arrival. Its lifetime belongs to the test that creates
// it, not to reference counting.
class RecordingCore final : public ui::ITransferToCore,
                            public ui::IMachineAccess,
                            public ui::IPublisherInfo,
                            public ui::IOperationControl {
 public:
  explicit RecordingCore(CoreAnswers answers = {}) : answers(std::move(answers)) {}

  // Public so that a test can alter the answers while the window is up.
  CoreAnswers answers;
  // Some queries are logged too, such as GetDemos and HasToolboxProblems, so a check of the whole
  // list must allow for them.
  QStringList calls;   // the acting calls, e.g. "SetInstallType(1)", "Install", "Finish"
  QStringList errors;  // texts given to LogError

  // Compares whole lines, arguments included: after SetInstallType(1), counting "SetInstallType"
  // gives 0 and "SetInstallType(1)" gives 1. Use callsStartingWith when the arguments are not
  // known.
  int count(const QString& call) const { return static_cast<int>(calls.count(call)); }
  bool called(const QString& call) const { return calls.contains(call); }
  QStringList callsStartingWith(const QString& prefix) const;

  ui::HRESULT QueryInterface(const ui::GUID& iid, void** object) override;
  // The constant count means Release never deletes the object, which allows it to live on the
  // stack or as a member. It must therefore outlive every interface pointer taken from it.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }

  ui::HRESULT GetInstallationCaption(ui::BSTR* result) override;
  ui::HRESULT GetInstallationAnnotation(ui::BSTR* result) override;
  ui::HRESULT GetVersion(ui::BSTR* result) override;
  ui::HRESULT GetWhatsNewLink(ui::BSTR* result) override;
  ui::HRESULT GetLocale(int32_t* result) override;
  ui::HRESULT GetLocaleResources(int32_t locale, ui::SAFEARRAY** result) override;
  ui::HRESULT IsRemoveInstallator(ui::VARIANT_BOOL* result) override;
  ui::HRESULT SetInstallType(ui::InstallType type) override;
  ui::HRESULT Install() override;
  ui::HRESULT Finish() override;
  ui::HRESULT GetDestination(ui::BSTR* result) override;
  ui::HRESULT SetDestination(ui::BSTR destination) override;
  ui::HRESULT GetInstallState(ui::InstallState* result) override;
  ui::HRESULT GetEulasNames(ui::SAFEARRAY* products, ui::VARIANT_BOOL demos, ui::VARIANT_BOOL sources,
                            ui::SAFEARRAY** result) override;
  ui::HRESULT GetEula(ui::BSTR eulaName, ui::BSTR* result) override;
  ui::HRESULT SaveLog(ui::BSTR path) override;
  ui::HRESULT GetInstallAvailability(ui::SAFEARRAY** resultInfo, ui::InstallAvailability* result) override;
  ui::HRESULT IsDownloadFromWeb(ui::VARIANT_BOOL* result) override;
  ui::HRESULT IsCombinedInstallation(ui::VARIANT_BOOL* result) override;
  ui::HRESULT GetOfflineInstallerLink(ui::BSTR* result) override;
  ui::HRESULT GetDemos(ui::SAFEARRAY** names, ui::SAFEARRAY** paths) override;
  ui::HRESULT GetProcessErrors(ui::BSTR* result) override;
  ui::HRESULT LogError(ui::BSTR p) override;
  ui::HRESULT IsIDEToolsInstallation(ui::VARIANT_BOOL* result) override;
  ui::HRESULT HasToolboxProblems(ui::VARIANT_BOOL* result) override;
  ui::HRESULT IsFewMemory(ui::BSTR* gBytes, ui::VARIANT_BOOL* result) override;
  ui::HRESULT GetProductNames(ui::SAFEARRAY** result) override;
  ui::HRESULT GetProduct(ui::BSTR productName, ui::VARIANT_BOOL* isDisabled) override;
  ui::HRESULT GetDisabledItemMessage(ui::BSTR name, ui::BSTR* result) override;
  ui::HRESULT GetInstallationSizeMb(ui::SAFEARRAY* products, ui::BSTR* result) override;
  ui::HRESULT GetProductDescription(ui::BSTR productName, ui::BSTR* result) override;
  ui::HRESULT GetGetStartedLink(ui::BSTR* result) override;
  ui::HRESULT GetProductIncludes(ui::BSTR productName, ui::SAFEARRAY** result) override;
  ui::HRESULT IsInstalled(ui::BSTR itemName, ui::VARIANT_BOOL* result) override;
  ui::HRESULT GetGetDemosSourcesSelected(ui::VARIANT_BOOL* demos, ui::VARIANT_BOOL* sources) override;
  ui::HRESULT RiseProcessErrorResult(ui::ProcessErrorResult result) override;
  ui::HRESULT Trailmark(ui::VARIANT_BOOL* result) override;
  ui::HRESULT RunTrailmark(ui::VARIANT_BOOL run) override;

  ui::HRESULT GetLogicalDrives(ui::SAFEARRAY** roots) override;
  // Inverse of FromHostPath for ordinary paths, but "Z:\machine\drive_c\x" comes back as "C:\x",
  // because both name the same host file.
  ui::HRESULT ToHostPath(ui::BSTR machinePath, ui::BSTR* hostPath) override;
  ui::HRESULT FromHostPath(ui::BSTR hostPath, ui::BSTR* machinePath) override;
  ui::HRESULT StartProgram(ui::BSTR machinePath) override;
  ui::HRESULT GetDestinationProblem(ui::BSTR machineFolder, ui::BSTR* problem) override;

  ui::HRESULT GetVerifiedPublisher(ui::BSTR* name) override;

  // Recorded as "StopOperation"; S_OK once Install was called.
  ui::HRESULT StopOperation() override;

 private:
  // Position in answers.blockingPrograms. It only grows, so a list replaced after two calls is
  // read from index 2, or from its last entry if it is shorter.
  int availabilityCalls_ = 0;
};

}  // namespace velmora::wizard::testing
