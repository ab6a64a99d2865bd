/*
 * Shows a message with an optional link, a failed download with a choice to try again, and a
 * yes/no question on a card. Each page turns its button clicks into its own signals and leaves the
 * decision to the receiver. The message page keeps its text in three parts, before, inside and
 * after the link, and builds both the label's markup and plainText() from them. The question page
 * refits its card whenever the text or the page size changes.
 */
#include "pages/page_message.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "controls.h"
#include "style.h"
#include "texts.h"

namespace velmora::wizard {

PageMessage::PageMessage(QWidget* parent)
    : Page("PageMessage", parent),
      text_(MakeLabel({}, "message", this)),
      image_(new SvgImage(":/wizard/images/error.svg", {96, 96}, this)),
      button_(MakeButton(Text("exitButtonContent"), "primary", this)) {
  text_->setTextFormat(Qt::RichText);
  // The label must not open links itself: the anchor's href is just the word "link", and openLink
  // uses the stored address instead.
  text_->setOpenExternalLinks(false);
  connect(text_, &QLabel::linkActivated, this, &PageMessage::openLink);
  // The filter sees key presses before the label does, which lets Enter and Space open the link.
  text_->installEventFilter(this);
  connect(button_, &QPushButton::clicked, this, &PageMessage::buttonClicked);
  image_->setAccessibleName(Text("error"));

  auto* body = new QHBoxLayout();
  body->setSpacing(32);
  body->addWidget(image_, 0, Qt::AlignTop);
  body->addWidget(text_, 1);
  QVBoxLayout* layout = column();
  setColumnMargins({96, 64, 96, 16});
  layout->addStretch(1);
  layout->addLayout(body);
  layout->addStretch(1);
  addMainButton(button_);
  setDefaultButton(button_);
  image_->hide();
}

void PageMessage::setMessage(const QString& text, const QString& linkAddress, ButtonKind kind, Image image) {
  // The link is the part between the first "<" and the next ">": "See <help> now" splits into "See
  // ", "help" and " now". Without such a pair the whole text goes into before_ and the other parts
  // are cleared, so no link from an earlier message remains.
  const qsizetype open = text.indexOf(QLatin1Char('<'));
  const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('>'), open);
  if (open >= 0 && close > open) {
    before_ = text.left(open);
    linkText_ = text.mid(open + 1, close - open - 1);
    after_ = text.mid(close + 1);
  } else {
    before_ = text;
    linkText_.clear();
    after_.clear();
  }
  linkAddress_ = linkAddress;

  // Escaping comes first; the other way round the inserted <br/> would be escaped too and show as
  // text.
  auto html = [](const QString& part) { return part.toHtmlEscaped().replace(QLatin1Char('\n'), "<br/>"); };
  QString markup = html(before_);
  // Colour and text go in through a single arg call, so a "%1" inside the link text is not taken
  // for a placeholder.
  if (!linkText_.isEmpty())
    markup += QStringLiteral("<a href=\"link\" style=\"color:%1; font-size:16pt; text-decoration:underline\">%2</a>")
                  .arg(Colour("link").name(), html(linkText_));
  markup += html(after_);
  text_->setText(markup);

  // A link is reached by Tab as well and opened with Enter.
  text_->setTextInteractionFlags(linkText_.isEmpty() ? Qt::NoTextInteraction
                                                     : Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  text_->setFocusPolicy(linkText_.isEmpty() ? Qt::NoFocus : Qt::StrongFocus);

  // A text of 33 characters still gets the large look, one of 34 the small look, and a link makes
  // it small at any length. The count leaves out the link's brackets and needs the parts set
  // above.
  const bool small = plainText().size() > kLongText || !linkText_.isEmpty();
  text_->setProperty("look", small ? "messageSmall" : "messageLarge");
  text_->style()->unpolish(text_);
  text_->style()->polish(text_);

  image_->setVisible(image == Image::Error);
  text_->setAlignment(image == Image::Error ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
  button_->setText(kind == ButtonKind::Next ? Text("nextButtonContent") : Text("exitButtonContent"));
}

QString PageMessage::plainText() const { return before_ + linkText_ + after_; }

// The href that linkActivated delivers is dropped. With an empty address nothing opens, though the
// event filter still consumes the key.
void PageMessage::openLink() {
  if (!linkAddress_.isEmpty()) QDesktopServices::openUrl(QUrl(linkAddress_));
}

// The text with its link has the focus as one stop: Enter or Space opens the link.
bool PageMessage::eventFilter(QObject* watched, QEvent* event) {
  // Returning true ends the handling of the key press, so the label's own link handling does not
  // act on it as well. Without a link the keys take their normal way.
  if (watched == text_ && event->type() == QEvent::KeyPress && !linkText_.isEmpty()) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      openLink();
      return true;
    }
  }
  return Page::eventFilter(watched, event);
}

