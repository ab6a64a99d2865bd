// The wizard's pages and controls: the destination check, the product
// defaults, the download speed text, the popup, the completion page's demo
// buttons, translations, fades and the close button.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "abi_text.h"
#include "controls.h"
#include "folder_dialog.h"
#include "pages/page_choose_products.h"
#include "pages/page_complete.h"
#include "pages/page_eula.h"
#include "pages/page_message.h"
#include "pages/page_process.h"
#include "pages/page_start.h"
#include "style.h"
#include "texts.h"
#include "wizard_fixture.h"

using namespace velmora::wizard;
using namespace velmora::wizard::testing;

// Checks the wizard's pages and controls through their public methods, with nobody at the screen.
// Some tests build a single page or control directly and feed it a setup. Others start a whole
// wizard with WizardRun, whose CoreAnswers stand for what the engine would reply, and read back
// what the wizard reported to it. The table tests come in pairs: a slot ending in _data adds the
// rows, and the slot of the same name fetches one row per run. Popups, fades and slides end later
// on the event loop, so their results are awaited with the QTRY macros, while states that must
// hold at once are compared directly.
Q_DECLARE_METATYPE(velmora::ui::InstallType)

namespace {

// One reading of a running download, as the speed rows list them, oldest first.
struct Sample {
  // A point on the clock, not the time since the previous sample; two samples may carry the same
  // value.
  qint64 ms;
  // The total downloaded up to that moment, so a stall repeats the value instead of adding zero.
  double mib;
};

// The two other lists are subsets matched by name, and a name may be in both: a product can be
// installed and yet disabled. The message is set for disabled products alone, so an enabled tile
// has nothing to show as a reason.
QList<QxProduct> MakeProducts(const QStringList& names, const QStringList& disabled, const QStringList& installed) {
  QList<QxProduct> products;
  for (const QString& name : names) {
    QxProduct product;
    product.name = name;
    product.displayName = name;
    product.isDisabled = disabled.contains(name);
    product.disabledMessage = product.isDisabled ? "VS 2010 is required" : QString();
    product.isInstalled = installed.contains(name);
    products.append(product);
  }
  return products;
}

// An object whose event handler throws, as a failing page handler would.
class Thrower : public QObject {
 public:
  // Only a User event throws; the rest goes to QObject, so the events Qt itself sends to the
  // object do no harm. The exception leaves through Qt's event delivery, not through a call made
  // by the test.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw std::runtime_error("Product page already init");
    return QObject::event(event);
  }
};

}  // namespace

// Lets a list of samples be a column of test data. It has to stand after Sample, before the first
// use of the list in a column, and outside the unnamed namespace, because the macro specialises a
// Qt template.
Q_DECLARE_METATYPE(QList<Sample>)

class WizardPagesTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test pairs the slots by name: the body runs once for each row its _data slot adds. Renaming
  // one of the two without the other leaves the body without its rows.
  void destinationCheck_data();
  void destinationCheck();
  void destinationFolderDrawsEveryMarkApart();
  void productDefaults_data();
  void productDefaults();
  void installAllFollowsTheTiles();
  void nextNeedsACheckedEnabledTile();
  void tilesShowTheirState();
  void disabledTileShowsItsMessage();
  void productPageInitialisesOnce();
  void speedText_data();
  void speedText();
  void stalledDownloadLosesItsSpeed();
  void downloadCompletes();
  void popupOpensAfterHoverAndClosesOnToggle();
  void popupOfANameAloneIsSizedToIt();
  void completionDemoButtons_data();
  void completionDemoButtons();
  void versionText_data();
  void versionText();
  void messagePageTextSizes();
  void questionShowsItsWholeText();
  void translationFromTheEngine();
  void neutralTextsWithoutTranslation();
  void unhandledExceptionsGoToTheEngineLog();
  void fadeKnowsItsTargetAtOnce();
  void closeButtonStyles();
  void slideHidesTheOldPage();
  void productTablesHaveIconsThatLoad();
  void folderDialogShowsTheMachinesPaths();
  void saveDialogNamesAFileInTheChosenFolder();
};

// The paths are C++ literals, so each backslash is written twice. The rows depend on the drives
// the test body passes in, C and Z.
void WizardPagesTest::destinationCheck_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<bool>("valid");
  QTest::newRow("folder on C") << "C:\\Program Files (x86)\\Velmora" << true;
  QTest::newRow("lower-case drive letter") << "c:\\velmora" << true;
  QTest::newRow("other mapped drive") << "Z:\\opt\\velmora" << true;
  // Blanks around the path are forgiven here, while a path of blanks alone, further down, counts
  // as empty.
  QTest::newRow("spaces around") << "  C:\\Velmora  " << true;
  QTest::newRow("bare drive root") << "C:\\" << false;
  // The string is C: followed by two backslashes. It still names no folder below the root, so a
  // check for the exact text of the root would not be enough.
  QTest::newRow("drive root with extra backslashes") << "C:\\\\" << false;
  // To Windows this means a folder relative to the current one on drive C, not a fixed place.
  QTest::newRow("drive without backslash") << "C:Velmora" << false;
  QTest::newRow("unknown drive") << "Q:\\Velmora" << false;
  QTest::newRow("empty") << "" << false;
  QTest::newRow("blank") << "   " << false;
  QTest::newRow("relative") << "Velmora\\Components" << false;
  QTest::newRow("host path") << "/opt/velmora" << false;
  QTest::newRow("invalid character") << "C:\\Velmora|Components" << false;
  QTest::newRow("wildcard") << "C:\\Velmora*" << false;
  // A colon is accepted after the drive letter only.
  QTest::newRow("second colon") << "C:\\Velmora:Components" << false;
  // The character is appended as a QChar because it cannot be seen in a literal; codes below 32
  // are not allowed in Windows file names.
  QTest::newRow("control character") << QString("C:\\Velmora") + QChar(7) << false;
}

