/*
 * Runs one wizard session between the engine, reached through core_, and the pages of the window.
 * start() reads the session facts, builds the pages and picks the first one; page signals then
 * lead through the product step and the destination or agreement page to startOperation(). From
 * there the engine drives by calling setProgress(), processError() and engineFinished(). The path
 * taken depends on installType_ and the session flags, which have to be read before the pages are
 * built. Every attempt to close the window passes through closing(), where mayClose_, stopping_,
 * operationStarted_ and operationEnded_ decide between asking, stopping the operation and ending
 * the session.
 */
#include "install_processor.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include "locale_table.h"
#include "main_window.h"
#include "pages/page_complete.h"
#include "pages/page_message.h"
#include "pages/page_process.h"
#include "pages/page_start.h"
#include "texts.h"
#include "wizard_application.h"

namespace velmora::wizard {

// Fills the services with real dialogs. Each one runs its own event loop inside the call, so the
// caller gets the answer as a return value; a cancelled choice comes back as an empty string.
WizardServices WizardServices::Dialogs() {
  WizardServices services;
  services.chooseFolder = [](QWidget* parent, const MachineFolders& folders, const QString& start) {
    MachineFileDialog dialog(MachineFileDialog::Mode::ChooseFolder, folders,
                             PageText("FolderDialog", "Choose the Installation Folder"), parent);
    dialog.start(start);
    return dialog.exec() == QDialog::Accepted ? dialog.chosenPath() : QString();
  };
  services.chooseSaveFile = [](QWidget* parent, const MachineFolders& folders, const QString& folder,
                               const QString& fileName, const QString& filter) {
    MachineFileDialog dialog(MachineFileDialog::Mode::SaveFile, folders, Text("pageComplete_SaveLogButtonContent"),
                             parent);
    dialog.setFileKind(filter, QStringLiteral("log"));
    dialog.start(folder, fileName);
    return dialog.exec() == QDialog::Accepted ? dialog.chosenPath() : QString();
  };
  services.showError = [](QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox::critical(parent, caption, text, QMessageBox::Ok);
  };
  return services;
}

InstallProcessor::InstallProcessor(ui::ITransferToCore* core, WizardServices services)
    : core_(core), services_(std::move(services)) {}

// The error reporter holds a pointer to this object and the application holds one to translator_,
// a member. Both have to be withdrawn before the members are destroyed.
InstallProcessor::~InstallProcessor() {
  WizardApplication::SetErrorReporter(nullptr);
  if (translatorInstalled_) QCoreApplication::removeTranslator(&translator_);
}

QString InstallProcessor::VersionText(const QString& version) {
  const QStringList parts = version.split(QLatin1Char('.'));
  if (parts.size() < 3) return version;
  return QStringLiteral("v%1.%2.%3").arg(parts[0], parts[1], parts[2]);
}

// The order matters: the reporter comes first so that later failures reach the engine's log, and
// the locale and translator come before the window because widgets take their texts while they are
// constructed.
void InstallProcessor::start() {
  WizardApplication::SetErrorReporter([this](const QString& text) { core_.logError(text); });

  const int lcid = core_.locale();
  const QString version = core_.version();
  if (const std::optional<QLocale> locale = LocaleFromLcid(lcid)) QLocale::setDefault(*locale);
  loadTranslation(lcid);

  window_ = std::make_unique<MainWindow>();
  connect(window_.get(), &MainWindow::questionAnsweredYes, this, &InstallProcessor::questionYes);
  connect(window_.get(), &MainWindow::questionAnsweredNo, this, &InstallProcessor::questionNo);
  connect(window_.get(), &MainWindow::closing, this, &InstallProcessor::closing);
  // productPage_ stays null in a removal session, where createPages() returns early, hence the
  // test.
  connect(window_.get(), &MainWindow::closed, this, [this] {
    if (productPage_) productPage_->releasePopup();
  });

  // createPages() reads these flags and the two texts below, so they must be set before it runs.
  combined_ = core_.isCombinedInstallation();
  mayDownload_ = core_.isDownloadFromWeb();
  removeAll_ = core_.isRemoveInstallator();
  caption_ = core_.installationCaption();
  window_->setWindowTitle(caption_);
  versionText_ = combined_ ? QString() : VersionText(version);
  createPages();

  // A removal session shows the modify page alone. It may close without a question, and it returns
  // before the installation state and the warnings are looked at, so warningPage_ stays null.
  if (removeAll_) {
    installType_ = ui::InstallType::Remove;
    mayClose_ = true;
    modifyPage_->setRemoveOnly();
    window_->showPage(modifyPage_);
    return;
  }

  ideTools_ = core_.isIDEToolsInstallation();
  const ui::InstallState state = core_.installState();
  // The toolbox check is left out for IDE tools and when the current version is already installed;
  // toolboxProblems_ then keeps its false, and no toolbox warning is prepared.
  if (!ideTools_ && state != ui::InstallState::InstalledCurrent) toolboxProblems_ = core_.hasToolboxProblems();
  prepareWarningPage();
  chooseFirstPage(state);
}

// Installs the engine's texts for the locale. Without data, or with data the translator refuses,
// the wizard goes on with its built-in texts; just the second case is logged.
void InstallProcessor::loadTranslation(int lcid) {
  translation_ = core_.localeResources(lcid);
  if (translation_.isEmpty()) return;
  // QTranslator uses this buffer in place instead of copying it, so the bytes live in
  // translation_, a member, for as long as the translator does.
  if (!translator_.load(reinterpret_cast<const uchar*>(translation_.constData()),
                        static_cast<int>(translation_.size()))) {
    core_.logError(QStringLiteral("Wizard texts for locale %1 cannot be read").arg(lcid));
    return;
  }
  translatorInstalled_ = QCoreApplication::installTranslator(&translator_);
}

// Builds the pages and connects their signals. adoptPage() makes each one a child of the window's
// presenter, so the window owns them and the members here are plain pointers. Which pages exist
// depends on removeAll_ and combined_, so code that uses a page pointer must first be sure that
// its session type creates it.
void InstallProcessor::createPages() {
  MainWindow* window = window_.get();
  processPage_ = new PageProcess();
  stoppingPage_ = new PageStopping();
  errorPage_ = new PageMessage();
  completePage_ = new PageComplete({
      [this](const QString& path) { return core_.startProgram(path); },
      [this](QWidget* parent, const QString& caption, const QString& text) {
        if (services_.showError) services_.showError(parent, caption, text);
      },
      [this](QWidget* parent, const QString& folder, const QString& fileName, const QString& filter) {
        return services_.chooseSaveFile ? services_.chooseSaveFile(parent, machineFolders(), folder, fileName, filter)
                                        : QString();
      },
      [this](const QString& machinePath) { core_.saveLog(machinePath); },
      // The user's documents, as the machine sees them.
      [this] { return core_.fromHostPath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)); },
  });
  activeProcessesPage_ = new PageActiveProcesses();
  downloadErrorPage_ = new PageDownloadError();
  for (QWidget* page : std::initializer_list<QWidget*>{processPage_, stoppingPage_, errorPage_, completePage_,
                                                       activeProcessesPage_, downloadErrorPage_})
    window->adoptPage(page);
  // These two are shown as front pages; the window enables a front page when it becomes the
  // topmost one.
  errorPage_->setEnabled(false);
  completePage_->setEnabled(false);

  // Stop takes the same way as the close button: closing() asks first, and a Yes then leads to
  // stopOperation().
  connect(processPage_, &PageProcess::stop, window, &QWidget::close);
  connect(errorPage_, &PageMessage::buttonClicked, window, &QWidget::close);
  connect(completePage_, &PageComplete::finish, this, &InstallProcessor::completionFinish);
  connect(activeProcessesPage_, &PageActiveProcesses::continueClicked, this, &InstallProcessor::startOperation);
  // The page is hidden before the engine hears the answer. Were the order reversed, an error
  // reported during the answer would have its page hidden straight away.
  connect(downloadErrorPage_, &PageDownloadError::yes, this, [this] {
    window_->hideFrontPage(downloadErrorPage_);
    answerProcessError(ui::ProcessErrorResult::Continue);
  });
  connect(downloadErrorPage_, &PageDownloadError::no, this, [this] {
    answerProcessError(ui::ProcessErrorResult::Abort);
    window_->hideFrontPage(downloadErrorPage_);
  });

  // The count decides whether the modify page is told that there is more than one product. The
  // same list later feeds everythingInstalled() and productStep().
  if (!productNamesRead_) {
    productNames_ = core_.productNames();
    productNamesRead_ = true;
  }
  modifyPage_ = new PageModify(caption_, versionText_, productNames_.size() > 1);
  window->adoptPage(modifyPage_);
  connect(modifyPage_, &PageModify::next, this, &InstallProcessor::modifyChosen);
  connect(modifyPage_, &PageModify::exitRequested, window, &QWidget::close);
  // A removal session needs none of the pages below, so their pointers stay null.
  if (removeAll_) return;

  // A combined session gets no start page here; chooseFirstPage() creates combinedPage_ for it
  // instead.
  if (!combined_) {
    startPage_ = new PageInstall(caption_, versionText_, core_.installationAnnotation());
    startPage_->setPublisher(core_.verifiedPublisher());
    window->adoptPage(startPage_);
    connect(startPage_, &PageInstall::start, this, &InstallProcessor::startPressed);
  }
  updatePage_ = new PageUpdate(caption_, versionText_, core_.whatsNewLink());
  updatePage_->setPublisher(core_.verifiedPublisher());
  eulaPage_ = new PageEula();
  destinationPage_ = new PageDestination({
      [this] {
        // The destination page is given at least one root: an empty drive list becomes "C:\".
        QStringList roots = core_.logicalDrives();
        if (roots.isEmpty()) roots << QStringLiteral("C:\\");
        return roots;
      },
      [this](const QString& folder) { return core_.destinationProblem(folder); },
      [this](QWidget* parent, const QString& folder) { return browseFolder(parent, folder); },
  });
  productPage_ = new PageChooseProducts();
  for (QWidget* page : std::initializer_list<QWidget*>{updatePage_, eulaPage_, destinationPage_, productPage_})
    window->adoptPage(page);
  connect(updatePage_, &PageUpdate::update, this, &InstallProcessor::updatePressed);
  connect(eulaPage_, &PageEula::install, this, &InstallProcessor::eulaInstall);
  connect(destinationPage_, &PageDestination::install, this, &InstallProcessor::destinationInstall);
  connect(productPage_, &PageChooseProducts::next, this, &InstallProcessor::productNext);
}

