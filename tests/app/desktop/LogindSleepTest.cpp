#include <QDBusPendingCall>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/desktop/LogindSleep.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/desktop/PrivateLogin1.h"

namespace velto {
namespace {

using velto::test::processEventsUntil;

TEST(LogindSleep, DelayInhibitorHeldUntilTheAgentsAreDown) {
  velto::test::PrivateSystemBus bus;
  ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
  velto::test::FakeLogin1 login1;
  ASSERT_TRUE(bus.serveLogin1(login1));

  LogindSleep sleep(bus.client());
  QSignalSpy taken(&sleep, &LogindSleep::inhibitorTaken);
  QSignalSpy willSleep(&sleep, &LogindSleep::willSleep);
  QSignalSpy wokeUp(&sleep, &LogindSleep::wokeUp);
  ASSERT_TRUE(sleep.start());
  ASSERT_TRUE(processEventsUntil([&] { return taken.count() == 1; }));
  ASSERT_EQ(login1.requests.size(), 1);
  EXPECT_EQ(login1.requests.at(0), "sleep|Velto5|Logging out before sleep|delay");
  EXPECT_TRUE(sleep.holdsInhibitor());
  EXPECT_FALSE(login1.released(0));

  // The system wants to sleep: the inhibitor stays until the agents are down.
  ASSERT_TRUE(bus.sendPrepareForSleep(true));
  ASSERT_TRUE(processEventsUntil([&] { return willSleep.count() == 1; }));
  EXPECT_TRUE(sleep.sleeping());
  EXPECT_FALSE(login1.released(0));
  sleep.readyToSleep();
  EXPECT_TRUE(login1.released(0));
  EXPECT_FALSE(sleep.holdsInhibitor());

  // Woken: a new inhibitor for the next sleep.
  ASSERT_TRUE(bus.sendPrepareForSleep(false));
  ASSERT_TRUE(processEventsUntil([&] { return wokeUp.count() == 1 && taken.count() == 2; }));
  EXPECT_EQ(login1.requests.size(), 2);
  EXPECT_FALSE(login1.released(1));
  EXPECT_FALSE(sleep.sleeping());

  // A second wake report without a sleep changes nothing.
  ASSERT_TRUE(bus.sendPrepareForSleep(false));
  ASSERT_TRUE(bus.sendPrepareForSleep(true));
  ASSERT_TRUE(processEventsUntil([&] { return willSleep.count() == 2; }));
  EXPECT_EQ(wokeUp.count(), 1);
}

TEST(LogindSleep, NoLogindLeavesTheApplicationRunning) {
  velto::test::PrivateSystemBus bus;
  ASSERT_FALSE(bus.address.isEmpty());
  QDBusConnection client = bus.client();
  LogindSleep sleep(client);
  EXPECT_TRUE(sleep.start());
  // The bus answers in order: once a later call came back, the refused
  // Inhibit has too, and was only logged.
  QDBusMessage ping = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus.Peer", "Ping");
  QDBusPendingCall pending = client.asyncCall(ping);
  ASSERT_TRUE(processEventsUntil([&] { return pending.isFinished(); }));
  processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_FALSE(sleep.holdsInhibitor());
}

TEST(LogindSleep, NoBusAtAll) {
  LogindSleep sleep(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "no-bus"));
  EXPECT_FALSE(sleep.start());
  QDBusConnection::disconnectFromBus("no-bus");
}

}  // namespace
}  // namespace velto
