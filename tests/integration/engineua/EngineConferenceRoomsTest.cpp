// The engine object's scheduled conference rooms against the service
// simulator, with the primary slot logged in and registered with kamailio.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/KorvaneAPI.h"
#include "engine/core/KorvaneListeners.h"
#include "engine/service/KorvaneXMLConference.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/engine/nat/ScopedNetProperty.h"
#include "tests/integration/engineua/EngineTestbed.h"
#include "tests/integration/sip/PeerProcess.h"

namespace korvane {
namespace {

// A room in June 2030, 10:30 to 11:45.
struct Schedule {
  // Start year, month, day, hour and minute come first, then the same five for the stop. The
  // helpers below pass v[0] to v[9] in this order, so v[0] reaches the service as start_year
  // "2030" and v[9] as stop_min "45".
  unsigned v[10] = {2030, 6, 1, 10, 30, 2030, 6, 1, 11, 45};
};

// Returns the engine's own result, where true means failure and err holds the reason. The new
// room's id is written to id, whose capacity is size. The fixed false is the set-as-default flag,
// which goes out as "0".
bool createRoom(CKorvaneAPI& api, char* id, unsigned size, const char* description, KORV_AUDIO_MUC_TYPE type,
                KORV_VISIBILITY visibility, char* err, unsigned slot = 0) {
  const Schedule s;
  return api.createConferenceRoomEx(id, size, description, type, visibility, s.v[0], s.v[1], s.v[2], s.v[3], s.v[4],
                                    s.v[5], s.v[6], s.v[7], s.v[8], s.v[9], "5551234", false, err, slot);
}

// Same result convention as createRoom, but id is an input here and the slot is fixed at 0.
bool updateRoom(CKorvaneAPI& api, const char* id, const char* description, KORV_AUDIO_MUC_TYPE type,
                KORV_VISIBILITY visibility, bool setAsDefault, char* err) {
  const Schedule s;
  return api.updateConferenceRoomEx(id, description, type, visibility, s.v[0], s.v[1], s.v[2], s.v[3], s.v[4],
                                    s.v[5], s.v[6], s.v[7], s.v[8], s.v[9], nullptr, setAsDefault, err, 0);
}

// Without a started slot, and on a slot with no web-service client, nothing
// reaches the service.
TEST(EngineConferenceRoomsRefusals, NotStartedAndSlotsWithoutAWebServiceClient) {
  // No login or registration takes place here, so this test needs neither the simulator nor
  // kamailio.
  auto api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
  // The stale text proves that the refusal itself writes err.
  char err[256] = "stale";
  char id[256] = "";
  EXPECT_TRUE(createRoom(*api, id, sizeof id, "r", KORVAMT_STANDARD, KORVVIS_PUBLIC, err));
  EXPECT_STREQ(err, "cannot call this function before calling startSipUserAgent( ... )");
  EXPECT_TRUE(api->removeConferenceParticipantEx("bob", "1", err, 0));
  EXPECT_STREQ(err, "cannot call this function before calling startSipUserAgent( ... )");

  // Sets only the started flag, by hand, on slot 1. The calls then get past the first check and
  // stop at the next one, the missing web-service client.
  api->setSipUserAgentStarted(true, 1);
  struct Case {
    const char* name;
    std::function<bool()> op;
  };
  // The lambdas hold api, id and err by reference and run in the loop below. Each names slot 1
  // explicitly, since slot 0 is still not started and would give the other message.
  const std::vector<Case> cases = {
      {"create", [&] { return createRoom(*api, id, sizeof id, "r", KORVAMT_STANDARD, KORVVIS_PUBLIC, err, 1); }},
      {"remove room", [&] { return api->removeConferenceRoomEx("1", err, 1); }},
      {"add participant",
       [&] {
         return api->addConferenceParticipantEx("bob", "1", KORVAME_STREAM_DUPLEX, KORVPERM_ALLOW, "", "", false, err,
                                                1);
       }},
      {"remove participant", [&] { return api->removeConferenceParticipantEx("bob", "1", err, 1); }},
  };
  for (const auto& c : cases) {
    // All cases expect the same text, so without this reset a call that left err alone would pass
    // on the message of the case before it.
    std::strcpy(err, "stale");
    EXPECT_TRUE(c.op()) << c.name;
    EXPECT_STREQ(err, "xml initialization error") << c.name;
  }
  api->setSipUserAgentStarted(false, 1);
}

// Each test gets a new engine object, logged in and registered on slot 0. Results are read back
// through that slot's service client, so the tests compare what the service holds and not just
// what the engine call returned.
class EngineConferenceRooms : public ::testing::Test, protected enginetest::EngineTestbed {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, but googletest still runs TearDown, with api null.
    if (testpeer::findProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    // A fatal assertion inside a helper returns only from that helper. The wrapper stops SetUp as
    // well, so later steps never run on a half-built setup.
    ASSERT_NO_FATAL_FAILURE(startServers());
    api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
    // The listener goes in before login and registration, so the registered event awaited below
    // cannot be missed.
    ASSERT_FALSE(api->addClientEventListener(&events, err)) << err;
    ASSERT_NO_FATAL_FAILURE(login(*api));
    ASSERT_NO_FATAL_FAILURE(startRegistered(*api, static_cast<uint16_t>(testpeer::freePort()),
                                            [&] { return events.waitFor(KORVCET_SIP_CLIENT_REGISTERED); }));
  }
  void TearDown() override {
    // Null when SetUp stopped before creating the engine. Otherwise the user agent is shut down
    // and the engine destroyed while the service is still running.
    if (api) {
      api->shutdownSipUserAgent(err, 0);
      api.reset();
    }
    stopService();
  }

