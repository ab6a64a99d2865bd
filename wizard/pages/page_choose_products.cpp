/*
 * Offers products as toggle tiles, keeps an install-all box, the Next button and a size line in
 * step with them, and shows a delayed popup with details of a product. The page's init() turns the
 * setup's records into tiles, applyDefaults() ticks them once, and a later toggle of a product
 * tile goes through tileToggled() to updateNextAndSize(). Tiles only report hover and focus; the
 * page passes these to a single popup, which runs its own timers. Tiles and product records are
 * matched by index, so both lists must keep the same order, and bulkChange_ marks ticks made by
 * code.
 */
#include "pages/page_choose_products.h"

#include <QCheckBox>
#include <QCursor>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "controls.h"
#include "style.h"
#include "texts.h"

namespace velmora::wizard {
namespace {

// A row of the lookup table. The name is the key and is compared exactly, with case, so ZENTRO and
// Zentrova are separate rows; different keys may share a display name and an icon, as the two
// Windows 8.1 rows do.
struct ProductRow {
  const char* name;
  const char* displayName;  // two lines
  // Base name of the image, without folder or extension: "zentro" becomes
  // :/wizard/images/products/zentro.svg in ProductIcon().
  const char* icon;
};

// clang-format off
const ProductRow kProductRows[] = {
  {"Quillon", QT_TRANSLATE_NOOP("ProductNames", "Quillon\nWinForms Suite"), "quillon"},
  {"ZENTRO", QT_TRANSLATE_NOOP("ProductNames", "ZENTRO\nHTML JS Suite"), "zentro"},
  {"Zentrova", QT_TRANSLATE_NOOP("ProductNames", "Zentrova\nHTML JS Suite"), "zentro"},
  {"RudoVE", QT_TRANSLATE_NOOP("ProductNames", "RudoVE\nJS Framework"), "rudove"},
  {"Korvane", QT_TRANSLATE_NOOP("ProductNames", "Korvane\nIDE Tools"), "korvane"},
  {"Trailmark", QT_TRANSLATE_NOOP("ProductNames", "Trailmark\nTest Studio"), "trailmark"},
  {"WPF", QT_TRANSLATE_NOOP("ProductNames", "WPF\nControls"), "wpf"},
  {"Silverlight", QT_TRANSLATE_NOOP("ProductNames", "Silverlight\nControls"), "silverlight"},
  {"Windows 8.1 XAML Controls", QT_TRANSLATE_NOOP("ProductNames", "Windows 8.1\nXAML Controls"), "winrt"},
  {"WinRT", QT_TRANSLATE_NOOP("ProductNames", "Windows 8.1\nXAML Controls"), "winrt"},
  {"ASPNET", QT_TRANSLATE_NOOP("ProductNames", "ASP.NET\nWeb Forms"), "aspnet"},
  {"Components", QT_TRANSLATE_NOOP("ProductNames", "Velmora\nComponents"), "components"},
  {"Grids", QT_TRANSLATE_NOOP("ProductNames", "Data\nGrids"), "grids"},
  {"Charts", QT_TRANSLATE_NOOP("ProductNames", "Charts &\nGauges"), "charts"},
  {"Data", QT_TRANSLATE_NOOP("ProductNames", "Data\nAccess"), "data"},
};
// clang-format on

const ProductRow* FindRow(const QString& name) {
  for (const ProductRow& row : kProductRows)
    if (name == QLatin1String(row.name)) return &row;
  return nullptr;
}

constexpr int kCell = 12;     // space around a tile
constexpr int kColumns = 4;   // the panel is at most four cells wide
constexpr int kNameRow = 35;  // height of the display name's row
// Measuring and drawing share these flags; with different ones the text could wrap differently,
// and a name judged to fit could be cut off when painted.
constexpr int kNameFlags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
constexpr double kSmallestName = 7.5;  // points

// For a tile of 150 by 110 this gives x 8, y 69, width 134 and height 35. The icon ends at y 56
// (12 + 44), so the name stays clear of it.
QRect NameRow() { return {8, ProductTile::kHeight - 6 - kNameRow, ProductTile::kWidth - 16, kNameRow}; }

}  // namespace

QString ProductDisplayName(const QString& name) {
  // The table holds text that is only marked for translation, so it goes through PageText here,
  // under the same context name as the marks.
  const ProductRow* row = FindRow(name);
  return row ? PageText("ProductNames", row->displayName) : QString();
}

QString ProductIcon(const QString& name) {
  const ProductRow* row = FindRow(name);
  return row ? QStringLiteral(":/wizard/images/products/%1.svg").arg(QLatin1String(row->icon)) : QString();
}

ProductTile::ProductTile(const QString& displayName, const QString& icon, QWidget* parent)
    : QAbstractButton(parent), displayName_(displayName), icon_(icon.isEmpty() ? kDefaultIcon : icon) {
  setCheckable(true);
  setFixedSize(kWidth, kHeight);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setText(ButtonText(displayName));
  // Assistive tools get the name on one line: the line break between "WPF" and "Controls" becomes
  // a space.
  setAccessibleName(QString(displayName).replace(QLatin1Char('\n'), QLatin1Char(' ')));
  QFont font = this->font();
  font.setPointSizeF(10.5);
  setFont(font);
}

void ProductTile::setGreyBackground(bool grey) {
  grey_ = grey;
  update();
}

QColor ProductTile::fillColour() const {
  // The disabled state is tested first, so it also overrides the grey background. An enabled grey
  // tile keeps one fill whether ticked or not; its edge and badge show the difference.
  if (!isEnabled()) return Colour(grey_ ? "tileGreyDisabled" : "disabledFill");
  if (grey_) return Colour("tileGrey");
  return Colour(isChecked() ? "accentSoft" : "page");
}

// Starts from the tile's own font and takes off half a point until the wrapped name fits its row
// or 7.5 points is reached: from 10.5 that is at most six steps. The lambda holds the font by
// reference, so each test measures the size just set.
QFont ProductTile::nameFont() const {
  QFont font = this->font();
  auto fits = [&] {
    const QRect needed = QFontMetrics(font).boundingRect(NameRow(), kNameFlags, text());
    return needed.width() <= NameRow().width() && needed.height() <= NameRow().height();
  };
  while (!fits() && font.pointSizeF() > kSmallestName) font.setPointSizeF(font.pointSizeF() - 0.5);
  return font;
}

// Measures again with the font that nameFont() settled on, so false means that the name is too
// large even after the shrinking has ended.
bool ProductTile::nameFits() const {
  const QRect needed = QFontMetrics(nameFont()).boundingRect(NameRow(), kNameFlags, text());
  return needed.width() <= NameRow().width() && needed.height() <= NameRow().height();
}

QColor ProductTile::nameColour() const {
  if (!isEnabled()) return Colour(grey_ ? "onTileGrey" : "disabledText");
  return Colour(grey_ ? "onTileGrey" : "text");
}

QPixmap ProductTile::iconPixmap(qreal ratio) const {
  const QPixmap icon = RenderSvg(icon_, {kIconSize, kIconSize}, ratio);
  if (!isEnabled()) return Greyed(icon);
  // On the grey tiles the icon takes the colour of the name.
  return grey_ ? Tinted(icon, Colour("onTileGrey")) : icon;
}

void ProductTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The inset of one pixel leaves room for the widest edge: a pen of width 2 reaches one pixel
  // outside the box and would otherwise be clipped by the widget.
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  QPen edge(Colour(grey_ ? "tileGrey" : "controlBorder"), 1);
  // The first state that holds decides the edge: disabled before ticked, ticked before hovered. A
  // ticked tile therefore does not fall back to the thin hover edge under the pointer.
  if (!isEnabled()) {
    edge = QPen(Colour("disabledBorder"), 1, Qt::DashLine);
  } else if (isChecked()) {
    edge = QPen(Colour("accent"), 2);
  } else if (underMouse()) {
    edge = QPen(Colour("accent"), 1);
  }
  painter.setPen(edge);
  painter.setBrush(fillColour());
  painter.drawRoundedRect(box, 8, 8);

