<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>FolderDialog</name>
    <message>
        <source>File name:</source>
        <translation>Dateiname:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Folders</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>Folder:</source>
        <translation>Ordner:</translation>
    </message>
    <message>
        <source>%1 already exists. Do you want to replace it?</source>
        <translation>%1 ist bereits vorhanden. Möchten Sie die Datei ersetzen?</translation>
    </message>
    <message>
        <source>Choose the Installation Folder</source>
        <translation>Installationsordner auswählen</translation>
    </message>
</context>
<context>
    <name>IDEToolsMessage</name>
    <message>
        <source>Korvane modifies the Visual Studio IDE.
&lt;See how prior to install.&gt;</source>
        <translation>Korvane ändert die Entwicklungsumgebung von Visual Studio.
&lt;Vor der Installation ansehen, was sich ändert.&gt;</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>PageActiveProcesses</name>
    <message>
        <source>Checking the running programs</source>
        <translation>Laufende Programme werden geprüft</translation>
    </message>
</context>
<context>
    <name>PageChooseProducts</name>
    <message>
        <source>Select the products you&apos;d like to install</source>
        <translation>Wählen Sie die Produkte aus, die Sie installieren möchten</translation>
    </message>
    <message>
        <source>Install All Products</source>
        <translation>Alle Produkte installieren</translation>
    </message>
    <message>
        <source>Nothing is left to install: every product of this package is already installed on this computer or cannot be installed here.</source>
        <translation>Es gibt nichts mehr zu installieren: Jedes Produkt dieses Pakets ist auf diesem Computer bereits installiert oder kann hier nicht installiert werden.</translation>
    </message>
    <message>
        <source>Estimated download size:</source>
        <translation>Geschätzte Downloadgröße:</translation>
    </message>
    <message>
        <source>{0} MB.</source>
        <translation>{0} MB.</translation>
    </message>
</context>
<context>
    <name>PageCombinedInstall</name>
    <message>
        <source>Install, update or extend your Velmora developer tools in one step.</source>
        <translation>Installieren, aktualisieren oder erweitern Sie Ihre Velmora-Entwicklerwerkzeuge in einem Schritt.</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Installieren</translation>
    </message>
    <message>
        <source>Press &apos;{0}&apos; to specify the products you&apos;d like to install.</source>
        <translation>Klicken Sie auf „{0}“, um die Produkte auszuwählen, die Sie installieren möchten.</translation>
    </message>
</context>
<context>
    <name>PageComplete</name>
    <message>
        <source>Uninstall Cancelled</source>
        <translation>Deinstallation abgebrochen</translation>
    </message>
    <message>
        <source>Update Cancelled</source>
        <translation>Aktualisierung abgebrochen</translation>
    </message>
    <message>
        <source>Installation Cancelled</source>
        <translation>Installation abgebrochen</translation>
    </message>
    <message>
        <source>Get Started</source>
        <translation>Erste Schritte</translation>
    </message>
    <message>
        <source>Support Center</source>
        <translation>Support-Center</translation>
    </message>
    <message>
        <source>ZENTRO</source>
        <translation>ZENTRO</translation>
    </message>
    <message>
        <source>Run Trailmark after the installation is closed</source>
        <translation>Trailmark nach dem Schließen des Setups starten</translation>
    </message>
    <message>
        <source>Ask a Question and Find Answers Online</source>
        <translation>Fragen stellen und Antworten online finden</translation>
    </message>
    <message>
        <source>Errors</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Setup was stopped before the operation had ended.</source>
        <translation>Das Setup wurde angehalten, bevor der Vorgang abgeschlossen war.</translation>
    </message>
    <message>
        <source>The list below shows what was recorded.</source>
        <translation>Die Liste unten zeigt, was dabei aufgezeichnet wurde.</translation>
    </message>
    <message>
        <source>Start exploring our products by viewing our Getting Started guides.</source>
        <translation>Lernen Sie unsere Produkte mit unseren Anleitungen für die ersten Schritte kennen.</translation>
    </message>
    <message>
        <source>Start exploring our products by launching our Demos or view our Getting Started guides.</source>
        <translation>Lernen Sie unsere Produkte mit den Demos oder den Anleitungen für die ersten Schritte kennen.</translation>
    </message>
    <message>
        <source>We appreciate your business and want to do everything possible to earn your trust.</source>
        <translation>Wir danken Ihnen für Ihren Auftrag und tun alles, um Ihr Vertrauen zu verdienen.</translation>
    </message>
    <message>
        <source>The Velmora Support Center is available if you have a question or need assistance from a member of our team.</source>
        <translation>Das Velmora Support-Center ist für Sie da, wenn Sie eine Frage haben oder Unterstützung durch unser Team brauchen.</translation>
    </message>
    <message>
        <source>Run the Demo</source>
        <translation>Demo starten</translation>
    </message>
    <message>
        <source>See What You Can Build</source>
        <translation>Sehen Sie, was Sie damit bauen können</translation>
    </message>
    <message>
        <source>WinRT</source>
        <translation>WinRT</translation>
    </message>
    <message>
        <source>Quillon</source>
        <translation>Quillon</translation>
    </message>
