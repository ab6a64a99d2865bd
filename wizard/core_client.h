// The wizard's typed view of ITransferToCore (and of the machine access the
// engine offers beside it). A failing call is reported to the engine's log
// through LogError with the method's name and result, and gives an empty
// answer, so one broken query never leaves the window half-built.
#pragma once

#include <QString>
#include <QStringList>

#include "ui_bridge/transfer_interfaces.h"

namespace velmora::wizard {

namespace ui = velmora::ui;

struct Demo {
  QString name;
  QString path;
};

class CoreClient {
 public:
  explicit CoreClient(ui::ITransferToCore* core);
  ~CoreClient();
  CoreClient(const CoreClient&) = delete;
  CoreClient& operator=(const CoreClient&) = delete;

  QString installationCaption();
  QString installationAnnotation();
  QString version();
  QString whatsNewLink();
  int locale();
  QByteArray localeResources(int locale);  // empty when the engine has none
  bool isRemoveInstallator();
  void setInstallType(ui::InstallType type);
  void install();
  void finish();
  QString destination();
  // False when the engine refuses the folder.
  bool setDestination(const QString& destination);
  ui::InstallState installState();
  QStringList eulasNames(const QStringList& products, bool demos, bool sources);
  QString eula(const QString& name);
  void saveLog(const QString& path);
  ui::InstallAvailability installAvailability(QStringList* processes);
  bool isDownloadFromWeb();
  bool isCombinedInstallation();
  QString offlineInstallerLink();
  QList<Demo> demos();
  QString processErrors();
  void logError(const QString& text);
  bool isIDEToolsInstallation();
  bool hasToolboxProblems();
  bool isFewMemory(QString* gBytes);
  QStringList productNames();
  bool isProductDisabled(const QString& name);
  QString disabledItemMessage(const QString& name);
  QString installationSizeMb(const QStringList& products);
  QString productDescription(const QString& name);
  QString getStartedLink();
  QStringList productIncludes(const QString& name);
  bool isInstalled(const QString& name);
  void demosSourcesSelected(bool* demos, bool* sources);
  void riseProcessErrorResult(ui::ProcessErrorResult result);
  bool trailmark();
  void runTrailmark(bool run);

  // The verified publisher of the setup file; empty when it is unsigned,
  // its publisher unknown, or the engine does not tell.
  QString verifiedPublisher();

  // Asks the running operation to stop without waiting for it; false when
  // the engine offers no such request (or refuses it).
  bool stopOperation();

  // Machine access (empty answers when the engine offers none).
  QStringList logicalDrives();
  // Why the engine cannot install into the folder; empty when it can.
  QString destinationProblem(const QString& folder);
  QString toHostPath(const QString& machinePath);  // empty when it cannot be mapped
  QString fromHostPath(const QString& hostPath);   // empty when it cannot be mapped
  bool startProgram(const QString& machinePath);

 private:
  bool check(ui::HRESULT hr, const char* method);
  QString stringCall(ui::HRESULT (ui::ITransferToCore::*method)(ui::BSTR*), const char* name);
  bool boolCall(ui::HRESULT (ui::ITransferToCore::*method)(ui::VARIANT_BOOL*), const char* name);

  ui::ITransferToCore* core_;
  ui::IMachineAccess* machine_ = nullptr;
  ui::IPublisherInfo* publisher_ = nullptr;
  ui::IOperationControl* operation_ = nullptr;
};

}  // namespace velmora::wizard
