/*
 * Lets a test play the login service to a real D-Bus client. The bus object starts the daemon in
 * its constructor and keeps the address it prints; serveLogin1 then puts the fake on that bus, and
 * client gives the connection for the code under test. sendPrepareForSleep sends through the
 * service connection, so serveLogin1 has to come first. Both connections have fixed names, so a
 * process can hold one such bus at a time.
 */
#pragma once
// A private system bus (dbus-daemon of the test's own, stopped by the
// fixture) with a scripted login1 on it. Inhibit hands out the write end of
// a pipe and keeps the read end, so a test sees the moment the client lets
// go of its inhibitor: the read end hangs up.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

#include "tests/app/core/EventLoopWait.h"

namespace velto::test {

class FakeLogin1 : public QDBusVirtualObject {
 public:
  ~FakeLogin1() override {
    for (int fd : readEnds) ::close(fd);
  }
  QStringList requests;
  std::vector<int> readEnds;

  // Polls with a zero timeout, so it answers at once. An index with no request behind it counts as
  // not released.
  bool released(size_t index) const {
    if (index >= readEnds.size()) return false;
    pollfd p{readEnds[index], POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
  }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // False tells Qt the call was not handled, and the caller gets an error reply.
    if (message.member() != QStringLiteral("Inhibit") || message.arguments().size() != 4) return false;
    QStringList parts;
    for (const QVariant& argument : message.arguments()) parts << argument.toString();
    requests << parts.join(u'|');
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnds.push_back(fds[0]);
    // The wrapper duplicates the descriptor, so the original is closed right after. Left open, it
    // would keep the pipe connected and released would never turn true.
    QDBusMessage reply = message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1])));
    ::close(fds[1]);
    return connection.send(reply);
  }
};

class PrivateSystemBus {
 public:
  PrivateSystemBus() {
    const QString config = dir.path() + "/bus.conf";
    QFile file(config);
    // An early return leaves the address empty, which is how a test learns that the bus did not
    // start.
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QStringLiteral(
                   "<busconfig><type>system</type><listen>unix:path=%1/bus</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                   "<allow receive_sender=\"*\"/></policy></busconfig>")
                   .arg(dir.path())
                   .toUtf8());
    file.close();
    daemon.start("dbus-daemon", {"--nofork", "--nopidfile", "--print-address=1", "--config-file=" + config});
    if (!daemon.waitForStarted(10000)) return;
    // If no line comes within 20 seconds, the read below yields nothing and the address stays
    // empty too.
    processEventsUntil([&] { return daemon.canReadLine(); }, std::chrono::seconds(20));
    address = QString::fromUtf8(daemon.readLine()).trimmed();
  }
  ~PrivateSystemBus() {
    QDBusConnection::disconnectFromBus("login1-service");
    QDBusConnection::disconnectFromBus("login1-client");
    daemon.terminate();
    daemon.waitForFinished(10000);
  }
  // login1 registered on a connection of its own.
  bool serveLogin1(FakeLogin1& login1) {
    QDBusConnection service = QDBusConnection::connectToBus(address, "login1-service");
    return service.isConnected() &&
           service.registerVirtualObject("/org/freedesktop/login1", &login1, QDBusConnection::SingleNode) &&
           service.registerService("org.freedesktop.login1");
  }
  QDBusConnection client() { return QDBusConnection::connectToBus(address, "login1-client"); }
  bool sendPrepareForSleep(bool start) {
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                     "PrepareForSleep");
    signal << start;
    return QDBusConnection(QStringLiteral("login1-service")).send(signal);
  }

  // Declared before the daemon and so destroyed after it: the folder with the configuration and
  // socket outlasts the process.
  QTemporaryDir dir;
  QProcess daemon;
  QString address;
};

}  // namespace velto::test
