// What a screen reader and a user with low vision get from the wizard: on
// every page of the tour, the accessibility tree of the real window (Qt's
// accessibility interface, which the desktop's AT-SPI bridge reads) names
// every control with its role and state; the colour pairs of the style keep
// the contrast of WCAG 2.1 AA, and the texts as drawn on every page do too;
// the focus ring shows around the control that has the focus.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <cmath>

#include "controls.h"
#include "page_tour.h"
#include "pages/page_choose_products.h"
#include "pages/page_complete.h"
#include "pages/page_process.h"
#include "style.h"

using namespace velmora::wizard;
using namespace velmora::wizard::testing;

namespace {

// WCAG 2.1: relative luminance of an sRGB colour and the contrast ratio.
double Luminance(const QColor& colour) {
  auto channel = [](double value) { return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double Needed(ContrastUse use) { return use == ContrastUse::Text ? 4.5 : 3.0; }

// Large text: 18 points, or 14 points and bold.
bool IsLarge(const QFont& font) {
  return font.pointSizeF() >= 18 || (font.pointSizeF() >= 14 && font.weight() >= QFont::Bold);
}

// The colour most pixels of the area have: the background behind a text.
QColor Dominant(const QImage& image, const QRect& area) {
  QHash<QRgb, int> counts;
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  QRgb best = 0;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) {
      best = it.key();
      most = it.value();
    }
  return QColor::fromRgb(best);
}

QString Describe(const QWidget* widget) {
  return QString("%1 \"%2\"").arg(widget->metaObject()->className(), widget->objectName());
}

// The roles a control of each kind may report.
QList<QAccessible::Role> RolesOf(const QWidget* widget) {
  if (qobject_cast<const ProductTile*>(widget)) return {QAccessible::CheckBox};
  if (qobject_cast<const QCheckBox*>(widget)) return {QAccessible::CheckBox};
  if (auto* button = qobject_cast<const QAbstractButton*>(widget))
    return button->autoExclusive() ? QList<QAccessible::Role>{QAccessible::RadioButton, QAccessible::PageTab}
                                   : QList<QAccessible::Role>{QAccessible::Button};
  if (qobject_cast<const QLineEdit*>(widget)) return {QAccessible::EditableText};
  if (qobject_cast<const QPlainTextEdit*>(widget)) return {QAccessible::EditableText, QAccessible::StaticText};
  if (qobject_cast<const QProgressBar*>(widget)) return {QAccessible::ProgressBar};
  return {};
}

}  // namespace

class WizardAccessTest : public QObject {
  Q_OBJECT

