// The wizard's page flow, driven through the real window against the
// recording double of the engine.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include "abi_text.h"
#include "controls.h"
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

// Three products but only two agreement names, so the agreements are not tied one to one to
// products. The remaining fields keep the defaults of CoreAnswers, which lead show() to
// startPage(). Each entry of eulaNames needs its key in eulas for a tab to have its own text.
CoreAnswers SeveralProducts() {
  CoreAnswers answers;
  answers.productNames = {"Grids", "Charts", "Data"};
  answers.eulaNames = {"Velmora Grids", "Velmora Charts"};
  answers.eulas = {{"Velmora Grids", "GRIDS AGREEMENT"}, {"Velmora Charts", "CHARTS AGREEMENT"}};
  return answers;
}

// Answers for a machine that already has the current version. The first argument is what the
// package holds, the second what is present, so {"Grids", "Charts", "Data"} with {"Grids", "Data"}
// leaves Charts to add. Without the combined flag these answers open modifyPage().
CoreAnswers Installed(QStringList products, QSet<QString> installed) {
  CoreAnswers answers;
  answers.state = ui::InstallState::InstalledCurrent;
  answers.productNames = std::move(products);
  answers.installed = std::move(installed);
  return answers;
}

// Install, Next, Accept & Install: the operation starts.
void ClickThroughToTheOperation(WizardRun& run) {
  // CLICK returns from the function it stands in when a check fails, so a failure here ends this
  // helper but not the test that called it. That is why callers look at QTest::currentTestFailed()
  // straight afterwards. The path also needs more than one product, since with a single one the
  // product page is not shown.
  CLICK(run.processor()->startPage()->installButton());
  CLICK(run.processor()->productPage()->nextButton());
  // On a first install the agreement sits on the destination page, so one click accepts both the
  // folder and the agreement. The operation starts within this click only if the answers set no
  // low space, no blocking programs and no refused folder.
  CLICK(run.processor()->destinationPage()->agreement()->acceptButton());
}

}  // namespace

// Qt Test runs the private slots as separate tests, in the order declared here. The tests share no
// state: those that need a window build their own WizardRun, whose recorded calls, pages and
// dialog answers start empty. Most follow one pattern: fill CoreAnswers, show the wizard, click
// through the real pages, play the engine's part through run.ui(), and compare what reached
// run.core.
class WizardFlowTest : public QObject {
  Q_OBJECT

 private slots:
  void firstInstallWithSeveralProducts();
  void backButtonAndAltLeftWalkTheHistory();
  void singleProductSkipsTheProductPage();
  void modifyGoesThroughTheAgreementPage();
  void modifyIsHiddenForOneProduct();
  void repairAsksFirst();
  void removeAsksAndCompletesWithUninstallMessage();
  void removeOnlyStartOffersRemoveAlone();
  void updateStartsTheOperation();
  void updateWithToolboxProblemsShowsTheWarningFirst();
  void ideToolsWarningLeadsToTheProducts();
  void combinedPackage();
  void combinedWithEverythingInstalledOffersRemovalOrExit();
  void refusalShowsTheCriticalError();
  void downloadErrorRetryAndAbort();
  void localFileQuestion();
  void closingDuringAnOperationAsksFirst();
  void closingWithoutAStopRequestEndsTheSession();
  void closingFromTheDownloadErrorAnswersAbort();
  void activeProcessesLoop();
  void lowSpacePage();
  void invalidDestinationStays();
  void browseReplacesTheFolder();
  void completionWithErrorsOffersSaveLog();
  void completionFinishRunsTrailmark();
  void demoThatCannotStartShowsAnError();
  void callsBeforeShowFail();
  void progressGuardsReachTheEngineLog();
  void startPagesNameThePublisher_data();
  void startPagesNameThePublisher();
};

// Walks the whole first installation in a single run, so later checks depend on the clicks before
// them: the tiles switched off on the product page decide the arguments seen in the engine calls
// further down.
void WizardFlowTest::firstInstallWithSeveralProducts() {
  WizardRun run(SeveralProducts());
  QVERIFY(ui::Succeeded(run.show()));
  MainWindow* window = run.window();
  InstallProcessor* processor = run.processor();
  QCOMPARE(window->windowTitle(), QString("Velmora Components"));
  QCOMPARE(window->size(), QSize(970, 660));
  // Without a frame the platform supplies no title bar, so closing and going back rest on the
  // window's own buttons. The tests therefore check when each of them is visible.
  QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
  // The fixture starts from a zero handle and copies what Show wrote, so a value other than zero
  // proves that Show filled its output argument.
  QVERIFY(run.windowHandle != 0);

  // Start page.
  PageInstall* start = processor->startPage();
  QCOMPARE(run.page(), start);
  QCOMPARE(start->captionLabel()->text(), QString("Velmora Components v14.2.5"));
  QCOMPARE(start->annotationLabel()->text(), QString("Velmora Components for .NET"));
  QVERIFY(!window->backButton()->isVisible());
  QCOMPARE(window->closeButtonLook(), CloseButtonStyle::Silver);
  CLICK(start->installButton());

  // Product page: every enabled tile checked, with demos and sources.
  PageChooseProducts* products = processor->productPage();
  QCOMPARE(run.page(), products);
  QVERIFY(window->backButton()->isVisible());
  QCOMPARE(products->productTiles().size(), 3);
  // The caption on a tile is not the name the engine knows: this tile reads "Data" above "Grids",
  // while chosenProducts() reports it as plain "Grids". Engine calls must use the latter.
  QCOMPARE(products->productTiles()[0]->displayName(), QString("Data\nGrids"));
  QVERIFY(products->installAll()->isChecked());
  QVERIFY(products->demoTile() && products->sourceTile());
  QCOMPARE(products->chosenProducts(), QStringList({"Grids", "Charts", "Data"}));
  QVERIFY(!products->sizeLine()->isVisible());
  // Tiles follow the order of productNames, so index 1 is Charts. Switching off one tile is enough
  // to clear the install-all box, and it leaves Grids and Data chosen.
  CLICK(products->productTiles()[1]);
  QVERIFY(!products->installAll()->isChecked());
  CLICK(products->sourceTile());
  CLICK(products->nextButton());
  // The two flags stand for the demo and source tiles, in that order. The source tile was clicked
  // off above and the demo tile was not, hence true,false. The call is made by Next, after the
  // choice is final.
  QCOMPARE(run.core.callsStartingWith("GetEulasNames"), QStringList({"GetEulasNames([Grids,Data],true,false)"}));

  // Destination page: the proposed folder and one tab per agreement.
  PageDestination* destination = processor->destinationPage();
  QCOMPARE(run.page(), destination);
  QCOMPARE(destination->folder(), run.core.answers.destination);
  // The accelerator marks one letter; the text's own "&" shows as itself.
  QCOMPARE(destination->agreement()->acceptButton()->text(), QString("&Accept && Install"));
  // There are two tabs, one of them for Charts, although Charts was switched off: the double
  // answers with its eulaNames whatever products it is asked about. The page shows what the engine
  // returns and does no filtering itself.
  QCOMPARE(destination->agreement()->tabs().size(), 2);
  QCOMPARE(PlainText(destination->agreement()->tabs()[0]->text()), QString("Velmora Grids"));
  QCOMPARE(destination->agreement()->textBox()->toPlainText(), QString("GRIDS AGREEMENT"));
  CLICK(destination->agreement()->tabs()[1]);
  QCOMPARE(destination->agreement()->textBox()->toPlainText(), QString("CHARTS AGREEMENT"));
  CLICK(destination->agreement()->acceptButton());

  // The operation: progress page, no way back.
  QCOMPARE(run.core.calls, QStringList({"HasToolboxProblems", "GetEulasNames([Grids,Data],true,false)",
                                        "GetDestinationProblem(C:\\Program Files (x86)\\Velmora\\Components 14.2\\)",
                                        "SetDestination(C:\\Program Files (x86)\\Velmora\\Components 14.2\\)",
                                        "IsFewMemory", "GetInstallAvailability", "Install"}));
  PageProcess* progress = processor->processPage();
  QCOMPARE(run.page(), progress);
  QCOMPARE(progress->installTitle()->text(), QString("Installing"));
  QVERIFY(!progress->downloadSection()->isVisible());
  QVERIFY(!window->backButton()->isVisible());
  // Hiding the back button would not be enough, because the shortcut works without it. This key
  // press shows that the history itself offers no way back once the operation runs.
  QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
  QCOMPARE(run.page(), progress);

  // The position comes first and the maximum second: 40 of 200 must give the bar a value of 40 and
  // a maximum of 200.
  QVERIFY(ui::Succeeded(run.ui()->SetProgressInstall(40, 200)));
  QCOMPARE(progress->installBar()->maximum(), 200);
  QCOMPARE(progress->installBar()->value(), 40);

  // Completion as an overlay without the close button.
  QVERIFY(ui::Succeeded(run.ui()->Finish()));
  PageComplete* complete = processor->completePage();
  QCOMPARE(run.front(), complete);
  // The pages below an overlay are disabled while it is up, so the overlay has to be enabled in
  // its own right or its button could not be clicked.
  QVERIFY(complete->isEnabled());
  QVERIFY(!window->closeButton()->isVisible());
  QCOMPARE(complete->titleText(), QString("Installation Complete"));
  QVERIFY(complete->resourcesArea()->isVisible());
  QVERIFY(!complete->trailmarkBox()->isVisible());
  QVERIFY(!run.core.called("Finish"));
  CLICK(complete->finishButton());
  QVERIFY(!window->isVisible());
  // The window hides within the click, but the engine's Finish may come later from the event loop,
  // so the check has to poll. Only after it has arrived does counting the calls mean anything.
  QTRY_VERIFY(run.core.called("Finish"));
  QCOMPARE(run.core.count("Finish"), 1);

  // The completion page is missing from this list because it is an overlay, reported by
  // topFrontPage() and not as a page change. PageInstall was already up when show() connected the
  // signal, so the fixture adds it by hand.
  QCOMPARE(run.shown, QStringList({"PageInstall", "PageChooseProducts", "PageDestination", "PageProcess"}));
}

