/*
 * Looks for a translation file for the current locale in an ordered list of folders and installs
 * the first one that loads. When none does, the source texts stay in use.
 */
#include "crash/wrecksend/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QTranslator>

namespace wrecksend {

namespace {

QStringList translationFolders() {
  QStringList folders;
  const QByteArray resources = qgetenv("VELTO_RESOURCES");
  // The environment's folder comes first and so wins over the installed and build-tree ones; an
  // empty variable counts as unset.
  if (!resources.isEmpty()) folders << QString::fromLocal8Bit(resources) + "/translations";
  folders << QStringLiteral(VELTO_INSTALL_DATA_DIR "/translations")
          << QStringLiteral(VELTO_RESOURCE_DIR "/translations");
  return folders;
}

}  // namespace

bool installTranslations(QCoreApplication& app, const QString& name) {
  for (const QString& folder : translationFolders()) {
    if (!QDir(folder).exists()) continue;
    auto* translator = new QTranslator(&app);  // owned by the application
    // A folder that exists but has no fitting file does not end the search; the next folder is
    // tried.
    if (translator->load(QLocale(), name, "_", folder)) {
      QCoreApplication::installTranslator(translator);
      return true;
    }
    delete translator;
  }
  return false;
}

}  // namespace wrecksend