</context>
<context>
    <name>PageEula</name>
    <message>
        <source>License Agreement</source>
        <translation>Lizenzvertrag</translation>
    </message>
</context>
<context>
    <name>PageInstall</name>
    <message>
        <source>Install</source>
        <translation>Installieren</translation>
    </message>
    <message>
        <source>Unknown publisher</source>
        <translation>Unbekannter Herausgeber</translation>
    </message>
    <message>
        <source>Verified publisher: %1</source>
        <translation>Verifizierter Herausgeber: %1</translation>
    </message>
</context>
<context>
    <name>PageModify</name>
    <message>
        <source>Remove all products (Quillon, ZENTRO and Korvane).</source>
        <translation>Alle Produkte entfernen (Quillon, ZENTRO und Korvane).</translation>
    </message>
    <message>
        <source>Every product of this package is already installed on this computer. You can remove them, or close the installer.</source>
        <translation>Alle Produkte dieses Pakets sind auf diesem Computer bereits installiert. Sie können sie entfernen oder das Setup schließen.</translation>
    </message>
</context>
<context>
    <name>PageProcess</name>
    <message>
        <source>{0:0} of {1:0}MB</source>
        <translation>{0:0} von {1:0} MB</translation>
    </message>
    <message>
        <source>{0:0} kB/s</source>
        <translation>{0:0} kB/s</translation>
    </message>
    <message>
        <source>{0:0.00} MB/s</source>
        <translation>{0:0.00} MB/s</translation>
    </message>
</context>
<context>
    <name>PageStopping</name>
    <message>
        <source>Stopping</source>
        <translation>Wird angehalten</translation>
    </message>
    <message>
        <source>Setup finishes the step in progress and undoes what the run has changed so far. This window stays open until that is done.</source>
        <translation>Das Setup beendet den laufenden Schritt und macht die bisherigen Änderungen rückgängig. Dieses Fenster bleibt geöffnet, bis das erledigt ist.</translation>
    </message>
    <message>
        <source>Stopping the installation</source>
        <translation>Installation wird angehalten</translation>
    </message>
    <message>
        <source>Stopping the modification</source>
        <translation>Änderung wird angehalten</translation>
    </message>
    <message>
        <source>Stopping the removal</source>
        <translation>Entfernen wird angehalten</translation>
    </message>
    <message>
        <source>Stopping the repair</source>
        <translation>Reparatur wird angehalten</translation>
    </message>
    <message>
        <source>Stopping the update</source>
        <translation>Aktualisierung wird angehalten</translation>
    </message>
</context>
<context>
    <name>ProductNames</name>
    <message>
        <source>Quillon
WinForms Suite</source>
        <translation>Quillon
WinForms Suite</translation>
    </message>
    <message>
        <source>ZENTRO
HTML JS Suite</source>
        <translation>ZENTRO
HTML JS Suite</translation>
    </message>
    <message>
        <source>Zentrova
HTML JS Suite</source>
        <translation>Zentrova
HTML JS Suite</translation>
    </message>
    <message>
        <source>RudoVE
