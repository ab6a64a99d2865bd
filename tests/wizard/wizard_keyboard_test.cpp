// The wizard by keyboard alone: a first installation, a modification and a
// removal driven through the real window with keys only (Tab, Space,
// Enter, Escape, Alt and a letter), typed at the window as a user types;
// a guard fails the test when any mouse event reaches the application.
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <string>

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

// Counts the mouse events the application sees.
class MouseGuard : public QObject {
 public:
  MouseGuard() { qApp->installEventFilter(this); }
  ~MouseGuard() override { qApp->removeEventFilter(this); }
  int events = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        ++events;
        break;
      default:
        break;
    }
    return false;
  }
};

// A key typed at the window: it goes to the focused control and through the
// shortcuts, as from the keyboard.
void Press(WizardRun& run, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(run.window()->windowHandle(), static_cast<Qt::Key>(key), modifiers);
}

QWidget* Focused() { return QApplication::focusWidget(); }

// Alt and the control's accelerator letter.
bool PressAccelerator(WizardRun& run, QAbstractButton* control) {
  const QChar letter = AcceleratorOf(control->text());
  if (letter.isNull() || !letter.isLetter()) return false;
  Press(run, Qt::Key_A + (letter.unicode() - 'a'), Qt::AltModifier);
  return true;
}

// Tabs until the control has the focus; false after a whole round.
bool TabTo(WizardRun& run, QWidget* control) {
  for (int i = 0; i < 60 && Focused() != control; ++i) Press(run, Qt::Key_Tab);
  return Focused() == control;
}

// The three products, these of them installed.
CoreAnswers Installed(const QSet<QString>& installed) {
  CoreAnswers answers;
  answers.productNames = {"Grids", "Charts", "Data"};
  answers.eulaNames = {"Velmora Grids", "Velmora Charts"};
  answers.eulas = {{"Velmora Grids", "GRIDS AGREEMENT"}, {"Velmora Charts", "CHARTS AGREEMENT"}};
  answers.state = installed.isEmpty() ? ui::InstallState::NotInstalled : ui::InstallState::InstalledCurrent;
  answers.installed = installed;
  return answers;
}

CoreAnswers ThreeProducts() { return Installed({}); }

}  // namespace

class WizardKeyboardTest : public QObject {
  Q_OBJECT

 private slots:
  void firstInstallByKeyboard();
  void modifyByKeyboard();
  void removalByKeyboard();
  void tabFollowsReadingOrderWithCloseLast();
  void everyShownButtonHasItsOwnAccelerator();
  void enterPressesTheFocusedButtonElseTheDefault();
  void aLinkInAMessageIsReachedByTab();
};