// One page serves both warnings. It is created under the same condition that startPressed() tests
// before showing it, so the two conditions have to change together.
void InstallProcessor::prepareWarningPage() {
  if (!ideTools_ && !toolboxProblems_) return;
  warningPage_ = new PageMessage();
  window_->adoptPage(warningPage_);
  if (ideTools_)
    warningPage_->setMessage(Text("IDEToolsMessage"), QString::fromLatin1(kIdeChangesAddress),
                             PageMessage::ButtonKind::Next, PageMessage::Image::None);
  else
    warningPage_->setMessage(Text("toolboxProblemMessage"), QString::fromLatin1(kToolboxArticleAddress),
                             PageMessage::ButtonKind::Next, PageMessage::Image::None);
  connect(warningPage_, &PageMessage::buttonClicked, this, &InstallProcessor::warningNext);
}

// Sets installType_ from the state and shows the matching page. In a combined session anything but
// NotInstalled counts as Modify, an older version included. In a single-product session
// InstalledCurrent leaves the type open until the user picks one in modifyChosen().
void InstallProcessor::chooseFirstPage(ui::InstallState state) {
  if (combined_) {
    installType_ = state == ui::InstallState::NotInstalled ? ui::InstallType::Install : ui::InstallType::Modify;
    if (installType_ == ui::InstallType::Modify && everythingInstalled()) {
      // The product page would offer nothing: say so, offer removal and a way out.
      mayClose_ = true;
      modifyPage_->setEverythingInstalled();
      window_->showPage(modifyPage_);
      return;
    }
    combinedPage_ = new PageCombinedInstall(caption_);
    combinedPage_->setPublisher(core_.verifiedPublisher());
    window_->adoptPage(combinedPage_);
    connect(combinedPage_, &PageCombinedInstall::start, this, &InstallProcessor::startPressed);
    window_->showPage(combinedPage_);
    return;
  }
  switch (state) {
    case ui::InstallState::InstalledCurrent:
      window_->showPage(modifyPage_);
      break;
    case ui::InstallState::NotInstalled:
      installType_ = ui::InstallType::Install;
      window_->showPage(startPage_);
      break;
    case ui::InstallState::InstalledOld:
      installType_ = ui::InstallType::Update;
      window_->showPage(updatePage_);
      break;
  }
}