  // A null list becomes an empty vector, so a failed lookup shows up as a size mismatch in the
  // caller and not as a crash.
  std::vector<KorvaneXML::ConferenceRoom> rooms() {
    auto list = api->getXML(0)->SearchConferenceRooms("alice", "");
    return list ? list->items() : std::vector<KorvaneXML::ConferenceRoom>{};
  }
  std::vector<KorvaneXML::ConferenceParticipant> participants(const std::string& room) {
    auto list = api->getXML(0)->GetConferenceParticipants(room);
    return list ? list->items() : std::vector<KorvaneXML::ConferenceParticipant>{};
  }
  // Call it straight after the operation under test, before rooms() or participants(). With an
  // empty log it returns a default request, because back() on an empty vector is undefined.
  testbed::LoggedRequest lastRequest() {
    const auto all = sim->requests();
    return all.empty() ? testbed::LoggedRequest{} : all.back();
  }

  // The border test's server (port 9) never answers: its wait is kept short.
  nattest::ScopedNetProperty quickBorderTest{NetProperties::kBorderAnswerWaitMs, "100"};
  // The engine is given the address of events, which is declared later and so destroyed earlier.
  // The reset in TearDown keeps the engine from outliving its listener.
  std::unique_ptr<CKorvaneAPI> api;
  enginetest::ClientEvents events;
  char err[256] = "";
};

TEST_F(EngineConferenceRooms, RoomsCreatedListedUpdatedAndRemoved) {
  char id[256] = "";
  ASSERT_FALSE(createRoom(*api, id, sizeof id, "weekly sync", KORVAMT_BROADCAST, KORVVIS_PRIVATE, err)) << err;
  EXPECT_STREQ(err, "");
  const auto create = lastRequest();
  EXPECT_EQ(create.param("proc"), "createConferenceRoom");
  EXPECT_EQ(create.param("room_type"), "BROADCAST");
  EXPECT_EQ(create.param("room_visibility"), "PRIVATE");
  EXPECT_EQ(create.param("start_year"), "2030");
  EXPECT_EQ(create.param("stop_min"), "45");
  EXPECT_EQ(create.param("set_as_default"), "0");
  ASSERT_STRNE(id, "");

  char second[256] = "";
  ASSERT_FALSE(createRoom(*api, second, sizeof second, "podcast", KORVAMT_PODCAST, KORVVIS_PUBLIC, err)) << err;
  EXPECT_STRNE(id, second);
  auto listed = rooms();
  ASSERT_EQ(listed.size(), 2u);
  // The index checks rely on rooms being listed in the order they were created.
  EXPECT_EQ(listed[0].id, id);
  EXPECT_EQ(listed[0].description, "weekly sync");
  EXPECT_EQ(listed[1].room_type, "PODCAST");
  EXPECT_EQ(listed[1].visibility, "PUBLIC");

  // Changes description, type, visibility and the default flag together; the listing below must
  // still hold two rooms, so the update did not add one.
  ASSERT_FALSE(updateRoom(*api, id, "daily sync", KORVAMT_STANDARD, KORVVIS_PUBLIC, true, err)) << err;
  EXPECT_EQ(lastRequest().param("conference_id"), id);
  listed = rooms();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].description, "daily sync");
  EXPECT_EQ(listed[0].room_type, "STANDARD");
  EXPECT_EQ(listed[0].default_room_for_user, "1");

