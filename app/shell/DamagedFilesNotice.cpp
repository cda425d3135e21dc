/*
 * Collects reports of damaged files and shows them in one box on the main thread. The platform's
 * listener merely queues a call to showReports, which takes the waiting reports, logs them and
 * adds their sentences to those of the box still open. The constructor queues the same call for
 * reports made earlier.
 */
#include "app/shell/DamagedFilesNotice.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>

#include "app/core/services/CLogger.h"
#include "app/shell/Dialogs.h"

namespace velto {

namespace {

// The listener captures nothing and finds the notice through this pointer when its queued call
// runs.
DamagedFilesNotice* gNotice = nullptr;  // main thread only

bool endsWith(const std::string& path, const char* name) {
  // The slash makes the whole file name count: "/home/x/preferences.ini" matches,
  // "/home/x/old-preferences.ini" does not.
  const std::string tail = std::string("/") + name;
  return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

DamagedFilesNotice::DamagedFilesNotice(QObject* parent) : QObject(parent) {
  gNotice = this;
  platform::setDamagedFileListener([] {
    // Reports may come from any thread: the box is shown on the main thread,
    // which alone reads gNotice.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          app, [] { if (gNotice) gNotice->showReports(); }, Qt::QueuedConnection);
    }
  });
  // Queued after the listener is set, so a report made between the two steps is not missed.
  QMetaObject::invokeMethod(this, &DamagedFilesNotice::showReports, Qt::QueuedConnection);
}

DamagedFilesNotice::~DamagedFilesNotice() {
  platform::setDamagedFileListener({});
  // A newer notice may have taken the pointer over and keeps it.
  if (gNotice == this) gNotice = nullptr;
}

QString DamagedFilesNotice::sentence(const platform::DamagedFile& file) {
  const QString kept = QString::fromStdString(file.keptAs);
  const QString path = QString::fromStdString(file.path);
  if (endsWith(file.path, "preferences.ini")) {
    return kept.isEmpty()
               ? tr("Your settings file was damaged, so the settings that could not be read are back to their "
                    "defaults.")
               : tr("Your settings file was damaged, so the settings that could not be read are back to their "
                    "defaults; the damaged file is kept as %1.")
                     .arg(kept);
  }
  if (endsWith(file.path, "keychain.sealed")) {
    return kept.isEmpty() ? tr("Your saved passwords were damaged and are lost, so enter your password again.")
                          : tr("Your saved passwords were damaged and are lost, so enter your password again; the "
                               "damaged file is kept as %1.")
                                .arg(kept);
  }
  return kept.isEmpty() ? tr("The file %1 was damaged.").arg(path)
                        : tr("The file %1 was damaged; it is kept as %2.").arg(path, kept);
}

void DamagedFilesNotice::showReports() {
  const std::vector<platform::DamagedFile> reports = platform::takeDamagedFiles();
  // Normal at the start, since the constructor's call comes whether or not anything was reported.
  if (reports.empty()) return;
  for (const platform::DamagedFile& file : reports) {
    CLogger::Log(QStringLiteral("Damaged file %1 (%2), kept as %3")
                     .arg(QString::fromStdString(file.path), QString::fromStdString(file.reason),
                          file.keptAs.empty() ? QStringLiteral("(could not be moved)")
                                              : QString::fromStdString(file.keptAs)));
    mSentences << sentence(file);
  }
  const QString text = mSentences.join(QStringLiteral("\n\n"));
  // The open box gets the full text again, earlier sentences included, as mSentences is emptied
  // when the box is answered.
  if (mBox) {
    mBox->setInformativeText(text);
    return;
  }
  mBox = Dialogs::showAlert(nullptr, tr("Some of your data was damaged"), text,
                            [this](int) { mSentences.clear(); });
}

}  // namespace velto
