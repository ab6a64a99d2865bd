// The real wizard module, mapped from the setup program's resource RCDATA 7
// as setup does, shown by RunUI on Qt's offscreen platform over a real
// session: the window comes up with the session's caption, the user closes
// it and confirms, and the run ends through Finish.
#include "ui_bridge/wizard_module.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "bridge_fixture.h"
#include "package/resources.h"
#include "platform/clr_hosting.h"
#include "ui_bridge/run_ui.h"

namespace velmora {
namespace {

// One per process: the module's application object is the process's.
TWizardModule& Module() {
  static TWizardModule module(
      [] { return TResourceFile(testing::BuiltProgram("app/setup")).Read(rtRcData, kWizardResourceId); });
  return module;
}

QWidget* VisibleWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->windowTitle().size() > 0) return widget;
  return nullptr;
}

// A shown button by its words (its text without the accelerator's mark).
QPushButton* VisibleButton(const QString& text) {
  for (QWidget* widget : QApplication::allWidgets())
    if (auto* button = qobject_cast<QPushButton*>(widget);
        button && button->isVisible() && QString(button->text()).remove(QLatin1Char('&')) == text)
      return button;
  return nullptr;
}

// What the user does: close the window, then confirm with Yes.
struct TUser {
  QString title;
  bool asked = false;

  void Leave() {
    QWidget* window = VisibleWindow();
    if (!window) return Later();
    title = window->windowTitle();
    window->close();
    Confirm();
  }
  void Confirm() {
    QPushButton* yes = VisibleButton(QStringLiteral("Yes"));
    if (!yes) return Later(&TUser::Confirm);
    asked = true;
    yes->click();
  }
  void Later(void (TUser::*step)() = &TUser::Leave) {
    QTimer::singleShot(50, [this, step] { (this->*step)(); });
  }
};

class WizardModuleTest : public testing::BridgeTest {};

TEST_F(WizardModuleTest, ShowAndFinishRoundTripOfTheRealWizard) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TSessionFacade& session = Facade(Build({testing::SuiteRecipe()}));
  std::string error;
  ASSERT_TRUE(Module().Load(error)) << error;
  ASSERT_EQ(Module().Start(), ui::S_OK);
  ui::IUIDispatcher* dispatcher = nullptr;
  ASSERT_EQ(Module().Dispatcher(&dispatcher), ui::S_OK);

  TUser user;
  // Runs once RunUI has shown the wizard and entered the loop.
  dispatcher->Post([](void* context) { static_cast<TUser*>(context)->Leave(); }, &user);
  RunUI(session, Module());

  EXPECT_EQ(user.title.toStdString(), "Velmora .NET Installer");
  EXPECT_TRUE(user.asked);
  EXPECT_TRUE(TraceHas("Host Started"));
  EXPECT_FALSE(TraceHas("Can not"));
  EXPECT_TRUE(session_->Clr().LegacyHostStarted());
  EXPECT_TRUE(TraceHas("==[Terminate]"));
  EXPECT_EQ(trace_.RecordedErrors(), std::vector<std::string>{"Installation Aborted"});
}

TEST_F(WizardModuleTest, AHostingStepThatFailsIsTracedAndGivesNoBridge) {
  struct Case {
    std::string name;
    std::string image;
    std::string reason;
  } cases[] = {
      {"no image", "", "the wizard module is missing from the program's resources"},
      {"not a module", "MZ not an ELF image", "the wizard module cannot be mapped"},
  };
  TSessionFacade& session = Facade(Build({testing::SuiteRecipe()}));
  for (const Case& c : cases) {
    TWizardModule module([&] { return c.image; });
    std::string reason;
    EXPECT_EQ(CreateUIBridge(module, session, reason), nullptr) << c.name;
    EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << c.name;
    EXPECT_FALSE(module.Loaded());
  }
  EXPECT_TRUE(TraceHas("Can not load assembly - -2147467259"));
  EXPECT_FALSE(TraceHas("Host Started"));
  EXPECT_TRUE(session_->Clr().LegacyHostStarted());  // the runtime host itself was there

  // Without the .NET 4 runtime there is no host to start the wizard in.
  TRegistry registry(machine_, rv32);
  ASSERT_TRUE(registry.DeleteKey("\\SOFTWARE\\Microsoft\\.NETFramework\\Policy\\v4.0"));
  TSessionFacade& without = Facade(Build({testing::SuiteRecipe()}, "setup-2"));
  TWizardModule module([] { return std::string("never asked"); });
  std::string reason;
  EXPECT_EQ(CreateUIBridge(module, without, reason), nullptr);
  EXPECT_NE(reason.find(".NET Framework runtime v4.0.30319"), std::string::npos) << reason;
  EXPECT_FALSE(module.Loaded());
  EXPECT_FALSE(session_->Clr().LegacyHostStarted());
}

}  // namespace
}  // namespace velmora
