#include "wizard_application.h"

#include <exception>

#include "accessibility.h"

namespace velmora::wizard {
namespace {

std::function<void(const QString&)>& Reporter() {
  // Created on first use, so it is ready whenever a caller needs it.
  static std::function<void(const QString&)> reporter;
  return reporter;
}

}  // namespace

WizardApplication::WizardApplication(int& argc, char** argv) : QApplication(argc, argv) { InstallAccessibility(); }

bool WizardApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ReportError(QString::fromLocal8Bit(error.what()));
  } catch (...) {
    ReportError(QStringLiteral("Unknown exception"));
  }
  // After an exception the event counts as not handled.
  return false;
}

void WizardApplication::SetErrorReporter(std::function<void(const QString&)> reporter) {
  Reporter() = std::move(reporter);
}

void WizardApplication::ReportError(const QString& text) {
  if (Reporter()) Reporter()(text);
}

}  // namespace velmora::wizard