void WizardFlowTest::backButtonAndAltLeftWalkTheHistory() {
  WizardRun run(SeveralProducts());
  QVERIFY(ui::Succeeded(run.show()));
  MainWindow* window = run.window();
  CLICK(run.processor()->startPage()->installButton());
  CLICK(run.processor()->productPage()->nextButton());
  QCOMPARE(run.page(), run.processor()->destinationPage());
  // The history holds the pages left behind, here start and product, and not the current one. Two
  // steps back therefore empty it, and with it goes the back button.
  QCOMPARE(window->history().size(), 2);

  CLICK(window->backButton());
  QCOMPARE(run.page(), run.processor()->productPage());
  // The second step back uses the keyboard, after the first used the button, so this also proves
  // that both work on the same history.
  QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
  QCOMPARE(run.page(), run.processor()->startPage());
  QVERIFY(window->history().isEmpty());
  QVERIFY(!window->backButton()->isVisible());

  // Going forward again reuses the product page as it was left.
  CLICK(run.processor()->startPage()->installButton());
  QCOMPARE(run.page(), run.processor()->productPage());
  // The second pass over the start page must not load the product list again on top of the first:
  // still three entries, not six.
  QCOMPARE(run.processor()->products().size(), 3);
}

void WizardFlowTest::singleProductSkipsTheProductPage() {
  CoreAnswers answers;
  answers.productNames = {"Grids"};
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  CLICK(run.processor()->startPage()->installButton());
  QCOMPARE(run.page(), run.processor()->destinationPage());
  // With the product page skipped nobody can switch off demos or sources, so both flags go out as
  // true and the only product counts as chosen.
  QCOMPARE(run.core.callsStartingWith("GetEulasNames"), QStringList({"GetEulasNames([Grids],true,true)"}));
  // These answers name no separate agreements. The page then shows no tabs and fills the text box
  // with the general agreement.
  QCOMPARE(run.processor()->destinationPage()->agreement()->tabs().size(), 0);
  QCOMPARE(run.processor()->destinationPage()->agreement()->textBox()->toPlainText(),
           QString("VELMORA END-USER LICENSE AGREEMENT"));
  CLICK(run.window()->backButton());
  QCOMPARE(run.page(), run.processor()->startPage());
  // Going back reports a page change too, so PageInstall appears twice. The absence of
  // PageChooseProducts shows that it was skipped in both directions, not shown and passed over.
  QCOMPARE(run.shown, QStringList({"PageInstall", "PageDestination", "PageInstall"}));
}

void WizardFlowTest::modifyGoesThroughTheAgreementPage() {
  WizardRun run(Installed({"Grids", "Charts", "Data"}, {"Grids", "Data"}));
  QVERIFY(ui::Succeeded(run.show()));
  PageModify* modify = run.processor()->modifyPage();
  QCOMPARE(run.page(), modify);
  QCOMPARE(modify->mainText()->text(),
           QString("Modify your installation or remove Velmora products from your computer."));
  QVERIFY(modify->modifyButton()->isVisible());
  CLICK(modify->modifyButton());
  // Being the first recorded call, this shows two things: the type is sent by the click on Modify,
  // and opening the window on this page did not ask about toolbox problems, as a first install
  // does.
  QCOMPARE(run.core.calls.first(), QString("SetInstallType(1)"));

  PageChooseProducts* products = run.processor()->productPage();
  QCOMPARE(run.page(), products);
  // For a modification the tiles start from what is installed, so Charts is off. Starting with all
  // of them on, as a first install does, would add products nobody asked for.
  QCOMPARE(products->chosenProducts(), QStringList({"Grids", "Data"}));
  CLICK(products->nextButton());
  // The folder is not asked for when modifying, so the agreement has a page of its own here
  // instead of sharing the destination page.
  QCOMPARE(run.page(), run.processor()->eulaPage());
  CLICK(run.processor()->eulaPage()->agreement()->acceptButton());
  // The recorded call carries its argument in brackets, so the joined text is searched for the
  // bare name. That rules out a hand-over of any folder, not just one particular path.
  QVERIFY(!run.core.calls.join(';').contains("SetDestination"));
  QVERIFY(run.core.called("Install"));
  QCOMPARE(run.processor()->processPage()->installTitle()->text(), QString("Modifying"));
  QCOMPARE(run.shown, QStringList({"PageModify", "PageChooseProducts", "PageEula", "PageProcess"}));
}

