#include "engine/installer.h"

#include "app/errors.h"
#include "app/trace.h"

namespace velmora {

TInstaller& TInstaller::Instance() {
  // Lives until the process ends, as do the threads that may still use it.
  static auto* session = new TInstaller();
  return *session;
}

TInstaller::TInstaller() {
  TraceWrite(tkNote, "");
  TraceWrite(tkNote, "Trace started: " + TraceTimeStamp());
  TraceWrite(tkNote, "");
  Initialize();
}

void TInstaller::Initialize() {
  TraceWrite(tkHeader, "Init active");
  // The package reader arrives with the package issue: until then the running
  // file carries no bundles, and a setup without a package cannot initialise.
  if (bundleCount_ == 0) {
    initFailed_ = true;
    TraceWrite(tkHeader, "Init aborted");
    throw ESetupError("the setup file carries no package");
  }
  TraceWrite(tkHeader, "Init complete");
}

bool TInstaller::HasFramework() const { return false; }
std::string TInstaller::RequiredFrameworkText() const { return "4.0"; }
bool TInstaller::RegasmFound() const { return false; }
bool TInstaller::CheckIncompatibleProducts(std::string&) const { return true; }
bool TInstaller::AnyBundleHasInstalledCopy() const { return false; }
void TInstaller::SelectByNames(const std::vector<std::string>&) {}
void TInstaller::ApplyDefaultSelection() {}
bool TInstaller::AnyCoreFilesNewlyInstalled() const { return false; }
std::vector<std::string> TInstaller::RunningApplications() { return {}; }
void TInstaller::RunOperation(TOperation, bool) {}

bool TInstaller::Terminate() {
  TraceWrite(tkHeader, "Terminate");
  terminated_ = true;
  return true;
}

}  // namespace velmora
