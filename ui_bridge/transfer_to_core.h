// TTransferToCore: the engine's side of the wizard. The wizard queries the
// session and commits the user's choices through ITransferToCore (and asks
// the machine through IMachineAccess); the object starts the operation on a
// worker thread, forwards its progress to the wizard every 30 ms, hands the
// worker's retry question to the user, and ends the session when the wizard
// closes.
//
// Every interface call and every controller action runs on the main thread
// (the module's dispatcher); the worker touches this object only through
// the progress lock, the question hand-over and the self-check verdict.
// The object does not count references: RunUI owns it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui_bridge/install_thread.h"
#include "ui_bridge/transfer_interfaces.h"

namespace velmora {

class TSessionFacade;
class TTaskbarProgress;
struct TBundleView;
struct TProductView;

// What the object works with besides the session and the wizard.
struct TBridgeServices {
  ui::IUIDispatcher* dispatcher = nullptr;  // the main thread's event loop
  TTaskbarProgress* taskbar = nullptr;
  // The bytes of resource RCDATA <id> of the program; empty when absent.
  std::function<std::string(uint32_t id)> resource;
  // Shows an error raised while an event was handled (a modal box).
  std::function<void(const std::string& text)> showError;
};

// The trace note of a step the worker announces; none for the kinds that
// are not logged (1 to 3: single files).
std::optional<std::string> StepNote(int kind, const std::string& argument, bool terminated);

// Free space in GiB with two decimals and the locale's decimal separator
// ("de_DE.UTF-8" gives "3,52").
std::string GigabytesText(uint64_t bytes, const std::string& localeName);

// The fixed addresses the wizard links to.
inline constexpr char kWhatsNewLink[] = "https://www.velmora.com/whats-new";
inline constexpr char kOfflineInstallerLink[] = "https://www.velmora.com/download/offline-installer";
inline constexpr char kEditionOfflineInstallerLink[] = "https://www.velmora.com/download/offline-installer-edition";
inline constexpr char kGetStartedLink[] = "https://www.velmora.com/get-started";
inline constexpr char kKorvaneGetStartedLink[] = "https://www.velmora.com/korvane/get-started";
inline constexpr char kZentrovaGetStartedLink[] = "https://www.velmora.com/zentrova/get-started";
inline constexpr char kTrailmarkGetStartedLink[] = "https://www.velmora.com/trailmark/get-started";

class TTransferToCore final : public ui::ITransferToCore,
                              public ui::IMachineAccess,
                              public ui::IPublisherInfo,
                              public ui::IOperationControl {
 public:
  TTransferToCore(TSessionFacade& session, ui::ITransferToUI& ui, TBridgeServices services);
  // Stops a running worker (terminating the session when Finish did not)
  // and waits for it.
  ~TTransferToCore();
  TTransferToCore(const TTransferToCore&) = delete;
  TTransferToCore& operator=(const TTransferToCore&) = delete;

  // The wizard window returned by Show.
  void SetWizardWindow(intptr_t window) { wizardWindow_ = window; }
  // The self check has ended; any thread.
  void SelfCheckEnded(bool corrupt) { verdict_.Set(corrupt); }
  const TSelfCheckVerdict& Verdict() const { return verdict_; }
  // The worker of the operation has ended.
  bool Done() const { return done_; }
  // The engine operation code that Install runs.
  int OperationCode() const { return operation_; }
  // The user asked the running operation to stop (StopOperation).
  bool StopRequested() const { return stopRequested_; }
  bool DemosSelected() const { return demosSelected_; }
  bool SourcesSelected() const { return sourcesSelected_; }

  // IUnknown: references are not counted.
  ui::HRESULT QueryInterface(const ui::GUID& iid, void** object) override;
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }

  // ITransferToCore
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

  // IMachineAccess
  ui::HRESULT GetLogicalDrives(ui::SAFEARRAY** roots) override;
  ui::HRESULT GetDestinationProblem(ui::BSTR machineFolder, ui::BSTR* problem) override;
  ui::HRESULT ToHostPath(ui::BSTR machinePath, ui::BSTR* hostPath) override;
  ui::HRESULT FromHostPath(ui::BSTR hostPath, ui::BSTR* machinePath) override;
  ui::HRESULT StartProgram(ui::BSTR machinePath) override;

