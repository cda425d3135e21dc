// The engine object's chat side against the service simulator (login values),
// prosody and slixmpp as the other party: the XMPP user agent starts with the
// login's chat values, roster, presence and messages go through the engine's
// operations and listeners, bad ids are refused, a start during the shutdown
// is refused and one after it logs in again, and the engine goes while connected.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/Digest.h"
#include "base/Random.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/core/KorvaneListeners.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/SslOpsHelper.h"
#include "engine/xmpp/XMPPUserAgent.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/service/ServiceSimulator.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/integration/xmpp/EngineEventLines.h"
#include "tests/support/EngineSimulator.h"
#include "tests/support/TestPatternCamera.h"

namespace korvane {
namespace {

// Client events; one of them can be held on the thread that fires it.
class ClientEventLog : public KorvaneClientEventListener {
 public:
  bool fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned slot) override {
    std::unique_lock<std::mutex> lock(mMutex);
    mEvents.emplace_back(event, slot);
    mCv.notify_all();
    if (mHolding && event == mHoldAt) mCv.wait_for(lock, std::chrono::seconds(20), [&] { return mReleased; });
    return false;
  }
  void holdAt(KORV_CLIENT_EVENT_TYPE event) {
    std::lock_guard<std::mutex> lock(mMutex);
    mHoldAt = event;
    mHolding = true;
    mReleased = false;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mMutex);
    mHolding = false;
    mReleased = true;
    mCv.notify_all();
  }
  bool waitFor(KORV_CLIENT_EVENT_TYPE event, int times = 1, int ms = 20000) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      int n = 0;
      for (const auto& [e, slot] : mEvents) n += e == event;
      return n >= times;
    });
  }
  // The slots of the events of the kind so far, in order.
  std::vector<unsigned> slotsOf(KORV_CLIENT_EVENT_TYPE event) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<unsigned> slots;
    for (const auto& [e, slot] : mEvents) {
      if (e == event) slots.push_back(slot);
    }
    return slots;
  }
  // The event fired for this slot (the same kind for other slots does not count).
  bool waitForSlot(KORV_CLIENT_EVENT_TYPE event, unsigned slot, int ms = 20000) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const auto& [e, s] : mEvents) {
        if (e == event && s == slot) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCv;
  std::vector<std::pair<KORV_CLIENT_EVENT_TYPE, unsigned>> mEvents;
  KORV_CLIENT_EVENT_TYPE mHoldAt = KORVCET_XMPP_ASYNC_CLEANUP_DONE;
  bool mHolding = false;
  bool mReleased = false;
};

class Profiles : public KorvaneXML::Contact::KorvaneProfilePairReceiver {
 public:
  void profileReceived(bool failed, const std::string& error, const KorvaneXML::Contact::ProfilePair& pair) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mResults.push_back(failed ? "failed " + error
                              : "ok " + (pair.getProfile() ? pair.getProfile()->avatar.hash : std::string("-")));
    mCv.notify_all();
  }
  std::string next(int ms = 15000) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !mResults.empty(); })) return "none";
    std::string r = mResults.front();
    mResults.erase(mResults.begin());
    return r;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCv;
  std::vector<std::string> mResults;
};

bool startXmppOn(CKorvaneAPI& api, char* err, char* resource, int size = 64) {
  return api.startXmppUserAgent(resource, size, true, err, nullptr, nullptr, nullptr, KORVPS_ONLINE, "here", 0);
}

