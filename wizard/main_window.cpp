/*
 * Implements the frameless wizard window and its two layers: a presenter that slides or fades
 * between ordinary pages, and above it a stack of front pages for questions, errors and results.
 * showNextPage() and goBack() keep the history behind the Back button, while front_ holds the
 * stack, whose topmost page alone takes input. A change to either has to be followed by
 * updateChrome(), which derives from them what is enabled, visible and on top. settleActivePage()
 * then puts the focus on the page in use, and a focus ring follows it while the keyboard is used.
 * Closing is put to the outside through a signal whose receiver may refuse.
 */
#include "main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QEasingCurve>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QWindow>
#include <algorithm>

#include "controls.h"
#include "pages/page.h"
#include "pages/page_message.h"
#include "style.h"
#include "texts.h"

namespace velmora::wizard {

ViewPresenter::ViewPresenter(QWidget* parent) : QWidget(parent) { setObjectName("ViewPresenter"); }

bool ViewPresenter::isAnimating() const { return transition_ && transition_->state() == QAbstractAnimation::Running; }

// Makes `page` the current one and animates the change. The page that is already current is left
// alone, and the very first page appears without a transition because there is nothing to leave.
void ViewPresenter::setPage(QWidget* page, PageDirection direction) {
  if (page == page_) return;
  // A page change can arrive while the last one is still moving. stop() doesn't emit finished()
  // for an animation cut short, so the clean-up is called by hand; otherwise the page that was
  // leaving would stay visible halfway out.
  if (transition_) {
    transition_->stop();
    finishTransition();
  }
  QWidget* old = page_;
  page_ = page;
  page->setParent(this);
  page->setGeometry(rect());
  page->setEnabled(true);
  page->show();
  page->raise();
  if (!old) return;
  // Disabled at once, so that clicks and keys during the animation can't reach the page on its way
  // out.
  old->setEnabled(false);
  leaving_ = old;

  if (direction == PageDirection::None) {
    auto* effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(0.0);
    // The page takes ownership of the effect; finishTransition() removes it, which also deletes
    // it.
    page->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(kCrossFadeMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    transition_ = fade;
  } else {
    // Forward: the old page leaves to the left, the new one comes from the right.
    const int width = this->width();
    // With a width of 800, Forward gives 800: the new page moves from x = 800 to 0 and the old one
    // from 0 to -800. Back gives -800, which mirrors both movements.
    const int shift = direction == PageDirection::Forward ? width : -width;
    auto* group = new QParallelAnimationGroup(this);
    auto* in = new QPropertyAnimation(page, "pos", group);
    in->setStartValue(QPoint(shift, 0));
    in->setEndValue(QPoint(0, 0));
    auto* out = new QPropertyAnimation(old, "pos", group);
    out->setStartValue(QPoint(0, 0));
    out->setEndValue(QPoint(-shift, 0));
    for (auto* slide : {in, out}) {
      slide->setDuration(kSlideMs);
      slide->setEasingCurve(QEasingCurve::InOutQuad);  // accelerates the first half, decelerates the second
      group->addAnimation(slide);
    }
    // Puts the new page at its starting point right away, as it was already shown at (0, 0) above.
    page->move(shift, 0);
    transition_ = group;
  }
  connect(transition_, &QAbstractAnimation::finished, this, &ViewPresenter::finishTransition);
  transition_->start(QAbstractAnimation::DeleteWhenStopped);
}

// Brings both pages to rest, after a finished animation as well as after one cut short by
// setPage(). The old page is moved back to the origin while hidden, because the slide left it
// outside the presenter.
void ViewPresenter::finishTransition() {
  if (leaving_ && leaving_ != page_) {
    leaving_->hide();
    leaving_->move(0, 0);
  }
  leaving_ = nullptr;
  if (page_) {
    page_->setGraphicsEffect(nullptr);
    page_->setGeometry(rect());
  }
}

void ViewPresenter::resizeEvent(QResizeEvent*) {
  // During a slide the animation controls the position, so setting the geometry here would make
  // the page jump. finishTransition() applies the new size afterwards.
  if (page_ && !isAnimating()) page_->setGeometry(rect());
}

// The ring is a widget laid over the window, so it must let clicks through and must not take the
// focus itself. The filter on the application lets it see the events of all widgets without being
// installed on each one.
FocusRing::FocusRing(QWidget* window) : QWidget(window) {
  setObjectName("focusRing");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  hide();
  connect(qApp, &QApplication::focusChanged, this, [this] { refresh(); });
  qApp->installEventFilter(this);
}

// The ring is wanted just while the keyboard is in use and the focus lies inside this window; in
// all other cases it follows nothing and hides.
void FocusRing::refresh() {
  QWidget* focused = QApplication::focusWidget();
  follow(keyboardCues_ && focused && parentWidget()->isAncestorOf(focused) ? focused : nullptr);
}

// The list of watched widgets is rebuilt when the target changes, but the ring is placed on each
// call. A null target leaves the list empty and hides the ring.
void FocusRing::follow(QWidget* target) {
  if (target != target_) {
    watched_.clear();
    target_ = target;
    // The control and every parent up to the window: a move of any of them
    // (a sliding page, a scrolled column) moves the control on the window.
    // The application's event filter sees their events.
    for (QWidget* widget = target; widget && widget != parentWidget(); widget = widget->parentWidget())
      watched_.append(widget);
  }
  place();
}

// Watches without interfering: it returns false, so each event goes on to its receiver. A key
// press in this window turns the ring on and a mouse press turns it off; input in other windows
// doesn't count, nor do events sent to objects that aren't widgets.
bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress: {
      auto* widget = qobject_cast<QWidget*>(watched);
      const bool keyboard = event->type() == QEvent::KeyPress;
      if (widget && widget->window() == parentWidget()->window() && keyboard != keyboardCues_) {
        keyboardCues_ = keyboard;
        refresh();
      }
      break;
    }
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::EnabledChange:
      if (watched_.contains(qobject_cast<QWidget*>(watched))) place();
      break;
    default:
      break;
  }
  return false;
}

