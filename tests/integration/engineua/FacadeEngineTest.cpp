// The facade over an engine that logged in to the service simulator and
// registered with kamailio, driven and observed only as the application
// will: operations and their results, notifications.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/api/KorvaneAPI.h"
#include "engine/facade/Korvane.h"
#include "engine/facade/KorvaneEngine.h"
#include "engine/facade/KorvaneNotifications.h"
#include "engine/service/KorvaneXMLConference.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/engine/nat/ScopedNetProperty.h"
#include "tests/integration/engineua/EngineTestbed.h"
#include "tests/integration/sip/PeerProcess.h"

namespace korvane {
namespace {

class FacadeEngine : public ::testing::Test, protected enginetest::EngineTestbed {
 protected:
  void SetUp() override {
    if (testpeer::findProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    enginetest::ServiceLogin login;
    login.locations = {"198.51.100.7 memory:string:City Springfield"};
    ASSERT_NO_FATAL_FAILURE(startServers(login));
    auto engine = makeKorvaneEngine("Velto5", 7, "ref", "5.0.1");
    ASSERT_TRUE(engine);
    api = engine->api();
    facade = std::make_unique<Korvane>(std::move(engine));
    observer = Korvane::notificationCenter().addObserver("", facade.get(), [this](const Notification& n) {
      std::lock_guard<std::mutex> lock(mutex);
      posted.push_back(n);
      changed.notify_all();
    });
    char err[CKorvaneAPI::kErrSize] = "";
    ASSERT_FALSE(api->setSoundDevice("null:", "null:", err)) << err;
    Korvane::ErrorOut error;
    ASSERT_TRUE(facade->userLogin("alice", password, Value(), nullptr, &error)) << error.value_or("null");
    sipPort = static_cast<uint16_t>(testpeer::freePort());
    const auto audio = static_cast<uint16_t>(testpeer::freePort());
    ASSERT_TRUE(facade->startSipUserAgent(sipPort, audio, audio + 4, 0, std::nullopt, std::nullopt, std::nullopt,
                                          &error))
        << error.value_or("null");
    ASSERT_TRUE(waitFor(KorvaneClientEventNotification, static_cast<int>(KORVCET_SIP_CLIENT_REGISTERED))) << klog();
  }
  void TearDown() override {
    if (observer) Korvane::notificationCenter().removeObserver(observer);
    facade.reset();
    stopService();
  }

  // The user info of the first notification of that name with that "event"
  // (and that "callID" when given); null at the deadline.
  std::optional<Value> waitFor(const char* name, int event, const std::optional<std::string>& callId = std::nullopt,
                               std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex);
    std::optional<Value> found;
    changed.wait_for(lock, timeout, [&] {
      for (const auto& n : posted) {
        if (n.name != name || n.userInfo["event"] != Value(event)) continue;
        if (callId && n.userInfo["callID"] != Value(*callId)) continue;
        found = n.userInfo;
        return true;
      }
      return false;
    });
    return found;
  }

