/*
 * Builds the surroundings that tests of the preferences window share: settings over fake
 * preferences, a login session, and a keychain over a fake store. context() hands these to the
 * window and its panes. shownWindow() shows the window already held in the fixture or, if there is
 * none, builds one with the standard panes, so a test with its own context must fill that member
 * first. Screenshots are grouped by display scale.
 */
#pragma once

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/account/AccountKeychain.h"
#include "app/core/services/FakeKeychain.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/Settings.h"
#include "app/desktop/SpellChecker.h"
#include "app/desktop/SpellChecking.h"
#include "app/prefs/PreferencesWindowController.h"
#include "app/prefs/PrefsPanes.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto::test {

// The screenshot group of this run: the suite runs once at scale 1 and once
// under QT_SCALE_FACTOR=2.
inline QString prefsShotGroup() {
  // Unset or "1" gives "prefs"; "2" gives "prefs-scale2", so the two runs do not overwrite each
  // other's images.
  const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
  return scale.isEmpty() || scale == "1" ? QStringLiteral("prefs") : QStringLiteral("prefs-scale") + scale;
}
inline void prefsShot(QWidget* window, const QString& name) {
  QApplication::processEvents();
  EXPECT_FALSE(screenshots::save(window, prefsShotGroup(), name).isEmpty()) << name.toStdString();
}

class PrefsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    settings.registerDefaults();
    keychain = std::make_shared<AccountKeychain>(store, QStringLiteral("Velto5"));
  }
  void TearDown() override {
    window.reset();
    // The keychain is still null if SetUp() ended before creating it.
    if (keychain) keychain->waitForIdle();
  }

  PrefsContext context() {
    PrefsContext c;
    c.settings = &settings;
    c.session = &session;
    c.keychain = keychain;
    c.spelling = &spelling;
    return c;
  }
  PreferencesWindowController& makeWindow() {
    window = std::make_unique<PreferencesWindowController>(context());
    installPreferencePanes(*window, context());
    return *window;
  }
  PreferencesWindowController& shownWindow(const QString& pane = QString()) {
    PreferencesWindowController& w = window ? *window : makeWindow();
    w.showPreferencesWindow(pane);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    return w;
  }
  template <typename Pane>
  Pane* pane(const QString& name) {
    // Gives null when the name is unknown or the pane is of another type. It needs a window, so
    // call shownWindow() or makeWindow() first.
    return dynamic_cast<Pane*>(window->pane(name));
  }
  void setLoggedIn(bool on) { session.setClientStatus(on ? velto::ClientStatus::LoggedIn : velto::ClientStatus::Offline); }
  QString storedPassword(const QString& account) {
    // Pending keychain work must finish first, or the store could still hold the old password.
    keychain->waitForIdle();
    const KeychainRead read = store->password(AccountKeychain::loginItem("Velto5", account));
    return read.status == KeychainStatus::ok ? read.password : QString();
  }

  // The order matters: settings refers to preferences, and spelling and session refer to settings,
  // so each must be declared after what it uses.
  platform::FakePreferences preferences;
  Settings settings{preferences};
  SpellChecking spelling{settings, [] { return std::make_unique<SpellChecker>(QStringList{QStringLiteral("en_US")}); }};
  LoginSession session{settings};
  std::shared_ptr<FakeKeychain> store = std::make_shared<FakeKeychain>();
  std::shared_ptr<AccountKeychain> keychain;
  std::unique_ptr<PreferencesWindowController> window;
};

}  // namespace velto::test