  // The service's own message is the error text.
  EXPECT_TRUE(updateRoom(*api, "999999", "x", KORVAMT_STANDARD, KORVVIS_PUBLIC, false, err));
  EXPECT_STREQ(err, "No such room");

  ASSERT_FALSE(api->removeConferenceRoomEx(id, err, 0)) << err;
  listed = rooms();
  ASSERT_EQ(listed.size(), 1u);
  // The second room is the one left, so the removal hit the right id.
  EXPECT_EQ(listed[0].id, second);
  EXPECT_TRUE(api->removeConferenceRoomEx(id, err, 0));
  EXPECT_STREQ(err, "No such room");

  // An id the buffer cannot hold is reported, not cut.
  char tiny[2] = "x";
  EXPECT_TRUE(createRoom(*api, tiny, sizeof tiny, "third", KORVAMT_STANDARD, KORVVIS_PUBLIC, err));
  EXPECT_STREQ(tiny, "");
  EXPECT_NE(std::string(err).find("room id buffer is too small"), std::string::npos) << err;
}

TEST_F(EngineConferenceRooms, ParticipantsAddedUpdatedAndRemoved) {
  char id[256] = "";
  ASSERT_FALSE(createRoom(*api, id, sizeof id, "standup", KORVAMT_STANDARD, KORVVIS_PRIVATE, err)) << err;

  ASSERT_FALSE(api->addConferenceParticipantEx("bob", id, KORVAME_STREAM_DUPLEX, KORVPERM_ALLOW, "bob@velto.test",
                                               "MODERATOR", true, err, 0))
      << err;
  const auto add = lastRequest();
  EXPECT_EQ(add.param("proc"), "addConferenceParticipant");
  EXPECT_EQ(add.param("auto_call"), "1");
  // Receive-only goes out with an empty stream value.
  ASSERT_FALSE(api->addConferenceParticipantEx("sip:carol@velto.test", id, KORVAME_STREAM_RECEIVE, KORVPERM_DENY, "",
                                               "", false, err, 0))
      << err;
  // The count shows that the parameter is present once, so the empty value checked next was really
  // sent and is not just a missing parameter.
  EXPECT_EQ(lastRequest().count("rtp_stream"), 1u);
  EXPECT_EQ(lastRequest().param("rtp_stream"), "");

  auto people = participants(id);
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0].username, "bob");
  EXPECT_EQ(people[0].rtp_stream, "DUPLEX");
  EXPECT_EQ(people[0].room_permission, "ALLOW");
  EXPECT_EQ(people[0].email_address, "bob@velto.test");
  EXPECT_EQ(people[0].participant_type, "MODERATOR");
  // The user name is stored as given: the "sip:" form is not reduced to "carol".
  EXPECT_EQ(people[1].username, "sip:carol@velto.test");
  EXPECT_EQ(people[1].room_permission, "DENY");

  // The same user in the same room is a duplicate even though the email and type differ from the
  // first call.
  EXPECT_TRUE(api->addConferenceParticipantEx("bob", id, KORVAME_STREAM_DUPLEX, KORVPERM_ALLOW, "", "", false, err, 0));
  EXPECT_STREQ(err, "Already invited");

  ASSERT_FALSE(api->updateConferenceParticipantEx("bob", id, KORVAME_STREAM_RECEIVE, KORVPERM_DENY, "b@velto.test",
                                                  "USER", false, err, 0))
      << err;
  EXPECT_EQ(lastRequest().param("proc"), "updateConferenceParticipant");
  people = participants(id);
  // Still two people, with bob first: the update changed his entry in place, DUPLEX to empty and
  // ALLOW to DENY.
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0].rtp_stream, "");
  EXPECT_EQ(people[0].room_permission, "DENY");
  EXPECT_EQ(people[0].email_address, "b@velto.test");

  ASSERT_FALSE(api->removeConferenceParticipantEx("bob", id, err, 0)) << err;
  people = participants(id);
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0].username, "sip:carol@velto.test");
  EXPECT_TRUE(api->removeConferenceParticipantEx("bob", id, err, 0));
  EXPECT_STREQ(err, "No such participant");
}

