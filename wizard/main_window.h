// The wizard window: a frameless 970 x 660 window with the page presenter,
// the page history with its back button, the close button and the overlay
// layer for front pages and questions.
#pragma once

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class QAbstractAnimation;
class QPushButton;

namespace velmora::wizard {

class PageQuestion;

enum class CloseButtonStyle { Silver = 0, White = 1, Disabled = 2, Enabled = 3 };

// A page that chooses the look of the close button while it is shown.
class IPageWithCustomCloseButton {
 public:
  virtual CloseButtonStyle GetCloseButtonStyle() const = 0;

 protected:
  ~IPageWithCustomCloseButton() = default;
};

// A front page with its own answer to the Escape key.
class IPageWithEscape {
 public:
  virtual void escapePressed() = 0;

 protected:
  ~IPageWithEscape() = default;
};

enum class PageDirection { None, Forward, Back };

// Shows one page at a time. Forward slides the old page out to the left
// while the new one comes in from the right, Back the opposite (0.25 s,
// easing in and out); without a direction the pages cross-fade (0.15 s).
class ViewPresenter : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSlideMs = 250;
  static constexpr int kCrossFadeMs = 150;

  explicit ViewPresenter(QWidget* parent = nullptr);
  void setPage(QWidget* page, PageDirection direction);
  QWidget* page() const { return page_; }
  bool isAnimating() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void finishTransition();
  QPointer<QWidget> page_;
  QPointer<QWidget> leaving_;
  QPointer<QAbstractAnimation> transition_;
};

// The focus mark of a window: a ring a little outside the control that has
// the focus, dark on the page's white, drawn above everything else of the
// window. It shows once the user works with the keyboard and goes with the
// first click, as the desktop's focus cues do, and it follows the control
// when the control or one of its parents moves.
class FocusRing : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kGap = 3;
  static constexpr int kPen = 2;

  explicit FocusRing(QWidget* window);
  QWidget* target() const { return target_; }
  bool keyboardCues() const { return keyboardCues_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow(QWidget* target);  // null: no ring
  void refresh();
  void place();
  QPointer<QWidget> target_;
  QList<QPointer<QWidget>> watched_;
  bool keyboardCues_ = false;
};

class Page;

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 970;
  static constexpr int kHeight = 660;

  explicit MainWindow(QWidget* parent = nullptr);

  // The window's size for a screen area: 970 x 660, less in each direction
  // where the area is smaller (the pages then scroll what does not fit).
  static QSize FittedSize(const QSize& available);
  // Sizes the window for its screen's free area and centres it there.
  void placeOnScreen();

  // Makes `page` a (hidden) page of this window, owned by it.
  void adoptPage(QWidget* page);
  void showPage(QWidget* page, PageDirection direction = PageDirection::None);
  void showNextPage(QWidget* page);  // pushes the current page on the history
  void goBack();
  void clearHistory();
  void showFrontPage(QWidget* page, bool closeAllowed);
  void hideFrontPage(QWidget* page);
  void askQuestion(const QString& text, int id);
  void setCloseButtonStyle(CloseButtonStyle style);

  QWidget* currentPage() const { return presenter_->page(); }
  const QList<QWidget*>& history() const { return history_; }
  QList<QWidget*> frontPages() const;
  QWidget* topFrontPage() const;
  PageQuestion* questionPage() const { return question_; }
  QPushButton* backButton() const { return back_; }
  QPushButton* closeButton() const { return close_; }
  CloseButtonStyle closeButtonLook() const { return look_; }
  ViewPresenter* presenter() const { return presenter_; }
  FocusRing* focusRing() const { return ring_; }
  // The page the user works on: the topmost front page, else the current one.
  Page* activePage() const;
  // The controls Tab visits now, in order: back, the page's, close.
  QList<QWidget*> focusChain() const;
  // Whether the user works with the keyboard (the focus ring shows then).
  bool keyboardCues() const { return ring_->keyboardCues(); }

 signals:
  void questionAnsweredYes(int id);
  void questionAnsweredNo(int id);
  void closing(bool* cancel);
  void closed();
  void pageShown(QWidget* page);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  struct FrontPage {
    QWidget* page;
    bool closeAllowed;
  };
  void answerQuestion(bool yes);
  void escapePressed();
  void backPressed();
  void updateChrome();
  void applyPageCloseStyle(QWidget* page);
  // Gives the page that the user now works on its accelerators and the
  // focus: its default button, else its first control.
  void settleActivePage();
  void pressDefaultButton();
  void focusChanged(QWidget* now);

  ViewPresenter* presenter_;
  QWidget* gridQuestions_;
  QPushButton* back_;
  QPushButton* close_;
  PageQuestion* question_;
  FocusRing* ring_;
  QList<QWidget*> history_;
  QList<FrontPage> front_;
  CloseButtonStyle look_ = CloseButtonStyle::Silver;
  bool dragging_ = false;
  QPoint dragOffset_;
};

}  // namespace velmora::wizard
