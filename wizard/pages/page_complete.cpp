/*
 * Shows how an operation ended and offers what to do next: read and save the errors, open
 * resources or demos, or start Trailmark afterwards. The constructor creates every widget once;
 * build() then only sets texts, visibility and alignment from the setup, and setUpDemos() assigns
 * the demo buttons. Everything that reaches outside the page, such as starting a demo or asking
 * for a file name, goes through the callbacks in services_, which may be empty. The demo paths and
 * the caption are stored by build() and read when a button is clicked.
 */
#include "pages/page_complete.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "controls.h"
#include "texts.h"

namespace velmora::wizard {
namespace {

// The result points into the given list and is valid only as long as that list; setUpDemos()
// therefore copies the path out of it.
const CompletionDemo* FindDemo(const QList<CompletionDemo>& demos, const char* name) {
  for (const CompletionDemo& demo : demos)
    if (demo.name == QLatin1String(name)) return &demo;
  return nullptr;
}

// The title of a stopped operation, translatable under the page's name.
const char* CancelledTitle(ui::InstallType type) {
  // Returns the untranslated source text, which build() passes through PageText under the same
  // context. Modify falls into the default case and is reported as an installation.
  switch (type) {
    case ui::InstallType::Remove:
      return QT_TRANSLATE_NOOP("PageComplete", "Uninstall Cancelled");
    case ui::InstallType::Update:
      return QT_TRANSLATE_NOOP("PageComplete", "Update Cancelled");
    default:
      return QT_TRANSLATE_NOOP("PageComplete", "Installation Cancelled");
  }
}

const char* TitleKey(const PageComplete::Setup& setup) {
  // A process error outranks the type of operation. Below it, recorded errors change only the
  // titles of the default case, from the success text to the plain completion text; Remove and
  // Update keep theirs.
  if (setup.processError != ui::ProcessErrorType::None) return "pageComplete_InstallationFailed";
  switch (setup.installType) {
    case ui::InstallType::Remove:
      return "pageComplete_RemoveCompleteText";
    case ui::InstallType::Update:
      return "pageComplete_UpdateCompleteText";
    default:
      return setup.errors.isEmpty() ? "pageComplete_InstallationSuccessText" : "pageComplete_InstallationCompleteText";
  }
}

// A style sheet rule that depends on a dynamic property is not evaluated again when the property
// changes; removing and reapplying the style makes the new value of "look" take effect.
void Repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

}  // namespace

PageComplete::PageComplete(Services services, QWidget* parent)
    : Page("PageComplete", parent),
      services_(std::move(services)),
      title_(MakeLabel({}, "title", this)),
      logo_(new SvgImage(":/wizard/images/logo.svg", {64, 64}, this)),
      errorsBox_(new ExtendedTextBox(this)),
      saveLog_(MakeButton(Text("pageComplete_SaveLogButtonContent"), "secondary", this)),
      uninstallMessage_(MakeLabel(Text("UninstallFinishMessage"), "mainText", this)),
      cancelledMessage_(MakeLabel({}, "mainText", this)),
      resources_(new QWidget(this)),
      resourcesText_(MakeLabel({}, "mainText", resources_)),
      getStarted_(new WorkingHyperlink(PageText("PageComplete", "Get Started"), resources_)),
      support_(new WorkingHyperlink(PageText("PageComplete", "Support Center"), resources_)),
      demo1_(MakeButton({}, "resource", resources_)),
      demo2_(MakeButton(PageText("PageComplete", "ZENTRO"), "resource", resources_)),
      trailmark_(
          new QCheckBox(ButtonText(PageText("PageComplete", "Run Trailmark after the installation is closed")), this)),
      finish_(MakeButton(Text("pageComplete_FinishButtonContent"), "primary", this)) {
  // The casts give the list a single element type, which a loop over a braced list needs.
  for (QPushButton* button : {static_cast<QPushButton*>(getStarted_), static_cast<QPushButton*>(support_)}) {
    button->setProperty("look", "resource");
    button->setIconSize({32, 32});
  }
  getStarted_->setIcon(SvgIcon(":/wizard/images/get_started.svg", {32, 32}));
  support_->setIcon(SvgIcon(":/wizard/images/support.svg", {32, 32}));
  support_->setToolTip(PageText("PageComplete", "Ask a Question and Find Answers Online"));
  support_->setAddress(QString::fromLatin1(kSupportAddress));
  demo1_->setIconSize({32, 32});
  demo2_->setIconSize({32, 32});
  demo2_->setIcon(SvgIcon(":/wizard/images/products/zentro.svg", {32, 32}));
  // The lambdas read the path at the time of the click, so they can be connected here although
  // build() sets the paths later.
  connect(demo1_, &QPushButton::clicked, this, [this] { startDemo(demo1Path_); });
  connect(demo2_, &QPushButton::clicked, this, [this] { startDemo(demo2Path_); });
  connect(saveLog_, &QPushButton::clicked, this, &PageComplete::saveLog);
  connect(finish_, &QPushButton::clicked, this, &PageComplete::finish);

  auto* row = new QWidget(resources_);
  auto* buttons = new FlowLayout(row, 16, 12);  // wraps in a narrow window
  for (QPushButton* button :
       {static_cast<QPushButton*>(getStarted_), static_cast<QPushButton*>(support_), demo1_, demo2_})
    buttons->addWidget(button);
  auto* area = new QVBoxLayout(resources_);
  area->setContentsMargins(0, 0, 0, 0);
  area->setSpacing(24);
  area->addWidget(resourcesText_);
  area->addWidget(row);

  auto* header = new QHBoxLayout();
  header->addWidget(title_, 1);
  header->addWidget(logo_, 0, Qt::AlignTop);

  QVBoxLayout* layout = column();
  layout->addLayout(header);
  layout->addWidget(cancelledMessage_);
  layout->addWidget(errorsBox_, 1);
  layout->addWidget(saveLog_, 0, Qt::AlignLeft);
  layout->addWidget(uninstallMessage_);
  layout->addWidget(resources_);
  layout->addStretch(1);
  layout->addWidget(trailmark_, 0, Qt::AlignLeft);
  addMainButton(finish_);
  setDefaultButton(finish_);
  errorsBox_->setAccessibleName(PageText("PageComplete", "Errors"));
  logo_->setAccessibleName(QStringLiteral("Velmora"));
}

void PageComplete::build(const Setup& setup) {
  caption_ = setup.caption;
  // A cancelled operation takes its title from CancelledTitle() even if a process error was set as
  // well.
  title_->setText(setup.cancelled ? PageText("PageComplete", CancelledTitle(setup.installType))
                                  : Text(TitleKey(setup)));
  const bool errors = !setup.errors.isEmpty();
  QString cancelled = PageText("PageComplete", "Setup was stopped before the operation had ended.");
  if (errors) cancelled += QLatin1Char(' ') + PageText("PageComplete", "The list below shows what was recorded.");
  cancelledMessage_->setText(cancelled);
  cancelledMessage_->setVisible(setup.cancelled);

  // True when there is nothing to show beyond a title and a short message. An Update without
  // errors qualifies, as does an Install that was cancelled or failed without recorded errors; a
  // Remove with errors does not, because the error list needs the room.
  const bool titleOnly =
      !errors && (setup.cancelled || setup.processError != ui::ProcessErrorType::None ||
                  (setup.installType != ui::InstallType::Install && setup.installType != ui::InstallType::Modify));
  errorsBox_->setPlainText(setup.errors);
  errorsBox_->setVisible(errors);
  saveLog_->setVisible(errors);
  title_->setProperty("look", titleOnly ? "titleLarge" : "title");
  title_->setAlignment(titleOnly ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
  // Needed after the change of "look" above; otherwise the title would keep the style of its
  // former value.
  Repolish(title_);
  uninstallMessage_->setVisible(titleOnly && setup.installType == ui::InstallType::Remove);
  uninstallMessage_->setAlignment(Qt::AlignCenter);
  cancelledMessage_->setAlignment(titleOnly ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
  // What remains here is an Install or Modify that ran to its end with no errors, no process error
  // and no cancellation.
  resources_->setVisible(!errors && !titleOnly);
  setColumnMargins({64, titleOnly ? 200 : 64, 64, 16});  // a title alone sits in the middle

  getStarted_->setAddress(setup.getStartedLink);
  setUpDemos(setup.demos);
  const QString middle =
      setup.demos.isEmpty()
          ? PageText("PageComplete", "Start exploring our products by viewing our Getting Started guides.")
          : PageText("PageComplete",
                     "Start exploring our products by launching our Demos or view our Getting Started guides.");
  resourcesText_->setText(
      PageText("PageComplete", "We appreciate your business and want to do everything possible to earn your trust.") +
      QLatin1Char('\n') + middle + QLatin1Char('\n') +
      PageText("PageComplete",
               "The Velmora Support Center is available if you have a question or need assistance from a member of "
               "our team."));

  // Offered only after a fresh Install that went through cleanly, not after Modify, and only if
  // the setup asks for it. The logo gives way whenever the check box is shown.
  const bool offerTrailmark = setup.installType == ui::InstallType::Install && !errors && !setup.cancelled &&
                              setup.processError == ui::ProcessErrorType::None && setup.trailmark;
  trailmark_->setVisible(offerTrailmark);
  logo_->setVisible(!offerTrailmark && !titleOnly);
}

void PageComplete::setUpDemos(const QList<CompletionDemo>& demos) {
  const CompletionDemo* components = FindDemo(demos, "Components");
  // Both buttons are shown first, and the branches below hide what has no demo, so an earlier
  // build() cannot leave a needed button hidden.
  demo1_->show();
  demo2_->show();
  // One demo, or a Components entry among several, leads to a single general button. An empty list
  // does not come in here, so first() is called only on a list of exactly one.
  if (demos.size() == 1 || components) {
    const CompletionDemo& demo = components ? *components : demos.first();
    demo1Path_ = demo.path;
    demo1_->setText(PageText("PageComplete", "Run the Demo"));
    demo1_->setToolTip(PageText("PageComplete", "See What You Can Build"));
    demo1_->setIcon(SvgIcon(":/wizard/images/demos.svg", {32, 32}));
    demo2_->hide();
    return;
  }
  const CompletionDemo* winrt = FindDemo(demos, "Windows 8.1 XAML Controls");
  const CompletionDemo* quillon = FindDemo(demos, "Quillon");
  // The first button takes the Windows 8.1 demo before Quillon, and the second belongs to Zentrova
  // alone. Quillon with Zentrova fills both; Grids with Charts matches neither and hides both.
  if (winrt) {
    demo1Path_ = winrt->path;
    demo1_->setText(PageText("PageComplete", "WinRT"));
    demo1_->setIcon(SvgIcon(":/wizard/images/products/winrt.svg", {32, 32}));
  } else if (quillon) {
    demo1Path_ = quillon->path;
    demo1_->setText(PageText("PageComplete", "Quillon"));
    demo1_->setIcon(SvgIcon(":/wizard/images/products/quillon.svg", {32, 32}));
  } else {
    demo1_->hide();
  }
  if (const CompletionDemo* zentrova = FindDemo(demos, "Zentrova"))
    demo2Path_ = zentrova->path;
  else
    demo2_->hide();
}

void PageComplete::startDemo(const QString& path) {
  // A missing callback counts as a failed start, so in either case the user gets the error message
  // if there is a way to show it.
  if (services_.startDemo && services_.startDemo(path)) return;
  if (services_.showError) services_.showError(this, Text("error"), Text("pageComplete_CannotStartDemo"));
}

void PageComplete::saveLog() {
  // Without a way to save, asking for a file name would be pointless, so both callbacks are
  // required. The documents folder is optional and only passed to the chooser.
  if (!services_.chooseSaveFile || !services_.saveLog) return;
  const QString folder = services_.documentsFolder ? services_.documentsFolder() : QString();
  const QString filter = QStringLiteral("%1 (*.log)").arg(Text("openFileDialog_filterText"));
  const QString path = services_.chooseSaveFile(this, folder, caption_, filter);
  // An empty path means that no file was chosen, and nothing is saved.
  if (!path.isEmpty()) services_.saveLog(path);
}

QString PageComplete::titleText() const { return title_->text(); }

std::optional<bool> PageComplete::startAfterSetup() const {
  // isHidden() tells whether the box itself was hidden by build(), whereas isVisible() would also
  // be false once the page or window is hidden. No value means that the choice was not offered;
  // false means that it was offered and left unticked.
  if (trailmark_->isHidden()) return std::nullopt;
  return trailmark_->isChecked();
}

}  // namespace velmora::wizard
