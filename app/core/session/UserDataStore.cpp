/*
 * Keeps one CBOR file per user and name, in a folder per user under a common root. Paths come from
 * userFolder, which escapes the user name and returns an empty path for an empty user; read, write
 * and remove all stop on that. write wraps the value in a map with a format version, and read
 * unwraps it only when the version matches. A file that opens but fails read's checks is renamed
 * rather than deleted, so its content survives a later write under the same name.
 */
#include "app/core/session/UserDataStore.h"

#include <QCborMap>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

#include "app/core/services/SessionLog.h"
#include "platform/Folders.h"

namespace velto {
namespace {

constexpr int kMaxFolderNameBytes = 120;

// Files carry this tag first, so a file of another kind is told from ours.
const QString kFormatKey = QStringLiteral("velto5-user-data");
constexpr int kFormatVersion = 1;
const QString kValueKey = QStringLiteral("value");

// A leading dot is escaped, so the names "." and ".." become "%2E" and "%2E." and cannot point at
// the root folder itself or its parent.
bool keepsByte(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == '-' || c == '_' || c == '@') return true;
  return c == '.' && !first;
}

bool ensurePrivateFolder(const QString& path) {
  if (!platform::ensureFolder(QFile::encodeName(path).toStdString(), 0700)) return false;
  // A folder made earlier with a wider mode is narrowed.
  return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

// Moves an unreadable file aside under a name no other file has.
void keepAside(const QString& path, const QString& why) {
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  for (int n = 0; n < 1000; ++n) {
    QString target = path + QStringLiteral(".unreadable-") + stamp;
    if (n > 0) target += QStringLiteral("-%1").arg(n);
    // The stamp counts whole seconds, so a second copy moved in the same second gets "-1". Only a
    // taken name leads to another try; a failed rename ends the loop.
    if (QFileInfo::exists(target)) continue;
    if (QFile::rename(path, target)) {
      qCWarning(lcUserData).noquote() << "unreadable user data" << path << "(" << why << ") kept as" << target;
      return;
    }
    break;
  }
  qCWarning(lcUserData).noquote() << "unreadable user data" << path << "(" << why << ") could not be moved aside";
}

}  // namespace

UserDataStore::UserDataStore(QString root) : mRoot(std::move(root)) {}

QString UserDataStore::escapeUserName(const QString& user) {
  if (user.isEmpty()) return {};
  const QByteArray bytes = user.toUtf8();
  QString out;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (keepsByte(c, i == 0)) {
      out.append(QLatin1Char(c));
    } else {
      // The cast keeps bytes above 127 from turning negative where char is signed. "/" becomes
      // "%2F", and "é", two bytes in UTF-8, becomes "%C3%A9".
      out.append(QStringLiteral("%%1").arg(uchar(c), 2, 16, QLatin1Char('0')).toUpper());
    }
  }
  if (out.size() > kMaxFolderNameBytes) {
    // "~" never appears in an escaped name, so these cannot meet a short one.
    const QByteArray hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    // 54 characters, the "~" and 64 hex digits make 119, within the limit. The hash covers the
    // whole name, so long names that share their first 54 characters still get different folders.
    out = out.left(kMaxFolderNameBytes - 66) + QLatin1Char('~') + QString::fromLatin1(hash);
  }
  return out;
}

QString UserDataStore::root() const {
  if (!mRoot.isEmpty()) return mRoot;
  return QFile::decodeName(QByteArray::fromStdString(platform::dataFolder())) + QStringLiteral("/users");
}

QString UserDataStore::userFolder(const QString& user) const {
  const QString escaped = escapeUserName(user);
  if (escaped.isEmpty()) return {};
  return root() + QLatin1Char('/') + escaped;
}

std::optional<QCborValue> UserDataStore::read(const QString& user, const QString& name) const {
  const QString folder = userFolder(user);
  if (folder.isEmpty()) return std::nullopt;
  const QString path = folder + QLatin1Char('/') + name;
  QFile file(path);
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) {
    // Not ours to move: a permission problem is not a broken file.
    qCWarning(lcUserData).noquote() << "cannot open user data" << path << ":" << file.errorString();
    return std::nullopt;
  }
  // Checked before readAll, so an oversized file is not loaded into memory.
  if (file.size() > kMaxFileBytes) {
    file.close();
    keepAside(path, QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes));
    return std::nullopt;
  }
  const QByteArray bytes = file.readAll();
  file.close();
  QCborParserError error;
  const QCborValue top = QCborValue::fromCbor(bytes, &error);
  if (error.error != QCborError::NoError) {
    keepAside(path, error.errorString());
    return std::nullopt;
  }
  const QCborMap map = top.toMap();
  // toInteger gives -1 for a missing or non-integer version, which cannot equal kFormatVersion.
  if (!top.isMap() || map.value(kFormatKey).toInteger(-1) != kFormatVersion || !map.contains(kValueKey)) {
    keepAside(path, QStringLiteral("not a user data file"));
    return std::nullopt;
  }
  return map.value(kValueKey);
}

bool UserDataStore::write(const QString& user, const QString& name, const QCborValue& value) const {
  const QString folder = userFolder(user);
  if (folder.isEmpty() || !platform::isPlainFileName(name.toStdString())) {
    qCWarning(lcUserData).noquote() << "refusing user data file" << name << "for an empty user name or bad file name";
    return false;
  }
  if (!ensurePrivateFolder(root()) || !ensurePrivateFolder(folder)) {
    qCWarning(lcUserData).noquote() << "cannot create user data folder" << folder;
    return false;
  }
  const QString path = folder + QLatin1Char('/') + name;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    qCWarning(lcUserData).noquote() << "cannot write user data" << path << ":" << file.errorString();
    return false;
  }
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  QCborMap top;
  top.insert(kFormatKey, kFormatVersion);
  top.insert(kValueKey, value);
  const QByteArray bytes = top.toCborValue().toCbor();
  // QSaveFile writes to a temporary file and replaces the real one only in commit, so after a
  // failed write the earlier file is still whole. A short write skips commit.
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    qCWarning(lcUserData).noquote() << "cannot write user data" << path << ":" << file.errorString();
    return false;
  }
  return true;
}

bool UserDataStore::remove(const QString& user, const QString& name) const {
  const QString folder = userFolder(user);
  if (folder.isEmpty()) return false;
  const QString path = folder + QLatin1Char('/') + name;
  // A file that is already absent counts as removed.
  return !QFileInfo::exists(path) || QFile::remove(path);
}

}  // namespace velto