void WizardPagesTest::destinationCheck() {
  QFETCH(QString, folder);
  QFETCH(bool, valid);
  // The mapped drives are a parameter, so the result does not depend on the machine running the
  // test. Q:\Velmora is well formed and fails only because Q is missing from this list.
  QCOMPARE(IsValidDestination(folder, {"C:\\", "Z:\\"}), valid);
}

// "Program Files (x86)\Velmora": the closing parenthesis and the backslash
// after it are drawn apart, each mark of "6)\V" with a blank column beside
// it, so that one backslash never reads as two.
void WizardPagesTest::destinationFolderDrawsEveryMarkApart() {
  // The real style sheet is loaded because font and padding decide whether the marks touch; with
  // Qt's default look the test would measure something else.
  QFile style(":/wizard/style.qss");
  QVERIFY(style.open(QIODevice::ReadOnly));
  QWidget window;
  window.setStyleSheet(QString::fromUtf8(style.readAll()));
  // The window owns the page, and the page is given empty callbacks since nothing is pressed.
  auto* page = new PageDestination({}, &window);
  window.resize(970, 660);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QLineEdit* edit = page->folderEdit();
  edit->setText("6)\\V");
  // Cursor and focus are put out of the way so that a blinking caret is not drawn among the marks
  // and counted as one.
  edit->setCursorPosition(0);
  edit->clearFocus();
  QImage image(edit->size(), QImage::Format_RGB32);
  edit->render(&image);
  // Six pixels are cut off on each side so that the frame of the edit is not taken for ink.
  const QRect inside = edit->rect().adjusted(6, 6, -6, -6);
  int marks = 0;
  bool inMark = false;
  // Walks the columns from left to right and counts each change from a blank column to one with
  // ink. Columns reading blank, ink, ink, blank, ink give two marks; two marks without a blank
  // column between them count as one.
  for (int x = inside.left(); x <= inside.right(); ++x) {
    bool ink = false;
    // A pixel darker than grey 160 of 255 is ink; the loop leaves the column at the first one
    // found.
    for (int y = inside.top(); y <= inside.bottom() && !ink; ++y) ink = qGray(image.pixel(x, y)) < 160;
    if (ink && !inMark) ++marks;
    inMark = ink;
  }
  // The text has four characters: 6, the parenthesis, one backslash and V. Three would mean that
  // two of them touch, five that one is drawn in separate pieces.
  QCOMPARE(marks, 4);
}

// The rows cover two kinds of page. On a plain page a new installation ticks what is enabled and a
// modification what is installed; on a combined page Quillon and Korvane follow rules of their
// own.
void WizardPagesTest::productDefaults_data() {
  QTest::addColumn<velmora::ui::InstallType>("type");
  QTest::addColumn<bool>("combined");
  QTest::addColumn<QStringList>("names");
  QTest::addColumn<QStringList>("disabled");
  QTest::addColumn<QStringList>("installed");
  QTest::addColumn<QStringList>("chosen");
  QTest::addColumn<bool>("installAll");
  QTest::addColumn<bool>("demos");

  using T = velmora::ui::InstallType;
  const QStringList three = {"Grids", "Charts", "Data"};
  // Charts is disabled and stays unticked, yet Install All is on: it looks at the enabled tiles
  // only, and both Grids and Data are ticked.
  QTest::newRow("new install checks every enabled tile")
      << T::Install << false << three << QStringList{"Charts"} << QStringList{} << QStringList{"Grids", "Data"} << true
      << true;
  // One of three enabled tiles is ticked, so Install All is off.
  QTest::newRow("modify checks the installed products")
      << T::Modify << false << three << QStringList{} << QStringList{"Charts"} << QStringList{"Charts"} << false
      << true;
  QTest::newRow("modify with everything installed")
      << T::Modify << false << three << QStringList{} << three << three << true << true;
  QTest::newRow("single product installable") << T::Install << false << QStringList{"Grids"} << QStringList{}
                                              << QStringList{} << QStringList{"Grids"} << true << true;
  // With the only tile disabled there is no enabled tile left to tick. Install All must then be
  // off, although no enabled tile is unticked.
  QTest::newRow("single product disabled stays unchecked")
      << T::Install << false << QStringList{"Grids"} << QStringList{"Grids"} << QStringList{} << QStringList{} << false
      << true;
  // Both products are enabled, but only Quillon is ticked on a new installation; Korvane has to be
  // chosen by the user.
  QTest::newRow("combined keeps Korvane unchecked")
      << T::Install << true << QStringList{"Quillon", "Korvane"} << QStringList{} << QStringList{}
      << QStringList{"Quillon"} << false << true;
  QTest::newRow("combined checks an installed Korvane")
      << T::Modify << true << QStringList{"Quillon", "Korvane"} << QStringList{} << QStringList{"Korvane"}
      << QStringList{"Quillon", "Korvane"} << false << true;
  // Being installed outweighs being disabled here: ZENTRO cannot be changed by the user but still
  // counts as chosen, so a modification keeps it in the list.
  QTest::newRow("combined checks installed but disabled products")
      << T::Modify << true << QStringList{"Quillon", "ZENTRO"} << QStringList{"ZENTRO"} << QStringList{"ZENTRO"}
      << QStringList{"Quillon", "ZENTRO"} << false << true;
  // Quillon, the usual choice, is disabled and nothing is installed, so Korvane is ticked in its
  // place and the page does not start empty.
  QTest::newRow("combined falls back to Korvane")
      << T::Install << true << QStringList{"Quillon", "Korvane"} << QStringList{"Quillon"} << QStringList{}
      << QStringList{"Korvane"} << true << true;
}

