/*
 * Covers the time an operation runs: a page with install and download progress, a page shown while
 * a run is being stopped, and a page listing active programs. For downloads, each report adds a
 * sample to the speed meter and recomputes the text, and a timer copies that text to the label, so
 * the display changes at a steady pace however often reports come. prepare must be called once,
 * with download set, before download progress is reported. The list of active programs is also
 * held back by a timer before it is shown.
 */
#include "pages/page_process.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "controls.h"
#include "texts.h"

namespace velmora::wizard {
namespace {

constexpr double kBytesPerMiB = 1048576.0;

// Whole numbers as "{0:0}" writes them: rounded half away from zero, no grouping.
QString Whole(double value) { return QString::number(static_cast<qint64>(std::round(value))); }

// There is no default label, so a compiler that checks switches can point out a type added later.
// Install shares the final return with values outside the enumeration.
const char* ProcessTextKey(ui::InstallType type) {
  switch (type) {
    case ui::InstallType::Modify:
      return "pageProcess_ModifyProcessText";
    case ui::InstallType::Remove:
      return "pageProcess_RemoveProcessText";
    case ui::InstallType::Repair:
      return "pageProcess_RepairProcessText";
    case ui::InstallType::Update:
      return "pageProcess_UpdateProcessText";
    case ui::InstallType::Install:
      break;
  }
  return "pageProcess_InstallProcessText";
}

}  // namespace

// Samples must arrive in time order, since the speed calculation takes the last one as the newest.
void DownloadSpeedMeter::addSample(qint64 milliseconds, double mib) { samples_.append({milliseconds, mib}); }

// Averages over the shortest recent stretch that moved at least kWindowMiB. If 5 MiB fill the
// window, samples at 0 ms with 0 MiB and 2000 ms with 5 MiB give 5 / 2000 * 1000 = 2.5. The result
// is 0 while too little has moved, and DownloadText then leaves the speed out.
double DownloadSpeedMeter::speedMiBPerSecond() const {
  if (samples_.isEmpty()) return 0;
  const Sample& newest = samples_.last();
  for (qsizetype i = samples_.size() - 2; i >= 0; --i) {
    const Sample& earlier = samples_[i];
    if (newest.mib - earlier.mib < kWindowMiB) continue;
    const qint64 elapsed = newest.milliseconds - earlier.milliseconds;
    // Two samples can fall in the same millisecond; this keeps the division below from dividing by
    // zero.
    if (elapsed <= 0) return 0;
    return (newest.mib - earlier.mib) / static_cast<double>(elapsed) * 1000.0;
  }
  return 0;
}

// In English, 10.4 of 99.5 MiB reads "10 of 100MB". The placeholders are replaced after the
// lookup, so a translation has to keep them exactly as written.
QString DownloadText(double valueMiB, double maxMiB, double speedMiBPerSecond, const QLocale& locale) {
  QString text = PageText("PageProcess", "{0:0} of {1:0}MB")
                     .replace(QLatin1String("{0:0}"), Whole(valueMiB))
                     .replace(QLatin1String("{1:0}"), Whole(maxMiB));
  if (speedMiBPerSecond == 0) return text;
  QString speed;
  // Slow downloads use the smaller unit, so 0.5 shows as 512 kB/s and not as a small fraction.
  if (speedMiBPerSecond < 0.9) {
    speed = PageText("PageProcess", "{0:0} kB/s").replace(QLatin1String("{0:0}"), Whole(speedMiBPerSecond * 1024));
  } else {
    // A copy of the locale keeps its decimal mark but drops the grouping, matching the whole
    // numbers in the same text.
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    const double rounded = std::round(speedMiBPerSecond * 100) / 100;
    speed =
        PageText("PageProcess", "{0:0.00} MB/s").replace(QLatin1String("{0:0.00}"), plain.toString(rounded, 'f', 2));
  }
  return text + QStringLiteral(", ") + speed;
}

PageProcess::PageProcess(QWidget* parent)
    : Page("PageProcess", parent),
      installTitle_(MakeLabel(Text("pageProcess_InstallProcessText"), "title", this)),
      installBar_(new QProgressBar(this)),
      downloadSection_(new QWidget(this)),
      downloadTitle_(MakeLabel(Text("pageProcess_DownloadProcessText"), "sectionTitle", downloadSection_)),
      downloadBar_(new QProgressBar(downloadSection_)),
      downloadText_(MakeLabel({}, "hint", downloadSection_)),
      stop_(MakeButton(Text("pageProcess_StopButtonContent"), "secondary", this)),
      display_(new QTimer(this)) {
  for (QProgressBar* bar : {installBar_, downloadBar_}) {
    bar->setTextVisible(false);
    bar->setFixedHeight(8);
    // A range of 0 to 0 would make the bar show endless activity; 0 to 1 with value 0 shows it
    // empty.
    bar->setRange(0, 1);
    bar->setValue(0);
  }
  auto* download = new QVBoxLayout(downloadSection_);
  download->setContentsMargins(0, 0, 0, 0);
  download->setSpacing(10);
  download->addWidget(downloadTitle_);
  download->addWidget(downloadBar_);
  download->addWidget(downloadText_);

  QVBoxLayout* layout = column();
  setColumnMargins({96, 160, 96, 16});
  layout->setSpacing(14);
  layout->addWidget(installTitle_);
  layout->addWidget(installBar_);
  layout->addSpacing(36);
  layout->addWidget(downloadSection_);
  layout->addStretch(1);
  addMainButton(stop_);
  installBar_->setAccessibleName(installTitle_->text());
  downloadBar_->setAccessibleName(downloadTitle_->text());
  downloadText_->setAccessibleName(downloadTitle_->text());

  display_->setInterval(kDisplayMs);
  connect(display_, &QTimer::timeout, this, &PageProcess::displayTick);
  connect(stop_, &QPushButton::clicked, this, &PageProcess::stop);
}

void PageProcess::prepare(ui::InstallType type, bool download) {
  // A page serves a single run: a second call throws and leaves the first setup unchanged.
  if (prepared_) throw InvalidOperation("PageProcess already init");
  prepared_ = true;
  download_ = download;
  downloadSection_->setVisible(download);
  installTitle_->setText(Text(ProcessTextKey(type)));
  installBar_->setAccessibleName(installTitle_->text());
}

void PageProcess::setInstallProgress(int value, int maxValue) {
  // The maximum goes first, because QProgressBar ignores a value outside its current range.
  installBar_->setMaximum(maxValue);
  installBar_->setValue(value);
}

// Both numbers are bytes. The order matters: the sample and the bar have to be up to date before
// recompute reads them.
void PageProcess::setDownloadProgress(int value, int maxValue) {
  if (!download_) throw InvalidOperation("Install without download!");
  // Only the first report starts the clock and the timer. After completion the timer is stopped
  // but the meter has samples, so a late report does not start it again.
  if (!display_->isActive() && meter_.isEmpty()) {
    clock_.start();
    display_->start();
  }
  meter_.addSample(clock_.elapsed(), value / kBytesPerMiB);
  downloadBar_->setMaximum(maxValue);
  downloadBar_->setValue(value);
  recompute();
  // The timer is stopped here, so no later tick would bring the final text to the label; it is
  // written directly.
  if (value == maxValue) {
    display_->stop();
    computed_ = Text("pageInstallProcess_ProgressCompleteText");
    downloadText_->setText(computed_);
  }
}

// Takes the amounts from the bar and the speed from the meter, and leaves the label alone;
// displayTick does the showing.
void PageProcess::recompute() {
  computed_ = DownloadText(downloadBar_->value() / kBytesPerMiB, downloadBar_->maximum() / kBytesPerMiB,
                           meter_.speedMiBPerSecond(), QLocale::system());
}

void PageProcess::displayTick() {
  // A label that already equals computed_ means no report has changed the text. The added sample
  // has the same amount at a later time: with 5 MiB measured over 2000 ms, a stall until 4000 ms
  // lowers 2.5 to 1.25 MB/s.
  if (downloadText_->text() == computed_) {
    // Nothing arrived since the last tick: a new sample lets the speed fall.
    meter_.addSample(clock_.elapsed(), downloadBar_->value() / kBytesPerMiB);
    recompute();
  }
  downloadText_->setText(computed_);
}

bool PageProcess::isDisplayTimerActive() const { return display_->isActive(); }

PageStopping::PageStopping(QWidget* parent)
    : Page("PageStopping", parent),
      title_(MakeLabel(PageText("PageStopping", "Stopping"), "title", this)),
      text_(MakeLabel(PageText("PageStopping",
                               "Setup finishes the step in progress and undoes what the run has changed so far. This "
                               "window stays open until that is done."),
                      "mainText", this)),
      busy_(new ViewboxLoading(this)),
      bar_(new QProgressBar(this)) {
  bar_->setTextVisible(false);
  bar_->setFixedHeight(8);
  bar_->setRange(0, 0);  // activity until the stopping reports progress
  bar_->setAccessibleName(title_->text());
  busy_->setAccessibleName(title_->text());
  auto* heading = new QHBoxLayout();
  heading->setSpacing(16);
  heading->addWidget(busy_);
  heading->addWidget(title_, 1);
  QVBoxLayout* layout = column();
  setColumnMargins({96, 160, 96, 16});
  layout->setSpacing(14);
  layout->addLayout(heading);
  layout->addWidget(bar_);
  layout->addWidget(text_);
  layout->addStretch(1);
}

void PageStopping::prepare(ui::InstallType type) {
  // QT_TRANSLATE_NOOP only marks the literals for the translation tools; the lookup happens in
  // PageText below, so the context has to be the same in both. The installation title stays unless
  // another type replaces it.
  const char* title = QT_TRANSLATE_NOOP("PageStopping", "Stopping the installation");
  switch (type) {
    case ui::InstallType::Modify:
      title = QT_TRANSLATE_NOOP("PageStopping", "Stopping the modification");
      break;
    case ui::InstallType::Remove:
      title = QT_TRANSLATE_NOOP("PageStopping", "Stopping the removal");
      break;
    case ui::InstallType::Repair:
      title = QT_TRANSLATE_NOOP("PageStopping", "Stopping the repair");
      break;
    case ui::InstallType::Update:
      title = QT_TRANSLATE_NOOP("PageStopping", "Stopping the update");
      break;
    case ui::InstallType::Install:
      break;
  }
  title_->setText(PageText("PageStopping", title));
  // The accessible names were copied from the general title in the constructor and do not follow
  // the label by themselves.
  bar_->setAccessibleName(title_->text());
  busy_->setAccessibleName(title_->text());
}

void PageStopping::setProgress(int value, int maxValue) {
  // A maximum of 0 would bring back the endless activity, so it is raised to 1. The value is
  // clamped because the bar ignores one out of range: 12 of 10 shows as 10, and 5 of 0 as 1 of 1.
  bar_->setRange(0, std::max(maxValue, 1));
  bar_->setValue(std::clamp(value, 0, std::max(maxValue, 1)));
}

PageActiveProcesses::PageActiveProcesses(QWidget* parent)
    : Page("PageActiveProcesses", parent),
      box_(new ExtendedTextBox(this)),
      busy_(new ViewboxLoading(this)),
      continue_(MakeButton(Text("pageActiveProcesses_ContinueButtonContent"), "primary", this)),
      refresh_(new QTimer(this)) {
  QVBoxLayout* layout = column();
  QLabel* title = MakeLabel(Text("pageActiveProcesses_CaptionText"), "title", this);
  layout->addWidget(title);
  layout->addWidget(box_, 1);
  box_->setAccessibleName(title->text());
  busy_->setAccessibleName(PageText("PageActiveProcesses", "Checking the running programs"));
  footer()->insertWidget(0, busy_);
  addMainButton(continue_);
  setDefaultButton(continue_);
  // The enabled state of the indicator is the switch between idle and busy; it is on only between
  // setProcesses and the timer's end.
  busy_->setEnabled(false);
  refresh_->setSingleShot(true);
  refresh_->setInterval(kRefreshMs);
  // The end of the delay undoes what setProcesses switched off and shows the list that is pending
  // at that moment.
  connect(refresh_, &QTimer::timeout, this, [this] {
    continue_->setEnabled(true);
    box_->setEnabled(true);
    busy_->setEnabled(false);
    box_->setPlainText(pending_.join(QLatin1Char('\n')));
  });
  connect(continue_, &QPushButton::clicked, this, &PageActiveProcesses::continueClicked);
}

// The new list appears kRefreshMs after the call, and until then Continue is off, so the user
// cannot go on from an outdated list. Calling again during the delay restarts the timer and
// replaces the pending names, so only the latest list is shown.
void PageActiveProcesses::setProcesses(const QStringList& names) {
  pending_ = names;
  continue_->setEnabled(false);
  box_->setEnabled(false);
  busy_->setEnabled(true);
  refresh_->start();
}

}  // namespace velmora::wizard
