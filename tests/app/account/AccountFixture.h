/*
 * Gives window tests an account environment made of fakes for preferences, keychain, network and
 * login actions. A test builds a window on these shared objects, triggers a request, and answers
 * it with a reply made by the builders here. The keychain store is reached two ways: the windows
 * go through AccountKeychain, while the test helpers read and write the store directly to set up
 * and check its items.
 */
#pragma once

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>

#include "app/account/AccountKeychain.h"
#include "app/account/LoginWindowController.h"
#include "app/account/SecurityImageLoader.h"
#include "app/core/services/FakeKeychain.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/account/FakeLoginActions.h"
#include "tests/app/account/FakeNetwork.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto::test {

// A small PNG like the service's security image.
inline QByteArray codePicture(int width = 200, int height = 45) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(250, 245, 230));
  QPainter painter(&image);
  painter.setPen(QColor(60, 60, 140));
  QFont font = painter.font();
  font.setPointSize(20);
  painter.setFont(font);
  painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("x7Kq2"));
  // Painting has to end before the image is saved.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Every label of a sheet that shows its title or message shows it as plain
// text: markup from the service must not turn into formatting.
inline bool showsPlainText(QMessageBox* sheet) {
  // Both texts must be found. Without the count, a sheet whose labels match neither text would
  // pass.
  int seen = 0;
  for (QLabel* label : sheet->findChildren<QLabel*>()) {
    if (label->text() != sheet->text() && label->text() != sheet->informativeText()) continue;
    ++seen;
    if (label->textFormat() != Qt::PlainText) return false;
  }
  return seen == 2;
}

class AccountFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves only this function: a derived SetUp() that calls it goes on with its own
    // lines, while keychain is still null.
    if (!windowtests::haveWindows()) GTEST_SKIP() << "no X display (run under scripts/ci-env)";
    preferences.setValue("autoLogin", "0");
    network.body = codePicture();
    // The service name must match the one in storePassword() and storedPassword(), or the helpers
    // would look at other items than the windows do.
    keychain = std::make_shared<AccountKeychain>(store, QStringLiteral("Velto5"));
  }

  std::unique_ptr<LoginWindowController> makeWindow() {
    LoginWindowController::Options options;
    options.shortVersion = QStringLiteral("5.0.0");
    options.serviceHost = QStringLiteral("service.test");
    options.recoverPasswordURL = QUrl(QStringLiteral("https://service.test/recover"));
    options.agreementText = QStringLiteral("Terms of service of the test deployment.");
    return std::make_unique<LoginWindowController>(actions, session, settings, keychain, network, options);
  }

  void storePassword(const QString& account, const QString& password) {
    store->setPassword(AccountKeychain::loginItem("Velto5", account), password);
  }
  QString storedPassword(const QString& account) {
    // Lets pending keychain work finish first, so that the read does not see an old value.
    keychain->waitForIdle();
    const KeychainRead read = store->password(AccountKeychain::loginItem("Velto5", account));
    // A missing item and a failed read both give an empty string, so a test that expects "" cannot
    // tell them apart.
    return read.status == KeychainStatus::ok ? read.password : QString();
  }

  static ProvisioningReply loginReply(const QString& sipName) {
    return {{"Success", "1"},
            {"memory:string:Username", sipName},
            {"memory:string:UsernameString", sipName},
            {"memory:string:Realm", "velto.test"},
            {"memory:string:XMPPRealm", "velto.test"}};
  }
  // A test passes another identifier when it has to tell a later reply from the first.
  static ProvisioningReply imageReply(const QString& url, const QString& id = "S-1") {
    return {{"Success", "1"}, {"registry:string:SecurityJPGURL", url}, {"memory:string:SessionId", id}};
  }

  // The order matters: settings is built on preferences and session on settings, and members are
  // constructed from top to bottom.
  platform::FakePreferences preferences;
  velto::Settings settings{preferences};
  LoginSession session{settings};
  std::shared_ptr<FakeKeychain> store = std::make_shared<FakeKeychain>();
  std::shared_ptr<AccountKeychain> keychain;
  FakeNetwork network;
  FakeLoginActions actions;
};

}  // namespace velto::test