// True when no product is left to offer and at least one is really there. With A installed and B
// disabled the answer is true; with both disabled and neither installed it is false, as it is for
// an empty list. The first product that could still be installed ends the search.
bool InstallProcessor::everythingInstalled() {
  bool anyInstalled = false;
  for (const QString& name : productNames_) {
    const bool installed = core_.isInstalled(name);
    if (!installed && !core_.isProductDisabled(name)) return false;
    anyInstalled = anyInstalled || installed;
  }
  return anyInstalled;
}

// Serves the start button of both the single and the combined start page. A pending warning is put
// in between, and warningNext() then takes up the path again.
void InstallProcessor::startPressed() {
  if (ideTools_ || toolboxProblems_)
    window_->showNextPage(warningPage_);
  else
    productStep();
}

void InstallProcessor::warningNext() {
  // A combined session goes on to its products, whether it installs or modifies.
  if (combined_ || installType_ == ui::InstallType::Install)
    productStep();
  else if (installType_ == ui::InstallType::Update)
    startOperation();
}

// The engine learns the type before any question is shown. Remove and Repair start nothing here:
// the operation begins in questionYes(), and after a No the chosen type simply stays until the
// next choice replaces it.
void InstallProcessor::modifyChosen(ui::InstallType type) {
  core_.setInstallType(type);
  installType_ = type;
  switch (type) {
    case ui::InstallType::Modify:
      productStep();
      break;
    case ui::InstallType::Remove:
      window_->askQuestion(Text("message_AscRemoveInstallation"), qRemove);
      break;
    case ui::InstallType::Repair:
      window_->askQuestion(Text("message_AscRepairInstallation"), qRepair);
      break;
    default:
      break;
  }
}

