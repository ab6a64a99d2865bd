// The binary interface between the engine (setup) and the wizard module
// (VorivuvidERAZO). Both sides include this header and nothing else of each
// other: no STL types and no Qt types cross the boundary.
//
// Conventions, the same for every method:
// - Every method returns an HRESULT; a result is a final out-parameter.
// - Strings are BSTRs: UTF-16 text with a 32-bit byte-length prefix and a
//   terminating zero, made and freed only with the Sys* functions below.
//   A null BSTR is the empty string. An [in] BSTR stays the caller's. An out
//   BSTR is allocated by the callee and freed by the caller; the callee sets
//   it to null before filling it.
// - bool is VARIANT_BOOL: VARIANT_TRUE (-1) or VARIANT_FALSE (0).
// - Arrays are one-dimensional SAFEARRAYs with lower bound 0 holding BSTRs
//   (VT_BSTR) or bytes (VT_UI1). An [in] array stays the caller's; a
//   returned array belongs to the caller, who destroys it with
//   SafeArrayDestroy (which frees the strings of a BSTR array).
// - "ref" parameters are pointers, read and written. For a ref array or ref
//   string the callee frees what it replaces; the caller owns what is there
//   after the call.
// - Enumerations are 32-bit signed integers with the values listed here.
// - A window handle is an opaque intptr_t value.
//
// Every call in either direction happens on the main thread, except the
// dispatcher's Post and Quit, which any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velmora::ui {

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

inline bool Succeeded(HRESULT hr) { return hr >= 0; }
inline bool Failed(HRESULT hr) { return hr < 0; }

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }
inline bool FromVariantBool(VARIANT_BOOL value) { return value != VARIANT_FALSE; }

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// 00000000-0000-0000-C000-000000000046
constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// 49463056-4265-11E1-B927-4EEE4724019B
constexpr GUID IID_ITransferToUI = {0x49463056, 0x4265, 0x11E1, {0xB9, 0x27, 0x4E, 0xEE, 0x47, 0x24, 0x01, 0x9B}};
// 50BFB46A-4265-11E1-87EF-52EE4724019B
constexpr GUID IID_ITransferToCore = {0x50BFB46A, 0x4265, 0x11E1, {0x87, 0xEF, 0x52, 0xEE, 0x47, 0x24, 0x01, 0x9B}};
// 6A1D3F52-9C1B-4E7A-8D25-3B7E51C0A914
constexpr GUID IID_IMachineAccess = {0x6A1D3F52, 0x9C1B, 0x4E7A, {0x8D, 0x25, 0x3B, 0x7E, 0x51, 0xC0, 0xA9, 0x14}};
// C34389A1-FD4E-411B-AC76-4A55B9B8E2E7
constexpr GUID IID_IPublisherInfo = {0xC34389A1, 0xFD4E, 0x411B, {0xAC, 0x76, 0x4A, 0x55, 0xB9, 0xB8, 0xE2, 0xE7}};
// 9C4E2B71-5D3A-4F86-A1C0-7B2E94D6F318
constexpr GUID IID_IOperationControl = {0x9C4E2B71, 0x5D3A, 0x4F86, {0xA1, 0xC0, 0x7B, 0x2E, 0x94, 0xD6, 0xF3, 0x18}};

// ---------------------------------------------------------------------------
// BSTR

using BSTR = char16_t*;

// Allocates a BSTR of `length` UTF-16 units, copied from `text` when it is
// not null (else zero-filled). Returns null when memory runs out.
inline BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
  if (length > (UINT32_MAX - sizeof(uint32_t) - sizeof(char16_t)) / sizeof(char16_t)) return nullptr;
  const uint32_t bytes = length * static_cast<uint32_t>(sizeof(char16_t));
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(char16_t)));
  if (!block) return nullptr;
  std::memcpy(block, &bytes, sizeof(uint32_t));
  auto* characters = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
  if (text)
    std::memcpy(characters, text, bytes);
  else
    std::memset(characters, 0, bytes);
  characters[length] = u'\0';
  return characters;
}

// Allocates a BSTR holding the zero-terminated `text`; null gives null.
inline BSTR SysAllocString(const char16_t* text) {
  if (!text) return nullptr;
  uint32_t length = 0;
  while (text[length] != u'\0') ++length;
  return SysAllocStringLen(text, length);
}

inline void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t));
}

// Number of UTF-16 units; 0 for null.
inline uint32_t SysStringLen(const char16_t* text) {
  if (!text) return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(text) - sizeof(uint32_t), sizeof(uint32_t));
  return bytes / static_cast<uint32_t>(sizeof(char16_t));
}

// ---------------------------------------------------------------------------
// SAFEARRAY (one dimension, lower bound 0)

using VARTYPE = uint16_t;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_UI1 = 17;

