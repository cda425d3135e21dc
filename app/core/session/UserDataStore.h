#pragma once

#include <QCborValue>
#include <QString>

#include <optional>

namespace velto {

// Per-user data files: one CBOR file per kind of data under
// <root>/<escaped user>/ (root is $XDG_DATA_HOME/velto5/users by default).
// Folders are made 0700, files 0600; a write goes to a temporary file that
// replaces the old one only once complete (QSaveFile), so a crash leaves the
// old file or the new one. A file that cannot be read back (truncated, not
// CBOR, too large) counts as absent: it is renamed aside, never overwritten
// or deleted, and the rename is logged.
// Not thread-safe; the session calls it on the main thread.
class UserDataStore {
 public:
  // An empty root means the default under the XDG data folder, read at
  // each call so a test can point $XDG_DATA_HOME elsewhere.
  explicit UserDataStore(QString root = {});

  // The folder name of a user: reversible escaping that keeps ASCII letters,
  // digits, "-", "_", "@" and inner "." and writes every other byte as "%XX",
  // so no name can be "", "." or ".." or hold a "/". Overlong names end in a
  // hash of the whole name. Empty for an empty user name.
  static QString escapeUserName(const QString& user);

  QString root() const;
  // Empty when the user name is empty.
  QString userFolder(const QString& user) const;

  // The stored value, or nothing when the file is absent or unreadable.
  std::optional<QCborValue> read(const QString& user, const QString& name) const;
  // False (and logged) when the file could not be written; the old file stays.
  bool write(const QString& user, const QString& name, const QCborValue& value) const;
  bool remove(const QString& user, const QString& name) const;

  static constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;

 private:
  QString mRoot;
};

}  // namespace velto
