/*
 * Answers the wizard's interface calls from the answers table and logs selected calls as text, so
 * that a test can drive the real window without an engine. A query converts its entry through one
 * of the Put overloads, while an acting call appends a line to calls and changes nothing in
 * answers. The exact spelling of those lines matters, because tests compare them as strings and
 * StopOperation looks for one itself. Two helpers translate between machine paths and host paths
 * by text alone, without touching the disk.
 */
#include "recording_core.h"

#include "abi_text.h"

namespace velmora::wizard::testing {
namespace {

// Overwrites *out without releasing what it held. A method whose out parameter may arrive filled
// has to free the old value first, as IsFewMemory does.
ui::HRESULT Put(ui::BSTR* out, const QString& text) {
  if (!out) return ui::E_POINTER;
  *out = ToBstr(text);
  return ui::S_OK;
}

// Goes through ToVariantBool because COM's true is -1, not the 1 a plain cast of a C++ bool would
// give.
ui::HRESULT Put(ui::VARIANT_BOOL* out, bool value) {
  if (!out) return ui::E_POINTER;
  *out = ui::ToVariantBool(value);
  return ui::S_OK;
}

ui::HRESULT Put(ui::SAFEARRAY** out, const QStringList& strings) {
  if (!out) return ui::E_POINTER;
  *out = ToStringArray(strings);
  return ui::S_OK;
}

QString Flag(ui::VARIANT_BOOL value) { return ui::FromVariantBool(value) ? "true" : "false"; }

// Machine paths of the double: C:\ is /machine/drive_c, Z:\ is /.
QString HostOf(const QString& machinePath) {
  QString path = machinePath;
  path.replace('\\', '/');
  // The slash after the colon is required and the drive letter may have either case: "c:\Temp\a"
  // becomes "/machine/drive_c/Temp/a", and "Z:\home" becomes "/home".
  if (path.startsWith("C:/", Qt::CaseInsensitive)) return "/machine/drive_c/" + path.mid(3);
  if (path.startsWith("Z:/", Qt::CaseInsensitive)) return "/" + path.mid(3);
  // Any other drive, a relative path or a bare "C:" gives an empty string, which ToHostPath turns
  // into E_INVALIDARG.
  return {};
}

// The drive_c prefix must be tested first, since Z: covers the whole host tree. It is 17
// characters long, so "/machine/drive_c/Temp/a" becomes "C:\Temp\a", while "/home/x" loses only
// its leading slash and becomes "Z:\home\x". Without the final slash, "/machine/drive_c" counts as
// a Z: path.
QString MachineOf(const QString& hostPath) {
  QString path = hostPath;
  if (path.startsWith("/machine/drive_c/"))
    path = "C:\\" + path.mid(17);
  else
    path = "Z:\\" + path.mid(1);
  return path.replace('/', '\\');
}

}  // namespace

// Keeps the order of the calls. A short prefix can catch several methods: "GetInstall" matches
// both GetInstallAvailability and GetInstallationSizeMb lines, so include the opening bracket to
// pick one.
QStringList RecordingCore::callsStartingWith(const QString& prefix) const {
  QStringList matching;
  for (const QString& call : calls)
    if (call.startsWith(prefix)) matching << call;
  return matching;
}

// Each base class has its own subobject, so the pointer must be cast to the requested interface
// before it is stored as void*. The three optional interfaces are granted only while their offers
// flag is set, which lets a test present an engine that lacks them.
ui::HRESULT RecordingCore::QueryInterface(const ui::GUID& iid, void** object) {
  if (!object) return ui::E_POINTER;
  // IUnknown is inherited through several bases; answering it through ITransferToCore each time
  // keeps the object's identity pointer the same.
  if (iid == ui::IID_IUnknown || iid == ui::IID_ITransferToCore) {
    *object = static_cast<ui::ITransferToCore*>(this);
    return ui::S_OK;
  }
  if (iid == ui::IID_IMachineAccess && answers.offersMachineAccess) {
    *object = static_cast<ui::IMachineAccess*>(this);
    return ui::S_OK;
  }
  if (iid == ui::IID_IPublisherInfo && answers.offersPublisherInfo) {
    *object = static_cast<ui::IPublisherInfo*>(this);
    return ui::S_OK;
  }
  if (iid == ui::IID_IOperationControl && answers.offersOperationControl) {
    *object = static_cast<ui::IOperationControl*>(this);
    return ui::S_OK;
  }
  *object = nullptr;
  return ui::E_NOINTERFACE;
}

ui::HRESULT RecordingCore::GetInstallationCaption(ui::BSTR* result) { return Put(result, answers.caption); }
ui::HRESULT RecordingCore::GetInstallationAnnotation(ui::BSTR* result) { return Put(result, answers.annotation); }
ui::HRESULT RecordingCore::GetVersion(ui::BSTR* result) { return Put(result, answers.version); }
ui::HRESULT RecordingCore::GetWhatsNewLink(ui::BSTR* result) { return Put(result, answers.whatsNewLink); }
ui::HRESULT RecordingCore::GetVerifiedPublisher(ui::BSTR* name) { return Put(name, answers.verifiedPublisher); }

ui::HRESULT RecordingCore::GetLocale(int32_t* result) {
  *result = answers.locale;
  return ui::S_OK;
}

// A locale without an entry yields a null array and still S_OK. The contains check also keeps
// operator[] from inserting an empty entry into the table.
ui::HRESULT RecordingCore::GetLocaleResources(int32_t locale, ui::SAFEARRAY** result) {
  *result = answers.localeResources.contains(locale) ? ToByteArray(answers.localeResources[locale]) : nullptr;
  return ui::S_OK;
}

ui::HRESULT RecordingCore::IsRemoveInstallator(ui::VARIANT_BOOL* result) {
  return Put(result, answers.removeInstallator);
}

ui::HRESULT RecordingCore::SetInstallType(ui::InstallType type) {
  calls << QString("SetInstallType(%1)").arg(static_cast<int>(type));
  return ui::S_OK;
}

// Only records the call: no work starts and answers.state stays as it was, so a test has to supply
// whatever should follow.
ui::HRESULT RecordingCore::Install() {
  calls << "Install";
  return ui::S_OK;
}

ui::HRESULT RecordingCore::Finish() {
  calls << "Finish";
  return ui::S_OK;
}

ui::HRESULT RecordingCore::GetDestination(ui::BSTR* result) { return Put(result, answers.destination); }

// The call is recorded even when it is refused. An accepted folder is not stored, so
// GetDestination goes on returning answers.destination.
ui::HRESULT RecordingCore::SetDestination(ui::BSTR destination) {
  calls << "SetDestination(" + FromBstr(destination) + ")";
  return answers.refusedDestinations.contains(FromBstr(destination)) ? ui::E_INVALIDARG : ui::S_OK;
}

ui::HRESULT RecordingCore::GetInstallState(ui::InstallState* result) {
  *result = answers.state;
  return ui::S_OK;
}

ui::HRESULT RecordingCore::GetEulasNames(ui::SAFEARRAY* products, ui::VARIANT_BOOL demos, ui::VARIANT_BOOL sources,
                                         ui::SAFEARRAY** result) {
  // Gives a line such as "GetEulasNames([Grids,Charts],true,false)". The arguments affect only
  // this record; the names returned are the same for every selection.
  calls << QString("GetEulasNames([%1],%2,%3)").arg(FromStringArray(products).join(','), Flag(demos), Flag(sources));
  return Put(result, answers.eulaNames);
}

// A name without an entry gives an empty text and S_OK, not an error.
ui::HRESULT RecordingCore::GetEula(ui::BSTR eulaName, ui::BSTR* result) {
  return Put(result, answers.eulas.value(FromBstr(eulaName)));
}

ui::HRESULT RecordingCore::SaveLog(ui::BSTR path) {
  calls << "SaveLog(" + FromBstr(path) + ")";
  return ui::S_OK;
}

ui::HRESULT RecordingCore::GetInstallAvailability(ui::SAFEARRAY** resultInfo, ui::InstallAvailability* result) {
  calls << "GetInstallAvailability";
  QStringList programs;
  // The index stops at the last entry. With {{"A"}, {}} the first call reports A as blocking, the
  // second finds an empty list and reports Available, and so does each later call.
  if (!answers.blockingPrograms.isEmpty())
    programs = answers.blockingPrograms.value(qMin<qsizetype>(availabilityCalls_, answers.blockingPrograms.size() - 1));
  ++availabilityCalls_;
  // The caller's array comes in through the same parameter and is replaced, so it is released
  // first.
  ui::SafeArrayDestroy(*resultInfo);
  *resultInfo = ToStringArray(programs);
  *result = programs.isEmpty() ? ui::InstallAvailability::Available : ui::InstallAvailability::PreventProcesses;
  return ui::S_OK;
}

ui::HRESULT RecordingCore::IsDownloadFromWeb(ui::VARIANT_BOOL* result) { return Put(result, answers.downloadFromWeb); }
ui::HRESULT RecordingCore::IsCombinedInstallation(ui::VARIANT_BOOL* result) { return Put(result, answers.combined); }
ui::HRESULT RecordingCore::GetOfflineInstallerLink(ui::BSTR* result) { return Put(result, answers.offlineLink); }

ui::HRESULT RecordingCore::GetDemos(ui::SAFEARRAY** names, ui::SAFEARRAY** paths) {
  calls << "GetDemos";
  // Both parameters are in and out: the arrays they hold are released before the new ones take
  // their place.
  ui::SafeArrayDestroy(*names);
  ui::SafeArrayDestroy(*paths);
  *names = ToStringArray(answers.demoNames);
  *paths = ToStringArray(answers.demoPaths);
  return ui::S_OK;
}

ui::HRESULT RecordingCore::GetProcessErrors(ui::BSTR* result) { return Put(result, answers.processErrors); }

// Goes to errors, not to calls, so logged texts never disturb checks on the sequence of calls.
ui::HRESULT RecordingCore::LogError(ui::BSTR p) {
  errors << FromBstr(p);
  return ui::S_OK;
}

ui::HRESULT RecordingCore::IsIDEToolsInstallation(ui::VARIANT_BOOL* result) { return Put(result, answers.ideTools); }
ui::HRESULT RecordingCore::HasToolboxProblems(ui::VARIANT_BOOL* result) {
  calls << "HasToolboxProblems";
  return Put(result, answers.toolboxProblems);
}

// Recorded although it is a query, so a test can tell whether the wizard asked. The amount is
// filled in even when the answer is false.
ui::HRESULT RecordingCore::IsFewMemory(ui::BSTR* gBytes, ui::VARIANT_BOOL* result) {
  calls << "IsFewMemory";
  ui::SysFreeString(*gBytes);
  *gBytes = ToBstr(answers.gBytes);
  return Put(result, answers.fewMemory);
}

ui::HRESULT RecordingCore::GetProductNames(ui::SAFEARRAY** result) { return Put(result, answers.productNames); }

// Reports only whether the name is in the disabled set; a product that is not in productNames
// counts as enabled.
ui::HRESULT RecordingCore::GetProduct(ui::BSTR productName, ui::VARIANT_BOOL* isDisabled) {
  return Put(isDisabled, answers.disabled.contains(FromBstr(productName)));
}

ui::HRESULT RecordingCore::GetDisabledItemMessage(ui::BSTR name, ui::BSTR* result) {
  return Put(result, answers.disabledMessages.value(FromBstr(name)));
}

// The size does not depend on the products; the recorded list shows which selection the wizard
// asked about.
ui::HRESULT RecordingCore::GetInstallationSizeMb(ui::SAFEARRAY* products, ui::BSTR* result) {
  calls << "GetInstallationSizeMb([" + FromStringArray(products).join(',') + "])";
  return Put(result, answers.sizeMb);
}

ui::HRESULT RecordingCore::GetProductDescription(ui::BSTR productName, ui::BSTR* result) {
  return Put(result, answers.descriptions.value(FromBstr(productName)));
}

ui::HRESULT RecordingCore::GetGetStartedLink(ui::BSTR* result) { return Put(result, answers.getStartedLink); }

ui::HRESULT RecordingCore::GetProductIncludes(ui::BSTR productName, ui::SAFEARRAY** result) {
  return Put(result, answers.includes.value(FromBstr(productName)));
}

ui::HRESULT RecordingCore::IsInstalled(ui::BSTR itemName, ui::VARIANT_BOOL* result) {
  return Put(result, answers.installed.contains(FromBstr(itemName)));
}

ui::HRESULT RecordingCore::GetGetDemosSourcesSelected(ui::VARIANT_BOOL* demos, ui::VARIANT_BOOL* sources) {
  Put(demos, answers.demosSelected);
  return Put(sources, answers.sourcesSelected);
}

// Recorded by the number of the enum value, so renumbering ProcessErrorResult changes the text
// that tests compare with.
ui::HRESULT RecordingCore::RiseProcessErrorResult(ui::ProcessErrorResult result) {
  calls << QString("RiseProcessErrorResult(%1)").arg(static_cast<int>(result));
  return ui::S_OK;
}

ui::HRESULT RecordingCore::Trailmark(ui::VARIANT_BOOL* result) { return Put(result, answers.trailmark); }

ui::HRESULT RecordingCore::RunTrailmark(ui::VARIANT_BOOL run) {
  calls << "RunTrailmark(" + Flag(run) + ")";
  return ui::S_OK;
}

ui::HRESULT RecordingCore::GetLogicalDrives(ui::SAFEARRAY** roots) { return Put(roots, answers.drives); }

// An empty reason is returned for a folder without an entry. The lookup is by exact text, so case
// and a trailing backslash count.
ui::HRESULT RecordingCore::GetDestinationProblem(ui::BSTR machineFolder, ui::BSTR* problem) {
  calls << "GetDestinationProblem(" + FromBstr(machineFolder) + ")";
  return Put(problem, answers.destinationProblems.value(FromBstr(machineFolder)));
}

// On a path that HostOf cannot map, hostPath is left unwritten.
ui::HRESULT RecordingCore::ToHostPath(ui::BSTR machinePath, ui::BSTR* hostPath) {
  const QString host = HostOf(FromBstr(machinePath));
  if (host.isEmpty()) return ui::E_INVALIDARG;
  return Put(hostPath, host);
}

// Has no failing branch of its own, because whatever lies outside drive_c is expressed as a Z:
// path.
ui::HRESULT RecordingCore::FromHostPath(ui::BSTR hostPath, ui::BSTR* machinePath) {
  return Put(machinePath, MachineOf(FromBstr(hostPath)));
}

// Recorded before the result is chosen, so a failed start shows up in calls as well.
ui::HRESULT RecordingCore::StartProgram(ui::BSTR machinePath) {
  calls << "StartProgram(" + FromBstr(machinePath) + ")";
  return answers.startProgramFails ? ui::E_FAIL : ui::S_OK;
}

// Depends on the log: S_FALSE until an "Install" line is there. A test that clears calls after
// installing gets S_FALSE again.
ui::HRESULT RecordingCore::StopOperation() {
  calls << "StopOperation";
  return called("Install") ? ui::S_OK : ui::S_FALSE;
}

}  // namespace velmora::wizard::testing
