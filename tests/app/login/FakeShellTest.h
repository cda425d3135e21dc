// The program's shell over a fake engine facade, under Xvfb: the fixture the
// shell tests that need no servers share.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/services/FakeKeychain.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/Settings.h"
#include "app/shell/ShellSession.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/WindowTests.h"

namespace velto {

class FakeShellTest : public ::testing::Test {
 protected:
  // registerDefaults: the settings' defaults as the program's start registers them.
  void makeShell(bool registerDefaults) {
    VELTO_REQUIRE_WINDOWS();
    prefs.setValue("autoLogin", "0");  // never logged in: the creation panel
    settings = std::make_unique<Settings>(prefs);
    if (registerDefaults) settings->registerDefaults();
    session = std::make_unique<LoginSession>(*settings);
    auto owned = std::make_unique<test::FakeEngineFacade>();
    facade = owned.get();
    ShellSession::Options options;
    options.autostart.userFolder = QString::fromStdString(dir.path()) + QStringLiteral("/autostart");
    options.updateCrashUserName = [](const std::optional<QString>&) {};
    shell = std::make_unique<ShellSession>(*settings, *session, std::move(owned),
                                           std::make_shared<FakeKeychain>(), opener, options);
  }
  // Starts the shell on its login window (the facade says profiles cannot be edited).
  void startOnLoginWindow() {
    facade->reply("getPropertyValue", korvane::Value::Dict{{"value", "0"}});
    shell->start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell->loginWindow()));
  }
  // Types alice's name and password into the login panel and presses Return.
  void typeAliceLogin() {
    LoginWindowController& window = shell->loginWindow();
    window.selectPanel(LoginWindowController::LoginPanel);
    window.nameField()->setEditText(QStringLiteral("alice"));
    window.passwordField()->setText(QStringLiteral("Alice-pass-1"));
    QTest::keyClick(window.passwordField(), Qt::Key_Return);
  }
  void TearDown() override {
    if (shell) {
      EXPECT_TRUE(shell->cleanup(std::chrono::seconds(30)));
    }
  }

  PrivateDataHome home;
  TempFolder dir;
  platform::FakePreferences prefs;
  FakeSafeOpener opener;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<LoginSession> session;
  test::FakeEngineFacade* facade = nullptr;  // owned by the shell
  std::unique_ptr<ShellSession> shell;
};

}  // namespace velto
