#include "accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

namespace velmora::wizard {
namespace {

// A tile is a check box: its name, ticked or not, and an action to toggle.
class TileAccessible : public QAccessibleWidget {
 public:
  explicit TileAccessible(QWidget* tile) : QAccessibleWidget(tile, QAccessible::CheckBox) {
    addControllingSignal(QStringLiteral("toggled(bool)"));
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    auto* tile = static_cast<QAbstractButton*>(widget());
    state.checkable = true;
    state.checked = tile->isChecked();
    return state;
  }

  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (widget()->isEnabled()) names.prepend(toggleAction());
    return names;
  }

  void doAction(const QString& action) override {
    if (action == toggleAction() || action == pressAction()) {
      if (widget()->isEnabled()) static_cast<QAbstractButton*>(widget())->toggle();
      return;
    }
    QAccessibleWidget::doAction(action);
  }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  if (className == QLatin1String("velmora::wizard::ProductTile")) return new TileAccessible(widget);
  if (className == QLatin1String("velmora::wizard::MainWindow"))
    return new QAccessibleWidget(widget, QAccessible::Window);
  if (className == QLatin1String("velmora::wizard::SvgImage"))
    return new QAccessibleWidget(widget, QAccessible::Graphic);
  if (className == QLatin1String("velmora::wizard::ViewboxLoading"))
    return new QAccessibleWidget(widget, QAccessible::Animation);
  if (className == QLatin1String("velmora::wizard::PageQuestion"))
    return new QAccessibleWidget(widget, QAccessible::AlertMessage);
  return nullptr;
}

}  // namespace

void InstallAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(Factory);
    return true;
  }();
  (void)installed;
}

}  // namespace velmora::wizard