 private slots:
  void colourPairsMeetTheirContrast();
  void everyColourOfTheStyleIsNamed();
  void everyPageNamesItsControls();
  void textsAsDrawnMeetTheirContrast();
  void focusRingFollowsTheKeyboard();
};

void WizardAccessTest::colourPairsMeetTheirContrast() {
  for (const ColourPair& pair : StyleColourPairs()) {
    const QColor foreground = Colour(pair.foreground), background = Colour(pair.background);
    QVERIFY2(foreground != QColor(Qt::magenta) && background != QColor(Qt::magenta), pair.where);
    const double ratio = Contrast(foreground, background);
    QVERIFY2(ratio >= Needed(pair.use), qPrintable(QString("%1 on %2 (%3): %4:1, needs %5:1")
                                                       .arg(pair.foreground, pair.background, pair.where)
                                                       .arg(ratio, 0, 'f', 2)
                                                       .arg(Needed(pair.use))));
  }
  // The contrast itself: black on white is 21:1, a colour on itself 1:1.
  QCOMPARE(std::round(Contrast(Qt::black, Qt::white) * 100) / 100, 21.0);
  QCOMPARE(Contrast(QColor("#2B59C3"), QColor("#2B59C3")), 1.0);
}

// The style sheet names each colour it uses, so the table of pairs above
// covers them all; every name it uses is in the table.
void WizardAccessTest::everyColourOfTheStyleIsNamed() {
  QFile file(":/wizard/style.qss");
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QString style = QString::fromUtf8(file.readAll());
  const QRegularExpression literal("#[0-9A-Fa-f]{3,8}\\b|rgba?\\(");
  const QRegularExpressionMatch found = literal.match(style);
  QVERIFY2(!found.hasMatch(), qPrintable("a colour without a name: " + found.captured(0)));
  const QString resolved = WizardStyleSheet();
  const QRegularExpressionMatch unknown = QRegularExpression("@[A-Za-z]\\w*").match(resolved);
  QVERIFY2(!unknown.hasMatch(), qPrintable("a name the table lacks: " + unknown.captured(0)));
  // Every named colour meets another in some pair.
  for (const StyleColour& colour : StyleColours()) {
    if (QByteArray(colour.name) == "dim" || QByteArray(colour.name) == "whiteHover" ||
        QByteArray(colour.name).endsWith("Disabled"))
      continue;  // the dimmed backdrop, hover tints and disabled controls
    bool paired = false;
    for (const ColourPair& pair : StyleColourPairs())
      paired = paired || QByteArray(pair.foreground) == colour.name || QByteArray(pair.background) == colour.name;
    QVERIFY2(paired, colour.name);
  }
}

// On every page: each control the user can reach has an accessible name and
// the role of its kind; tiles report their ticked and disabled states and
// their tooltip or description; progress bars their value; the errors box
// its text.
void WizardAccessTest::everyPageNamesItsControls() {
  QStringList visited;
  TourEveryPage([&](WizardRun& run, const QString& name) {
    visited << name;
    MainWindow* window = run.window();
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
    QVERIFY2(root, qPrintable(name));
    QCOMPARE(root->role(), QAccessible::Window);
    QVERIFY(!root->text(QAccessible::Name).isEmpty());  // the caption

    QList<QWidget*> reachable = window->focusChain();
    Page* page = window->activePage();
    QVERIFY2(page, qPrintable(name));
    for (QWidget* widget : page->findChildren<QWidget*>())
      if (widget->isVisible() && !RolesOf(widget).isEmpty() && !reachable.contains(widget)) reachable << widget;
    QVERIFY2(!reachable.isEmpty(), qPrintable(name));

    for (QWidget* widget : reachable) {
      QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
      const QString where = name + ": " + Describe(widget);
      QVERIFY2(control && control->isValid(), qPrintable(where));
      QVERIFY2(!control->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(where + " has no name"));
      // A button is named by its words, without the accelerator's mark.
      if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->accessibleName().isEmpty())
        QVERIFY2(control->text(QAccessible::Name) == PlainText(button->text()),
                 qPrintable(where + " is named " + control->text(QAccessible::Name)));
      const QList<QAccessible::Role> roles = RolesOf(widget);
      if (!roles.isEmpty())
        QVERIFY2(roles.contains(control->role()),
                 qPrintable(QString("%1 has role %2").arg(where).arg(int(control->role()))));
      QVERIFY2(control->state().disabled == !widget->isEnabled(), qPrintable(where));

      // The control is reachable from the window's tree, as a reader walks it.
      QAccessibleInterface* up = control;
      while (up && up->object() != window) up = up->parent();
      QVERIFY2(up, qPrintable(where + " is not in the window's tree"));

      if (auto* tile = qobject_cast<ProductTile*>(widget)) {
        QCOMPARE(control->state().checked, tile->isChecked());
        QCOMPARE(control->text(QAccessible::Name), QString(tile->displayName()).replace('\n', ' '));
        if (!tile->isEnabled())
          QVERIFY2(!control->text(QAccessible::Description).isEmpty() &&
                       control->text(QAccessible::Description) == tile->toolTip(),
                   qPrintable(where + ": a disabled tile tells why"));
      }
      if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
        QAccessibleValueInterface* value = control->valueInterface();
        QVERIFY2(value, qPrintable(where));
        QCOMPARE(value->currentValue().toInt(), bar->value());
        QCOMPARE(value->maximumValue().toInt(), bar->maximum());
      }
    }
    // Pictures are graphics with a name.
    for (SvgImage* picture : page->findChildren<SvgImage*>()) {
      if (!picture->isVisible()) continue;
      QAccessibleInterface* graphic = QAccessible::queryAccessibleInterface(picture);
      QCOMPARE(graphic->role(), QAccessible::Graphic);
      QVERIFY2(!graphic->text(QAccessible::Name).isEmpty(), qPrintable(name + ": a picture without a name"));
    }
    // Texts on the page are read as they show.
    for (QLabel* label : page->findChildren<QLabel*>()) {
      if (!label->isVisible() || label->text().isEmpty()) continue;
      QAccessibleInterface* text = QAccessible::queryAccessibleInterface(label);
      QCOMPARE(text->role(), QAccessible::StaticText);
      QVERIFY2(!text->text(QAccessible::Name).isEmpty(), qPrintable(name + ": " + label->text()));
    }
    if (auto* complete = qobject_cast<PageComplete*>(page); complete && complete->errorsBox()->isVisible()) {
      QAccessibleInterface* box = QAccessible::queryAccessibleInterface(complete->errorsBox());
      QAccessibleTextInterface* text = box->textInterface();
      QVERIFY2(text, qPrintable(name));
      QCOMPARE(text->text(0, text->characterCount()), complete->errorsBox()->toPlainText());
      QVERIFY(box->state().readOnly);
    }
  });
  QCOMPARE(visited, TourPageNames());
}

