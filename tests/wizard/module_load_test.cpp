// Loads the built wizard module the way setup does: its bytes in a memfd,
// dlopen of /proc/self/fd/N, the entry points bound by name. This program
// knows only the interface header, like the engine.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ui_bridge/transfer_interfaces.h"

namespace ui = velmora::ui;

namespace {

// Every pointer starts null, and a load that fails part way returns the struct with a null handle.
// A non-null handle still does not prove that each entry was found, since dlsym gives null for a
// missing name, so callers check the handle first and then the entries they need.
struct Module {
  void* handle = nullptr;
  ui::VelmoraUIStartFn start = nullptr;
  ui::VelmoraUICreateInstanceFn createInstance = nullptr;
  ui::VelmoraUIDispatcherFn dispatcher = nullptr;
  ui::VelmoraUIMessageBoxFn messageBox = nullptr;
  ui::VelmoraUITaskbarProgressFn taskbarProgress = nullptr;
};

// The module's bytes in an anonymous memory file, opened through /proc.
Module LoadFromMemory() {
  std::ifstream file(VELMORA_WIZARD_MODULE, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Module module;
  // A file that cannot be opened reads as no bytes, so a missing module ends here with a null
  // handle and dlopen is not tried on an empty image.
  if (bytes.empty()) return module;
  const int fd = memfd_create("VorivuvidERAZO", MFD_CLOEXEC);
  if (fd < 0) return module;
  size_t written = 0;
  // write may take fewer bytes than it was offered, so each pass goes on from what has been
  // written. If 4 of 10 bytes go in first, the next call starts at offset 4 with 6 left.
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) return module;
    written += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // RTLD_NOW resolves the module's undefined functions during the load, so a missing dependency
  // shows up here as a null handle and not at some later call. RTLD_LOCAL keeps its symbols out of
  // the lookup of libraries loaded afterwards.
  module.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The path names the descriptor, so it has to stay open until dlopen returns. After that the
  // mappings keep the memory file alive without it.
  close(fd);
  if (!module.handle) return module;
  module.start = reinterpret_cast<ui::VelmoraUIStartFn>(dlsym(module.handle, ui::kVelmoraUIStart));
  module.createInstance =
      reinterpret_cast<ui::VelmoraUICreateInstanceFn>(dlsym(module.handle, ui::kVelmoraUICreateInstance));
  module.dispatcher = reinterpret_cast<ui::VelmoraUIDispatcherFn>(dlsym(module.handle, ui::kVelmoraUIDispatcher));
  module.messageBox = reinterpret_cast<ui::VelmoraUIMessageBoxFn>(dlsym(module.handle, ui::kVelmoraUIMessageBox));
  module.taskbarProgress =
      reinterpret_cast<ui::VelmoraUITaskbarProgressFn>(dlsym(module.handle, ui::kVelmoraUITaskbarProgress));
  return module;
}

// The Put helpers fill an out parameter and return S_OK, which lets most answers of the core below
// be a single expression. The string is newly allocated on each call and no pointer to it is kept
// here.
ui::HRESULT PutString(ui::BSTR* out, const char16_t* text) {
  *out = ui::SysAllocString(text);
  return ui::S_OK;
}

ui::HRESULT PutBool(ui::VARIANT_BOOL* out, bool value) {
  *out = ui::ToVariantBool(value);
  return ui::S_OK;
}

// Builds a zero-based vector of strings. An empty list skips the loop and gives an array of no
// elements, which is not the same answer as a null array.
ui::HRESULT PutStrings(ui::SAFEARRAY** out, std::initializer_list<const char16_t*> strings) {
  *out = ui::SafeArrayCreateVector(ui::VT_BSTR, 0, static_cast<uint32_t>(strings.size()));
  uint32_t i = 0;
  for (const char16_t* text : strings) {
    ui::BSTR copy = ui::SysAllocString(text);
    // The length is passed along with the text, and the index moves on with each string, so the
    // array keeps the order of the list. The temporary is released within the same pass.
    ui::SafeArraySetString(*out, i++, copy, ui::SysStringLen(copy));
    ui::SysFreeString(copy);
  }
  return ui::S_OK;
}

// A first installation of one product, recording the calls that act.
class SmallCore final : public ui::ITransferToCore {
 public:
  std::vector<std::string> calls;

  // Only the two interfaces this object implements are answered. For any other the out pointer is
  // cleared, so a caller that ignores the result does not go on with a stale value.
  ui::HRESULT QueryInterface(const ui::GUID& iid, void** object) override {
    if (iid == ui::IID_IUnknown || iid == ui::IID_ITransferToCore) {
      *object = this;
      return ui::S_OK;
    }
    *object = nullptr;
    return ui::E_NOINTERFACE;
  }
  // The counts are constant and Release deletes nothing, because the test keeps the core on its
  // stack. The core must therefore outlive the wizard's use of it, whatever references the wizard
  // takes or drops.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }

