// The operations of the session and their steps, in their fixed order.
#include "app/text.h"
#include "app/trace.h"
#include "engine/file_plan.h"
#include "engine/installer.h"
#include "package/data_file.h"
#include "platform/netfx_detection.h"
#include "platform/process_runner.h"
#include "platform/version_resource.h"

namespace velmora {

template <typename F>
void TInstaller::Step(const char* name, F&& action) {
  TraceWrite(tkStepBegin, name);
  action();
  TraceWrite(tkStepEnd, name);
}

void TInstaller::TraceStateDump() {
  TraceWrite(tkValue, "OS Version=" + FileProductVersion("C:\\Windows\\System32\\kernel32.dll"));
  TraceWriteF(tkValue, "WOW64=%s", BoolToYesNo(platform_ ? platform_->isWow64 : DetectWow64()));
  toolPaths_->LogState();
  if (mainBundle_) mainBundle_->Paths().LogState();
  TraceWrite(tkStepBegin, "Init state Installed | Selected options:");
  current_->ForEach([](TBundle& bundle) { bundle.DumpSelection(); });
  TraceWrite(tkStepEnd, "");
  bool anyFull = false;
  current_->ForEach([&](TBundle& bundle) { anyFull = anyFull || bundle.full; });
  TraceWriteF(tkValue, "!!! OPERATION=%d Sources=%s", static_cast<int>(operation_), BoolToYesNo(anyFull));
}

void TInstaller::RunOperation(TOperation operation, bool counting) {
  Status(0, "");
  counting_ = counting;
  operation_ = operation;
  if (counting) {
    progressMaximum_ = progressPosition_ = downloadTotal_ = downloadDone_ = 0;
  } else {
    TraceStateDump();
  }
  if (AnyBundleInstalled()) {
    if (!counting && (operation == opInstall || operation == opUpdate) && mainBundle_ &&
        dynamic_cast<TRemoteDataFile*>(&mainBundle_->DataFile()))
      PlaceSetupCopies(true);
    switch (operation) {
      case opInstall: Install(false); break;
      case opRepair: Install(true); break;
      case opUpdate: Update(); break;
      case opUninstall: Uninstall(false); break;
    }
  } else if (operation == opInstall) {
    Install(false);
  }
}

void TInstaller::Install(bool repair) {
  TraceWrite(tkHeader, "Install");
  if (counting_ && repair) {
    // Every installed copy standing in for its package bundle gives its place back.
    for (size_t i = current_->Count(); i-- > 0;) {
      TBundle& copy = current_->Item(i);
      if (copy.registryState != 2) continue;
      if (TBundle* original = setAsideBundles_.FindByName(copy.Name())) {
        std::unique_ptr<TBundle> back = setAsideBundles_.Extract(*original);
        current_->Extract(i);
        current_->Insert(i, std::move(back));
      }
    }
    mainBundle_ = current_->First();
  }
  if (!counting_) {
    if (OnDownloadProgress) OnDownloadProgress(downloadTotal_, downloadDone_);
    if (OnProgress) OnProgress(progressMaximum_, progressPosition_);
  }
  TOperationMode mode = !repair && AnyBundleInstalled() ? omChange : omInstall;
  UpdateProperties(repair ? 1 : 0, mode);
  const std::function<void()> steps[] = {
      [&] { UpdateToolbox(mode, 0); },   [&] { UpdateInstallers(mode, 0); }, [&] { UpdateComInterop(mode, 0); },
      [&] { UpdateFiles(mode, false); }, [&] { UpdateAssemblies(mode); },     [&] { UpdateToolbox(mode, 1); },
      [&] { UpdateComInterop(mode, 1); }, [&] { UpdateInstallers(mode, 1); }, [&] { UpdateVSTemplates(); },
      [&] { RunCustomTools(); },
  };
  for (const auto& step : steps) {
    if (terminated_) return;
    step();
  }
  if (terminated_) return;
  UpdateMenu(mode, false);
  if (terminated_) return;
  SaveToRegistry(mode);
  TraceWrite(tkHeader, "Install complete");
}

void TInstaller::Uninstall(bool keep) {
  TraceWrite(tkHeader, "Uninstall");
  const std::function<void()> steps[] = {
      [&] { UpdateProperties(3, omRemove); },
      [&] { UpdateMenu(omRemove, keep); },
      [&] { UpdateInstallers(omRemove, 0); },
      [&] {
        if (!keep) UpdateVSTemplates();
      },
      [&] {
        UpdateComInterop(omRemove, 0);
        UpdateToolbox(omRemove, 0);
        UpdateAssemblies(omRemove);
      },
  };
  for (const auto& step : steps) {
    step();
    if (terminated_) return;
  }
  UpdateFiles(omRemove, keep);
  if (!terminated_ && !keep) DeleteRegistry();
}

void TInstaller::Update() {
  TraceWrite(tkHeader, "Update");
  if (counting_)
    for (size_t i = current_->Count(); i-- > 0;)
      if (!installedBundles_.FindByName(current_->Item(i).Name()) && &current_->Item(i) != mainBundle_)
        current_->Extract(i);
  current_ = &installedBundles_;
  mainBundle_ = current_->First();
  Uninstall(true);
  current_ = &packageBundles_;
  mainBundle_ = current_->First();
  if (!terminated_) Install(true);
}

void TInstaller::UpdateProperties(int repairCode, TOperationMode mode) {
  Step("UpdateProperties", [&] {
    AddProgress("props", 1);
    current_->ForEach([&](TBundle& bundle) { bundle.UpdateBundleProperties(repairCode, mode, counting_); });
  });
}

void TInstaller::UpdateToolbox(TOperationMode mode, int phase) {
  Step("UpdateToolbox", [&] {
    AddProgress("toolbox", 4);
    if (counting_) return;
    Status(7, "Updating Toolbox items");
  });
}

void TInstaller::UpdateInstallers(TOperationMode mode, int phase) {
  Step("UpdateInstallers", [&] {
    current_->ForEach([&](TBundle& bundle) {
      bundle.libraries.ForEach([&](TLibrary& library) { library.ExecuteInstallers(bundle.Paths(), mode, phase); });
    });
  });
}

void TInstaller::UpdateComInterop(TOperationMode mode, int phase) {
  Step("UpdateComInterop", [&] {
    AddProgress("com-interop", 2);
    if (counting_) return;
    current_->ForEach([&](TBundle& bundle) {
      bundle.libraries.ForEach(
          [&](TLibrary& library) { library.RegisterComAssemblies(bundle.Paths(), mode, phase); });
    });
  });
}

void TInstaller::UpdateFiles(TOperationMode mode, bool keep) {
  Step("UpdateFiles", [&] {
    AddProgress("files", current_->FileWeight(counting_, mode));
    if (counting_) {
      if (mode != omRemove)
        current_->ForEach([&](TBundle& bundle) {
          auto* remote = dynamic_cast<TRemoteDataFile*>(&bundle.DataFile());
          if (remote && bundle.Root() && bundle.Root()->WillInstall(mode, ppCoreFiles))
            downloadTotal_ += static_cast<int32_t>(remote->TotalSize() / 1048576);
        });
      return;
    }
    if (mode != omRemove) PlaceSetupCopies(false);
    current_->ForEach([](TBundle& bundle) { bundle.Plan().BeginUpdate(); });
    try {
      current_->ForEach([&](TBundle& bundle) { bundle.ApplyBundleFiles(mode); });
    } catch (...) {
      current_->ForEach([](TBundle& bundle) { bundle.Plan().EndUpdate(); });
      throw;
    }
    current_->ForEach([](TBundle& bundle) { bundle.Plan().EndUpdate(); });
    if (mode != omRemove) {
      if (terminated_) return;
      current_->ForEach([&](TBundle& bundle) {
        TLibrary* root = bundle.Root();
        if (root && root->WillInstall(mode, ppCoreFiles)) {
          std::vector<TLibrary*> selected;
          bundle.libraries.CollectProducts(selected, false);
          bundle.eula.WriteEulaFile(selected, bundle.Paths().EulaFile());
        }
      });
      return;
    }
    if (keep) return;
    Status(8, "");
    RemoveInstallationFolders();
  });
}

void TInstaller::UpdateAssemblies(TOperationMode mode) {
  std::string architecture = platform_ ? platform_->ProcessorArchitecture() : "msil";
  current_->ForEach([&](TBundle& bundle) {
    bundle.libraries.ForEach(
        [&](TLibrary& library) { library.UpdateAssemblyCache(architecture, bundle.Paths(), mode); });
  });
}

void TInstaller::UpdateVSTemplates() {
  Step("Update VSTemplates", [&] {
    if (counting_ || !templatesChanged_) return;
    Status(12, "");
  });
}

void TInstaller::RunCustomTools() {
  std::vector<std::string> done;
  current_->ForEach([&](TBundle& bundle) {
    TLibrary* root = bundle.Root();
    if (!root || !root->CoreFilesSelected()) return;
    for (const auto& tool : bundle.customTools) {
      if (std::find(done.begin(), done.end(), tool->name) != done.end()) continue;
      done.push_back(tool->name);
      if (!tool->IsInstalled()) continue;
      AddProgress("installing tool" + tool->name, 3);
      if (counting_) continue;
      if (!ExecuteApp(tool->Program(bundle.Paths()), tool->UpdateArguments(bundle.Paths())))
        TraceError(Format("%s installer failed", tool->name.c_str()), 0);
    }
  });
}

void TInstaller::UpdateMenu(TOperationMode mode, bool keep) {
  Step("UpdateMenu", [&] {
    AddProgress("menu create", 1);
    if (counting_) return;
    Status(5, "");
    current_->ForEach([&](TBundle& bundle) { bundle.UpdateBundleMenu(mode); });
  });
}

void TInstaller::SaveToRegistry(TOperationMode mode) {
  TraceWrite(tkPhaseBegin, "SaveToRegistry");
  AddProgress("registry create", 1);
  if (!counting_) current_->ForEach([&](TBundle& bundle) { bundle.SaveToRegistry(mode); });
  TraceWrite(tkPhaseEnd, "SaveToRegistry");
}

void TInstaller::DeleteRegistry() {
  AddProgress("registry delete", 1);
  if (!counting_) current_->ForEach([](TBundle& bundle) { bundle.DeleteRegistry(); });
}

}  // namespace velmora
