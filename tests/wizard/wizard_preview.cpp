// Shows every wizard page against the recording double and saves each as a
// PNG into the folder given on the command line (scripts/screenshots.sh):
//   wizard_preview FOLDER [--locale LCID --translation FILE.qm] [--only NAME,...] [--screen]
// --screen saves the whole screen instead of the window alone, to show where
// the window sits on it.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>

#include "page_tour.h"

using namespace velmora::wizard;
using namespace velmora::wizard::testing;

int main(int argc, char** argv) {
  WizardApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  QStringList arguments = QCoreApplication::arguments().mid(1);
  const QString folder = arguments.value(0, QStringLiteral("screenshots"));
  TourOptions options;
  options.realTimeDownload = true;
  bool wholeScreen = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--locale" && i + 1 < arguments.size()) options.locale = arguments[++i].toInt();
    if (arguments[i] == "--translation" && i + 1 < arguments.size()) {
      QFile file(arguments[++i]);
      if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
        return 2;
      }
      options.translation = file.readAll();
    }
    if (arguments[i] == "--only" && i + 1 < arguments.size()) options.only = arguments[++i].split(',');
    if (arguments[i] == "--screen") wholeScreen = true;
  }
  QDir().mkpath(folder);

  int saved = 0;
  bool failed = false;
  TourEveryPage(
      [&](WizardRun& run, const QString& name) {
        const QString path = QDir(folder).filePath(QString("%1_%2.png").arg(++saved, 2, 10, QChar('0')).arg(name));
        const QPixmap picture = wholeScreen ? QGuiApplication::primaryScreen()->grabWindow(0) : run.window()->grab();
        if (!picture.save(path)) {
          std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
          failed = true;
        }
        std::printf("%s\n", qPrintable(path));
      },
      options);
  return failed ? 1 : 0;
}
