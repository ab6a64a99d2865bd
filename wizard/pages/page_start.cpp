/*
 * Builds the four opening pages of the wizard, for a plain install, a combined install, a change
 * to an existing installation and an update. Each constructor fills the column it gets from Page
 * from top to bottom: logo and caption, main text, action buttons, then a footer where the page
 * has one. The pages carry out no work themselves: a button click leaves as a signal, and
 * PageModify adds the chosen install type to its signal. The install and update pages open with
 * the unknown-publisher line, which stays until setPublisher replaces it. PageModify is instead
 * narrowed after construction by setRemoveOnly or setEverythingInstalled.
 */
#include "pages/page_start.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "controls.h"
#include "texts.h"

namespace velmora::wizard {

namespace ui = velmora::ui;

namespace {

// The logo and the caption line above a page's main text.
QLabel* AddHeader(QVBoxLayout* layout, QWidget* page, const QString& caption, const QString& versionText) {
  auto* header = new QHBoxLayout();
  header->setSpacing(20);
  auto* logo = new SvgImage(":/wizard/images/logo.svg", {72, 72}, page);
  logo->setAccessibleName(QStringLiteral("Velmora"));
  header->addWidget(logo, 0, Qt::AlignVCenter);
  // The label is returned so that a page can rewrite its caption later, as PageModify does when it
  // drops the version. The page is its parent and so owns it.
  QLabel* label = MakeLabel(CaptionWithVersion(caption, versionText), "caption", page);
  header->addWidget(label, 1, Qt::AlignVCenter);
  layout->addLayout(header);
  layout->addSpacing(24);
  return label;
}

// The publisher line: plain text, whatever a certificate's name holds.
QLabel* MakePublisherLabel(QWidget* page) {
  // An empty name selects the unknown-publisher text, so the line makes no claim before
  // setPublisher has been called.
  QLabel* label = MakeLabel(PublisherText({}), "footer", page);
  // The format stays in force for later setText calls. Under QLabel's automatic detection, a name
  // such as "<b>X</b>" would be drawn as bold X instead of being shown letter by letter.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(false);
  label->setObjectName(QStringLiteral("publisher"));
  return label;
}

}  // namespace

// The install, combined and update pages all take this line from here under the one context
// "PageInstall", so a single translation serves the three of them.
QString PublisherText(const QString& verifiedPublisher) {
  if (verifiedPublisher.isEmpty()) return PageText("PageInstall", "Unknown publisher");
  return PageText("PageInstall", "Verified publisher: %1").arg(verifiedPublisher);
}

// Caption "Setup" with version "2.0" gives "Setup 2.0". An empty version returns the caption
// alone, without a trailing space.
QString CaptionWithVersion(const QString& caption, const QString& versionText) {
  if (versionText.isEmpty()) return caption;
  return caption + QLatin1Char(' ') + versionText;
}

PageInstall::PageInstall(const QString& caption, const QString& versionText, const QString& annotation, QWidget* parent)
    : Page("PageInstall", parent) {
  QVBoxLayout* layout = column();
  caption_ = AddHeader(layout, this, caption, versionText);
  annotation_ = MakeLabel(annotation, "mainText", this);
  layout->addWidget(annotation_);
  layout->addSpacing(24);
  install_ = MakeButton(PageText("PageInstall", "Install"), "primaryLarge", this);
  layout->addWidget(install_, 0, Qt::AlignLeft);
  layout->addStretch(1);
  // The row is kept in a member because resizeEvent moves its stretch between the question text
  // and the empty space at the end.
  auto* footer = contactRow_ = new QHBoxLayout();
  footer->setSpacing(6);
  questions_ = MakeLabel(Text("installQuestionsForEmailText"), "footer", this);
  footer->addWidget(questions_, 0, Qt::AlignBottom);
  contact_ = new WorkingHyperlink(QStringLiteral("support@velmora.com"), this);
  // The visible text and the target are set separately: the target carries the mailto scheme,
  // which the text leaves out.
  contact_->setAddress(QString::fromLatin1(kContactAddress));
  footer->addWidget(contact_, 0, Qt::AlignBottom);
  footer->addStretch(1);
  layout->addLayout(footer);
  // Who made the setup file, the footer's last line.
  layout->addSpacing(6);
  publisher_ = MakePublisherLabel(this);
  layout->addWidget(publisher_, 0, Qt::AlignLeft);
  setDefaultButton(install_);
  connect(install_, &QPushButton::clicked, this, &PageInstall::start);
}

void PageInstall::setPublisher(const QString& verifiedPublisher) { publisher_->setText(PublisherText(verifiedPublisher)); }

// The footer's lines stay whole while they fit beside the link; a narrow
// window wraps them.
void PageInstall::resizeEvent(QResizeEvent* event) {
  // The base class handles the event first, then the footer is fitted to the new width.
  Page::resizeEvent(event);
  // Applies the style sheet's font before measuring. On an early resize the metrics could
  // otherwise belong to the unstyled font and give the wrong wrap decision.
  questions_->ensurePolished();
  // Without the word-wrap flag the text breaks only at its own newline, so this is the width of
  // its longest line. It does not depend on whether the label wraps at the moment, which keeps the
  // decision from flipping back and forth.
  const int lines =
      questions_->fontMetrics().boundingRect(QRect(0, 0, 10000, 1000), Qt::AlignLeft, questions_->text()).width();
  const QMargins margins = column()->contentsMargins();
  // With a page 800 wide, side margins of 40 and a link 150 wide, the room is 800 - 40 - 40 - 150
  // - 12 = 558. A longest line of 558 stays whole and one of 559 wraps.
  const int room = width() - margins.left() - margins.right() - contact_->sizeHint().width() - 12;
  const bool wrap = lines > room;
  questions_->setWordWrap(wrap);
  // Wrapped, the lines take the room the link leaves (the row's last item
  // is the stretch after the link).
  contactRow_->setStretchFactor(questions_, wrap ? 1 : 0);
  // The row holds the question text, the link and the stretch, so the index is 3 - 1 = 2. An item
  // added after the stretch would receive this factor in its place.
  contactRow_->setStretch(contactRow_->count() - 1, wrap ? 0 : 1);
}

PageCombinedInstall::PageCombinedInstall(const QString& caption, QWidget* parent)
    : Page("PageCombinedInstall", parent) {
  QVBoxLayout* layout = column();
  // The returned label is not kept, since this page never changes its caption.
  AddHeader(layout, this, caption, {});
  layout->addWidget(
      MakeLabel(PageText("PageCombinedInstall", "Install, update or extend your Velmora developer tools in one step."),
                "mainText", this));
  layout->addSpacing(24);
  install_ = MakeButton(PageText("PageCombinedInstall", "Install"), "primaryLarge", this);
  layout->addWidget(install_, 0, Qt::AlignLeft);
  // The hint quotes the button's own text, so the two agree in any language. The button must
  // therefore exist before the hint is made.
  hint_ = MakeLabel(PageText("PageCombinedInstall", "Press '{0}' to specify the products you'd like to install.")
                        .replace(QLatin1String("{0}"), PlainText(install_->text())),
                    "hint", this);
  layout->addWidget(hint_);
  layout->addStretch(1);
  publisher_ = MakePublisherLabel(this);
  layout->addWidget(publisher_, 0, Qt::AlignLeft);
  setDefaultButton(install_);
  connect(install_, &QPushButton::clicked, this, &PageCombinedInstall::start);
}

void PageCombinedInstall::setPublisher(const QString& verifiedPublisher) {
  publisher_->setText(PublisherText(verifiedPublisher));
}

// The bare caption is stored beside the label because the label may also show the version, which
// the two narrowing methods need to leave out.
PageModify::PageModify(const QString& caption, const QString& versionText, bool offersModify, QWidget* parent)
    : Page("PageModify", parent), caption_text_(caption) {
  QVBoxLayout* layout = column();
  caption_ = AddHeader(layout, this, caption, versionText);
  text_ = MakeLabel(Text("pageChooseInstallType_CaptionText"), "mainText", this);
  layout->addWidget(text_);
  layout->addSpacing(40);
  // The choices wrap into rows when the window is narrow.
  auto* choices = new QWidget(this);
  auto* buttons = new FlowLayout(choices, 48, 24);
  // The keys must match the table in texts.cpp letter for letter, since a key that is not found
  // would itself appear as the button's text.
  modify_ = roundButton("pageChooeInstallType_ModifyButtonContent", "modify", ui::InstallType::Modify);
  repair_ = roundButton("pageChooeInstallType_RepairButtonContent", "repair", ui::InstallType::Repair);
  remove_ = roundButton("pageChooeInstallType_RemoveButtonContent", "remove", ui::InstallType::Remove);
  buttons->addWidget(modify_);
  buttons->addWidget(repair_);
  buttons->addWidget(remove_);
  layout->addWidget(choices);
  layout->addStretch(1);
  // All three choices are created and connected in every case and only their visibility varies, so
  // modifyButton() always has a button to return.
  modify_->setVisible(offersModify);
  exit_ = MakeButton(Text("exitButtonContent"), "secondary", this);
  addMainButton(exit_);
  // Exit stays hidden until setEverythingInstalled shows it.
  exit_->hide();
  connect(exit_, &QPushButton::clicked, this, &PageModify::exitRequested);
}

// Makes one choice tile. The icon name selects the resource, so "repair" loads
// :/wizard/images/repair.svg, and a new choice needs an image of that name.
QToolButton* PageModify::roundButton(const char* key, const char* icon, ui::InstallType type) {
  auto* button = new QToolButton(this);
  button->setText(Text(key));
  button->setProperty("look", "round");
  button->setCursor(Qt::PointingHandCursor);
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setIcon(SvgIcon(QStringLiteral(":/wizard/images/%1.svg").arg(QLatin1String(icon)), {48, 48}));
  button->setIconSize({48, 48});
  button->setFixedSize(150, 150);
  // The clicked signal belongs to QAbstractButton, so naming it through QPushButton also fits a
  // QToolButton. The type is captured by value because the parameter is gone by the time of a
  // click.
  connect(button, &QPushButton::clicked, this, [this, type] { emit next(type); });
  return button;
}

// Works in one direction: nothing in this class shows Modify or Repair again, so a page narrowed
// this way stays narrowed.
void PageModify::setRemoveOnly() {
  caption_->setText(caption_text_);
  text_->setText(PageText("PageModify", "Remove all products (Quillon, ZENTRO and Korvane)."));
  modify_->hide();
  repair_->hide();
}

// Remove is left as it is and Exit joins it, so the user can leave without changing anything.
void PageModify::setEverythingInstalled() {
  caption_->setText(caption_text_);
  text_->setText(PageText("PageModify",
                          "Every product of this package is already installed on this computer. "
                          "You can remove them, or close the installer."));
  modify_->hide();
  repair_->hide();
  exit_->show();
}

PageUpdate::PageUpdate(const QString& caption, const QString& versionText, const QString& whatsNewLink, QWidget* parent)
    : Page("PageUpdate", parent) {
  QVBoxLayout* layout = column();
  caption_ = AddHeader(layout, this, caption, versionText);
  layout->addWidget(MakeLabel(Text("pageInstall_Update_CaptionText"), "mainText", this));
  whatsNew_ = new WorkingHyperlink(Text("pageInstall_Update_WhatsNewText"), this);
  // The address comes from the caller, while the link's visible text comes from the text table.
  whatsNew_->setAddress(whatsNewLink);
  layout->addWidget(whatsNew_, 0, Qt::AlignLeft);
  layout->addSpacing(24);
  update_ = MakeButton(Text("pageInstall_Update_InstallButtonContent"), "primaryLarge", this);
  layout->addWidget(update_, 0, Qt::AlignLeft);
  layout->addStretch(1);
  // An update runs a setup file new to this machine: who made it counts
  // as on a first install.
  publisher_ = MakePublisherLabel(this);
  layout->addWidget(publisher_, 0, Qt::AlignLeft);
  setDefaultButton(update_);
  connect(update_, &QPushButton::clicked, this, &PageUpdate::update);
}

void PageUpdate::setPublisher(const QString& verifiedPublisher) { publisher_->setText(PublisherText(verifiedPublisher)); }

}  // namespace velmora::wizard