// Lays the ring around the target in window coordinates. If kGap + kPen were 4, a 40 by 40 button
// at (14, 12) would get a ring widget of 48 by 48 at (10, 8). A target that is hidden or no longer
// inside the window hides the ring.
void FocusRing::place() {
  QWidget* window = parentWidget();
  if (!target_ || !target_->isVisible() || !window->isAncestorOf(target_)) {
    hide();
    return;
  }
  const int outset = kGap + kPen;
  const QRect target(target_->mapTo(window, QPoint(0, 0)), target_->size());
  setGeometry(target.adjusted(-outset, -outset, outset, outset));
  show();
  raise();
  update();
}

void FocusRing::paintEvent(QPaintEvent*) {
  if (!target_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Colour("focus"), kPen));
  painter.setBrush(Qt::NoBrush);
  // A pen draws half its width to each side of the line, so the line is moved inwards by that
  // half; otherwise the outer half would be cut off at the widget's edge.
  const QRectF ring = QRectF(rect()).adjusted(kPen / 2.0, kPen / 2.0, -kPen / 2.0, -kPen / 2.0);
  if (target_->property("look").toString() == QLatin1String("round"))
    painter.drawEllipse(ring);  // the round choices
  else
    painter.drawRoundedRect(ring, 8 + kGap, 8 + kGap);
}

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      presenter_(new ViewPresenter(this)),
      gridQuestions_(new QWidget(this)),
      back_(new QPushButton(this)),
      close_(new QPushButton(this)),
      question_(new PageQuestion()),
      ring_(new FocusRing(this)) {
  setObjectName("MainWindow");
  setAttribute(Qt::WA_StyledBackground);
  setFixedSize(kWidth, kHeight);
  QFont font = this->font();
  font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Open Sans"), QStringLiteral("Noto Sans"),
                    QStringLiteral("Cantarell"), QStringLiteral("DejaVu Sans")});
  setFont(font);
  setStyleSheet(WizardStyleSheet());

  gridQuestions_->setObjectName("gridQuestions");
  // The layer covers the whole window, so it has to let the mouse through to the pages below until
  // showFrontPage() puts something on it.
  gridQuestions_->setAttribute(Qt::WA_TransparentForMouseEvents);

  back_->setObjectName("btnMainPrev");
  back_->setToolTip(PageText("MainWindow", "Back"));
  back_->setAccessibleName(back_->toolTip());
  back_->setIcon(SvgIcon(":/wizard/images/back.svg", {20, 20}));
  back_->setIconSize({20, 20});
  back_->setFixedSize(40, 40);
  back_->setCursor(Qt::PointingHandCursor);
  back_->move(14, 12);
  back_->hide();
  connect(back_, &QPushButton::clicked, this, &MainWindow::backPressed);

  close_->setObjectName("btnMainClose");
  close_->setToolTip(PageText("MainWindow", "Close"));
  close_->setAccessibleName(close_->toolTip());
  close_->setFixedSize(40, 40);
  close_->setIconSize({16, 16});
  close_->setCursor(Qt::PointingHandCursor);
  close_->move(kWidth - 40 - 12, 12);
  connect(close_, &QPushButton::clicked, this, &QWidget::close);
  setCloseButtonStyle(CloseButtonStyle::Silver);

  // One question page is kept for the life of the window and used again for each question.
  question_->setParent(gridQuestions_);
  question_->hide();
  connect(question_, &PageQuestion::yes, this, [this] { answerQuestion(true); });
  connect(question_, &PageQuestion::no, this, [this] { answerQuestion(false); });

  // Window shortcuts work wherever the focus is inside the window, so neither needs a focused
  // button.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &MainWindow::escapePressed);
  auto* altLeft = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
  connect(altLeft, &QShortcut::activated, this, &MainWindow::backPressed);

  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusChanged(now); });
  // Lays out the children once by hand. resizeEvent() doesn't look at its argument, so null is
  // fine here.
  resizeEvent(nullptr);
}