// Enumerated values outside their range are refused before anything is sent.
TEST_F(EngineConferenceRooms, BadArgumentsAreRefusedWithNothingSent) {
  char id[256] = "";
  struct Case {
    const char* name;
    std::function<bool()> op;
    const char* text;
  };
  // Each case has one bad argument, so the expected text shows which check fired. Room "1" was
  // never created, which does not matter because the refusal comes before any lookup at the
  // service. The two stream cases use named enumerators: being a declared value is not enough to
  // be accepted for a participant.
  const std::vector<Case> cases = {
      {"room type 3",
       [&] { return createRoom(*api, id, sizeof id, "r", static_cast<KORV_AUDIO_MUC_TYPE>(3), KORVVIS_PUBLIC, err); },
       "invalid room type!"},
      {"room type -1 on update",
       [&] { return updateRoom(*api, "1", "r", static_cast<KORV_AUDIO_MUC_TYPE>(-1), KORVVIS_PUBLIC, false, err); },
       "invalid room type!"},
      {"visibility 2",
       [&] { return createRoom(*api, id, sizeof id, "r", KORVAMT_STANDARD, static_cast<KORV_VISIBILITY>(2), err); },
       "invalid visibility type!"},
      {"stream 6",
       [&] {
         return api->addConferenceParticipantEx("bob", "1", KORVAME_JOINED, KORVPERM_ALLOW, "", "", false, err, 0);
       },
       "invalid rtp stream type"},
      {"stream none",
       [&] {
         return api->updateConferenceParticipantEx("bob", "1", KORVAME_STREAM_NONE, KORVPERM_ALLOW, "", "", false,
                                                   err, 0);
       },
       "invalid rtp stream type"},
      {"permission 2",
       [&] {
         return api->addConferenceParticipantEx("bob", "1", KORVAME_STREAM_DUPLEX, static_cast<KORV_PERMISSIONS>(2),
                                                "", "", false, err, 0);
       },
       "invalid room permission"},
  };
  // Logging in during SetUp has already left requests in the log, so it must be emptied for the
  // check after the loop to mean anything.
  sim->clearRequests();
  for (const auto& c : cases) {
    EXPECT_TRUE(c.op()) << c.name;
    EXPECT_STREQ(err, c.text) << c.name;
  }
  EXPECT_TRUE(sim->requests().empty());
  // The refused create calls left the caller's id buffer untouched or empty.
  EXPECT_STREQ(id, "");
}

// Wraps inner in the reply envelope without escaping it, so callers must pass well-formed
// elements.
std::string roomReply(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml><data><conference_room>" + inner +
         "</conference_room></data></xml>\n";
}

// An error code of "0" is success whatever message comes with it; a reply
// with another code fails without a room id.
TEST_F(EngineConferenceRooms, ReplyErrorCodesDecide) {
  char id[256] = "";
  sim->setReply("conference/createConferenceRoom",
                roomReply("<error>0</error><msg>Scheduled, but check the time</msg>"
                          "<conference_id>4242</conference_id>"));
  EXPECT_FALSE(createRoom(*api, id, sizeof id, "r", KORVAMT_STANDARD, KORVVIS_PUBLIC, err)) << err;
  EXPECT_STREQ(id, "4242");
  // With code "0" the accompanying message is dropped and does not end up in err.
  EXPECT_STREQ(err, "");
  sim->setReply("conference/createConferenceRoom",
                roomReply("<error>31</error><msg>Room limit reached</msg><conference_id>4243</conference_id>"));
  // The buffer still holds "4242" from the success above. Emptying it lets the last check show
  // that "4243" from the failed reply was not copied.
  std::strcpy(id, "");
  EXPECT_TRUE(createRoom(*api, id, sizeof id, "r", KORVAMT_STANDARD, KORVVIS_PUBLIC, err));
  EXPECT_STREQ(err, "Room limit reached");
  EXPECT_STREQ(id, "");
  sim->clearReply("conference/createConferenceRoom");
}

}  // namespace
}  // namespace korvane