  // IPublisherInfo
  ui::HRESULT GetVerifiedPublisher(ui::BSTR* name) override;

  // IOperationControl
  ui::HRESULT StopOperation() override;

 private:
  // Session answers (transfer_to_core.cpp).
  std::optional<TBundleView> MainBundle() const;
  size_t BundleCount() const;
  std::string BundleDisplayName(const TBundleView& bundle) const;
  std::string Caption() const;
  std::string Destination() const;
  ui::InstallState InstallState() const;
  std::vector<std::string> EulaNames(const std::vector<std::string>& products, bool demos, bool sources);
  std::string EulaText(const std::string& name) const;
  std::vector<std::string> ProductNames() const;
  std::string DisabledItemMessage(const std::string& name) const;
  std::string InstallationSizeMb(const std::vector<std::string>& products) const;
  std::string GetStartedLink() const;
  bool ItemInstalled(const std::string& name) const;
  bool ToolboxProblems() const;
  bool FewMemory(std::string& gBytes) const;
  void Demos(std::vector<std::string>& names, std::vector<std::string>& paths) const;

  // The operation (transfer_to_core_run.cpp).
  void StartOperation();
  void Tick();
  void ProgressChanged(int32_t maximum, int32_t position);
  void DownloadProgressChanged(int32_t total, int32_t done);
  void StepAnnounced(int kind, const std::string& text);
  bool RetryQuestion();
  void AskOnMainThread(uint64_t question);
  void Answer(ui::ProcessErrorResult answer);
  bool StopWorker();
  void WorkerEnded(std::exception_ptr error);
  void DetachWorker();
  // Runs the action on the main thread once the current event is handled;
  // nothing happens when this object is gone by then.
  void PostToMain(std::function<void()> action);
  // Shows what an action of an event handler raised; the loop goes on.
  void RunShowingErrors(const std::function<void()>& action);

  // Throws when a call on the wizard failed.
  static void CheckUi(ui::HRESULT hr, const char* method);

  // Runs an interface method: an exception becomes E_FAIL, traced.
  template <typename F>
  ui::HRESULT Guarded(const char* method, F&& body);
  void ReportCallError(const char* method, const std::string& message) const;

  TSessionFacade& session_;
  ui::ITransferToUI& ui_;
  TBridgeServices services_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  bool demosSelected_ = true;
  bool sourcesSelected_ = true;
  int operation_ = 0;
  intptr_t wizardWindow_ = 0;
  TSelfCheckVerdict verdict_;
  bool done_ = false;
  bool finished_ = false;
  bool stopRequested_ = false;
  bool started_ = false;
  bool showingError_ = false;
  uint32_t timer_ = 0;
  std::unique_ptr<TInstallThread> worker_;

  // The progress lock guards the numbers and the reported flag; the worker
  // holds it across a question, so the main thread only tries it.
  std::mutex progressLock_;
  int32_t installPosition_ = 0, installMaximum_ = 0;
  int32_t downloadDone_ = 0, downloadTotal_ = 0;
  bool reported_ = true;
  // After a stop request only the undoing's progress reaches the wizard:
  // none until the operation announces it (skRollingBack, under the lock).
  std::atomic<bool> stopping_{false};
  bool rollingBack_ = false;

  // The question hand-over: the answer and its auto-reset event.
  std::mutex answerLock_;
  std::condition_variable answerEvent_;
  uint64_t questions_ = 0;     // questions asked so far
  uint64_t openQuestion_ = 0;  // number of the open question; 0 when none is open
  bool answered_ = false;
  ui::ProcessErrorResult answer_ = ui::ProcessErrorResult::Abort;
};

template <typename F>
ui::HRESULT TTransferToCore::Guarded(const char* method, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    ReportCallError(method, e.what());
  } catch (...) {
    ReportCallError(method, "unknown error");
  }
  return ui::E_FAIL;
}

}  // namespace velmora