// Each side is limited on its own: on a screen area lower than kHeight the window loses height but
// keeps its full width.
QSize MainWindow::FittedSize(const QSize& available) {
  return {std::min(kWidth, available.width()), std::min(kHeight, available.height())};
}

// Fits the window to the free area of its screen and centres it there. Without a screen, size and
// position stay as they are.
void MainWindow::placeOnScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  setFixedSize(FittedSize(area.size()));
  QRect frame(QPoint(), size());
  frame.moveCenter(area.center());
  move(frame.topLeft());
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The native window exists only once the widget is being shown, so the connection can't be made
  // in the constructor. UniqueConnection keeps repeated showing from adding it again.
  if (QWindow* window = windowHandle())
    connect(window, &QWindow::screenChanged, this, &MainWindow::placeOnScreen, Qt::UniqueConnection);
  // Pages shown before the window was visible were skipped by settleActivePage(), so the focus is
  // set now.
  settleActivePage();
}

// The layers overlap and no layout manages them, so each one gets the window's full area here. The
// raising order matters: the two buttons must lie above the question layer, or it would cover
// them.
void MainWindow::resizeEvent(QResizeEvent*) {
  presenter_->setGeometry(rect());
  gridQuestions_->setGeometry(rect());
  for (const FrontPage& front : front_) front.page->setGeometry(rect());
  question_->setGeometry(rect());
  close_->move(width() - close_->width() - 12, 12);
  gridQuestions_->raise();
  back_->raise();
  close_->raise();
}

// The page the user works on: the topmost front page if there is one, else the current page. The
// result is null when that widget isn't a Page, so callers have to test it.
Page* MainWindow::activePage() const {
  QWidget* page = topFrontPage() ? topFrontPage() : currentPage();
  return dynamic_cast<Page*>(page);
}

QList<QWidget*> MainWindow::focusChain() const {
  QList<QWidget*> chain;
  if (TakesTabFocus(back_)) chain << back_;
  if (Page* page = activePage()) chain += page->focusOrder();
  if (TakesTabFocus(close_)) chain << close_;
  return chain;
}