  // The border test's server (port 9) never answers: its wait is kept short.
  nattest::ScopedNetProperty quickBorderTest{NetProperties::kBorderAnswerWaitMs, "100"};
  std::unique_ptr<Korvane> facade;
  CKorvaneAPI* api = nullptr;
  uint16_t sipPort = 0;
  NotificationCenter::ObserverId observer = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Notification> posted;
};

// Scheduled rooms: the new room's id comes back, the room and the participant
// reach the service in their places, and a stream value no enumerator has is
// refused before anything is sent. Then the conference call's operations
// without a call.
TEST_F(FacadeEngine, ConferenceRoomsAndParticipants) {
  const Korvane::ConferenceTime start{2030, 6, 2, 10, 30}, stop{2031, 7, 3, 11, 45};
  Korvane::ErrorOut id = "stale", error;
  ASSERT_TRUE(facade->createConferenceRoom(&id, "weekly sync", KORVAMT_BROADCAST, KORVVIS_PRIVATE, start, stop,
                                           "5551234", true, &error))
      << error.value_or("null");
  EXPECT_EQ(error, std::optional<std::string>(""));
  ASSERT_TRUE(id && !id->empty());
  auto all = sim->requests();
  ASSERT_FALSE(all.empty());
  const struct {
    const char* name;
    const char* value;
  } sent[] = {{"proc", "createConferenceRoom"}, {"room_type", "BROADCAST"}, {"room_visibility", "PRIVATE"},
              {"start_year", "2030"}, {"start_month", "6"}, {"start_day", "2"}, {"start_hour", "10"},
              {"start_min", "30"}, {"stop_year", "2031"}, {"stop_month", "7"}, {"stop_day", "3"},
              {"stop_hour", "11"}, {"stop_min", "45"}, {"set_as_default", "1"}};
  for (const auto& p : sent) EXPECT_EQ(all.back().param(p.name), p.value) << p.name;

  ASSERT_TRUE(facade->updateConferenceRoom(*id, "daily sync", KORVAMT_STANDARD, KORVVIS_PUBLIC, start, stop, "",
                                           false, &error))
      << *error;
  EXPECT_EQ(sim->requests().back().param("conference_id"), *id);

  ASSERT_TRUE(facade->addConferenceParticipant(*id, "bob", KORVAME_STREAM_DUPLEX, KORVPERM_ALLOW, "bob@velto.test",
                                               "MODERATOR", true, &error))
      << *error;
  auto people = api->getXML(0)->GetConferenceParticipants(*id);
  ASSERT_TRUE(people);
  ASSERT_EQ(people->items().size(), 1u);
  EXPECT_EQ(people->items()[0].username, "bob");
  EXPECT_EQ(people->items()[0].email_address, "bob@velto.test");
  EXPECT_EQ(people->items()[0].participant_type, "MODERATOR");
  ASSERT_TRUE(facade->updateConferenceParticipant(*id, "bob", KORVAME_STREAM_RECEIVE, KORVPERM_DENY, "", "USER",
                                                  false, &error))
      << *error;
  EXPECT_EQ(sim->requests().back().param("rtp_stream"), "");

  sim->clearRequests();
  EXPECT_FALSE(facade->addConferenceParticipant(*id, "carol", 99, KORVPERM_ALLOW, "", "", false, &error));
  EXPECT_EQ(error, std::optional<std::string>("invalid rtp stream type"));
  EXPECT_TRUE(sim->requests().empty());

  ASSERT_TRUE(facade->removeConferenceParticipant(*id, "bob", &error)) << *error;
  EXPECT_FALSE(facade->removeConferenceParticipant(*id, "bob", &error));
  EXPECT_EQ(error, std::optional<std::string>("No such participant"));
  ASSERT_TRUE(facade->removeConferenceRoom(*id, &error)) << *error;
  EXPECT_FALSE(facade->removeConferenceRoom(*id, &error));
  EXPECT_EQ(error, std::optional<std::string>("No such room"));

  // The conference call: joining only needs the registered slot; moderation
  // needs a call in focus and says nothing more without one.
  EXPECT_TRUE(facade->joinConference(*id, &error));
  EXPECT_EQ(error, std::optional<std::string>(""));
  EXPECT_FALSE(facade->kickFromConference("bob", &error));
  EXPECT_EQ(error, std::optional<std::string>(""));
}

// An incoming call from SIPp (with a Subject and the caller's RemoteIP): its
// values come back on success whether or not an error pointer is given, the
// caller's location through the call in focus; answered through the facade,
// it ends when SIPp hangs up.
TEST_F(FacadeEngine, AnIncomingCallsValuesAndItsAnswer) {
  if (testpeer::findProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
  testpeer::PeerProcess sipp;
  ASSERT_TRUE(startSippPeer(sipp, "engine_uac_answered.xml", testpeer::freePort(),
                            "127.0.0.1:" + std::to_string(sipPort)));
  const auto incoming = waitFor(KorvaneSessionStateNotification, KORVSS_INCOMING_CALL);
  ASSERT_TRUE(incoming) << sippLog();
  const std::string callId = (*incoming)["callID"].toString();
  ASSERT_FALSE(callId.empty());

  for (const bool withError : {true, false}) {
    SCOPED_TRACE(withError ? "with an error pointer" : "without one");
    Korvane::ErrorOut subject, jabberId, user, host, error = "stale";
    Korvane::ErrorOut* errorOut = withError ? &error : nullptr;
    EXPECT_TRUE(facade->getIncomingSubject(&subject, callId, 0, errorOut));
    EXPECT_TRUE(facade->getIncomingXmppID(&jabberId, callId, 0, errorOut));
    EXPECT_TRUE(facade->getCallerID(&user, &host, callId, 0, errorOut));
    EXPECT_EQ(subject, std::optional<std::string>("from sipp"));
    EXPECT_EQ(jabberId, std::optional<std::string>("")) << "the INVITE names no chat id";
    EXPECT_EQ(user, std::optional<std::string>("Sipp Caller (sipp)"));
    EXPECT_EQ(host, std::optional<std::string>("127.0.0.1"));
    EXPECT_EQ(error, std::optional<std::string>(withError ? "" : "stale"));
  }

  Korvane::ErrorOut city, error;
  ASSERT_TRUE(facade->getLocationServiceValue("memory:string:City", &city, 0, &error)) << error.value_or("null");
  EXPECT_EQ(city, std::optional<std::string>("Springfield"));
  EXPECT_EQ(error, std::optional<std::string>(""));

  ASSERT_TRUE(facade->answerCall(callId, 0, &error)) << error.value_or("null");
  EXPECT_TRUE(waitFor(KorvaneSessionStateNotification, KORVSS_CONNECTED, callId)) << sippLog();
  EXPECT_TRUE(waitFor(KorvaneSessionStateNotification, KORVSS_TERMINATED, callId)) << sippLog();
  const auto status = sipp.waitExit(20000);
  ASSERT_TRUE(status) << sippLog();
  EXPECT_EQ(*status, 0) << sippLog();
}

}  // namespace
}  // namespace korvane
