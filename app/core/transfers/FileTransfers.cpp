/*
 * Turns the engine's transfer events into one row per transfer id and sends the user's transfer
 * requests to the engine. Requests go through runTransferCommand to the runner's pool, and
 * progress comes back separately as events into handleEvent, which adds, updates and ends rows. An
 * incoming offer goes on to answerOffer, which leaves it to the user, declines it for lack of
 * room, or takes it through freePath and acceptOffer. The row list is the shared state: each step
 * looks its row up by id, and the steps that end a transfer leave a row alone once its type is
 * Finished.
 */
#include "app/core/transfers/FileTransfers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <sys/statvfs.h>

#include <algorithm>

#include "app/core/services/CLogger.h"
#include "app/core/bridge/EngineFacade.h"
#include "app/core/services/PeerText.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

// "xmpp:user@domain/resource" -> "user@domain".
QString bareJid(QString jid) {
  if (jid.startsWith(QLatin1String("xmpp:"), Qt::CaseInsensitive)) jid.remove(0, 5);
  // Cuts at the first slash because a resource may hold slashes itself: "a@b/x/y" gives "a@b".
  // Without a slash the text stays whole.
  const qsizetype slash = jid.indexOf(QLatin1Char('/'));
  if (slash >= 0) jid.truncate(slash);
  return jid;
}

// isDir() follows symbolic links, so a link to a writable folder counts as one.
bool isWritableFolder(const QString& path) {
  const QFileInfo info(path);
  return !path.isEmpty() && info.isDir() && info.isWritable();
}

// mid(1) drops the tilde and keeps the slash: with the home "/home/ann", "~/Files" becomes
// "/home/ann/Files". Forms such as "~bob/x" are not expanded.
QString expandTilde(const QString& path) {
  if (path == QLatin1String("~")) return QDir::homePath();
  if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
  return path;
}

}  // namespace

// Counts bytes even while the size is unknown, so a size that arrives later gives a percent that
// includes them. With a size of 2000, a first step of 500 gives 25; a total of 2500 would give 125
// and is held at 100. Zero and negative steps change nothing.
void FileTransferObject::addBytes(qint64 count) {
  if (count <= 0) return;
  if (bytesTransferred == 0) startSecs = QDateTime::currentSecsSinceEpoch();
  bytesTransferred += static_cast<quint64>(count);
  if (fileSize == 0) return;
  percentComplete = qMin(100.0, static_cast<double>(bytesTransferred) / static_cast<double>(fileSize) * 100.0);
}

FileTransfers::FileTransfers(RequestRunner& runner, Settings& settings, ContactLookup isContact,
                             QObject* parent)
    : QObject(parent), mRunner(runner), mSettings(settings), mIsContact(std::move(isContact)) {}

// Parsed from text so that a value that is no number is told apart from 0, which accepts every
// offer: "1" gives AcceptFromContacts, while "abc" and "7" give AlwaysAsk.
FileTransfers::AutoAccept FileTransfers::autoAcceptPolicy(const Settings& settings) {
  if (!settings.has(keys::kFTAutoAcceptType)) return AlwaysAsk;
  bool ok = false;
  const int value = settings.stringValue(keys::kFTAutoAcceptType).trimmed().toInt(&ok);
  if (!ok) return AlwaysAsk;
  switch (value) {
    case AcceptAll:
      return AcceptAll;
    case AcceptFromContacts:
      return AcceptFromContacts;
    default:
      return AlwaysAsk;
  }
}

bool FileTransfers::acceptsAtOnce(AutoAccept policy, bool fromContact) {
  return policy == AcceptAll || (policy == AcceptFromContacts && fromContact);
}

