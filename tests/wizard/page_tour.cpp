/*
 * Drives the wizard through its pages with made-up answers from the core and hands each named page
 * to a visitor. TourEveryPage runs three parts in turn: one long first installation, one run
 * stopped by the user, and then a short run for each remaining page. Each part clicks the real
 * buttons and plays the engine's side by calling the wizard's progress, error and finish methods.
 * The options choose the language, the pages wanted and whether the download is timed by the
 * clock. A step that does not work out gives at most a warning, and the tour goes on.
 */
#include "page_tour.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "abi_text.h"
#include "pages/page_choose_products.h"
#include "pages/page_complete.h"
#include "pages/page_eula.h"
#include "pages/page_message.h"
#include "pages/page_process.h"
#include "pages/page_start.h"

namespace velmora::wizard::testing {
namespace {

using Steps = std::function<void(WizardRun&)>;

// A null or disabled button is passed over without a word. The flow then stays on the page it was
// on, and the next stop shows that page under the name it was given.
void Click(QAbstractButton* button) {
  if (button && button->isEnabled()) button->click();
}

// Holds the visitor and the options for the three parts. Both are copied, so they need not outlive
// the constructor's arguments.
class Tour {
 public:
  Tour(const std::function<void(WizardRun&, const QString&)>& visit, const TourOptions& options)
      : visit_(visit), options_(options) {}

  // Works on a copy, so one set of answers can serve several runs. The locale is always replaced,
  // but an empty translation leaves the base's own resources as they are.
  CoreAnswers answers(CoreAnswers base) const {
    base.locale = options_.locale;
    if (!options_.translation.isEmpty()) base.localeResources[options_.locale] = options_.translation;
    return base;
  }
  // An empty filter means every page.
  bool wanted(const QString& name) const { return options_.only.isEmpty() || options_.only.contains(name); }
  bool anyWanted(const QStringList& names) const {
    for (const QString& name : names)
      if (wanted(name)) return true;
    return false;
  }
  // An unwanted name returns before Settle, so the flow moves straight on without waiting for the
  // window. Parts that need the window at rest between clicks call Settle themselves.
  void stop(WizardRun& run, const QString& name) {
    if (!wanted(name)) return;
    Settle(run);
    visit_(run, name);
  }
  // A run of its own that ends on one page.
  void page(const CoreAnswers& base, const QString& name, const Steps& steps = {}) {
    if (!wanted(name)) return;
    WizardRun run(answers(base));
    run.show();
    // Without steps the page is the one the wizard opens on. With steps, the opening page comes to
    // rest first, so that the clicks do not land in its animation.
    if (steps) {
      Settle(run);
      steps(run);
    }
    stop(run, name);
  }

  void firstInstall();
  void stopping();
  void others();

