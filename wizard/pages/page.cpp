/*
 * Builds a wizard page as a scrolling column above an optional fixed footer, and works out which
 * controls take the focus and the accelerators. The frame is made on demand: column() and footer()
 * both go through buildFrame(), and addMainButton() goes through footer(). Changes of size or
 * margins and a new footer end in fitMargins(). Without a frame, the control lists cover the whole
 * page instead.
 */
#include "page.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "controls.h"

namespace velmora::wizard {
namespace {

// The window's full size, at which the margins are as given.
constexpr int kFullWidth = 970;
constexpr int kFullHeight = 660;
constexpr int kMinimumSide = 16;
constexpr int kBelowChrome = 56;  // the back and close buttons end at 52
constexpr int kMinimumBottom = 12;

int Scaled(int value, double scale) { return static_cast<int>(std::lround(value * scale)); }

QList<QWidget*> Focusable(const QWidget* within) {
  QList<QWidget*> widgets;
  for (QWidget* widget : within->findChildren<QWidget*>())
    if (TakesTabFocus(widget)) widgets << widget;
  return InReadingOrder(widgets, within);
}

QList<QWidget*> Accelerated(const QWidget* within, const QWidget* page) {
  QList<QWidget*> controls;
  for (QWidget* widget : within->findChildren<QWidget*>()) {
    // Tested against the page, not the screen, so the controls of a page still hidden count too,
    // while one hidden inside it does not.
    if (!widget->isVisibleTo(page)) continue;
    auto* button = qobject_cast<QAbstractButton*>(widget);
    auto* label = qobject_cast<QLabel*>(widget);
    // A label counts only with a buddy, the control its letter leads to.
    if ((button && !button->text().isEmpty()) || (label && label->buddy())) controls << widget;
  }
  return InReadingOrder(controls, within);
}

}  // namespace

Page::Page(const char* name, QWidget* parent) : QWidget(parent) {
  setObjectName(QString::fromLatin1(name));
  setProperty("page", true);
  // A QWidget subclass paints a style sheet background only with this attribute.
  setAttribute(Qt::WA_StyledBackground);
}

void Page::buildFrame() {
  // Later calls keep the first frame.
  if (scroll_) return;
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("pageScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  // Keeps the scroll area itself from becoming a Tab stop.
  scroll_->setFocusPolicy(Qt::NoFocus);
  content_ = new QWidget();
  content_->setObjectName("pageContent");
  column_ = new QVBoxLayout(content_);
  column_->setSpacing(16);
  scroll_->setWidget(content_);
  root->addWidget(scroll_, 1);
  fitMargins();
}

QVBoxLayout* Page::column() {
  buildFrame();
  return column_;
}

void Page::setColumnMargins(const QMargins& margins) {
  margins_ = margins;
  fitMargins();
}

QHBoxLayout* Page::footer() {
  buildFrame();
  if (!footer_) {
    footerBar_ = new QWidget(this);
    footerBar_->setObjectName("pageFooter");
    footer_ = new QHBoxLayout(footerBar_);
    footer_->setSpacing(12);
    // Pushes the main buttons to the right edge; what a caller appends to the footer later lands
    // to their right.
    footer_->addStretch(1);
    mainButtons_ = new QHBoxLayout();
    mainButtons_->setSpacing(12);
    footer_->addLayout(mainButtons_);
    // The cast needs the root layout from buildFrame(), so a page with a footer must not install
    // another layout first.
    static_cast<QVBoxLayout*>(layout())->addWidget(footerBar_);
    fitMargins();
  }
  return footer_;
}

void Page::addMainButton(QAbstractButton* button) {
  footer();
  mainButtons_->addWidget(button);
}

void Page::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitMargins();
}

// At full size the margins are the page's own; a smaller window takes them
// down in proportion, never below what the chrome and the edges need.
void Page::fitMargins() {
  // A resize or new margins may come before the frame exists; buildFrame() then applies the stored
  // margins.
  if (!column_) return;
  // The tighter direction decides, and 1.0 caps it: 776 x 594 gives min(1, 0.8, 0.9) = 0.8. A top
  // margin of 100 becomes 80, while 60 gives 48 and is raised to 56. The column's bottom margin
  // has no minimum.
  const double scale = std::min({1.0, width() / double(kFullWidth), height() / double(kFullHeight)});
  const QMargins m = margins_;
  column_->setContentsMargins(std::max(kMinimumSide, Scaled(m.left(), scale)),
                              std::max(kBelowChrome, Scaled(m.top(), scale)),
                              std::max(kMinimumSide, Scaled(m.right(), scale)), Scaled(m.bottom(), scale));
  if (footer_) {
    // The same place on every page: the shared margins, not the page's.
    const int side = std::max(kMinimumSide, Scaled(kMargins.right(), scale));
    footer_->setContentsMargins(side, 8, side, std::max(kMinimumBottom, Scaled(kFooterBottom, scale)));
  }
}

QAbstractButton* Page::defaultButton() const { return default_; }

void Page::setDefaultButton(QAbstractButton* button) { default_ = button; }

QList<QWidget*> Page::focusOrder() const {
  if (!content_) return Focusable(this);
  // Content first, then footer, whereas acceleratedControls() starts with the footer.
  QList<QWidget*> order = Focusable(content_);
  if (footerBar_) order += Focusable(footerBar_);
  return order;
}

QList<QWidget*> Page::acceleratedControls() const {
  if (!content_) return Accelerated(this, this);
  // The main buttons choose first, so that they keep their letters.
  QList<QWidget*> controls;
  if (footerBar_) controls = Accelerated(footerBar_, this);
  controls += Accelerated(content_, this);
  return controls;
}

void Page::ensureVisible(QWidget* widget) {
  // Footer controls lie outside the scrolled content and need no scrolling.
  if (scroll_ && widget && content_->isAncestorOf(widget)) scroll_->ensureWidgetVisible(widget, 8, 8);
}

}  // namespace velmora::wizard