// With a single product there is no selection to change, so Modify is withdrawn while Repair and
// Remove stay available.
void WizardFlowTest::modifyIsHiddenForOneProduct() {
  WizardRun run(Installed({"Grids"}, {"Grids"}));
  QVERIFY(ui::Succeeded(run.show()));
  PageModify* modify = run.processor()->modifyPage();
  QVERIFY(!modify->modifyButton()->isVisible());
  QVERIFY(modify->repairButton()->isVisible());
  QVERIFY(modify->removeButton()->isVisible());
}

void WizardFlowTest::repairAsksFirst() {
  WizardRun run(Installed({"Grids", "Charts"}, {"Grids", "Charts"}));
  QVERIFY(ui::Succeeded(run.show()));
  MainWindow* window = run.window();
  CLICK(run.processor()->modifyPage()->repairButton());
  // The type is sent as soon as Repair is clicked, before the question is answered. Answering No
  // does not take it back, but nothing is started either, and the next click on the page sends a
  // type again.
  QCOMPARE(run.core.calls, QStringList({"SetInstallType(3)"}));
  QCOMPARE(run.front(), window->questionPage());
  QCOMPARE(window->questionPage()->text(), QString("Are you sure you want to repair installation?"));
  QVERIFY(!window->closeButton()->isVisible());
  // The page under the question has to be locked, or its buttons could start something else while
  // an answer is still due.
  QVERIFY(!run.processor()->modifyPage()->isEnabled());

  CLICK(window->questionPage()->noButton());
  QCOMPARE(run.front(), nullptr);
  QCOMPARE(run.page(), run.processor()->modifyPage());
  QVERIFY(!run.core.called("Install"));

  CLICK(run.processor()->modifyPage()->repairButton());
  CLICK(window->questionPage()->yesButton());
  QVERIFY(run.core.called("Install"));
  QCOMPARE(run.processor()->processPage()->installTitle()->text(), QString("Repairing"));

  QVERIFY(ui::Succeeded(run.ui()->Finish()));
  PageComplete* complete = run.processor()->completePage();
  QCOMPARE(complete->titleText(), QString("Installation Complete"));
  QCOMPARE(complete->title()->property("look").toString(), QString("titleLarge"));
  // A repair shares its title with a first install, but the resources area stays hidden. Checking
  // the title alone would not tell the two endings apart.
  QVERIFY(!complete->resourcesArea()->isVisible());
  QVERIFY(!complete->uninstallMessage()->isVisible());
}

void WizardFlowTest::removeAsksAndCompletesWithUninstallMessage() {
  WizardRun run(Installed({"Grids", "Charts"}, {"Grids", "Charts"}));
  QVERIFY(ui::Succeeded(run.show()));
  MainWindow* window = run.window();
  CLICK(run.processor()->modifyPage()->removeButton());
  QCOMPARE(window->questionPage()->text(), QString("Are you sure you want to remove this installation?"));
  QTest::keyClick(window, Qt::Key_Escape);  // Escape answers No
  QCOMPARE(run.front(), nullptr);
  QVERIFY(!run.core.called("Install"));

  CLICK(run.processor()->modifyPage()->removeButton());
  CLICK(window->questionPage()->yesButton());
  // SetInstallType(2) is there twice because the first attempt was answered No after the type had
  // been sent. Removal then goes straight to the check for blocking programs, with no agreement,
  // folder or space question in between.
  QCOMPARE(run.core.calls,
           QStringList({"SetInstallType(2)", "SetInstallType(2)", "GetInstallAvailability", "Install"}));
  QCOMPARE(run.processor()->processPage()->installTitle()->text(), QString("Removing"));

  QVERIFY(ui::Succeeded(run.ui()->Finish()));
  PageComplete* complete = run.processor()->completePage();
  QCOMPARE(complete->titleText(), QString("Uninstall Complete"));
  QVERIFY(complete->uninstallMessage()->isVisible());
  QVERIFY(complete->uninstallMessage()->text().startsWith("You have successfully uninstalled our products.\n"));
  QVERIFY(!complete->resourcesArea()->isVisible());
  QVERIFY(!complete->firstDemoButton()->isVisible());
  QVERIFY(!complete->supportButton()->isVisible());
}

// Taken alone, the combined flag and the installed state would lead to the combined start page, as
// they do in combinedPackage. removeInstallator has to win over both and leave Remove as the only
// action.
void WizardFlowTest::removeOnlyStartOffersRemoveAlone() {
  CoreAnswers answers = Installed({"Quillon", "ZENTRO", "Korvane"}, {"Quillon"});
  answers.removeInstallator = true;
  answers.combined = true;
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  PageModify* modify = run.processor()->modifyPage();
  QCOMPARE(run.page(), modify);
  // The sentence names every product of the package, though only Quillon is installed, and joins
  // the last two with "and". A combined package has no version of its own, so the caption carries
  // none.
  QCOMPARE(modify->mainText()->text(), QString("Remove all products (Quillon, ZENTRO and Korvane)."));
  QCOMPARE(modify->captionLabel()->text(), QString("Velmora Components"));
  QVERIFY(!modify->modifyButton()->isVisible());
  QVERIFY(!modify->repairButton()->isVisible());
  QVERIFY(modify->removeButton()->isVisible());
  // The type is already Remove before anything is clicked, because this start page has no other
  // choice to offer.
  QCOMPARE(run.processor()->installType(), ui::InstallType::Remove);

  // Closing needs no confirmation here.
  run.window()->close();
  QVERIFY(!run.window()->isVisible());
  QTRY_VERIFY(run.core.called("Finish"));
}

void WizardFlowTest::updateStartsTheOperation() {
  CoreAnswers answers;
  answers.state = ui::InstallState::InstalledOld;
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  PageUpdate* update = run.processor()->updatePage();
  QCOMPARE(run.page(), update);
  QCOMPARE(update->captionLabel()->text(), QString("Velmora Components v14.2.5"));
  QCOMPARE(PlainText(update->whatsNewLink()->text()), QString("Learn more about this release"));
  QCOMPARE(update->whatsNewLink()->address(), run.core.answers.whatsNewLink);
  // The question is asked once while the window opens, and the answer is kept: the full list after
  // the click on Update still holds a single HasToolboxProblems.
  QCOMPARE(run.core.count("HasToolboxProblems"), 1);
  CLICK(update->updateButton());
  // An update asks for no products, folder or agreement, and no install type is sent. Only the
  // check for blocking programs stands between the button and Install.
  QCOMPARE(run.core.calls, QStringList({"HasToolboxProblems", "GetInstallAvailability", "Install"}));
  QCOMPARE(run.processor()->processPage()->installTitle()->text(), QString("Updating"));
  QVERIFY(ui::Succeeded(run.ui()->Finish()));
  QCOMPARE(run.processor()->completePage()->titleText(), QString("Update Complete"));
}

