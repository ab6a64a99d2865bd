/*
 * Lets the user pick a folder, or a folder and file name for saving, as a machine path with
 * backslashes, while the disk itself is read through the host path that folders_.hostPath gives
 * for it. start() lists the drives and opens the tree down to the wanted folder; expanding an item
 * reads its subfolders. The current item is copied into the path field, and accept() judges that
 * field, not the tree, before storing chosen_. Unset callbacks in folders_ read as no drives and
 * no reachable folders.
 */
#include "folder_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "controls.h"
#include "main_window.h"
#include "texts.h"

namespace velmora::wizard {
namespace {

// Each tree item carries its machine path, ending in a backslash, and a flag telling whether its
// subfolders were read.
constexpr int kPathRole = Qt::UserRole;
constexpr int kFilledRole = Qt::UserRole + 1;
constexpr QSize kPreferredSize{600, 480};

bool IsInvalidNameCharacter(QChar c) { return c.unicode() < 32 || QStringLiteral("\\/:*?\"<>|").contains(c); }

void MarkInvalid(QLineEdit* edit, bool invalid) {
  edit->setProperty("state", invalid ? QStringLiteral("Invalid") : QString());
  // Style sheet rules that select on a property are not applied again when the property changes;
  // unpolish and polish make the new state visible.
  edit->style()->unpolish(edit);
  edit->style()->polish(edit);
}

}  // namespace

MachineFileDialog::MachineFileDialog(Mode mode, MachineFolders folders, const QString& title, QWidget* parent)
    : QDialog(parent),
      mode_(mode),
      folders_(std::move(folders)),
      tree_(new QTreeWidget(this)),
      folder_(new QLineEdit(this)),
      nameLabel_(new QLabel(ButtonText(PageText("FolderDialog", "File name:")), this)),
      name_(new QLineEdit(this)),
      kind_(new QLabel(this)),
      accept_(MakeButton(mode == Mode::SaveFile ? PageText("FolderDialog", "Save") : PageText("FolderDialog", "OK"),
                         "primary", this)),
      cancel_(MakeButton(PageText("FolderDialog", "Cancel"), "secondary", this)) {
  setObjectName("FolderDialog");
  setWindowTitle(title);
  setModal(true);
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setAccessibleName(PageText("FolderDialog", "Folders"));
  folder_->setObjectName("folderDialogPath");
  name_->setObjectName("folderDialogName");
  auto* folderLabel = new QLabel(ButtonText(PageText("FolderDialog", "Folder:")), this);
  folderLabel->setBuddy(folder_);
  nameLabel_->setBuddy(name_);
  folder_->setAccessibleName(PlainText(folderLabel->text()));
  name_->setAccessibleName(PlainText(nameLabel_->text()));
  kind_->setProperty("look", "hint");
  accept_->setDefault(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(8);
  layout->addWidget(folderLabel);
  layout->addWidget(folder_);
  layout->addWidget(tree_, 1);
  layout->addWidget(nameLabel_);
  layout->addWidget(name_);
  layout->addWidget(kind_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(accept_);
  buttons->addWidget(cancel_);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  const bool saving = mode == Mode::SaveFile;
  nameLabel_->setVisible(saving);
  name_->setVisible(saving);
  kind_->setVisible(saving);
  // The buddies must be set by now, since a label takes part only with one. nameLabel_ comes last
  // because it is hidden when a folder is chosen and should not take a letter from a visible
  // control.
  AssignAccelerators({accept_, cancel_, folderLabel, nameLabel_});
  new FocusRing(this);

  // This also fires for setExpanded() in openAt(), which relies on the children being there when
  // that call returns.
  connect(tree_, &QTreeWidget::itemExpanded, this, &MachineFileDialog::fill);
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item) folder_->setText(item->data(0, kPathRole).toString());
    MarkInvalid(folder_, false);
  });
  connect(accept_, &QPushButton::clicked, this, &MachineFileDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &MachineFileDialog::reject);
}

// Brings a path to the one form used here: backslashes, with exactly one at the end. "C:/Temp//"
// ends as "C:\Temp\", and an empty path becomes a lone backslash.
QString MachineFileDialog::AsFolder(QString path) {
  path.replace(QLatin1Char('/'), QLatin1Char('\\'));
  while (path.endsWith(QLatin1String("\\\\"))) path.chop(1);
  if (!path.endsWith(QLatin1Char('\\'))) path += QLatin1Char('\\');
  return path;
}

// suffix comes without its dot, which accept() adds. An empty suffix leaves typed names as they
// are.
void MachineFileDialog::setFileKind(const QString& description, const QString& suffix) {
  kind_->setText(description);
  suffix_ = suffix;
}

// Without drives no path passes, so accept() then refuses every folder.
bool MachineFileDialog::onADrive(const QString& machinePath) const {
  const QStringList drives = folders_.drives ? folders_.drives() : QStringList();
  return std::any_of(drives.begin(), drives.end(),
                     [&](const QString& drive) { return machinePath.startsWith(drive, Qt::CaseInsensitive); });
}

bool MachineFileDialog::exists(const QString& machineFolder) const {
  const QString host = folders_.hostPath ? folders_.hostPath(machineFolder) : QString();
  return !host.isEmpty() && QDir(host).exists();
}

QTreeWidgetItem* MachineFileDialog::addFolder(QTreeWidgetItem* parent, const QString& name,
                                              const QString& machinePath) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
  item->setText(0, name);
  item->setData(0, kPathRole, machinePath);
  item->setData(0, kFilledRole, false);
  // Folders are read when opened; until then every folder may have some.
  item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  return item;
}

