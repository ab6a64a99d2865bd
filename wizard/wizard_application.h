// The module's application object. It reports exceptions that escape an
// event handler to the engine (the wizard's unhandled-exception handler)
// instead of ending the process.
#pragma once

#include <QApplication>
#include <functional>

namespace velmora::wizard {

class WizardApplication : public QApplication {
  Q_OBJECT
 public:
  WizardApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // Where escaped exceptions go (their text); null forgets the reporter.
  static void SetErrorReporter(std::function<void(const QString&)> reporter);
  static void ReportError(const QString& text);
};

}  // namespace velmora::wizard