void WizardFlowTest::updateWithToolboxProblemsShowsTheWarningFirst() {
  CoreAnswers answers;
  answers.state = ui::InstallState::InstalledOld;
  answers.toolboxProblems = true;
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  CLICK(run.processor()->updatePage()->updateButton());
  PageMessage* warning = run.processor()->warningPage();
  QCOMPARE(run.page(), warning);
  QVERIFY(warning->plainText().startsWith("The installer has detected configuration issues"));
  QCOMPARE(warning->linkText(), QString("To learn about available solutions, please read this article."));
  QCOMPARE(warning->linkAddress(), QString(InstallProcessor::kToolboxArticleAddress));
  QCOMPARE(PlainText(warning->button()->text()), QString("Next"));
  // The warning must hold the operation back, not merely accompany it. Install may be called only
  // after Next on this page.
  QVERIFY(!run.core.called("Install"));
  CLICK(warning->button());
  QVERIFY(run.core.called("Install"));
  QCOMPARE(run.page(), run.processor()->processPage());
}

void WizardFlowTest::ideToolsWarningLeadsToTheProducts() {
  CoreAnswers answers = SeveralProducts();
  answers.ideTools = true;
  answers.toolboxProblems = true;  // not asked with IDE tools
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  // IDE tools have a warning of their own which takes the place of the toolbox one, so the engine
  // is not even asked, although the answers say there are problems.
  QVERIFY(!run.core.called("HasToolboxProblems"));
  CLICK(run.processor()->startPage()->installButton());
  PageMessage* warning = run.processor()->warningPage();
  QCOMPARE(run.page(), warning);
  QCOMPARE(warning->plainText(), QString("Korvane modifies the Visual Studio IDE.\nSee how prior to install."));
  // The link is the last sentence of the message and not an addition to it: plainText() contains
  // the same words as its second line.
  QCOMPARE(warning->linkText(), QString("See how prior to install."));
  QCOMPARE(warning->textLabel()->property("look").toString(), QString("messageSmall"));
  CLICK(warning->button());
  // The same warningPage() serves two flows with different continuations. After an update warning
  // its button starts the operation; here it leads on to the product choice.
  QCOMPARE(run.page(), run.processor()->productPage());
  QCOMPARE(run.shown, QStringList({"PageInstall", "PageMessage", "PageChooseProducts"}));
}

void WizardFlowTest::combinedPackage() {
  CoreAnswers answers;
  answers.combined = true;
  answers.downloadFromWeb = true;
  answers.state = ui::InstallState::InstalledCurrent;
  answers.productNames = {"Quillon", "ZENTRO", "Korvane"};
  answers.installed = {"Quillon"};
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  QCOMPARE(run.processor()->versionText(), QString());
  // Only the start page that fits the package is created, so the accessor of the other one returns
  // null. Code that reaches for a start page has to know which kind of run it is in.
  QVERIFY(run.processor()->startPage() == nullptr);
  QCOMPARE(run.page(), run.processor()->combinedStartPage());
  // One product is present already, so the run counts as a modification although the page offers
  // Install. That is why the agreement page follows later and not the destination page.
  QCOMPARE(run.processor()->installType(), ui::InstallType::Modify);
  QCOMPARE(run.processor()->combinedStartPage()->hintLabel()->text(),
           QString("Press 'Install' to specify the products you'd like to install."));
  CLICK(run.processor()->combinedStartPage()->installButton());

  PageChooseProducts* products = run.processor()->productPage();
  QCOMPARE(run.page(), products);
  QVERIFY(!products->demoTile() && !products->sourceTile());
  QVERIFY(!products->installAll()->isVisible());
  ProductTile* quillon = products->productTiles()[0];
  // An installed product is shown ticked and locked. It still counts as chosen, so Quillon appears
  // in chosenProducts(), in the size request and in the agreement request, though the user cannot
  // change it.
  QVERIFY(!quillon->isEnabled());
  QVERIFY(quillon->isChecked());
  QCOMPARE(quillon->toolTip(), QString("Already installed on your computer."));
  QVERIFY(!products->productTiles()[2]->isChecked());  // Korvane, not installed
  QCOMPARE(products->chosenProducts(), QStringList({"Quillon", "ZENTRO"}));
  QCOMPARE(products->sizeLine()->text(), QString("Estimated download size: 120 MB."));
  QVERIFY(run.core.called("GetInstallationSizeMb([Quillon,ZENTRO])"));
  CLICK(products->nextButton());
  // This package has no demo and source tiles, and a missing tile counts as switched on: both
  // flags are true.
  QCOMPARE(run.core.callsStartingWith("GetEulasNames"), QStringList({"GetEulasNames([Quillon,ZENTRO],true,true)"}));
  QCOMPARE(run.page(), run.processor()->eulaPage());  // install type Modify
  CLICK(run.processor()->eulaPage()->agreement()->acceptButton());
  QVERIFY(run.processor()->processPage()->downloadSection()->isVisible());
}

// A combined package with nothing left to install does not lead to a page
// of disabled tiles: it says so and offers removal, or a way out.
void WizardFlowTest::combinedWithEverythingInstalledOffersRemovalOrExit() {
  CoreAnswers answers;
  answers.combined = true;
  answers.state = ui::InstallState::InstalledCurrent;
  answers.productNames = {"Quillon", "ZENTRO", "Korvane"};
  answers.installed = {"Quillon", "ZENTRO"};
  answers.disabled = {"Korvane"};  // cannot be installed here
  {
    // The braces end the first run before the second begins, so its window and its recorded calls
    // are gone. Nothing is left to install here: Quillon and ZENTRO are present and Korvane is
    // disabled.
    WizardRun run(answers);
    QVERIFY(ui::Succeeded(run.show()));
    PageModify* modify = run.processor()->modifyPage();
    QCOMPARE(run.page(), modify);
    QVERIFY(run.processor()->combinedStartPage() == nullptr);
    QVERIFY(modify->mainText()->text().startsWith("Every product of this package is already installed"));
    QVERIFY(!modify->modifyButton()->isVisible());
    QVERIFY(!modify->repairButton()->isVisible());
    QVERIFY(modify->removeButton()->isVisible());
    CLICK(modify->exitButton());  // leaves without asking
    QVERIFY(!run.window()->isVisible());
    QTRY_VERIFY(run.core.called("Finish"));
    QVERIFY(!run.core.called("Install"));
  }
  {
    WizardRun run(answers);
    QVERIFY(ui::Succeeded(run.show()));
    CLICK(run.processor()->modifyPage()->removeButton());
    CLICK(run.window()->questionPage()->yesButton());
    QCOMPARE(run.core.calls, QStringList({"SetInstallType(2)", "GetInstallAvailability", "Install"}));
    QCOMPARE(run.processor()->processPage()->installTitle()->text(), QString("Removing"));
  }
  // One product still to install: the usual start page.
  answers.installed = {"Quillon"};
  // WizardRun takes its answers by value, so the change made just before applies to this run
  // alone. ZENTRO is now missing and can be installed, which is enough to bring back the usual
  // start page.
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  QCOMPARE(run.page(), run.processor()->combinedStartPage());
}

