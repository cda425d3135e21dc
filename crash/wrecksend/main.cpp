// Wrecksend: started by Wrecklog, without arguments, after the host crashed;
// by the host with "--unsent" to offer the reports an earlier run kept.
#include <QApplication>

#include <string_view>

#include "crash/wrecklog/CrashFiles.h"
#include "crash/wrecklog/UserInfo.h"
#include "crash/wrecksend/Translations.h"
#include "crash/wrecksend/Wrecklog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Closing the report window is handled by the controller (it must not reopen the host).
  app.setQuitOnLastWindowClosed(false);
  wrecksend::installTranslations(app, QStringLiteral("wrecksend"));

  // Our own folder as the file system names it (Qt's text form of it can lose bytes).
  const std::string self = wrecklog::ownProgramPath();
  const size_t slash = self.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
  const auto crashed = wrecksend::CrashedApp::besideSender(folder);
  app.setWindowIcon(crashed.icon);
  wrecksend::Wrecklog::Hooks hooks;
  hooks.exit = [](int status) { QCoreApplication::exit(status); };
  hooks.launch = [](const std::string& program) { return wrecksend::startDetached(program); };
  wrecksend::Wrecklog controller(wrecksend::Settings::fromPreferences(wrecklog::hostPreferencesPath()), crashed,
                                 std::move(hooks));
  if (argc > 1 && argv[1] == std::string_view(wrecklog::kOfferUnsentArgument)) {
    controller.offerUnsentReports();
  } else {
    controller.applicationDidFinishLaunching();
  }
  return app.exec();
}
