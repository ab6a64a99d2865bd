// The first pages: start, combined start, modify and update.
#pragma once

#include <QString>

#include "pages/page.h"
#include "ui_bridge/transfer_interfaces.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace velmora::wizard {

class WorkingHyperlink;

// The caption line: the caption, then the version text after a space.
QString CaptionWithVersion(const QString& caption, const QString& versionText);

// The publisher line of a start page: "Verified publisher: <name>", or
// "Unknown publisher" when no verified name is given.
QString PublisherText(const QString& verifiedPublisher);

class PageInstall : public Page {
  Q_OBJECT
 public:
  // The link's target, kept apart from the text the link shows.
  static constexpr char kContactAddress[] = "mailto:support@velmora.com";

  PageInstall(const QString& caption, const QString& versionText, const QString& annotation, QWidget* parent = nullptr);
  QLabel* captionLabel() const { return caption_; }
  QLabel* annotationLabel() const { return annotation_; }
  QPushButton* installButton() const { return install_; }
  WorkingHyperlink* contactLink() const { return contact_; }
  // The footer's publisher line; "Unknown publisher" until a verified name is set.
  QLabel* publisherLabel() const { return publisher_; }
  void setPublisher(const QString& verifiedPublisher);
  QLabel* questionsLabel() const { return questions_; }

 signals:
  void start();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* caption_;
  QLabel* annotation_;
  QPushButton* install_;
  QLabel* questions_;
  QHBoxLayout* contactRow_;
  WorkingHyperlink* contact_;
  QLabel* publisher_;
};

class PageCombinedInstall : public Page {
  Q_OBJECT
 public:
  explicit PageCombinedInstall(const QString& caption, QWidget* parent = nullptr);
  QPushButton* installButton() const { return install_; }
  QLabel* hintLabel() const { return hint_; }
  QLabel* publisherLabel() const { return publisher_; }
  void setPublisher(const QString& verifiedPublisher);

 signals:
  void start();

 private:
  QPushButton* install_;
  QLabel* hint_;
  QLabel* publisher_;
};

class PageModify : public Page {
  Q_OBJECT
 public:
  PageModify(const QString& caption, const QString& versionText, bool offersModify, QWidget* parent = nullptr);
  // Remove-only form: no version, the remove-all text, Remove alone.
  void setRemoveOnly();
  // A combined package whose products are all installed already: it says
  // so and offers Remove, or Exit to leave.
  void setEverythingInstalled();

  QLabel* captionLabel() const { return caption_; }
  QLabel* mainText() const { return text_; }
  QToolButton* modifyButton() const { return modify_; }
  QToolButton* repairButton() const { return repair_; }
  QToolButton* removeButton() const { return remove_; }
  QPushButton* exitButton() const { return exit_; }

 signals:
  void next(velmora::ui::InstallType type);
  void exitRequested();

 private:
  QToolButton* roundButton(const char* key, const char* icon, velmora::ui::InstallType type);
  QString caption_text_;
  QLabel* caption_;
  QLabel* text_;
  QToolButton* modify_;
  QToolButton* repair_;
  QToolButton* remove_;
  QPushButton* exit_;
};

class PageUpdate : public Page {
  Q_OBJECT
 public:
  PageUpdate(const QString& caption, const QString& versionText, const QString& whatsNewLink,
             QWidget* parent = nullptr);
  QLabel* captionLabel() const { return caption_; }
  QPushButton* updateButton() const { return update_; }
  WorkingHyperlink* whatsNewLink() const { return whatsNew_; }
  QLabel* publisherLabel() const { return publisher_; }
  void setPublisher(const QString& verifiedPublisher);

 signals:
  void update();

 private:
  QLabel* caption_;
  WorkingHyperlink* whatsNew_;
  QPushButton* update_;
  QLabel* publisher_;
};

}  // namespace velmora::wizard