// The texts as drawn: the colour of each text against the colour most of
// its area shows, on every page.
void WizardAccessTest::textsAsDrawnMeetTheirContrast() {
  TourEveryPage([&](WizardRun& run, const QString& name) {
    MainWindow* window = run.window();
    const QImage image = window->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    Page* page = window->activePage();
    QList<QWidget*> texts;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
      if (!widget->isVisible() || !widget->isEnabled() || widget->visibleRegion().isEmpty()) continue;
      const bool label = qobject_cast<QLabel*>(widget) && !static_cast<QLabel*>(widget)->text().isEmpty() &&
                         static_cast<QLabel*>(widget)->pixmap().isNull();
      const bool button =
          qobject_cast<QAbstractButton*>(widget) && !static_cast<QAbstractButton*>(widget)->text().isEmpty();
      if (label || button) texts << widget;
    }
    QVERIFY2(!texts.isEmpty(), qPrintable(name));
    for (QWidget* widget : texts) {
      QColor foreground = widget->palette().color(widget->foregroundRole());
      if (auto* tile = qobject_cast<ProductTile*>(widget)) foreground = tile->nameColour();
      const QRect area(widget->mapTo(window, QPoint(0, 0)) * ratio, widget->size() * ratio);
      const QColor background = Dominant(image, area);
      const double needed = IsLarge(widget->font()) ? 3.0 : 4.5;
      const double contrast = Contrast(foreground, background);
      QVERIFY2(contrast >= needed, qPrintable(QString("%1: %2 %3 on %4: %5:1")
                                                  .arg(name, Describe(widget), foreground.name(), background.name())
                                                  .arg(contrast, 0, 'f', 2)));
    }
  });
}

void WizardAccessTest::focusRingFollowsTheKeyboard() {
  WizardRun run(TourSuite());
  QVERIFY(ui::Succeeded(run.show()));
  MainWindow* window = run.window();
  FocusRing* ring = window->focusRing();
  QVERIFY(!ring->isVisible());  // no keys used yet
  QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
  QWidget* focused = QApplication::focusWidget();
  QVERIFY(focused && window->isAncestorOf(focused));
  QTRY_VERIFY(ring->isVisible());
  QCOMPARE(ring->target(), focused);
  const QRect control(focused->mapTo(window, QPoint(0, 0)), focused->size());
  QVERIFY(ring->geometry().contains(control));
  QVERIFY(!control.contains(ring->geometry()));
  // The ring is dark on the page's white: it is drawn where the control is not.
  const QImage image = window->grab().toImage();
  const qreal ratio = image.devicePixelRatio();
  const QPoint edge = QPoint(ring->geometry().center().x(), ring->geometry().top() + 1) * ratio;
  QVERIFY2(Contrast(image.pixelColor(edge), Colour("page")) >= 3.0, qPrintable(image.pixelColor(edge).name()));
  // It follows the focus to a tile of the next page.
  QTest::keyClick(window->windowHandle(), Qt::Key_Tab, Qt::ShiftModifier);  // back to Install
  QTest::keyClick(window->windowHandle(), Qt::Key_Return);
  ProductTile* tile = run.processor()->productPage()->productTiles()[0];
  for (int i = 0; i < 30 && QApplication::focusWidget() != tile; ++i)
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), tile);
  Settle(run);
  QCOMPARE(ring->target(), tile);
  QVERIFY(ring->geometry().contains(QRect(tile->mapTo(window, QPoint(0, 0)), tile->size())));
  // A click hides it again.
  QTest::mouseClick(tile, Qt::LeftButton);
  QVERIFY(!ring->isVisible());
}

WIZARD_TEST_MAIN(WizardAccessTest)
#include "wizard_access_test.moc"