// Only looks for a name and creates nothing, so another program can still take it before the
// engine writes; acceptOffer deals with the accept that then fails.
QString FileTransfers::freePath(const QString& folder, const QString& safeName) {
  QString path = folder + QLatin1Char('/') + safeName;
  // exists() follows links and reports a dangling one as absent, though its name is taken, hence
  // the second test.
  if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return path;
  // Only the last dot splits, and one at position 0 does not: "a.tar.gz" becomes "a.tar 1.gz" and
  // ".profile" becomes ".profile 1".
  const qsizetype dot = safeName.lastIndexOf(QLatin1Char('.'));
  const bool hasExtension = dot > 0;
  const QString stem = hasExtension ? safeName.left(dot) : safeName;
  const QString extension = hasExtension ? safeName.mid(dot + 1) : QString();
  for (int n = 1;; ++n) {
    // One pass: a "%2" inside the peer's name stays text.
    const QString name = QStringLiteral("%1 %2%3%4")
                             .arg(stem, QString::number(n), hasExtension ? QStringLiteral(".") : QString(), extension);
    path = folder + QLatin1Char('/') + name;
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return path;
  }
}

// Only the start of the text is compared, so any detail after a known code is dropped from the
// message. initiateFileTransfer applies this inside its work, so the result already holds the
// readable text when it is logged and emitted.
QString FileTransfers::offerErrorMessage(const QString& engineError) {
  if (engineError.startsWith(QLatin1String("30000"))) return tr("Not connected to XMPP subsystem.");
  if (engineError.startsWith(QLatin1String("30001")))
    return tr("Could not transfer with this contact, the contact may be unavailable or does not support file "
              "transfers.");
  if (engineError.startsWith(QLatin1String("30002"))) return tr("The specified contact is not in your contact list.");
  return engineError;
}

