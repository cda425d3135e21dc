#pragma once

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <optional>

#include "app/desktop/AppCommand.h"

class QLocalSocket;
class QTimer;

namespace velto {

class SessionState;

// The first running instance listens on a local socket in $XDG_RUNTIME_DIR
// (mode 0600, peers of another user refused); a second start hands its
// command to it and exits.
//
// Wire form: one line of UTF-8 from the client, at most kMaxLine bytes:
//   "show" | "open <link>" | "script <command>"
// and one line back: "ok", "ok <result>" or "refused <reason>", then the
// server closes. The line back comes once the command acted (the user may be
// asked first), so a client waits up to kClientReplyWaitMs for it; a command
// not answered within the reply deadline gets "refused no answer in time".
//
// Main thread (the owner's event loop), but send(), which blocks the calling
// thread and touches no instance.
class ControlSocket : public QObject {
  Q_OBJECT

 public:
  static constexpr qsizetype kMaxLine = 8192;
  // The request's line must come within this; the answer within the reply
  // deadline after it (time for the user's answer to a question).
  static constexpr int kLineDeadlineMs = 5000;
  static constexpr int kReplyDeadlineMs = 180000;
  // A second start waits a little longer, so the server's own answer at its
  // deadline still reaches it.
  static constexpr int kClientReplyWaitMs = kReplyDeadlineMs + 10000;

  // `path` empty: $XDG_RUNTIME_DIR/velto5-control.
  explicit ControlSocket(QString path = {}, QObject* parent = nullptr);
  ~ControlSocket() override;

  static QString defaultPath();

  // Listens; false with a reason when another instance answers there or the
  // folder is not the user's own. A socket file left by a dead instance is
  // replaced.
  bool listen(QString* error = nullptr);
  QString path() const { return mPath; }

  // The commands that act for the user are allowed while `session` is logged
  // in (none: never). Borrowed; it must outlive the socket.
  void setSession(const SessionState* session) { mSession = session; }
  void setReplyDeadline(int ms) { mReplyDeadlineMs = ms; }

  // The answer to a request of commandReceived. False, and nothing sent,
  // when nobody waits for it any more (answered already, the client went
  // away, the deadline passed).
  bool reply(quint64 request, const QString& answer);
  // Requests whose answer is still awaited.
  int pendingCount() const { return int(mPending.size()); }

  // The second start's side: sends one line and waits for the answer, the
  // connection for at most `connectTimeoutMs`, the answer for at most
  // `replyTimeoutMs`. Nothing when no instance answered; `reached` tells
  // whether one took the line.
  static std::optional<QString> send(const QString& path, const QString& line, int connectTimeoutMs = 2000,
                                     int replyTimeoutMs = kClientReplyWaitMs, bool* reached = nullptr);

 signals:
  // A command that passed the checks ("show" too); the receiver asks the
  // user first where it acts for them, and answers with reply().
  void commandReceived(quint64 request, const velto::AppCommand& command);
  // A well-formed command that acts for the user, refused (and answered so)
  // because nobody is logged in: the running program tells its user too.
  void refusedLoggedOut(const velto::AppCommand& command);

 private:
  void accept();
  void readRequest(QLocalSocket* socket, QTimer* deadline);
  // The answer at once, or nothing when the command goes to the receiver.
  std::optional<QString> check(const QByteArray& line, AppCommand* command) const;
  bool loggedIn() const;

  QString mPath;
  QLocalServer mServer;
  const SessionState* mSession = nullptr;
  int mReplyDeadlineMs = kReplyDeadlineMs;
  quint64 mLastRequest = 0;
  std::map<quint64, QPointer<QLocalSocket>> mPending;
};

}  // namespace velto