void WizardPagesTest::productDefaults() {
  QFETCH(velmora::ui::InstallType, type);
  QFETCH(bool, combined);
  QFETCH(QStringList, names);
  QFETCH(QStringList, disabled);
  QFETCH(QStringList, installed);
  QFETCH(QStringList, chosen);
  QFETCH(bool, installAll);
  QFETCH(bool, demos);

  PageChooseProducts page;
  PageChooseProducts::Setup setup;
  setup.products = MakeProducts(names, disabled, installed);
  setup.combined = combined;
  setup.installType = type;
  setup.demosDefault = demos;
  // Set against the demos default, which is true in the rows, so that a mix-up of the two options
  // would show.
  setup.sourcesDefault = false;
  page.init(setup);
  // The defaults work on the tiles that init made, so init has to come first.
  page.applyDefaults();
  QCOMPARE(page.chosenProducts(), chosen);
  // This holds on combined pages too, where there is no demo tile to ask: the page then answers
  // from the setup.
  QCOMPARE(page.demosChosen(), demos);
  QVERIFY(!page.sourcesChosen());
  // The state of Install All is compared on plain pages only; for combined rows that column is not
  // looked at.
  if (!combined) QCOMPARE(page.installAll()->isChecked(), installAll);
  QCOMPARE(page.demoTile() != nullptr, !combined);
}

// The link works in both directions: Install All sets the tiles, and the tiles set Install All.
// Data is disabled and must count in neither.
void WizardPagesTest::installAllFollowsTheTiles() {
  PageChooseProducts page;
  PageChooseProducts::Setup setup;
  setup.products = MakeProducts({"Grids", "Charts", "Data"}, {"Data"}, {});
  page.init(setup);
  page.applyDefaults();
  QVERIFY(page.installAll()->isChecked());
  // Takes the tick off Grids and Charts together, which gives an empty starting point for ticking
  // them one by one.
  page.installAll()->setChecked(false);
  QCOMPARE(page.chosenProducts(), QStringList());
  page.productTiles()[0]->setChecked(true);
  // One of two enabled tiles is ticked, and ticking it must not be mistaken for a wish to install
  // all.
  QVERIFY(!page.installAll()->isChecked());
  page.productTiles()[1]->setChecked(true);
  QVERIFY(page.installAll()->isChecked());  // every enabled tile is checked
}

// Each state of a tile has its own look: ticked, unticked, grey, and
// greyed out when it cannot be chosen, which an unticked tile is not.
void WizardPagesTest::tilesShowTheirState() {
  // The page sits in a window with the wizard's style sheet because the test compares colours as
  // drawn, not just properties.
  QWidget window;
  window.setStyleSheet(WizardStyleSheet());
  auto* page = new PageChooseProducts(&window);
  PageChooseProducts::Setup setup;
  setup.products = MakeProducts({"Grids", "Charts", "Data"}, {"Data"}, {});
  // Only Grids gets a picture; the other two are left without one to show the default icon.
  setup.products[0].bitmap = ProductIcon("Grids");
  page->init(setup);
  window.resize(900, 600);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  page->applyDefaults();
  ProductTile* ticked = page->productTiles()[0];
  ProductTile* unticked = page->productTiles()[1];
  ProductTile* disabled = page->productTiles()[2];
  // Done after the defaults, which would tick Charts again.
  unticked->setChecked(false);
  QVERIFY(ticked->isChecked() && !disabled->isEnabled());

  // The name and the fill as drawn, and the icon's middle.
  auto fillAt = [](ProductTile* tile) { return tile->grab().toImage().pixelColor(10, 60); };
  // Reads one pixel inside the icon, a little left of the middle and 20 pixels down. The grabbed
  // image is in device pixels, so the point is scaled: at a ratio of 2, a height of 20 becomes 40.
  auto iconAt = [](ProductTile* tile) {
    const QImage image = tile->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(QPoint(ProductTile::kWidth / 2 - 12, 20) * ratio);
  };
  // Four tiles, four different fills: ticked, unticked, disabled and the grey demo tile. The
  // unticked and the disabled one must not look alike, since only one of them can be clicked.
  QCOMPARE(fillAt(ticked), Colour("accentSoft"));
  QCOMPARE(fillAt(unticked), Colour("page"));
  QCOMPARE(fillAt(disabled), Colour("disabledFill"));
  QCOMPARE(fillAt(page->demoTile()), Colour("tileGrey"));
  QCOMPARE(unticked->nameColour(), Colour("text"));
  QCOMPARE(disabled->nameColour(), Colour("disabledText"));
  QCOMPARE(page->demoTile()->nameColour(), Colour("onTileGrey"));
  // A disabled tile's icon is grey, the others keep their colours.
  QVERIFY(iconAt(disabled).hsvSaturation() < 12);  // grey over the pale grey-blue fill
  // Saturation runs from 0 for grey to 255. The wide gap between the two limits, 12 and 60, leaves
  // room for the edges and shades of an icon.
  QVERIFY(iconAt(unticked).hsvSaturation() > 60);
  // A tile without a row in the icon table draws the default icon.
  QCOMPARE(unticked->iconResource(), QString(ProductTile::kDefaultIcon));
  // An unticked tile is filled with the page colour, so a different colour at this point shows
  // that an icon was really drawn.
  QVERIFY(iconAt(unticked) != Colour("page"));
}

// Follows Next through off, still off and on again. Its tool tip gives the reason while it is off
// and has to be empty once it is on.
void WizardPagesTest::nextNeedsACheckedEnabledTile() {
  PageChooseProducts page;
  PageChooseProducts::Setup setup;
  setup.products = MakeProducts({"Grids", "Charts"}, {}, {});
  page.init(setup);
  page.applyDefaults();
  QVERIFY(page.nextButton()->isEnabled());
  // Unticks both products in one step; no product is chosen now.
  page.installAll()->setChecked(false);
  QVERIFY(!page.nextButton()->isEnabled());
  QCOMPARE(page.nextButton()->toolTip(), QString("Select products to be installed."));
  page.demoTile()->setChecked(true);  // demos alone install nothing
  QVERIFY(!page.nextButton()->isEnabled());
  // A single product is enough, whatever the demo tile says.
  page.productTiles()[1]->setChecked(true);
  QVERIFY(page.nextButton()->isEnabled());
  QCOMPARE(page.nextButton()->toolTip(), QString());
}