// The warning page goes first when there are toolbox problems; its Next button reaches
// startOperation() through warningNext(), since installType_ is Update by then.
void InstallProcessor::updatePressed() {
  if (toolboxProblems_) {
    window_->showNextPage(warningPage_);
    return;
  }
  window_->clearHistory();
  startOperation();
}

// Collects the product data the first time through. A user who goes back and comes forward again
// meets the page as it was left, because an initialised page is not filled again.
void InstallProcessor::productStep() {
  if (!productPage_->isInitialised()) {
    for (const QString& name : productNames_) {
      QxProduct product;
      product.name = name;
      product.displayName = ProductDisplayName(name);
      // A product without a display name of its own is shown under its internal name.
      if (product.displayName.isEmpty()) product.displayName = name;
      product.bitmap = ProductIcon(name);
      product.isDisabled = core_.isProductDisabled(name);
      if (product.isDisabled) product.disabledMessage = core_.disabledItemMessage(name);
      product.isInstalled = core_.isInstalled(name);
      product.description = core_.productDescription(name);
      product.includes = core_.productIncludes(name);
      products_.append(product);
    }
    core_.demosSourcesSelected(&demosDefault_, &sourcesDefault_);
    PageChooseProducts::Setup setup;
    setup.products = products_;
    setup.combined = combined_;
    setup.mayDownload = mayDownload_;
    setup.installType = installType_;
    setup.demosDefault = demosDefault_;
    setup.sourcesDefault = sourcesDefault_;
    // The page gets a function instead of a number, so the size can be asked again for whichever
    // products are selected.
    setup.sizeOf = [this](const QStringList& names) { return core_.installationSizeMb(names); };
    productPage_->init(std::move(setup));
  }
  // With one product there is nothing to choose, so the page is skipped. It is initialised all the
  // same, because productNext() reads the choices from it.
  if (products_.size() == 1) {
    productNext();
    return;
  }
  window_->showNextPage(productPage_);
}