class EngineXmpp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testbed::ProsodyServer::installed()) GTEST_SKIP() << "prosody is not installed";
    if (!testbed::SlixPeer::installed()) GTEST_SKIP() << "python3-slixmpp is not installed";
    password = base::Random::getRandomHex(8);
    for (const char* user : {"bob", "carol"}) {
      ASSERT_TRUE(prosody.addUser(user, std::string(user) + "-secret")) << prosody.error();
    }
    ASSERT_TRUE(prosody.addUser("alice", password)) << prosody.error();
    ASSERT_TRUE(prosody.start()) << prosody.error();
    startSimulator("127.0.0.1:" + std::to_string(prosody.port()), prosody.realm());
  }
  void startSimulator(const std::string& servers, const std::string& realm) {
    if (sim) sim->stop();
    const std::string config = "account alice " + password + "\n" + "login memory:string:XMPPVariant " + servers +
                               "\n" + "login memory:string:XMPPRealm " + realm + "\n" +
                               "login memory:string:ZavFileTransferVariant 127.0.0.1:7777\n";
    ASSERT_NO_FATAL_FAILURE(testsupport::startEngineSimulator(config, sim));
  }
  void TearDown() override {
    api.reset();
    testsupport::stopEngineSimulator(sim);
  }
  // A new engine object with the listeners, logged in to the simulator.
  void makeEngine() {
    api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
    char err[256] = {};
    ASSERT_FALSE(api->addClientEventListener(&client, err)) << err;
    lines = std::make_unique<EngineEventLines>(*api->getEventListeners());
    ASSERT_FALSE(CKorvaneAPI::setPropertyValue("xmpp::security::tls_ca_file", prosody.caFile().c_str(), err));
    bool failed = true;
    api->userLoginEx("alice", password.c_str(), &failed, err);
    ASSERT_FALSE(failed) << err;
  }
  bool startXmpp(char* err, char* resource, int size = 64) { return startXmppOn(*api, err, resource, size); }

  testbed::ProsodyServer prosody;
  std::unique_ptr<testbed::ServiceSimulator> sim;
  std::string password;
  ClientEventLog client;
  std::unique_ptr<EngineEventLines> lines;
  std::unique_ptr<CKorvaneAPI> api;
};

