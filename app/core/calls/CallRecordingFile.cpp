/*
 * Turns a caller's name and a time into a new, empty .wav file in the recordings folder and
 * returns its path. The folder is resolved to its canonical path first, so the later parent check
 * compares real directories.
 */
#include "app/core/calls/CallRecordingFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velto {

// "../Ann Lee " becomes "Ann-Lee": the dots and the slash are dropped, spaces turn into "-", and
// the one at the end is trimmed.
QString CallRecordingFile::safeName(const QString& name) {
  QString out;
  for (QChar c : name) {
    const char16_t u = c.unicode();
    if (u == ' ') out += QLatin1Char('-');
    else if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '_' ||
             u == '-')
      out += c;
  }
  while (out.endsWith(QLatin1Char('-'))) out.chop(1);
  while (out.startsWith(QLatin1Char('-'))) out.remove(0, 1);
  if (out.isEmpty()) out = QStringLiteral("call");
  // With the stamp, "-999" and ".wav" added, 100 characters grow to at most 121, within the usual
  // 255-byte limit for a file name.
  return out.left(100);
}

std::optional<QString> CallRecordingFile::create(const QString& folder, const QString& name, const QDateTime& now,
                                                 QString* error) {
  const QString root = QFileInfo(folder).canonicalFilePath();
  if (root.isEmpty() || !QFileInfo(root).isDir()) {
    if (error) *error = QStringLiteral("no folder for recordings: %1").arg(folder);
    return std::nullopt;
  }
  const QString base = safeName(name) + QLatin1Char('-') + now.toString(QStringLiteral("yyyyMMddHHmm"));
  for (int n = 0; n < 1000; ++n) {
    const QString file = base + (n == 0 ? QString() : QStringLiteral("-%1").arg(n)) + QStringLiteral(".wav");
    const QString path = root + QLatin1Char('/') + file;
    // The name has no "/" and no "..", so this only guards the rule above.
    if (QFileInfo(path).absolutePath() != root) break;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth the next number; O_EXCL reports a link at that name as EEXIST
    // too.
    if (errno != EEXIST) {
      if (error) *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
      return std::nullopt;
    }
  }
  if (error) *error = QStringLiteral("no free name for the recording in %1").arg(root);
  return std::nullopt;
}

}  // namespace velto
