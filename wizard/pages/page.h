// The base of every wizard page: a styled widget named after its class,
// with the shared layout: the page's content in a column that scrolls when
// the window is too small for it, and a footer whose right end holds the
// page's main buttons at the same place on every page.
#pragma once

#include <QList>
#include <QMargins>
#include <QWidget>
#include <stdexcept>

class QAbstractButton;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace velmora::wizard {

class Page : public QWidget {
  Q_OBJECT
 public:
  // Margins of the content at the window's full size; they shrink with a
  // smaller window but leave room for the back and close buttons.
  static constexpr QMargins kMargins{64, 64, 64, 16};
  static constexpr int kFooterBottom = 40;

  explicit Page(const char* name, QWidget* parent = nullptr);

  // The button that Enter presses on this page; none when it has none or
  // that button cannot be pressed now.
  QAbstractButton* defaultButton() const;
  void setDefaultButton(QAbstractButton* button);
  // The controls Tab visits, in reading order: the content, then the footer.
  QList<QWidget*> focusOrder() const;
  // The buttons, check boxes and labelled fields that get accelerators.
  QList<QWidget*> acceleratedControls() const;
  // Scrolls the content so that the widget is in view (when it is inside).
  void ensureVisible(QWidget* widget);
  QScrollArea* scrollArea() const { return scroll_; }
  QWidget* footerBar() const { return footerBar_; }

 protected:
  // The page's main column, inside the scrolled area.
  QVBoxLayout* column();
  // Margins of the column at the window's full size (instead of kMargins).
  void setColumnMargins(const QMargins& margins);
  // The bottom row; add the main buttons with addMainButton.
  QHBoxLayout* footer();
  // Puts the button at the footer's right end (several: left to right).
  void addMainButton(QAbstractButton* button);
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildFrame();
  void fitMargins();
  QWidget* content_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QWidget* footerBar_ = nullptr;
  QHBoxLayout* footer_ = nullptr;
  QHBoxLayout* mainButtons_ = nullptr;
  QAbstractButton* default_ = nullptr;
  QMargins margins_ = kMargins;
};

// A page that the controller may prepare only once.
class InvalidOperation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace velmora::wizard
