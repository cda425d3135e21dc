/*
 * Produces the wording for transfer rows and file offers, and decides how a received file may be
 * opened. sizeFieldText joins the amounts from stringForFileSize with the speed and estimate from
 * timeText, while openDecision builds on looksRunnable. No transfer state is kept between calls:
 * the record and the current time are passed in. Only the opening checks look at the file on disk,
 * so their answer can change from one call to the next.
 */
#include "app/transfers/FileTransferTexts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMimeDatabase>

#include "app/core/services/CJabberID.h"
#include "app/core/services/PeerText.h"

namespace velto {

namespace {
// The context is spelled out because it is the key for finding translations; renaming it would
// lose them.
QString transferTr(const char* text) { return QCoreApplication::translate("FileTransferTexts", text); }
}  // namespace

// Units step by 1024 and show one decimal: 1536 gives "1.5 KB". The unit is chosen before
// rounding, so 1048575 reads "1024.0 KB".
QString FileTransferTexts::stringForFileSize(quint64 n) {
  constexpr double k = 1024.0;
  if (n == 0) return transferTr("0 bytes");
  if (n < 1024) return transferTr("%1 bytes").arg(n);
  const double d = static_cast<double>(n);
  if (d < k * k) return transferTr("%1 KB").arg(d / k, 0, 'f', 1);
  if (d < k * k * k) return transferTr("%1 MB").arg(d / (k * k), 0, 'f', 1);
  if (d < k * k * k * k) return transferTr("%1 GB").arg(d / (k * k * k), 0, 'f', 1);
  return transferTr("%1 TB").arg(d / (k * k * k * k), 0, 'f', 1);
}

QString FileTransferTexts::timeText(const FileTransferObject& row, qint64 nowSecs) {
  if (row.type == FileTransferObject::Finished || row.bytesTransferred == 0) return {};
  // No estimate until the fourth second, when the average has had time to settle. This also rules
  // out a zero or negative elapsed time before the division below.
  if (nowSecs <= row.startSecs + 3) return {};
  const auto elapsed = static_cast<quint64>(nowSecs - row.startSecs);
  const auto rate = static_cast<int>(row.bytesTransferred / elapsed / 1024);
  // Once the count reaches the size (or the size is unknown) the quotient is
  // no more than the elapsed time: no estimate rather than a wrapped one.
  if (row.fileSize == 0 || row.bytesTransferred >= row.fileSize) return {};
  // Total time is size times elapsed over bytes moved. For 10 MB with 4 MB moved in 8 seconds that
  // is 20 seconds, so 12 remain, at 512 KB/sec. The product is taken in 128 bits because a large
  // size times a long run can exceed 64.
  const unsigned __int128 product = static_cast<unsigned __int128>(row.fileSize) * elapsed;
  const auto quotient = static_cast<quint64>(product / row.bytesTransferred);
  // The division rounds down, so with less than a second to go the quotient equals the elapsed
  // time and no estimate is shown.
  if (quotient <= elapsed) return {};
  const quint64 remaining = quotient - elapsed;
  // 3725 seconds split into 1, 2 and 5 and read "1:02:05"; 125 seconds read "2:05", and below a
  // minute the plain number is used.
  const quint64 h = remaining / 3600, m = (remaining % 3600) / 60, s = remaining % 60;
  const QString speed = QStringLiteral(" (%1 KB/sec) - ").arg(rate);
  if (remaining >= 3600)
    return speed + QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0')) +
           transferTr(" remaining");
  if (remaining >= 60)
    return speed + QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0')) + transferTr(" remaining");
  return speed + QString::number(remaining) + transferTr(" seconds remaining");
}

QString FileTransferTexts::sizeFieldText(const FileTransferObject& row, qint64 nowSecs) {
  const QString amount = row.fileSize == 0 ? QString()
                                           : transferTr("%1 of %2").arg(stringForFileSize(row.bytesTransferred),
                                                                        stringForFileSize(row.fileSize));
  // With an unknown size timeText is empty too, so the whole field stays blank. Otherwise its text
  // brings its own leading space.
  return amount + timeText(row, nowSecs);
}

QString FileTransferTexts::rowTitle(const FileTransferObject& row) {
  const CJabberID id = CJabberID::Make(row.remoteUserId);
  // An id without a user name is shown whole, so the title still names the peer.
  const QString user = id.HasParts() && !id.GetName().isEmpty() ? id.GetName() : row.remoteUserId;
  switch (row.type) {
    case FileTransferObject::Receiving:
      return transferTr("Receiving \u201C%1\u201D from \u201C%2\u201D")
          .arg(PeerText::isolated(row.fileName), PeerText::isolated(user));
    case FileTransferObject::Sending:
      return transferTr("Sending \u201C%1\u201D to \u201C%2\u201D")
          .arg(PeerText::isolated(row.fileName), PeerText::isolated(user));
    default:
      return PeerText::oneLine(row.fileName);
  }
}

bool FileTransferTexts::looksRunnable(const QString& path) {
  const QFileInfo info(path);
  if (info.isExecutable()) return true;
  static const QStringList kSuffixes = {"desktop", "sh", "bash", "py", "pl", "rb", "jar", "appimage", "run", "bin",
                                        "exe", "bat", "cmd", "com", "msi", "deb", "rpm", "flatpakref", "command"};
  // Only the last suffix counts, in any case: "notes.txt.SH" is caught as "sh".
  if (kSuffixes.contains(info.suffix().toLower())) return true;
  // By content too: a script named like a text file still runs.
  const QMimeDatabase db;
  // The first lookup goes by name and turns to the content if the name does not settle it; the
  // second ignores the name altogether.
  const QMimeType byName = db.mimeTypeForFile(path), byContent = db.mimeTypeForFile(path, QMimeDatabase::MatchContent);
  static const QStringList kTypes = {"application/x-desktop", "application/x-executable", "application/x-sharedlib",
                                     "application/x-shellscript", "application/x-pie-executable",
                                     "application/vnd.microsoft.portable-executable"};
  // inherits also matches types derived from a listed one, so more specific kinds need no entry of
  // their own.
  for (const QString& t : kTypes)
    if (byName.inherits(t) || byContent.inherits(t)) return true;
  return false;
}

FileTransferTexts::OpenDecision FileTransferTexts::openDecision(const FileTransferObject& row) {
  // Only a completed incoming file with a known path can be opened; files the user sent are
  // refused.
  if (row.state != FileTransferObject::Complete || !row.incoming || row.filePath.isEmpty()) return OpenDecision::Refuse;
  // The record may outlast the file, which can have been moved or deleted since. Testing this
  // first means looksRunnable sees only files that exist.
  if (!QFileInfo(row.filePath).isFile()) return OpenDecision::Refuse;
  return looksRunnable(row.filePath) ? OpenDecision::AskFirst : OpenDecision::Open;
}

QString FileTransferTexts::senderShown(const QString& jid, const QString& profileName, const QString& xmppDomain) {
  const CJabberID id = CJabberID::Make(jid);
  // A chosen name always has its id beside it here: whether to take a file
  // is decided by who sent it, and any name can be copied.
  const QString name = PeerText::oneLine(profileName);
  // A name under two characters is ignored in favour of the id. With a valid id, "Ann" is followed
  // by the full id in brackets; without one the name stands alone.
  if (name.size() >= 2) return id.IsValid() ? name + QStringLiteral(" (") + id.GetFullName() + QLatin1Char(')') : name;
  if (!id.IsValid()) return PeerText::oneLine(jid);
  // The user name alone is enough within the own chat domain; for another domain, or when none is
  // set, the full id keeps the sender's domain in view.
  if (!xmppDomain.isEmpty() && id.GetDomain().compare(xmppDomain, Qt::CaseInsensitive) == 0) return id.GetName();
  return id.GetFullName();
}

}  // namespace velto