// The defaults are not applied here: init alone has to disable the tile and give it the message.
void WizardPagesTest::disabledTileShowsItsMessage() {
  PageChooseProducts page;
  PageChooseProducts::Setup setup;
  setup.products = MakeProducts({"Grids", "Charts"}, {"Charts"}, {});
  page.init(setup);
  QVERIFY(!page.productTiles()[1]->isEnabled());
  QCOMPARE(page.productTiles()[1]->toolTip(), QString("VS 2010 is required"));
  QVERIFY(page.productTiles()[0]->toolTip().isEmpty());
}

void WizardPagesTest::productPageInitialisesOnce() {
  PageChooseProducts page;
  page.init({});
  // The second call is refused even with an empty setup, so the guard depends on the call itself
  // and not on tiles being there.
  QVERIFY_THROWS_EXCEPTION(InvalidOperation, page.init({}));
}

// The speed is measured from the latest sample back to the nearest one at least 3 MiB behind it.
// Below 0.9 MiB per second it is shown in kB/s, otherwise in MB/s with two decimals. The amounts
// are rounded to whole numbers.
void WizardPagesTest::speedText_data() {
  QTest::addColumn<QList<Sample>>("samples");
  QTest::addColumn<double>("maxMiB");
  QTest::addColumn<QString>("locale");
  QTest::addColumn<QString>("text");
  // The last sample is only 2.5 MiB ahead of the first, so there is no speed. The amount itself is
  // rounded up to 3.
  QTest::newRow("no sample far enough behind") << QList<Sample>{{0, 0}, {1000, 1}, {2000, 2.5}} << 100.0 << "en_US"
                                               << "3 of 100MB";
  // Exactly 3 MiB is far enough: 3 MiB in 6 seconds is 0.5 MiB per second, times 1024 is 512 kB/s.
  QTest::newRow("half a MiB per second in kB/s") << QList<Sample>{{0, 0}, {6000, 3}} << 100.0 << "en_US"
                                                 << "3 of 100MB, 512 kB/s";
  // The middle sample is only 2.346 MiB behind and is passed over. The first is 4.692 MiB and 2
  // seconds behind, which gives 2.346, shown as 2.35.
  QTest::newRow("2.346 MiB per second") << QList<Sample>{{0, 10}, {1000, 12.346}, {2000, 14.692}} << 300.0 << "en_US"
                                        << "15 of 300MB, 2.35 MB/s";
  QTest::newRow("decimal comma of the culture")
      << QList<Sample>{{0, 10}, {1000, 12.346}, {2000, 14.692}} << 300.0 << "de_DE"
      << "15 of 300MB, 2,35 MB/s";
  // The sample at 2000 ms is 1 MiB behind, the one at 1000 ms is 4 MiB and 2 seconds behind: 2.00.
  // Going back to the very first would give 14 MiB in 3 seconds, about 4.67.
  QTest::newRow("nearest qualifying sample decides")
      << QList<Sample>{{0, 0}, {1000, 10}, {2000, 13}, {3000, 14}} << 50.0 << "en_US"
      << "14 of 50MB, 2.00 MB/s";
  // 3.56 MiB in 4 seconds is 0.89 MiB per second, times 1024 is 911.36, shown without decimals.
  QTest::newRow("just below 0.9 MiB per second") << QList<Sample>{{0, 0}, {4000, 3.56}} << 10.0 << "en_US"
                                                 << "4 of 10MB, 911 kB/s";
  QTest::newRow("no grouping in large numbers") << QList<Sample>{{0, 0}, {1000, 1536}} << 2000.0 << "en_US"
                                                << "1536 of 2000MB, 1536.00 MB/s";
  // The samples are 4 MiB apart but no time has passed; a speed would mean dividing by zero, so
  // none is shown.
  QTest::newRow("same time gives no speed") << QList<Sample>{{500, 0}, {500, 4}} << 10.0 << "en_US"
                                            << "4 of 10MB";
}

void WizardPagesTest::speedText() {
  QFETCH(QList<Sample>, samples);
  QFETCH(double, maxMiB);
  QFETCH(QString, locale);
  QFETCH(QString, text);
  DownloadSpeedMeter meter;
  for (const Sample& sample : samples) meter.addSample(sample.ms, sample.mib);
  // The amount comes from the last sample and only the speed from the meter. The locale is passed
  // in, so the decimal sign does not follow the machine's settings.
  QCOMPARE(DownloadText(samples.last().mib, maxMiB, meter.speedMiBPerSecond(), QLocale(locale)), text);
}

void WizardPagesTest::stalledDownloadLosesItsSpeed() {
  // A download that never got 3 MiB far shows no speed, however long it stalls.
  PageProcess page;
  page.prepare(velmora::ui::InstallType::Install, true);
  // Amounts are in bytes here: 1 shifted by 20 is one MiB, so this is 1 of 100 MiB.
  page.setDownloadProgress(1 << 20, 100 << 20);
  QVERIFY(page.isDisplayTimerActive());
  // The tick is called by hand, so the test neither waits for the timer nor depends on its pace.
  page.displayTick();
  QCOMPARE(page.downloadText()->text(), QString("1 of 100MB"));
  page.displayTick();  // nothing new arrived: a stall sample
  QCOMPARE(page.downloadText()->text(), QString("1 of 100MB"));

  // After real progress the stall samples make the speed fall.
  DownloadSpeedMeter meter;
  meter.addSample(0, 0);
  meter.addSample(1000, 4);
  const double moving = meter.speedMiBPerSecond();
  // Nothing arrived in four seconds. The sample at 1000 ms is now 0 MiB behind and does not
  // qualify, so the first one decides: 4 MiB in 5 seconds is 0.8, down from 4.0.
  meter.addSample(5000, 4);
  const double stalled = meter.speedMiBPerSecond();
  QCOMPARE(moving, 4.0);
  QCOMPARE(stalled, 0.8);
}