 private:
  std::function<void(WizardRun&, const QString&)> visit_;
  TourOptions options_;
};

void Tour::firstInstall() {
  // The list has to hold each name this function stops at. One left out would be skipped whenever
  // it is the only page asked for.
  if (!anyWanted({"start", "products", "product_popup", "destination", "destination_invalid", "active_processes",
                  "progress_download", "download_error", "question_exit", "complete"}))
    return;
  CoreAnswers base = TourSuite();
  base.downloadFromWeb = true;
  base.blockingPrograms = {{"Microsoft Visual Studio 2013", "Velmora Grid Designer"}, {}};
  WizardRun run(answers(base));
  run.show();
  stop(run, "start");
  Click(run.processor()->startPage()->installButton());
  stop(run, "products");
  PageChooseProducts* products = run.processor()->productPage();
  // The popup is opened only when it is asked for. Afterwards the focus moves on to the next
  // button, so the tile does not keep it while the flow continues.
  if (wanted("product_popup")) {
    // Reached by the keyboard, a tile shows its popup.
    products->productTiles()[0]->setFocus(Qt::TabFocusReason);
    if (!QTest::qWaitFor([&] { return products->popup() && products->popup()->isOpen(); }, 3000))
      qWarning("the product popup did not open");
    stop(run, "product_popup");
    products->nextButton()->setFocus(Qt::TabFocusReason);
  }
  Click(products->nextButton());
  stop(run, "destination");
  PageDestination* destination = run.processor()->destinationPage();
  // The proposed folder is kept so that it can be put back. The bare drive root is there for the
  // invalid stop, and the second click on accept needs the good folder to move on.
  const QString folder = destination->folder();
  destination->folderEdit()->setText("C:\\");
  Click(destination->agreement()->acceptButton());
  stop(run, "destination_invalid");
  destination->folderEdit()->setText(folder);
  Click(destination->agreement()->acceptButton());
  PageActiveProcesses* active = run.processor()->activeProcessesPage();
  // The button is polled for up to five seconds. If it stays disabled there is a warning, and the
  // Click below does nothing.
  if (!QTest::qWaitFor([&] { return active->continueButton()->isEnabled(); }, 5000))
    qWarning("the programs to close did not show");
  stop(run, "active_processes");
  Click(active->continueButton());
  run.ui()->SetProgressInstall(35, 100);
  // The shifts turn mebibytes into bytes: 10 << 20 is 10485760, out of 120 << 20, which is
  // 125829120. The second report raises the count to 52 MiB.
  run.ui()->SetProgressDownload(10 << 20, 120 << 20);
  // With real time on, the two reports lie about a second apart, so the 42 MiB between them give a
  // speed. The wait after the second is a little longer than the display's interval, so that it
  // can refresh. Without real time the refresh is called directly.
  if (options_.realTimeDownload && wanted("progress_download")) QTest::qWait(1000);
  run.ui()->SetProgressDownload(52 << 20, 120 << 20);
  if (options_.realTimeDownload && wanted("progress_download"))
    QTest::qWait(PageProcess::kDisplayMs + 100);  // the display shows the speed
  else
    run.processor()->processPage()->displayTick();  // the text a second later
  stop(run, "progress_download");
  run.ui()->RiseProcessError(velmora::ui::ProcessErrorType::Connection);
  stop(run, "download_error");
  // Yes on the error page leads back to the progress page, whose stop button then brings up the
  // exit question. No resumes the run, and it is carried on to its end.
  Click(run.processor()->downloadErrorPage()->yesButton());
  Click(run.processor()->processPage()->stopButton());
  stop(run, "question_exit");
  Click(run.window()->questionPage()->noButton());
  run.ui()->SetProgressDownload(120 << 20, 120 << 20);
  run.ui()->SetProgressInstall(100, 100);
  run.ui()->Finish();
  stop(run, "complete");
}

// Stopped by the user: the stopping page with the undoing's progress, and
// the completion page of a cancelled run.
void Tour::stopping() {
  if (!anyWanted({"stopping_started", "stopping", "complete_cancelled"})) return;
  CoreAnswers base = TourSuite();
  // With a single product the install button leads straight to the destination page, so no product
  // page is clicked through here. No blocking programs are set either, and accepting goes directly
  // to the progress page.
  base.productNames = {"Grids"};
  WizardRun run(answers(base));
  run.show();
  Click(run.processor()->startPage()->installButton());
  Settle(run);
  Click(run.processor()->destinationPage()->agreement()->acceptButton());
  run.ui()->SetProgressInstall(60, 100);
  Settle(run);
  Click(run.processor()->processPage()->stopButton());
  Settle(run);
  Click(run.window()->questionPage()->yesButton());
  stop(run, "stopping_started");
  // Once the stop is confirmed, progress is reported against a new total, 4 of 10, and no longer
  // continues the 60 of 100 from before.
  run.ui()->SetProgressInstall(4, 10);
  stop(run, "stopping");
  // The answer is changed on the live core before Finish, so that the errors are there when the
  // wizard comes to its completion page.
  run.core.answers.processErrors = "Installation Aborted\r\n";
  run.ui()->Finish();
  stop(run, "complete_cancelled");
}

// Each page here gets a run of its own, so the order does not matter to the pages themselves.
// Variants are made by copying a set of answers and changing the copy. The installed set is used
// again near the end and must stay as it is.
void Tour::others() {
  CoreAnswers installed = TourSuite();
  installed.state = velmora::ui::InstallState::InstalledCurrent;
  installed.installed = {"Grids", "Data"};
  page(installed, "modify");
  page(installed, "modify_products", [](WizardRun& run) { Click(run.processor()->modifyPage()->modifyButton()); });
  page(installed, "agreement", [](WizardRun& run) {
    Click(run.processor()->modifyPage()->modifyButton());
    // page() settles only before the steps and at the stop, so steps that cross a page in between
    // have to settle there themselves.
    Settle(run);
    Click(run.processor()->productPage()->nextButton());
  });
  page(installed, "question_remove", [](WizardRun& run) { Click(run.processor()->modifyPage()->removeButton()); });

  CoreAnswers removeAll = installed;
  removeAll.removeInstallator = true;
  page(removeAll, "modify_remove_only");

  CoreAnswers old = TourSuite();
  old.state = velmora::ui::InstallState::InstalledOld;
  page(old, "update");

  CoreAnswers combined = TourSuite();
  // A combined installation opens on its own start page, so the step below uses combinedStartPage
  // and not startPage. One of the five products is installed here, and all five in the next
  // variant.
  combined.combined = true;
  combined.downloadFromWeb = true;
  combined.caption = "Velmora .NET Installer";
  combined.productNames = {"Quillon", "ZENTRO", "Korvane", "Trailmark", "Windows 8.1 XAML Controls"};
  combined.installed = {"Quillon"};
  combined.state = velmora::ui::InstallState::InstalledCurrent;
  page(combined, "combined_start");
  page(combined, "combined_products",
       [](WizardRun& run) { Click(run.processor()->combinedStartPage()->installButton()); });
  CoreAnswers everything = combined;
  everything.installed = {"Quillon", "ZENTRO", "Korvane", "Trailmark", "Windows 8.1 XAML Controls"};
  page(everything, "combined_all_installed");

  CoreAnswers ideTools = TourSuite();
  ideTools.ideTools = true;
  ideTools.caption = "Korvane";
  page(ideTools, "warning_ide_tools", [](WizardRun& run) { Click(run.processor()->startPage()->installButton()); });

  CoreAnswers lowSpace = TourSuite();
  lowSpace.productNames = {"Grids"};
  lowSpace.fewMemory = true;
  lowSpace.gBytes = "3.52";
  page(lowSpace, "low_space", [](WizardRun& run) {
    Click(run.processor()->startPage()->installButton());
    Settle(run);
    Click(run.processor()->destinationPage()->agreement()->acceptButton());
  });

  page(TourSuite(), "refusal", [](WizardRun& run) {
    // The temporary string lives until the end of the full statement, so its pointer stays valid
    // throughout the call.
    run.ui()->RiseCriticalError(OwnedBstr("Setup has detected a previous version installed on this computer. You "
                                          "need to uninstall the previous version and run this installer again.")
                                    .get());
  });

  CoreAnswers errors = TourSuite();
  errors.processErrors =
      "Registration failed for C:\\Program Files (x86)\\Velmora\\Bin\\Velmora.Grids.dll\n"
      "Cannot delete C:\\Program Files (x86)\\Velmora\\Bin\\Velmora.Data.dll";
  // Finish is called without any installation, which brings the completion page up straight from
  // the opening one.
  page(errors, "complete_errors", [](WizardRun& run) { run.ui()->Finish(); });

  page(installed, "complete_remove", [](WizardRun& run) {
    Click(run.processor()->modifyPage()->removeButton());
    Settle(run);
    Click(run.window()->questionPage()->yesButton());
    run.ui()->Finish();
  });

  CoreAnswers trailmark = TourSuite();
  trailmark.productNames = {"Trailmark"};
  trailmark.trailmark = true;
  // Names and paths are matched by position, so the two lists must have the same length and order.
  trailmark.demoNames = {"Quillon", "Windows 8.1 XAML Controls", "Zentrova"};
  trailmark.demoPaths = {"C:\\Demos\\Q.exe", "C:\\Demos\\W.exe", "C:\\Demos\\Z.exe"};
  page(trailmark, "complete_trailmark", [](WizardRun& run) { run.ui()->Finish(); });

  page(TourSuite(), "question_local_file",
       [](WizardRun& run) { run.ui()->RiseProcessError(velmora::ui::ProcessErrorType::LocalFile); });
}

}  // namespace

// The common answers that the runs start from. Products are tied together by name alone: a
// disabled product, its message, a description or a list of contents must use the exact spelling
// in productNames.
CoreAnswers TourSuite() {
  CoreAnswers answers;
  answers.verifiedPublisher = "Velmora Software";
  answers.caption = "Velmora Components";
  answers.annotation =
      "Velmora Components for .NET: data grids, charts and data access for WinForms and WPF applications.";
  answers.productNames = {"Grids", "Charts", "Data", "WPF", "Silverlight", "Trailmark", "Reports"};
  answers.disabled = {"Silverlight"};
  answers.disabledMessages = {{"Silverlight", "VS 2010 is required to install Silverlight and WPF Components."}};
  answers.descriptions = {{"Grids", "Fast, feature-rich data grids with grouping, filtering and printing."},
                          {"Charts", "2D and 3D charts and gauges for dashboards."}};
  answers.includes = {{"Grids", {"Data Grid", "Tree List", "Pivot Grid", "Vertical Grid", "Card View"}}};
  answers.eulaNames = {"Velmora Grids", "Velmora Charts"};
  const QString body =
      "VELMORA END-USER LICENSE AGREEMENT\n\nThis agreement covers: %1\n\n"
      "1. GRANT OF LICENSE. Velmora grants you a non-exclusive license to use the software on any "
      "number of computers of your organisation.\n\n2. REDISTRIBUTION. You may redistribute the "
      "files listed below with your applications:\nVelmora.Grids.dll\nVelmora.Data.dll\n";
  // The keys must equal the entries of eulaNames. arg returns a new string and leaves body
  // untouched, so one template fills in both agreements.
  answers.eulas = {{"Velmora Grids", body.arg("Velmora Grids")}, {"Velmora Charts", body.arg("Velmora Charts")}};
  answers.demoNames = {"Components"};
  answers.demoPaths = {"C:\\Program Files (x86)\\Velmora\\Components 14.2\\Demos\\Demo.exe"};
  return answers;
}

// Waits until no property animation under the window is running and the presenter is at rest too.
// The animations are looked up afresh at each poll, since they can come and go meanwhile. After
// three seconds it warns and carries on.
void Settle(WizardRun& run) {
  MainWindow* window = run.window();
  auto moving = [window] {
    for (QPropertyAnimation* animation : window->findChildren<QPropertyAnimation*>())
      if (animation->state() == QAbstractAnimation::Running) return true;
    return window->presenter()->isAnimating();
  };
  if (!QTest::qWaitFor([&] { return !moving(); }, 3000)) qWarning("the window did not come to rest");
  // Delivers what the last animation step has queued, so that the visitor sees the finished page.
  QCoreApplication::processEvents();
}

// The names in the order a full tour visits them. A stop that is added, renamed or moved has to be
// changed here as well.
QStringList TourPageNames() {
  return {"start",
          "products",
          "product_popup",
          "destination",
          "destination_invalid",
          "active_processes",
          "progress_download",
          "download_error",
          "question_exit",
          "complete",
          "stopping_started",
          "stopping",
          "complete_cancelled",
          "modify",
          "modify_products",
          "agreement",
          "question_remove",
          "modify_remove_only",
          "update",
          "combined_start",
          "combined_products",
          "combined_all_installed",
          "warning_ide_tools",
          "low_space",
          "refusal",
          "complete_errors",
          "complete_remove",
          "complete_trailmark",
          "question_local_file"};
}

// The visitor is called during the tour, and each run is a local object of the part that made it.
// The reference it gets must not be kept after it returns.
void TourEveryPage(const std::function<void(WizardRun& run, const QString& name)>& visit, const TourOptions& options) {
  Tour tour(visit, options);
  tour.firstInstall();
  tour.stopping();
  tour.others();
}

}  // namespace velmora::wizard::testing