void WizardFlowTest::refusalShowsTheCriticalError() {
  WizardRun run;
  QVERIFY(ui::Succeeded(run.show()));
  const QString refusal =
      "Setup has detected a previous version installed on this computer. You need to uninstall "
      "the previous version and run this installer again.";
  // The temporary string lives until the end of this statement, which covers the whole call. The
  // text has to be shown as the engine worded it, so the page is compared with the same variable.
  QVERIFY(ui::Succeeded(run.ui()->RiseCriticalError(OwnedBstr(refusal).get())));
  PageMessage* error = run.processor()->errorPage();
  QCOMPARE(run.front(), error);
  QVERIFY(error->isEnabled());
  QCOMPARE(error->plainText(), refusal);
  QVERIFY(error->hasImage());
  QCOMPARE(PlainText(error->button()->text()), QString("Exit"));
  QVERIFY(!run.window()->closeButton()->isVisible());
  // The start page is still underneath and must be locked, or the user could install in spite of
  // the refusal.
  QVERIFY(!run.processor()->startPage()->isEnabled());
  CLICK(error->button());
  QVERIFY(!run.window()->isVisible());
  QTRY_VERIFY(run.core.called("Finish"));
  QVERIFY(!run.core.called("Install"));
}

void WizardFlowTest::downloadErrorRetryAndAbort() {
  CoreAnswers answers = SeveralProducts();
  answers.downloadFromWeb = true;
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  ClickThroughToTheOperation(run);
  // Stops here if a click inside the helper failed, since the helper can only return from itself.
  // Going on would work with pages that may not be there.
  if (QTest::currentTestFailed()) return;
  QVERIFY(run.core.called("Install"));

  PageDownloadError* downloadError = run.processor()->downloadErrorPage();
  // The call returns without waiting for the user. The answer travels back later as a separate
  // RiseProcessErrorResult, with 0 for another try and 1 for giving up.
  QVERIFY(ui::Succeeded(run.ui()->RiseProcessError(ui::ProcessErrorType::Connection)));
  QCOMPARE(run.front(), downloadError);
  QCOMPARE(downloadError->title()->text(), QString("Download error. Do you want to try again?"));
  QCOMPARE(downloadError->downloadLink()->address(), run.core.answers.offlineLink);
  // Unlike the question and completion overlays, this one keeps the window's close button, so a
  // user without a connection can still leave the wizard.
  QVERIFY(run.window()->closeButton()->isVisible());
  QVERIFY(run.window()->closeButton()->isEnabled());
  CLICK(downloadError->yesButton());
  QCOMPARE(run.front(), nullptr);
  QCOMPARE(run.core.callsStartingWith("RiseProcessErrorResult"), QStringList({"RiseProcessErrorResult(0)"}));
  // Another try clears the stored error and giving up keeps it. The stored value matters at the
  // end: with Connection still in place, Finish leads to the title "Installation failed" and no
  // demos are requested.
  QCOMPARE(run.processor()->currentProcessError(), ui::ProcessErrorType::None);

  QVERIFY(ui::Succeeded(run.ui()->RiseProcessError(ui::ProcessErrorType::Connection)));
  CLICK(downloadError->exitButton());
  QCOMPARE(run.front(), nullptr);
  QCOMPARE(run.core.callsStartingWith("RiseProcessErrorResult"),
           QStringList({"RiseProcessErrorResult(0)", "RiseProcessErrorResult(1)"}));
  QCOMPARE(run.processor()->currentProcessError(), ui::ProcessErrorType::Connection);

  QVERIFY(ui::Succeeded(run.ui()->Finish()));
  QCOMPARE(run.processor()->completePage()->titleText(), QString("Installation failed"));
  QVERIFY(!run.core.called("GetDemos"));
}

void WizardFlowTest::localFileQuestion() {
  WizardRun run;
  QVERIFY(ui::Succeeded(run.show()));
  MainWindow* window = run.window();
  // A local file error uses the general question page instead of the download page, but it answers
  // with the same two codes and likewise keeps the error after No.
  QVERIFY(ui::Succeeded(run.ui()->RiseProcessError(ui::ProcessErrorType::LocalFile)));
  QCOMPARE(window->questionPage()->text(), QString("Local file access error. Do you want to retry?"));
  CLICK(window->questionPage()->yesButton());
  QVERIFY(ui::Succeeded(run.ui()->RiseProcessError(ui::ProcessErrorType::LocalFile)));
  CLICK(window->questionPage()->noButton());
  QCOMPARE(run.core.callsStartingWith("RiseProcessErrorResult"),
           QStringList({"RiseProcessErrorResult(0)", "RiseProcessErrorResult(1)"}));
  QCOMPARE(run.processor()->currentProcessError(), ui::ProcessErrorType::LocalFile);
}

