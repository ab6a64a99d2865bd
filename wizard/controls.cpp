/*
 * Implements the shared widgets and the factories that give buttons, labels and icons a common
 * look. Styling is passed on as a "look" property, and the fade state of a widget is kept in
 * dynamic properties on that widget. The busy indicator follows its enabled state, so pages start
 * or stop it by enabling or disabling it or a parent.
 */
#include "controls.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSvgRenderer>
#include <QUrl>
#include <QVariantAnimation>

namespace velmora::wizard {
namespace {

// State lives on the widget as properties, so the static helper needs no table of widgets and
// nothing to clean up when one is destroyed.
constexpr char kShownProperty[] = "velmoraShown";
constexpr char kFadeProperty[] = "velmoraFade";

}  // namespace

void VisibilityHelper::SetVisible(QWidget* widget, bool visible) {
  widget->setProperty(kShownProperty, visible);
  // Each call takes the next number and its fade remembers it. If hide gets 1 and a show follows
  // with 2, the end of fade 1 sees 2 and leaves the widget alone.
  const int fadeNumber = widget->property(kFadeProperty).toInt() + 1;
  widget->setProperty(kFadeProperty, fadeNumber);
  // Set at once and not when the fade ends, since a widget fading out is still on screen and would
  // take clicks.
  widget->setAttribute(Qt::WA_TransparentForMouseEvents, !visible);
  if (visible && !widget->isVisible()) widget->show();

  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(widget);
    // A new effect begins at the opposite end of the fade. After a hide the effect stays at 0, so
    // the next show finds it and continues from there.
    effect->setOpacity(visible ? 0.0 : 1.0);
    widget->setGraphicsEffect(effect);
  }
  for (auto* running : effect->findChildren<QPropertyAnimation*>()) {
    running->stop();
    running->deleteLater();
  }
  auto* fade = new QPropertyAnimation(effect, "opacity", effect);
  fade->setDuration(kFadeMs);
  // Starting from the current opacity avoids a jump: a fade in that is reversed at 0.4 runs from
  // 0.4 down to 0.
  fade->setStartValue(effect->opacity());
  fade->setEndValue(visible ? 1.0 : 0.0);
  QObject::connect(fade, &QPropertyAnimation::finished, widget, [widget, fadeNumber] {
    // Only the last fade decides; an earlier one may end after a newer began.
    if (widget->property(kFadeProperty).toInt() != fadeNumber) return;
    if (widget->property(kShownProperty).toBool())
      widget->setGraphicsEffect(nullptr);  // draw directly again once opaque
    else
      widget->hide();
  });
  QObject::connect(fade, &QPropertyAnimation::finished, fade, &QObject::deleteLater);
  fade->start();
}

// A widget that never went through SetVisible has no stored target, so its real visibility is the
// answer.
bool VisibilityHelper::IsShown(const QWidget* widget) {
  const QVariant shown = widget->property(kShownProperty);
  return shown.isValid() ? shown.toBool() : widget->isVisible();
}

WorkingHyperlink::WorkingHyperlink(const QString& text, QWidget* parent) : QPushButton(ButtonText(text), parent) {
  setProperty("look", "link");
  setCursor(Qt::PointingHandCursor);
  setFlat(true);
  connect(this, &QPushButton::clicked, this, &WorkingHyperlink::open);
}

void WorkingHyperlink::open() {
  if (address_.isEmpty()) return;
  QDesktopServices::openUrl(QUrl(address_));  // a failure is ignored
}

ViewboxLoading::ViewboxLoading(QWidget* parent) : QWidget(parent), rotation_(new QVariantAnimation(this)) {
  setFixedSize(36, 36);
  rotation_->setStartValue(0.0);
  rotation_->setEndValue(360.0);
  rotation_->setDuration(500);
  rotation_->setLoopCount(-1);
  connect(rotation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    angle_ = value.toReal();
    update();
  });
  updateSpinning();
}

bool ViewboxLoading::isSpinning() const { return rotation_->state() == QAbstractAnimation::Running; }

// Qt also sends this event when a parent is enabled or disabled, so the indicator follows its
// page.
void ViewboxLoading::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) updateSpinning();
  QWidget::changeEvent(event);
}

void ViewboxLoading::updateSpinning() {
  if (isEnabled())
    rotation_->start();
  else
    rotation_->stop();
  update();
}

void ViewboxLoading::paintEvent(QPaintEvent*) {
  if (!isEnabled()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The 4 pixel pen reaches 2 pixels beyond the box, so the inset keeps the ring inside the
  // widget.
  const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
  painter.setPen(QPen(QColor("#E1E6EE"), 4));
  painter.drawEllipse(box);
  painter.setPen(QPen(QColor("#2B59C3"), 4, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arcs in sixteenths of a degree, counterclockwise. Negating the angle turns the arc
  // clockwise: 90 degrees starts at -1440, and the span of 1600 covers 100 degrees.
  painter.drawArc(box, static_cast<int>(-angle_ * 16), 100 * 16);
}

ExtendedTextBox::ExtendedTextBox(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

SvgImage::SvgImage(const QString& resource, QSize size, QWidget* parent)
    : QWidget(parent), resource_(resource), renderer_(new QSvgRenderer(resource, this)) {
  setFixedSize(size);
  setAttribute(Qt::WA_TranslucentBackground);
}

void SvgImage::setResource(const QString& resource) {
  resource_ = resource;
  renderer_->load(resource);
  update();
}

void SvgImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  renderer_->render(&painter, QRectF(rect()));
}

QString ButtonText(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

QPushButton* MakeButton(const QString& text, const char* look, QWidget* parent) {
  auto* button = new QPushButton(ButtonText(text), parent);
  button->setProperty("look", look);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// The text is not passed through ButtonText, because a QLabel without a buddy shows "&" as it is.
QLabel* MakeLabel(const QString& text, const char* look, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setProperty("look", look);
  label->setWordWrap(true);
  return label;
}

QIcon SvgIcon(const QString& resource, QSize size) {
  QSvgRenderer renderer(resource);
  // Twice the size for sharp icons on dense screens: 16x16 is painted as 32x32 pixels, and the
  // ratio set after painting makes it count as 16x16 again.
  QPixmap pixmap(size * 2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  painter.end();
  pixmap.setDevicePixelRatio(2);
  return QIcon(pixmap);
}

}  // namespace velmora::wizard
