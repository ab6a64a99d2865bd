// Small controls shared by the pages: fades, links, the busy indicator,
// read-only text, SVG images and the look of buttons.
#pragma once

#include <QLabel>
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

// A text for a button or check box: "&" shows as itself, not as a shortcut mark.
QString ButtonText(QString text);

// Buttons of the shared look; the style sheet selects on the "look" property.
QPushButton* MakeButton(const QString& text, const char* look, QWidget* parent);
QLabel* MakeLabel(const QString& text, const char* look, QWidget* parent);
QIcon SvgIcon(const QString& resource, QSize size);

}  // namespace velmora::wizard
