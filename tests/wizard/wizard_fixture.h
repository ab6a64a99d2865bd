// Runs the real wizard (TransferToUI, InstallProcessor, MainWindow) against
// the recording double, with dialogs that answer from the test.
#pragma once

#include <QAbstractButton>
#include <QDir>
#include <QStringList>
#include <QTemporaryFile>
#include <QTest>

#include "install_processor.h"
#include "main_window.h"
#include "recording_core.h"
#include "transfer_to_ui.h"
#include "wizard_application.h"

namespace velmora::wizard::testing {

class WizardRun {
 public:
  explicit WizardRun(CoreAnswers answers = {}) : core(std::move(answers)), ui_(new TransferToUI()) {
    WizardServices services;
    services.chooseFolder = [this](QWidget*, const MachineFolders&, const QString& start) {
      folderStarts << start;
      return folderChoice;
    };
    services.chooseSaveFile = [this](QWidget*, const MachineFolders&, const QString& folder, const QString& name,
                                     const QString& filter) {
      saveDialogs << folder + "|" + name + "|" + filter;
      return saveChoice;
    };
    services.showError = [this](QWidget*, const QString& caption, const QString& text) {
      errorBoxes << caption + ": " + text;
    };
    ui_->setServices(services);
  }
  ~WizardRun() { ui_->Release(); }
  WizardRun(const WizardRun&) = delete;
  WizardRun& operator=(const WizardRun&) = delete;

  // Show as the engine calls it; records the pages shown from then on.
  ui::HRESULT show() {
    intptr_t handle = 0;
    const ui::HRESULT hr = ui_->Show(&core, &handle);
    if (ui::Failed(hr)) return hr;
    windowHandle = handle;
    // Keys reach the window's shortcuts only while it is the active window.
    window()->activateWindow();
    if (!QTest::qWaitForWindowActive(window())) return ui::E_FAIL;
    if (window()->currentPage()) shown << window()->currentPage()->objectName();
    QObject::connect(window(), &MainWindow::pageShown, [this](QWidget* page) { shown << page->objectName(); });
    return hr;
  }

  TransferToUI* ui() const { return ui_; }
  InstallProcessor* processor() const { return ui_->processor(); }
  MainWindow* window() const { return processor()->window(); }
  QWidget* page() const { return window()->currentPage(); }
  QWidget* front() const { return window()->topFrontPage(); }

  RecordingCore core;
  intptr_t windowHandle = 0;
  QStringList shown;
  QStringList folderStarts;
  QString folderChoice;
  QStringList saveDialogs;
  QString saveChoice;
  QStringList errorBoxes;

 private:
  TransferToUI* ui_;
};

}  // namespace velmora::wizard::testing

// Clicks a button the way a user can: it must be visible and enabled.
#define CLICK(button)                                                           \
  do {                                                                          \
    QAbstractButton* clicked_ = (button);                                       \
    QVERIFY2(clicked_ != nullptr, #button " is null");                          \
    QVERIFY2(clicked_->isVisible(), #button " is not visible");                 \
    QVERIFY2(clicked_->isEnabled(), #button " is not enabled");                 \
    QTest::mouseClick(clicked_, Qt::LeftButton, {}, clicked_->rect().center()); \
  } while (false)

namespace velmora::wizard::testing {

// The screen of the offscreen platform: WIZARD_TEST_SCREEN ("1024x768"),
// else 1280 x 800 (Qt's own default, 800 x 600, is smaller than the window).
inline QSize TestScreenSize() {
  const QList<QByteArray> parts = qgetenv("WIZARD_TEST_SCREEN").split('x');
  if (parts.size() == 2 && parts[0].toInt() > 0 && parts[1].toInt() > 0) return {parts[0].toInt(), parts[1].toInt()};
  return {1280, 800};
}

// Chooses the offscreen platform with that screen, unless another platform
// is set: a test program runs the same from ctest and on its own.
inline void UseOffscreenScreen() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (!platform.isEmpty() && platform != "offscreen") return;
  static QTemporaryFile config(QDir::tempPath() + "/velmora-wizard-screen-XXXXXX.json");
  if (!config.open()) return;
  const QSize size = TestScreenSize();
  config.write(QStringLiteral(R"({"windowFrameMargins": false, "screens": [{"name": "test", "x": 0, "y": 0,
                                 "width": %1, "height": %2}]})")
                   .arg(size.width())
                   .arg(size.height())
                   .toUtf8());
  config.flush();
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
}

}  // namespace velmora::wizard::testing

// The main of a wizard test program: the module's application object on the
// offscreen platform unless another one is set.
#define WIZARD_TEST_MAIN(TestClass)                     \
  int main(int argc, char** argv) {                     \
    velmora::wizard::testing::UseOffscreenScreen();     \
    velmora::wizard::WizardApplication app(argc, argv); \
    app.setQuitOnLastWindowClosed(false);               \
    TestClass test;                                     \
    return QTest::qExec(&test, argc, argv);             \
  }
