#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "app/desktop/AppCommand.h"

namespace velto {

// The first running instance listens on a local socket in $XDG_RUNTIME_DIR
// (mode 0600, peers of another user refused); a second start hands its
// command to it and exits.
//
// Wire form: one line of UTF-8 from the client, at most kMaxLine bytes:
//   "show" | "open <link>" | "script <command>"
// and one line back: "ok", "ok <result>" or "refused <reason>".
class ControlSocket : public QObject {
  Q_OBJECT

 public:
  static constexpr qsizetype kMaxLine = 8192;

  // `path` empty: $XDG_RUNTIME_DIR/velto5-control.
  explicit ControlSocket(QString path = {}, QObject* parent = nullptr);
  ~ControlSocket() override;

  static QString defaultPath();

  // Listens; false with a reason when another instance answers there or the
  // folder is not the user's own. A socket file left by a dead instance is
  // replaced.
  bool listen(QString* error = nullptr);
  QString path() const { return mPath; }

  // Whether the commands that act for the user are allowed now.
  void setLoggedIn(std::function<bool()> loggedIn) { mLoggedIn = std::move(loggedIn); }

  // The second start's side: sends one line and waits for the answer.
  // Nothing when no instance answers within the time.
  static std::optional<QString> send(const QString& path, const QString& line, int timeoutMs = 5000);

 signals:
  // A command that passed the checks; the receiver asks the user first.
  void commandReceived(const velto::AppCommand& command);
  void showRequested();

 private:
  void accept();
  QString answer(const QByteArray& line);

  QString mPath;
  QLocalServer mServer;
  std::function<bool()> mLoggedIn;
};

}  // namespace velto