void WizardPagesTest::downloadCompletes() {
  PageProcess page;
  page.prepare(velmora::ui::InstallType::Update, true);
  QCOMPARE(page.installTitle()->text(), QString("Updating"));
  QCOMPARE(page.downloadTitle()->text(), QString("Downloading"));
  page.setDownloadProgress(50 << 20, 100 << 20);
  // The bar counts in bytes. 100 MiB is 104857600, which still fits the int that a progress bar
  // takes.
  QCOMPARE(page.downloadBar()->value(), 50 << 20);
  QCOMPARE(page.downloadBar()->maximum(), 100 << 20);
  // Asks for the text directly, because the label is brought up to date by the display tick and
  // none has run yet.
  QCOMPARE(page.computedDownloadText(), QString("50 of 100MB"));
  // Reaching the total stops the timer, so the label has to change in this same call; no later
  // tick would do it.
  page.setDownloadProgress(100 << 20, 100 << 20);
  QVERIFY(!page.isDisplayTimerActive());
  QCOMPARE(page.downloadText()->text(), QString("Complete"));
  // A process page is prepared once; a second operation needs a new page.
  QVERIFY_THROWS_EXCEPTION(InvalidOperation, page.prepare(velmora::ui::InstallType::Install, true));
}

void WizardPagesTest::popupOpensAfterHoverAndClosesOnToggle() {
  CoreAnswers answers;
  answers.productNames = {"Grids", "Charts"};
  answers.descriptions = {{"Grids", "Fast data grids"}, {"Charts", "Charts and gauges"}};
  answers.includes = {{"Grids", {"Grid", "Tree List", "Pivot"}}};
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  CLICK(run.processor()->startPage()->installButton());
  PageChooseProducts* page = run.processor()->productPage();
  // The page slides in, and a tile that still moves would not stay under the mouse long enough to
  // count as hovered.
  QTRY_VERIFY(!run.window()->presenter()->isAnimating());

  ProductTile* grids = page->productTiles()[0];
  QTest::mouseMove(grids, grids->rect().center());
  // There is no popup object before the first one opens, so the pointer is tested before it is
  // used. The long limit covers the hover delay on a slow machine.
  QTRY_VERIFY_WITH_TIMEOUT(page->popup() && page->popup()->isOpen(), 5000);
  ProductPopup* popup = page->popup();
  // The title is the wizard's own display name, not the engine's short name Grids.
  QCOMPARE(popup->titleText(), QString("Data Grids"));
  QCOMPARE(popup->descriptionText(), QString("Fast data grids"));
  QCOMPARE(popup->includesTexts(), QStringList({"Grid", "Tree List", "Pivot"}));
  QCOMPARE(popup->width(), ProductPopup::kWidth);

  // Moving to the next tile replaces the content while open.
  ProductTile* charts = page->productTiles()[1];
  QTest::mouseMove(charts, charts->rect().center());
  QTRY_COMPARE(popup->titleText(), QString("Charts & Gauges"));
  // The engine named no parts for Charts; those of Grids must not be left behind in the reused
  // popup.
  QVERIFY(popup->includesTexts().isEmpty());

  CLICK(charts);
  QVERIFY(!popup->isOpen());

  run.window()->close();
  CLICK(run.window()->questionPage()->yesButton());
  // The pointer taken earlier must not be used from here on.
  QVERIFY(page->popup() == nullptr);  // released with the window
}

// A product with no description and no parts gets a popup of its name's
// size, not a mostly empty box of the full width; reached by Tab, it opens
// below the tile.
void WizardPagesTest::popupOfANameAloneIsSizedToIt() {
  CoreAnswers answers;
  answers.productNames = {"Grids", "Reports"};
  answers.descriptions = {{"Grids", "Fast data grids"}};
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  CLICK(run.processor()->startPage()->installButton());
  PageChooseProducts* page = run.processor()->productPage();
  QTRY_VERIFY(!run.window()->presenter()->isAnimating());
  ProductTile* reports = page->productTiles()[1];
  QCOMPARE(reports->iconResource(), QString(ProductTile::kDefaultIcon));  // no row in the icon table
  // The focus reason matters: it stands for arriving by Tab, without any mouse over the tile.
  reports->setFocus(Qt::TabFocusReason);
  QTRY_VERIFY_WITH_TIMEOUT(page->popup() && page->popup()->isOpen(), 5000);
  ProductPopup* popup = page->popup();
  QCOMPARE(popup->titleText(), QString("Reports"));
  QVERIFY2(popup->width() < ProductPopup::kWidth / 2, qPrintable(QString::number(popup->width())));
  QVERIFY2(popup->height() < 100, qPrintable(QString::number(popup->height())));
  // The tile's place is translated into window coordinates so that it can be compared with the
  // popup's. An overlap of up to 8 pixels at the tile's lower edge is allowed.
  const QRect tile(reports->mapTo(run.window(), QPoint(0, 0)), reports->size());
  QVERIFY(popup->geometry().top() >= tile.bottom() - 8);

  // The next tile with a description: the full width again.
  page->productTiles()[0]->setFocus(Qt::TabFocusReason);
  // The same popup is used again and has to grow back; the narrow width must not stick.
  QTRY_COMPARE(popup->titleText(), QString("Data Grids"));
  QCOMPARE(popup->width(), ProductPopup::kWidth);
}

// An empty text in the first column means that the first button is hidden. The second button is
// tied to Zentrova alone.
void WizardPagesTest::completionDemoButtons_data() {
  QTest::addColumn<QStringList>("demos");
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("firstRuns");
  QTest::addColumn<bool>("second");
  QTest::newRow("one demo") << QStringList{"Grids"} << "Run the Demo"
                            << "C:\\Demos\\Grids.exe" << false;
  // Components takes the first button from Quillon and gets the general text, as if it were the
  // only demo.
  QTest::newRow("Components among others") << QStringList{"Quillon", "Components"} << "Run the Demo"
                                           << "C:\\Demos\\Components.exe" << false;
  // Three demos share two buttons: the XAML controls take the first, Zentrova the second, and
  // Quillon gets none.
  QTest::newRow("WinRT first, then ZENTRO")
      << QStringList{"Quillon", "Windows 8.1 XAML Controls", "Zentrova"} << "WinRT"
      << "C:\\Demos\\Windows 8.1 XAML Controls.exe" << true;
  QTest::newRow("Quillon without WinRT") << QStringList{"Quillon", "Korvane"} << "Quillon"
                                         << "C:\\Demos\\Quillon.exe" << false;
  // The second button shows without the first; Korvane has no button among several demos.
  QTest::newRow("only ZENTRO of several") << QStringList{"Korvane", "Zentrova"} << ""
                                          << "" << true;
  QTest::newRow("no demos") << QStringList{} << ""
                            << "" << false;
}