std::optional<quint64> FileTransfers::freeSpaceOf(const QString& folder) {
  struct statvfs fs {};
  if (statvfs(QFile::encodeName(folder).constData(), &fs) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 make 4096000 bytes. Both are
  // widened before the product, so it is not cut to 32 bits.
  return static_cast<quint64>(fs.f_bavail) * static_cast<quint64>(fs.f_frsize);
}

bool FileTransfers::hasRoom(const QString& folder, std::optional<quint64> size) const {
  if (!size || !mFreeSpace) return true;
  const std::optional<quint64> free = mFreeSpace(folder);
  // An exact fit passes: 4096 free bytes are room for a file of 4096.
  return !free || *free >= *size;
}

QString FileTransfers::noRoomText(const QString& folder, const QString& fileName, quint64 size) {
  // All three values go into one arg() call, so a "%2" inside the folder name stays text and is
  // not replaced by the file name.
  return tr("Not enough free space in %1 for %2 (%3).")
      .arg(QDir::toNativeSeparators(folder), PeerText::isolated(fileName),
           QLocale().formattedDataSize(static_cast<qint64>(size)));
}

QString FileTransfers::downloadFolder() {
  // Kept while it stays a writable folder; one removed meanwhile is resolved again.
  if (mDownloadFolder && !mDownloadFolder->isEmpty() && isWritableFolder(*mDownloadFolder)) return *mDownloadFolder;
  // An empty or unusable setting is no error: it fails the folder test below and the desktop's
  // download folder is tried.
  const QString setting =
      expandTilde(mSettings.stringValue(keys::kFileTransferDownloadPath));
  QString folder;
  if (isWritableFolder(setting)) {
    folder = setting;
  } else {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (isWritableFolder(downloads)) folder = downloads;
  }
  folder = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
  if (folder.isEmpty()) CLogger::Log(QStringLiteral("file transfer: no writable download folder"));
  // An empty result is stored but not reused, as the test at the top wants a non-empty folder. The
  // next call therefore tries again, and a folder made writable meanwhile is found.
  mDownloadFolder = folder;
  return folder;
}

// Shared path of the requests. The work is handed to the pool and the result comes back to the
// lambda, which logs a failure before it calls `done`. The returned bool is the runner's answer to
// the request, not the outcome of the transfer.
bool FileTransfers::runTransferCommand(const char* what, QObject* sender, Completion done, RequestRunner::Work work,
                                       bool isOffer) {
  // Becomes null when the sender is deleted, so a window closed while its request runs gets no
  // call.
  QPointer<QObject> to(sender);
  const bool hadSender = sender != nullptr;
  const QString name = QString::fromLatin1(what);
  return mRunner.runCommand(RequestRunner::Lane::Pool, this, std::move(work),
                            [this, to, hadSender, done = std::move(done), isOffer, name](const RequestResult& r) {
                              if (!r.success) {
                                CLogger::Log(QStringLiteral("%1 failed: %2").arg(name, r.error));
                                // Only offers raise transferError here; acceptOffer reports its
                                // own failures. A refused result is logged but not shown.
                                if (isOffer && !r.refused) emit transferError(r.error);
                              }
                              // Without a sender `done` is not called: the stop and the automatic
                              // declines pass nullptr and leave only the log line on failure.
                              if (hadSender && to && done) done(r);
                            });
}

// The arguments are captured by value because the work runs after this call may have returned. An
// absent description is sent as an empty one.
bool FileTransfers::initiateFileTransfer(const QString& path, const std::optional<QString>& description,
                                         const QString& userId, QObject* sender, Completion done) {
  const QString desc = description.value_or(QString());
  return runTransferCommand(
      "initiateFileTransfer", sender, std::move(done),
      [path, desc, userId](EngineTransfers& transfers) {
        RequestResult r = RequestResult::from(transfers.initiateFileTransfer(path, desc, userId));
        if (!r.success) r.error = offerErrorMessage(r.error);
        return r;
      },
      true);
}

bool FileTransfers::acceptFileTransfer(const QString& transferId, const QString& path, QObject* sender,
                                       Completion done) {
  return runTransferCommand("acceptFileTransfer", sender, std::move(done),
                            [transferId, path](EngineTransfers& transfers) {
                              return RequestResult::from(transfers.acceptFileTransfer(transferId, path));
                            });
}

bool FileTransfers::rejectFileTransfer(const QString& transferId, QObject* sender, Completion done) {
  return runTransferCommand("rejectFileTransfer", sender, std::move(done), [transferId](EngineTransfers& transfers) {
    return RequestResult::from(transfers.rejectFileTransfer(transferId));
  });
}

bool FileTransfers::cancelFileTransfer(const QString& transferId, QObject* sender, Completion done) {
  return runTransferCommand("cancelFileTransfer", sender, std::move(done), [transferId](EngineTransfers& transfers) {
    return RequestResult::from(transfers.cancelFileTransfer(transferId));
  });
}

bool FileTransfers::stopFileTransfers() {
  return runTransferCommand("stopFileTransfer", nullptr, {}, [](EngineTransfers& transfers) {
    return RequestResult::from(transfers.stopFileTransfer());
  });
}

// The pointer goes into mRows and holds only until the list is appended to or cleared. A slot
// connected to a signal can do either, so look the row up again after an emit.
FileTransferObject* FileTransfers::row(const QString& transferId) {
  for (auto& r : mRows)
    if (r.transferId == transferId) return &r;
  return nullptr;
}

const FileTransferObject* FileTransfers::transfer(const QString& transferId) const {
  for (const auto& r : mRows)
    if (r.transferId == transferId) return &r;
  return nullptr;
}

// Drops each row whose type is Finished, whatever its final state; running transfers and offers
// that wait stay. Pointers from row() must not be used afterwards.
void FileTransfers::clearTransfers() {
  mRows.erase(std::remove_if(mRows.begin(), mRows.end(),
                             [](const FileTransferObject& r) { return r.type == FileTransferObject::Finished; }),
              mRows.end());
}

// A row ends once: a later end (the engine's KORVFT_REJECTED for our own
// decline after a refused accept) keeps the first.
void FileTransfers::finish(const QString& transferId, FileTransferObject::State state, const QString& text) {
  FileTransferObject* r = row(transferId);
  if (r && r->type != FileTransferObject::Finished) {
    r->state = state;
    r->progressIndeterminate = false;
    r->progressAnimating = false;
    r->progressShown = false;
    r->cancelShown = false;
    // Must come before the type is overwritten, since the type still tells the direction here: a
    // sent file exists and can be shown, a partly received one cannot.
    r->revealShown = r->type == FileTransferObject::Sending;
    r->finalStateText = text;
    r->type = FileTransferObject::Finished;
    emit transferChanged(transferId);
  }
  // Emitted even for an unknown or already ended row, so that an open prompt closes in each case.
  emit transferRequestWasCancelled(transferId);
}

// Call it once per source: a second call would connect again and deliver each event twice.
void FileTransfers::observe(EngineEvents& events) {
  connect(&events, &EngineEvents::fileTransferEvent, this, &FileTransfers::handleEvent);
}

// Progress events for an unknown id are ignored, so a row begins only with one of the two offer
// events.
void FileTransfers::handleEvent(const FileTransferEvent& event) {
  const QString& tid = event.transferId;
  switch (event.status) {
    case korvane::KORVFT_OFFERED: {  // our offer went out
      if (row(tid)) return;
      FileTransferObject r;
      const QString path = event.filename.value_or(QString());
      r.fileName = VeltoCore::sanitizeFilename(QFileInfo(path).fileName());
      r.filePath = path;
      const QFileInfo info(path);
      // Without a readable path the size stays 0, which addBytes takes as unknown.
      r.fileSize = info.isFile() ? static_cast<quint64>(info.size()) : 0;
      r.state = FileTransferObject::Running;
      r.type = FileTransferObject::Sending;
      r.remoteUserId = event.jid;
      r.transferId = tid;
      r.progressAnimating = true;
      r.revealShown = true;
      // Added before the signals, so that a listener can fetch the row by its id at once.
      mRows.append(r);
      emit transferAdded(tid);
      emit showTransfersWindow();
      return;
    }
    case korvane::KORVFT_OFFER_RECEIVED: {
      if (row(tid)) return;  // a replayed offer changes nothing
      FileTransferObject r;
      r.fileName = VeltoCore::sanitizeFilename(event.filename, QStringLiteral("file"));
      // Kept beside fileSize because 0 there cannot tell an unknown size from an empty file, and
      // hasRoom needs the difference.
      r.offeredSize = event.size;
      if (event.size) r.fileSize = *event.size;
      r.state = FileTransferObject::Running;
      r.type = FileTransferObject::Receiving;
      r.incoming = true;
      r.remoteUserId = event.jid;
      r.transferId = tid;
      r.progressAnimating = true;
      mRows.append(r);
      emit transferAdded(tid);
      emit showTransfersWindow();
      // Comes last because it may change or even end the row, and listeners must have heard of the
      // row before that.
      answerOffer(tid, event);
      return;
    }
    case korvane::KORVFT_ACCEPTED: {  // "desc" is the size
      FileTransferObject* r = row(tid);
      if (!r) return;
      bool ok = false;
      const quint64 size = event.description.trimmed().toULongLong(&ok);
      // A text that is no number keeps the size known from the offer.
      if (ok) r->fileSize = size;
      r->progressIndeterminate = false;
      r->progressAnimating = false;
      r->revealShown = true;
      emit transferChanged(tid);
      return;
    }
    case korvane::KORVFT_CANCELLED:
      finish(tid, FileTransferObject::Cancelled, tr("Cancelled"));
      return;
    case korvane::KORVFT_REJECTED:
      finish(tid, FileTransferObject::Rejected, tr("Rejected"));
      return;
    case korvane::KORVFT_FAILED:
      finish(tid, FileTransferObject::Failed, tr("Failed"));
      return;
    case korvane::KORVFT_SENDING: {
      FileTransferObject* r = row(tid);
      if (!r) return;
      r->state = FileTransferObject::Running;
      r->progressIndeterminate = false;
      r->progressAnimating = false;
      r->revealShown = true;
      r->percentComplete = 0;
      emit transferChanged(tid);
      return;
    }
    case korvane::KORVFT_BYTES_SENT:
    case korvane::KORVFT_BYTES_RECEIVED: {
      FileTransferObject* r = row(tid);
      if (!r) return;
      bool ok = false;
      const int count = event.description.trimmed().toInt(&ok);
      // The number is added as a step, not taken as a running total: two events of 1024 make 2048.
      // One that does not parse adds nothing.
      if (ok) r->addBytes(count);
      emit transferChanged(tid);
      return;
    }
    case korvane::KORVFT_ERROR: {
      // The engine's error: a cut stream, an unreadable file, or a save name
      // that another file took meanwhile (the engine never replaces a file).
      FileTransferObject* r = row(tid);
      if (r && r->type != FileTransferObject::Finished) {
        // Differs from finish() in that it also sets the percent back to 0.
        r->percentComplete = 0;
        r->state = FileTransferObject::Failed;
        r->finalStateText = tr("Failed");
        r->progressShown = false;
        r->cancelShown = false;
        r->revealShown = r->type == FileTransferObject::Sending;
        r->type = FileTransferObject::Finished;
        emit transferChanged(tid);
      }
      emit transferRequestWasCancelled(tid);
      return;
    }
    case korvane::KORVFT_COMPLETE: {
      FileTransferObject* r = row(tid);
      if (!r || r->type == FileTransferObject::Finished) return;
      // Set directly, because addBytes leaves the percent at 0 when the size was never known.
      r->percentComplete = 100;
      r->state = FileTransferObject::Complete;
      r->finalStateText = tr("Complete");
      r->progressShown = false;
      r->cancelShown = false;
      r->revealShown = true;
      r->type = FileTransferObject::Finished;
      emit transferChanged(tid);
      // Removes all finished rows, not just this one. It has to follow the signal, so that
      // listeners can still read the row, and `r` is invalid after it.
      if (mSettings.intValue(keys::kFTRemoveListItemsType) == 1) clearTransfers();
      return;
    }
    default:
      return;
  }
}

void FileTransfers::answerOffer(const QString& tid, const FileTransferEvent& event) {
  // Without a lookup the event's own flag decides, and an offer that carries no flag counts as
  // from a stranger.
  const bool fromContact = mIsContact ? mIsContact(bareJid(event.jid)) : event.fromContact.value_or(false);
  QString folder;
  if (acceptsAtOnce(autoAcceptPolicy(mSettings), fromContact)) {
    folder = downloadFolder();
    if (folder.isEmpty()) emit transferError(tr("Received files cannot be saved: no download folder can be written."));
  }
  FileTransferObject* r = row(tid);
  if (!r) return;
  // An empty folder stands for two cases: the preference asks, or no folder can be written. Both
  // leave the choice to the user.
  if (folder.isEmpty()) {
    r->state = FileTransferObject::WaitingForAnswer;
    // Copied because a listener of the next signal may change the list and leave `r` dangling.
    const QString safeName = r->fileName;
    emit transferChanged(tid);
    emit offerNeedsAnswer(tid, safeName, event.jid);
    return;
  }
  // Declined at once, as the prompt's Save does: a transfer that fails half
  // way would fill the disk first.
  if (!hasRoom(folder, r->offeredSize)) {
    // offeredSize has a value here, since hasRoom returns true without one. The text is built
    // before finish(), whose signals may invalidate `r`.
    const QString reason = noRoomText(folder, r->fileName, *r->offeredSize);
    CLogger::Log(QStringLiteral("file transfer %1 declined: no room in the download folder").arg(tid));
    finish(tid, FileTransferObject::Rejected, tr("Rejected"));
    rejectFileTransfer(tid, nullptr, {});
    emit transferError(tr("%1 The file from %2 was declined.").arg(reason, PeerText::isolated(bareJid(event.jid))));
    return;
  }
  acceptOffer(tid, freePath(folder, r->fileName));
}

bool FileTransfers::acceptOffer(const QString& tid, const QString& path) {
  FileTransferObject* r = row(tid);
  if (!r || r->type == FileTransferObject::Finished) return false;
  // The name may differ from the offered one, as when freePath chose "photo 1.jpg" for
  // "photo.jpg", so the row takes it from the path.
  r->fileName = QFileInfo(path).fileName();
  r->filePath = path;
  r->state = FileTransferObject::Running;  // answered: a cancel now cancels, not declines
  emit transferChanged(tid);
  // A refused accept (the name was taken after it was chosen: the engine
  // never replaces a file) ends the row, and the offer is declined so the
  // peer does not wait for ever.
  return acceptFileTransfer(tid, path, this, [this, tid, path](const RequestResult& result) {
    // A refused result leaves the row running; only a failed accept ends it.
    if (result.success || result.refused) return;
    finish(tid, FileTransferObject::Failed, tr("Failed"));
    rejectFileTransfer(tid, nullptr, {});
    // An existing file at the path is taken as the reason for the failure. In other cases the row
    // just shows "Failed" and the error is in the log.
    if (QFileInfo::exists(path))
      emit transferError(tr("\u201C%1\u201D already exists: it was kept and the file was declined.")
                             .arg(QFileInfo(path).fileName()));
  });
}

}  // namespace velto