struct SAFEARRAY {
  VARTYPE vt;         // VT_BSTR or VT_UI1
  uint16_t reserved;  // 0
  uint32_t count;     // number of elements
  void* data;         // BSTR[count] or uint8_t[count]
};

inline void SafeArrayFreeBlock(SAFEARRAY* array) {
  std::free(array->data);
  std::free(array);
}

// A new array of `count` elements: null BSTRs or zero bytes. Null for a lower
// bound other than 0, another element type, or when memory runs out.
inline SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lowerBound, uint32_t count) {
  if (lowerBound != 0 || (vt != VT_BSTR && vt != VT_UI1)) return nullptr;
  const size_t elementSize = vt == VT_BSTR ? sizeof(BSTR) : 1;
  auto* array = static_cast<SAFEARRAY*>(std::malloc(sizeof(SAFEARRAY)));
  if (!array) return nullptr;
  array->vt = vt;
  array->reserved = 0;
  array->count = count;
  array->data = std::calloc(count == 0 ? 1 : count, elementSize);
  if (!array->data) {
    std::free(array);
    return nullptr;
  }
  return array;
}

// Frees the array and, for a BSTR array, its strings. Null is allowed.
inline HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  if (array->vt == VT_BSTR) {
    auto* strings = static_cast<BSTR*>(array->data);
    for (uint32_t i = 0; i < array->count; ++i) SysFreeString(strings[i]);
  }
  SafeArrayFreeBlock(array);
  return S_OK;
}

// Number of elements; 0 for null.
inline uint32_t SafeArrayCount(const SAFEARRAY* array) { return array ? array->count : 0; }

// The string at `index`, still owned by the array; null when out of range.
inline const char16_t* SafeArrayStringAt(const SAFEARRAY* array, uint32_t index) {
  if (!array || array->vt != VT_BSTR || index >= array->count) return nullptr;
  return static_cast<const BSTR*>(array->data)[index];
}

// Stores a copy of `text` (`length` units) at `index`, freeing the old one.
inline HRESULT SafeArraySetString(SAFEARRAY* array, uint32_t index, const char16_t* text, uint32_t length) {
  if (!array || array->vt != VT_BSTR) return E_INVALIDARG;
  if (index >= array->count) return E_INVALIDARG;
  BSTR copy = SysAllocStringLen(text, length);
  if (!copy && length != 0) return E_OUTOFMEMORY;
  BSTR& slot = static_cast<BSTR*>(array->data)[index];
  SysFreeString(slot);
  slot = copy;
  return S_OK;
}

// The bytes of a VT_UI1 array; null otherwise.
inline uint8_t* SafeArrayBytes(SAFEARRAY* array) {
  if (!array || array->vt != VT_UI1) return nullptr;
  return static_cast<uint8_t*>(array->data);
}

// ---------------------------------------------------------------------------
// Enumerations

enum class ProgressAction : int32_t { Download = 0, Install = 1 };
enum class InstallType : int32_t { Modify = 1, Remove = 2, Repair = 3, Update = 4, Install = 5 };
enum class InstallState : int32_t { InstalledCurrent = 0, NotInstalled = 1, InstalledOld = 2 };
enum class InstallAvailability : int32_t { Available = 0, PreventProcesses = 1 };
enum class ProcessErrorType : int32_t { None = 0, Connection = 1, LocalFile = 2 };
enum class ProcessErrorResult : int32_t { Continue = 0, Abort = 1 };

// Taskbar (launcher) progress states; the numbers of the Windows taskbar.
enum class TaskbarState : int32_t { NoProgress = 0, Indeterminate = 1, Normal = 2, Error = 4, Paused = 8 };

// ---------------------------------------------------------------------------
// Interfaces. The first three slots are QueryInterface, AddRef, Release;
// the methods follow in the order given. No destructor sits in the table.

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class ITransferToCore;

// Engine to wizard; implemented by the module's TransferToUI.
class ITransferToUI : public IUnknown {
 public:
  virtual HRESULT Show(ITransferToCore* transferToCore, intptr_t* window) = 0;
  virtual HRESULT SetProgressInstall(int32_t value, int32_t maxValue) = 0;
  virtual HRESULT SetProgressDownload(int32_t value, int32_t maxValue) = 0;
  virtual HRESULT SetProgress(ProgressAction action, int32_t value, int32_t maxValue) = 0;
  virtual HRESULT Finish() = 0;
  virtual HRESULT RiseCriticalError(BSTR text) = 0;
  virtual HRESULT RiseProcessError(ProcessErrorType error) = 0;

 protected:
  ~ITransferToUI() = default;
};