// Copies the choices from the product page and collects the agreements they call for. The list is
// rebuilt on each pass, since it depends on the products, demos and sources chosen. Modify goes to
// the page with agreements alone; the other types also need a folder and get the destination page,
// which carries its own agreement view.
void InstallProcessor::productNext() {
  chosenProducts_ = productPage_->chosenProducts();
  demosChosen_ = productPage_->demosChosen();
  sourcesChosen_ = productPage_->sourcesChosen();
  QList<Agreement> agreements;
  for (const QString& name : core_.eulasNames(chosenProducts_, demosChosen_, sourcesChosen_))
    agreements.append({name, core_.eula(name)});
  if (installType_ == ui::InstallType::Modify) {
    eulaPage_->agreement()->setAgreements(agreements);
    window_->showNextPage(eulaPage_);
    return;
  }
  // The engine's proposal is used just while the field is empty, so a folder entered earlier
  // survives going back and forward.
  if (destinationPage_->folder().isEmpty()) destinationPage_->setFolder(core_.destination());
  destinationPage_->agreement()->setAgreements(agreements);
  window_->showNextPage(destinationPage_);
}

void InstallProcessor::destinationInstall() {
  // The page asked the engine about the folder first; a refusal here is the
  // engine's failure, and installing anyway would go to the folder proposed
  // before.
  if (!core_.setDestination(destinationPage_->folder())) {
    destinationPage_->showProblem(Text("pageDestination_InvalidFolderText"));
    return;
  }
  destinationPage_->agreement()->setLocked(true);
  beforeInstall(destinationPage_->agreement());
}

void InstallProcessor::eulaInstall() {
  eulaPage_->agreement()->setLocked(true);
  beforeInstall(eulaPage_->agreement());
}

// The last step before the operation. When the engine reports too little space, a warning comes
// first; it is shown as a next page, so Back still leads to the page before it, where another
// folder can be chosen. Pressing Next there starts the operation regardless.
void InstallProcessor::beforeInstall(AgreementView* from) {
  from->setLocked(false);
  QString gBytes;
  if (core_.isFewMemory(&gBytes)) {
    // The page is created once and reused, which also keeps its button connected a single time; a
    // second connection would start the operation twice.
    if (!lowSpacePage_) {
      lowSpacePage_ = new PageMessage();
      window_->adoptPage(lowSpacePage_);
      connect(lowSpacePage_, &PageMessage::buttonClicked, this, [this] {
        window_->clearHistory();
        startOperation();
      });
    }
    // The text is set on each pass because the amount can differ after another choice of folder or
    // products.
    lowSpacePage_->setMessage(Text("message_FewMemoryFormat").replace(QLatin1String("{0}"), gBytes), {},
                              PageMessage::ButtonKind::Next, PageMessage::Image::None);
    window_->showNextPage(lowSpacePage_);
    return;
  }
  window_->clearHistory();
  startOperation();
}

