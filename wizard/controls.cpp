#include "controls.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSvgRenderer>
#include <QUrl>
#include <QVariantAnimation>
#include <algorithm>

#include "style.h"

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
  setAutoDefault(true);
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
  const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
  painter.setPen(QPen(Colour("track"), 4));
  painter.drawEllipse(box);
  painter.setPen(QPen(Colour("accent"), 4, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(box, static_cast<int>(-angle_ * 16), 100 * 16);
}

ExtendedTextBox::ExtendedTextBox(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setTabChangesFocus(true);  // Tab leaves the box; the arrows and page keys scroll it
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

QString PlainText(const QString& shown) {
  QString plain;
  plain.reserve(shown.size());
  for (qsizetype i = 0; i < shown.size(); ++i) {
    if (shown[i] == QLatin1Char('&') && i + 1 < shown.size()) ++i;  // "&&" is one "&", "&x" is "x"
    plain += shown[i];
  }
  return plain;
}

QChar AcceleratorOf(const QString& shown) {
  for (qsizetype i = 0; i + 1 < shown.size(); ++i) {
    if (shown[i] != QLatin1Char('&')) continue;
    if (shown[i + 1] != QLatin1Char('&')) return shown[i + 1].toLower();
    ++i;
  }
  return {};
}

namespace {

QString ShownText(const QWidget* control) {
  if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
  return {};
}

void SetShownText(QWidget* control, const QString& text) {
  if (ShownText(control) == text) return;  // keeps the registered shortcut
  if (auto* button = qobject_cast<QAbstractButton*>(control))
    button->setText(text);
  else if (auto* label = qobject_cast<QLabel*>(control))
    label->setText(text);
}

// Where in `plain` the accelerator goes: a free first letter of a word,
// else any free letter or digit; -1 when every one is taken.
qsizetype ChooseAccelerator(const QString& plain, const QString& used) {
  auto free = [&](qsizetype i) { return plain[i].isLetterOrNumber() && !used.contains(plain[i].toLower()); };
  for (qsizetype i = 0; i < plain.size(); ++i) {
    const bool wordStart = i == 0 || !plain[i - 1].isLetterOrNumber();
    if (wordStart && free(i)) return i;
  }
  for (qsizetype i = 0; i < plain.size(); ++i)
    if (free(i)) return i;
  return -1;
}

}  // namespace

void AssignAccelerators(const QList<QWidget*>& controls) {
  QString used;
  for (QWidget* control : controls) {
    const QString plain = PlainText(ShownText(control));
    const qsizetype at = ChooseAccelerator(plain, used);
    if (at < 0) {
      SetShownText(control, ButtonText(plain));
      continue;
    }
    used += plain[at].toLower();
    SetShownText(control, ButtonText(plain.left(at)) + QLatin1Char('&') + ButtonText(plain.mid(at)));
  }
}

QList<QWidget*> InReadingOrder(QList<QWidget*> widgets, const QWidget* reference) {
  auto rect = [reference](const QWidget* widget) {
    return QRect(widget->mapTo(reference, QPoint(0, 0)), widget->size());
  };
  std::stable_sort(widgets.begin(), widgets.end(),
                   [&](const QWidget* a, const QWidget* b) { return rect(a).top() < rect(b).top(); });
  QList<QWidget*> ordered;
  qsizetype rowStart = 0;
  int rowMiddle = 0;
  auto closeRow = [&](qsizetype end) {
    std::stable_sort(ordered.begin() + rowStart, ordered.begin() + end,
                     [&](const QWidget* a, const QWidget* b) { return rect(a).left() < rect(b).left(); });
    rowStart = end;
  };
  for (QWidget* widget : widgets) {
    const QRect r = rect(widget);
    if (!ordered.isEmpty() && r.top() >= rowMiddle) closeRow(ordered.size());
    if (rowStart == ordered.size()) rowMiddle = r.center().y();
    ordered.append(widget);
  }
  closeRow(ordered.size());
  return ordered;
}

bool TakesTabFocus(const QWidget* widget) {
  if (!widget->isVisible() || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy())
    return false;
  // A row of exclusive buttons (the agreement tabs) is one stop: its chosen
  // button; the arrow keys go from one to the next.
  auto* button = qobject_cast<const QAbstractButton*>(widget);
  return !button || !button->autoExclusive() || button->isChecked();
}

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), horizontal_(horizontalSpacing), vertical_(verticalSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const {
  // One row of at most the maximum columns.
  int width = 0, height = 0, inRow = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    if (maximumColumns_ > 0 && inRow == maximumColumns_) break;
    width += (inRow > 0 ? horizontal_ : 0) + item->sizeHint().width();
    height = std::max(height, item->sizeHint().height());
    ++inRow;
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::columnsAt(int width) const {
  int columns = 0, x = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const int next = x + (columns > 0 ? horizontal_ : 0) + item->sizeHint().width();
    if ((columns > 0 && next > width) || (maximumColumns_ > 0 && columns == maximumColumns_)) break;
    x = next;
    ++columns;
  }
  return columns;
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x(), y = area.y(), rowHeight = 0, inRow = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize size = item->sizeHint();
    const bool full = maximumColumns_ > 0 && inRow == maximumColumns_;
    if (inRow > 0 && (full || x + horizontal_ + size.width() > area.right() + 1)) {
      x = area.x();
      y += rowHeight + vertical_;
      rowHeight = 0;
      inRow = 0;
    }
    if (inRow > 0) x += horizontal_;
    if (apply) item->setGeometry(QRect(QPoint(x, y), size));
    x += size.width();
    rowHeight = std::max(rowHeight, size.height());
    ++inRow;
  }
  return y + rowHeight - rect.y() + contentsMargins().bottom();
}

QPixmap RenderSvg(const QString& resource, QSize size, qreal ratio) {
  QSvgRenderer renderer(resource);
  QPixmap pixmap(size * ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  painter.end();
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QPixmap Tinted(const QPixmap& picture, const QColor& colour) {
  QPixmap tinted(picture.size());
  tinted.setDevicePixelRatio(picture.devicePixelRatio());
  tinted.fill(Qt::transparent);
  QPainter painter(&tinted);
  painter.drawPixmap(0, 0, picture);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRect(QPoint(), picture.deviceIndependentSize().toSize()), colour);
  return tinted;
}

QPixmap Greyed(const QPixmap& picture) {
  QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Lighter grey of the same brightness order, a little see-through.
      const int grey = 150 + qGray(line[x]) * 90 / 255;
      line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 3 / 4);
    }
  }
  QPixmap greyed = QPixmap::fromImage(image);
  greyed.setDevicePixelRatio(picture.devicePixelRatio());
  return greyed;
}

QPushButton* MakeButton(const QString& text, const char* look, QWidget* parent) {
  auto* button = new QPushButton(ButtonText(text), parent);
  button->setProperty("look", look);
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoDefault(true);  // Enter presses the button that has the focus
  return button;
}

// The text is not passed through ButtonText, because a QLabel without a buddy shows "&" as it is.
QLabel* MakeLabel(const QString& text, const char* look, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setProperty("look", look);
  label->setWordWrap(true);
  return label;
}

QIcon SvgIcon(const QString& resource, QSize size) { return QIcon(RenderSvg(resource, size, 2)); }

}  // namespace velmora::wizard