void WizardKeyboardTest::firstInstallByKeyboard() {
  MouseGuard mouse;
  WizardRun run(ThreeProducts());
  QVERIFY(ui::Succeeded(run.show()));
  InstallProcessor* processor = run.processor();

  // Start page: the focus is on Install; Enter presses it.
  QCOMPARE(Focused(), processor->startPage()->installButton());
  Press(run, Qt::Key_Return);
  PageChooseProducts* products = processor->productPage();
  QCOMPARE(run.page(), products);

  // Products: Next has the focus; Tab reaches the tiles, Space unticks one.
  QCOMPARE(Focused(), products->nextButton());
  ProductTile* charts = products->productTiles()[1];
  QVERIFY(TabTo(run, charts));
  QVERIFY(charts->isChecked());
  Press(run, Qt::Key_Space);
  QVERIFY(!charts->isChecked());
  QVERIFY(!products->installAll()->isChecked());
  // Alt and its letter ticks the source tile off (a button pressed by its
  // accelerator shows itself pressed for a moment, then acts).
  QVERIFY(products->sourceTile()->isChecked());
  QVERIFY(PressAccelerator(run, products->sourceTile()));
  QTRY_VERIFY(!products->sourceTile()->isChecked());
  QCOMPARE(products->chosenProducts(), QStringList({"Grids", "Data"}));
  // Enter on a tile presses the page's default button, Next.
  Press(run, Qt::Key_Enter, Qt::KeypadModifier);
  PageDestination* destination = processor->destinationPage();
  QCOMPARE(run.page(), destination);
  QCOMPARE(run.core.callsStartingWith("GetEulasNames"), QStringList({"GetEulasNames([Grids,Data],true,false)"}));

  // Destination: the label's accelerator goes to the folder; typed, then Enter.
  QCOMPARE(Focused(), destination->agreement()->acceptButton());
  QLabel* title = destination->findChild<QLabel*>();
  QVERIFY(title && title->buddy() == destination->folderEdit());
  Press(run, Qt::Key_A + (AcceleratorOf(title->text()).unicode() - 'a'), Qt::AltModifier);
  QCOMPARE(Focused(), destination->folderEdit());
  Press(run, Qt::Key_A, Qt::ControlModifier);
  for (const char c : std::string("C:\\Velmora\\Keyboard")) QTest::keyClick(run.window()->windowHandle(), c);
  QCOMPARE(destination->folder(), QString("C:\\Velmora\\Keyboard"));
  // The agreement tabs are one stop for Tab, as a tab row is; the arrow
  // keys go from tab to tab and show its text.
  QVERIFY(TabTo(run, destination->agreement()->tabs()[0]));
  Press(run, Qt::Key_Right);
  QCOMPARE(Focused(), destination->agreement()->tabs()[1]);
  QTRY_COMPARE(destination->agreement()->textBox()->toPlainText(), QString("CHARTS AGREEMENT"));
  // Back in the folder, Enter presses Accept & Install.
  QVERIFY(TabTo(run, destination->folderEdit()));
  Press(run, Qt::Key_Return);
  QVERIFY(run.core.called("SetDestination(C:\\Velmora\\Keyboard)"));
  QVERIFY(run.core.called("Install"));
  QCOMPARE(run.page(), processor->processPage());

  // The engine works and ends; the completion page's Finish has the focus.
  QVERIFY(ui::Succeeded(run.ui()->SetProgressInstall(100, 100)));
  QVERIFY(ui::Succeeded(run.ui()->Finish()));
  QCOMPARE(run.front(), processor->completePage());
  QCOMPARE(Focused(), processor->completePage()->finishButton());
  Press(run, Qt::Key_Return);
  QVERIFY(!run.window()->isVisible());
  QTRY_VERIFY(run.core.called("Finish"));
  QCOMPARE(mouse.events, 0);
}

void WizardKeyboardTest::modifyByKeyboard() {
  MouseGuard mouse;
  WizardRun run(Installed({"Grids", "Charts"}));
  QVERIFY(ui::Succeeded(run.show()));
  InstallProcessor* processor = run.processor();
  PageModify* modify = processor->modifyPage();

  // No default on the modify page: the focus starts on its first choice,
  // and Enter presses the choice that has the focus.
  QCOMPARE(Focused(), modify->modifyButton());
  Press(run, Qt::Key_Return);
  QCOMPARE(run.core.calls.first(), QString("SetInstallType(1)"));
  PageChooseProducts* products = processor->productPage();
  QCOMPARE(run.page(), products);
  QCOMPARE(products->chosenProducts(), QStringList({"Grids", "Charts"}));

  // Data added by Tab and Space, Charts taken away by its accelerator.
  QVERIFY(TabTo(run, products->productTiles()[2]));
  Press(run, Qt::Key_Space);
  QVERIFY(PressAccelerator(run, products->productTiles()[1]));
  QTRY_COMPARE(products->chosenProducts(), QStringList({"Grids", "Data"}));
  // Alt+Left goes back and forward again keeps the choice.
  Press(run, Qt::Key_Left, Qt::AltModifier);
  QCOMPARE(run.page(), modify);
  Press(run, Qt::Key_Return);
  QCOMPARE(run.page(), products);
  QCOMPARE(products->chosenProducts(), QStringList({"Grids", "Data"}));
  Press(run, Qt::Key_Return);

  // The agreement page: Accept & Install by its accelerator.
  PageEula* eula = processor->eulaPage();
  QCOMPARE(run.page(), eula);
  QVERIFY(PressAccelerator(run, eula->agreement()->acceptButton()));
  QTRY_VERIFY(run.core.called("Install"));
  QCOMPARE(processor->processPage()->installTitle()->text(), QString("Modifying"));
  QVERIFY(ui::Succeeded(run.ui()->Finish()));
  Press(run, Qt::Key_Return);
  QTRY_VERIFY(run.core.called("Finish"));
  QCOMPARE(mouse.events, 0);
}