JS Framework</source>
        <translation>RudoVE
JS Framework</translation>
    </message>
    <message>
        <source>Korvane
IDE Tools</source>
        <translation>Korvane
IDE Tools</translation>
    </message>
    <message>
        <source>Trailmark
Test Studio</source>
        <translation>Trailmark
Test Studio</translation>
    </message>
    <message>
        <source>WPF
Controls</source>
        <translation>WPF
Controls</translation>
    </message>
    <message>
        <source>Silverlight
Controls</source>
        <translation>Silverlight
Controls</translation>
    </message>
    <message>
        <source>Windows 8.1
XAML Controls</source>
        <translation>Windows 8.1
XAML Controls</translation>
    </message>
    <message>
        <source>ASP.NET
Web Forms</source>
        <translation>ASP.NET
Web Forms</translation>
    </message>
    <message>
        <source>Velmora
Components</source>
        <translation>Velmora
Components</translation>
    </message>
    <message>
        <source>Data
Grids</source>
        <translation>Data
Grids</translation>
    </message>
    <message>
        <source>Charts &amp;
Gauges</source>
        <translation>Charts &amp;
Gauges</translation>
    </message>
    <message>
        <source>Data
Access</source>
        <translation>Data
Access</translation>
    </message>
</context>
<context>
    <name>ProductPopup</name>
    <message>
        <source>SUITE INCLUDES</source>
        <translation>DIE SUITE ENTHÄLT</translation>
    </message>
    <message>
        <source>Product details</source>
        <translation>Produktdetails</translation>
    </message>
</context>
<context>
    <name>UninstallFinishMessage</name>
    <message>
        <source>You have successfully uninstalled our products.
If you experienced difficulties while using our products or want to provide feedback about their use,
 feel free to contact a member of our Support Team. We are here to help.</source>
        <translation>Sie haben unsere Produkte erfolgreich deinstalliert.
Wenn Sie mit unseren Produkten auf Schwierigkeiten gestoßen sind oder uns eine
Rückmeldung geben möchten, wenden Sie sich gern an unser Support-Team. Wir helfen Ihnen gern.</translation>
    </message>
</context>
<context>
    <name>error</name>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
</context>
<context>
    <name>exitButtonContent</name>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
</context>
<context>
    <name>installQuestionsForEmailText</name>
    <message>
        <source>If you have questions regarding this installer or need assistance with the setup process,
feel free to contact us at</source>
        <translation>Wenn Sie Fragen zu diesem Setup haben oder Hilfe bei der Installation brauchen,
schreiben Sie uns an</translation>
    </message>
</context>
<context>
    <name>message_AscExit</name>
    <message>
        <source>Are you sure you want to exit?</source>
        <translation>Möchten Sie das Setup wirklich beenden?</translation>
    </message>
</context>
<context>
    <name>message_AscRemoveInstallation</name>
    <message>
        <source>Are you sure you want to remove this installation?</source>
        <translation>Möchten Sie diese Installation wirklich entfernen?</translation>
    </message>
</context>
<context>
    <name>message_AscRepairInstallation</name>
    <message>
        <source>Are you sure you want to repair installation?</source>
        <translation>Möchten Sie die Installation wirklich reparieren?</translation>
    </message>
</context>
<context>
    <name>message_FewMemoryFormat</name>
    <message>
        <source>You have {0}GB left on the destination drive.
Before proceeding, we recommend that you increase 
your hard disk space in order to avoid errors.</source>
        <translation>Auf dem Ziellaufwerk sind nur noch {0} GB frei.
Wir empfehlen, vor dem Fortfahren mehr Speicherplatz
freizugeben, um Fehler zu vermeiden.</translation>
    </message>
</context>
<context>
    <name>nextButtonContent</name>
    <message>
        <source>Next</source>
        <translation>Weiter</translation>
    </message>
</context>
<context>
    <name>noButtonContent</name>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
</context>
<context>
    <name>openFileDialog_filterText</name>
    <message>
        <source>Log files</source>
        <translation>Protokolldateien</translation>
    </message>
