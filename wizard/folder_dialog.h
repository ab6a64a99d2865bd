// The dialogs that choose a folder or a file to save: a tree of the
// machine's drives and folders shown as Windows paths ("C:\Program Files
// (x86)\..."), never as the host paths behind them.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmora::wizard {

// Where the dialog finds the machine's folders.
struct MachineFolders {
  std::function<QStringList()> drives;                          // "C:\", "Z:\", ...
  std::function<QString(const QString& machinePath)> hostPath;  // empty when the path names no drive
};

class MachineFileDialog : public QDialog {
  Q_OBJECT
 public:
  enum class Mode { ChooseFolder, SaveFile };

  MachineFileDialog(Mode mode, MachineFolders folders, const QString& title, QWidget* parent = nullptr);
  // Opens the tree at the nearest folder of `machineFolder` that exists
  // (the first drive when none does); in SaveFile mode `fileName` is the
  // proposed name.
  void start(const QString& machineFolder, const QString& fileName = {});
  // SaveFile: the file kind shown below the name ("Log files (*.log)") and
  // the suffix a name without one gets ("log").
  void setFileKind(const QString& description, const QString& suffix);

  // The chosen machine path: the folder, or the folder and the file name;
  // empty when the dialog was cancelled or the path names no drive.
  QString chosenPath() const { return chosen_; }
  // The machine path of the folder the tree shows as current.
  QString currentFolder() const;

  QTreeWidget* tree() const { return tree_; }
  QLineEdit* folderEdit() const { return folder_; }
  QLineEdit* nameEdit() const { return name_; }
  QPushButton* acceptButton() const { return accept_; }
  QPushButton* cancelButton() const { return cancel_; }

  // A machine path with one trailing backslash; "C:" gives "C:\".
  static QString AsFolder(QString path);

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QTreeWidgetItem* addFolder(QTreeWidgetItem* parent, const QString& name, const QString& machinePath);
  void fill(QTreeWidgetItem* item);
  QTreeWidgetItem* openAt(const QString& machineFolder);
  bool onADrive(const QString& machinePath) const;
  bool exists(const QString& machineFolder) const;

  Mode mode_;
  MachineFolders folders_;
  QTreeWidget* tree_;
  QLineEdit* folder_;
  QLabel* nameLabel_;
  QLineEdit* name_;
  QLabel* kind_;
  QPushButton* accept_;
  QPushButton* cancel_;
  QString suffix_;
  QString chosen_;
};

}  // namespace velmora::wizard
