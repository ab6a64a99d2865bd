/*
 * Supplies the wizard's visible texts in the current language by two routes. Text finds a key in a
 * fixed table and translates the English text stored there, with the key itself as translation
 * context. PageText skips the table and translates a text that the caller passes along with its
 * page name. Both ask Qt at the moment of the call, so a translator must be installed before a
 * page fetches its texts, and strings already fetched do not change with a later one.
 */
#include "texts.h"

#include <QCoreApplication>
#include <cstring>

namespace velmora::wizard {
namespace {

// One row of the table. Both pointers refer to string literals, so nothing is owned or freed. A
// row writes its key twice, as the key and as the context inside QT_TRANSLATE_NOOP, which only
// marks the text for Qt's extraction tool and yields it unchanged. The two must stay identical,
// because Text looks the translation up under the key while the tool files it under the context.
struct KeyedText {
  // Serves as lookup name and translation context at once. Two rows with the same English text,
  // such as the two that read "Installation Complete", can therefore be translated differently.
  const char* key;
  // The English source, which is also what the user sees when no translation is found.
  // Translations are found by this exact text, so rewording it detaches the existing ones until
  // they are updated. Markers such as {0} and the angle brackets around link words pass through
  // Text untouched and are left to the caller.
  const char* text;
};

// clang-format off
const KeyedText kTexts[] = {
  {"installQuestionsForEmailText", QT_TRANSLATE_NOOP("installQuestionsForEmailText",
      "If you have questions regarding this installer or need assistance with the setup process,\n"
      "feel free to contact us at")},
  {"pageChooseInstallType_CaptionText", QT_TRANSLATE_NOOP("pageChooseInstallType_CaptionText",
      "Modify your installation or remove Velmora products from your computer.")},
  {"pageChooeInstallType_ModifyButtonContent", QT_TRANSLATE_NOOP("pageChooeInstallType_ModifyButtonContent", "Modify")},
  {"pageChooeInstallType_RepairButtonContent", QT_TRANSLATE_NOOP("pageChooeInstallType_RepairButtonContent", "Repair")},
  {"pageChooeInstallType_RemoveButtonContent", QT_TRANSLATE_NOOP("pageChooeInstallType_RemoveButtonContent", "Remove")},
  {"pageInstall_Update_CaptionText", QT_TRANSLATE_NOOP("pageInstall_Update_CaptionText",
      "Welcome to the next generation of developer tools from Velmora.\n"
      "Press Update to install the most recent versions of our products.")},
  {"pageInstall_Update_WhatsNewText", QT_TRANSLATE_NOOP("pageInstall_Update_WhatsNewText", "Learn more about this release")},
  {"pageInstall_Update_InstallButtonContent", QT_TRANSLATE_NOOP("pageInstall_Update_InstallButtonContent", "Update")},
  {"pageChooseComponentsAdvanced_DemoButton", QT_TRANSLATE_NOOP("pageChooseComponentsAdvanced_DemoButton", "Demo Applications")},
  {"pageChooseComponentsAdvanced_SourcesButton", QT_TRANSLATE_NOOP("pageChooseComponentsAdvanced_SourcesButton", "Source Code")},
  {"pageChooseProducts_NextDisabledHint", QT_TRANSLATE_NOOP("pageChooseProducts_NextDisabledHint", "Select products to be installed.")},
  {"pageChooserWebInstallAlreadyInstalledHint", QT_TRANSLATE_NOOP("pageChooserWebInstallAlreadyInstalledHint", "Already installed on your computer.")},
  {"nextButtonContent", QT_TRANSLATE_NOOP("nextButtonContent", "Next")},
  {"pageDestination_DestinationText", QT_TRANSLATE_NOOP("pageDestination_DestinationText", "Destination")},
  {"pageDestination_BrowseButtonContent", QT_TRANSLATE_NOOP("pageDestination_BrowseButtonContent", "Browse...")},
  {"pageDestination_LicenseCheckBoxContent", QT_TRANSLATE_NOOP("pageDestination_LicenseCheckBoxContent", "Accept & Install")},
  {"pageDestination_InvalidFolderText", QT_TRANSLATE_NOOP("pageDestination_InvalidFolderText", "Type a folder on a drive of this computer, such as C:\\Program Files (x86)\\Velmora. It cannot be a drive root or contain any of < > \" | ? *.")},
  {"pageActiveProcesses_CaptionText", QT_TRANSLATE_NOOP("pageActiveProcesses_CaptionText", "Please close the applications listed, then click Continue.")},
  {"pageActiveProcesses_ContinueButtonContent", QT_TRANSLATE_NOOP("pageActiveProcesses_ContinueButtonContent", "Continue")},
  {"pageProcess_DownloadProcessText", QT_TRANSLATE_NOOP("pageProcess_DownloadProcessText", "Downloading")},
  {"pageProcess_InstallProcessText", QT_TRANSLATE_NOOP("pageProcess_InstallProcessText", "Installing")},
  {"pageProcess_ModifyProcessText", QT_TRANSLATE_NOOP("pageProcess_ModifyProcessText", "Modifying")},
  {"pageProcess_RemoveProcessText", QT_TRANSLATE_NOOP("pageProcess_RemoveProcessText", "Removing")},
  {"pageProcess_RepairProcessText", QT_TRANSLATE_NOOP("pageProcess_RepairProcessText", "Repairing")},
  {"pageProcess_UpdateProcessText", QT_TRANSLATE_NOOP("pageProcess_UpdateProcessText", "Updating")},
  {"pageProcess_StopButtonContent", QT_TRANSLATE_NOOP("pageProcess_StopButtonContent", "Stop")},
  {"pageInstallProcess_ProgressCompleteText", QT_TRANSLATE_NOOP("pageInstallProcess_ProgressCompleteText", "Complete")},
  {"pageComplete_InstallationSuccessText", QT_TRANSLATE_NOOP("pageComplete_InstallationSuccessText", "Installation Complete")},
  {"pageComplete_InstallationCompleteText", QT_TRANSLATE_NOOP("pageComplete_InstallationCompleteText", "Installation Complete")},
  {"pageComplete_InstallationFailed", QT_TRANSLATE_NOOP("pageComplete_InstallationFailed", "Installation failed")},
  {"pageComplete_RemoveCompleteText", QT_TRANSLATE_NOOP("pageComplete_RemoveCompleteText", "Uninstall Complete")},
  {"pageComplete_UpdateCompleteText", QT_TRANSLATE_NOOP("pageComplete_UpdateCompleteText", "Update Complete")},
  {"pageComplete_FinishButtonContent", QT_TRANSLATE_NOOP("pageComplete_FinishButtonContent", "Finish")},
  {"pageComplete_SaveLogButtonContent", QT_TRANSLATE_NOOP("pageComplete_SaveLogButtonContent", "Save Log")},
  {"pageComplete_CannotStartDemo", QT_TRANSLATE_NOOP("pageComplete_CannotStartDemo", "Cannot start demo")},
  {"error", QT_TRANSLATE_NOOP("error", "Error")},
  {"openFileDialog_filterText", QT_TRANSLATE_NOOP("openFileDialog_filterText", "Log files")},
  {"UninstallFinishMessage", QT_TRANSLATE_NOOP("UninstallFinishMessage",
      "You have successfully uninstalled our products.\n"
      "If you experienced difficulties while using our products or want to provide feedback about their use,\n"
      " feel free to contact a member of our Support Team. We are here to help.")},
  {"pageDownloadError_Text", QT_TRANSLATE_NOOP("pageDownloadError_Text", "Download error. Do you want to try again?")},
  {"yesTryAgainButtonContent", QT_TRANSLATE_NOOP("yesTryAgainButtonContent", "Yes, try again")},
  {"pageDownloadError_DownloadLink", QT_TRANSLATE_NOOP("pageDownloadError_DownloadLink", "or download full installer")},
  {"exitButtonContent", QT_TRANSLATE_NOOP("exitButtonContent", "Exit")},
  {"yesButtonContent", QT_TRANSLATE_NOOP("yesButtonContent", "Yes")},
  {"noButtonContent", QT_TRANSLATE_NOOP("noButtonContent", "No")},
  {"message_AscExit", QT_TRANSLATE_NOOP("message_AscExit", "Are you sure you want to exit?")},
  {"message_AscRemoveInstallation", QT_TRANSLATE_NOOP("message_AscRemoveInstallation", "Are you sure you want to remove this installation?")},
  {"message_AscRepairInstallation", QT_TRANSLATE_NOOP("message_AscRepairInstallation", "Are you sure you want to repair installation?")},
  {"processErrorLocalFileAccessError", QT_TRANSLATE_NOOP("processErrorLocalFileAccessError", "Local file access error. Do you want to retry?")},
  {"IDEToolsMessage", QT_TRANSLATE_NOOP("IDEToolsMessage",
      "Korvane modifies the Visual Studio IDE.\n"
      "<See how prior to install.>")},
  {"toolboxProblemMessage", QT_TRANSLATE_NOOP("toolboxProblemMessage",
      "The installer has detected configuration issues on your machine that may lead to incorrect Toolbox item "
      "registration. <To learn about available solutions, please read this article.>")},
  {"message_FewMemoryFormat", QT_TRANSLATE_NOOP("message_FewMemoryFormat",
      "You have {0}GB left on the destination drive.\n"
      "Before proceeding, we recommend that you increase \n"
      "your hard disk space in order to avoid errors.")},
};
// clang-format on

}  // namespace

// Text("nextButtonContent") finds its row and asks Qt for "Next" in the context
// "nextButtonContent". With no matching translation the result is "Next".
QString Text(const char* key) {
  // Walks the table from the top and stops at the first equal key, so a second row with the same
  // key would never be reached. The key must not be null, as strcmp reads it at once.
  for (const KeyedText& entry : kTexts)
    if (std::strcmp(entry.key, key) == 0) return QCoreApplication::translate(entry.key, entry.text);
  // An unknown key comes back as its own text, so a misspelt one shows up on screen instead of
  // leaving a blank. Callers cannot detect the miss by testing for an empty result.
  return QString::fromLatin1(key);
}

// The page name is the context and the text is both the lookup key and the fallback, so each call
// must repeat the source text exactly. Markers are returned as they stand: PublisherText fills %1
// afterwards, and PageCombinedInstall replaces {0}.
QString PageText(const char* page, const char* text) { return QCoreApplication::translate(page, text); }

}  // namespace velmora::wizard
