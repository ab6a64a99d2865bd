// Shows every wizard page against the recording double and saves each as a
// PNG into the folder given on the command line (scripts/screenshots.sh).
#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <functional>

#include "abi_text.h"
#include "pages/page_choose_products.h"
#include "pages/page_complete.h"
#include "pages/page_eula.h"
#include "pages/page_message.h"
#include "pages/page_process.h"
#include "pages/page_start.h"
#include "wizard_fixture.h"

using namespace velmora::wizard;
using namespace velmora::wizard::testing;

namespace {

QString g_folder;
int g_saved = 0;

void Settle() { QTest::qWait(450); }

void Save(WizardRun& run, const char* name) {
  Settle();
  const QString path = QDir(g_folder).filePath(QString("%1_%2.png").arg(++g_saved, 2, 10, QChar('0')).arg(name));
  if (!run.window()->grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  std::printf("%s\n", qPrintable(path));
}

CoreAnswers Suite() {
  CoreAnswers answers;
  answers.caption = "Velmora Components";
  answers.verifiedPublisher = "Velmora Software";
  answers.annotation =
      "Velmora Components for .NET: data grids, charts and data access for WinForms and WPF applications.";
  answers.productNames = {"Grids", "Charts", "Data", "WPF", "Silverlight", "Trailmark"};
  answers.disabled = {"Silverlight"};
  answers.disabledMessages = {{"Silverlight", "VS 2010 is required to install Silverlight and WPF Components."}};
  answers.descriptions = {{"Grids", "Fast, feature-rich data grids with grouping, filtering and printing."},
                          {"Charts", "2D and 3D charts and gauges for dashboards."}};
  answers.includes = {{"Grids", {"Data Grid", "Tree List", "Pivot Grid", "Vertical Grid", "Card View"}}};
  answers.eulaNames = {"Velmora Grids", "Velmora Charts"};
  const QString body = "VELMORA END-USER LICENSE AGREEMENT\n\nThis agreement covers: %1\n\n"
                       "1. GRANT OF LICENSE. Velmora grants you a non-exclusive license to use the software on any "
                       "number of computers of your organisation.\n\n2. REDISTRIBUTION. You may redistribute the "
                       "files listed below with your applications:\nVelmora.Grids.dll\nVelmora.Data.dll\n";
  answers.eulas = {{"Velmora Grids", body.arg("Velmora Grids")}, {"Velmora Charts", body.arg("Velmora Charts")}};
  answers.demoNames = {"Components"};
  answers.demoPaths = {"C:\\Program Files (x86)\\Velmora\\Components 14.2\\Demos\\Demo.exe"};
  return answers;
}

void Click(QAbstractButton* button) {
  if (button && button->isEnabled()) button->click();
}

void FirstInstall() {
  CoreAnswers answers = Suite();
  answers.downloadFromWeb = true;
  answers.blockingPrograms = {{"Microsoft Visual Studio 2013", "Velmora Grid Designer"}, {}};
  WizardRun run(answers);
  run.show();
  Save(run, "start");
  Click(run.processor()->startPage()->installButton());
  Save(run, "products");
  ProductTile* grids = run.processor()->productPage()->productTiles()[0];
  QTest::mouseMove(grids, grids->rect().center());
  QTest::qWait(900);
  Save(run, "product_popup");
  QTest::mouseMove(run.window(), {20, 600});
  Click(run.processor()->productPage()->nextButton());
  Save(run, "destination");
  PageDestination* destination = run.processor()->destinationPage();
  const QString folder = destination->folder();
  destination->folderEdit()->setText("C:\\");
  Click(destination->agreement()->acceptButton());
  Save(run, "destination_invalid");
  destination->folderEdit()->setText(folder);
  Click(destination->agreement()->acceptButton());
  QTest::qWait(PageActiveProcesses::kRefreshMs + 100);
  Save(run, "active_processes");
  Click(run.processor()->activeProcessesPage()->continueButton());
  run.ui()->SetProgressInstall(35, 100);
  run.ui()->SetProgressDownload(10 << 20, 120 << 20);
  QTest::qWait(1000);
  run.ui()->SetProgressDownload(52 << 20, 120 << 20);
  QTest::qWait(1100);
  Save(run, "progress_download");
  run.ui()->RiseProcessError(velmora::ui::ProcessErrorType::Connection);
  Save(run, "download_error");
  Click(run.processor()->downloadErrorPage()->yesButton());
  Click(run.processor()->processPage()->stopButton());
  Save(run, "question_exit");
  Click(run.window()->questionPage()->noButton());
  run.ui()->SetProgressDownload(120 << 20, 120 << 20);
  run.ui()->SetProgressInstall(100, 100);
  run.ui()->Finish();
  Save(run, "complete");
}

void ShowPage(const CoreAnswers& answers, const char* name, const std::function<void(WizardRun&)>& steps = {}) {
  WizardRun run(answers);
  run.show();
  if (steps) steps(run);
  Save(run, name);
}

}  // namespace

int main(int argc, char** argv) {
  WizardApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  g_folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
  QDir().mkpath(g_folder);

  FirstInstall();

  CoreAnswers installed = Suite();
  installed.state = velmora::ui::InstallState::InstalledCurrent;
  installed.installed = {"Grids", "Data"};
  ShowPage(installed, "modify");
  ShowPage(installed, "modify_products", [](WizardRun& run) { Click(run.processor()->modifyPage()->modifyButton()); });
  ShowPage(installed, "agreement", [](WizardRun& run) {
    Click(run.processor()->modifyPage()->modifyButton());
    Settle();
    Click(run.processor()->productPage()->nextButton());
  });
  ShowPage(installed, "question_remove", [](WizardRun& run) { Click(run.processor()->modifyPage()->removeButton()); });

  CoreAnswers removeAll = installed;
  removeAll.removeInstallator = true;
  ShowPage(removeAll, "modify_remove_only");

  CoreAnswers old = Suite();
  old.state = velmora::ui::InstallState::InstalledOld;
  ShowPage(old, "update");

  CoreAnswers combined = Suite();
  combined.combined = true;
  combined.downloadFromWeb = true;
  combined.caption = "Velmora .NET Installer";
  combined.productNames = {"Quillon", "ZENTRO", "Korvane", "Trailmark", "Windows 8.1 XAML Controls"};
  combined.installed = {"Quillon"};
  combined.state = velmora::ui::InstallState::InstalledCurrent;
  ShowPage(combined, "combined_start");
  ShowPage(combined, "combined_products",
       [](WizardRun& run) { Click(run.processor()->combinedStartPage()->installButton()); });

  CoreAnswers ideTools = Suite();
  ideTools.ideTools = true;
  ideTools.caption = "Korvane";
  ShowPage(ideTools, "warning_ide_tools", [](WizardRun& run) { Click(run.processor()->startPage()->installButton()); });

  CoreAnswers lowSpace = Suite();
  lowSpace.productNames = {"Grids"};
  lowSpace.fewMemory = true;
  lowSpace.gBytes = "3.52";
  ShowPage(lowSpace, "low_space", [](WizardRun& run) {
    Click(run.processor()->startPage()->installButton());
    Settle();
    Click(run.processor()->destinationPage()->agreement()->acceptButton());
  });

  ShowPage(Suite(), "refusal", [](WizardRun& run) {
    run.ui()->RiseCriticalError(OwnedBstr("Setup has detected a previous version installed on this computer. You "
                                          "need to uninstall the previous version and run this installer again.")
                                    .get());
  });

  CoreAnswers errors = Suite();
  errors.processErrors = "Registration failed for C:\\Program Files (x86)\\Velmora\\Bin\\Velmora.Grids.dll\n"
                         "Cannot delete C:\\Program Files (x86)\\Velmora\\Bin\\Velmora.Data.dll";
  ShowPage(errors, "complete_errors", [](WizardRun& run) { run.ui()->Finish(); });

  CoreAnswers removed = installed;
  ShowPage(removed, "complete_remove", [](WizardRun& run) {
    Click(run.processor()->modifyPage()->removeButton());
    Settle();
    Click(run.window()->questionPage()->yesButton());
    run.ui()->Finish();
  });

  CoreAnswers trailmark = Suite();
  trailmark.productNames = {"Trailmark"};
  trailmark.trailmark = true;
  trailmark.demoNames = {"Quillon", "Windows 8.1 XAML Controls", "Zentrova"};
  trailmark.demoPaths = {"C:\\Demos\\Q.exe", "C:\\Demos\\W.exe", "C:\\Demos\\Z.exe"};
  ShowPage(trailmark, "complete_trailmark", [](WizardRun& run) { run.ui()->Finish(); });

  ShowPage(Suite(), "question_local_file",
       [](WizardRun& run) { run.ui()->RiseProcessError(velmora::ui::ProcessErrorType::LocalFile); });
  return 0;
}