  ui::HRESULT GetInstallationCaption(ui::BSTR* r) override { return PutString(r, u"Velmora Components"); }
  ui::HRESULT GetInstallationAnnotation(ui::BSTR* r) override { return PutString(r, u"Components for .NET"); }
  ui::HRESULT GetVersion(ui::BSTR* r) override { return PutString(r, u"14.2.5.0"); }
  ui::HRESULT GetWhatsNewLink(ui::BSTR* r) override { return PutString(r, u""); }
  ui::HRESULT GetLocale(int32_t* r) override {
    *r = 1033;
    return ui::S_OK;
  }
  // Succeeds with a null array, so the wizard is shown here without any resources from the core.
  ui::HRESULT GetLocaleResources(int32_t, ui::SAFEARRAY** r) override {
    *r = nullptr;
    return ui::S_OK;
  }
  ui::HRESULT IsRemoveInstallator(ui::VARIANT_BOOL* r) override { return PutBool(r, false); }
  ui::HRESULT SetInstallType(ui::InstallType) override { return record("SetInstallType"); }
  ui::HRESULT Install() override { return record("Install"); }
  ui::HRESULT Finish() override { return record("Finish"); }
  ui::HRESULT GetDestination(ui::BSTR* r) override { return PutString(r, u"C:\\Velmora\\"); }
  ui::HRESULT SetDestination(ui::BSTR) override { return record("SetDestination"); }
  ui::HRESULT GetInstallState(ui::InstallState* r) override {
    *r = ui::InstallState::NotInstalled;
    return ui::S_OK;
  }
  ui::HRESULT GetEulasNames(ui::SAFEARRAY*, ui::VARIANT_BOOL, ui::VARIANT_BOOL, ui::SAFEARRAY** r) override {
    return PutStrings(r, {u"Velmora Components"});
  }
  ui::HRESULT GetEula(ui::BSTR, ui::BSTR* r) override { return PutString(r, u"AGREEMENT"); }
  ui::HRESULT SaveLog(ui::BSTR) override { return record("SaveLog"); }
  // Available goes together with an empty list, so the wizard gets a valid array even though there
  // is nothing to report.
  ui::HRESULT GetInstallAvailability(ui::SAFEARRAY** info, ui::InstallAvailability* r) override {
    *r = ui::InstallAvailability::Available;
    return PutStrings(info, {});
  }
  ui::HRESULT IsDownloadFromWeb(ui::VARIANT_BOOL* r) override { return PutBool(r, false); }
  ui::HRESULT IsCombinedInstallation(ui::VARIANT_BOOL* r) override { return PutBool(r, false); }
  ui::HRESULT GetOfflineInstallerLink(ui::BSTR* r) override { return PutString(r, u""); }
  ui::HRESULT GetDemos(ui::SAFEARRAY** names, ui::SAFEARRAY** paths) override {
    PutStrings(names, {});
    return PutStrings(paths, {});
  }
  ui::HRESULT GetProcessErrors(ui::BSTR* r) override { return PutString(r, u""); }
  ui::HRESULT LogError(ui::BSTR) override { return record("LogError"); }
  ui::HRESULT IsIDEToolsInstallation(ui::VARIANT_BOOL* r) override { return PutBool(r, false); }
  ui::HRESULT HasToolboxProblems(ui::VARIANT_BOOL* r) override { return PutBool(r, false); }
  ui::HRESULT IsFewMemory(ui::BSTR* g, ui::VARIANT_BOOL* r) override {
    PutString(g, u"20.00");
    return PutBool(r, false);
  }
  ui::HRESULT GetProductNames(ui::SAFEARRAY** r) override { return PutStrings(r, {u"Grids"}); }
  ui::HRESULT GetProduct(ui::BSTR, ui::VARIANT_BOOL* disabled) override { return PutBool(disabled, false); }
  ui::HRESULT GetDisabledItemMessage(ui::BSTR, ui::BSTR* r) override { return PutString(r, u""); }
  ui::HRESULT GetInstallationSizeMb(ui::SAFEARRAY*, ui::BSTR* r) override { return PutString(r, u"0"); }
  ui::HRESULT GetProductDescription(ui::BSTR, ui::BSTR* r) override { return PutString(r, u""); }
  ui::HRESULT GetGetStartedLink(ui::BSTR* r) override { return PutString(r, u""); }
  ui::HRESULT GetProductIncludes(ui::BSTR, ui::SAFEARRAY** r) override { return PutStrings(r, {}); }
  ui::HRESULT IsInstalled(ui::BSTR, ui::VARIANT_BOOL* r) override { return PutBool(r, false); }
  ui::HRESULT GetGetDemosSourcesSelected(ui::VARIANT_BOOL* d, ui::VARIANT_BOOL* s) override {
    PutBool(d, true);
    return PutBool(s, true);
  }
  ui::HRESULT RiseProcessErrorResult(ui::ProcessErrorResult) override { return record("RiseProcessErrorResult"); }
  ui::HRESULT Trailmark(ui::VARIANT_BOOL* r) override { return PutBool(r, false); }
  ui::HRESULT RunTrailmark(ui::VARIANT_BOOL) override { return record("RunTrailmark"); }

