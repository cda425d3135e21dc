// Wrecksend: started by Wrecklog, without arguments, after the host crashed.
#include <QApplication>
#include <QProcess>

#include "crash/wrecklog/UserInfo.h"
#include "crash/wrecksend/Translations.h"
#include "crash/wrecksend/Wrecklog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Closing the report window is handled by the controller (it must not reopen the host).
  app.setQuitOnLastWindowClosed(false);
  wrecksend::installTranslations(app, QStringLiteral("wrecksend"));

  const auto crashed = wrecksend::CrashedApp::besideSender(QCoreApplication::applicationDirPath());
  app.setWindowIcon(crashed.icon);
  wrecksend::Wrecklog::Hooks hooks;
  hooks.exit = [](int status) { QCoreApplication::exit(status); };
  hooks.launch = [](const QString& program) { return QProcess::startDetached(program, {}); };
  wrecksend::Wrecklog controller(wrecksend::Settings::fromPreferences(wrecklog::hostPreferencesPath()), crashed,
                                 std::move(hooks));
  controller.applicationDidFinishLaunching();
  return app.exec();
}
