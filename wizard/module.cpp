// The module's C entry points: start the application, create the
// TransferToUI object, the main-thread dispatcher, the error box and the
// launcher progress. Only these symbols leave the library.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QVariantMap>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "abi_text.h"
#include "transfer_to_ui.h"
#include "ui_bridge/transfer_interfaces.h"
#include "wizard_application.h"

#define VELMORA_EXPORT extern "C" __attribute__((visibility("default")))

namespace velmora::wizard {
namespace {

// An X connection made to learn whether the display can be opened, kept
// open until the application object has made its own: an X server that
// resets when its last client leaves would otherwise be resetting just when
// Qt connects, and Qt ends the process when it cannot connect.
class XProbe {
 public:
  XProbe() = default;
  ~XProbe() { close(); }
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  // Connects through libxcb, which the xcb plugin uses anyway.
  bool connect() {
    close();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return false;
    xcb_ = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb_) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    auto connectTo = reinterpret_cast<Connect>(dlsym(xcb_, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(xcb_, "xcb_connection_has_error"));
    disconnect_ = reinterpret_cast<Disconnect>(dlsym(xcb_, "xcb_disconnect"));
    if (connectTo && hasError && disconnect_) connection_ = connectTo(nullptr, nullptr);
    const bool connected = connection_ && hasError(connection_) == 0;
    if (!connected) close();
    return connected;
  }
  void close() {
    if (connection_ && disconnect_) disconnect_(connection_);
    connection_ = nullptr;
    if (xcb_) dlclose(xcb_);
    xcb_ = nullptr;
  }

 private:
  using Disconnect = void (*)(void*);
  void* xcb_ = nullptr;
  void* connection_ = nullptr;
  Disconnect disconnect_ = nullptr;
};

// The platform Qt can open here, or none. Qt ends the process (qFatal) when
// it cannot open its platform, so the display is checked first.
struct PlatformChoice {
  bool available = false;
  QByteArray platform;  // empty: Qt's own choice (set through QT_QPA_PLATFORM)
};

bool PluginExists(const char* file) {
  return QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/") +
                           QLatin1String(file));
}

bool CanConnectToWayland() {
  const QByteArray display = qgetenv("WAYLAND_DISPLAY");
  if (display.isEmpty()) return false;
  QByteArray path = display;
  if (!display.startsWith('/')) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return false;
    path = runtime + '/' + display;
  }
  sockaddr_un address{};
  if (static_cast<size_t>(path.size()) >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

PlatformChoice ChoosePlatform(XProbe& probe) {
  const QByteArray forced = qgetenv("QT_QPA_PLATFORM");
  if (!forced.isEmpty()) {
    const QByteArray name = forced.split(':').first();
    if (name == "xcb") return {probe.connect(), {}};
    if (name == "wayland") return {CanConnectToWayland(), {}};
    return {true, {}};  // offscreen, minimal, vnc, ...: no display needed
  }
  if (PluginExists("libqxcb.so") && probe.connect()) return {true, "xcb"};
  if (PluginExists("libqwayland-generic.so") && CanConnectToWayland()) return {true, "wayland"};
  return {};
}

class Dispatcher final : public ui::IUIDispatcher {
 public:
  ui::HRESULT Post(ui::UICallback callback, void* context) override {
    if (!callback) return ui::E_POINTER;
    QMetaObject::invokeMethod(qApp, [callback, context] { callback(context); }, Qt::QueuedConnection);
    return ui::S_OK;
  }

  ui::HRESULT StartTimer(uint32_t periodMs, ui::UICallback callback, void* context, uint32_t* timerId) override {
    if (!callback || !timerId) return ui::E_POINTER;
    if (QThread::currentThread() != qApp->thread()) return ui::E_UNEXPECTED;
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(static_cast<int>(periodMs));
    QObject::connect(timer.get(), &QTimer::timeout, [callback, context] { callback(context); });
    timer->start();
    *timerId = ++lastTimerId_;
    timers_[*timerId] = std::move(timer);
    return ui::S_OK;
  }

  ui::HRESULT StopTimer(uint32_t timerId) override {
    if (QThread::currentThread() != qApp->thread()) return ui::E_UNEXPECTED;
    const auto found = timers_.find(timerId);
    if (found == timers_.end()) return ui::E_INVALIDARG;
    found->second->stop();
    found->second.release()->deleteLater();  // the timer may be the one calling us
    timers_.erase(found);
    return ui::S_OK;
  }

  ui::HRESULT Run() override {
    if (QThread::currentThread() != qApp->thread()) return ui::E_UNEXPECTED;
    QApplication::exec();
    // The threads Qt started in its pool while the wizard ran (they wait
    // half a minute for more work) end with the run, so that none is left
    // running while the process ends.
    QThreadPool::globalInstance()->waitForDone(5000);
    return ui::S_OK;
  }

  ui::HRESULT Quit() override {
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return ui::S_OK;
  }

 private:
  uint32_t lastTimerId_ = 0;
  std::map<uint32_t, std::unique_ptr<QTimer>> timers_;
};

struct Module {
  int argc = 1;
  char name[8] = "setup";
  char platformSwitch[12] = "-platform";
  QByteArray platform;
  char* argv[4] = {name, nullptr, nullptr, nullptr};
  WizardApplication* application = nullptr;
  Dispatcher dispatcher;
};

// Lives until the process ends and is never destroyed: the application
// object must outlast every window the engine may still hold.
Module& TheModule() {
  static Module* module = new Module();
  return *module;
}

bool Started() { return TheModule().application != nullptr; }

}  // namespace
}  // namespace velmora::wizard