// The video a foreign client sees in alice's presence follows her capture
// devices: with the test pattern chosen as her camera "video-sip" is named;
// with no pattern and no camera on the machine her presence names voice alone.
TEST_F(EngineXmpp, PresenceNamesVideoOnlyWithACamera) {
  struct Case {
    const char* name;
    bool patternChosen;
  };
  const Case cases[] = {{"pattern chosen", true}, {"no camera", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestPatternCamera camera(c.patternChosen);
    const std::string realm = prosody.realm();
    testbed::SlixPeer bob;
    ASSERT_TRUE(bob.start("bob@" + realm + "/a", "bob-secret", prosody.port(), prosody.caFile())) << bob.error();
    bob.send("<presence/>");
    makeEngine();
    if (!c.patternChosen && api->hasSupportedVideoCaptureDevice(0)) {
      std::cout << "[ skipped  ] no camera: this machine has one\n";
      continue;
    }
    EXPECT_EQ(api->hasSupportedVideoCaptureDevice(0), c.patternChosen);
    char err[256] = {};
    char resource[64] = "desk";
    ASSERT_FALSE(startXmpp(err, resource)) << err << prosody.log();
    EXPECT_TRUE(client.waitFor(KORVCET_XMPP_CLIENT_REGISTERED));
    EXPECT_EQ(api->canSendVideo(0), c.patternChosen);
    if (&c == &cases[0]) {
      // Each sees the other from then on: bob approves alice's request and asks back.
      ASSERT_FALSE(api->presenceSubscribe("bob", err, 0)) << err;
      EXPECT_NE(bob.waitFor({"type=\"subscribe\"", "alice@" + realm}), "");
      bob.send("<presence to='alice@" + realm + "' type='subscribed'/>");
      bob.send("<presence to='alice@" + realm + "' type='subscribe'/>");
    }
    const std::string presence = bob.waitFor({"from=\"alice@" + realm, "voice-sip"});
    ASSERT_NE(presence, "") << testing::PrintToString(bob.received());
    EXPECT_EQ(presence.find("video-sip") != std::string::npos, c.patternChosen) << presence;
    api.reset();
  }
}

TEST_F(EngineXmpp, ChatThroughTheEngineThenShutdownAndStartAgain) {
  const std::string realm = prosody.realm();
  testbed::SlixPeer bob, carol;
  ASSERT_TRUE(bob.start("bob@" + realm + "/a", "bob-secret", prosody.port(), prosody.caFile())) << bob.error();
  ASSERT_TRUE(carol.start("carol@" + realm + "/c", "carol-secret", prosody.port(), prosody.caFile()))
      << carol.error();
  bob.send("<presence/>");
  carol.send("<presence/>");
  makeEngine();
  char err[256] = {};

  // Before the start every operation says so.
  EXPECT_TRUE(api->sendMessage("bob", "hi", err, false, 0));
  EXPECT_STREQ(err, "cannot call this function before calling startXmppUserAgent( ... )");
  EXPECT_TRUE(api->addContact("bob@" + realm, "", {}, "", err, 0, false));
  EXPECT_STREQ(err, "user agent not running to make this call");
  EXPECT_TRUE(api->isNonJabberId("x@y", err, 0));
  char small[31] = {};
  EXPECT_TRUE(startXmpp(err, small, sizeof small));
  EXPECT_STREQ(err, "resource id buffer is null or too small");

  char resource[64] = "desk";
  ASSERT_FALSE(startXmpp(err, resource)) << err << prosody.log();
  EXPECT_STREQ(resource, "Velto5desk");
  EXPECT_TRUE(api->isXmppUserAgentStarted(0));
  EXPECT_TRUE(lines->next("roster 0"));
  EXPECT_TRUE(client.waitFor(KORVCET_XMPP_CLIENT_REGISTERED));
  EXPECT_TRUE(startXmpp(err, resource));
  EXPECT_STREQ(err, "XMPP UA Already running!");
  EXPECT_TRUE(api->startXmppUserAgent(resource, 64, true, err, "u", "u", "p", KORVPS_ONLINE, "", 1, "127.0.0.1",
                                      realm.c_str()));
  EXPECT_STREQ(err, "secondary UA jabber support disabled");

  // Subscriptions: capitals lower-cased, our own id refused.
  EXPECT_TRUE(api->presenceSubscribe("alice", err, 0));
  EXPECT_STREQ(err, "you cannot add yourself as your buddy!");
  ASSERT_FALSE(api->presenceSubscribe("Bob", err, 0, nullptr, "let me see")) << err;
  EXPECT_NE(bob.waitFor({"type=\"subscribe\"", "alice@" + realm, "let me see"}), "");
  bob.send("<presence to='alice@" + realm + "' type='subscribed'/>");
  EXPECT_TRUE(lines->next("buddy bob@" + realm + "/ 12 ''")) << lines->all();
  EXPECT_TRUE(lines->next("buddy bob@" + realm + "/a 1 ''")) << lines->all();
  // Bob asks back: we asked for his, so it is approved on its own.
  bob.send("<presence to='alice@" + realm + "' type='subscribe'/>");
  EXPECT_TRUE(lines->next("buddy bob@" + realm + "/ 10 ''")) << lines->all();
  EXPECT_NE(bob.waitFor({"type=\"subscribed\"", "alice@" + realm}), "");

  // Messages: the scheme goes, the realm comes; the size limit.
  ASSERT_FALSE(api->sendMessage("xmpp:bob", "hello bob", err, false, 0)) << err;
  EXPECT_NE(bob.waitFor({"hello bob</body>", "to=\"bob@" + realm + "\""}), "");
  const std::string most(CKorvaneAPI::kMaxMessageBytes, 'x');
  EXPECT_FALSE(api->sendMessage(("bob@" + realm).c_str(), most.c_str(), err, false, 0)) << err;
  EXPECT_NE(bob.waitFor({most + "</body>"}), "");
  EXPECT_TRUE(api->sendMessage("bob", (most + "x").c_str(), err, false, 0));
  EXPECT_STREQ(err, "message size too big!");
  ASSERT_FALSE(api->sendChatState(KORVCS_COMPOSING, "bob", err, false, 0)) << err;
  EXPECT_NE(bob.waitFor({"composing"}), "");
  bob.send("<message to='alice@" + realm + "' type='chat'><body>hi alice</body></message>");
  EXPECT_TRUE(lines->next("im 1 bob@" + realm + "/a hi alice")) << lines->all();
  ASSERT_FALSE(api->setPresenceState(KORVPS_ON_THE_PHONE, err, "x", 0)) << err;
  EXPECT_NE(bob.waitFor({"On the Phone"}), "");
  // A directed presence to someone who does not see us.
  ASSERT_FALSE(api->setPresenceState(KORVPS_AWAY, err, "brb", 0, "carol")) << err;
  EXPECT_NE(carol.waitFor({"<show>away</show>", "brb", "to=\"carol@" + realm + "\""}), "");
  EXPECT_TRUE(api->setPresenceState(KORVPS_AWAY, err, "", 1));
  EXPECT_STREQ(err, "cannot call this function before calling startXmppUserAgent( ... )");
  EXPECT_TRUE(api->joinMUC("den", err, nullptr, 0, 0, 0, 0, 0));
  EXPECT_STREQ(err, "cannot call this function before UA fires KORVCET_CLIENT_REGISTERED");

  // Contacts: the nickname defaults to the user part; bad ids are refused
  // before anything goes out.
  KorvaneXML::Contact::GroupList groups;
  groups.push_back(std::string("Friends"));
  ASSERT_FALSE(api->addContact("carol@" + realm, "", groups, "hi carol", err, 0, false)) << err;
  EXPECT_NE(carol.waitFor({"type=\"subscribe\"", "hi carol"}), "");
  EXPECT_TRUE(lines->next("roster 1 carol@" + realm + ":3")) << lines->all();
  const struct {
    const char* scenario;
    std::function<bool()> call;
    const char* text;
  } bad[] = {
      {"blank in the user", [&] { return api->addContact("bad user@" + realm, "", {}, "", err, 0, false); },
       "invalid jid: addBuddy(): "},
      {"slash in the user", [&] { return api->presenceSubscribe("a/b", err, 0); }, "invalid jid: subscribe(): "},
      {"domain that is no name", [&] { return api->removeContact("bob@ex ample", err, 0); },
       "invalid jid: removeBuddy(): "},
      {"quote in the user", [&] { return api->updateContact("o'hara@" + realm, "", {}, err, 0); },
       "invalid jid: updateBuddy(): "},
      {"nothing at all", [&] { return api->removeContact("", err, 0); }, "failed to parse jid"},
      {"markup in the domain", [&] { return api->presenceUnsubscribe("bob", err, 0, "x<y>"); },
       "invalid jid: unsubscribe(): "},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.scenario);
    EXPECT_TRUE(c.call());
    EXPECT_STREQ(err, c.text);
  }
  ASSERT_FALSE(api->removeContact("carol@" + realm, err, 0)) << err;
  EXPECT_TRUE(lines->next("roster 2 carol@" + realm + ":1")) << lines->all();

  // Phone-book ids.
  const std::string pseudo = api->getUniqueNonJabberId(0);
  EXPECT_EQ(pseudo.size(), 36 + std::strlen("@phonebook.") + realm.size()) << pseudo;
  EXPECT_EQ(pseudo.substr(36), "@phonebook." + realm);
  EXPECT_EQ(pseudo[14], '4');
  EXPECT_TRUE(api->isNonJabberId(pseudo, err, 0));
  EXPECT_FALSE(api->isNonJabberId("bob@" + realm, err, 0));

  // Our profile with an avatar: its hash goes into our presence; the stored
  // card comes back through the receiver.
  KorvaneXML::Contact::Profile profile;
  profile.jabber_id = "alice@" + realm;
  profile.name.full_name = "Alice";
  profile.avatar.type = "image/png";
  profile.avatar.data = "AAEC";  // 00 01 02
  Profiles profiles;
  EXPECT_TRUE(api->updateProfile("Alice@" + realm, profile, &profiles, err, 0));
  EXPECT_STREQ(err, "jid does not match the jid in profile");
  ASSERT_FALSE(api->updateProfile("alice@" + realm, profile, &profiles, err, 0)) << err;
  const std::string hash = base::sha1Hex(std::string("\x00\x01\x02", 3));
  EXPECT_EQ(profiles.next(), "ok " + hash);
  EXPECT_NE(bob.waitFor({"<photo>" + hash + "</photo>"}), "");
  ASSERT_FALSE(api->downloadProfile("", &profiles, err, 0)) << err;
  EXPECT_EQ(profiles.next(), "ok " + hash);

  // Shutdown while connected, held inside: a start meanwhile is refused; after
  // the clean-up a start logs in again.
  client.holdAt(KORVCET_XMPP_CLIENT_UNREGISTERED);
  EXPECT_FALSE(api->shutdownXmppUserAgent(err, 0)) << err;
  ASSERT_TRUE(client.waitFor(KORVCET_XMPP_CLIENT_UNREGISTERED));
  EXPECT_TRUE(startXmpp(err, resource));
  EXPECT_STREQ(err, "XMPP UA shutting down. Wait for ASYNC cleanup before calling startXmppUserAgent() again!");
  EXPECT_TRUE(api->sendMessage("bob", "late", err, false, 0));
  EXPECT_STREQ(err, "cannot call this function before calling startXmppUserAgent( ... )");
  // Slots 1-4 never started: while slot 0's shutdown is held they report
  // nothing, so the first clean-up event is the primary's and a start on it works.
  client.release();
  ASSERT_TRUE(client.waitFor(KORVCET_XMPP_ASYNC_CLEANUP_DONE));
  EXPECT_EQ(client.slotsOf(KORVCET_XMPP_ASYNC_CLEANUP_DONE), std::vector<unsigned>{0});
  EXPECT_NE(bob.waitFor({"type=\"unavailable\"", "alice@" + realm}), "");
  EXPECT_FALSE(api->isXmppUserAgentStarted(0));
  EXPECT_EQ(api->GetXmppUserAgent(0), nullptr);

  std::strcpy(resource, "desk");
  ASSERT_FALSE(startXmpp(err, resource)) << err;
  // Both see each other now.
  EXPECT_TRUE(lines->next("roster 0 bob@" + realm + ":10")) << lines->all();
  EXPECT_TRUE(client.waitFor(KORVCET_XMPP_CLIENT_REGISTERED, 2));
  // The engine goes while connected.
  api.reset();
  EXPECT_NE(bob.waitFor({"type=\"unavailable\"", "alice@" + realm}), "");
}

