// Pages that show a message: the message page (critical error, warning,
// low space), the download-error page and the question page.
#pragma once

#include <QString>

#include "main_window.h"
#include "pages/page.h"

class QLabel;
class QPushButton;

namespace velmora::wizard {

class SvgImage;
class WorkingHyperlink;

class PageMessage : public Page {
  Q_OBJECT
 public:
  enum class ButtonKind { Exit, Next };
  enum class Image { None, Error };

  explicit PageMessage(QWidget* parent = nullptr);
  // Sets the text (which may carry one <link> part), the link's address, the
  // button's kind and the image.
  void setMessage(const QString& text, const QString& linkAddress, ButtonKind kind, Image image);

  QString plainText() const;  // the text without the link's brackets
  QString linkText() const { return linkText_; }
  QString linkAddress() const { return linkAddress_; }
  QLabel* textLabel() const { return text_; }
  QPushButton* button() const { return button_; }
  bool hasImage() const;

  static constexpr int kLongText = 33;

 signals:
  void buttonClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void openLink();
  QLabel* text_;
  SvgImage* image_;
  QPushButton* button_;
  QString before_, linkText_, after_, linkAddress_;
};

class PageDownloadError : public Page, public IPageWithEscape {
  Q_OBJECT
 public:
  explicit PageDownloadError(QWidget* parent = nullptr);
  void setOfflineInstallerLink(const QString& address);
  void escapePressed() override { emit no(); }

  QPushButton* yesButton() const { return yes_; }
  QPushButton* exitButton() const { return exit_; }
  WorkingHyperlink* downloadLink() const { return link_; }
  QLabel* title() const { return title_; }

 signals:
  void yes();
  void no();

 private:
  QLabel* title_;
  QPushButton* yes_;
  WorkingHyperlink* link_;
  QPushButton* exit_;
};

class PageQuestion : public Page {
  Q_OBJECT
 public:
  explicit PageQuestion(QWidget* parent = nullptr);
  void setQuestion(const QString& text, int id);
  int questionId() const { return id_; }
  QString text() const;
  QLabel* textLabel() const { return text_; }
  QPushButton* yesButton() const { return yes_; }
  QPushButton* noButton() const { return no_; }

 signals:
  void yes();
  void no();

 private:
  static constexpr int kCardWidth = 540;
  static constexpr int kCardSideMargin = 40;

  void resizeEvent(QResizeEvent* event) override;
  // The card is as wide as it may be, narrower in a narrow window; the text
  // gets the lines it needs at that width.
  void fitCard();

  QWidget* card_;
  QLabel* text_;
  QPushButton* yes_;
  QPushButton* no_;
  int id_ = -1;
};

}  // namespace velmora::wizard