// Starts the engine unless running processes prevent it. In that case the page listing them is
// shown, and its Continue button calls this method again, so the check repeats until the engine
// lets the operation through. The history is cleared first: from here on there is no way back to
// the choices.
void InstallProcessor::startOperation() {
  window_->clearHistory();
  QStringList processes;
  if (core_.installAvailability(&processes) == ui::InstallAvailability::PreventProcesses) {
    activeProcessesPage_->setProcesses(processes);
    window_->showPage(activeProcessesPage_);
    return;
  }
  window_->clearHistory();
  // From now until engineFinished() sets operationEnded_, a confirmed close asks the engine to
  // stop instead of ending the session.
  operationStarted_ = true;
  core_.install();
  processPage_->prepare(installType_, mayDownload_);
  window_->showPage(processPage_);
}

// Sends the engine's progress to the page in view. Once stopping_ is set, download progress that
// still arrives is dropped and just the install progress moves the stopping page.
void InstallProcessor::setProgress(ui::ProgressAction action, int value, int maxValue) {
  if (stopping_) {
    // The engine now reports the progress of the stopping.
    if (action == ui::ProgressAction::Install) stoppingPage_->setProgress(value, maxValue);
    return;
  }
  if (action == ui::ProgressAction::Download)
    processPage_->setDownloadProgress(value, maxValue);
  else
    processPage_->setInstallProgress(value, maxValue);
}

// Called when the engine's run has ended, whether it succeeded, failed or was stopped. It gathers
// the outcome for the complete page and lifts the hold on closing.
void InstallProcessor::engineFinished() {
  mayClose_ = true;
  operationEnded_ = true;
  PageComplete::Setup setup;
  // Has to be read before the reset on the next line, or a stopped run would be shown as one that
  // was not cancelled. The reset itself lets closing() through again.
  setup.cancelled = stopping_;
  stopping_ = false;
  setup.installType = installType_;
  setup.processError = processError_;
  setup.errors = core_.processErrors();
  // Demos are offered just after a run without a process error and with an empty error list.
  if (processError_ == ui::ProcessErrorType::None && setup.errors.isEmpty())
    for (const Demo& demo : core_.demos()) setup.demos.append({demo.name, demo.path});
  setup.caption = caption_;
  if (installType_ == ui::InstallType::Install && setup.errors.isEmpty()) setup.trailmark = core_.trailmark();
  if (!getStartedLinkRead_) {
    getStartedLink_ = core_.getStartedLink();
    getStartedLinkRead_ = true;
  }
  setup.getStartedLink = getStartedLink_;
  completePage_->build(setup);
  window_->clearHistory();
  // Shown with closing not allowed, so the window's close button disappears and the page's own
  // finish button leads out through completionFinish().
  window_->showFrontPage(completePage_, false);
}

void InstallProcessor::completionFinish() {
  mayClose_ = true;
  // No value means there is nothing to tell the engine. A value is passed on either way, so the
  // engine hears a "no" as well as a "yes".
  if (const std::optional<bool> run = completePage_->startAfterSetup()) core_.runTrailmark(*run);
  window_->close();
}

// mayClose_ spares the user the exit question when the Exit button is pressed. If an operation is
// still running, closing() tries to stop it all the same.
void InstallProcessor::criticalError(const QString& text) {
  mayClose_ = true;
  errorPage_->setMessage(text, {}, PageMessage::ButtonKind::Exit, PageMessage::Image::Error);
  window_->showFrontPage(errorPage_, false);
}

// The engine's worker waits for an answer after this call, and engineQuestionOpen_ records that
// debt until answerProcessError() settles it. A connection error gets its own page with a link to
// the offline installer; a local file error uses the question page.
void InstallProcessor::processError(ui::ProcessErrorType error) {
  processError_ = error;
  engineQuestionOpen_ = true;
  if (error == ui::ProcessErrorType::Connection) {
    downloadErrorPage_->setOfflineInstallerLink(core_.offlineInstallerLink());
    window_->showFrontPage(downloadErrorPage_, true);
  } else if (error == ui::ProcessErrorType::LocalFile) {
    window_->askQuestion(Text("processErrorLocalFileAccessError"), qLocalFile);
  }
}

