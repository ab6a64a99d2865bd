// The product page: one toggle tile per product, the optional demo and
// source tiles, "Install All Products", the size line and the product popup.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

#include "pages/page.h"
#include "ui_bridge/transfer_interfaces.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QTimer;

namespace velmora::wizard {

class FlowLayout;

// One product tile's record, built by the controller from the engine.
struct QxProduct {
  QString name;
  QString displayName;  // from the wizard's table; the name itself when the table has no row
  QString bitmap;       // resource of the icon; empty when the table has none
  bool isDisabled = false;
  QString disabledMessage;
  bool isInstalled = false;
  QString description;
  QStringList includes;
};

// The wizard's own tables of product lines, by internal name.
QString ProductDisplayName(const QString& name);  // empty when the name has no row
QString ProductIcon(const QString& name);         // empty when the name has no row

// A product's tile: its icon above its name, a check badge when ticked.
// A tile that cannot be chosen is drawn greyed out (pale fill, dashed
// edge, grey icon and name), apart from an unticked one.
class ProductTile : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kWidth = 150;
  static constexpr int kHeight = 110;
  static constexpr int kIconSize = 44;
  static constexpr char kDefaultIcon[] = ":/wizard/images/products/default.svg";

  // An empty icon draws the default one.
  ProductTile(const QString& displayName, const QString& icon, QWidget* parent = nullptr);
  void setGreyBackground(bool grey);
  bool hasGreyBackground() const { return grey_; }
  QString displayName() const { return displayName_; }
  const QString& iconResource() const { return icon_; }
  // The colours the tile is drawn with in its present state.
  QColor fillColour() const;
  QColor nameColour() const;
  // The font the name is drawn in: the tile's, smaller where a long word
  // would not fit the row (not below 7.5 points); whether the name fits.
  QFont nameFont() const;
  bool nameFits() const;
  QSize sizeHint() const override { return {kWidth, kHeight}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  void hoverEntered();
  void hoverLeft();
  void keyboardFocusEntered();
  void focusLeft();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QPixmap iconPixmap(qreal ratio) const;
  QString displayName_;
  QString icon_;
  bool grey_ = false;
};

// The popup with a product's name, description and parts. It keeps its own
// timers (open delay, height animation), apart from the page's work.
class ProductPopup : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kOpenDelayMs = 500;
  static constexpr int kResizeMs = 300;
  static constexpr int kResizeStepMs = 20;
  static constexpr int kLeaveGraceMs = 120;
  static constexpr int kWidth = 500;

  explicit ProductPopup(QWidget* window);
  // Starts the delay or replaces the content; the popup opens at globalPos.
  void hoverTile(const QxProduct& product, QPoint globalPos);
  void leaveTile();
  void closeNow();
  bool isOpen() const { return isVisible(); }
  QString titleText() const;
  QString descriptionText() const;
  QStringList includesTexts() const;

 private:
  void open();
  void fill(const QxProduct& product);
  void animateHeight(int from, int to);
  void place(QPoint globalPos);

  QTimer* openDelay_;
  QTimer* leaveGrace_;
  QTimer* resizeStep_;
  QWidget* content_;
  QLabel* title_;
  QLabel* description_;
  QLabel* includesHeading_;
  QGridLayout* includes_;
  int width_ = kWidth;
  QxProduct pending_;
  QPoint pendingPos_;
  int resizeFrom_ = 0, resizeTo_ = 0, resizeStepNumber_ = 0;
};

class PageChooseProducts : public Page {
  Q_OBJECT
 public:
  struct Setup {
    QList<QxProduct> products;
    bool combined = false;
    bool mayDownload = false;
    velmora::ui::InstallType installType = velmora::ui::InstallType::Install;
    bool demosDefault = true;
    bool sourcesDefault = true;
    std::function<QString(const QStringList&)> sizeOf;  // GetInstallationSizeMb
  };

  explicit PageChooseProducts(QWidget* parent = nullptr);
  // Builds the tiles; a second call fails with InvalidOperation.
  void init(Setup setup);
  bool isInitialised() const { return initialised_; }
  // Applies the defaults once (also called when the page is first shown).
  void applyDefaults();

  QStringList chosenProducts() const;
  bool demosChosen() const;
  bool sourcesChosen() const;
  void releasePopup();

  const QList<ProductTile*>& productTiles() const { return tiles_; }
  ProductTile* demoTile() const { return demoTile_; }
  ProductTile* sourceTile() const { return sourceTile_; }
  QCheckBox* installAll() const { return installAll_; }
  QLabel* sizeLine() const { return size_; }
  QPushButton* nextButton() const { return next_; }
  ProductPopup* popup() const { return popup_; }
  QLabel* title() const { return title_; }
  // Shown in a combined session when nothing is left to choose.
  QLabel* nothingToChooseNote() const { return nothingLeft_; }

 signals:
  void next();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ProductTile* addTile(const QString& displayName, const QString& icon);
  void tileToggled();
  void installAllToggled(bool checked);
  void updateNextAndSize();
  ProductPopup* ensurePopup();

  Setup setup_;
  bool initialised_ = false;
  bool defaultsApplied_ = false;
  bool bulkChange_ = false;
  QLabel* title_;
  QCheckBox* installAll_;
  QWidget* panel_;
  FlowLayout* grid_;
  QLabel* nothingLeft_;
  QLabel* size_;
  QPushButton* next_;
  QList<ProductTile*> tiles_;
  ProductTile* demoTile_ = nullptr;
  ProductTile* sourceTile_ = nullptr;
  QPointer<ProductPopup> popup_;
};

}  // namespace velmora::wizard