void WizardPagesTest::completionDemoButtons() {
  QFETCH(QStringList, demos);
  QFETCH(QString, first);
  QFETCH(QString, firstRuns);
  QFETCH(bool, second);
  QStringList started;
  // Stands in for starting a program: the path is noted and success reported, so no demo has to
  // exist on the machine.
  PageComplete page({[&](const QString& path) {
                       started << path;
                       return true;
                     },
                     {},
                     {},
                     {},
                     {}});
  PageComplete::Setup setup;
  for (const QString& demo : demos) setup.demos.append({demo, "C:\\Demos\\" + demo + ".exe"});
  page.build(setup);
  // Without this, isVisible would be false for both buttons whatever the page decided, because a
  // child of a hidden widget is not visible.
  page.show();
  QCOMPARE(page.firstDemoButton()->isVisible(), !first.isEmpty());
  QCOMPARE(page.secondDemoButton()->isVisible(), second);
  if (!first.isEmpty()) {
    QCOMPARE(page.firstDemoButton()->text(), first);
    CLICK(page.firstDemoButton());
    QCOMPARE(started, QStringList({firstRuns}));
  }
  if (second) {
    QCOMPARE(page.secondDemoButton()->text(), QString("ZENTRO"));
    CLICK(page.secondDemoButton());
    // Only the last entry is compared, since the first button may have added one before.
    QCOMPARE(started.last(), QString("C:\\Demos\\Zentrova.exe"));
  }
  QVERIFY(page.resourcesText()->text().contains(demos.isEmpty() ? "by viewing our Getting Started guides."
                                                                : "by launching our Demos"));
}

// A version of three or more parts is cut to three and gets a v. With fewer parts the text is
// returned unchanged, without the v, and an empty one stays empty.
void WizardPagesTest::versionText_data() {
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("text");
  QTest::newRow("four parts") << "14.2.5.0"
                              << "v14.2.5";
  QTest::newRow("three parts") << "13.1.4"
                               << "v13.1.4";
  QTest::newRow("two parts") << "13.1"
                             << "13.1";
  QTest::newRow("empty") << ""
                         << "";
}

void WizardPagesTest::versionText() {
  QFETCH(QString, version);
  QFETCH(QString, text);
  QCOMPARE(InstallProcessor::VersionText(version), text);
}

void WizardPagesTest::messagePageTextSizes() {
  PageMessage page;
  // Short and without a link: the large, centred look.
  page.setMessage("Setup is ready.", {}, PageMessage::ButtonKind::Exit, PageMessage::Image::None);
  QCOMPARE(page.textLabel()->property("look").toString(), QString("messageLarge"));
  QVERIFY(page.textLabel()->alignment() & Qt::AlignHCenter);
  QVERIFY(!page.hasImage());
  page.setMessage("This text is longer than thirty-three characters.", {}, PageMessage::ButtonKind::Exit,
                  PageMessage::Image::Error);
  QCOMPARE(page.textLabel()->property("look").toString(), QString("messageSmall"));
  QVERIFY(page.hasImage());
  // Just 17 characters long, yet set small because it carries a link. The angle brackets mark the
  // words of the link and are not part of the text shown.
  page.setMessage("Short <link> text", "https://example.invalid", PageMessage::ButtonKind::Next,
                  PageMessage::Image::None);
  QCOMPARE(page.textLabel()->property("look").toString(), QString("messageSmall"));
  QCOMPARE(page.plainText(), QString("Short link text"));
  QCOMPARE(page.button()->text(), QString("Next"));
}

// A question that wraps gets the lines it needs: the card grows instead of
// cutting the text at its top and bottom.
void WizardPagesTest::questionShowsItsWholeText() {
  WizardRun run(CoreAnswers{});
  QVERIFY(ui::Succeeded(run.show()));
  for (const QString& text : {QString("Are you sure you want to exit?"),
                              QString("Are you sure you want to remove this installation? Every product of the "
                                      "suite and its registrations go.")}) {
    // The second question is asked while the first is still up, so the label has to take its new
    // height without being built again.
    run.window()->askQuestion(text, 7);
    // Lets the layout settle; before that the label could still have the height of the previous
    // text.
    QApplication::processEvents();
    QLabel* label = run.window()->questionPage()->textLabel();
    QVERIFY(label->isVisible());
    // Compares the height the label has with the height its wrapped text needs at the present
    // width.
    QVERIFY2(label->height() >= label->heightForWidth(label->width()),
             qPrintable(QString("%1: %2 px for %3 px of text")
                            .arg(text)
                            .arg(label->height())
                            .arg(label->heightForWidth(label->width()))));
  }
}