  const qreal ratio = devicePixelRatioF();
  painter.drawPixmap(QPointF((width() - kIconSize) / 2.0, 12), iconPixmap(ratio));

  painter.setPen(nameColour());
  painter.setFont(nameFont());
  painter.drawText(NameRow(), kNameFlags, text());

  // The badge in the upper right corner: a ring to tick, a tick when ticked.
  const QRectF badge(width() - 26, 6, 20, 20);
  const QColor mark = !isEnabled() ? Colour("disabledText") : Colour(grey_ ? "onTileGrey" : "accent");
  if (!isChecked()) {
    if (!isEnabled()) return;  // nothing to tick
    painter.setPen(QPen(grey_ ? mark : Colour("controlBorder"), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(badge.adjusted(1, 1, -1, -1));
    return;
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(mark);
  painter.drawEllipse(badge);
  QPainterPath tick;
  // On a tile 150 wide the badge spans x 124 to 144 and y 6 to 26, so the tick runs from (129, 16)
  // down to (133, 20) and up to (139, 12).
  tick.moveTo(badge.left() + 5, badge.center().y());
  tick.lineTo(badge.left() + 9, badge.bottom() - 6);
  tick.lineTo(badge.right() - 5, badge.top() + 6);
  painter.setPen(QPen(Colour("onAccent"), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(tick);
}

void ProductTile::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // The edge depends on underMouse(), so the tile must be repainted on entering and again on
  // leaving.
  update();
  emit hoverEntered();
}

void ProductTile::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
  emit hoverLeft();
}

void ProductTile::focusInEvent(QFocusEvent* event) {
  QAbstractButton::focusInEvent(event);
  // Only focus moved by Tab, Shift+Tab or a shortcut counts as keyboard focus. A click also gives
  // focus, but the pointer has already announced itself through hoverEntered().
  const Qt::FocusReason reason = event->reason();
  if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
    emit keyboardFocusEntered();
}

void ProductTile::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  emit focusLeft();
}

void ProductTile::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) update();
}

