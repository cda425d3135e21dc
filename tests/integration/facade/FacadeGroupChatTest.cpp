// Group chat through the facade, as the application drives it: one facade in
// this process, logged in at the service simulator, registered at kamailio
// and on prosody's conference component (the testbed of the facade peers),
// with slixmpp as the other occupant. A room made through the facade is open
// to others, the nickname is the application's, and room messages name their
// sender by nickname.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/facade/Korvane.h"
#include "engine/facade/KorvaneNotifications.h"
#include "engine/net/TransportUtils.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/SslOpsHelper.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/platform/TempFolder.h"

namespace korvane {
namespace {

// The facade's notifications of one name, waited for by content.
class Posted {
 public:
  Posted(const Korvane& facade, const char* name)
      : mId(Korvane::notificationCenter().addObserver(name, &facade, [this](const Notification& n) {
          std::lock_guard<std::mutex> lock(mMutex);
          mSeen.push_back(n.userInfo);
          mCv.notify_all();
        })) {}
  ~Posted() { Korvane::notificationCenter().removeObserver(mId); }

  // The first one not yet taken that matches; null when none came in time.
  Value next(const std::function<bool(const Value&)>& match, int ms = 15000) {
    std::unique_lock<std::mutex> lock(mMutex);
    Value found;
    mCv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (auto it = mSeen.begin() + static_cast<long>(mTaken); it != mSeen.end(); ++it) {
        if (match(*it)) {
          found = *it;
          mTaken = static_cast<size_t>(it - mSeen.begin()) + 1;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::string all() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::string text;
    for (const auto& v : mSeen) text += v.describe() + "\n";
    return text;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCv;
  std::vector<Value> mSeen;
  size_t mTaken = 0;
  NotificationCenter::ObserverId mId;
};

bool has(const Value& v, const char* key, const Value& want) {
  const Value* got = v.find(key);
  return got && *got == want;
}

class FacadeGroupChat : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testbed::FacadeTestbed::kamailioInstalled()) GTEST_SKIP() << "kamailio is not installed";
    if (!testbed::FacadeTestbed::prosodyInstalled()) GTEST_SKIP() << "prosody is not installed";
    if (!testbed::FacadeTestbed::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
    if (!testbed::SlixPeer::installed()) GTEST_SKIP() << "python3-slixmpp is not installed";
    servers = std::make_unique<testbed::FacadeTestbed>(dir.path());
    std::string error;
    ASSERT_TRUE(servers->start(error)) << error;
    // What velto-facade-peer's options set for its process.
    SslOpsHelper::setProvisioningHost(option("--provisioning"));
    HttpsClient::setCaFile(option("--ca"));
    TransportUtils::setReachabilityHost(option("--reachability"));
  }
  std::string option(const std::string& name) const {
    const auto options = servers->peerOptions();
    for (size_t i = 0; i + 1 < options.size(); ++i) {
      if (options[i] == name) return options[i + 1];
    }
    return "";
  }
  void TearDown() override {
    facade.reset();
    HttpsClient::setCaFile("");
    if (servers) servers->stop();
  }

  // Bob enters the room once; the room's answer to him.
  std::string bobEnters(testbed::SlixPeer& bob, const std::string& room) {
    bob.send("<presence to='" + room + "/Bob'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    return bob.waitFor({"from=\"" + room + "/Bob\""});
  }