// Gives the engine one answer for each question: the flag is cleared before the call, and further
// calls do nothing. closing() and stopOperation() rely on this and call it without checking.
// Continue also forgets the error, so the complete page won't report it; Abort keeps it for
// engineFinished().
void InstallProcessor::answerProcessError(ui::ProcessErrorResult result) {
  if (!engineQuestionOpen_) return;
  engineQuestionOpen_ = false;
  if (result == ui::ProcessErrorResult::Continue) processError_ = ui::ProcessErrorType::None;
  core_.riseProcessErrorResult(result);
}

void InstallProcessor::questionYes(int id) {
  switch (id) {
    case qRemove:
    case qRepair:
      startOperation();
      break;
    // closing() set mayClose_ when it asked, so this second close is not questioned again.
    case qExit:
      window_->close();
      break;
    case qLocalFile:
      answerProcessError(ui::ProcessErrorResult::Continue);
      break;
    default:
      break;
  }
}

// A No to leaving takes back the permission that closing() gave in advance, so the next attempt
// asks again. Declining to remove or repair needs no work here.
void InstallProcessor::questionNo(int id) {
  if (id == qExit) mayClose_ = false;
  if (id == qLocalFile) answerProcessError(ui::ProcessErrorResult::Abort);
}

// Decides what a close request does. In a running installation the first request asks; a Yes
// closes again, which now stops the operation and keeps the window; engineFinished() then shows
// the result, and the close from there sends finish() to the engine. Setting *cancel keeps the
// window open.
void InstallProcessor::closing(bool* cancel) {
  if (stopping_) {
    *cancel = true;  // the window stays until the worker has ended
    return;
  }
  if (!mayClose_) {
    window_->askQuestion(Text("message_AscExit"), qExit);
    *cancel = true;
    // Given before the answer, so that the close started by questionYes() gets past this test;
    // questionNo() withdraws it.
    mayClose_ = true;
    return;
  }
  // Confirmed while the operation runs: it stops, and the window stays to
  // show the stopping and then how the run ended.
  if (operationStarted_ && !operationEnded_ && stopOperation()) {
    *cancel = true;
    return;
  }
  // An engine question still open is answered Abort, so the engine's worker
  // ends instead of waiting for an answer that no window can give any more.
  answerProcessError(ui::ProcessErrorResult::Abort);
  if (finishSent_) return;
  // The engine is told to finish once, however many closes follow. The call is queued, so it runs
  // from the event loop after the close event has been handled and not in the middle of it. It is
  // dropped if this object is destroyed first.
  finishSent_ = true;
  QMetaObject::invokeMethod(
      this, [this] { core_.finish(); }, Qt::QueuedConnection);
}

// Returns false when the engine doesn't take the request; closing() then goes on to end the
// session.
bool InstallProcessor::stopOperation() {
  // An engine question still open is answered first: the worker waits for it.
  answerProcessError(ui::ProcessErrorResult::Abort);
  if (!core_.stopOperation()) return false;  // without the request, closing ends the session as before
  // Set before the pages change: from here setProgress() feeds the stopping page, and closing()
  // refuses further requests until engineFinished() resets the flag.
  stopping_ = true;
  // A front page left open would cover the stopping page and keep it disabled. When the page isn't
  // shown, the call changes nothing.
  window_->hideFrontPage(downloadErrorPage_);
  stoppingPage_->prepare(installType_);
  window_->clearHistory();
  window_->showPage(stoppingPage_);
  return true;
}

// An empty result means either that the user cancelled or that no chooser is set; the caller can't
// tell the two apart.
QString InstallProcessor::browseFolder(QWidget* parent, const QString& machineFolder) {
  if (!services_.chooseFolder) return {};
  return services_.chooseFolder(parent, machineFolders(), machineFolder);
}

// Both functions keep a pointer to this object, so the result must not be used after it is gone.
MachineFolders InstallProcessor::machineFolders() {
  return {[this] { return core_.logicalDrives(); },
          [this](const QString& machinePath) { return core_.toHostPath(machinePath); }};
}

}  // namespace velmora::wizard