// Closing during the operation asks first; a confirmed close stops the
// operation, and the window stays until the engine reports the worker's end.
void WizardFlowTest::closingDuringAnOperationAsksFirst() {
  WizardRun run(SeveralProducts());
  QVERIFY(ui::Succeeded(run.show()));
  MainWindow* window = run.window();
  ClickThroughToTheOperation(run);
  if (QTest::currentTestFailed()) return;
  PageProcess* progress = run.processor()->processPage();
  QCOMPARE(run.page(), progress);

  CLICK(window->closeButton());
  QVERIFY(window->isVisible());
  QCOMPARE(run.front(), window->questionPage());
  QCOMPARE(window->questionPage()->text(), QString("Are you sure you want to exit?"));
  CLICK(window->questionPage()->noButton());
  QVERIFY(window->isVisible());
  // Answering No puts everything back as it was: closing still needs a confirmation, and the
  // engine has heard nothing of the attempt.
  QVERIFY(!run.processor()->mayClose());
  QVERIFY(!run.core.called("StopOperation"));

  CLICK(progress->stopButton());
  QCOMPARE(run.front(), window->questionPage());
  // The question is already open, so this close request counts as a Yes to it. The window
  // nevertheless stays, because the worker must come to its end first.
  window->close();  // a second request stops the operation
  QVERIFY(window->isVisible());
  QVERIFY(run.core.called("StopOperation"));
  PageStopping* stopping = run.processor()->stoppingPage();
  QCOMPARE(run.page(), stopping);
  QCOMPARE(stopping->title()->text(), QString("Stopping the installation"));
  QCOMPARE(stopping->bar()->maximum(), 0);  // activity until the stopping reports progress
  QVERIFY(!window->closeButton()->isVisible());

  // Nothing closes the window while the worker works.
  window->close();
  QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
  QVERIFY(window->isVisible());
  // In this phase a close request or Escape must not even open the question again. There is
  // nothing left to decide until the engine reports back.
  QCOMPARE(run.front(), nullptr);
  QVERIFY(!run.core.called("Finish"));

  // The undoing's progress, when the engine reports it, fills the bar.
  QVERIFY(ui::Succeeded(run.ui()->SetProgressInstall(3, 12)));
  QCOMPARE(stopping->bar()->maximum(), 12);
  QCOMPARE(stopping->bar()->value(), 3);
  QCOMPARE(progress->installBar()->value(), 0);

  // The worker has ended: the completion page says the run was stopped.
  run.core.answers.processErrors = "Installation Aborted\r\n";
  // The completion page reads the errors when the engine reports the end, so the answer had to be
  // changed before this call.
  QVERIFY(ui::Succeeded(run.ui()->Finish()));
  PageComplete* complete = run.processor()->completePage();
  QCOMPARE(run.front(), complete);
  QCOMPARE(complete->titleText(), QString("Installation Cancelled"));
  QVERIFY(complete->cancelledMessage()->isVisible());
  QVERIFY(complete->errorsBox()->toPlainText().contains("Installation Aborted"));
  QVERIFY(!complete->resourcesArea()->isVisible());
  QVERIFY(!run.core.called("GetDemos"));
  QVERIFY(!run.core.called("Finish"));
  CLICK(complete->finishButton());
  QVERIFY(!window->isVisible());
  QTRY_VERIFY(run.core.called("Finish"));

  // Closing twice still ends the session once.
  window->close();
  // The session is ended through the event loop, so a second Finish would not show up at once. The
  // wait gives it time to arrive before the calls are counted.
  QTest::qWait(50);
  QCOMPARE(run.core.count("Finish"), 1);
  QCOMPARE(run.core.count("StopOperation"), 1);
}

// An engine that cannot be asked to stop is ended by closing, as before.
void WizardFlowTest::closingWithoutAStopRequestEndsTheSession() {
  CoreAnswers answers = SeveralProducts();
  answers.offersOperationControl = false;
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  MainWindow* window = run.window();
  ClickThroughToTheOperation(run);
  if (QTest::currentTestFailed()) return;
  CLICK(run.processor()->processPage()->stopButton());
  // Without the means to stop an operation there is no stopping page to wait on. The confirmed
  // close hides the window at once and ends the session, which is the only message the engine
  // gets.
  CLICK(window->questionPage()->yesButton());
  QVERIFY(!window->isVisible());
  QTRY_VERIFY(run.core.called("Finish"));
  QVERIFY(!run.core.called("StopOperation"));
}

// Stopping from the download-error page answers the open question Abort
// first, then asks the engine to stop.
void WizardFlowTest::closingFromTheDownloadErrorAnswersAbort() {
  CoreAnswers answers = SeveralProducts();
  answers.downloadFromWeb = true;
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  MainWindow* window = run.window();
  ClickThroughToTheOperation(run);
  if (QTest::currentTestFailed()) return;
  QVERIFY(ui::Succeeded(run.ui()->RiseProcessError(ui::ProcessErrorType::Connection)));
  CLICK(window->closeButton());
  QCOMPARE(run.front(), window->questionPage());
  // The question lies on top of another overlay here, so the download error page must be locked as
  // well. Otherwise both could be answered at the same time.
  QVERIFY(!run.processor()->downloadErrorPage()->isEnabled());
  CLICK(window->questionPage()->yesButton());
  QVERIFY(window->isVisible());
  QCOMPARE(run.front(), nullptr);  // neither the question nor the download error
  QCOMPARE(run.page(), run.processor()->stoppingPage());
  QCOMPARE(run.core.callsStartingWith("RiseProcessErrorResult"), QStringList({"RiseProcessErrorResult(1)"}));
  // The engine is still waiting for an answer to its error, so that answer has to precede the stop
  // request. If StopOperation were missing, indexOf would return -1 and the comparison would fail,
  // so this line also proves that the call was made.
  QVERIFY(run.core.calls.indexOf("RiseProcessErrorResult(1)") < run.core.calls.indexOf("StopOperation"));
  QVERIFY(ui::Succeeded(run.ui()->Finish()));
  // Abort on a connection error would normally end in "Installation failed". A stop requested by
  // the user takes precedence over the stored error when the title is chosen.
  QCOMPARE(run.processor()->completePage()->titleText(), QString("Installation Cancelled"));  // the user's choice
  CLICK(run.processor()->completePage()->finishButton());
  QTRY_VERIFY(run.core.called("Finish"));
}

void WizardFlowTest::activeProcessesLoop() {
  CoreAnswers answers;
  answers.productNames = {"Grids"};
  // One entry is used up by each GetInstallAvailability call: two programs, then one, then none.
  // Only the empty third answer lets the operation start, which gives the count of three checked
  // at the end.
  answers.blockingPrograms = {{"Visual Studio 2013", "Grid Designer"}, {"Grid Designer"}, {}};
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  CLICK(run.processor()->startPage()->installButton());
  CLICK(run.processor()->destinationPage()->agreement()->acceptButton());

  PageActiveProcesses* active = run.processor()->activeProcessesPage();
  QCOMPARE(run.page(), active);
  QVERIFY(!active->continueButton()->isEnabled());
  QVERIFY(active->busyIndicator()->isSpinning());
  // Continue stays locked for a while after each check, with the indicator spinning, and is
  // released by a timer or the like, not by a click. The test therefore has to wait, with five
  // seconds as the limit.
  QTRY_VERIFY_WITH_TIMEOUT(active->continueButton()->isEnabled(), 5000);
  QVERIFY(!active->busyIndicator()->isSpinning());
  QCOMPARE(active->processBox()->toPlainText(), QString("Visual Studio 2013\nGrid Designer"));

  // Continue does not simply go on but checks again. One program is still running, so the same
  // page stays, with a new list and a new waiting period.
  CLICK(active->continueButton());
  QCOMPARE(run.page(), active);
  QVERIFY(!run.core.called("Install"));
  QTRY_VERIFY_WITH_TIMEOUT(active->continueButton()->isEnabled(), 5000);
  QCOMPARE(active->processBox()->toPlainText(), QString("Grid Designer"));

  CLICK(active->continueButton());
  QCOMPARE(run.core.count("GetInstallAvailability"), 3);
  QVERIFY(run.core.called("Install"));
  QCOMPARE(run.page(), run.processor()->processPage());
}

