// The bridge over real sessions: descriptors written for each rule, packages
// built with the package builder, a recording double of the wizard
// (ITransferToUI) and a small event loop standing in for the module's
// dispatcher. The test's thread is the main thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "engine/session_facade.h"
#include "engine/session_fixture.h"
#include "package/password_buffer.h"
#include "platform/machine/files.h"
#include "platform/machine/registry.h"
#include "tools/velmora-pack/pack_builder.h"
#include "ui_bridge/abi_values.h"
#include "ui_bridge/taskbar_progress.h"
#include "ui_bridge/transfer_to_core.h"

namespace velmora::testing {

// ---- descriptors ---------------------------------------------------------------

struct TProductRecipe {
  std::string name;
  std::string publicName;
  int sortIndex = -1;
  bool suite = false;
  bool toolbox = false;
  std::vector<std::string> children;
  std::string comments;
  // A prerequisite registry key (below HKEY_LOCAL_MACHINE) and its warning.
  std::string prerequisiteKey;
  std::string warning;
  std::vector<std::string> menuTargets;
};

// A product; a suite when it has children.
inline TProductRecipe Product(const std::string& name, const std::string& publicName,
                            std::vector<std::string> children = {}, const std::string& comments = "") {
  TProductRecipe product;
  product.name = name;
  product.publicName = publicName;
  product.suite = !children.empty();
  product.children = std::move(children);
  product.comments = comments;
  return product;
}

struct TBundleRecipe {
  std::string publicName = "Components";
  std::string version = "14.2.5.0";
  std::string comments = "Components for .NET";
  std::vector<TProductRecipe> products = {Product("Components", "Velmora Components")};
  std::string customTools;      // the CustomTools element, when wanted
  std::string selectedLibrary;  // the package preselects this library
};

inline std::string ProductXml(const TProductRecipe& p, const std::string& version) {
  std::string xml = Format(R"(    <Product Name="%s" AddToolBoxIcons="%s">
      <ProductInformation>
        <PublicName>%s</PublicName>
        <Version>%s</Version>
        <Comments>%s</Comments>
        <Suite>%s</Suite>
)",
                           p.name.c_str(), p.toolbox ? "true" : "false", p.publicName.c_str(), version.c_str(),
                           p.comments.c_str(), p.suite ? "true" : "false");
  if (p.sortIndex != -1) xml += Format("        <SortIndex>%d</SortIndex>\n", p.sortIndex);
  if (!p.suite) xml += Format("        <Eula><ProductName>%s</ProductName></Eula>\n", p.publicName.c_str());
  if (!p.prerequisiteKey.empty())
    xml += Format(
        "        <Prerequisites><Prerequisite><RegistryKey>HKEY_LOCAL_MACHINE\\%s</RegistryKey>"
        "<WarningText>%s</WarningText></Prerequisite></Prerequisites>\n",
        p.prerequisiteKey.c_str(), p.warning.c_str());
  xml += "      </ProductInformation>\n";
  if (!p.children.empty()) {
    xml += "      <SubProducts>\n";
    for (const std::string& child : p.children) xml += "        <SubProduct Name=\"" + child + "\" />\n";
    xml += "      </SubProducts>\n";
  }
  if (!p.menuTargets.empty()) {
    xml += "      <Menu>\n";
    for (const std::string& target : p.menuTargets)
      xml += "        <MenuItem MenuFolder=\"\" Target=\"" + target + "\" DisplayName=\"" + target + "\" />\n";
    xml += "      </Menu>\n";
  }
  return xml + "    </Product>\n";
}

inline std::string DescriptorXml(const TBundleRecipe& bundle) {
  std::string xml = Format(R"(<?xml version="1.0" encoding="utf-8"?>
<Setup Full="true" FileCount="1" Language="1033">
  <ProductInformation>
    <PublicName>%s</PublicName>
    <Version>%s</Version>
    <Comments>%s</Comments>
    <Suite>true</Suite>
  </ProductInformation>
  <Eula>LICENSE OF %s
Covers: {ProductName}</Eula>
%s  <Products>
)",
                           bundle.publicName.c_str(), bundle.version.c_str(), bundle.comments.c_str(),
                           bundle.publicName.c_str(), bundle.customTools.c_str());
  for (const TProductRecipe& product : bundle.products) xml += ProductXml(product, bundle.version);
  return xml + "  </Products>\n</Setup>\n";
}

// A bundle whose root suite groups two products.
inline TBundleRecipe SuiteRecipe(const std::string& name = "Components", const std::string& version = "14.2.5.0") {
  TBundleRecipe recipe;
  recipe.publicName = name;
  recipe.version = version;
  recipe.products = {
      Product("Components", "Velmora Components", {"Grids", "Charts"}),
      Product("Grids", "Velmora Grids", {}, "Data grids"),
      Product("Charts", "Velmora Charts", {}, "Charts and gauges"),
  };
  return recipe;
}

