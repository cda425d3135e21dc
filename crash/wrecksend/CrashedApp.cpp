#include "crash/wrecksend/CrashedApp.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>

#include <fstream>
#include <iterator>

#include "crash/wrecklog/CrashFiles.h"
#include "platform/Folders.h"
#include "platform/IniPreferences.h"

namespace wrecksend {

CrashedApp CrashedApp::besideSender(const QString& folder) {
  QString program = QString::fromLocal8Bit(qgetenv("WRECKSEND_HOST_PROGRAM"));
  if (program.isEmpty() || !platform::isPlainFileName(program.toStdString())) program = kDefaultHostProgram;
  return atPath(QDir(folder).filePath(program));
}

CrashedApp CrashedApp::atPath(const QString& path) {
  CrashedApp app;
  app.path = path;
  app.name = QFileInfo(path).fileName();
  app.icon = QFileIconProvider().icon(QFileInfo(path));
  return app;
}

std::optional<std::string> readCrashLog(const QString& name) {
  if (name.isEmpty()) return std::nullopt;
  const std::string path = wrecklog::crashLogPath(name.toStdString());
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<wrecklog::UserInfo> readUserInfo(const std::string& preferencesPath) {
  platform::IniPreferences preferences(preferencesPath);
  const auto text = preferences.value(wrecklog::kUserInfoPreferencesKey);
  if (!text) return std::nullopt;
  return wrecklog::decodeUserInfo(*text);
}

Settings Settings::fromPreferences(const std::string& preferencesPath) {
  platform::IniPreferences preferences(preferencesPath);
  Settings s;
  s.preferencesPath = preferencesPath;
  s.crashServer = preferences.stringValue(kCrashServerKey);
  s.companyName = preferences.stringValue(kCompanyNameKey, s.companyName);
  s.caFile = preferences.stringValue(kCaFileKey);
  return s;
}

}  // namespace wrecksend