</context>
<context>
    <name>pageActiveProcesses_CaptionText</name>
    <message>
        <source>Please close the applications listed, then click Continue.</source>
        <translation>Schließen Sie bitte die aufgeführten Anwendungen und klicken Sie dann auf „Fortfahren“.</translation>
    </message>
</context>
<context>
    <name>pageActiveProcesses_ContinueButtonContent</name>
    <message>
        <source>Continue</source>
        <translation>Fortfahren</translation>
    </message>
</context>
<context>
    <name>pageChooeInstallType_ModifyButtonContent</name>
    <message>
        <source>Modify</source>
        <translation>Ändern</translation>
    </message>
</context>
<context>
    <name>pageChooeInstallType_RemoveButtonContent</name>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
</context>
<context>
    <name>pageChooeInstallType_RepairButtonContent</name>
    <message>
        <source>Repair</source>
        <translation>Reparieren</translation>
    </message>
</context>
<context>
    <name>pageChooseComponentsAdvanced_DemoButton</name>
    <message>
        <source>Demo Applications</source>
        <translation>Demoanwendungen</translation>
    </message>
</context>
<context>
    <name>pageChooseComponentsAdvanced_SourcesButton</name>
    <message>
        <source>Source Code</source>
        <translation>Quellcode</translation>
    </message>
</context>
<context>
    <name>pageChooseInstallType_CaptionText</name>
    <message>
        <source>Modify your installation or remove Velmora products from your computer.</source>
        <translation>Ändern Sie Ihre Installation oder entfernen Sie Velmora-Produkte von Ihrem Computer.</translation>
    </message>
</context>
<context>
    <name>pageChooseProducts_NextDisabledHint</name>
    <message>
        <source>Select products to be installed.</source>
        <translation>Wählen Sie die zu installierenden Produkte aus.</translation>
    </message>
</context>
<context>
    <name>pageChooserWebInstallAlreadyInstalledHint</name>
    <message>
        <source>Already installed on your computer.</source>
        <translation>Bereits auf Ihrem Computer installiert.</translation>
    </message>
</context>
<context>
    <name>pageComplete_CannotStartDemo</name>
    <message>
        <source>Cannot start demo</source>
        <translation>Die Demo kann nicht gestartet werden</translation>
    </message>
</context>
<context>
    <name>pageComplete_FinishButtonContent</name>
    <message>
        <source>Finish</source>
        <translation>Fertig stellen</translation>
    </message>
</context>
<context>
    <name>pageComplete_InstallationCompleteText</name>
    <message>
        <source>Installation Complete</source>
        <translation>Installation abgeschlossen</translation>
    </message>
</context>
<context>
    <name>pageComplete_InstallationFailed</name>
    <message>
        <source>Installation failed</source>
        <translation>Installation fehlgeschlagen</translation>
    </message>
</context>
<context>
    <name>pageComplete_InstallationSuccessText</name>
    <message>
        <source>Installation Complete</source>
        <translation>Installation abgeschlossen</translation>
    </message>
</context>
<context>
    <name>pageComplete_RemoveCompleteText</name>
    <message>
        <source>Uninstall Complete</source>
        <translation>Deinstallation abgeschlossen</translation>
    </message>
</context>
<context>
    <name>pageComplete_SaveLogButtonContent</name>
    <message>
        <source>Save Log</source>
        <translation>Protokoll speichern</translation>
    </message>
</context>
<context>
    <name>pageComplete_UpdateCompleteText</name>
    <message>
        <source>Update Complete</source>
        <translation>Aktualisierung abgeschlossen</translation>
    </message>
</context>
<context>
    <name>pageDestination_BrowseButtonContent</name>
    <message>
        <source>Browse...</source>
        <translation>Durchsuchen...</translation>
    </message>
</context>
<context>
    <name>pageDestination_DestinationText</name>
    <message>
        <source>Destination</source>
        <translation>Zielordner</translation>
    </message>
</context>
<context>
    <name>pageDestination_InvalidFolderText</name>
    <message>
        <source>Type a folder on a drive of this computer, such as C:\Program Files (x86)\Velmora. It cannot be a drive root or contain any of &lt; &gt; &quot; | ? *.</source>
        <translation>Geben Sie einen Ordner auf einem Laufwerk dieses Computers an, zum Beispiel C:\Program Files (x86)\Velmora. Er darf kein Laufwerksstamm sein und keines der Zeichen &lt; &gt; &quot; | ? * enthalten.</translation>
    </message>