// Wizard to engine; implemented by the engine.
class ITransferToCore : public IUnknown {
 public:
  virtual HRESULT GetInstallationCaption(BSTR* result) = 0;                    // 1
  virtual HRESULT GetInstallationAnnotation(BSTR* result) = 0;                 // 2
  virtual HRESULT GetVersion(BSTR* result) = 0;                                // 3
  virtual HRESULT GetWhatsNewLink(BSTR* result) = 0;                           // 4
  virtual HRESULT GetLocale(int32_t* result) = 0;                              // 5
  virtual HRESULT GetLocaleResources(int32_t locale, SAFEARRAY** result) = 0;  // 6: VT_UI1 or null
  virtual HRESULT IsRemoveInstallator(VARIANT_BOOL* result) = 0;               // 7
  virtual HRESULT SetInstallType(InstallType type) = 0;                        // 8
  virtual HRESULT Install() = 0;                                               // 9
  virtual HRESULT Finish() = 0;                                                // 10
  virtual HRESULT GetDestination(BSTR* result) = 0;                            // 11
  virtual HRESULT SetDestination(BSTR destination) = 0;                        // 12
  virtual HRESULT GetInstallState(InstallState* result) = 0;                   // 13
  virtual HRESULT GetEulasNames(SAFEARRAY* products, VARIANT_BOOL demos, VARIANT_BOOL sources,
                                SAFEARRAY** result) = 0;                                            // 14
  virtual HRESULT GetEula(BSTR eulaName, BSTR* result) = 0;                                         // 15
  virtual HRESULT SaveLog(BSTR path) = 0;                                                           // 16
  virtual HRESULT GetInstallAvailability(SAFEARRAY** resultInfo, InstallAvailability* result) = 0;  // 17
  virtual HRESULT IsDownloadFromWeb(VARIANT_BOOL* result) = 0;                                      // 18
  virtual HRESULT IsCombinedInstallation(VARIANT_BOOL* result) = 0;                                 // 19
  virtual HRESULT GetOfflineInstallerLink(BSTR* result) = 0;                                        // 20
  virtual HRESULT GetDemos(SAFEARRAY** names, SAFEARRAY** paths) = 0;                               // 21
  virtual HRESULT GetProcessErrors(BSTR* result) = 0;                                               // 22
  virtual HRESULT LogError(BSTR p) = 0;                                                             // 23
  virtual HRESULT IsIDEToolsInstallation(VARIANT_BOOL* result) = 0;                                 // 24
  virtual HRESULT HasToolboxProblems(VARIANT_BOOL* result) = 0;                                     // 25
  virtual HRESULT IsFewMemory(BSTR* gBytes, VARIANT_BOOL* result) = 0;                              // 26
  virtual HRESULT GetProductNames(SAFEARRAY** result) = 0;                                          // 27
  virtual HRESULT GetProduct(BSTR productName, VARIANT_BOOL* isDisabled) = 0;                       // 28
  virtual HRESULT GetDisabledItemMessage(BSTR name, BSTR* result) = 0;                              // 29
  virtual HRESULT GetInstallationSizeMb(SAFEARRAY* products, BSTR* result) = 0;                     // 30
  virtual HRESULT GetProductDescription(BSTR productName, BSTR* result) = 0;                        // 31
  virtual HRESULT GetGetStartedLink(BSTR* result) = 0;                                              // 32
  virtual HRESULT GetProductIncludes(BSTR productName, SAFEARRAY** result) = 0;                     // 33
  virtual HRESULT IsInstalled(BSTR itemName, VARIANT_BOOL* result) = 0;                             // 34
  virtual HRESULT GetGetDemosSourcesSelected(VARIANT_BOOL* demos, VARIANT_BOOL* sources) = 0;       // 35
  virtual HRESULT RiseProcessErrorResult(ProcessErrorResult result) = 0;                            // 36
  virtual HRESULT Trailmark(VARIANT_BOOL* result) = 0;                                              // 37
  virtual HRESULT RunTrailmark(VARIANT_BOOL run) = 0;                                               // 38

 protected:
  ~ITransferToCore() = default;
};

// The machine as the wizard needs it, answered by the engine's machine layer.
// The wizard asks the ITransferToCore object for it with QueryInterface
// (IID_IMachineAccess); the engine's object answers it. Paths are Windows
// paths of the machine ("C:\Program Files (x86)\...").
class IMachineAccess : public IUnknown {
 public:
  // The roots of the machine's drives, "C:\" first ("C:\", "Z:\", ...).
  virtual HRESULT GetLogicalDrives(SAFEARRAY** roots) = 0;
  // The host path of a machine path; E_INVALIDARG when it names no drive.
  virtual HRESULT ToHostPath(BSTR machinePath, BSTR* hostPath) = 0;
  // The machine path of a host path (the most specific drive that holds it).
  virtual HRESULT FromHostPath(BSTR hostPath, BSTR* machinePath) = 0;
  // Starts a program of the machine without waiting; a failure result when
  // it cannot be started.
  virtual HRESULT StartProgram(BSTR machinePath) = 0;
  // Why the folder cannot be the installation folder, in words (a drive
  // root, a system folder); an empty text when it can.
  virtual HRESULT GetDestinationProblem(BSTR machineFolder, BSTR* problem) = 0;