TEST_F(EngineXmpp, StartFailuresLeaveNoAgent) {
  char err[256] = {};
  char resource[64] = {};
  const struct {
    const char* scenario;
    std::string servers, realm, text;
  } cases[] = {
      {"realm that is no domain name", "127.0.0.1:" + std::to_string(prosody.port()), "velto test",
       "invalid xmpp realm"},
      {"no address", "", prosody.realm(), "KorvaneDNS failed!"},
      {"nobody listening", "127.0.0.1:9", prosody.realm(), "could not connect to any xmpp server"},
      {"a server for another realm", "127.0.0.1:" + std::to_string(prosody.port()), "other.test",
       "xmpp login failed"},  // prosody's stream error: host-unknown
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    startSimulator(c.servers, c.realm);
    makeEngine();
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_TRUE(startXmpp(err, resource));
      EXPECT_EQ(std::string(err).substr(0, c.text.size()), c.text);
      EXPECT_FALSE(api->isXmppUserAgentStarted(0));
      EXPECT_EQ(api->GetXmppUserAgent(0), nullptr);
    }
    // Its shutdown still ends as every other one: one clean-up, slot 0's.
    const std::size_t before = client.slotsOf(KORVCET_XMPP_ASYNC_CLEANUP_DONE).size();
    EXPECT_FALSE(api->shutdownXmppUserAgent(err, 0)) << err;
    ASSERT_TRUE(client.waitFor(KORVCET_XMPP_ASYNC_CLEANUP_DONE, static_cast<int>(before) + 1));
    api.reset();  // joins the shutdown: every event it had to give is in
    EXPECT_EQ(client.slotsOf(KORVCET_XMPP_ASYNC_CLEANUP_DONE), std::vector<unsigned>(before + 1, 0));
  }
}