using namespace velmora;
using velmora::wizard::TheModule;

VELMORA_EXPORT ui::HRESULT VelmoraUIStart() {
  wizard::Module& module = TheModule();
  if (module.application) return ui::S_OK;
  if (QCoreApplication::instance()) return ui::E_UNEXPECTED;  // someone else's application object
  // Open until the application has connected.
  wizard::XProbe probe;
  const wizard::PlatformChoice choice = wizard::ChoosePlatform(probe);
  if (!choice.available) return ui::E_FAIL;
  if (!choice.platform.isEmpty()) {
    module.platform = choice.platform;
    module.argv[1] = module.platformSwitch;
    module.argv[2] = module.platform.data();
    module.argc = 3;
  }
  module.application = new wizard::WizardApplication(module.argc, module.argv);
  module.application->setQuitOnLastWindowClosed(false);
  return ui::S_OK;
}

VELMORA_EXPORT ui::HRESULT VelmoraUICreateInstance(const char16_t* typeName, ui::IUnknown** object) {
  if (!typeName || !object) return ui::E_POINTER;
  *object = nullptr;
  if (!wizard::Started()) return ui::E_UNEXPECTED;
  if (QString::fromUtf16(typeName) != QString::fromUtf16(ui::kTransferToUITypeName)) return ui::E_INVALIDARG;
  *object = new wizard::TransferToUI();
  return ui::S_OK;
}

VELMORA_EXPORT ui::HRESULT VelmoraUIDispatcher(ui::IUIDispatcher** dispatcher) {
  if (!dispatcher) return ui::E_POINTER;
  *dispatcher = nullptr;
  if (!wizard::Started()) return ui::E_UNEXPECTED;
  *dispatcher = &TheModule().dispatcher;
  return ui::S_OK;
}

VELMORA_EXPORT ui::HRESULT VelmoraUIMessageBox(const char16_t* caption, const char16_t* text) {
  if (!wizard::Started()) return ui::E_UNEXPECTED;
  QMessageBox::critical(nullptr, QString::fromUtf16(caption ? caption : u""), QString::fromUtf16(text ? text : u""),
                        QMessageBox::Ok);
  return ui::S_OK;
}

// The launcher entry of the desktop shows progress through the Unity
// LauncherEntry signal; desktops without it ignore the signal.
VELMORA_EXPORT ui::HRESULT VelmoraUITaskbarProgress(ui::TaskbarState state, int64_t completed, int64_t total) {
  if (!wizard::Started()) return ui::E_UNEXPECTED;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return ui::S_FALSE;
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/velmora/setup"),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  QVariantMap properties;
  const bool visible = state != ui::TaskbarState::NoProgress;
  properties[QStringLiteral("progress-visible")] = visible;
  properties[QStringLiteral("progress")] = total > 0 ? static_cast<double>(completed) / static_cast<double>(total) : 0.0;
  properties[QStringLiteral("urgent")] = state == ui::TaskbarState::Error;
  signal << QStringLiteral("application://velmora-setup.desktop") << properties;
  return bus.send(signal) ? ui::S_OK : ui::S_FALSE;
}
