// The wizard's controller: creates the pages, asks the engine, and moves
// between pages as the user and the engine decide.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <functional>
#include <memory>

#include "core_client.h"
#include "folder_dialog.h"
#include "pages/page_choose_products.h"
#include "pages/page_eula.h"
#include "ui_bridge/transfer_interfaces.h"

namespace velmora::wizard {

class MainWindow;
class PageActiveProcesses;
class PageCombinedInstall;
class PageComplete;
class PageDownloadError;
class PageInstall;
class PageMessage;
class PageModify;
class PageProcess;
class PageStopping;
class PageUpdate;

// The dialogs the wizard opens; tests put their own in place. Paths are
// the machine's Windows paths.
struct WizardServices {
  // A folder browser over the machine's folders, starting at `start` (or the
  // nearest folder of it that exists); the chosen folder or empty.
  std::function<QString(QWidget* parent, const MachineFolders& folders, const QString& start)> chooseFolder;
  // A save-file dialog opening in `folder` with `fileName` proposed and the
  // file kind `filter` ("Log files (*.log)"); the chosen file or empty.
  std::function<QString(QWidget* parent, const MachineFolders& folders, const QString& folder, const QString& fileName,
                        const QString& filter)>
      chooseSaveFile;
  // A modal error box.
  std::function<void(QWidget* parent, const QString& caption, const QString& text)> showError;

  // A set built by hand instead must fill in each dialog that will be called, because calling an
  // empty std::function throws std::bad_function_call.
  static WizardServices Dialogs();
};

// Question ids of the question page.
enum QuestionId { qRemove = 0, qRepair = 1, qExit = 2, qLocalFile = 3 };

class InstallProcessor : public QObject {
  Q_OBJECT
 public:
  static constexpr char kIdeChangesAddress[] = "https://www.velmora.com/korvane/ide-changes";
  static constexpr char kToolboxArticleAddress[] = "https://www.velmora.com/support/toolbox-registration";

  InstallProcessor(ui::ITransferToCore* core, WizardServices services);
  // Declared here and defined elsewhere because std::unique_ptr cannot destroy a MainWindow that
  // is only forward declared at this point.
  ~InstallProcessor() override;

  // Reads the session, builds the window and its pages and picks the first page.
  void start();

  // Calls from the engine (ITransferToUI).
  void setProgress(ui::ProgressAction action, int value, int maxValue);
  void engineFinished();
  void criticalError(const QString& text);
  void processError(ui::ProcessErrorType error);

  MainWindow* window() const { return window_.get(); }
  CoreClient& core() { return core_; }
  ui::InstallType installType() const { return installType_; }
  ui::ProcessErrorType currentProcessError() const { return processError_; }
  bool mayClose() const { return mayClose_; }
  // The user stopped the operation and its worker has not ended yet.
  bool stopping() const { return stopping_; }
  QString versionText() const { return versionText_; }

  PageInstall* startPage() const { return startPage_; }
  PageCombinedInstall* combinedStartPage() const { return combinedPage_; }
  PageModify* modifyPage() const { return modifyPage_; }
  PageUpdate* updatePage() const { return updatePage_; }
  PageChooseProducts* productPage() const { return productPage_; }
  PageEula* eulaPage() const { return eulaPage_; }
  PageDestination* destinationPage() const { return destinationPage_; }
  PageMessage* warningPage() const { return warningPage_; }
  PageMessage* lowSpacePage() const { return lowSpacePage_; }
  PageMessage* errorPage() const { return errorPage_; }
  PageActiveProcesses* activeProcessesPage() const { return activeProcessesPage_; }
  PageProcess* processPage() const { return processPage_; }
  PageStopping* stoppingPage() const { return stoppingPage_; }
  PageComplete* completePage() const { return completePage_; }
  PageDownloadError* downloadErrorPage() const { return downloadErrorPage_; }
  const QList<QxProduct>& products() const { return products_; }

  // "v{0}.{1}.{2}" of the first three parts of a dotted version, else the text itself.
  static QString VersionText(const QString& version);

 private:
  void loadTranslation(int lcid);
  void createPages();
  void chooseFirstPage(ui::InstallState state);
  // Every product of the session is installed, or cannot be installed here.
  bool everythingInstalled();
  void prepareWarningPage();

  void startPressed();
  void warningNext();
  void modifyChosen(ui::InstallType type);
  void updatePressed();
  void productStep();
  void productNext();
  void destinationInstall();
  void eulaInstall();
  void beforeInstall(AgreementView* from);
  void startOperation();
  void completionFinish();
  void questionYes(int id);
  void questionNo(int id);
  void closing(bool* cancel);
  // Asks the engine to stop the running operation and shows the stopping
  // page; false when the engine cannot be asked.
  bool stopOperation();
  void answerProcessError(ui::ProcessErrorResult result);
  QString browseFolder(QWidget* parent, const QString& machineFolder);
  MachineFolders machineFolders();

  CoreClient core_;
  WizardServices services_;
  // Members are destroyed in reverse order of declaration, so the window goes before services_ and
  // core_. Keep it below them.
  std::unique_ptr<MainWindow> window_;
  // Qt stores only a pointer to an installed translator, so it has to be a member and not a local
  // variable.
  QTranslator translator_;
  // A QTranslator loaded from memory refers to the caller's bytes without copying them, so a
  // buffer used that way must stay unchanged.
  QByteArray translation_;
  bool translatorInstalled_ = false;

  ui::InstallType installType_ = ui::InstallType::Install;
  bool combined_ = false;
  bool mayDownload_ = false;
  bool removeAll_ = false;
  bool ideTools_ = false;
  bool toolboxProblems_ = false;
  QString caption_;
  QString versionText_;
  QStringList productNames_;
  bool productNamesRead_ = false;
  QList<QxProduct> products_;
  QStringList chosenProducts_;
  bool demosChosen_ = true;
  bool sourcesChosen_ = true;
  bool demosDefault_ = true;
  bool sourcesDefault_ = true;
  ui::ProcessErrorType processError_ = ui::ProcessErrorType::None;
  bool engineQuestionOpen_ = false;
  bool mayClose_ = false;
  bool finishSent_ = false;
  bool operationStarted_ = false;
  bool operationEnded_ = false;
  bool stopping_ = false;
  QString getStartedLink_;
  bool getStartedLinkRead_ = false;

  PageInstall* startPage_ = nullptr;
  PageCombinedInstall* combinedPage_ = nullptr;
  PageModify* modifyPage_ = nullptr;
  PageUpdate* updatePage_ = nullptr;
  PageChooseProducts* productPage_ = nullptr;
  PageEula* eulaPage_ = nullptr;
  PageDestination* destinationPage_ = nullptr;
  PageMessage* warningPage_ = nullptr;
  PageMessage* lowSpacePage_ = nullptr;
  PageMessage* errorPage_ = nullptr;
  PageActiveProcesses* activeProcessesPage_ = nullptr;
  PageProcess* processPage_ = nullptr;
  PageStopping* stoppingPage_ = nullptr;
  PageComplete* completePage_ = nullptr;
  PageDownloadError* downloadErrorPage_ = nullptr;
};

}  // namespace velmora::wizard