// After the agent's first start, in whatever state it is: its shutdown ends
// with the clean-up event, once per agent made. A second shutdown reports
// nothing; the next start (it fails here) made an agent that owes one again.
void expectOneCleanUpPerAgent(CKorvaneAPI& api, ClientEventLog& client, const std::string& prosodyLog) {
  char err[256] = {};
  char resource[64] = {};
  EXPECT_FALSE(api.shutdownXmppUserAgent(err, 0)) << err;
  ASSERT_TRUE(client.waitFor(KORVCET_XMPP_ASYNC_CLEANUP_DONE)) << prosodyLog;
  EXPECT_FALSE(api.shutdownXmppUserAgent(err, 0)) << err;
  // The start joins the second shutdown first: whatever it fired is in.
  EXPECT_TRUE(startXmppOn(api, err, resource));
  EXPECT_EQ(client.slotsOf(KORVCET_XMPP_ASYNC_CLEANUP_DONE), std::vector<unsigned>{0});
  EXPECT_FALSE(api.shutdownXmppUserAgent(err, 0)) << err;
  ASSERT_TRUE(client.waitFor(KORVCET_XMPP_ASYNC_CLEANUP_DONE, 2));
}

// The service takes the login and the chat server refuses its password (the
// application's logout used to wait for this clean-up until its deadline).
TEST_F(EngineXmpp, ShutdownAfterARefusedChatLoginEndsWithTheCleanUp) {
  password += "-not-the-chat-one";
  startSimulator("127.0.0.1:" + std::to_string(prosody.port()), prosody.realm());
  makeEngine();
  char err[256] = {};
  char resource[64] = {};
  EXPECT_TRUE(startXmpp(err, resource));
  EXPECT_EQ(std::string(err).substr(0, 17), "xmpp login failed") << err;
  EXPECT_EQ(api->GetXmppUserAgent(0), nullptr);
  ASSERT_NO_FATAL_FAILURE(expectOneCleanUpPerAgent(*api, client, prosody.log()));
  api.reset();
  EXPECT_EQ(client.slotsOf(KORVCET_XMPP_ASYNC_CLEANUP_DONE), (std::vector<unsigned>{0, 0}));
  EXPECT_TRUE(client.slotsOf(KORVCET_XMPP_CLIENT_REGISTERED).empty());
}