ProductPopup::ProductPopup(QWidget* window)
    : QWidget(window),
      openDelay_(new QTimer(this)),
      leaveGrace_(new QTimer(this)),
      resizeStep_(new QTimer(this)),
      content_(new QWidget(this)),
      title_(MakeLabel({}, "popupTitle", content_)),
      description_(MakeLabel({}, "popupDescription", content_)),
      includesHeading_(MakeLabel(PageText("ProductPopup", "SUITE INCLUDES"), "popupHeading", content_)),
      includes_(new QGridLayout()) {
  setObjectName("ProductPopup");
  setAttribute(Qt::WA_StyledBackground);
  // The popup may lie under the pointer. Letting mouse events through keeps the tile below
  // hovered; otherwise the popup would cause a leave, close itself and open again.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedWidth(kWidth);
  setAccessibleName(PageText("ProductPopup", "Product details"));
  // An explicit hide keeps the popup closed when its parent window is shown, which would otherwise
  // show its children too.
  hide();
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(30, 24, 30, 24);
  layout->setSpacing(10);
  layout->addWidget(title_);
  layout->addWidget(description_);
  layout->addWidget(includesHeading_);
  includes_->setHorizontalSpacing(24);
  includes_->setVerticalSpacing(4);
  layout->addLayout(includes_);
  content_->setFixedWidth(kWidth);

  openDelay_->setSingleShot(true);
  openDelay_->setInterval(kOpenDelayMs);
  connect(openDelay_, &QTimer::timeout, this, &ProductPopup::open);
  leaveGrace_->setSingleShot(true);
  leaveGrace_->setInterval(kLeaveGraceMs);
  connect(leaveGrace_, &QTimer::timeout, this, &ProductPopup::closeNow);
  resizeStep_->setInterval(kResizeStepMs);
  connect(resizeStep_, &QTimer::timeout, this, [this] {
    ++resizeStepNumber_;
    // 300 ms in steps of 20 ms make 15 steps. Growing from 200 to 260, step 5 gives 200 + 60 * 5 /
    // 15 = 220. Multiplying before dividing keeps the integer result close, and step 15 lands
    // exactly on the target.
    const int steps = kResizeMs / kResizeStepMs;
    const int height = resizeFrom_ + (resizeTo_ - resizeFrom_) * resizeStepNumber_ / steps;
    setFixedHeight(height);
    if (resizeStepNumber_ >= steps) resizeStep_->stop();
  });
}

