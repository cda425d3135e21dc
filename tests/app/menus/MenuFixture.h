/*
 * Builds a working AppMenus for a test without real user agents, a real opener or a real exit. The
 * constructor wires settings, session and idle agents into an AppController, then hands that
 * controller to AppMenus. Callbacks that would act on the application only record into the
 * fixture's counters and exitStatus, which tests can read afterwards.
 */
#pragma once

#include <QAction>
#include <QMenu>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/core/session/LoginSession.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/Settings.h"
#include "app/shell/AppController.h"
#include "app/shell/AppMenus.h"
#include "app/shell/UserAgentControl.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/support/Screenshots.h"

namespace velto::test {

// A menu's item titles, "-" for a separator.
inline std::vector<std::string> titles(const QMenu* menu) {
  std::vector<std::string> out;
  for (const QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return out;
}

// Starting and stopping do nothing, and the agents report themselves shut down at all times, even
// right after a start.
class IdleAgents : public UserAgentControl {
 public:
  void startPrimaryUserAgents(bool, bool) override {}
  void shutdownAllUserAgents() override {}
  void shutdownXmppUserAgent(unsigned) override {}
  bool allUserAgentsShutDown() const override { return true; }
  bool xmppUserAgentShutDown(unsigned) const override { return true; }
  QString sipStateName(unsigned) const override { return "Stopped"; }
  QString xmppStateName(unsigned) const override { return "Stopped"; }
};

// AppMenus over a controller with idle agents, a fake opener and the
// session's model; the logout and password change are counted.
struct MenuFixture {
  // By default the tray counts as absent, whatever the desktop has. An empty function, as in
  // TrayTest, leaves the answer to QSystemTrayIcon.
  explicit MenuFixture(AppMenus::Options options = {}, SystemTray::TrayAvailable tray = [] { return false; }) {
    AppController::Dependencies d;
    d.settings = &settings;
    d.session = &session;
    d.agents = &agents;
    d.exit = [this](int status) { exitStatus = status; };
    d.engineCleanup = [](std::chrono::milliseconds) { return true; };
    controller = std::make_unique<AppController>(std::move(d), AppController::Options());
    // The defaults are registered before AppMenus is constructed over the same settings.
    settings.registerDefaults();
    AppMenus::Dependencies m;
    m.controller = controller.get();
    m.session = &session;
    m.settings = &settings;
    m.opener = &opener;
    m.logOut = [this] { ++logOuts; };
    m.changePassword = [this] { ++passwordWindows; };
    m.trayAvailable = std::move(tray);
    menus = std::make_unique<AppMenus>(std::move(m), std::move(options));
  }

  // The menu opened as a user opens it (its aboutToShow runs the rules),
  // saved as a picture, then closed.
  void openAndSave(QMenu* menu, const QString& name) {
    menu->popup(QPoint(40, 40));
    // popup() returns at once, so wait for exposure. A menu that never appears is merely not
    // saved; the test does not fail here.
    if (QTest::qWaitForWindowExposed(menu)) screenshots::save(menu, "menus", name);
    menu->hide();
  }

  PrivateDataHome home;
  platform::FakePreferences preferences;
  Settings settings{preferences};
  LoginSession session{settings};
  IdleAgents agents;
  FakeSafeOpener opener;
  // Members are destroyed in reverse order: menus goes before the controller it points to, and
  // both go before the settings, session and agents above.
  std::unique_ptr<AppController> controller;
  std::unique_ptr<AppMenus> menus;
  int logOuts = 0;
  int passwordWindows = 0;
  std::optional<int> exitStatus;
};

}  // namespace velto::test