void WizardFlowTest::lowSpacePage() {
  CoreAnswers answers;
  answers.productNames = {"Grids"};
  answers.fewMemory = true;
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  CLICK(run.processor()->startPage()->installButton());
  CLICK(run.processor()->destinationPage()->agreement()->acceptButton());
  PageMessage* lowSpace = run.processor()->lowSpacePage();
  QCOMPARE(run.page(), lowSpace);
  QCOMPARE(lowSpace->plainText(), QString("You have 3.52GB left on the destination drive.\n"
                                          "Before proceeding, we recommend that you increase \n"
                                          "your hard disk space in order to avoid errors."));
  QCOMPARE(PlainText(lowSpace->button()->text()), QString("Next"));
  // The destination page is not the current one now, so isEnabled() could report a lock that
  // belongs to the page. isEnabledTo() leaves the page's own state out and shows whether the
  // button itself was unlocked after the check.
  QVERIFY(run.processor()->destinationPage()->agreement()->acceptButton()->isEnabledTo(
      run.processor()->destinationPage()));  // unlocked again
  QVERIFY(!run.core.called("Install"));
  CLICK(run.window()->backButton());
  QCOMPARE(run.page(), run.processor()->destinationPage());
  // Coming back and accepting again repeats the checks, so the low space page turns up a second
  // time and its button can be clicked below.
  CLICK(run.processor()->destinationPage()->agreement()->acceptButton());
  CLICK(lowSpace->button());
  QVERIFY(run.core.called("Install"));
  // Starting the operation empties the history, so neither the low space page nor the folder can
  // be reached again from the progress page.
  QVERIFY(run.window()->history().isEmpty());
}

void WizardFlowTest::invalidDestinationStays() {
  CoreAnswers answers;
  answers.productNames = {"Grids"};
  // The two answers refuse at different stages. A folder in destinationProblems is turned down by
  // the check, with a text to show; one in refusedDestinations passes the check and fails only in
  // SetDestination.
  answers.destinationProblems = {{"C:\\Windows", "C:\\Windows is a system folder and cannot hold an installation."}};
  answers.refusedDestinations = {"C:\\Refused"};
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  CLICK(run.processor()->startPage()->installButton());
  PageDestination* destination = run.processor()->destinationPage();
  QVERIFY(!destination->problemLabel()->isVisible());

  // The page's own check: a drive the machine does not have.
  destination->folderEdit()->setText("Q:\\Velmora");
  // The page turns this folder down by itself. IsFewMemory follows a successful hand-over, so its
  // absence from the calls shows that the flow stopped before that point.
  CLICK(destination->agreement()->acceptButton());
  QCOMPARE(run.page(), destination);
  QVERIFY(destination->isMarkedInvalid());
  QVERIFY(destination->problemLabel()->isVisible());
  QVERIFY(destination->problemLabel()->text().contains("drive of this computer"));
  QVERIFY(!run.core.called("IsFewMemory"));

  // A folder that passes the page's check but that the engine refuses: the
  // page says why in the engine's words, nothing is handed over, and the run
  // records no error of its own.
  destination->folderEdit()->setText("C:\\Windows");
  CLICK(destination->agreement()->acceptButton());
  QCOMPARE(run.page(), destination);
  QVERIFY(destination->isMarkedInvalid());
  QCOMPARE(destination->problemLabel()->text(), answers.destinationProblems["C:\\Windows"]);
  // A refused folder must not be handed over, and a refusal is an ordinary answer to the user's
  // input, so the engine's error log stays empty. The button remains usable for another attempt.
  QVERIFY(!run.core.called("SetDestination(C:\\Windows)"));
  QVERIFY(run.core.errors.isEmpty());
  QVERIFY(destination->agreement()->acceptButton()->isEnabled());

  // Refused only when handed over (the engine changed its mind): still no
  // installation into the folder proposed before.
  destination->folderEdit()->setText("C:\\Refused");
  CLICK(destination->agreement()->acceptButton());
  QCOMPARE(run.page(), destination);
  QVERIFY(destination->isMarkedInvalid());
  // SetDestination failed although the check had passed. The flow has to stop here as well: going
  // on would install into whatever folder the engine held before.
  QVERIFY(!run.core.called("IsFewMemory"));

  destination->folderEdit()->setText("  z:\\opt\\velmora  ");
  CLICK(destination->agreement()->acceptButton());
  // A successful attempt has to remove the mark and the message left by the three refusals before
  // it.
  QVERIFY(!destination->isMarkedInvalid());
  QVERIFY(!destination->problemLabel()->isVisible());
  // The blanks around the path are cut off for the check but kept for the hand-over, so the two
  // calls carry different texts for the same input.
  QVERIFY(run.core.called("GetDestinationProblem(z:\\opt\\velmora)"));
  QVERIFY(run.core.called("SetDestination(  z:\\opt\\velmora  )"));  // the text as typed
}

void WizardFlowTest::browseReplacesTheFolder() {
  CoreAnswers answers;
  answers.productNames = {"Grids"};
  WizardRun run(answers);
  run.folderChoice = "C:\\Tools\\Velmora";  // the dialog answers in the machine's paths
  QVERIFY(ui::Succeeded(run.show()));
  CLICK(run.processor()->startPage()->installButton());
  PageDestination* destination = run.processor()->destinationPage();
  destination->folderEdit()->setText("Z:\\tmp\\Velmora");
  CLICK(destination->browseButton());
  // The dialog starts from what the field holds at that moment, including text the user typed, and
  // not from the folder the engine proposed.
  QCOMPARE(run.folderStarts, QStringList({"Z:\\tmp\\Velmora"}));
  QCOMPARE(destination->folder(), QString("C:\\Tools\\Velmora"));

  run.folderChoice.clear();  // cancelled
  // An empty result means the dialog was cancelled. It must leave the field alone, since taking it
  // over would wipe the folder.
  CLICK(destination->browseButton());
  QCOMPARE(destination->folder(), QString("C:\\Tools\\Velmora"));
}

void WizardFlowTest::completionWithErrorsOffersSaveLog() {
  CoreAnswers answers;
  answers.productNames = {"Grids"};
  answers.processErrors = "Registration failed for Velmora.Grids.dll";
  answers.demoNames = {"Components"};
  answers.demoPaths = {"C:\\Velmora\\Demos\\Demo.exe"};
  WizardRun run(answers);
  run.saveChoice = "Z:\\home\\user\\Documents\\Velmora Components.log";
  QVERIFY(ui::Succeeded(run.show()));
  QVERIFY(ui::Succeeded(run.ui()->Finish()));
  PageComplete* complete = run.processor()->completePage();
  // Error text alone does not turn the title into a failure; that takes a process error which was
  // answered with Abort. The errors box is what tells the user, and it displaces the resources
  // area and the request for demos.
  QCOMPARE(complete->titleText(), QString("Installation Complete"));
  QVERIFY(complete->errorsBox()->isVisible());
  QCOMPARE(complete->errorsBox()->toPlainText(), answers.processErrors);
  QVERIFY(!complete->resourcesArea()->isVisible());
  QVERIFY(!run.core.called("GetDemos"));
  CLICK(complete->saveLogButton());
  QCOMPARE(run.saveDialogs.size(), 1);
  // It opens in the user's documents, as the machine names them.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  QCOMPARE(run.saveDialogs[0], "Z:" + QString(documents).replace('/', '\\') + "|Velmora Components|Log files (*.log)");
  QVERIFY(run.core.called("SaveLog(Z:\\home\\user\\Documents\\Velmora Components.log)"));
}

