// The wizard on small and scaled screens: run with a screen size
// (WIZARD_TEST_SCREEN, e.g. 1024x768) and a scale factor (QT_SCALE_FACTOR);
// ctest runs it at 1, 1.25, 1.5 and 2 on 1024 x 768, 1280 x 800 and
// 1920 x 1080. On every page of the tour the window fits the screen's free
// area, centred, and nothing of a page is cut off: every control lies
// within its parent and has the room it needs, the close button and the
// main buttons are on the window, and what does not fit scrolls.
#include <QAbstractButton>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "page_tour.h"
#include "pages/page_choose_products.h"
#include "pages/page_message.h"

using namespace velmora::wizard;
using namespace velmora::wizard::testing;

namespace {

QString Describe(const QWidget* widget) {
  return QString("%1 \"%2\" %3")
      .arg(widget->metaObject()->className(), widget->objectName(),
           qobject_cast<const QLabel*>(widget) ? static_cast<const QLabel*>(widget)->text() : QString());
}

// Whether the widget lies within its parent and has the room it asks for;
// the reason when not.
QString Clipped(const QWidget* widget) {
  const QWidget* parent = widget->parentWidget();
  const bool scrolled = parent && parent->parentWidget() && qobject_cast<QScrollArea*>(parent->parentWidget()) &&
                        static_cast<QScrollArea*>(parent->parentWidget())->viewport() == parent;
  if (parent && !scrolled && !parent->rect().contains(widget->geometry()))
    return QString("lies outside its parent: %1 in %2 x %3")
        .arg(QString("%1,%2 %3x%4").arg(widget->x()).arg(widget->y()).arg(widget->width()).arg(widget->height()))
        .arg(parent->width())
        .arg(parent->height());
  // The least size the layouts give it: the minimum it was given, else its
  // hint (no more than its maximum).
  const QSize hint = widget->minimumSizeHint();
  const QSize needed(
      widget->minimumWidth() > 0 ? widget->minimumWidth() : std::min(hint.width(), widget->maximumWidth()),
      widget->minimumHeight() > 0 ? widget->minimumHeight() : std::min(hint.height(), widget->maximumHeight()));
  if (auto* label = qobject_cast<const QLabel*>(widget); label && label->wordWrap()) {
    if (label->height() < label->heightForWidth(label->width()))
      return QString("has %1 px for %2 px of text").arg(label->height()).arg(label->heightForWidth(label->width()));
    return {};
  }
  if (hint.isValid() && (widget->width() < needed.width() || widget->height() < needed.height()))
    return QString("is %1 x %2, needs %3 x %4")
        .arg(widget->width())
        .arg(widget->height())
        .arg(needed.width())
        .arg(needed.height());
  return {};
}

}  // namespace

class WizardScalingTest : public QObject {
  Q_OBJECT

 private slots:
  void everyPageFitsTheScreen();
};

void WizardScalingTest::everyPageFitsTheScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  const QSize screenSize = TestScreenSize();
  const double factor = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toDouble() : 1.0;
  // The screen the test asked for, in the window's (device-independent) pixels.
  QVERIFY2(std::abs(area.width() - screenSize.width() / factor) <= 1, qPrintable(QString::number(area.width())));
  QVERIFY2(std::abs(area.height() - screenSize.height() / factor) <= 1, qPrintable(QString::number(area.height())));

  // With WIZARD_TEST_GERMAN set, the German texts (longer than the English).
  TourOptions options;
  if (qEnvironmentVariableIsSet("WIZARD_TEST_GERMAN")) {
    QFile qm(WIZARD_TEST_QM);
    QVERIFY(qm.open(QIODevice::ReadOnly));
    options.locale = 1031;
    options.translation = qm.readAll();
  }
  int pages = 0;
  QPoint mainButtonsCorner;  // bottom right of the main buttons, the same on every page
  TourEveryPage(
      [&](WizardRun& run, const QString& name) {
        ++pages;
        MainWindow* window = run.window();
        const QRect frame = window->frameGeometry();
        QVERIFY2(area.contains(frame), qPrintable(QString("%1: the window %2,%3 %4x%5 leaves the screen")
                                                      .arg(name)
                                                      .arg(frame.x())
                                                      .arg(frame.y())
                                                      .arg(frame.width())
                                                      .arg(frame.height())));
        QCOMPARE(window->size(), MainWindow::FittedSize(area.size()));
        QVERIFY2((frame.center() - area.center()).manhattanLength() <= 2, qPrintable(name + ": not centred"));

        for (QWidget* chrome :
             {static_cast<QWidget*>(window->closeButton()), static_cast<QWidget*>(window->backButton())})
          if (chrome->isVisible()) QVERIFY2(window->rect().contains(chrome->geometry()), qPrintable(name));

        Page* page = window->activePage();
        QVERIFY2(page, qPrintable(name));
        QCOMPARE(page->size(), window->size());
        for (QWidget* widget : page->findChildren<QWidget*>()) {
          if (!widget->isVisible()) continue;
          const QString reason = Clipped(widget);
          QVERIFY2(reason.isEmpty(), qPrintable(QString("%1: %2 %3").arg(name, Describe(widget), reason)));
        }
        // A tile's name is drawn within its row, in any language.
        for (ProductTile* tile : page->findChildren<ProductTile*>())
          QVERIFY2(tile->nameFits(), qPrintable(name + ": the name does not fit: " + tile->displayName()));
        // The main buttons stay on the window; the rest is reached by scrolling.
        if (QWidget* footer = page->footerBar(); footer && footer->isVisible()) {
          const QRect onWindow(footer->mapTo(window, QPoint(0, 0)), footer->size());
          QVERIFY2(window->rect().contains(onWindow), qPrintable(name + ": the main buttons leave the window"));
          QRect buttons;
          for (QAbstractButton* button : footer->findChildren<QAbstractButton*>())
            if (button->isVisible()) buttons |= QRect(button->mapTo(window, QPoint(0, 0)), button->size());
          if (buttons.isValid()) {
            if (mainButtonsCorner.isNull()) mainButtonsCorner = buttons.bottomRight();
            QVERIFY2(buttons.bottomRight() == mainButtonsCorner,
                     qPrintable(QString("%1: the main buttons end at %2,%3, elsewhere at %4,%5")
                                    .arg(name)
                                    .arg(buttons.right())
                                    .arg(buttons.bottom())
                                    .arg(mainButtonsCorner.x())
                                    .arg(mainButtonsCorner.y())));
          }
        }
        if (QScrollArea* scroll = page->scrollArea()) {
          QWidget* content = scroll->widget();
          const bool tooHigh = content->minimumSizeHint().height() > scroll->viewport()->height() + 1;
          if (tooHigh) QVERIFY2(scroll->verticalScrollBar()->maximum() > 0, qPrintable(name + ": cannot scroll"));
        }
      },
      options);
  QCOMPARE(pages, TourPageNames().size());
}

WIZARD_TEST_MAIN(WizardScalingTest)
#include "wizard_scaling_test.moc"