void WizardPagesTest::translationFromTheEngine() {
  QFile qm(WIZARD_TEST_QM);
  QVERIFY(qm.open(QIODevice::ReadOnly));
  CoreAnswers answers;
  answers.locale = 1031;
  // The engine hands over the translation as the bytes of a compiled Qt file, filed under the same
  // number as the locale.
  answers.localeResources[1031] = qm.readAll();
  {
    // The run has a block of its own so that the wizard is gone, and its translation with it,
    // before the last comparison.
    WizardRun run(answers);
    QVERIFY(ui::Succeeded(run.show()));
    QCOMPARE(PlainText(run.processor()->startPage()->installButton()->text()), QString("Installieren"));
    run.window()->close();
    QCOMPARE(run.window()->questionPage()->text(), QString("Möchten Sie das Setup wirklich beenden?"));
    QCOMPARE(run.processor()->startPage()->annotationLabel()->text(), answers.annotation);  // the engine's own
    // The mark for the accelerator is part of the translation: the German button answers to J, not
    // to the Y of the English one.
    QCOMPARE(run.window()->questionPage()->yesButton()->text(), QString("&Ja"));
    // A speed of 0 leaves the speed out. The translated pattern also sets a blank before MB, which
    // the English one does not.
    QCOMPARE(DownloadText(52, 120, 0, QLocale("de_DE")), QString("52 von 120 MB"));
  }
  QCOMPARE(Text("nextButtonContent"), QString("Next"));  // the translation left with the wizard
}

void WizardPagesTest::neutralTextsWithoutTranslation() {
  CoreAnswers answers;
  answers.locale = 1049;  // the engine has no texts for it
  WizardRun run(answers);
  QVERIFY(ui::Succeeded(run.show()));
  QCOMPARE(PlainText(run.processor()->startPage()->installButton()->text()), QString("Install"));
  // A missing translation is an ordinary case and must not be reported to the engine as an error.
  QVERIFY(run.core.errors.isEmpty());
}

void WizardPagesTest::unhandledExceptionsGoToTheEngineLog() {
  WizardRun run;
  QVERIFY(ui::Succeeded(run.show()));
  Thrower thrower;
  // Posted, not sent, so that the throw happens while the event loop delivers it, as with a real
  // page. The queue deletes the event.
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  QCOMPARE(run.core.errors, QStringList({"Product page already init"}));
}

