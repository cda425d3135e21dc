/*
 * Takes an AppController through one sleep and wake, with a fake logind on a private system bus.
 * The announcement reaches LogindSleep, and by the time willSleep has fired the controller has
 * asked the chat agent to shut down. The first inhibitor stays held until the agent reports itself
 * down through stateChanged, and a second one is taken after waking.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/core/session/LoginSession.h"
#include "app/desktop/LogindSleep.h"
#include "app/core/services/Settings.h"
#include "app/shell/AppController.h"
#include "app/shell/UserAgentControl.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/desktop/PrivateLogin1.h"

namespace velto {
namespace {

using velto::test::processEventsUntil;

class ChatAgent : public IdleUserAgents {
 public:
  // Only counts the request. The agent stays up until the test sets down, which leaves time to
  // check that the inhibitor is still held.
  void shutdownXmppUserAgent(unsigned) override { ++shutdowns; }
  bool xmppUserAgentShutDown(unsigned) const override { return down; }
  int shutdowns = 0;
  bool down = false;
};

// Sleep as logind announces it: the chat agent goes down first, and only
// then may the system sleep.
TEST(AppControllerSleep, TheInhibitorGoesOnlyOnceTheChatAgentIsDown) {
  velto::test::PrivateSystemBus bus;
  ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
  velto::test::FakeLogin1 login1;
  ASSERT_TRUE(bus.serveLogin1(login1));

  PrivateDataHome home;
  platform::FakePreferences preferences;
  Settings settings(preferences);
  LoginSession session(settings);
  ChatAgent agents;
  AppController::Dependencies d;
  d.settings = &settings;
  d.session = &session;
  d.agents = &agents;
  d.exit = [](int) {};
  AppController controller(std::move(d), {});

  LogindSleep sleep(bus.client());
  // The spy is in place before start(), so the first inhibitorTaken can't be missed.
  QSignalSpy taken(&sleep, &LogindSleep::inhibitorTaken);
  ASSERT_TRUE(sleep.start());
  controller.launch(&sleep);
  ASSERT_TRUE(processEventsUntil([&] { return taken.count() == 1; }));
  session.setClientStatus(velto::ClientStatus::LoggedIn);

  QSignalSpy willSleep(&sleep, &LogindSleep::willSleep);
  ASSERT_TRUE(bus.sendPrepareForSleep(true));
  ASSERT_TRUE(processEventsUntil([&] { return willSleep.count() == 1; }));
  EXPECT_EQ(agents.shutdowns, 1);
  EXPECT_FALSE(controller.isInternetReachable());
  EXPECT_FALSE(login1.released(0));

  agents.down = true;
  // No events are processed between this signal and the check below, so the release must happen
  // while the signal is being delivered.
  emit agents.stateChanged();
  EXPECT_TRUE(login1.released(0));

  ASSERT_TRUE(bus.sendPrepareForSleep(false));
  ASSERT_TRUE(processEventsUntil([&] { return taken.count() == 2; }));
  EXPECT_FALSE(controller.systemWillSleepFlag());
  EXPECT_FALSE(login1.released(1));
}

}  // namespace
}  // namespace velto
