// The completion page: title by install type, the errors box with Save Log,
// the resources area with its demo buttons, the Trailmark check box, Finish.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "pages/page.h"
#include "ui_bridge/transfer_interfaces.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace velmora::wizard {

class ExtendedTextBox;
class SvgImage;
class WorkingHyperlink;

// Names are matched literally by setUpDemos(), so a changed name can make a demo lose its button.
struct CompletionDemo {
  QString name;  // the bundle's name
  QString path;  // the program, a machine path
};

class PageComplete : public Page {
  Q_OBJECT
 public:
  static constexpr char kSupportAddress[] = "https://www.velmora.com/support";

  struct Setup {
    velmora::ui::InstallType installType = velmora::ui::InstallType::Install;
    velmora::ui::ProcessErrorType processError = velmora::ui::ProcessErrorType::None;
    QList<CompletionDemo> demos;
    QString errors;
    QString caption;
    bool trailmark = false;
    QString getStartedLink;
    // The user stopped the operation before it ended.
    bool cancelled = false;
  };
  struct Services {
    std::function<bool(const QString& machinePath)> startDemo;
    std::function<void(QWidget* parent, const QString& caption, const QString& text)> showError;
    // A save-file dialog; returns the chosen machine path or empty.
    std::function<QString(QWidget* parent, const QString& folder, const QString& fileName, const QString& filter)>
        chooseSaveFile;
    std::function<void(const QString& machinePath)> saveLog;
    // Where the dialog opens: the user's documents as a machine path.
    std::function<QString()> documentsFolder;
  };

  explicit PageComplete(Services services, QWidget* parent = nullptr);
  void build(const Setup& setup);

  QString titleText() const;
  // Has three outcomes: nullopt when the check box was not offered, otherwise its checked state.
  // Callers should keep "not offered" apart from "declined".
  std::optional<bool> startAfterSetup() const;

  QLabel* title() const { return title_; }
  ExtendedTextBox* errorsBox() const { return errorsBox_; }
  QPushButton* saveLogButton() const { return saveLog_; }
  QLabel* uninstallMessage() const { return uninstallMessage_; }
  QLabel* cancelledMessage() const { return cancelledMessage_; }
  QWidget* resourcesArea() const { return resources_; }
  QLabel* resourcesText() const { return resourcesText_; }
  WorkingHyperlink* getStartedButton() const { return getStarted_; }
  WorkingHyperlink* supportButton() const { return support_; }
  QPushButton* firstDemoButton() const { return demo1_; }
  QPushButton* secondDemoButton() const { return demo2_; }
  QCheckBox* trailmarkBox() const { return trailmark_; }
  QPushButton* finishButton() const { return finish_; }
  SvgImage* logo() const { return logo_; }

 signals:
  // Emitted directly by the Finish button's click; the page does not close anything itself.
  void finish();

 private:
  void setUpDemos(const QList<CompletionDemo>& demos);
  void startDemo(const QString& path);
  void saveLog();

  Services services_;
  QString caption_;
  QLabel* title_;
  SvgImage* logo_;
  ExtendedTextBox* errorsBox_;
  QPushButton* saveLog_;
  QLabel* uninstallMessage_;
  QLabel* cancelledMessage_;
  QWidget* resources_;
  QLabel* resourcesText_;
  WorkingHyperlink* getStarted_;
  WorkingHyperlink* support_;
  QPushButton* demo1_;
  QPushButton* demo2_;
  // Copies of the chosen demos' paths, so the click handlers do not depend on the Setup staying
  // alive after build().
  QString demo1Path_, demo2Path_;
  QCheckBox* trailmark_;
  QPushButton* finish_;
};

}  // namespace velmora::wizard
