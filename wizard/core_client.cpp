/*
 * Turns the engine's COM-style calls into plain Qt values. Arguments go into wrappers that last
 * for one call, the engine fills an out value, and check() normally judges the HRESULT before that
 * value is read. Simple queries share stringCall and boolCall; calls with more arguments follow
 * the same pattern by hand. Three further interfaces are asked for once, in the constructor, and
 * may stay null, so the methods using them test the pointer first.
 */
#include "core_client.h"

#include "abi_text.h"

namespace velmora::wizard {

// Takes a reference of its own, which the destructor gives back. core must not be null, since it
// is used at once.
CoreClient::CoreClient(ui::ITransferToCore* core) : core_(core) {
  core_->AddRef();
  void* machine = nullptr;
  // QueryInterface hands out a pointer that already carries a reference, so no AddRef follows. An
  // engine without the interface leaves machine_ null, and the machine methods then answer empty
  // or false without logging.
  if (ui::Succeeded(core_->QueryInterface(ui::IID_IMachineAccess, &machine)) && machine)
    machine_ = static_cast<ui::IMachineAccess*>(machine);
  void* publisher = nullptr;
  if (ui::Succeeded(core_->QueryInterface(ui::IID_IPublisherInfo, &publisher)) && publisher)
    publisher_ = static_cast<ui::IPublisherInfo*>(publisher);
  void* operation = nullptr;
  if (ui::Succeeded(core_->QueryInterface(ui::IID_IOperationControl, &operation)) && operation)
    operation_ = static_cast<ui::IOperationControl*>(operation);
}

CoreClient::~CoreClient() {
  if (operation_) operation_->Release();
  if (publisher_) publisher_->Release();
  if (machine_) machine_->Release();
  core_->Release();
}

// True lets the caller read its out value; false sends it to its fallback answer, with the failure
// already logged.
bool CoreClient::check(ui::HRESULT hr, const char* method) {
  if (ui::Succeeded(hr)) return true;
  // The result is logged as eight hex digits padded with zeros; the unsigned cast turns
  // -2147467259 into 80004005.
  logError(QStringLiteral("ITransferToCore.%1 failed: 0x%2")
               .arg(QLatin1String(method))
               .arg(static_cast<uint32_t>(hr), 8, 16, QLatin1Char('0')));
  return false;
}

// Takes the getter as a member pointer so that queries with a single BSTR out value share one
// body. The name is passed beside it because the pointer cannot supply text for the log, so the
// two must be changed together.
QString CoreClient::stringCall(ui::HRESULT (ui::ITransferToCore::*method)(ui::BSTR*), const char* name) {
  OwnedBstr result;
  if (!check((core_->*method)(result.out()), name)) return {};
  return result.text();
}

// A failed call counts as no, so the caller cannot tell a failure from a real false except by the
// log.
bool CoreClient::boolCall(ui::HRESULT (ui::ITransferToCore::*method)(ui::VARIANT_BOOL*), const char* name) {
  ui::VARIANT_BOOL result = ui::VARIANT_FALSE;
  if (!check((core_->*method)(&result), name)) return false;
  return ui::FromVariantBool(result);
}

QString CoreClient::installationCaption() {
  return stringCall(&ui::ITransferToCore::GetInstallationCaption, "GetInstallationCaption");
}

QString CoreClient::installationAnnotation() {
  return stringCall(&ui::ITransferToCore::GetInstallationAnnotation, "GetInstallationAnnotation");
}

QString CoreClient::version() { return stringCall(&ui::ITransferToCore::GetVersion, "GetVersion"); }

QString CoreClient::whatsNewLink() { return stringCall(&ui::ITransferToCore::GetWhatsNewLink, "GetWhatsNewLink"); }

int CoreClient::locale() {
  int32_t result = 0;
  return check(core_->GetLocale(&result), "GetLocale") ? result : 0;
}

QByteArray CoreClient::localeResources(int locale) {
  OwnedArray result;
  if (!check(core_->GetLocaleResources(locale, result.out()), "GetLocaleResources")) return {};
  return result.bytes();
}

bool CoreClient::isRemoveInstallator() {
  return boolCall(&ui::ITransferToCore::IsRemoveInstallator, "IsRemoveInstallator");
}

void CoreClient::setInstallType(ui::InstallType type) { check(core_->SetInstallType(type), "SetInstallType"); }

void CoreClient::install() { check(core_->Install(), "Install"); }

void CoreClient::finish() { check(core_->Finish(), "Finish"); }

QString CoreClient::destination() { return stringCall(&ui::ITransferToCore::GetDestination, "GetDestination"); }

bool CoreClient::setDestination(const QString& destination) {
  OwnedBstr text(destination);
  return check(core_->SetDestination(text.get()), "SetDestination");
}

ui::InstallState CoreClient::installState() {
  ui::InstallState result = ui::InstallState::NotInstalled;
  // A failed query is answered as NotInstalled, whatever the call left in result.
  return check(core_->GetInstallState(&result), "GetInstallState") ? result : ui::InstallState::NotInstalled;
}

QStringList CoreClient::eulasNames(const QStringList& products, bool demos, bool sources) {
  OwnedArray names(products);
  OwnedArray result;
  if (!check(core_->GetEulasNames(names.get(), ui::ToVariantBool(demos), ui::ToVariantBool(sources), result.out()),
             "GetEulasNames"))
    return {};
  return result.strings();
}

QString CoreClient::eula(const QString& name) {
  OwnedBstr text(name);
  OwnedBstr result;
  if (!check(core_->GetEula(text.get(), result.out()), "GetEula")) return {};
  return result.text();
}

void CoreClient::saveLog(const QString& path) {
  OwnedBstr text(path);
  check(core_->SaveLog(text.get()), "SaveLog");
}

// processes must not be null, as it is written on both paths. A failed query answers Available
// with an empty list, so names from an earlier call never remain in it.
ui::InstallAvailability CoreClient::installAvailability(QStringList* processes) {
  OwnedArray names;
  ui::InstallAvailability result = ui::InstallAvailability::Available;
  if (!check(core_->GetInstallAvailability(names.ref(), &result), "GetInstallAvailability")) {
    processes->clear();
    return ui::InstallAvailability::Available;
  }
  *processes = names.strings();
  return result;
}

bool CoreClient::isDownloadFromWeb() { return boolCall(&ui::ITransferToCore::IsDownloadFromWeb, "IsDownloadFromWeb"); }

bool CoreClient::isCombinedInstallation() {
  return boolCall(&ui::ITransferToCore::IsCombinedInstallation, "IsCombinedInstallation");
}

QString CoreClient::offlineInstallerLink() {
  return stringCall(&ui::ITransferToCore::GetOfflineInstallerLink, "GetOfflineInstallerLink");
}

QList<Demo> CoreClient::demos() {
  OwnedArray names;
  OwnedArray paths;
  if (!check(core_->GetDemos(names.ref(), paths.ref()), "GetDemos")) return {};
  const QStringList nameList = names.strings();
  const QStringList pathList = paths.strings();
  QList<Demo> demos;
  // Names and paths come as two arrays matched by index. Stopping at the shorter one keeps the
  // index valid in both: three names and two paths give two demos.
  for (qsizetype i = 0; i < nameList.size() && i < pathList.size(); ++i) demos.append({nameList[i], pathList[i]});
  return demos;
}

QString CoreClient::processErrors() { return stringCall(&ui::ITransferToCore::GetProcessErrors, "GetProcessErrors"); }

// Calls the engine directly instead of through check(), because check() reports failures by
// calling this method and the two could go round without end.
void CoreClient::logError(const QString& text) {
  OwnedBstr message(text);
  core_->LogError(message.get());  // nowhere left to report a failure of the report itself
}

bool CoreClient::isIDEToolsInstallation() {
  return boolCall(&ui::ITransferToCore::IsIDEToolsInstallation, "IsIDEToolsInstallation");
}

bool CoreClient::hasToolboxProblems() {
  return boolCall(&ui::ITransferToCore::HasToolboxProblems, "HasToolboxProblems");
}

// gBytes is written only when the call succeeds, and then for either answer. After a failure the
// result is false and the caller's string stays as it was.
bool CoreClient::isFewMemory(QString* gBytes) {
  OwnedBstr size;
  ui::VARIANT_BOOL result = ui::VARIANT_FALSE;
  if (!check(core_->IsFewMemory(size.out(), &result), "IsFewMemory")) return false;
  *gBytes = size.text();
  return ui::FromVariantBool(result);
}

QStringList CoreClient::productNames() {
  OwnedArray result;
  if (!check(core_->GetProductNames(result.out()), "GetProductNames")) return {};
  return result.strings();
}

bool CoreClient::isProductDisabled(const QString& name) {
  OwnedBstr text(name);
  ui::VARIANT_BOOL disabled = ui::VARIANT_FALSE;
  // Unlike the other yes/no queries, a failure counts as true here: a product the engine cannot
  // report on is treated as disabled.
  if (!check(core_->GetProduct(text.get(), &disabled), "GetProduct")) return true;
  return ui::FromVariantBool(disabled);
}

QString CoreClient::disabledItemMessage(const QString& name) {
  OwnedBstr text(name);
  OwnedBstr result;
  if (!check(core_->GetDisabledItemMessage(text.get(), result.out()), "GetDisabledItemMessage")) return {};
  return result.text();
}

QString CoreClient::installationSizeMb(const QStringList& products) {
  OwnedArray names(products);
  OwnedBstr result;
  if (!check(core_->GetInstallationSizeMb(names.get(), result.out()), "GetInstallationSizeMb")) return {};
  return result.text();
}

QString CoreClient::productDescription(const QString& name) {
  OwnedBstr text(name);
  OwnedBstr result;
  if (!check(core_->GetProductDescription(text.get(), result.out()), "GetProductDescription")) return {};
  return result.text();
}

QString CoreClient::getStartedLink() {
  return stringCall(&ui::ITransferToCore::GetGetStartedLink, "GetGetStartedLink");
}

QStringList CoreClient::productIncludes(const QString& name) {
  OwnedBstr text(name);
  OwnedArray result;
  if (!check(core_->GetProductIncludes(text.get(), result.out()), "GetProductIncludes")) return {};
  return result.strings();
}

bool CoreClient::isInstalled(const QString& name) {
  OwnedBstr text(name);
  ui::VARIANT_BOOL result = ui::VARIANT_FALSE;
  if (!check(core_->IsInstalled(text.get(), &result), "IsInstalled")) return false;
  return ui::FromVariantBool(result);
}

void CoreClient::demosSourcesSelected(bool* demos, bool* sources) {
  ui::VARIANT_BOOL demosValue = ui::VARIANT_FALSE;
  ui::VARIANT_BOOL sourcesValue = ui::VARIANT_FALSE;
  // The result of check() is not needed: both values start as VARIANT_FALSE, so a call that fails
  // without writing them gives false twice.
  check(core_->GetGetDemosSourcesSelected(&demosValue, &sourcesValue), "GetGetDemosSourcesSelected");
  *demos = ui::FromVariantBool(demosValue);
  *sources = ui::FromVariantBool(sourcesValue);
}

void CoreClient::riseProcessErrorResult(ui::ProcessErrorResult result) {
  check(core_->RiseProcessErrorResult(result), "RiseProcessErrorResult");
}

bool CoreClient::trailmark() { return boolCall(&ui::ITransferToCore::Trailmark, "Trailmark"); }

void CoreClient::runTrailmark(bool run) { check(core_->RunTrailmark(ui::ToVariantBool(run)), "RunTrailmark"); }

bool CoreClient::stopOperation() {
  if (!operation_) return false;
  const ui::HRESULT hr = operation_->StopOperation();
  check(hr, "IOperationControl.StopOperation");
  // Only S_OK counts as accepted. Another success code, such as S_FALSE, passes check() without a
  // log entry but still returns false.
  return hr == ui::S_OK;
}

QStringList CoreClient::logicalDrives() {
  if (!machine_) return {};
  OwnedArray roots;
  if (!check(machine_->GetLogicalDrives(roots.out()), "IMachineAccess.GetLogicalDrives")) return {};
  return roots.strings();
}

// An empty answer does not only mean a usable folder: it also comes back without machine access
// and after a failed call, the latter leaving a log entry.
QString CoreClient::destinationProblem(const QString& folder) {
  if (!machine_) return {};
  OwnedBstr text(folder);
  OwnedBstr result;
  if (!check(machine_->GetDestinationProblem(text.get(), result.out()), "IMachineAccess.GetDestinationProblem"))
    return {};
  return result.text();
}

QString CoreClient::toHostPath(const QString& machinePath) {
  if (!machine_) return {};
  OwnedBstr text(machinePath);
  OwnedBstr result;
  // Tested directly rather than through check(), so a path that cannot be mapped gives an empty
  // answer and no log entry. fromHostPath() does the same in the other direction.
  if (ui::Failed(machine_->ToHostPath(text.get(), result.out()))) return {};
  return result.text();
}

QString CoreClient::fromHostPath(const QString& hostPath) {
  if (!machine_) return {};
  OwnedBstr text(hostPath);
  OwnedBstr result;
  if (ui::Failed(machine_->FromHostPath(text.get(), result.out()))) return {};
  return result.text();
}

bool CoreClient::startProgram(const QString& machinePath) {
  if (!machine_) return false;
  OwnedBstr text(machinePath);
  // A failed start is not logged here; the returned bool is the only sign of it.
  return ui::Succeeded(machine_->StartProgram(text.get()));
}

QString CoreClient::verifiedPublisher() {
  if (!publisher_) return {};
  OwnedBstr name;
  if (!check(publisher_->GetVerifiedPublisher(name.out()), "IPublisherInfo.GetVerifiedPublisher")) return {};
  return name.text();
}

}  // namespace velmora::wizard
