#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/desktop/LogindSleep.h"
#include "tests/app/core/EventLoopWait.h"

namespace velto {
namespace {

// A scripted login1 on a private system bus: Inhibit hands out the write
// end of a pipe and keeps the read end, so the test sees the moment the
// client lets go of its inhibitor (the read end hangs up).
class FakeLogin1 : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  ~FakeLogin1() override {
    for (int fd : readEnds) ::close(fd);
  }
  QStringList requests;
  std::vector<int> readEnds;

  bool released(size_t index) const {
    if (index >= readEnds.size()) return false;
    pollfd p{readEnds[index], POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
  }

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    requests << what + "|" + who + "|" + why + "|" + mode;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    readEnds.push_back(fds[0]);
    QDBusUnixFileDescriptor handed(fds[1]);  // dups
    ::close(fds[1]);
    return handed;
  }
};

class PrivateSystemBus {
 public:
  PrivateSystemBus() {
    const QString config = dir.path() + "/bus.conf";
    QFile file(config);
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
    velto::test::processEventsUntil([&] { return daemon.canReadLine(); }, std::chrono::seconds(20));
    address = QString::fromUtf8(daemon.readLine()).trimmed();
  }
  ~PrivateSystemBus() {
    QDBusConnection::disconnectFromBus("login1-service");
    QDBusConnection::disconnectFromBus("login1-client");
    daemon.terminate();
    daemon.waitForFinished(10000);
  }
  QTemporaryDir dir;
  QProcess daemon;
  QString address;
};

void sendPrepareForSleep(QDBusConnection& service, bool start) {
  QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                   "PrepareForSleep");
  signal << start;
  ASSERT_TRUE(service.send(signal));
}

TEST(LogindSleep, DelayInhibitorHeldUntilTheAgentsAreDown) {
  PrivateSystemBus bus;
  ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
  QDBusConnection service = QDBusConnection::connectToBus(bus.address, "login1-service");
  ASSERT_TRUE(service.isConnected());
  FakeLogin1 login1;
  ASSERT_TRUE(service.registerObject("/org/freedesktop/login1", &login1, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService("org.freedesktop.login1"));

  QDBusConnection client = QDBusConnection::connectToBus(bus.address, "login1-client");
  ASSERT_TRUE(client.isConnected());
  LogindSleep sleep(client);
  QSignalSpy taken(&sleep, &LogindSleep::inhibitorTaken);
  QSignalSpy willSleep(&sleep, &LogindSleep::willSleep);
  QSignalSpy wokeUp(&sleep, &LogindSleep::wokeUp);
  ASSERT_TRUE(sleep.start());
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return taken.count() == 1; }));
  ASSERT_EQ(login1.requests.size(), 1);
  EXPECT_EQ(login1.requests.at(0), "sleep|Velto5|Logging out before sleep|delay");
  EXPECT_TRUE(sleep.holdsInhibitor());
  EXPECT_FALSE(login1.released(0));

  // The system wants to sleep: the inhibitor stays until the agents are down.
  sendPrepareForSleep(service, true);
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return willSleep.count() == 1; }));
  EXPECT_TRUE(sleep.sleeping());
  EXPECT_FALSE(login1.released(0));
  sleep.readyToSleep();
  EXPECT_TRUE(login1.released(0));
  EXPECT_FALSE(sleep.holdsInhibitor());

  // Woken: a new inhibitor for the next sleep.
  sendPrepareForSleep(service, false);
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return wokeUp.count() == 1 && taken.count() == 2; }));
  EXPECT_EQ(login1.requests.size(), 2);
  EXPECT_FALSE(login1.released(1));
  EXPECT_FALSE(sleep.sleeping());

  // A second wake report without a sleep changes nothing.
  sendPrepareForSleep(service, false);
  sendPrepareForSleep(service, true);
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return willSleep.count() == 2; }));
  EXPECT_EQ(wokeUp.count(), 1);
}

TEST(LogindSleep, NoLogindLeavesTheApplicationRunning) {
  PrivateSystemBus bus;
  ASSERT_FALSE(bus.address.isEmpty());
  QDBusConnection client = QDBusConnection::connectToBus(bus.address, "login1-client");
  LogindSleep sleep(client);
  EXPECT_TRUE(sleep.start());
  // The bus answers in order: once a later call came back, the refused
  // Inhibit has too, and was only logged.
  QDBusMessage ping = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus.Peer", "Ping");
  QDBusPendingCall pending = client.asyncCall(ping);
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return pending.isFinished(); }));
  velto::test::processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_FALSE(sleep.holdsInhibitor());
}

TEST(LogindSleep, NoBusAtAll) {
  LogindSleep sleep(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "no-bus"));
  EXPECT_FALSE(sleep.start());
  QDBusConnection::disconnectFromBus("no-bus");
}

}  // namespace
}  // namespace velto

#include "LogindSleepTest.moc"