void WizardPagesTest::fadeKnowsItsTargetAtOnce() {
  QWidget host;
  auto* child = new QWidget(&host);
  host.show();
  // Hiding takes time, but the answer about the target and the closed way for the mouse must
  // change at once; otherwise a control on its way out could still be clicked.
  VisibilityHelper::SetVisible(child, false);
  QVERIFY(!VisibilityHelper::IsShown(child));
  QVERIFY(child->testAttribute(Qt::WA_TransparentForMouseEvents));
  QTRY_VERIFY(child->isHidden());
  VisibilityHelper::SetVisible(child, true);
  QVERIFY(VisibilityHelper::IsShown(child));
  QVERIFY(child->isVisible());
  QVERIFY(!child->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Turned round at once, so that the end of the outdated fade-out could still hide the child.
  VisibilityHelper::SetVisible(child, false);  // before the fade in ended
  VisibilityHelper::SetVisible(child, true);
  // Waits for three fade times, longer than both fades together, so a late end of the first one
  // would have shown itself.
  QTest::qWait(VisibilityHelper::kFadeMs * 3);
  QVERIFY(child->isVisible());
  // The effect used for fading must be taken off at the end; a widget that keeps one is painted
  // through it on each repaint.
  QVERIFY(child->graphicsEffect() == nullptr);
}

void WizardPagesTest::closeButtonStyles() {
  MainWindow window;
  window.show();
  QPushButton* close = window.closeButton();
  window.setCloseButtonStyle(CloseButtonStyle::White);
  QVERIFY(close->isVisible() && close->isEnabled());
  QCOMPARE(close->property("closeLook").toString(), QString("White"));
  // This style also hides the button, it does not merely grey it.
  window.setCloseButtonStyle(CloseButtonStyle::Disabled);
  QVERIFY(!close->isVisible() && !close->isEnabled());
  // Names no colour, so the White set before the button was disabled has to come back.
  window.setCloseButtonStyle(CloseButtonStyle::Enabled);
  QVERIFY(close->isVisible() && close->isEnabled());
  QCOMPARE(close->property("closeLook").toString(), QString("White"));  // keeps the look
  window.setCloseButtonStyle(CloseButtonStyle::Silver);
  QCOMPARE(close->property("closeLook").toString(), QString("Silver"));
}

void WizardPagesTest::slideHidesTheOldPage() {
  MainWindow window;
  auto* first = new QWidget();
  auto* second = new QWidget();
  window.adoptPage(first);
  window.adoptPage(second);
  window.show();
  window.showPage(first);
  window.showNextPage(second);
  // The new page counts as current from the start of the slide, and the old one is disabled at
  // once so that it takes no more input while still in sight.
  QCOMPARE(window.currentPage(), second);
  QVERIFY(!first->isEnabled());
  QVERIFY(second->isEnabled());
  QTRY_VERIFY(!window.presenter()->isAnimating());
  QVERIFY(first->isHidden());
  // After the slide the page fills the presenter exactly, with no offset left over.
  QCOMPARE(second->geometry(), window.presenter()->rect());
  window.goBack();
  QCOMPARE(window.currentPage(), first);
  QTRY_VERIFY(second->isHidden());
  // The first page was moved aside on the way forward and must be back at the origin.
  QCOMPARE(first->pos(), QPoint(0, 0));
}

void WizardPagesTest::productTablesHaveIconsThatLoad() {
  for (const char* name : {"Quillon", "ZENTRO", "Zentrova", "RudoVE", "Korvane", "Trailmark", "WPF", "Silverlight",
                           "Windows 8.1 XAML Controls", "ASPNET", "Components", "Grids", "Charts", "Data"}) {
    // The display names are set in two lines on the tiles, hence the line break in each of them.
    QVERIFY2(ProductDisplayName(name).contains('\n'), name);
    QVERIFY2(QFile::exists(ProductIcon(name)), name);
  }
  // An unknown name gives empty texts and no error.
  QVERIFY(ProductDisplayName("Unknown").isEmpty());
  QVERIFY(ProductIcon("Unknown").isEmpty());
}

namespace {

// A machine whose C:\ is a folder of the test.
struct TestMachine {
  // The folder is deleted together with the machine, so a test declares the machine before the
  // dialogs that browse it.
  QTemporaryDir root;
  // Gives the dialog its two views of the machine: the list of drives, and the host path behind a
  // machine path. The host folder is copied into the second function, which therefore does not
  // refer back to this object.
  MachineFolders folders() const {
    const QString driveC = root.filePath("drive_c");
    return {[] {
              return QStringList{"C:\\", "Z:\\"};
            },
            [driveC](const QString& path) {
              // Cuts off the drive, three characters, and turns the backslashes: C:\Users\Public
              // becomes drive_c/Users/Public below the test's folder.
              QString rest = path.mid(3).replace('\\', '/');
              if (path.startsWith("C:\\", Qt::CaseInsensitive)) return driveC + "/" + rest;
              // Drive Z is the root of the host's own file system.
              if (path.startsWith("Z:\\", Qt::CaseInsensitive)) return "/" + rest;
              // An empty result means that the path is on no known drive.
              return QString();
            }};
  }
  // Takes forward slashes and makes the parents as well; a folder that is already there is no
  // failure.
  void makeFolder(const QString& relative) const { QDir().mkpath(root.filePath("drive_c/" + relative)); }
};

// Collects an item's text and then those of its children, depth first. Only items the tree holds
// at this moment are seen.
QStringList ItemTexts(QTreeWidgetItem* item) {
  QStringList texts{item->text(0)};
  for (int i = 0; i < item->childCount(); ++i) texts += ItemTexts(item->child(i));
  return texts;
}

}  // namespace

// The folder browser has a title, opens at the nearest existing folder of
// the text and names every folder as the machine does, never by its host path.
void WizardPagesTest::folderDialogShowsTheMachinesPaths() {
  TestMachine machine;
  machine.makeFolder("Program Files (x86)/Velmora");
  machine.makeFolder("Program Files (x86)/Other");
  MachineFileDialog dialog(MachineFileDialog::Mode::ChooseFolder, machine.folders(), "Choose the Installation Folder");
  // The last folder, Components 14.2, was not made, so the dialog has to step back to Velmora.
  dialog.start("C:\\Program Files (x86)\\Velmora\\Components 14.2\\");
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QCOMPARE(dialog.windowTitle(), QString("Choose the Installation Folder"));
  QCOMPARE(dialog.currentFolder(), QString("C:\\Program Files (x86)\\Velmora\\"));
  QCOMPARE(dialog.folderEdit()->text(), QString("C:\\Program Files (x86)\\Velmora\\"));
  QStringList texts;
  // The texts are gathered from all drives, since a host path could slip in under any of them.
  for (int i = 0; i < dialog.tree()->topLevelItemCount(); ++i) texts += ItemTexts(dialog.tree()->topLevelItem(i));
  QVERIFY(texts.contains("C:\\") && texts.contains("Z:\\") && texts.contains("Other"));
  for (const QString& text : texts)
    QVERIFY2(!text.contains(machine.root.path()) && !text.contains('/'), qPrintable(text));

  // The keyboard alone: up to the parent folder, then Enter.
  QTest::keyClick(dialog.tree(), Qt::Key_Left);  // folds the folder
  QTest::keyClick(dialog.tree(), Qt::Key_Left);  // to its parent
  QCOMPARE(dialog.folderEdit()->text(), QString("C:\\Program Files (x86)\\"));
  QTest::keyClick(dialog.tree(), Qt::Key_Return);
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  // The folder field shows a closing backslash, but the result is handed over without it.
  QCOMPARE(dialog.chosenPath(), QString("C:\\Program Files (x86)"));

  // A typed folder that is on no drive keeps the dialog open.
  MachineFileDialog typed(MachineFileDialog::Mode::ChooseFolder, machine.folders(), "Choose");
  typed.start("C:\\");
  typed.show();
  // Q is not among the drives, so there is no host path behind this text and Enter must not accept
  // it.
  typed.folderEdit()->setText("Q:\\Velmora");
  QTest::keyClick(typed.folderEdit(), Qt::Key_Return);
  QVERIFY(typed.isVisible());
  QCOMPARE(typed.folderEdit()->property("state").toString(), QString("Invalid"));
  // The lower-case drive letter is accepted and the text comes back as typed. It also has to
  // recover from the invalid state before.
  typed.folderEdit()->setText("c:\\Velmora\\New Folder");  // need not exist yet
  QTest::keyClick(typed.folderEdit(), Qt::Key_Return);
  QCOMPARE(typed.chosenPath(), QString("c:\\Velmora\\New Folder"));
}

void WizardPagesTest::saveDialogNamesAFileInTheChosenFolder() {
  TestMachine machine;
  machine.makeFolder("Users/Public/Documents");
  MachineFileDialog dialog(MachineFileDialog::Mode::SaveFile, machine.folders(), "Save Log");
  // The second value is the ending added to a name typed without one.
  dialog.setFileKind("Log files (*.log)", "log");
  dialog.start("C:\\Users\\Public\\Documents", "Velmora Components");
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QCOMPARE(dialog.currentFolder(), QString("C:\\Users\\Public\\Documents\\"));
  // The focus is on the name, so a single Enter is enough to save under the suggested one.
  QCOMPARE(QApplication::focusWidget(), dialog.nameEdit());
  QTest::keyClick(dialog.nameEdit(), Qt::Key_Return);
  // Folder, name and the ending from the file kind are joined with the machine's backslashes.
  QCOMPARE(dialog.chosenPath(), QString("C:\\Users\\Public\\Documents\\Velmora Components.log"));

  MachineFileDialog named(MachineFileDialog::Mode::SaveFile, machine.folders(), "Save Log");
  named.start("C:\\Users\\Public\\Documents", "bad/name");
  named.show();
  QTest::keyClick(named.nameEdit(), Qt::Key_Return);
  QVERIFY(named.isVisible());  // a name with a separator is no file name
  // The chosen path is filled only when the dialog is accepted, so a refused name leaves nothing a
  // caller could use by mistake.
  QVERIFY(named.chosenPath().isEmpty());
}

WIZARD_TEST_MAIN(WizardPagesTest)
#include "wizard_pages_test.moc"
