// Installed copies and setup copies: finding what an earlier run installed
// through the setup copy it kept, letting such a copy stand in for the
// package's own bundle, keeping a copy of the setup program in the
// installation folder, and removing the installation folders at uninstall.
#include "base/text.h"
#include "base/trace_log.h"
#include "engine/identity.h"
#include "engine/installer.h"
#include "package/data_file.h"
#include "package/package_connector.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"
#include "platform/shell.h"

namespace velmora {
namespace {

// Trailing backslashes are cut down to a length of three, so "C:\App\" and "C:\App" compare alike
// while the root "C:\" keeps its backslash.
bool SameFolder(const std::string& a, const std::string& b) {
  auto trimmed = [](std::string s) {
    while (s.size() > 3 && s.back() == '\\') s.pop_back();
    return s;
  };
  return SameTextAscii(trimmed(a), trimmed(b));
}

// "c:\Temp" gives "C:", while a network path has no drive letter and gives an empty text.
std::string DriveOf(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' ? UpperAscii(path.substr(0, 2)) : "";
}

bool IsPlainDataFile(const TDataFile& file) { return file.Kind() == dkPackage; }

}  // namespace

// For each current bundle, looks up its published name in the registry, opens the setup copy
// recorded there as a package of its own, and adds that package's first bundle to the target. An
// entry without a usable copy is skipped, so a damaged or deleted copy does not stop setup.
void TInstaller::FindInstalledVersions(TBundleList& target) {
  for (size_t i = 0; i < current_->Count(); ++i) {
    TBundle& bundle = current_->Item(i);
    TRegistry registry(machine_, rv32);
    // Without the common key no product is registered, so the remaining bundles need no look
    // either.
    if (!registry.OpenKeyReadOnly(kMakerKey)) return;
    std::vector<std::string> subkeys = registry.GetKeyNames();
    registry.CloseKey();
    const TBundleAttributes& names = bundle.Attributes();
    for (const std::string& subkey : subkeys) {
      if (!SameTextAscii(subkey, names.PublishedName())) continue;
      std::string versionKey = std::string(kMakerKey) + subkey;
      // A product with singleMajor keeps its values directly under its own key; others have a
      // subkey per version, such as "Grid\5.1" for display version "5.1".
      if (!names.singleMajor) versionKey += "\\" + names.displayVersion;
      std::string setupFilePath;
      if (!registry.OpenKeyReadOnly(versionKey)) continue;
      registry.TryReadString("SetupFilePath", setupFilePath);
      registry.CloseKey();
      if (setupFilePath.empty()) continue;

      // The copy gets its own connector, which leaves the one for the running package as it is.
      TPackageConnector connector(machine_);
      TBundleList found;
      ConnectBundles(setupFilePath, found, connector);
      if (found.Empty()) continue;
      std::unique_ptr<TBundle> copy = found.Extract(0);
      // The installed copy was made for another product choice, so the package's preselected
      // product is dropped and ApplyDefaultSelection does not use it.
      if (copy->selectedLibrary != bundle.selectedLibrary) bundle.selectedLibrary.clear();
      if (!LoadBundleConfiguration(*copy)) continue;
      copy->ComputeNamesAndPaths(options_.installPath, current_->Count(), setupFilePath);
      copy->versionState = bundle.versionState;
      copy->Paths().SetSetupPath(setupFilePath);
      // Two registry names can lead to the same bundle name. The one spelled exactly like the
      // published name replaces the earlier find; otherwise the earlier find stays.
      if (TBundle* existing = target.FindByName(copy->Name())) {
        if (copy->Attributes().PublishedName() != subkey) continue;
        target.Extract(*existing);
      }
      copy->registryState = rsInstalledCopy;
      // A setup copy can remain on disk without its bundle being registered. It is still added,
      // but with installed false, and ConnectInstalledBundles then sets it aside.
      copy->installed = registry.KeyExists(copy->Attributes().BundleKey());
      target.Add(std::move(copy));
    }
  }
}

// Sorts each found copy into one of four places: added to the current bundles when it has no
// namesake there, set aside when not installed, left in installedBundles_ when it differs from the
// package, or put in its namesake's place. The loop runs backwards because Extract shortens the
// list.
void TInstaller::ConnectInstalledBundles() {
  for (size_t i = installedBundles_.Count(); i-- > 0;) {
    TBundle& copy = installedBundles_.Item(i);
    TBundle* q = packageBundles_.FindByName(copy.Name());
    if (current_ != &packageBundles_) q = current_->FindByName(copy.Name());
    if (!q) {
      current_->Add(installedBundles_.Extract(i));
      continue;
    }
    if (!copy.installed) {
      setAsideBundles_.Add(installedBundles_.Extract(i));
      continue;
    }
    bool sameBuild =
        copy.productInfo.build == q->productInfo.build && copy.productInfo.revision == q->productInfo.revision;
    // For a plain package the copy stands in only if build, revision and descriptor text all
    // agree: build 20 revision 3 against build 20 revision 4 stays apart. With other kinds of data
    // file an installed copy takes over regardless.
    bool keepApart = IsPlainDataFile(q->DataFile()) &&
                     (!sameBuild || copy.DataFile().DescriptorText() != q->DataFile().DescriptorText());
    if (keepApart) continue;
    // The search has no end check and relies on q being in current_.
    size_t position = 0;
    while (&current_->Item(position) != q) ++position;
    setAsideBundles_.Add(current_->Extract(position));
    copy.registryState = rsStandsIn;
    // The copy goes to the same position, so the order of the bundles, and with it which one comes
    // first, does not change.
    current_->Insert(position, installedBundles_.Extract(i));
  }
  // Read again because the first bundle may just have been exchanged for its installed copy.
  mainBundle_ = current_->First();
  ITraceLog& trace = Trace();
  trace.TraceWrite(tkValue, "CONNECT_INFO:");
  current_->ForEach([&](TBundle& bundle) {
    trace.TraceWriteF(tkValue, "Bundle %s connected to: %s", bundle.Name().c_str(), bundle.DataFile().Path().c_str());
  });
}

void TInstaller::PlaceSetupCopies(bool copyNow) {
  if (setupCopiesPlaced_) return;
  setupCopiesPlaced_ = true;
  TBundle* last = nullptr;
  current_->ForEach([&](TBundle& bundle) {
    TLibrary* root = bundle.Root();
    if (bundle.registryState != rsPackage || !root || !root->WillInstall(omInstall, ppCoreFiles)) return;
    last = &bundle;
    std::string setupCopy = bundle.Paths().SetupCopy();
    std::string folder = ExtractFileFolder(setupCopy);
    TDataFile& data = bundle.DataFile();
    auto* embedded = data.Kind() == dkEmbedded ? static_cast<TEmbeddedDataFile*>(&data) : nullptr;
    auto* remote = data.Kind() == dkRemote ? static_cast<TRemoteDataFile*>(&data) : nullptr;
    std::string kept = folder + (remote     ? remote->LocalFileName()
                                 : embedded ? embedded->NestedName()
                                            : ExtractFileName(setupProgramPath_));
    if (!SameFolder(folder, ExtractFileFolder(setupProgramPath_))) {
      EnsureFolder(machine_, folder);
      if (embedded) {
        CopyFileRange(machine_, setupProgramPath_, kept, static_cast<uint64_t>(embedded->NestedSize()),
                      static_cast<uint64_t>(embedded->NestedBase()));
      } else if (!remote && FileExists(machine_, setupProgramPath_)) {
        // A modify run from the same package finds its copy in place.
        if (SameFileContents(machine_, setupProgramPath_, kept)) {
          Trace().TraceWrite(tkNote, "Setup copy unchanged: " + kept);
        } else {
          Status(skCopying, ExtractFileName(setupProgramPath_));
          CopyFileLogged(machine_, setupProgramPath_, kept);
        }
      }
    }
    bundle.Paths().SetSetupPath(kept);
    bundle.Paths().SetInstallDir(ExtractFileFolder(kept));
    if (remote) {
      remote->SetPath(kept);
      remote->SetDownloadEnabled(true);
      remote->SetDownloadHost(this);
      if (copyNow && bundle.installed) remote->FetchNow();
    } else {
      Connector().ReconnectDataFile(kept, bundle.Name(), data, data.ProgressCallback());
    }
  });
  TBundle* logBundle = last ? last : mainBundle_;
  if (!logBundle) return;
  Trace().TraceSetLogFile(logBundle->Paths().SetupLog());
}

// What the installation writes into its folder besides the archive's files
// (which the removal of the products has deleted already).
bool TInstaller::IsInstallationLeftover(TBundle& bundle, const std::string& file) const {
  const std::string copy = bundle.Paths().SetupCopy();
  // Earlier builds cut a name like "setup-2.0.2" at its last point for the log.
  if (SameTextAscii(file, copy) || SameTextAscii(file, bundle.Paths().SetupLog()) ||
      SameTextAscii(file, ChangeFileExt(copy, ".log")))
    return true;
  const std::string folder = ExtractFileFolder(file);
  const std::string name = ExtractFileName(file);
  if (SameTextAscii(file, bundle.Paths().EulaFile())) return true;
  if (SameFolder(folder, bundle.Paths().Tools()) && SameTextAscii(name, bundle.Paths().ToolboxSettingsName()))
    return true;
  return SameFolder(folder, bundle.Paths().InstallDir()) && name.size() > 11 &&
         SameTextAscii(name.substr(name.size() - 11), "_config.xml");
}

// A file in the folder of the running program: moved aside to a temporary
// file queued for deletion at the next restart (the folder can go now), as
// Windows needs; the aside files are deleted once the removal is done.
void TInstaller::MoveAsideForRestart(const std::string& file, std::vector<std::string>& aside) {
  Trace().TraceWrite(tkNote, "ImmediateDeleting: " + file);
  std::string temporary = TempFileName(machine_);
  if (temporary.empty() || !MoveFileLogged(machine_, file, temporary)) return;
  Trace().TraceWrite(tkNote, "MarkForDeleting: " + temporary);
  MarkForDeletionAtRestart(machine_, temporary);
  aside.push_back(temporary);
}

// On this host the running program may delete its own file: what was moved
// aside goes now, unless another program uses it, and leaves the restart queue.
void TInstaller::DeleteAsideFiles(const std::vector<std::string>& aside) {
  for (const std::string& file : aside) {
    if (DeleteQueuedFileNow(machine_, file))
      Trace().TraceWrite(tkNote, "Deleted now: " + file);
    else
      Trace().TraceWrite(tkNote, "Left for the restart: " + file + " - " + MachineLastErrorText());
  }
}

void TInstaller::RemoveInstallationFolders() {
  std::string runningFolder = ExtractFileFolder(setupProgramPath_);
  std::string tempDrive = DriveOf(TempFolder());
  std::vector<std::string> aside;
  current_->ForEach([&](TBundle& bundle) {
    TLibrary* root = bundle.Root();
    if (!root || !root->WillRemove(omRemove, ppCoreFiles)) return;
    std::string folder = bundle.Paths().InstallDir();
    bool outside = !SameFolder(folder, runningFolder);
    bool sameDrive = DriveOf(folder) == tempDrive;
    std::vector<std::string> files;
    ListFolder(machine_, folder, files, lmFiles, false, true);
    for (const std::string& file : files) {
      // A file the installation did not put there (the folder was shared, or
      // the user added it) is not setup's to delete.
      if (!IsInstallationLeftover(bundle, file)) {
        Trace().TraceWrite(tkNote, "Kept, not installed by setup: " + file);
        continue;
      }
      Trace().TraceWrite(tkNote, "Try to del: " + file);
      if (outside) {
        DeleteItem(machine_, file);
      } else if (sameDrive) {
        MoveAsideForRestart(file, aside);
      } else {
        MarkForDeletionAtRestart(machine_, file);
        Trace().TraceWrite(tkNote, "MarkFileForDeleting");
      }
    }
    std::string demos = bundle.Paths().DemosDir();
    if (IsFolderEmpty(machine_, demos)) {
      Trace().TraceWrite(tkNote, "DelDemosDir - empty");
      DeleteFolderTree(machine_, demos.substr(0, demos.size() - (demos.back() == '\\' ? 1 : 0)));
    }
    if (!(outside || sameDrive)) return;
    Trace().TraceWrite(tkNote, "immediate deleting");
    std::string withoutSlash = folder.substr(0, folder.size() - (folder.back() == '\\' ? 1 : 0));
    if (IsFolderEmpty(machine_, folder)) {
      Trace().TraceWrite(tkNote, "DelInstDir - empty");
      DeleteFolderTree(machine_, withoutSlash);
      RemoveEmptyParentsBelowProgramFiles(withoutSlash);
    } else {
      Trace().TraceWrite(tkNote, "InstallDir is not empty");
      RemoveEmptyFolders(machine_, withoutSlash);
      if (!FolderExists(machine_, withoutSlash)) RemoveEmptyParentsBelowProgramFiles(withoutSlash);
    }
  });
  DeleteAsideFiles(aside);
}

// The folders setup made above an installation folder in the programs
// folder ("Velmora 14.2" above "Components"), once they are empty. Folders
// elsewhere may be the user's own and stay.
void TInstaller::RemoveEmptyParentsBelowProgramFiles(const std::string& folder) {
  const std::string programFiles = KnownFolderPath(kfProgramFiles) + "\\";
  std::string parent = folder.substr(0, folder.rfind('\\'));
  while (parent.size() > programFiles.size() && SameTextAscii(parent.substr(0, programFiles.size()), programFiles) &&
         IsFolderEmpty(machine_, parent)) {
    Trace().TraceWrite(tkNote, "DelInstDir parent - empty: " + parent);
    DeleteFolderIfEmpty(machine_, parent);
    parent = parent.substr(0, parent.rfind('\\'));
  }
}

void TInstaller::RemoveReplacedSetupCopies() {
  std::string runningFolder = ExtractFileFolder(setupProgramPath_);
  std::vector<std::string> aside;
  installedBundles_.ForEach([&](TBundle& old) {
    TBundle* replacing = packageBundles_.FindByName(old.Name());
    // An update that did not place its files keeps the older build recorded,
    // and with it the older build's copy.
    if (!replacing || replacing->Plan().Failed() || Terminated()) return;
    const std::string oldCopy = old.Paths().SetupPath();
    if (SameTextAscii(oldCopy, replacing->Paths().SetupCopy())) return;
    for (const std::string& file : {oldCopy, TBundlePaths::SetupLogOf(oldCopy), ChangeFileExt(oldCopy, ".log")}) {
      if (!FileExists(machine_, file) || SameTextAscii(file, replacing->Paths().SetupLog())) continue;
      Trace().TraceWrite(tkNote, "Replaced build's setup copy: " + file);
      if (SameFolder(ExtractFileFolder(file), runningFolder))
        MoveAsideForRestart(file, aside);
      else
        DeleteItem(machine_, file);
    }
  });
  DeleteAsideFiles(aside);
}

}  // namespace velmora
