#include "app/desktop/ControlSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

namespace velto {

namespace {

constexpr int kClientDeadlineMs = 5000;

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

ControlSocket::~ControlSocket() { mServer.close(); }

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
    // A client that never finishes its line is dropped.
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxLine) {
          socket->write("refused the command is too long\n");
          socket->disconnectFromServer();
        }
        return;
      }
      const QByteArray line = socket->readLine(kMaxLine + 2);
      socket->write(answer(line).toUtf8() + '\n');
      socket->disconnectFromServer();
    });
    deadline->start(kClientDeadlineMs);
  }
}

QString ControlSocket::answer(const QByteArray& raw) {
  QByteArray line = raw;
  if (line.endsWith('\n')) line.chop(1);
  if (line.size() > kMaxLine) return QStringLiteral("refused the command is too long");
  const QString text = QString::fromUtf8(line);
  if (text.toUtf8() != line) return QStringLiteral("refused the command is not UTF-8");
  if (text == QStringLiteral("show")) {
    emit showRequested();
    return QStringLiteral("ok");
  }
  AppCommand command;
  if (text.startsWith(QStringLiteral("open "))) {
    command = parseUrlCommand(text.mid(5));
  } else if (text.startsWith(QStringLiteral("script "))) {
    command = parseScriptCommand(text.mid(7));
  } else {
    return QStringLiteral("refused unknown request");
  }
  if (!command.ok()) return QStringLiteral("refused ") + command.error;
  if (command.kind == AppCommand::Kind::Ping) return QStringLiteral("ok PONG");
  if (command.needsLogin() && !(mLoggedIn && mLoggedIn())) return QStringLiteral("refused not logged in");
  emit commandReceived(command);
  return QStringLiteral("ok");
}

std::optional<QString> ControlSocket::send(const QString& path, const QString& line, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(timeoutMs)) return std::nullopt;
  QByteArray out = line.toUtf8();
  out.replace('\n', ' ');
  socket.write(out + '\n');
  if (!socket.waitForBytesWritten(timeoutMs)) return std::nullopt;
  QByteArray reply;
  while (!reply.contains('\n')) {
    if (!socket.waitForReadyRead(timeoutMs)) break;
    reply += socket.readAll();
  }
  if (reply.isEmpty()) return std::nullopt;
  return QString::fromUtf8(reply).trimmed();
}

}  // namespace velto