void WizardFlowTest::completionFinishRunsTrailmark() {
  CoreAnswers answers;
  answers.productNames = {"Trailmark"};
  answers.trailmark = true;
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  QVERIFY(ui::Succeeded(run.ui()->Finish()));
  PageComplete* complete = run.processor()->completePage();
  QVERIFY(complete->trailmarkBox()->isVisible());
  QVERIFY(!complete->logo()->isVisible());
  CLICK(complete->trailmarkBox());
  CLICK(complete->finishButton());
  // This is checked without waiting, because the call is made within the click, while the
  // session's end on the next line comes later. The engine therefore gets the choice before it is
  // told to finish.
  QVERIFY(run.core.called("RunTrailmark(true)"));
  QTRY_VERIFY(run.core.called("Finish"));
}

void WizardFlowTest::demoThatCannotStartShowsAnError() {
  CoreAnswers answers;
  answers.productNames = {"Grids"};
  answers.demoNames = {"Grids"};
  answers.demoPaths = {"C:\\Velmora\\Demos\\GridDemo.exe"};
  answers.startProgramFails = true;
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  QVERIFY(ui::Succeeded(run.ui()->Finish()));
  PageComplete* complete = run.processor()->completePage();
  CLICK(complete->firstDemoButton());
  QVERIFY(run.core.called("StartProgram(C:\\Velmora\\Demos\\GridDemo.exe)"));
  // The fixture takes over showError, so no modal box opens and blocks the test. It joins caption
  // and text with a colon, which gives the form compared here.
  QCOMPARE(run.errorBoxes, QStringList({"Error: Cannot start demo"}));
}

void WizardFlowTest::callsBeforeShowFail() {
  // No fixture here, since it would be used with show(), and the calls have to fail while there is
  // no window yet. The object is counted, so it is created with new and given up through Release.
  auto* transfer = new TransferToUI();
  QVERIFY(ui::Failed(transfer->SetProgressInstall(1, 2)));
  QVERIFY(ui::Failed(transfer->SetProgressDownload(1, 2)));
  QVERIFY(ui::Failed(transfer->Finish()));
  void* object = nullptr;
  QCOMPARE(transfer->QueryInterface(ui::IID_ITransferToCore, &object), ui::E_NOINTERFACE);
  QCOMPARE(transfer->QueryInterface(ui::IID_ITransferToUI, &object), ui::S_OK);
  // The pointer handed out must be the one of the interface, which in C++ need not equal the
  // address of the whole object. Hence the cast to the interface first and to void* second.
  QCOMPARE(object, static_cast<void*>(static_cast<ui::ITransferToUI*>(transfer)));
  // Two releases for two references: one from the successful QueryInterface and one from creation.
  // The failed request above added none.
  transfer->Release();
  transfer->Release();
}

void WizardFlowTest::progressGuardsReachTheEngineLog() {
  WizardRun run;  // no download
  QVERIFY(ui::Succeeded(run.show()));
  ClickThroughToTheOperation(run);
  if (QTest::currentTestFailed()) return;
  // Download progress makes no sense in a run without a download. The call fails towards the
  // engine and also leaves a line in its error log, so the mismatch can be found afterwards.
  QCOMPARE(run.ui()->SetProgressDownload(10, 100), ui::E_FAIL);
  QCOMPARE(run.core.errors, QStringList({"Install without download!"}));

  // A second preparation is refused.
  bool refused = false;
  try {
    // The page was prepared when the operation started, and a second time has to throw. The flag
    // is set only for the expected message, so the same exception type with another reason would
    // still fail the test.
    run.processor()->processPage()->prepare(ui::InstallType::Install, false);
  } catch (const InvalidOperation& error) {
    refused = QString(error.what()) == "PageProcess already init";
  }
  QVERIFY(refused);
}

// Qt Test calls the slot with the _data suffix first and then runs startPagesNameThePublisher once
// per row. The column names must match those used with QFETCH, and the column types must match as
// well.
void WizardFlowTest::startPagesNameThePublisher_data() {
  QTest::addColumn<ui::InstallState>("state");
  QTest::addColumn<bool>("combined");
  QTest::addColumn<bool>("offered");
  QTest::addColumn<QString>("publisher");
  QTest::addColumn<QString>("line");
  const ui::InstallState none = ui::InstallState::NotInstalled;
  const ui::InstallState older = ui::InstallState::InstalledOld;
  QTest::newRow("verified") << none << false << true << "Velmora Test Publisher"
                            << "Verified publisher: Velmora Test Publisher";
  QTest::newRow("unknown") << none << false << true << "" << "Unknown publisher";
  // A name is set in this row, but the engine does not offer to tell it. The page must then say
  // that the publisher is unknown and not show the name.
  QTest::newRow("an engine that does not tell") << none << false << false << "Velmora Test Publisher"
                                                << "Unknown publisher";
  QTest::newRow("markup in a name stays text") << none << false << true << "<b>Big</b> & Co"
                                               << "Verified publisher: <b>Big</b> & Co";
  QTest::newRow("combined, verified") << none << true << true << "Velmora Test Publisher"
                                      << "Verified publisher: Velmora Test Publisher";
  QTest::newRow("combined, unknown") << none << true << true << "" << "Unknown publisher";
  QTest::newRow("update, verified") << older << false << true << "Velmora Test Publisher"
                                    << "Verified publisher: Velmora Test Publisher";
  QTest::newRow("update, unknown") << older << false << true << "" << "Unknown publisher";
}

// The footer of the first page says who made the setup file.
void WizardFlowTest::startPagesNameThePublisher() {
  QFETCH(ui::InstallState, state);
  QFETCH(bool, combined);
  QFETCH(bool, offered);
  QFETCH(QString, publisher);
  QFETCH(QString, line);
  CoreAnswers answers = SeveralProducts();
  answers.state = state;
  answers.combined = combined;
  answers.offersPublisherInfo = offered;
  answers.verifiedPublisher = publisher;
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  // Only the start page of the current kind exists, so the accessor must be picked by the same
  // rule as the wizard's own: combined first, then an older version, otherwise the plain start
  // page. The next line confirms the pick against the page really shown.
  QLabel* label = combined                                   ? run.processor()->combinedStartPage()->publisherLabel()
                  : state == ui::InstallState::InstalledOld ? run.processor()->updatePage()->publisherLabel()
                                                             : run.processor()->startPage()->publisherLabel();
  QCOMPARE(run.page()->findChild<QLabel*>("publisher"), label);
  QCOMPARE(label->text(), line);
  // A QLabel left to detect the format would render "<b>Big</b> & Co" as markup. Plain text keeps
  // a publisher's name from changing how the line looks.
  QCOMPARE(label->textFormat(), Qt::PlainText);
  QVERIFY(label->isVisible());
}

// Expands to main(), which sets up the screen before the application object exists, because the
// platform is chosen when that object is created. The moc include after it is needed since the
// class with Q_OBJECT is declared in a source file and not in a header.
WIZARD_TEST_MAIN(WizardFlowTest)
#include "wizard_flow_test.moc"