  TempFolder dir;
  std::unique_ptr<testbed::FacadeTestbed> servers;
  std::unique_ptr<Korvane> facade;
};

TEST_F(FacadeGroupChat, RoomsMadeThroughTheFacadeAreOpenWithTheApplicationsNickname) {
  const testbed::ProsodyServer& prosody = *servers->prosody();
  facade = std::make_unique<Korvane>("Velto5", "5.0.1", 7, "ref");
  ASSERT_TRUE(facade->hasEngine());
  Posted muc(*facade, KorvaneMultiUserChatNotification);
  Posted made(*facade, KorvaneMultiUserChatNotification);  // for the plain join to wait on
  Posted im(*facade, KorvaneInstantMessageNotification);
  Posted client(*facade, KorvaneClientEventNotification);
  Korvane::ErrorOut error;
  for (const auto& [key, value] : servers->peerProperties()) {
    ASSERT_TRUE(facade->setPropertyValue(key, value, &error)) << *error;
  }
  Value response;
  ASSERT_TRUE(facade->userLogin(servers->alice().user, servers->alice().password, Value(), &response, &error))
      << *error;
  // Rooms are for a registered primary account.
  const int sipPort = testbed::freePort();
  const int audio = 20000 + 4 * (sipPort % 2000);
  ASSERT_TRUE(facade->startSipUserAgent(static_cast<uint16_t>(sipPort), static_cast<uint16_t>(audio),
                                        static_cast<uint16_t>(audio + 10), 0, std::nullopt, std::nullopt,
                                        std::nullopt, &error))
      << error.value_or("-") << servers->logs();
  ASSERT_FALSE(client.next([](const Value& v) { return has(v, "event", 5) && has(v, "userAgentId", 0); }, 30000)
                   .isNull())
      << client.all() << servers->logs();
  ASSERT_TRUE(facade->startXmppUserAgentWithState(1, "here", &error)) << *error << servers->logs();

  testbed::SlixPeer bob;
  ASSERT_TRUE(bob.start(servers->bob().user + "@" + prosody.realm() + "/a", servers->bob().password, prosody.port(),
                        prosody.caFile()))
      << bob.error();

  struct Case {
    const char* scenario;
    std::string room;  // the id handed to the facade
    std::string nickname;
    std::function<bool()> open;  // makes the room and has it configured
  };
  const Case cases[] = {
      {"made in one step", "lounge", "Alice",
       [&] { return facade->createMultiUserChat("lounge", std::string("Alice"), &error); }},
      {"joined by its full id, then configured", "den@" + prosody.mucDomain(), "Al",
       [&] {
         const std::string den = "den@" + prosody.mucDomain();
         if (!facade->joinMultiUserChat(den, &error, std::string("Al"))) return false;
         // Made for us: the server says so before we configure it.
         if (made.next([&](const Value& v) { return has(v, "mucId", den) && has(v, "statusCodeOrReason", "201"); })
                 .isNull()) {
           return false;
         }
         return facade->acceptMultiUserChatDefaultConfiguration(den, &error);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const std::string room = c.room.find('@') == std::string::npos ? c.room + "@" + prosody.mucDomain() : c.room;
    ASSERT_TRUE(c.open()) << error.value_or("-");
    const Value self = muc.next([&](const Value& v) {
      return has(v, "mucId", room) && has(v, "nickname", c.nickname) && has(v, "mucEvent", 0);
    });
    EXPECT_FALSE(self.isNull()) << muc.all();
    // Our own room message comes back after the server has handled what we
    // sent before it (the configuration), and names us by nickname.
    ASSERT_TRUE(facade->sendMessage("ready", std::nullopt, room, &error)) << *error;
    EXPECT_FALSE(im.next([&](const Value& v) {
                     return has(v, "message", "ready") && has(v, "userId", c.nickname) && has(v, "chatId", room) &&
                            has(v, "type", 3);
                   }).isNull())
        << im.all();

    // Open: Bob gets in at his first try and is seen by his nickname.
    const std::string answer = bobEnters(bob, room);
    EXPECT_EQ(answer.find("type=\"error\""), std::string::npos) << answer;
    EXPECT_FALSE(
        muc.next([&](const Value& v) { return has(v, "mucId", room) && has(v, "nickname", "Bob"); }).isNull())
        << muc.all();
    bob.send("<message to='" + room + "' type='groupchat'><body>hi all</body></message>");
    EXPECT_FALSE(im.next([&](const Value& v) {
                     return has(v, "message", "hi all") && has(v, "userId", "Bob") && has(v, "chatId", room);
                   }).isNull())
        << im.all();

    ASSERT_TRUE(facade->leaveMultiUserChat(c.room, &error, c.nickname)) << *error;
    EXPECT_FALSE(bob.waitFor({"from=\"" + room + "/" + c.nickname + "\"", "type=\"unavailable\""}).empty());
  }
}

}  // namespace
}  // namespace korvane
