/*
 * Builds a logged-in session for each test and takes it down again. SetUp starts the simulator
 * from seed(), logs the controller in, fills a LoginSession with alice's names and profile, and
 * creates SessionRequests from the two. Tests act through these members, then read what reached
 * the service from the simulator's request log. TearDown goes the other way, from the windows down
 * to the simulator.
 */
#pragma once

// The import assistant's and tell-friends window's tests: alice logged in
// over the real facade and engine against the service simulator, with the
// session core's LoginSession (own data folder) and SessionRequests, and her
// address book read from a vCard fixture.

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/assistants/AddressBookFiles.h"
#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "base/Clock.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/core/SimulatorLogin.h"
#include "tests/support/EngineSimulator.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto::test {

class AssistantsSessionFixture : public ::testing::Test {
 protected:
  static constexpr auto kWait = std::chrono::seconds(60);

  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    ASSERT_NO_FATAL_FAILURE(testsupport::startEngineSimulator(seed(), sim, 20));
    ASSERT_NO_FATAL_FAILURE(logInAliceController(controller, receiver, kWait));
    session = std::make_unique<LoginSession>(settings);
    session->setSipUserName(QStringLiteral("alice"));
    session->setVeltoUserName(QStringLiteral("alice"));
    session->setXmppDomain(QStringLiteral("velto.test"));
    session->initUserData();
    session->setClientStatus(velto::ClientStatus::LoggedIn);
    session->updateProfile(QVariantMap{
        {"first_name", "Alice"},
        {"last_name", "Able"},
        {"emailList", QVariantList{QVariantMap{{"userid", "alice@example.com"}, {"preferred", true}}}}});
    requests = std::make_unique<SessionRequests>(*controller, *session);
  }
  // Runs even when SetUp stopped at a failed step, so the controller may still be null here. The
  // simulator stops last, because the controller may need it until its cleanup is done.
  void TearDown() override {
    closeWindows();
    requests.reset();
    if (controller) {
      EXPECT_TRUE(controller->Cleanup(std::chrono::seconds(30)));
      controller.reset();
    }
    session.reset();
    testsupport::stopEngineSimulator(sim);
  }
  // Called first in TearDown, while the session and the requests still exist for the windows that
  // use them.
  virtual void closeWindows() {}
  // An override has to keep alice's account, since SetUp logs in as her.
  virtual std::string seed() const { return "account alice alice-pw\n"; }

  // A vCard file in the test's folder, read into the address book.
  QStringList readCards(const QByteArray& cards, const QString& name = QStringLiteral("friends.vcf")) {
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(cards);
    // Closed explicitly, so that the cards are on disk before the address book reads the file.
    file.close();
    return book.addFiles({path});
  }
  int requestsFor(const std::string& operation) const {
    int n = 0;
    for (const auto& r : sim->requests()) n += r.operation == operation;
    return n;
  }
  // One entry for each "email" parameter, in the order sent, so a single request with several
  // addresses adds several.
  std::vector<std::string> emailsOf(const std::string& operation) const {
    std::vector<std::string> out;
    for (const auto& r : sim->requests())
      if (r.operation == operation)
        for (const auto& [key, value] : r.params)
          if (key == "email") out.push_back(value);
    return out;
  }
  void shot(QWidget* window, const QString& name) {
    // Lets pending layout and paint events run, so the picture shows the window's current state.
    QApplication::processEvents();
    EXPECT_FALSE(screenshots::save(window, QStringLiteral("assistants"), name).isEmpty());
  }

  PrivateDataHome home;
  QTemporaryDir folder;
  std::unique_ptr<testbed::ServiceSimulator> sim;
  QObject receiver;
  platform::FakePreferences prefs;
  // Refers to prefs, which must stay declared above it, as members are initialised in declaration
  // order.
  velto::Settings settings{prefs};
  std::unique_ptr<SIPController> controller;
  std::unique_ptr<LoginSession> session;
  std::unique_ptr<SessionRequests> requests;
  AddressBookFiles book;
};

}  // namespace velto::test
