// Small controls shared by the pages: fades, links, the busy indicator,
// read-only text, SVG images and the look of buttons.
#pragma once

#include <QLabel>
#include <QLayout>
#include <QList>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

class QSvgRenderer;
class QVariantAnimation;

namespace velmora::wizard {

// Fades a widget in or out over 150 ms; a hidden widget ignores the mouse.
// The target state is known at once (IsShown), the animation only follows.
class VisibilityHelper {
 public:
  static constexpr int kFadeMs = 150;
  static void SetVisible(QWidget* widget, bool visible);
  static bool IsShown(const QWidget* widget);
};

// A button that looks like a link and opens its address through the
// desktop (nothing when the address is empty; failures are ignored).
class WorkingHyperlink : public QPushButton {
  Q_OBJECT
 public:
  explicit WorkingHyperlink(const QString& text = {}, QWidget* parent = nullptr);
  void setAddress(const QString& address) { address_ = address; }
  const QString& address() const { return address_; }

 private:
  void open();
  QString address_;
};

// The rotating busy indicator: a full turn every 0.5 s while enabled.
class ViewboxLoading : public QWidget {
  Q_OBJECT
 public:
  explicit ViewboxLoading(QWidget* parent = nullptr);
  bool isSpinning() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateSpinning();
  QVariantAnimation* rotation_;
  qreal angle_ = 0;
};

// A read-only, wrapping text box.
class ExtendedTextBox : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit ExtendedTextBox(QWidget* parent = nullptr);
};

// An SVG image from the module's resources, drawn at the widget's size.
class SvgImage : public QWidget {
  Q_OBJECT
 public:
  explicit SvgImage(const QString& resource, QSize size, QWidget* parent = nullptr);
  void setResource(const QString& resource);
  const QString& resource() const { return resource_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString resource_;
  QSvgRenderer* renderer_;
};

// Button and check box texts carry their accelerator as Qt marks it: "&"
// before the letter, "&&" for an "&" of the text.
// The text with every "&" of its own doubled: no accelerator yet.
QString ButtonText(QString text);
// A shown text without its accelerator mark: the text's own words.
QString PlainText(const QString& shown);
// The accelerator's letter of a shown text (lower case); null when none.
QChar AcceleratorOf(const QString& shown);
// Gives the controls (buttons, check boxes, labels with a buddy) one
// accelerator each, distinct within the list: the first letter of a word
// that is still free, else any free letter or digit, else none. Earlier
// controls choose first. The words of the texts stay as they are.
void AssignAccelerators(const QList<QWidget*>& controls);

// The widgets as a reader meets them: rows from top to bottom (a widget
// whose top lies above the middle of the row belongs to it), left to right
// within a row; positions are taken relative to `reference`.
QList<QWidget*> InReadingOrder(QList<QWidget*> widgets, const QWidget* reference);
// Whether Tab stops at the widget now: shown, enabled, taking Tab focus.
bool TakesTabFocus(const QWidget* widget);

// Lays its items out in rows, left to right, wrapping where the width ends;
// the height follows the width.
class FlowLayout : public QLayout {
 public:
  FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing);
  ~FlowLayout() override;
  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  // Items per row at most; 0 for as many as fit.
  void setMaximumColumns(int columns) { maximumColumns_ = columns; }
  // How many items the first row holds at this width.
  int columnsAt(int width) const;

 private:
  int arrange(const QRect& rect, bool apply) const;
  QList<QLayoutItem*> items_;
  int horizontal_;
  int vertical_;
  int maximumColumns_ = 0;
};

// An SVG of the resources drawn at `size` (device-independent) for the
// given device pixel ratio.
QPixmap RenderSvg(const QString& resource, QSize size, qreal ratio);
// The picture in one colour, keeping its shape (for icons on grey tiles).
QPixmap Tinted(const QPixmap& picture, const QColor& colour);
// The picture in pale grey, for controls that cannot be used.
QPixmap Greyed(const QPixmap& picture);

// Buttons of the shared look; the style sheet selects on the "look" property.
QPushButton* MakeButton(const QString& text, const char* look, QWidget* parent);
QLabel* MakeLabel(const QString& text, const char* look, QWidget* parent);
QIcon SvgIcon(const QString& resource, QSize size);

}  // namespace velmora::wizard