void WizardKeyboardTest::removalByKeyboard() {
  MouseGuard mouse;
  WizardRun run(Installed({"Grids", "Charts", "Data"}));
  QVERIFY(ui::Succeeded(run.show()));
  InstallProcessor* processor = run.processor();
  MainWindow* window = run.window();
  QToolButton* remove = processor->modifyPage()->removeButton();

  // Remove by its accelerator asks first; Escape answers No.
  QVERIFY(PressAccelerator(run, remove));
  QTRY_COMPARE(run.front(), window->questionPage());
  QCOMPARE(Focused(), window->questionPage()->yesButton());  // the question's default answer
  Press(run, Qt::Key_Escape);
  QCOMPARE(run.front(), nullptr);
  QVERIFY(!run.core.called("Install"));
  QVERIFY(processor->modifyPage()->isAncestorOf(Focused()));  // the focus is back on the page

  // Tab to Remove, Space presses it, Enter answers Yes.
  QVERIFY(TabTo(run, remove));
  Press(run, Qt::Key_Space);
  QCOMPARE(run.front(), window->questionPage());
  Press(run, Qt::Key_Return);
  QCOMPARE(run.core.calls,
           QStringList({"SetInstallType(2)", "SetInstallType(2)", "GetInstallAvailability", "Install"}));
  QCOMPARE(processor->processPage()->installTitle()->text(), QString("Removing"));

  QVERIFY(ui::Succeeded(run.ui()->Finish()));
  QCOMPARE(processor->completePage()->titleText(), QString("Uninstall Complete"));
  Press(run, Qt::Key_Return);
  QVERIFY(!window->isVisible());
  QTRY_VERIFY(run.core.called("Finish"));
  QCOMPARE(mouse.events, 0);
}

// Tab goes through a page as it reads, from the back button to the close
// button, and round again; Shift+Tab goes the other way.
void WizardKeyboardTest::tabFollowsReadingOrderWithCloseLast() {
  WizardRun run(ThreeProducts());
  QVERIFY(ui::Succeeded(run.show()));
  MainWindow* window = run.window();
  PageInstall* start = run.processor()->startPage();
  QCOMPARE(window->focusChain(),
           QList<QWidget*>({start->installButton(), start->contactLink(), window->closeButton()}));

  Press(run, Qt::Key_Return);
  Press(run, Qt::Key_Return);
  PageDestination* destination = run.processor()->destinationPage();
  QCOMPARE(run.page(), destination);
  AgreementView* agreement = destination->agreement();
  // The row of agreement tabs is one stop: the chosen tab.
  const QList<QWidget*> expected = {window->backButton(), destination->folderEdit(), destination->browseButton(),
                                    agreement->tabs()[0], agreement->textBox(),      agreement->acceptButton(),
                                    window->closeButton()};
  QCOMPARE(window->focusChain(), expected);
  QCOMPARE(Focused(), agreement->acceptButton());
  // From the default button on: close, then round to the back button.
  QList<QWidget*> visited;
  for (int i = 0; i < expected.size(); ++i) {
    Press(run, Qt::Key_Tab);
    visited << Focused();
  }
  QCOMPARE(visited, QList<QWidget*>({window->closeButton(), window->backButton(), destination->folderEdit(),
                                     destination->browseButton(), agreement->tabs()[0], agreement->textBox(),
                                     agreement->acceptButton()}));
  Press(run, Qt::Key_Tab, Qt::ShiftModifier);
  QCOMPARE(Focused(), agreement->textBox());

  // With a question up, Tab stays on the question.
  Press(run, Qt::Key_Escape);
  PageQuestion* question = window->questionPage();
  QCOMPARE(run.front(), question);
  QCOMPARE(window->focusChain(), QList<QWidget*>({question->yesButton(), question->noButton()}));
  Press(run, Qt::Key_Tab);
  QCOMPARE(Focused(), question->noButton());
  Press(run, Qt::Key_Tab);
  QCOMPARE(Focused(), question->yesButton());
}

