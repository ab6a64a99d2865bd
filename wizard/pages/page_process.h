// The progress page with its download speed, and the active-processes page.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include "main_window.h"
#include "pages/page.h"
#include "ui_bridge/transfer_interfaces.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace velmora::wizard {

class ExtendedTextBox;
class ViewboxLoading;

// Download speed from samples (time, MiB): going back from the newest
// sample, the first one at least 3 MiB behind it gives the speed.
class DownloadSpeedMeter {
 public:
  static constexpr double kWindowMiB = 3.0;
  void addSample(qint64 milliseconds, double mib);
  double speedMiBPerSecond() const;  // 0 when no sample lies far enough behind
  bool isEmpty() const { return samples_.isEmpty(); }

 private:
  struct Sample {
    qint64 milliseconds;
    double mib;
  };
  QList<Sample> samples_;
};

// "{0:0} of {1:0}MB", then ", " and the speed when it is not 0: below
// 0.9 MiB/s "{0:0} kB/s" of the speed times 1024, else "{0:0.00} MB/s" in
// the given (the system's) locale.
QString DownloadText(double valueMiB, double maxMiB, double speedMiBPerSecond, const QLocale& locale);

class PageProcess : public Page {
  Q_OBJECT
 public:
  static constexpr int kDisplayMs = 1000;

  explicit PageProcess(QWidget* parent = nullptr);
  // Prepares the page once; a second call fails with "PageProcess already init".
  void prepare(velmora::ui::InstallType type, bool download);
  void setInstallProgress(int value, int maxValue);
  // Byte counts; fails with "Install without download!" on a page prepared without download.
  void setDownloadProgress(int value, int maxValue);

  QLabel* installTitle() const { return installTitle_; }
  QLabel* downloadTitle() const { return downloadTitle_; }
  QLabel* downloadText() const { return downloadText_; }
  QProgressBar* installBar() const { return installBar_; }
  QProgressBar* downloadBar() const { return downloadBar_; }
  QPushButton* stopButton() const { return stop_; }
  QWidget* downloadSection() const { return downloadSection_; }
  bool isDisplayTimerActive() const;
  QString computedDownloadText() const { return computed_; }
  // One tick of the display timer (public so tests can drive it).
  void displayTick();

 signals:
  void stop();

 private:
  void recompute();
  bool prepared_ = false;
  bool download_ = false;
  QLabel* installTitle_;
  QProgressBar* installBar_;
  QWidget* downloadSection_;
  QLabel* downloadTitle_;
  QProgressBar* downloadBar_;
  QLabel* downloadText_;
  QPushButton* stop_;
  QTimer* display_;
  QElapsedTimer clock_;
  DownloadSpeedMeter meter_;
  QString computed_;
};

// Shown once the user has chosen to stop a running operation, until the
// engine reports that its worker has ended: the window cannot be closed
// meanwhile. The bar shows activity until the engine reports progress of
// the stopping (the undoing of what the operation changed), then that.
class PageStopping : public Page, public IPageWithCustomCloseButton, public IPageWithEscape {
  Q_OBJECT
 public:
  explicit PageStopping(QWidget* parent = nullptr);
  void prepare(velmora::ui::InstallType type);
  void setProgress(int value, int maxValue);
  CloseButtonStyle GetCloseButtonStyle() const override { return CloseButtonStyle::Disabled; }
  void escapePressed() override {}  // nothing can be closed while it stops

  QLabel* title() const { return title_; }
  QLabel* text() const { return text_; }
  QProgressBar* bar() const { return bar_; }
  ViewboxLoading* busyIndicator() const { return busy_; }

 private:
  QLabel* title_;
  QLabel* text_;
  ViewboxLoading* busy_;
  QProgressBar* bar_;
};

class PageActiveProcesses : public Page {
  Q_OBJECT
 public:
  static constexpr int kRefreshMs = 700;

  explicit PageActiveProcesses(QWidget* parent = nullptr);
  void setProcesses(const QStringList& names);

  ExtendedTextBox* processBox() const { return box_; }
  QPushButton* continueButton() const { return continue_; }
  ViewboxLoading* busyIndicator() const { return busy_; }

 signals:
  void continueClicked();

 private:
  ExtendedTextBox* box_;
  ViewboxLoading* busy_;
  QPushButton* continue_;
  QTimer* refresh_;
  QStringList pending_;
};

}  // namespace velmora::wizard
