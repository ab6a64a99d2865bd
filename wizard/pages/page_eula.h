// The agreement page and the destination page, which share the agreement
// control (tabs, text and the "Accept & Install" button).
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>

#include "pages/page.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace velmora::wizard {

class ExtendedTextBox;

using Agreement = QPair<QString, QString>;  // name, text

class AgreementView : public QWidget {
  Q_OBJECT
 public:
  explicit AgreementView(QWidget* parent = nullptr);
  void setAgreements(const QList<Agreement>& agreements);
  void setLocked(bool locked);

  QList<QPushButton*> tabs() const { return tabs_; }
  ExtendedTextBox* textBox() const { return text_; }
  QPushButton* acceptButton() const { return accept_; }

 signals:
  void accepted();

 private:
  void showAgreement(int index);
  QList<Agreement> agreements_;
  QWidget* tabBar_;
  QButtonGroup* group_;
  QList<QPushButton*> tabs_;
  ExtendedTextBox* text_;
  QPushButton* accept_;
};

class PageEula : public Page {
  Q_OBJECT
 public:
  explicit PageEula(QWidget* parent = nullptr);
  AgreementView* agreement() const { return agreement_; }

 signals:
  void install();

 private:
  AgreementView* agreement_;
};

// The folder check of the destination page: not empty after trimming, on one
// of the given drive roots ("C:\", compared ignoring case), no character that
// cannot be in a path, and not a bare drive root.
bool IsValidDestination(const QString& folder, const QStringList& driveRoots);

class PageDestination : public Page {
  Q_OBJECT
 public:
  struct Services {
    std::function<QStringList()> driveRoots;
    // Why the engine cannot install into the folder, in words; empty when it can.
    std::function<QString(const QString& folder)> folderProblem;
    // Shows a folder browser starting at the given folder; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& start)> browse;
  };

  explicit PageDestination(Services services, QWidget* parent = nullptr);
  QString folder() const;  // as typed
  void setFolder(const QString& folder);
  bool isMarkedInvalid() const;
  // Marks the folder box and says why under it; an empty reason clears both.
  void showProblem(const QString& reason);
  QLabel* problemLabel() const { return problem_; }

  QLineEdit* folderEdit() const { return folder_; }
  QPushButton* browseButton() const { return browse_; }
  AgreementView* agreement() const { return agreement_; }

 signals:
  void install();

 private:
  void accept();
  Services services_;
  QLineEdit* folder_;
  QPushButton* browse_;
  QLabel* problem_;
  AgreementView* agreement_;
};

}  // namespace velmora::wizard
