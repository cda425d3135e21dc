#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace velto {

// Where a call's recording goes: "<folder>/<name>-<yyyyMMddhhmm>[-n].wav".
// The name comes from a peer (a contact's display name, a caller's number),
// so only [A-Za-z0-9+_-] of it stay (spaces become "-", a trailing "-" goes;
// nothing left gives "call"), the path is checked to lie inside the folder,
// and the file is made exclusively without following links, so the engine
// never records over an existing file or through a planted link.
class CallRecordingFile {
 public:
  static QString safeName(const QString& name);
  // The created (empty) file's path, or null with `error` set.
  static std::optional<QString> create(const QString& folder, const QString& name, const QDateTime& now,
                                       QString* error = nullptr);
};

}  // namespace velto
