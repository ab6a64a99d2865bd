/*
 * Builds the agreement control and the two pages that hold it. A click on the accept button
 * becomes the control's accepted signal, which PageEula forwards as install at once.
 * PageDestination first sends it through its folder check and emits install only when no reason
 * against the folder was found. The control owns the button but does not lay it out: each page
 * hands it to addMainButton and makes it the default button.
 */
#include "pages/page_eula.h"

#include <QButtonGroup>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "controls.h"
#include "texts.h"

namespace velmora::wizard {
namespace {

// The value showProblem writes to the folder box's "state" property and isMarkedInvalid compares
// with, so the two must keep using the same string.
constexpr char kInvalidStateString[] = "Invalid";

// A colon passes only at index 1, the place after a drive letter: "C:\a" is fine, "C:\a:b" fails
// at index 4. Control characters below 32 fail as well. The index counts from the first character,
// so the caller trims leading blanks before asking.
bool HasInvalidPathCharacter(const QString& folder) {
  for (qsizetype i = 0; i < folder.size(); ++i) {
    const QChar c = folder[i];
    if (c.unicode() < 32 || QStringLiteral("\"<>|*?").contains(c)) return true;
    if (c == QLatin1Char(':') && i != 1) return true;
  }
  return false;
}

}  // namespace

AgreementView::AgreementView(QWidget* parent)
    : QWidget(parent),
      tabBar_(new QWidget(this)),
      group_(new QButtonGroup(this)),
      text_(new ExtendedTextBox(this)),
      accept_(MakeButton(Text("pageDestination_LicenseCheckBoxContent"), "primary", this)) {
  auto* tabs = new QHBoxLayout(tabBar_);
  tabs->setContentsMargins(0, 0, 0, 0);
  tabs->setSpacing(4);
  tabs->addStretch(1);
  text_->setObjectName("eulaText");
  text_->setAccessibleName(PageText("PageEula", "License Agreement"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tabBar_);
  layout->addWidget(text_, 1);
  tabBar_->hide();
  connect(accept_, &QPushButton::clicked, this, &AgreementView::accepted);
  connect(group_, &QButtonGroup::idClicked, this, &AgreementView::showAgreement);
  // A new text starts at its top, also when it is set through textBox() and not through
  // showAgreement.
  connect(text_, &QPlainTextEdit::textChanged, this, [this] { text_->verticalScrollBar()->setValue(0); });
}

void AgreementView::setAgreements(const QList<Agreement>& agreements) {
  agreements_ = agreements;
  // Deleting a button also takes it out of the layout and the button group, so the ids from 0 are
  // free again for the new tabs. The list has to be cleared next, as its pointers no longer lead
  // anywhere.
  for (QPushButton* tab : tabs_) delete tab;
  tabs_.clear();
  if (agreements.size() > 1) {
    // The cast relies on the constructor having given the tab bar a QHBoxLayout.
    auto* layout = static_cast<QHBoxLayout*>(tabBar_->layout());
    for (qsizetype i = 0; i < agreements.size(); ++i) {
      // Tabs are exclusive checkable buttons, one per agreement.
      auto* tab = new QPushButton(ButtonText(agreements[i].first), tabBar_);
      tab->setCheckable(true);
      tab->setAutoExclusive(true);
      tab->setObjectName("radioButtonEula");
      tab->setProperty("look", "radioButtonEula");
      tab->setCursor(Qt::PointingHandCursor);
      // The id is the agreement's index, which idClicked passes straight to showAgreement.
      group_->addButton(tab, static_cast<int>(i));
      // Inserting at i keeps the tabs in list order and ahead of the stretch added in the
      // constructor.
      layout->insertWidget(static_cast<int>(i), tab);
      tabs_.append(tab);
    }
    // Checking a tab from code does not emit idClicked; the showAgreement(0) at the end brings up
    // the matching text.
    tabs_.first()->setChecked(true);
  }
  tabBar_->setVisible(agreements.size() > 1);
  text_->setProperty("tabbed", agreements.size() > 1);
  // A style sheet rule that depends on a dynamic property is not applied again when the property
  // changes; unpolish and polish force it.
  text_->style()->unpolish(text_);
  text_->style()->polish(text_);
  showAgreement(0);
}

void AgreementView::showAgreement(int index) {
  // With no agreements even index 0 is out of range, and the box is emptied.
  text_->setPlainText(index < agreements_.size() ? agreements_[index].second : QString());
  text_->verticalScrollBar()->setValue(0);
}

// Locking stops only the acceptance; the tabs and the text stay usable for reading.
void AgreementView::setLocked(bool locked) { accept_->setEnabled(!locked); }

PageEula::PageEula(QWidget* parent) : Page("PageEula", parent), agreement_(new AgreementView(this)) {
  QVBoxLayout* layout = column();
  layout->addWidget(MakeLabel(PageText("PageEula", "License Agreement"), "title", this));
  layout->addWidget(agreement_, 1);
  addMainButton(agreement_->acceptButton());
  setDefaultButton(agreement_->acceptButton());
  connect(agreement_, &AgreementView::accepted, this, &PageEula::install);
}

bool IsValidDestination(const QString& folder, const QStringList& driveRoots) {
  const QString path = folder.trimmed();
  if (path.isEmpty() || HasInvalidPathCharacter(path)) return false;
  QString root;
  // The match includes the root's backslash, so "c:\Apps" fits "C:\" but "C:Apps" does not.
  // Entries that are not three characters long are skipped.
  for (const QString& drive : driveRoots)
    if (drive.size() == 3 && path.startsWith(drive, Qt::CaseInsensitive)) root = drive;
  // Relative and network paths end here, and so does every path when the list of roots is empty.
  if (root.isEmpty()) return false;
  // A bare drive root has no parent folder.
  QString rest = path.mid(root.size());
  while (rest.startsWith(QLatin1Char('\\')) || rest.startsWith(QLatin1Char('/'))) rest.remove(0, 1);
  // For "C:\Apps" the rest is "Apps" and the folder passes; for "C:\\" the loop strips the second
  // backslash, nothing is left and it fails.
  return !rest.isEmpty();
}

PageDestination::PageDestination(Services services, QWidget* parent)
    : Page("PageDestination", parent),
      services_(std::move(services)),
      folder_(new QLineEdit(this)),
      browse_(MakeButton(Text("pageDestination_BrowseButtonContent"), "secondary", this)),
      problem_(MakeLabel(QString(), "problem", this)),
      agreement_(new AgreementView(this)) {
  folder_->setObjectName("destinationFolder");
  // In the usual sans-serif faces at this size a closing parenthesis and the
  // backslash after it ("Program Files (x86)" and its separator) touch and
  // read as a doubled backslash.
  QFont pathFont = folder_->font();
  pathFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
  folder_->setFont(pathFont);
  QVBoxLayout* layout = column();
  QLabel* title = MakeLabel(Text("pageDestination_DestinationText"), "title", this);
  title->setBuddy(folder_);  // its accelerator goes to the folder
  folder_->setAccessibleName(Text("pageDestination_DestinationText"));
  layout->addWidget(title);
  auto* row = new QHBoxLayout();
  row->setSpacing(12);
  row->addWidget(folder_, 1);
  row->addWidget(browse_);
  layout->addLayout(row);
  problem_->setObjectName("destinationProblem");
  problem_->setWordWrap(true);
  problem_->hide();
  layout->addWidget(problem_);
  layout->addSpacing(8);
  layout->addWidget(agreement_, 1);
  addMainButton(agreement_->acceptButton());
  setDefaultButton(agreement_->acceptButton());
  connect(browse_, &QPushButton::clicked, this, [this] {
    // Each service may be left unset, so it is tested before the call; without a browser the
    // button does nothing.
    if (!services_.browse) return;
    const QString chosen = services_.browse(this, folder_->text());
    if (!chosen.isEmpty()) folder_->setText(chosen);
  });
  connect(agreement_, &AgreementView::accepted, this, &PageDestination::accept);
}

QString PageDestination::folder() const { return folder_->text(); }

void PageDestination::setFolder(const QString& folder) { folder_->setText(folder); }

bool PageDestination::isMarkedInvalid() const { return folder_->property("state").toString() == kInvalidStateString; }

// The mark and the text under the box change together and stay until the next call. The repolish
// makes the style see the new "state" value.
void PageDestination::showProblem(const QString& reason) {
  folder_->setProperty("state", reason.isEmpty() ? QString() : QString::fromLatin1(kInvalidStateString));
  folder_->style()->unpolish(folder_);
  folder_->style()->polish(folder_);
  problem_->setText(reason);
  problem_->setVisible(!reason.isEmpty());
}

// The page's own check first (a folder of a drive of the machine), then the
// engine's (not a drive root or a system folder); either says why in words.
void PageDestination::accept() {
  // Without this service the list is empty, and the check below refuses every folder.
  const QStringList roots = services_.driveRoots ? services_.driveRoots() : QStringList();
  QString reason;
  // The engine is asked only about a folder that passed the page's own check, and gets it trimmed,
  // while folder() still returns the text as typed.
  if (!IsValidDestination(folder_->text(), roots))
    reason = Text("pageDestination_InvalidFolderText");
  else if (services_.folderProblem)
    reason = services_.folderProblem(folder_->text().trimmed());
  showProblem(reason);
  // The signal carries no folder; a receiver reads it from folder().
  if (reason.isEmpty()) emit install();
}

}  // namespace velmora::wizard