// On every page the shown buttons, check boxes and tiles each have an
// accelerator of their own, and the texts keep their words.
void WizardKeyboardTest::everyShownButtonHasItsOwnAccelerator() {
  auto check = [](WizardRun& run, const char* where) {
    Page* page = run.window()->activePage();
    QVERIFY2(page, where);
    QString used;
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
      if (!button->isVisible() || button->text().isEmpty()) continue;
      const QChar letter = AcceleratorOf(button->text());
      QVERIFY2(!letter.isNull(), qPrintable(QString("%1: %2").arg(where, button->text())));
      QVERIFY2(!used.contains(letter), qPrintable(QString("%1: %2 shares %3").arg(where, button->text(), letter)));
      used += letter;
    }
  };
  WizardRun run(ThreeProducts());
  QVERIFY(ui::Succeeded(run.show()));
  check(run, "start");
  Press(run, Qt::Key_Return);
  check(run, "products");
  QCOMPARE(PlainText(run.processor()->productPage()->installAll()->text()), QString("Install All Products"));
  Press(run, Qt::Key_Return);
  check(run, "destination");
  QCOMPARE(PlainText(run.processor()->destinationPage()->agreement()->acceptButton()->text()),
           QString("Accept & Install"));
  Press(run, Qt::Key_Escape);
  check(run, "question");
  Press(run, Qt::Key_Escape);
  Press(run, Qt::Key_Return);
  check(run, "progress");
  QVERIFY(ui::Succeeded(run.ui()->RiseProcessError(ui::ProcessErrorType::Connection)));
  check(run, "download error");
  Press(run, Qt::Key_Return);  // its default: Yes, try again
  QCOMPARE(run.core.callsStartingWith("RiseProcessErrorResult"), QStringList({"RiseProcessErrorResult(0)"}));
  QVERIFY(ui::Succeeded(run.ui()->Finish()));
  check(run, "completion");
}

void WizardKeyboardTest::enterPressesTheFocusedButtonElseTheDefault() {
  WizardRun run(ThreeProducts());
  QVERIFY(ui::Succeeded(run.show()));
  Press(run, Qt::Key_Return);
  Press(run, Qt::Key_Return);
  PageDestination* destination = run.processor()->destinationPage();
  // A focused push button takes Enter itself: Browse opens the browser.
  QVERIFY(TabTo(run, destination->browseButton()));
  Press(run, Qt::Key_Return);
  QCOMPARE(run.folderStarts.size(), 1);
  QCOMPARE(run.page(), destination);
  // A disabled default button is not pressed.
  destination->agreement()->setLocked(true);
  QVERIFY(TabTo(run, destination->folderEdit()));
  Press(run, Qt::Key_Return);
  QVERIFY(!run.core.called("Install"));
  destination->agreement()->setLocked(false);
  Press(run, Qt::Key_Return);
  QVERIFY(run.core.called("Install"));
}

namespace {

// Takes the addresses the wizard opens, instead of the desktop.
class OpenedAddresses : public QObject {
  Q_OBJECT
 public:
  OpenedAddresses() { QDesktopServices::setUrlHandler("https", this, "open"); }
  ~OpenedAddresses() override { QDesktopServices::unsetUrlHandler("https"); }
  QStringList addresses;

 public slots:
  void open(const QUrl& url) { addresses << url.toString(); }
};

}  // namespace

void WizardKeyboardTest::aLinkInAMessageIsReachedByTab() {
  OpenedAddresses opened;
  CoreAnswers answers = ThreeProducts();
  answers.ideTools = true;
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  Press(run, Qt::Key_Return);
  PageMessage* warning = run.processor()->warningPage();
  QCOMPARE(run.page(), warning);
  QCOMPARE(Focused(), warning->button());  // Next
  QVERIFY(TabTo(run, warning->textLabel()));
  Press(run, Qt::Key_Return);  // opens the link, not Next
  QCOMPARE(opened.addresses, QStringList({InstallProcessor::kIdeChangesAddress}));
  QCOMPARE(run.page(), warning);
  QVERIFY(TabTo(run, warning->button()));
  Press(run, Qt::Key_Return);
  QCOMPARE(run.page(), run.processor()->productPage());
}

WIZARD_TEST_MAIN(WizardKeyboardTest)
#include "wizard_keyboard_test.moc"