</context>
<context>
    <name>pageDestination_LicenseCheckBoxContent</name>
    <message>
        <source>Accept &amp; Install</source>
        <translation>Akzeptieren &amp; installieren</translation>
    </message>
</context>
<context>
    <name>pageDownloadError_DownloadLink</name>
    <message>
        <source>or download full installer</source>
        <translation>oder das vollständige Installationsprogramm herunterladen</translation>
    </message>
</context>
<context>
    <name>pageDownloadError_Text</name>
    <message>
        <source>Download error. Do you want to try again?</source>
        <translation>Fehler beim Herunterladen. Möchten Sie es erneut versuchen?</translation>
    </message>
</context>
<context>
    <name>pageInstallProcess_ProgressCompleteText</name>
    <message>
        <source>Complete</source>
        <translation>Abgeschlossen</translation>
    </message>
</context>
<context>
    <name>pageInstall_Update_CaptionText</name>
    <message>
        <source>Welcome to the next generation of developer tools from Velmora.
Press Update to install the most recent versions of our products.</source>
        <translation>Willkommen bei der nächsten Generation der Entwicklerwerkzeuge von Velmora.
Klicken Sie auf „Aktualisieren“, um die neuesten Versionen unserer Produkte zu installieren.</translation>
    </message>
</context>
<context>
    <name>pageInstall_Update_InstallButtonContent</name>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
</context>
<context>
    <name>pageInstall_Update_WhatsNewText</name>
    <message>
        <source>Learn more about this release</source>
        <translation>Mehr über diese Version erfahren</translation>
    </message>
</context>
<context>
    <name>pageProcess_DownloadProcessText</name>
    <message>
        <source>Downloading</source>
        <translation>Wird heruntergeladen</translation>
    </message>
</context>
<context>
    <name>pageProcess_InstallProcessText</name>
    <message>
        <source>Installing</source>
        <translation>Wird installiert</translation>
    </message>
</context>
<context>
    <name>pageProcess_ModifyProcessText</name>
    <message>
        <source>Modifying</source>
        <translation>Wird geändert</translation>
    </message>
</context>
<context>
    <name>pageProcess_RemoveProcessText</name>
    <message>
        <source>Removing</source>
        <translation>Wird entfernt</translation>
    </message>
</context>
<context>
    <name>pageProcess_RepairProcessText</name>
    <message>
        <source>Repairing</source>
        <translation>Wird repariert</translation>
    </message>
</context>
<context>
    <name>pageProcess_StopButtonContent</name>
    <message>
        <source>Stop</source>
        <translation>Anhalten</translation>
    </message>
</context>
<context>
    <name>pageProcess_UpdateProcessText</name>
    <message>
        <source>Updating</source>
        <translation>Wird aktualisiert</translation>
    </message>
</context>
<context>
    <name>processErrorLocalFileAccessError</name>
    <message>
        <source>Local file access error. Do you want to retry?</source>
        <translation>Fehler beim Zugriff auf eine lokale Datei. Möchten Sie es erneut versuchen?</translation>
    </message>
</context>
<context>
    <name>toolboxProblemMessage</name>
    <message>
        <source>The installer has detected configuration issues on your machine that may lead to incorrect Toolbox item registration. &lt;To learn about available solutions, please read this article.&gt;</source>
        <translation>Das Setup hat auf Ihrem Computer Konfigurationsprobleme festgestellt, die zu einer fehlerhaften Registrierung der Toolbox-Elemente führen können. &lt;Wie Sie sie beheben, lesen Sie in diesem Artikel.&gt;</translation>
    </message>
</context>
<context>
    <name>yesButtonContent</name>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
</context>
<context>
    <name>yesTryAgainButtonContent</name>
    <message>
        <source>Yes, try again</source>
        <translation>Ja, erneut versuchen</translation>
    </message>
</context>
</TS>
