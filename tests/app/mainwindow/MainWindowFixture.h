#pragma once

#include <QApplication>
#include <QTest>

#include <map>
#include <memory>
#include <optional>

#include "app/core/session/ContactListModel.h"
#include "app/core/session/LoginSession.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/support/FakeProgramState.h"
#include "tests/app/support/SessionFakeProfiles.h"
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
  velto::Settings settings{prefs};
  LoginSession session{settings};
  FakeProgramState program;  // the agents, the network, a ringing call, the open rooms
  // Who the window shows: the session's contacts and the profiles the test
  // sets for each chat id.
  SessionFakeProfiles directory{session};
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

  // The window's parts over this fixture: the session, the agents'
  // report, the reachability and the directory above.
  MainWindowController::Parts parts() {
    MainWindowController::Parts p;
    p.session = &session;
    p.settings = &settings;
    p.program = &program;
    p.contacts = &directory;
    return p;
  }
  MainWindowController& make() { return make(parts()); }
  MainWindowController& make(MainWindowController::Parts p) {
    window = std::make_unique<MainWindowController>(std::move(p));
    return *window;
  }
  // Made from `p`, 330 wide and `height` high, shown on the Contacts view.
  MainWindowController& showContacts(MainWindowController::Parts p, int height) {
    make(std::move(p));
    window->resize(330, height);
    MainWindowController& w = shown();
    w.setCurrentView(MainWindowController::Contacts);
    QApplication::processEvents();
    return w;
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
