// The application core's contact side on the real facade and engine: the
// service simulator for the login, prosody for chat, slixmpp peers as the
// contacts. After the login the roster fills the contact model; a peer's new
// status note changes its row once; a burst of presence runs one
// synchronisation per queue tick from a bounded queue; a peer's vCard lands in
// the profile cache and its file.
#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "app/core/session/ContactListModel.h"
#include "app/core/session/ContactServices.h"
#include "app/core/bridge/EngineNotificationHandlers.h"
#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/SIPController.h"
#include "base/Clock.h"
#include "base/Random.h"
#include "engine/api/KorvaneAPI.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "platform/Folders.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/app/support/SlixFriends.h"
#include "tests/app/core/CoreFakes.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/support/EngineSimulator.h"

namespace velto {
namespace {

using test::processEventsUntil;

class ContactsProsodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testbed::ProsodyServer::installed()) GTEST_SKIP() << "prosody is not installed";
    if (!testbed::SlixPeer::installed()) GTEST_SKIP() << "python3-slixmpp is not installed";
    password = base::Random::getRandomHex(8);
    ASSERT_TRUE(prosody.addUser("alice", password)) << prosody.error();
    for (const char* user : {"bob", "carol"}) {
      ASSERT_TRUE(prosody.addUser(user, std::string(user) + "-secret")) << prosody.error();
    }
    ASSERT_TRUE(prosody.start()) << prosody.error();
    realm = QString::fromStdString(prosody.realm());
    const std::string config = "account alice " + password + "\n" + "login memory:string:XMPPVariant 127.0.0.1:" +
                               std::to_string(prosody.port()) + "\n" + "login memory:string:XMPPRealm " +
                               prosody.realm() + "\n" +
                               "login memory:string:ZavFileTransferVariant 127.0.0.1:7777\n";
    ASSERT_NO_FATAL_FAILURE(testsupport::startEngineSimulator(config, sim));
    char err[256] = {};
    ASSERT_FALSE(korvane::CKorvaneAPI::setPropertyValue("xmpp::security::tls_ca_file", prosody.caFile().c_str(), err));
  }

  void TearDown() override {
    services.reset();
    handlers.reset();
    if (controller) {
      EXPECT_TRUE(controller->Cleanup(std::chrono::seconds(30)));
      controller.reset();
    }
    session.reset();
    testsupport::stopEngineSimulator(sim);
  }

  std::unique_ptr<testbed::SlixPeer> peer(const std::string& user, const std::string& resource,
                                          const std::string& secret) {
    return slixfriends::peer(prosody, user, resource, secret, false);
  }

  // Alice's roster names the peer in `group`, and each sees the other.
  void befriend(testbed::SlixPeer& aliceOther, testbed::SlixPeer& friendPeer, const std::string& user,
                const std::string& group) {
    slixfriends::befriend(aliceOther, friendPeer, prosody.realm(), user, {}, "<group>" + group + "</group>");
  }

  // Logs alice in through the runner and starts her chat client, with the
  // session, handlers and contact services of a begun session.
  void logInAndStartChat() {
    EngineIdentity identity;
    identity.applicationName = "Velto5";
    identity.version = "5.0.0";
    auto facade = KorvaneEngineFacade::create(identity);
    ASSERT_TRUE(facade->hasEngine());
    controller = std::make_unique<SIPController>(std::move(facade), base::SteadyClock::instance());
    session = std::make_unique<LoginSession>(settings);
    session->setSipUserName(QStringLiteral("alice"));
    session->setVeltoUserName(QStringLiteral("alice"));
    session->setXmppDomain(realm);
    session->updateXmppRegisteredState(true);
    session->loadUserData();
    session->setClientStatus(velto::ClientStatus::LoggedIn);
    session->setStartSessionTime(QDateTime::currentDateTimeUtc());
    handlers = std::make_unique<EngineNotificationHandlers>(controller->events(), *session, controller->runner());
    ContactServices::Options options;
    options.profiles.domains.ownChatDomain = realm;
    services = std::make_unique<ContactServices>(*session, controller->runner(), *handlers, settings, notifier, sounds,
                                                 options);
    services->begin();

    std::optional<RequestResult> login;
    controller->beginLogin();
    controller->login("alice", QString::fromStdString(password), korvane::Value(), &receiver,
                      [&](const RequestResult& r) { login = r; });
    ASSERT_TRUE(processEventsUntil([&] { return login.has_value(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(login->success) << login->error.toStdString();
    std::optional<RequestResult> started;
    controller->runner().runCommand(
        RequestRunner::Lane::Pool, &receiver,
        [](EngineFacade& f) { return RequestResult::from(f.startXmppUserAgent(1, QStringLiteral("here"))); },
        [&](const RequestResult& r) { started = r; });
    ASSERT_TRUE(processEventsUntil([&] { return started.has_value(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(started->success) << started->error.toStdString() << prosody.log();
  }

  QString jid(const char* user) const { return QString::fromLatin1(user) + QLatin1Char('@') + realm; }
  const ContactEntry* contact(const char* user) const { return session->contactModel().findContact(jid(user)); }

  PrivateDataHome home;
  testbed::ProsodyServer prosody;
  std::unique_ptr<testbed::ServiceSimulator> sim;
  std::string password;
  QString realm;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  test::FakeNotifier notifier;
  test::FakeSoundPlayer sounds;
  QObject receiver;
  std::unique_ptr<SIPController> controller;
  std::unique_ptr<LoginSession> session;
  std::unique_ptr<EngineNotificationHandlers> handlers;
  std::unique_ptr<ContactServices> services;
};

TEST_F(ContactsProsodyTest, RosterPresenceBurstAndVCard) {
  auto aliceOther = peer("alice", "other", password);
  auto bob = peer("bob", "a", "bob-secret");
  auto carol = peer("carol", "c", "carol-secret");
  // Available, so that the server hands them subscription requests.
  aliceOther->send("<presence/>");
  bob->send("<presence/>");
  carol->send("<presence/>");
  ASSERT_NO_FATAL_FAILURE(befriend(*aliceOther, *bob, "bob", "Friends"));
  ASSERT_NO_FATAL_FAILURE(befriend(*aliceOther, *carol, "carol", "Friends"));
  // Bob's card, for the profile cache later.
  bob->send("<iq type='set' id='v1'><vCard xmlns='vcard-temp'><FN>Bob Bauer</FN><NICKNAME>bb</NICKNAME></vCard></iq>");
  ASSERT_NE(bob->waitFor({"id=\"v1\"", "type=\"result\""}), "");
  aliceOther->stop();

  ASSERT_NO_FATAL_FAILURE(logInAndStartChat());
  ContactListModel& model = session->contactModel();

  // The roster fills the model, in its group.
  ASSERT_TRUE(processEventsUntil([&] { return contact("bob") && contact("carol"); }, std::chrono::seconds(30)))
      << prosody.log();
  EXPECT_EQ(contact("bob")->firstGroup(), "Friends");
  ASSERT_TRUE(processEventsUntil([&] { return contact("bob")->state == ContactPresence::Available && contact("carol")->state == ContactPresence::Available; },
                                 std::chrono::seconds(30)));

  // A new note changes bob's row once. Carol's marker comes after bob's
  // repeated report on the same stream, so once it landed bob's repeat was
  // handled too.
  int bobRows = 0;
  QObject::connect(&model, &QAbstractItemModel::dataChanged, &receiver, [&](const QModelIndex& from) {
    if (model.contactAt(from) && model.contactAt(from)->jabberId == jid("bob")) ++bobRows;
  });
  bob->send("<presence><status>at lunch</status></presence>");
  ASSERT_TRUE(processEventsUntil([&] { return contact("bob")->statusNote == "at lunch"; }, std::chrono::seconds(30)));
  bob->send("<presence><status>at lunch</status></presence>");
  carol->send("<presence><status>marker 1</status></presence>");
  ASSERT_TRUE(processEventsUntil([&] { return contact("carol")->statusNote == "marker 1"; }, std::chrono::seconds(30)));
  EXPECT_EQ(bobRows, 1);

  // A burst of 500 presence stanzas: every one reaches the handlers, the
  // synchronisations run at most one per tick and the queue stays bounded.
  int burstSeen = 0;
  QObject::connect(&controller->events(), &EngineEvents::presenceEvent, &receiver, [&](const PresenceEvent& e) {
    if (e.userId == jid("bob") && e.statusNote && e.statusNote->startsWith("burst ")) ++burstSeen;
  });
  ContactUpdateQueue& queue = services->queue();
  const int ticksBefore = queue.syncTicks();
  const int runsBefore = queue.syncsRun();
  std::string burst;
  for (int i = 0; i < 500; ++i) burst += "<presence><status>burst " + std::to_string(i) + "</status></presence>";
  bob->send(burst);
  ASSERT_TRUE(processEventsUntil([&] { return burstSeen == 500 && contact("bob")->statusNote == "burst 499"; },
                                 std::chrono::seconds(60)))
      << burstSeen << " " << contact("bob")->statusNote.toStdString();
  const int ticks = queue.syncTicks() - ticksBefore;
  const int runs = queue.syncsRun() - runsBefore;
  EXPECT_GE(runs, 1);
  EXPECT_LE(runs, ticks);
  EXPECT_LE(queue.mostSyncQueued(), ContactUpdateQueue::kMaxSyncQueued);
  EXPECT_LT(runs, 500);
  std::cout << "burst of 500: " << runs << " synchronisations in " << ticks << " ticks, at most "
            << queue.mostSyncQueued() << " waiting\n";

  // Bob's vCard lands in the cache and its file.
  ProfileCache& profiles = services->profiles();
  profiles.refreshProfileForUserId(jid("bob"));
  const QString file = profiles.filePathForUserId(jid("bob"));
  EXPECT_TRUE(file.startsWith(QFile::decodeName(QByteArray::fromStdString(platform::cacheFolder())) +
                              "/profiles/alice/"))
      << file.toStdString();
  ASSERT_TRUE(processEventsUntil(
      [&] {
        const auto p = profiles.profileForUserId(jid("bob"));
        return p && p->value("full_name") == "Bob Bauer";
      },
      std::chrono::seconds(30)));
  EXPECT_TRUE(QFileInfo::exists(file));
  EXPECT_EQ(contact("bob")->nameSort, "Bob Bauer");
}

}  // namespace
}  // namespace velto

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