// Tab follows the reading order of the page the user works on, between the
// back button (top left) and the close button (last), and wraps around.
bool MainWindow::focusNextPrevChild(bool next) {
  const QList<QWidget*> chain = focusChain();
  // Returning true without moving the focus keeps Qt from falling back to its own tab order, which
  // could reach pages that are covered.
  if (chain.isEmpty()) return true;
  const qsizetype count = chain.size();
  const qsizetype at = chain.indexOf(QApplication::focusWidget());
  // With four entries, Tab on the last gives (3 + 1) % 4 = 0 and Backtab on the first gives (0 +
  // 3) % 4 = 3. Focus outside the chain gives -1 and enters at the first or last entry, depending
  // on the direction.
  const qsizetype target = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
  chain[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

// Prepares the page in use for the keyboard: accelerators, then focus on the default button, or on
// the first control when that button can't take it. If the page offers neither, the window itself
// takes the focus, so that Enter still reaches keyPressEvent().
void MainWindow::settleActivePage() {
  Page* page = activePage();
  if (!page || !isVisible()) return;
  AssignAccelerators(page->acceleratedControls());
  QWidget* target = page->defaultButton();
  if (!target || !TakesTabFocus(target)) {
    const QList<QWidget*> order = page->focusOrder();
    target = order.isEmpty() ? nullptr : order.first();
  }
  if (target)
    target->setFocus(Qt::OtherFocusReason);
  else
    setFocus(Qt::OtherFocusReason);
}

// Enter presses the focused push button (they handle it themselves), a
// focused tool button, or else the page's default button.
void MainWindow::pressDefaultButton() {
  auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
  // Checkable buttons are left out, so Enter on a choice goes on to the page's default button
  // instead of toggling the choice.
  if (focused && !focused->isCheckable() && isAncestorOf(focused) && focused->isEnabled()) {
    focused->click();
    return;
  }
  Page* page = activePage();
  QAbstractButton* button = page ? page->defaultButton() : nullptr;
  if (button && button->isVisible() && button->isEnabled()) button->click();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // The Enter key of the number pad carries the keypad modifier, which is masked out here.
  // Combinations such as Ctrl+Enter are left to the base class.
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    pressDefaultButton();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Lets the page bring a control into view when the focus moves to it. A null widget means that the
// focus has left the application.
void MainWindow::focusChanged(QWidget* now) {
  if (!now || !isAncestorOf(now)) return;
  if (Page* page = activePage()) page->ensureVisible(now);
}

// The presenter becomes the parent and so the owner. The page stays hidden until setPage() or
// showFrontPage() shows it.
void MainWindow::adoptPage(QWidget* page) {
  page->setParent(presenter_);
  page->hide();
}

// Changes the page without recording it: a caller that wants Back to return here uses
// showNextPage(). While a front page is open, the focus stays with it.
void MainWindow::showPage(QWidget* page, PageDirection direction) {
  presenter_->setPage(page, direction);
  applyPageCloseStyle(page);
  updateChrome();
  if (front_.isEmpty()) settleActivePage();
  emit pageShown(page);
}

void MainWindow::showNextPage(QWidget* page) {
  // Showing the current page again adds no entry, or Back would seem to do nothing.
  if (QWidget* current = currentPage(); current && current != page) history_.append(current);
  showPage(page, PageDirection::Forward);
}

void MainWindow::goBack() {
  if (history_.isEmpty()) return;
  // The page being left isn't recorded, so there is no way forward except through the page's own
  // buttons.
  QWidget* previous = history_.takeLast();
  showPage(previous, PageDirection::Back);
}

void MainWindow::clearHistory() {
  history_.clear();
  updateChrome();
}

void MainWindow::backPressed() {
  // Alt+Left arrives even when the button is hidden, so the button's visibility decides whether
  // going back is allowed now, for instance not under an open question.
  if (back_->isVisible()) goBack();
}

QList<QWidget*> MainWindow::frontPages() const {
  QList<QWidget*> pages;
  for (const FrontPage& front : front_) pages.append(front.page);
  return pages;
}

QWidget* MainWindow::topFrontPage() const { return front_.isEmpty() ? nullptr : front_.last().page; }

// Puts a page on top of the stack, moving it to the question layer. `closeAllowed` decides whether
// the window's close button is available while this page is topmost.
void MainWindow::showFrontPage(QWidget* page, bool closeAllowed) {
  // A page already in the stack is taken out first, so it is listed once and ends up on top. The
  // i-- makes up for the entries that move down one place after the removal.
  for (qsizetype i = 0; i < front_.size(); ++i)
    if (front_[i].page == page) front_.removeAt(i--);
  front_.append({page, closeAllowed});
  page->setParent(gridQuestions_);
  page->setGeometry(rect());
  page->raise();
  gridQuestions_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  gridQuestions_->show();
  VisibilityHelper::SetVisible(page, true);
  updateChrome();
  settleActivePage();
}

void MainWindow::hideFrontPage(QWidget* page) {
  bool found = false;
  for (qsizetype i = 0; i < front_.size(); ++i)
    if (front_[i].page == page) {
      front_.removeAt(i--);
      found = true;
    }
  // A page that isn't in the stack is ignored, so callers may hide it without knowing whether it
  // was shown.
  if (!found) return;
  VisibilityHelper::SetVisible(page, false);
  // Once the last front page is gone, the layer has to let clicks through to the ordinary pages
  // again.
  if (front_.isEmpty()) gridQuestions_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  updateChrome();
  settleActivePage();
}

// There is one question page, so a new question replaces the text and id of one still open.
// Closing isn't allowed on it: the user answers Yes or No, and Escape counts as No.
void MainWindow::askQuestion(const QString& text, int id) {
  question_->setQuestion(text, id);
  showFrontPage(question_, false);
}

void MainWindow::answerQuestion(bool yes) {
  // Read before the signals, since a handler may put a new id on the page. If the answer to
  // question 2 leads to question 3, the ids differ below and the page stays open.
  const int id = question_->questionId();
  if (yes)
    emit questionAnsweredYes(id);
  else
    emit questionAnsweredNo(id);
  // The handler may have asked the next question on the same page.
  if (question_->questionId() == id) hideFrontPage(question_);
}

// Escape answers an open question with No, then offers itself to a front page that handles it, and
// otherwise closes the window, which still goes through the closing signal.
void MainWindow::escapePressed() {
  QWidget* top = topFrontPage();
  if (top == question_) {
    answerQuestion(false);
    return;
  }
  if (auto* handler = dynamic_cast<IPageWithEscape*>(top)) {
    handler->escapePressed();
    return;
  }
  close();
}

// Brings the window's controls in line with history_ and front_. Just the topmost front page is
// enabled, the ordinary pages are disabled while one is open, and Back needs both a history and an
// empty stack. The ring is raised last so that nothing covers it.
void MainWindow::updateChrome() {
  for (qsizetype i = 0; i < front_.size(); ++i) front_[i].page->setEnabled(i == front_.size() - 1);
  presenter_->setEnabled(front_.isEmpty());
  back_->setVisible(!history_.isEmpty() && front_.isEmpty());
  if (!front_.isEmpty())
    setCloseButtonStyle(front_.last().closeAllowed ? CloseButtonStyle::Enabled : CloseButtonStyle::Disabled);
  else if (currentPage())
    applyPageCloseStyle(currentPage());
  back_->raise();
  close_->raise();
  ring_->raise();
}

void MainWindow::applyPageCloseStyle(QWidget* page) {
  // While a front page is open it alone decides about the close button; a page change beneath it
  // must not bring a disabled button back.
  if (!front_.isEmpty()) return;
  auto* custom = dynamic_cast<IPageWithCustomCloseButton*>(page);
  setCloseButtonStyle(custom ? custom->GetCloseButtonStyle() : CloseButtonStyle::Silver);
}

// Silver and White choose the look and also make the button usable. Disabled and Enabled change
// just its availability and leave the look as it was.
void MainWindow::setCloseButtonStyle(CloseButtonStyle style) {
  switch (style) {
    case CloseButtonStyle::Silver:
    case CloseButtonStyle::White: {
      look_ = style;
      const bool white = style == CloseButtonStyle::White;
      close_->setProperty("closeLook", white ? "White" : "Silver");
      close_->setIcon(SvgIcon(white ? ":/wizard/images/close_white.svg" : ":/wizard/images/close.svg", {16, 16}));
      // Qt doesn't apply a style sheet again when a property used in its selectors changes, so the
      // button is polished anew to pick up closeLook.
      close_->style()->unpolish(close_);
      close_->style()->polish(close_);
      close_->setEnabled(true);
      close_->show();
      break;
    }
    case CloseButtonStyle::Disabled:
      close_->setEnabled(false);
      close_->hide();
      break;
    case CloseButtonStyle::Enabled:
      close_->setEnabled(true);
      close_->show();
      break;
  }
}

// The receiver writes its refusal through the pointer while the signal is being emitted. The
// connection therefore has to be direct: a queued one would write to a local variable that no
// longer exists. closed() follows just when the close went through.
void MainWindow::closeEvent(QCloseEvent* event) {
  bool cancel = false;
  emit closing(&cancel);
  if (cancel) {
    event->ignore();
    return;
  }
  event->accept();
  emit closed();
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // The window manager moves the window where it can; elsewhere we follow the mouse.
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  dragging_ = true;
  // Keeps the distance from the window's corner to the pointer. Pressed at (500, 300) on a window
  // at (400, 250) it is (100, 50), so a pointer moved to (510, 300) puts the window at (410, 250).
  dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  // Runs just when the system didn't take over the move; the button is tested too, in case its
  // release never arrived here.
  if (dragging_ && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - dragOffset_);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}

}  // namespace velmora::wizard
