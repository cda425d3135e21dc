/*
 * Takes one-line commands from other processes of the same user over a local socket and carries
 * one answer line back. listen() opens the socket, accept() takes the clients, and readRequest()
 * passes a line through check(), which either answers at once or lets the command go out as
 * commandReceived with a number. That number, kept in mPending and on the socket, ties a later
 * reply() to its client. One timer per connection bounds first the line, then the answer. send()
 * is the client's half and uses none of this state.
 */
#include "app/desktop/ControlSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include "app/core/session/SessionState.h"

namespace velto {

bool ControlSocket::loggedIn() const { return mSession && mSession->isLoggedIn(); }

namespace {

// Which request a connection carries, once its line came.
constexpr char kRequestProperty[] = "velto5Request";

bool peerIsUs(qintptr fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  return cred.uid == ::getuid();
}

bool folderIsOurs(const QString& folder, QString* why) {
  struct stat st{};
  if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = QStringLiteral("%1 is not a folder").arg(folder);
    return false;
  }
  // Any group or other permission bit refuses the folder: 0700 & 077 is 0, while 0750 & 077 is
  // 050.
  if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    *why = QStringLiteral("%1 is not the user's own private folder").arg(folder);
    return false;
  }
  return true;
}

}  // namespace

ControlSocket::ControlSocket(QString path, QObject* parent)
    : QObject(parent), mPath(path.isEmpty() ? defaultPath() : std::move(path)) {
  mServer.setSocketOptions(QLocalServer::UserAccessOption);
  mServer.setMaxPendingConnections(8);
  connect(&mServer, &QLocalServer::newConnection, this, &ControlSocket::accept);
}

ControlSocket::~ControlSocket() {
  // Whoever still waits hears why no answer comes.
  for (auto& [request, socket] : mPending) {
    if (!socket) continue;
    socket->write("refused the program is quitting\n");
    // write() may only fill a buffer, and the sockets are deleted below before the event loop
    // could send it.
    socket->flush();
  }
  mPending.clear();
  for (QLocalSocket* socket : findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly)) {
    // Cut first, so that deleting the socket can't run the disconnected handler, which would touch
    // this half-destroyed object.
    socket->disconnect(this);
    delete socket;
  }
  mServer.close();
}

QString ControlSocket::defaultPath() {
  QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
  if (runtime.isEmpty()) runtime = QDir::tempPath();
  return runtime + QStringLiteral("/velto5-control");
}

bool ControlSocket::listen(QString* error) {
  QString why;
  const auto fail = [&](const QString& reason) {
    if (error) *error = reason;
    return false;
  };
  if (!folderIsOurs(QFileInfo(mPath).absolutePath(), &why)) return fail(why);
  // Qt's listen replaces a socket file in place, so ask first whether an
  // instance answers there; a silent file is left over from a dead one.
  {
    QLocalSocket probe;
    probe.connectToServer(mPath);
    // An answer here must end the start before removeServer(), which would take the path away from
    // the running instance.
    if (probe.waitForConnected(1000)) return fail(QStringLiteral("another instance is running"));
  }
  QLocalServer::removeServer(mPath);
  if (!mServer.listen(mPath)) return fail(mServer.errorString());
  ::chmod(QFile::encodeName(mPath).constData(), 0600);
  return true;
}

void ControlSocket::accept() {
  while (QLocalSocket* socket = mServer.nextPendingConnection()) {
    socket->setParent(this);
    if (!peerIsUs(socket->socketDescriptor())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // A client that never finishes its line is dropped; one whose command
    // is not answered in time hears so.
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [this, socket] {
      // An unset property reads as 0, a number no request has, so a client still in its line is
      // simply aborted.
      const quint64 request = socket->property(kRequestProperty).toULongLong();
      if (request != 0 && reply(request, QStringLiteral("refused no answer in time"))) return;
      socket->abort();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      // Gone early: its answer is not wanted any more.
      mPending.erase(socket->property(kRequestProperty).toULongLong());
      socket->deleteLater();
    });
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket, deadline] { readRequest(socket, deadline); });
    deadline->start(kLineDeadlineMs);
  }
}

