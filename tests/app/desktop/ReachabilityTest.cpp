#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/desktop/Reachability.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/support/OwnNetwork.h"

namespace velto {
namespace {

bool ip(const QStringList& arguments) {
  QProcess process;
  process.start("ip", arguments);
  return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// In a namespace of the test's own: a veth pair with 10.77.0.1/24 on one end;
// the service host 10.77.0.5 is reachable exactly while that end is up.
TEST(Reachability, FollowsALinkTakenDownAndUp) {
  testsupport::OwnNetwork network;
  if (!network.ok()) GTEST_SKIP() << "no network namespace of our own (not root)";
  ASSERT_TRUE(ip({"link", "add", "vt0", "type", "veth", "peer", "name", "vt1"}));
  ASSERT_TRUE(ip({"addr", "add", "10.77.0.1/24", "dev", "vt0"}));
  ASSERT_TRUE(ip({"link", "set", "vt1", "up"}));

  Reachability reachability("10.77.0.5", 5061);
  QSignalSpy spy(&reachability, &Reachability::reachabilityChanged);
  ASSERT_TRUE(reachability.start());
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return spy.count() == 1; }));
  EXPECT_EQ(spy.at(0).at(0).toBool(), false);

  ASSERT_TRUE(ip({"link", "set", "vt0", "up"}));
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return spy.count() == 2; }));
  EXPECT_EQ(spy.at(1).at(0).toBool(), true);
  EXPECT_EQ(reachability.reachable(), true);

  ASSERT_TRUE(ip({"link", "set", "vt0", "down"}));
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return spy.count() == 3; }));
  EXPECT_EQ(spy.at(2).at(0).toBool(), false);

  ASSERT_TRUE(ip({"link", "set", "vt0", "up"}));
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return spy.count() == 4; }));
  EXPECT_EQ(spy.at(3).at(0).toBool(), true);

  // Another host's address changes nothing: no further report.
  ASSERT_TRUE(ip({"addr", "add", "10.78.0.1/24", "dev", "vt1"}));
  ASSERT_TRUE(ip({"link", "set", "vt0", "down"}));
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return spy.count() == 5; }));
  EXPECT_EQ(spy.count(), 5);
  EXPECT_EQ(spy.at(4).at(0).toBool(), false);
  reachability.stop();
  ip({"link", "del", "vt0"});
}

// Stopped (the system goes to sleep) and started again (it woke): the state
// is reported anew even when it did not change, and a check scheduled before
// the stop reports nothing.
TEST(Reachability, AWatchStartedAgainReportsTheStateAnew) {
  testsupport::OwnNetwork network;
  if (!network.ok()) GTEST_SKIP() << "no network namespace of our own (not root)";
  Reachability reachability("127.0.0.1", 5061);
  QSignalSpy spy(&reachability, &Reachability::reachabilityChanged);
  ASSERT_TRUE(reachability.start());
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return spy.count() == 1; }));
  EXPECT_EQ(spy.at(0).at(0).toBool(), true);

  reachability.stop();
  EXPECT_FALSE(reachability.reachable().has_value());
  // Started and stopped at once: its first check never reports.
  ASSERT_TRUE(reachability.start());
  reachability.stop();
  ASSERT_TRUE(reachability.start());
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return spy.count() == 2; }));
  EXPECT_EQ(spy.at(1).at(0).toBool(), true);
  EXPECT_EQ(reachability.reachable(), true);
  reachability.stop();
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 2);
}

TEST(Reachability, RouteCheckTable) {
  testsupport::OwnNetwork network;
  if (!network.ok()) GTEST_SKIP() << "no network namespace of our own (not root)";
  struct Case {
    const char* name;
    QString address;
    bool reachable;
  };
  const Case cases[] = {
      {"loopback", "127.0.0.1", true},
      {"no route", "192.0.2.1", false},
      {"IPv6 loopback", "::1", true},
      {"IPv6 without route", "2001:db8::1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Reachability::routeExists(QHostAddress(c.address), 443), c.reachable);
  }
}

}  // namespace
}  // namespace velto
