#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

#include "platform/DamagedFiles.h"

class QMessageBox;

namespace velto {

// Tells the user, in one sentence each, what a damaged file of ours cost
// (platform's DamagedFiles: the settings, the saved passwords) and where
// the damaged file is kept, in one message box that does not wait; every
// report also goes to the UI log. Reports from before it was made are shown
// at once, later ones as they come (from any thread). Main thread.
class DamagedFilesNotice : public QObject {
  Q_OBJECT

 public:
  explicit DamagedFilesNotice(QObject* parent = nullptr);
  ~DamagedFilesNotice() override;

  // The sentence for one report.
  static QString sentence(const platform::DamagedFile& file);

  // The open box, if any (for tests).
  QMessageBox* box() const { return mBox; }

 private:
  void showReports();

  QPointer<QMessageBox> mBox;
  QStringList mSentences;
};

}  // namespace velto