void ControlSocket::readRequest(QLocalSocket* socket, QTimer* deadline) {
  // One request per connection; what comes after its line is ignored.
  if (socket->property(kRequestProperty).isValid()) {
    socket->readAll();
    return;
  }
  const auto finish = [socket](const QString& answer) {
    // Valid but 0: later input is ignored, and the timer aborts the connection if it is still open
    // then.
    socket->setProperty(kRequestProperty, quint64(0));
    socket->write(answer.toUtf8() + '\n');
    socket->disconnectFromServer();
  };
  if (!socket->canReadLine()) {
    if (socket->bytesAvailable() > kMaxLine) finish(QStringLiteral("refused the command is too long"));
    return;
  }
  AppCommand command;
  // Two bytes over the limit are enough to tell: 8192 bytes and the newline fit, while a longer
  // line still has more than 8192 once check() has cut a newline.
  if (const std::optional<QString> answer = check(socket->readLine(kMaxLine + 2), &command)) {
    finish(*answer);
    if (command.ok() && command.needsLogin() && !loggedIn()) emit refusedLoggedOut(command);
    return;
  }
  // Counts from 1, which leaves 0 free to mean no request.
  const quint64 request = ++mLastRequest;
  socket->setProperty(kRequestProperty, request);
  mPending[request] = socket;
  // Restarts the same timer with the answer's limit. Everything is stored before the signal goes
  // out, so a receiver may call reply() from within it.
  deadline->start(mReplyDeadlineMs);
  emit commandReceived(request, command);
}

bool ControlSocket::reply(quint64 request, const QString& answer) {
  const auto found = mPending.find(request);
  if (found == mPending.end()) return false;
  const QPointer<QLocalSocket> socket = found->second;
  // Erased before anything is written, so a request is answered at most once, even when the
  // deadline and the receiver both try.
  mPending.erase(found);
  if (!socket || socket->state() != QLocalSocket::ConnectedState) return false;
  QByteArray line = answer.toUtf8();
  line.replace('\n', ' ');
  socket->write(line + '\n');
  socket->disconnectFromServer();
  return true;
}

std::optional<QString> ControlSocket::check(const QByteArray& raw, AppCommand* command) const {
  QByteArray line = raw;
  if (line.endsWith('\n')) line.chop(1);
  if (line.size() > kMaxLine) return QStringLiteral("refused the command is too long");
  const QString text = QString::fromUtf8(line);
  // Bytes that are not valid UTF-8 decode to U+FFFD and so don't encode back to themselves: FF
  // would return as EF BF BD.
  if (text.toUtf8() != line) return QStringLiteral("refused the command is not UTF-8");
  *command = parseControlLine(text);
  if (!command->ok()) return QStringLiteral("refused ") + command->error;
  if (command->kind == AppCommand::Kind::Ping) return QStringLiteral("ok PONG");
  if (command->needsLogin() && !loggedIn()) return QStringLiteral("refused not logged in");
  return std::nullopt;
}

std::optional<QString> ControlSocket::send(const QString& path, const QString& line, int connectTimeoutMs,
                                           int replyTimeoutMs, bool* reached) {
  if (reached) *reached = false;
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(connectTimeoutMs)) return std::nullopt;
  QByteArray out = line.toUtf8();
  out.replace('\n', ' ');
  socket.write(out + '\n');
  if (!socket.waitForBytesWritten(connectTimeoutMs)) return std::nullopt;
  // From here an empty result with `reached` true means the line was handed over but no full
  // answer came.
  if (reached) *reached = true;
  // One deadline for the whole answer, however it arrives in pieces.
  const QDeadlineTimer deadline(replyTimeoutMs);
  QByteArray reply;
  while (!reply.contains('\n')) {
    // Only the rest of the time is waited for: with 190000 ms in all and a first piece after
    // 60000, 130000 remain.
    const qint64 left = deadline.remainingTime();
    if (left <= 0 || !socket.waitForReadyRead(int(std::min<qint64>(left, INT_MAX)))) break;
    reply += socket.readAll();
  }
  reply += socket.readAll();
  if (!reply.contains('\n')) return std::nullopt;
  return QString::fromUtf8(reply.left(reply.indexOf('\n'))).trimmed();
}

}  // namespace velto
