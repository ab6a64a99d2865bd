/*
 * Sets up a wizard page's object name and style-sheet properties, and creates the shared column
 * layout on the first call to column().
 */
#include "page.h"

#include <QVBoxLayout>

namespace velmora::wizard {

Page::Page(const char* name, QWidget* parent) : QWidget(parent) {
  setObjectName(QString::fromLatin1(name));
  setProperty("page", true);
  setAttribute(Qt::WA_StyledBackground);
}

QVBoxLayout* Page::column() {
  if (!column_) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(64, 64, 64, 40);
    column_->setSpacing(16);
  }
  return column_;
}

}  // namespace velmora::wizard