void ProductPopup::hoverTile(const QxProduct& product, QPoint globalPos) {
  // Going from one tile to the next sends a leave and then an enter. Stopping the grace timer here
  // keeps the popup open when the enter follows within 120 ms.
  leaveGrace_->stop();
  pending_ = product;
  pendingPos_ = globalPos;
  if (isVisible()) {
    // Moving to another tile while open: new content, height animated.
    const int from = height();
    fill(product);
    // The start is the popup's height at this moment, so a change of tile during a running
    // animation continues from there without a jump. The content already has its final height, and
    // the popup uncovers or clips it.
    animateHeight(from, content_->height());
    return;
  }
  // Starting a running timer restarts it, so passing quickly over several tiles opens nothing
  // until the pointer has rested 500 ms; the product stored last is the one shown.
  openDelay_->start();
}

void ProductPopup::leaveTile() {
  openDelay_->stop();
  if (isVisible()) leaveGrace_->start();
}

void ProductPopup::closeNow() {
  openDelay_->stop();
  leaveGrace_->stop();
  // A step timer left running would go on setting the height of the hidden popup and override the
  // height that open() sets next time.
  resizeStep_->stop();
  hide();
}

void ProductPopup::open() {
  // The order matters: fill() sizes the content and the popup's width, then the height is taken
  // from the content, and place() needs both to keep the popup inside the window.
  fill(pending_);
  setFixedHeight(content_->height());
  place(pendingPos_);
  show();
  raise();
}