// Asks whether the image itself was hidden, so the answer is right even while the page is not on
// screen; isVisible() would then be false.
bool PageMessage::hasImage() const { return !image_->isHidden(); }

// Trying again is the default button and sits in the middle of the page, while Exit goes in as the
// main button. Exit and escapePressed both end in the no signal.
PageDownloadError::PageDownloadError(QWidget* parent)
    : Page("PageDownloadError", parent),
      title_(MakeLabel(Text("pageDownloadError_Text"), "title", this)),
      yes_(MakeButton(Text("yesTryAgainButtonContent"), "primary", this)),
      link_(new WorkingHyperlink(Text("pageDownloadError_DownloadLink"), this)),
      exit_(MakeButton(Text("exitButtonContent"), "secondary", this)) {
  connect(yes_, &QPushButton::clicked, this, &PageDownloadError::yes);
  connect(exit_, &QPushButton::clicked, this, &PageDownloadError::no);

  auto* image = new SvgImage(":/wizard/images/download_error.svg", {96, 96}, this);
  image->setAccessibleName(Text("error"));
  QVBoxLayout* layout = column();
  setColumnMargins({96, 120, 96, 16});
  layout->addWidget(image, 0, Qt::AlignHCenter);
  layout->addSpacing(12);
  title_->setAlignment(Qt::AlignCenter);
  layout->addWidget(title_);
  layout->addSpacing(12);
  layout->addWidget(yes_, 0, Qt::AlignHCenter);
  layout->addWidget(link_, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  addMainButton(exit_);
  setDefaultButton(yes_);
}

void PageDownloadError::setOfflineInstallerLink(const QString& address) { link_->setAddress(address); }

PageQuestion::PageQuestion(QWidget* parent)
    : Page("PageQuestion", parent),
      text_(MakeLabel(Text("message_AscExit"), "question", this)),
      yes_(MakeButton(Text("yesButtonContent"), "primary", this)),
      no_(MakeButton(Text("noButtonContent"), "secondary", this)) {
  connect(yes_, &QPushButton::clicked, this, &PageQuestion::yes);
  connect(no_, &QPushButton::clicked, this, &PageQuestion::no);

  // A card in the middle of a dimmed window.
  auto* card = card_ = new QWidget(this);
  card->setObjectName("questionCard");
  // Lets a plain widget paint the background a style sheet gives it.
  card->setAttribute(Qt::WA_StyledBackground);
  card->setFixedWidth(kCardWidth);
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(kCardSideMargin, 36, kCardSideMargin, 28);
  cardLayout->setSpacing(28);
  text_->setAlignment(Qt::AlignCenter);
  cardLayout->addWidget(text_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(yes_);
  buttons->addWidget(no_);
  buttons->addStretch(1);
  cardLayout->addLayout(buttons);

  auto* outer = new QVBoxLayout(this);
  outer->addStretch(1);
  outer->addWidget(card, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  setDefaultButton(yes_);
}

// The yes and no signals do not say which question was answered; a receiver reads the id from
// questionId(), which is -1 until the first question is set. The card is refitted because the new
// text may need a different number of lines.
void PageQuestion::setQuestion(const QString& text, int id) {
  text_->setText(text);
  id_ = id;
  fitCard();
}

void PageQuestion::resizeEvent(QResizeEvent* event) {
  Page::resizeEvent(event);
  fitCard();
}

void PageQuestion::fitCard() {
  // The card keeps 16 pixels free on each side, up to its full width of 540 and not below 200: a
  // page 400 wide gives min(540, 368) = 368, one 150 wide gives 200.
  const int width = std::min(kCardWidth, std::max(200, this->width() - 32));
  card_->setFixedWidth(width);
  // The card is laid out from its one-line size hint: a question that wraps
  // asks for the height of its lines at the card's text width.
  text_->ensurePolished();
  // At a card width of 368 the text has 368 - 80 = 288 pixels. Polishing first means the height is
  // measured with the font the style sets.
  text_->setMinimumHeight(text_->heightForWidth(width - 2 * kCardSideMargin));
}

QString PageQuestion::text() const { return text_->text(); }

}  // namespace velmora::wizard