// The package item of a data file that is downloaded: total size, start
// offset, one digest per MiB and "address;local file name".
inline TPackageItemData RemoteArchiveItem(uint32_t totalBytes, bool edition) {
  std::string data(8, '\0');
  std::memcpy(data.data(), &totalBytes, 4);
  const uint32_t chunks = (totalBytes - 1) / 1048576 + 1;
  data += std::string(size_t(chunks) * 16, '\x5a');
  data += "https://downloads.invalid/components.7z;components.7z";
  return TPackageItemData{static_cast<uint8_t>(edition ? 8 : 6), data};
}

// ---- the wizard double -------------------------------------------------------------

// Records every call of the engine; answers the retry question as told.
class TRecordingUI final : public ui::ITransferToUI {
 public:
  std::vector<std::string> calls;
  ui::ITransferToCore* core = nullptr;
  // Runs after the call was recorded (the wizard's reaction).
  std::function<void()> onShow, onFinish, onCriticalError, onProcessError;

  size_t Count(const std::string& prefix) const {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); });
  }
  std::vector<std::string> Starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& c : calls)
      if (c.starts_with(prefix)) found.push_back(c);
    return found;
  }

  ui::HRESULT QueryInterface(const ui::GUID& iid, void** object) override {
    if (iid != ui::IID_IUnknown && iid != ui::IID_ITransferToUI) return ui::E_NOINTERFACE;
    *object = this;
    return ui::S_OK;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override {
    calls.push_back("Release");
    return 1;
  }
  ui::HRESULT Show(ui::ITransferToCore* transferToCore, intptr_t* window) override {
    core = transferToCore;
    *window = 0x51;
    return Record("Show", onShow);
  }
  ui::HRESULT SetProgressInstall(int32_t value, int32_t maxValue) override {
    return Record(Format("SetProgressInstall(%d,%d)", value, maxValue), nullptr);
  }
  ui::HRESULT SetProgressDownload(int32_t value, int32_t maxValue) override {
    return Record(Format("SetProgressDownload(%d,%d)", value, maxValue), nullptr);
  }
  ui::HRESULT SetProgress(ui::ProgressAction action, int32_t value, int32_t maxValue) override {
    return Record(Format("SetProgress(%d,%d,%d)", static_cast<int>(action), value, maxValue), nullptr);
  }
  ui::HRESULT Finish() override { return Record("Finish", onFinish); }
  ui::HRESULT RiseCriticalError(ui::BSTR text) override {
    return Record("RiseCriticalError(" + ui::FromBstr(text) + ")", onCriticalError);
  }
  ui::HRESULT RiseProcessError(ui::ProcessErrorType error) override {
    return Record(Format("RiseProcessError(%d)", static_cast<int>(error)), onProcessError);
  }

 private:
  ui::HRESULT Record(const std::string& call, const std::function<void()>& reaction) {
    calls.push_back(call);
    if (reaction) reaction();
    return ui::S_OK;
  }
};

// ---- the event loop ---------------------------------------------------------------------

// The main thread's loop: calls posted from any thread and periodic timers,
// run on the thread that runs the loop.
class TTestLoop final : public ui::IUIDispatcher {
 public:
  ~TTestLoop() {
    // Posted calls own their contexts: run what is left (a call whose
    // object is gone does nothing).
    while (RunPosted()) {
    }
  }