// The chat server went away after the login: the agent is still in the slot,
// disconnected.
TEST_F(EngineXmpp, ShutdownAfterTheStreamDroppedEndsWithTheCleanUp) {
  makeEngine();
  char err[256] = {};
  char resource[64] = {};
  ASSERT_FALSE(startXmpp(err, resource)) << err << prosody.log();
  ASSERT_TRUE(client.waitFor(KORVCET_XMPP_CLIENT_REGISTERED));
  prosody.stop();
  ASSERT_TRUE(client.waitFor(KORVCET_XMPP_CLIENT_UNREGISTERED));
  ASSERT_NE(api->GetXmppUserAgent(0), nullptr);
  ASSERT_NO_FATAL_FAILURE(expectOneCleanUpPerAgent(*api, client, prosody.log()));
  api.reset();
  EXPECT_EQ(client.slotsOf(KORVCET_XMPP_ASYNC_CLEANUP_DONE), (std::vector<unsigned>{0, 0}));
  EXPECT_EQ(client.slotsOf(KORVCET_XMPP_CLIENT_REGISTERED), std::vector<unsigned>{0});
}

// A chat server that takes the connection and never answers: the start waits
// for a login that does not come. The shutdown asked meanwhile ends that wait
// (it used to last the whole login deadline) and the clean-up comes once.
TEST_F(EngineXmpp, ShutdownWhileTheLoginIsUnderWayEndsItWithTheCleanUp) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  startSimulator("127.0.0.1:" + std::to_string(ntohs(address.sin_port)), prosody.realm());
  makeEngine();

  char startErr[256] = {};
  char resource[64] = {};
  bool startFailed = false;
  std::thread start([&] { startFailed = startXmpp(startErr, resource); });
  // The agent is in the slot before it connects: once connected, it waits.
  pollfd waiting{listener, POLLIN, 0};
  const bool connected = ::poll(&waiting, 1, 20000) == 1;
  const int peer = connected ? ::accept(listener, nullptr, nullptr) : -1;
  char err[256] = {};
  EXPECT_FALSE(api->shutdownXmppUserAgent(err, 0)) << err;
  start.join();
  EXPECT_TRUE(connected);
  EXPECT_TRUE(startFailed);
  EXPECT_STREQ(startErr, "xmpp user agent shutting down: startUa(): ");
  EXPECT_TRUE(client.waitFor(KORVCET_XMPP_ASYNC_CLEANUP_DONE));
  // The forced shutdown a failed start is followed by reports nothing more.
  EXPECT_FALSE(api->shutdownXmppUserAgent(err, 0)) << err;
  api.reset();
  EXPECT_EQ(client.slotsOf(KORVCET_XMPP_ASYNC_CLEANUP_DONE), std::vector<unsigned>{0});
  if (peer >= 0) ::close(peer);
  ::close(listener);
}

}  // namespace
}  // namespace korvane