// Replaces all texts and then fixes the size of the content by hand, since the popup itself has no
// layout that would do it. It leaves the popup's height alone, so that the caller can set it at
// once or animate it.
void ProductPopup::fill(const QxProduct& product) {
  title_->setText(QString(product.displayName).replace(QLatin1Char('\n'), QLatin1Char(' ')));
  description_->setText(product.description);
  description_->setVisible(!product.description.isEmpty());
  // Taking an item out of a layout deletes neither the item nor its label, so both are deleted
  // here; otherwise the old parts would stay behind as children of the content.
  while (QLayoutItem* item = includes_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  includesHeading_->setVisible(!product.includes.isEmpty());
  for (qsizetype i = 0; i < product.includes.size(); ++i)
    includes_->addWidget(MakeLabel(product.includes[i], "popupPart", content_), static_cast<int>(i / 2),
                         static_cast<int>(i % 2));
  // A name alone gets a box of its own size; text to read gets the full
  // width (less where the window is narrower).
  int width = std::min(kWidth, parentWidget()->width() - 16);
  if (product.description.isEmpty() && product.includes.isEmpty()) {
    // The style sheet may change the title's font, and it takes effect only on polishing; without
    // this the width could be measured with the wrong font.
    title_->ensurePolished();
    const QMargins margins = content_->layout()->contentsMargins();
    width = std::min(width, title_->sizeHint().width() + margins.left() + margins.right() + 2);
  }
  width_ = width;
  content_->setFixedWidth(width);
  setFixedWidth(width);
  QLayout* layout = content_->layout();
  // Wrapped labels get taller as the width shrinks, so the height must be asked for at the chosen
  // width; the plain size hint serves only a layout without that dependence.
  content_->setFixedHeight(layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                       : layout->totalSizeHint().height());
}

void ProductPopup::animateHeight(int from, int to) {
  resizeFrom_ = from;
  resizeTo_ = to;
  resizeStepNumber_ = 0;
  resizeStep_->start();
}

void ProductPopup::place(QPoint globalPos) {
  QWidget* window = parentWidget();
  QPoint pos = window->mapFromGlobal(globalPos) + QPoint(16, 16);
  pos.setX(qBound(8, pos.x(), window->width() - width() - 8));
  // A popup taller than the window would make the upper limit smaller than 8, which qBound does
  // not allow. The inner qMax then pins the popup to y 8. In x, fill() has already limited the
  // width to the window's less 16.
  pos.setY(qBound(8, pos.y(), qMax(8, window->height() - height() - 8)));
  move(pos);
}

QString ProductPopup::titleText() const { return title_->text(); }
QString ProductPopup::descriptionText() const { return description_->text(); }

QStringList ProductPopup::includesTexts() const {
  QStringList texts;
  for (int i = 0; i < includes_->count(); ++i)
    if (auto* label = qobject_cast<QLabel*>(includes_->itemAt(i)->widget())) texts << label->text();
  return texts;
}

PageChooseProducts::PageChooseProducts(QWidget* parent)
    : Page("PageChooseProducts", parent),
      title_(MakeLabel(PageText("PageChooseProducts", "Select the products you'd like to install"), "title", this)),
      installAll_(new QCheckBox(ButtonText(PageText("PageChooseProducts", "Install All Products")), this)),
      panel_(new QWidget(this)),
      grid_(new FlowLayout(panel_, kCell, kCell)),
      nothingLeft_(MakeLabel(PageText("PageChooseProducts",
                                      "Nothing is left to install: every product of this package is already "
                                      "installed on this computer or cannot be installed here."),
                             "mainText", this)),
      size_(MakeLabel({}, "hint", this)),
      next_(MakeButton(Text("nextButtonContent"), "primary", this)) {
  grid_->setMaximumColumns(kColumns);
  nothingLeft_->hide();
  addMainButton(next_);
  setDefaultButton(next_);
  connect(installAll_, &QCheckBox::toggled, this, &PageChooseProducts::installAllToggled);
  connect(next_, &QPushButton::clicked, this, &PageChooseProducts::next);
}

void PageChooseProducts::init(Setup setup) {
  // Checked before anything is changed, so a refused second call leaves the existing tiles and
  // setup as they were.
  if (initialised_) throw InvalidOperation("PageChooseProducts already init");
  initialised_ = true;
  setup_ = std::move(setup);

  for (const QxProduct& product : setup_.products) {
    ProductTile* tile = addTile(product.displayName, product.bitmap);
    // Only a combined session locks installed products. Elsewhere an installed product stays
    // selectable, so that its tile can be unticked.
    const bool alreadyInstalled = setup_.combined && product.isInstalled;
    if (product.isDisabled || alreadyInstalled) {
      tile->setEnabled(false);
      tile->setToolTip(product.isDisabled ? product.disabledMessage
                                          : Text("pageChooserWebInstallAlreadyInstalledHint"));
      tile->setAccessibleDescription(tile->toolTip());
    } else {
      tile->setAccessibleDescription(product.description);
    }
    // Every product gets a tile, disabled ones included, which keeps index i the same in tiles_
    // and in setup_.products. The demo and source tiles are left out, so they affect neither the
    // install-all box nor Next.
    tiles_.append(tile);
    // The lambdas hold their own copy of the product record, so a popup opened much later does not
    // depend on the loop's reference.
    connect(tile, &ProductTile::hoverEntered, this, [this, product, tile] {
      if (tile->isEnabled()) ensurePopup()->hoverTile(product, QCursor::pos());
    });
    // Reached by the keyboard, the popup opens below the tile.
    connect(tile, &ProductTile::keyboardFocusEntered, this, [this, product, tile] {
      if (tile->isEnabled()) ensurePopup()->hoverTile(product, tile->mapToGlobal(QPoint(0, tile->height() - 8)));
    });
    for (auto signal : {&ProductTile::hoverLeft, &ProductTile::focusLeft})
      connect(tile, signal, this, [this] {
        if (popup_) popup_->leaveTile();
      });
    connect(tile, &QAbstractButton::toggled, this, &PageChooseProducts::tileToggled);
  }
  if (!setup_.combined) {
    demoTile_ = addTile(Text("pageChooseComponentsAdvanced_DemoButton"), ":/wizard/images/demos.svg");
    sourceTile_ = addTile(Text("pageChooseComponentsAdvanced_SourcesButton"), ":/wizard/images/sources.svg");
    demoTile_->setGreyBackground(true);
    sourceTile_->setGreyBackground(true);
  }

  bool anyInstallable = false;
  for (const QxProduct& product : setup_.products) anyInstallable = anyInstallable || !product.isDisabled;
  // Without the guard this tick would run installAllToggled() and tick the tiles before
  // applyDefaults() has chosen what to tick.
  bulkChange_ = true;
  installAll_->setChecked(anyInstallable);
  bulkChange_ = false;
  installAll_->setVisible(!setup_.combined);

  QVBoxLayout* layout = column();
  layout->addWidget(title_);
  if (!setup_.combined) layout->addWidget(installAll_);
  // Together with the stretch added at the end this centres the tiles vertically in a combined
  // session; otherwise the content starts at the top.
  if (setup_.combined) layout->addStretch(1);
  layout->addWidget(panel_);
  layout->addWidget(nothingLeft_);
  if (setup_.combined && setup_.mayDownload) layout->addSpacing(30);
  layout->addWidget(size_);
  size_->setVisible(setup_.mayDownload);
  layout->addStretch(1);
  bool anyEnabled = false;
  for (ProductTile* tile : tiles_) anyEnabled = anyEnabled || tile->isEnabled();
  nothingLeft_->setVisible(setup_.combined && !anyEnabled);
  // A single product gets its defaults at once, so chosenProducts() gives an answer even if the
  // page is never shown. With several products this waits for showEvent() or a direct call.
  if (setup_.products.size() == 1) applyDefaults();
  updateNextAndSize();
}

ProductTile* PageChooseProducts::addTile(const QString& displayName, const QString& icon) {
  auto* tile = new ProductTile(displayName, icon, panel_);
  grid_->addWidget(tile);
  return tile;
}

void PageChooseProducts::showEvent(QShowEvent* event) {
  Page::showEvent(event);
  if (initialised_) applyDefaults();
}

void PageChooseProducts::applyDefaults() {
  // The flag makes this a one-time step: returning to the page must not overwrite what the user
  // has ticked since.
  if (defaultsApplied_ || !initialised_) return;
  defaultsApplied_ = true;
  bulkChange_ = true;
  const QList<QxProduct>& products = setup_.products;
  const bool single = products.size() == 1;
  if (setup_.installType == ui::InstallType::Modify && !setup_.combined) {
    // A change to an existing installation starts from what is there: installed products are
    // ticked and the others are not.
    for (qsizetype i = 0; i < products.size(); ++i) tiles_[i]->setChecked(products[i].isInstalled);
  } else if (setup_.combined || single) {
    bool anyChecked = false;
    ProductTile* korvane = nullptr;
    for (qsizetype i = 0; i < products.size(); ++i) {
      const QxProduct& product = products[i];
      const bool isKorvane = product.name == QLatin1String("Korvane");
      if (isKorvane && tiles_[i]->isEnabled()) korvane = tiles_[i];
      // In a combined session Korvane is not ticked by default unless installed. With Grids and
      // Korvane both installable, only Grids is ticked; with Korvane alone nothing else is, and
      // the line after the loop ticks it.
      if (setup_.combined && isKorvane && !product.isInstalled) continue;
      const bool check = !product.isDisabled || product.isInstalled;
      tiles_[i]->setChecked(check);
      anyChecked = anyChecked || check;
    }
    if (!anyChecked && korvane) korvane->setChecked(true);
  } else {
    installAll_->setChecked(true);
    for (ProductTile* tile : tiles_)
      if (tile->isEnabled()) tile->setChecked(true);
  }
  if (demoTile_) demoTile_->setChecked(setup_.demosDefault);
  if (sourceTile_) sourceTile_->setChecked(setup_.sourcesDefault);
  // The guard must be off before the call below, which would otherwise return early. One call at
  // the end also means one size calculation instead of one for each tile.
  bulkChange_ = false;
  tileToggled();
}

void PageChooseProducts::tileToggled() {
  if (popup_) popup_->closeNow();
  if (bulkChange_) return;
  // Disabled tiles are skipped: with two enabled tiles ticked and a third disabled and unticked,
  // the box is still ticked. Without any enabled tile allChecked stays true, so anyEnabled is
  // needed to keep the box clear.
  bool anyEnabled = false;
  bool allChecked = true;
  for (ProductTile* tile : tiles_) {
    if (!tile->isEnabled()) continue;
    anyEnabled = true;
    allChecked = allChecked && tile->isChecked();
  }
  bulkChange_ = true;
  installAll_->setChecked(anyEnabled && allChecked);
  bulkChange_ = false;
  updateNextAndSize();
}

void PageChooseProducts::installAllToggled(bool checked) {
  if (bulkChange_) return;
  // Setting a tile emits toggled; the guard stops tileToggled() from recomputing the box halfway
  // through, when only some tiles have changed.
  bulkChange_ = true;
  for (ProductTile* tile : tiles_)
    if (tile->isEnabled()) tile->setChecked(checked);
  bulkChange_ = false;
  updateNextAndSize();
}

void PageChooseProducts::updateNextAndSize() {
  bool anyEnabledChecked = false;
  // A ticked but disabled tile, such as an installed product in a combined session, does not
  // enable Next; there must be something ticked that the user could also untick.
  for (ProductTile* tile : tiles_) anyEnabledChecked = anyEnabledChecked || (tile->isEnabled() && tile->isChecked());
  next_->setEnabled(anyEnabledChecked);
  next_->setToolTip(anyEnabledChecked ? QString() : Text("pageChooseProducts_NextDisabledHint"));
  if (setup_.mayDownload && setup_.sizeOf)
    size_->setText(
        PageText("PageChooseProducts", "Estimated download size:") + QLatin1Char(' ') +
        PageText("PageChooseProducts", "{0} MB.").replace(QLatin1String("{0}"), setup_.sizeOf(chosenProducts())));
}

// Gives the internal names in the order of the setup. Disabled tiles that are ticked are included,
// so the result can be non-empty while Next is disabled.
QStringList PageChooseProducts::chosenProducts() const {
  QStringList names;
  for (qsizetype i = 0; i < tiles_.size(); ++i)
    if (tiles_[i]->isChecked()) names << setup_.products[i].name;
  return names;
}

// A combined session has no demo tile, so the default from the setup is the answer there; the same
// holds for the sources.
bool PageChooseProducts::demosChosen() const { return demoTile_ ? demoTile_->isChecked() : setup_.demosDefault; }

bool PageChooseProducts::sourcesChosen() const {
  return sourceTile_ ? sourceTile_->isChecked() : setup_.sourcesDefault;
}

ProductPopup* PageChooseProducts::ensurePopup() {
  // Created on first use, when the page sits in its final window. As a child of that window the
  // popup can extend beyond the page's scrolled area, and the QPointer turns null if the window
  // deletes it first.
  if (!popup_) popup_ = new ProductPopup(window());
  return popup_;
}

// Deleting a null pointer does nothing, and the QPointer clears itself, so this can be called
// repeatedly and a later hover creates a new popup.
void PageChooseProducts::releasePopup() { delete popup_; }

}  // namespace velmora::wizard
