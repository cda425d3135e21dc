#pragma once

#include <QApplication>
#include <QTest>

#include <memory>

#include "app/core/ContactListModel.h"
#include "app/core/LoginSession.h"
#include "app/mainwindow/MainWindowController.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto::testing {

inline ContactEntry contact(const QString& jid, const QString& group = {}, const QString& nick = {}) {
  ContactEntry e;
  e.jabberId = jid;
  e.nickName = nick;
  if (!group.isNull()) e.groups = QStringList{group};
  return e;
}

inline QVariantMap callRecord(const QString& id, int type, const QString& start, const QString& name,
                              const QString& number) {
  return QVariantMap{{"dialog_id", id},          {"type", type},
                     {"start_time", start},      {"duration_string", "00:01:05"},
                     {"remote_full_name", name}, {"remote_number", number},
                     {"remote_number_formatted", number}};
}

// alice logged in: her session (own data folder, fake preferences) and the
// main window over it. The agents' report is the test's to set.
struct MainWindowFixture {
  PrivateDataHome home;
  platform::FakePreferences prefs;
  LoginSession session{prefs};
  AgentsReport agents;
  bool reachable = true;
  std::unique_ptr<MainWindowController> window;

  MainWindowFixture() {
    session.setSipUserName(QStringLiteral("alice"));
    session.setVeltoUserName(QStringLiteral("alice"));
    session.setXmppDomain(QStringLiteral("chat.example.net"));
    session.setSipDomain(QStringLiteral("sip.example.net"));
    session.updateXmppRegisteredState(true);
    session.loadUserData();
    session.setClientStatus(velto::ClientStatus::LoggedIn);
  }

  MainWindowController& make() {
    MainWindowController::Parts parts;
    parts.session = &session;
    parts.preferences = &prefs;
    parts.agents = [this] { return agents; };
    parts.internetReachable = [this] { return reachable; };
    window = std::make_unique<MainWindowController>(std::move(parts));
    return *window;
  }

  MainWindowController& shown() {
    if (!window) make();
    window->showWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return *window;
  }

  void snap(const QString& group, const QString& name) {
    QApplication::processEvents();
    EXPECT_FALSE(screenshots::save(window.get(), group, name).isEmpty());
  }
};

}  // namespace velto::testing