 private:
  // Only the methods that act come through here, while the getters leave no mark. An empty list
  // therefore means that the wizard has done nothing but ask. S_OK is returned each time, so no
  // call fails on the core's side.
  ui::HRESULT record(const char* call) {
    calls.emplace_back(call);
    return ui::S_OK;
  }
};

// One copy of the module per process, as in setup.
Module& Loaded() {
  // The static is set once, so a failed load is kept too and every later test sees the same null
  // handle. The module is never closed, and what one test starts in it is still started in the
  // next.
  static Module module = LoadFromMemory();
  return module;
}

// Shared by a test and the callbacks it hands to the dispatcher, which reach it through their
// context pointer. finishResult starts as a failure so that a Finish that was never called cannot
// pass for a success.
struct LoopState {
  ui::IUIDispatcher* dispatcher = nullptr;
  ui::ITransferToUI* wizard = nullptr;
  ui::HRESULT finishResult = ui::E_FAIL;
  std::thread::id mainThread;
  std::thread::id postedFrom;
  bool postedRanOnMain = false;
  uint32_t timer = 0;
  int ticks = 0;
};

}  // namespace

// First, while this process has started no application: the child inherits none.
TEST(WizardModule, StartFailsWithoutADisplay) {
  // The attempt runs in a child because the environment and the module's state are those of a
  // whole process. The parent's copy stays unstarted for the tests that follow, which is why this
  // test must come before any that calls start.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // main may have named the offscreen platform and the child inherits that, so the variable is
    // cleared along with both display variables before the module is loaded.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    Module module = LoadFromMemory();
    // The exit code tells the parent which step went wrong: 2 for the load, 3 for an instance
    // created before start, 1 for the start itself, and 0 when all went as expected. _exit leaves
    // without running the exit handlers inherited from the test program.
    if (!module.handle || !module.start) _exit(2);
    ui::IUnknown* unknown = nullptr;
    if (module.createInstance(ui::kTransferToUITypeName, &unknown) != ui::E_UNEXPECTED) _exit(3);  // before start
    const ui::HRESULT hr = module.start();
    ui::IUIDispatcher* dispatcher = nullptr;
    // A failed start must leave the module unstarted, so asking for the dispatcher still gives
    // E_UNEXPECTED.
    _exit(hr == ui::E_FAIL && module.dispatcher(&dispatcher) == ui::E_UNEXPECTED ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal, as when a library aborts for want of a display, has not exited in
  // this sense. That case is told apart from a wrong exit code.
  ASSERT_TRUE(WIFEXITED(status)) << "the module ended the process";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WizardModule, LoadsFromMemoryShowsAndFinishes) {
  Module& module = Loaded();
  ASSERT_NE(module.handle, nullptr) << dlerror();
  ASSERT_NE(module.start, nullptr);
  ASSERT_NE(module.createInstance, nullptr);
  ASSERT_NE(module.dispatcher, nullptr);
  ASSERT_NE(module.messageBox, nullptr);
  ASSERT_NE(module.taskbarProgress, nullptr);
  EXPECT_EQ(dlsym(module.handle, "_ZN7velmora6wizard12TransferToUI6FinishEv"), nullptr);  // only C entry points leave

  ui::IUnknown* unknown = nullptr;
  ASSERT_EQ(module.start(), ui::S_OK);
  // Starting again must succeed, because the tests below share this copy of the module and each
  // calls start itself.
  EXPECT_EQ(module.start(), ui::S_OK);
  EXPECT_EQ(module.createInstance(u"VorivuvidERAZO.Unknown", &unknown), ui::E_INVALIDARG);
  EXPECT_EQ(unknown, nullptr);
  ASSERT_EQ(module.createInstance(ui::kTransferToUITypeName, &unknown), ui::S_OK);
  void* object = nullptr;
  ASSERT_EQ(unknown->QueryInterface(ui::IID_ITransferToUI, &object), ui::S_OK);
  auto* wizard = static_cast<ui::ITransferToUI*>(object);
  // The queried pointer carries a reference of its own, so the first one can go. The wizard is
  // then held until the Release at the end of the test.
  unknown->Release();

  ui::IUIDispatcher* dispatcher = nullptr;
  ASSERT_EQ(module.dispatcher(&dispatcher), ui::S_OK);
  ASSERT_NE(dispatcher, nullptr);
  // Any success code will do here, not S_OK alone.
  EXPECT_TRUE(ui::Succeeded(module.taskbarProgress(ui::TaskbarState::Normal, 1, 4)));

  SmallCore core;
  EXPECT_EQ(wizard->SetProgressInstall(1, 2), ui::E_UNEXPECTED);  // Show first
  intptr_t window = 0;
  ASSERT_EQ(wizard->Show(&core, &window), ui::S_OK);
  EXPECT_NE(window, 0);

  LoopState state;
  state.dispatcher = dispatcher;
  state.wizard = wizard;
  state.mainThread = std::this_thread::get_id();
  // A worker hands a call to the main thread.
  std::thread worker([&state] {
    state.postedFrom = std::this_thread::get_id();
    // The callback captures nothing and finds its state through the context pointer, so state has
    // to live until the loop has run it.
    state.dispatcher->Post(
        [](void* context) {
          auto* s = static_cast<LoopState*>(context);
          s->postedRanOnMain = std::this_thread::get_id() == s->mainThread;
          s->wizard->SetProgressInstall(50, 100);
          s->finishResult = s->wizard->Finish();
        },
        &state);
  });
  // Joining before Run means the call is already queued when the loop starts, and postedFrom can
  // be read later without a race.
  worker.join();
  // A periodic timer that ends the loop after a few ticks.
  ASSERT_EQ(dispatcher->StartTimer(
                10,
                [](void* context) {
                  auto* s = static_cast<LoopState*>(context);
                  // Ticks 1 and 2 return here. The third stops the timer and then quits, so the
                  // count ends at 3.
                  if (++s->ticks < 3) return;
                  s->dispatcher->StopTimer(s->timer);
                  s->dispatcher->Quit();
                },
                &state, &state.timer),
            ui::S_OK);
  EXPECT_NE(state.timer, 0u);
  ASSERT_EQ(dispatcher->Run(), ui::S_OK);

  EXPECT_TRUE(state.postedRanOnMain);
  EXPECT_NE(state.postedFrom, state.mainThread);
  EXPECT_EQ(state.finishResult, ui::S_OK);
  EXPECT_EQ(state.ticks, 3);
  // The callback has already stopped this timer, so its id is no longer valid.
  EXPECT_EQ(dispatcher->StopTimer(state.timer), ui::E_INVALIDARG);
  // The streamed part is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(core.calls.empty()) << core.calls.front();  // nothing acted without the user
  wizard->Release();
}

TEST(WizardModule, QuitBeforeRunEndsRunAtOnce) {
  Module& module = Loaded();
  ASSERT_NE(module.handle, nullptr) << dlerror();
  ASSERT_EQ(module.start(), ui::S_OK);
  ui::IUIDispatcher* dispatcher = nullptr;
  ASSERT_EQ(module.dispatcher(&dispatcher), ui::S_OK);
  // Quit comes while no loop is running and must be remembered. If Run forgot it, nothing here
  // would end the loop and the test would hang.
  ASSERT_EQ(dispatcher->Quit(), ui::S_OK);
  EXPECT_EQ(dispatcher->Run(), ui::S_OK);
}

TEST(WizardModule, MessageBoxWaitsUntilClosed) {
  Module& module = Loaded();
  ASSERT_NE(module.handle, nullptr) << dlerror();
  ASSERT_EQ(module.start(), ui::S_OK);
  ui::IUIDispatcher* dispatcher = nullptr;
  ASSERT_EQ(module.dispatcher(&dispatcher), ui::S_OK);
  // The box runs its own loop; a timer on the main thread ends it, as a user would.
  LoopState state;
  state.dispatcher = dispatcher;
  ASSERT_EQ(dispatcher->StartTimer(
                20,
                [](void* context) {
                  auto* s = static_cast<LoopState*>(context);
                  ++s->ticks;
                  s->dispatcher->StopTimer(s->timer);
                  s->dispatcher->Quit();
                },
                &state, &state.timer),
            ui::S_OK);
  EXPECT_EQ(module.messageBox(u"Error", u"Cannot initialize setup - no package"), ui::S_OK);
  // One tick shows that the message box ran a loop before it returned, since nothing else in this
  // test does.
  EXPECT_EQ(state.ticks, 1);
}

// The module needs a platform to start on: without one named, the offscreen
// platform, so that the program runs the same from ctest and on its own
// (the no-display test clears it in its child process only).
int main(int argc, char** argv) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // A variable that is set but empty counts as not set. A platform named by the caller is left
  // alone.
  if (!platform || !*platform) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