void MachineFileDialog::fill(QTreeWidgetItem* item) {
  if (item->data(0, kFilledRole).toBool()) return;
  // Set before reading, so a folder is read once even if it is empty or cannot be mapped, and
  // closing and reopening it does not add its children twice.
  item->setData(0, kFilledRole, true);
  const QString folder = item->data(0, kPathRole).toString();
  const QString host = folders_.hostPath ? folders_.hostPath(folder) : QString();
  const QStringList names =
      host.isEmpty() ? QStringList()
                     : QDir(host).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  // folder already ends in a backslash and each child path gets its own: "C:\" and "Temp" give
  // "C:\Temp\".
  for (const QString& name : names) addFolder(item, name, folder + name + QLatin1Char('\\'));
  item->setChildIndicatorPolicy(names.isEmpty() ? QTreeWidgetItem::DontShowIndicator
                                                : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// Opens the drives, then each folder of the path that exists, and makes the
// deepest one current.
QTreeWidgetItem* MachineFileDialog::openAt(const QString& machineFolder) {
  tree_->clear();
  const QStringList drives = folders_.drives ? folders_.drives() : QStringList();
  QTreeWidgetItem* current = nullptr;
  for (const QString& drive : drives) {
    QTreeWidgetItem* item = addFolder(nullptr, drive, AsFolder(drive));
    // The first drive is the fallback when the path lies on none of them.
    if (!current) current = item;
    if (!machineFolder.startsWith(drive, Qt::CaseInsensitive)) continue;
    current = item;
    // For drive "C:\" and folder "C:\Temp\Logs\" this gives Temp and Logs; the empty piece after
    // the last backslash is skipped.
    const QStringList parts = machineFolder.mid(drive.size()).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
      current->setExpanded(true);  // fills it
      QTreeWidgetItem* next = nullptr;
      for (int i = 0; i < current->childCount() && !next; ++i)
        if (current->child(i)->text(0).compare(part, Qt::CaseInsensitive) == 0) next = current->child(i);
      if (!next) break;
      current = next;
    }
  }
  if (current) {
    // Making the item current also writes its path into the folder field, through the handler
    // connected in the constructor.
    tree_->setCurrentItem(current);
    tree_->scrollToItem(current);
  }
  return current;
}

void MachineFileDialog::start(const QString& machineFolder, const QString& fileName) {
  // The nearest folder of the path that exists.
  QString folder = AsFolder(machineFolder.trimmed());
  // Drops the last part until the folder exists: after "C:\A\B\" comes "C:\A\". A path with a
  // single backslash ends the loop whether it exists or not.
  while (folder.count(QLatin1Char('\\')) > 1 && !exists(folder)) {
    folder.chop(1);
    folder = folder.left(folder.lastIndexOf(QLatin1Char('\\')) + 1);
  }
  openAt(folder);
  name_->setText(fileName);
  if (mode_ == Mode::SaveFile) {
    name_->setFocus();
    name_->selectAll();
  } else {
    tree_->setFocus();
  }
}

QString MachineFileDialog::currentFolder() const {
  QTreeWidgetItem* item = tree_->currentItem();
  return item ? item->data(0, kPathRole).toString() : QString();
}

void MachineFileDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // As large as it likes, but within the screen's free area.
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // A free area of 500 by 400 gives 476 by 376. The margin also keeps the upper limits of the
  // clamps further down above the lower ones, as std::clamp requires.
  QSize size = kPreferredSize.boundedTo(area.size() - QSize(24, 24));
  resize(size);
  QRect frame(QPoint(), size);
  frame.moveCenter(parentWidget() ? parentWidget()->window()->geometry().center() : area.center());
  frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() - frame.width()));
  frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() - frame.height()));
  move(frame.topLeft());
}

void MachineFileDialog::accept() {
  const QString folder = AsFolder(folder_->text().trimmed());
  // Choosing allows a folder that does not exist yet, as long as it is on a drive; saving needs
  // one that is there.
  const bool folderValid = onADrive(folder) && (mode_ == Mode::ChooseFolder || exists(folder));
  MarkInvalid(folder_, !folderValid);
  if (!folderValid) {
    folder_->setFocus();
    return;
  }
  if (mode_ == Mode::ChooseFolder) {
    // A folder below a drive has no trailing backslash, as typed paths have none.
    chosen_ = folder.count(QLatin1Char('\\')) > 1 ? folder.chopped(1) : folder;
    QDialog::accept();
    return;
  }
  QString name = name_->text().trimmed();
  const bool nameValid = !name.isEmpty() && std::none_of(name.begin(), name.end(), IsInvalidNameCharacter);
  MarkInvalid(name_, !nameValid);
  if (!nameValid) {
    name_->setFocus();
    return;
  }
  // With the suffix "txt", "log" becomes "log.txt" while "log.old" stays. This comes before the
  // existence test so that the question is about the final name.
  if (!suffix_.isEmpty() && QFileInfo(name).suffix().isEmpty()) name += QLatin1Char('.') + suffix_;
  const QString path = folder + name;
  const QString host = folders_.hostPath ? folders_.hostPath(path) : QString();
  if (!host.isEmpty() && QFileInfo::exists(host)) {
    const QString question = PageText("FolderDialog", "%1 already exists. Do you want to replace it?").arg(path);
    // Any answer but Yes leaves the dialog open, with the typed name still in place.
    if (QMessageBox::question(this, windowTitle(), question) != QMessageBox::Yes) return;
  }
  chosen_ = path;
  QDialog::accept();
}

}  // namespace velmora::wizard