  ui::HRESULT Post(ui::UICallback callback, void* context) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back({callback, context});
    }
    wake_.notify_all();
    return ui::S_OK;
  }
  ui::HRESULT StartTimer(uint32_t periodMs, ui::UICallback callback, void* context, uint32_t* timerId) override {
    *timerId = ++lastTimer_;
    timers_[*timerId] = {std::chrono::milliseconds(periodMs), callback, context,
                         std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs)};
    return ui::S_OK;
  }
  ui::HRESULT StopTimer(uint32_t timerId) override { return timers_.erase(timerId) ? ui::S_OK : ui::E_INVALIDARG; }
  ui::HRESULT Run() override {
    while (!TakeQuit()) RunOne(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    return ui::S_OK;
  }
  ui::HRESULT Quit() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    return ui::S_OK;
  }

  // Runs events until the condition holds; false when it does not within
  // the (generous) limit.
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      RunOne(std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    }
    return true;
  }
  // Runs events until the timers have fired `count` more times.
  bool RunTicks(int count) {
    const int target = ticks_ + count;
    return RunUntil([&] { return ticks_ >= target; });
  }
  bool QuitAsked() {
    std::lock_guard lock(mutex_);
    return quit_;
  }
  size_t TimerCount() const { return timers_.size(); }

 private:
  struct TCall {
    ui::UICallback callback;
    void* context;
  };
  struct TTimer {
    std::chrono::milliseconds period;
    ui::UICallback callback;
    void* context;
    std::chrono::steady_clock::time_point due;
  };

  bool TakeQuit() {
    std::lock_guard lock(mutex_);
    return std::exchange(quit_, false);
  }
  bool RunPosted() {
    TCall call{};
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return false;
      call = posted_.front();
      posted_.pop_front();
    }
    call.callback(call.context);
    return true;
  }
  // Runs one posted call or one due timer, waiting until `until` for one.
  void RunOne(std::chrono::steady_clock::time_point until) {
    if (RunPosted()) return;
    auto next = until;
    for (auto& [id, timer] : timers_) next = std::min(next, timer.due);
    {
      std::unique_lock lock(mutex_);
      wake_.wait_until(lock, next, [&] { return !posted_.empty() || quit_; });
    }
    if (RunPosted()) return;
    const auto now = std::chrono::steady_clock::now();
    for (auto& [id, timer] : timers_) {
      if (timer.due > now) continue;
      timer.due = now + timer.period;
      ++ticks_;
      timer.callback(timer.context);  // may stop timers: look no further
      return;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TCall> posted_;
  bool quit_ = false;
  std::map<uint32_t, TTimer> timers_;
  uint32_t lastTimer_ = 0;
  int ticks_ = 0;
};

// ---- the fixture ---------------------------------------------------------------------

// Helpers and state are public so that tables of cases can use them.
class BridgeTest : public SessionTest {
 public:
  void SetUp() override {
    SessionTest::SetUp();
    options_.quiet = false;  // the wizard's sessions
    // The package key lives in the process-wide password buffer, and a
    // descriptor as short as these gathers fewer characters than the key
    // holds: an earlier test's characters must not remain behind them.
    WipePasswordBuffer();
    // Programs the session starts (tool stand-ins) find this machine.
    ::setenv("VELMORA_MACHINE_ROOT", machine_.Root().c_str(), 1);
    trace_.SetFiles(&traceFiles_);
  }
  void TearDown() override {
    // A tool held by a test must not outlive it.
    if (!holdFile_.empty()) WriteFileBytes(holdFile_, "go");
    ::unsetenv("VELMORA_HOLD_HOLDTOOL");
    trace_.SetFiles(nullptr);
  }

  std::string Build(const std::vector<TBundleRecipe>& bundles, const std::string& name = "setup-test") {
    std::vector<TPackageItemData> items;
    for (const TBundleRecipe& bundle : bundles) {
      TBundleItems built = BuildBundleItems(machine_, TBundleInput{DescriptorXml(bundle), "", bundle.selectedLibrary});
      items.insert(items.end(), built.items.begin(), built.items.end());
    }
    std::string path = dir_ / name;
    WriteSetupFile(path, ReadImage(machine_, "/proc/self/exe"), items);
    return path;
  }
  // A setup file whose bundles' data files of the given sizes are
  // downloaded; a bundle of size 0 carries its data file.
  std::string BuildRemote(const std::vector<std::pair<TBundleRecipe, uint32_t>>& bundles, bool edition = false) {
    std::vector<TPackageItemData> items;
    for (const auto& [recipe, size] : bundles) {
      TBundleItems built = BuildBundleItems(machine_, TBundleInput{DescriptorXml(recipe), "", ""});
      for (const TPackageItemData& item : built.items)
        items.push_back(item.id == 2 && size > 0 ? RemoteArchiveItem(size, edition) : item);
    }
    std::string path = dir_ / "setup-remote";
    WriteSetupFile(path, ReadImage(machine_, "/proc/self/exe"), items);
    return path;
  }

  TMachine& Machine() { return machine_; }

  TSessionFacade& Facade(const std::string& setupFile, std::optional<TSignatureVerdict> signature = std::nullopt) {
    core_.reset();
    facade_.reset();
    facade_ = std::make_unique<TSessionFacade>(NewSession(setupFile, std::move(signature)));
    return *facade_;
  }

  // A session of the setup file and the core on it (without a self-check
  // verdict: tests decide when the check ends).
  TTransferToCore& Core(const std::string& setupFile, std::optional<TSignatureVerdict> signature = std::nullopt) {
    Facade(setupFile, std::move(signature));
    TBridgeServices services;
    services.dispatcher = &loop_;
    services.taskbar = &taskbar_;
    services.resource = [this](uint32_t id) { return resources_.count(id) ? resources_[id] : std::string(); };
    services.showError = [this](const std::string& text) { shownErrors_.push_back(text); };
    core_ = std::make_unique<TTransferToCore>(*facade_, ui_, std::move(services));
    core_->SetWizardWindow(0x51);
    return *core_;
  }

  // Quiet install of a setup file on this machine, as an earlier run.
  void InstallQuietly(const std::string& setupFile, const std::vector<std::string>& products = {}) {
    TSetupOptions quiet;
    quiet.quiet = true;
    TInstaller earlier(machine_, quiet, ToWindowsPath(machine_, setupFile));
    if (products.empty())
      earlier.ApplyDefaultSelection();
    else
      earlier.SelectByNames(products);
    earlier.RunOperation(opInstall, true);
    earlier.RunOperation(opInstall, false);
    ASSERT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText() << Join(trace_.TraceLines(), "\n");
  }

  void WriteKey(const std::string& key, const std::string& name = "", const std::string& value = "") {
    TRegistry registry(machine_, rv32);
    registry.OpenKey(key, true);
    if (!name.empty()) registry.WriteString(name, value);
  }

  // A custom tool of the bundle that the machine has installed already: the
  // machine's tool stand-in under "C:\Tools\holdtool.exe", which waits for
  // the hold file before it exits.
  std::string HeldToolElement() {
    const std::string standin = "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\regasm.exe";
    EXPECT_TRUE(CreateFolders(machine_, "C:\\Tools"));
    EXPECT_TRUE(CopyMachineFile(machine_, standin, "C:\\Tools\\holdtool.exe"));
    WriteKey("\\SOFTWARE\\Velmora\\HoldTool");
    holdFile_ = dir_ / "release-holdtool";
    ::setenv("VELMORA_HOLD_HOLDTOOL", holdFile_.c_str(), 1);
    return R"(  <CustomTools>
    <Tool Name="Hold" File="hold.txt" RegistryKey="SOFTWARE\Velmora\HoldTool" Exe="C:\Tools\holdtool.exe" Update="/update {File}" />
  </CustomTools>
)";
  }
  bool ToolStarted() {
    return ReadFileBytes(machine_.RootPath("journal.log")).find("holdtool.exe") != std::string::npos;
  }
  void ReleaseTool() { WriteFileBytes(holdFile_, "go"); }

  ui::TSafeArray Strings(const std::vector<std::string>& texts) { return ui::TSafeArray(texts); }
  std::string Text(ui::HRESULT (ui::ITransferToCore::*method)(ui::BSTR*)) {
    ui::TBstr result;
    EXPECT_EQ(((*core_).*method)(result.out()), ui::S_OK);
    return result.text();
  }
  bool Flag(ui::HRESULT (ui::ITransferToCore::*method)(ui::VARIANT_BOOL*)) {
    ui::VARIANT_BOOL result = 7;
    EXPECT_EQ(((*core_).*method)(&result), ui::S_OK);
    EXPECT_TRUE(result == ui::VARIANT_TRUE || result == ui::VARIANT_FALSE);
    return ui::FromVariantBool(result);
  }
  std::vector<std::string> ProductNames() {
    ui::TSafeArray names;
    EXPECT_EQ(core_->GetProductNames(names.out()), ui::S_OK);
    return names.texts();
  }
  std::vector<std::string> EulasNames(const std::vector<std::string>& products, bool demos = true,
                                      bool sources = true) {
    ui::TSafeArray chosen(products), names;
    EXPECT_EQ(core_->GetEulasNames(chosen.get(), ui::ToVariantBool(demos), ui::ToVariantBool(sources), names.out()),
              ui::S_OK);
    return names.texts();
  }
  ui::InstallState State() {
    ui::InstallState state = ui::InstallState::NotInstalled;
    EXPECT_EQ(core_->GetInstallState(&state), ui::S_OK);
    return state;
  }

  TMachineTraceFiles traceFiles_{machine_};
  TTestLoop loop_;
  TRecordingUI ui_;
  std::vector<std::string> taskbarCalls_;
  TTaskbarProgress taskbar_{[this](ui::TaskbarState state, int64_t completed, int64_t total) {
    taskbarCalls_.push_back(Format("%d:%lld/%lld", static_cast<int>(state), static_cast<long long>(completed),
                                   static_cast<long long>(total)));
  }};
  std::map<uint32_t, std::string> resources_;
  std::vector<std::string> shownErrors_;
  std::string holdFile_;
  std::unique_ptr<TSessionFacade> facade_;
  std::unique_ptr<TTransferToCore> core_;
};

}  // namespace velmora::testing