 protected:
  ~IMachineAccess() = default;
};

// Who made the running setup file, as its signature tells. The wizard asks
// the ITransferToCore object for it with QueryInterface
// (IID_IPublisherInfo); without an answer the publisher is unknown.
class IPublisherInfo : public IUnknown {
 public:
  // The verified publisher's name: the signer's when the setup file's
  // signature holds and chains to a certificate the machine trusts; an
  // empty string when the file is unsigned or its publisher is unknown.
  virtual HRESULT GetVerifiedPublisher(BSTR* name) = 0;

 protected:
  ~IPublisherInfo() = default;
};

// The running operation as the wizard controls it, answered by the engine
// beside ITransferToCore: the wizard asks the ITransferToCore object for it
// with QueryInterface (IID_IOperationControl).
class IOperationControl : public IUnknown {
 public:
  // Asks the running operation to stop and returns at once, without
  // waiting for it: the session is told to terminate, an open retry
  // question is answered Abort, and the worker ends at its next check
  // (undoing what it changed, where the operation can). When the worker has
  // ended the engine calls Finish of ITransferToUI, as after any operation.
  // From the request on, the install progress the wizard gets is the
  // progress of the stopping, and none until the stopping reports some.
  // S_FALSE when no operation runs (none was started, or it has ended).
  virtual HRESULT StopOperation() = 0;

 protected:
  ~IOperationControl() = default;
};

// ---------------------------------------------------------------------------
// The module's main-thread dispatcher. The module owns the main thread's
// event loop while the wizard runs; the engine reaches that thread through
// this object. Callbacks must not throw.

using UICallback = void (*)(void* context);

class IUIDispatcher {
 public:
  // Queues callback(context) to run on the main thread. Any thread.
  virtual HRESULT Post(UICallback callback, void* context) = 0;
  // Calls callback(context) on the main thread every `periodMs` until
  // stopped. Main thread only; `timerId` receives a non-zero id.
  virtual HRESULT StartTimer(uint32_t periodMs, UICallback callback, void* context, uint32_t* timerId) = 0;
  virtual HRESULT StopTimer(uint32_t timerId) = 0;
  // Runs the event loop until Quit. Main thread only.
  virtual HRESULT Run() = 0;
  // Ends Run (also when called before Run: Run then returns at once). Any thread.
  virtual HRESULT Quit() = 0;

 protected:
  ~IUIDispatcher() = default;
};

// ---------------------------------------------------------------------------
// The module's C entry points, bound by name with dlsym.

// Creates the application object on the calling (main) thread. Fails without
// aborting when no display can be opened (neither DISPLAY nor
// WAYLAND_DISPLAY usable); QT_QPA_PLATFORM=offscreen counts as a display.
// A second call succeeds and changes nothing.
using VelmoraUIStartFn = HRESULT (*)();
// Creates an object by type name, e.g. u"VorivuvidERAZO.TransferToUI" gives
// the IUnknown of TransferToUI (one reference). Unknown names give
// E_INVALIDARG. Needs VelmoraUIStart.
using VelmoraUICreateInstanceFn = HRESULT (*)(const char16_t* typeName, IUnknown** object);
// The module's dispatcher, valid until the process ends. Needs VelmoraUIStart.
using VelmoraUIDispatcherFn = HRESULT (*)(IUIDispatcher** dispatcher);
// A modal error box; returns when the user has closed it. Needs VelmoraUIStart.
using VelmoraUIMessageBoxFn = HRESULT (*)(const char16_t* caption, const char16_t* text);
// Desktop launcher progress (completed of total) in the given state; does
// nothing (S_FALSE) when there is no session bus.
using VelmoraUITaskbarProgressFn = HRESULT (*)(TaskbarState state, int64_t completed, int64_t total);

constexpr const char kVelmoraUIStart[] = "VelmoraUIStart";
constexpr const char kVelmoraUICreateInstance[] = "VelmoraUICreateInstance";
constexpr const char kVelmoraUIDispatcher[] = "VelmoraUIDispatcher";
constexpr const char kVelmoraUIMessageBox[] = "VelmoraUIMessageBox";
constexpr const char kVelmoraUITaskbarProgress[] = "VelmoraUITaskbarProgress";

constexpr const char16_t kTransferToUITypeName[] = u"VorivuvidERAZO.TransferToUI";

}  // namespace velmora::ui
