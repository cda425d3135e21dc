// Conference rooms and participants, finding and inviting friends, and the
// member search, against the simulator's state.
#include <gtest/gtest.h>

#include "engine/service/KorvaneXMLConference.h"
#include "engine/service/KorvaneXMLFriends.h"
#include "tests/engine/service/WebServiceFamilyFixture.h"

namespace korvane {
namespace {

using X = KorvaneXML;
using Phone = X::Contact::Profile::Telephone;

// One record per line: a kind, its key, then fields split by "|". The counts below depend on this
// data. Both rooms belong to bob, so alice starts with none. Two of the three friends are on msn,
// and the icq one is there to be filtered out. Frank's last field names carol, which gives him a
// connection, while gina's is empty.
const char* kSeed =
    "room bob 500|Weekly sync|scheduled|public\n"
    "room bob 501|Board only|scheduled|private\n"
    "member carol|Carol|Jones|carol@example.com|Boston|MA|US|15550001|15550002|carol@velto.test|15559001|velto.test\n"
    "member dave|Dave|Smith|dave@example.com||||||dave@velto.test|15559002|velto.test\n"
    "friend alice msn|frank@hotmail.com|frank@hotmail.com|Frankie|carol\n"
    "friend alice msn|gina@hotmail.com|gina@hotmail.com|Gina|\n"
    "friend alice icq|777|777|Seven|\n";

// gtest builds a new fixture for each test and calls SetUp first, so each test starts from the
// seed above and can change rooms or invitations without upsetting the next one.
class WebServiceRoomsTest : public WebServiceFamilyTest {
 protected:
  void SetUp() override { start(kSeed); }

  // Pins the schedule to 2030-1-2, 9:30 to 10:00, and leaves just the description and the default
  // flag to the caller. The request table and the date_active check repeat these values, so a
  // change here must be made there too.
  std::unique_ptr<X::ConferenceRoom> create(const std::string& description, bool setAsDefault) {
    return client.CreateConferenceRoom(description, "scheduled", "private", "2030", "1", "2", "9", "30", "2030", "1",
                                       "2", "10", "0", "+15550000", setAsDefault);
  }
};

// Pairs each client call with the operation and parameters the simulator should receive. The
// expected lists leave out the xmlsession token, which is looked at separately after the table has
// run.
TEST_F(WebServiceRoomsTest, RequestsCarryTheirParameters) {
  X::StringList invites;
  invites.AddString("a@hotmail.com");
  // The semicolon belongs to the value. It must arrive as one invite, not be taken for a separator
  // between two.
  invites.AddString("b;c@hotmail.com");
  X::StringList emails;
  emails.AddString("x@example.com");
  emails.AddString("y@example.com");
  // The part that create and update have in common. Numbers go out as the caller wrote them,
  // without padding ("9", not "09"), and the false flag becomes "0".
  const Params schedule = {{"room_type", "scheduled"}, {"room_visibility", "private"}, {"set_as_default", "0"},
                           {"start_year", "2030"},     {"start_month", "1"},         {"start_day", "2"},
                           {"start_hour", "9"},        {"start_min", "30"},          {"stop_year", "2030"},
                           {"stop_month", "1"},        {"stop_day", "2"},            {"stop_hour", "10"},
                           {"stop_min", "0"}};
  // Create expects the description followed by the 13 schedule pairs. Update expects the same with
  // conference_id in front.
  Params created = {{"room_description", "Plan; a=b"}};
  created.insert(created.end(), schedule.begin(), schedule.end());
  Params updated = {{"conference_id", "500"}, {"room_description", "Plan; a=b"}};
  updated.insert(updated.end(), schedule.begin(), schedule.end());
  // Adding and updating a participant send the same parameters under different operations, so one
  // list serves both cases. The true flag becomes "1".
  const Params participant = {{"participant", "carol"}, {"room_id", "500"},        {"rtp_stream", "audio"},
                              {"permissions", "speak"}, {"email_address", "c@x"}, {"user_privilege", "guest"},
                              {"auto_call", "1"}};
  // The lambdas capture by reference, so the lists above must stay alive and unchanged until the
  // table has run. Params is a sequence of pairs, which lets a name repeat: two invites give two
  // "invite" entries, and an empty list gives none.
  const RequestCase cases[] = {
      {"search", [&] { client.SearchConferenceRooms("bo b", "sync;x"); }, "conference/searchConferenceRooms",
       {{"username_search_string", "bo b"}, {"description_search_string", "sync;x"}}},
      {"participants", [&] { client.GetConferenceParticipants("500"); }, "conference/getConferenceParticipants",
       {{"conference_id", "500"}}},
      {"can join", [&] { client.CanJoinConferenceRoom("500", "velto.test"); }, "conference/canJoin",
       {{"domain", "velto.test"}, {"room_id", "500"}}},
      {"create, the virtual number not sent", [&] { create("Plan; a=b", false); }, "conference/createConferenceRoom",
       created},
      {"update", [&] {
         // The number "+1555" is passed here but is missing from the expected list, just as in the
         // create case.
         client.UpdateConferenceRoom("500", "Plan; a=b", "scheduled", "private", "2030", "1", "2", "9", "30", "2030",
                                     "1", "2", "10", "0", "+1555", false);
       }, "conference/updateConferenceRoom", updated},
      {"remove room", [&] { client.RemoveConferenceRoom("77"); }, "conference/removeConferenceRoom",
       {{"room_id", "77"}}},
      {"add participant", [&] { client.AddConferenceParticipant("carol", "500", "audio", "speak", "c@x", "guest", true); },
       "conference/addConferenceParticipant", participant},
      {"update participant",
       [&] { client.UpdateConferenceParticipant("carol", "500", "audio", "speak", "c@x", "guest", true); },
       "conference/updateConferenceParticipant", participant},
      {"remove participant", [&] { client.RemoveConferenceParticipant("carol", "500"); },
       "conference/removeConferenceParticipant", {{"participant", "carol"}, {"room_id", "500"}}},
      {"find friends (POST)", [&] { client.FindFriends("msn", invites, "Join me & talk"); }, "findafriend/findAFriend",
       {{"invite", "a@hotmail.com"}, {"invite", "b;c@hotmail.com"}, {"invite_message", "Join me & talk"},
        {"network", "msn"}}},
      {"find friends, none invited", [&] { client.FindFriends("icq", X::StringList(), ""); },
       "findafriend/findAFriend", {{"invite_message", ""}, {"network", "icq"}}},
      {"tell a friend, the type not sent",
       [&] { client.TellAFriend("me@example.com", "Hi", "Try it", "email", "alice", "Alice A", emails); },
       "tellafriend/tellAFriend",
       {{"source_address", "me@example.com"}, {"subject", "Hi"}, {"body", "Try it"}, {"velto", "alice"},
        {"full_name", "Alice A"}, {"email", "x@example.com"}, {"email", "y@example.com"}}},
      {"nudge", [&] { client.ZTLNudge(invites); }, "tellafriend/ztlNudge",
       {{"sip_uri", "a@hotmail.com"}, {"sip_uri", "b;c@hotmail.com"}}},
      {"nudge nobody", [&] { client.ZTLNudge(X::StringList()); }, "tellafriend/ztlNudge", {}},
      {"members by e-mail (POST)", [&] { client.DownloadWhitePages(emails); }, "whitepages/search",
       {{"email_search", "1"}, {"email", "x@example.com"}, {"email", "y@example.com"}}},
      {"members by text", [&] { client.DownloadWhitePages(std::string("car ol"), false); }, "whitepages/search",
       {{"universal_search", "car ol"}, {"exact", "0"}}},
      {"members by name, suffix last", [&] { client.DownloadWhitePages("Carol", "Jo+nes", "1555", true, true); },
       "whitepages/search",
       {{"search_fname", "Carol"}, {"search_lname", "Jo+nes"}, {"search_sipuri", "1555"}, {"onlineOnly", "1"},
        {"exact", "1"}}},
  };
  // The loop below reads the request log this call leaves behind. If the log were emptied on
  // return, the loop would pass without checking anything.
  expectRequests(cases);
  // POST where the service expects it; the name search carries the token after its parameters.
  for (const auto& r : sim->requests()) {
    // Adds the operation name to a failure message, since the same assertions run for many
    // requests.
    SCOPED_TRACE(r.operation);
    // The operation alone does not settle the method: whitepages/search is a POST for a list of
    // e-mail addresses but a GET for text or name searches. The email_search parameter tells them
    // apart.
    const bool post = r.operation == "findafriend/findAFriend" || r.operation == "tellafriend/tellAFriend" ||
                      r.operation == "tellafriend/ztlNudge" || r.count("email_search") == 1;
    EXPECT_EQ(r.method, post ? "POST" : "GET");
    // Of the three whitepages/search calls in the table, just the name search sends search_fname.
    if (r.count("search_fname")) {
      EXPECT_EQ(r.params.back().first, "xmlsession");
    }
  }
}

TEST_F(WebServiceRoomsTest, RecordsEqualTheServiceState) {
  auto rooms = client.SearchConferenceRooms("bob", "");
  ASSERT_TRUE(rooms);
  EXPECT_EQ(rooms->error_code, 0);
  // Comparing with the whole room list works because both seeded rooms are bob's. A seeded room
  // with another owner would make the counts differ.
  const auto state = sim->data().rooms();
  // ASSERT rather than EXPECT: with unequal counts, the loop would index past the end of the
  // shorter list.
  ASSERT_EQ(rooms->count(), static_cast<int>(state.size()));
  for (int i = 0; i < rooms->count(); ++i) {
    const auto& want = state[static_cast<size_t>(i)];
    EXPECT_EQ((*rooms)[i].owner, want.owner);
    EXPECT_EQ((*rooms)[i].id, want.id);
    EXPECT_EQ((*rooms)[i].description, want.description);
    EXPECT_EQ((*rooms)[i].room_type, want.type);
    EXPECT_EQ((*rooms)[i].visibility, want.visibility);
  }
  // An empty user name does not narrow the search, and "sync" matches "Weekly sync" but not "Board
  // only".
  EXPECT_EQ(client.SearchConferenceRooms("", "sync")->count(), 1);

  auto open = client.CanJoinConferenceRoom("500", "velto.test");
  ASSERT_TRUE(open);
  // The answer is a string, not a bool. Public room 500 gives "1" and private room 501 gives "0".
  EXPECT_EQ(open->allow, "1");
  EXPECT_EQ(open->error_code, 0);
  EXPECT_EQ(client.CanJoinConferenceRoom("501", "velto.test")->allow, "0");
  // The status comes from can_join: the service's refusal reaches the caller.
  auto missing = client.CanJoinConferenceRoom("999", "velto.test");
  EXPECT_EQ(missing->error_code, 24);
  EXPECT_EQ(missing->message, "No such room");

  // With nobody invited, the call serves as a plain read of alice's contacts on that network.
  auto found = client.FindFriends("msn", X::StringList(), "");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->error_code, 0);
  ASSERT_EQ(found->count(), 2);
  const auto& frank = (*found)[0];
  EXPECT_EQ(frank.jid, "frank@hotmail.com");
  EXPECT_EQ(frank.network_nickname, "Frankie");
  EXPECT_FALSE(frank.invited);
  ASSERT_EQ(frank.connections.count(), 1);
  EXPECT_EQ(frank.connections[0].jabber_id, "carol@velto.test");
  // Joined from the separate first and last name fields of carol's member record.
  EXPECT_EQ(frank.connections[0].full_name, "Carol Jones");
  EXPECT_EQ(frank.connections[0].degrees_of_separation, 1u);
  EXPECT_FALSE(frank.connections[0].on_roster);
  ASSERT_EQ(frank.connections[0].jids.count(), 1);
  // The connection's own jids lead back to alice, the account that asked.
  EXPECT_EQ(frank.connections[0].jids[0], "alice@velto.test");
  EXPECT_EQ((*found)[1].connections.count(), 0);

  auto members = client.DownloadWhitePages(std::string("Carol"), true);
  ASSERT_TRUE(members);
  EXPECT_EQ(members->error_code, 0);
  // A count of one also shows that dave's record was filtered out.
  ASSERT_EQ(members->count(), 1);
  const auto& carol = (*members)[0];
  EXPECT_EQ(carol.jabber_id, "carol@velto.test");
  EXPECT_EQ(carol.name.full_name, "Carol Jones");
  ASSERT_EQ(carol.emails.count(), 1);
  EXPECT_EQ(carol.emails[0].address, "carol@example.com");
  ASSERT_EQ(carol.addresses.count(), 1);
  EXPECT_EQ(carol.addresses[0].locality, "Boston");
  EXPECT_EQ(carol.addresses[0].region, "MA");
  ASSERT_EQ(carol.telephones.count(), 3);
  EXPECT_EQ(carol.telephones[0].type, Phone::kCell);
  EXPECT_EQ(carol.telephones[1].number, "15550002");
  EXPECT_EQ(carol.telephones[2].type, Phone::kSipAddress);
  EXPECT_EQ(carol.telephones[2].number, "15559001@velto.test");

  X::StringList emails;
  emails.AddString("dave@example.com");
  // An address that matches no member adds nothing to the reply and does not turn it into an
  // error.
  emails.AddString("nobody@example.com");
  auto byMail = client.DownloadWhitePages(emails);
  ASSERT_EQ(byMail->count(), 1);
  // Dave's city, region and country are empty in the seed, so he has no address entry at all
  // rather than a blank one.
  EXPECT_EQ(byMail->items()[0].addresses.count(), 0);
  // The empty first name and SIP address do not filter, so the last name alone finds dave.
  EXPECT_EQ(client.DownloadWhitePages("", "Smith", "", false, true)->count(), 1);
  // No match still returns a record, one with a count of zero.
  EXPECT_EQ(client.DownloadWhitePages(std::string("nobody"), false)->count(), 0);
}

// One long scenario in which each step builds on the state left by the step before, so the order
// matters. Changes are mostly confirmed by a fresh read through the client rather than by the
// reply to the change.
TEST_F(WebServiceRoomsTest, StateReadsBack) {
  // Create a room, then find it; change it; add, change and remove a participant.
  auto room = create("Design review", true);
  ASSERT_TRUE(room);
  EXPECT_FALSE(room->is_err());
  EXPECT_EQ(room->error_code, 0);
  // The steps that follow address the room by this id, so an empty one ends the test here.
  ASSERT_FALSE(room->id.empty());
  auto mine = client.SearchConferenceRooms("alice", "");
  // Alice owns no room in the seed, so the single hit must be the new one.
  ASSERT_EQ(mine->count(), 1);
  EXPECT_EQ((*mine)[0].id, room->id);
  EXPECT_EQ((*mine)[0].default_room_for_user, "1");
  // Built from the start fields without padding: 2030, 1, 2, 9 and 30 read back as "2030-1-2
  // 9:30".
  EXPECT_EQ((*mine)[0].date_active, "2030-1-2 9:30");

  auto changed = client.UpdateConferenceRoom(room->id, "Design review 2", "scheduled", "public", "2030", "1", "3",
                                             "9", "0", "2030", "1", "3", "11", "0", "", false);
  EXPECT_FALSE(changed->is_err());
  // Searches again because the earlier result is a snapshot and does not follow the update.
  mine = client.SearchConferenceRooms("alice", "");
  EXPECT_EQ((*mine)[0].description, "Design review 2");
  EXPECT_EQ((*mine)[0].visibility, "public");

  EXPECT_FALSE(client.AddConferenceParticipant("carol", room->id, "audio", "speak", "c@x", "guest", false)->is_err());
  // The same user in the same room is refused. The count of one further down confirms that no
  // second entry was added.
  auto dup = client.AddConferenceParticipant("carol", room->id, "audio", "speak", "c@x", "guest", false);
  EXPECT_TRUE(dup->is_err());
  EXPECT_EQ(dup->msg, "Already invited");
  // Each value differs from the one given when carol was added, so the checks below cannot pass on
  // stale data.
  EXPECT_FALSE(client.UpdateConferenceParticipant("carol", room->id, "video", "listen", "c@y", "host", true)->is_err());
  auto people = client.GetConferenceParticipants(room->id);
  ASSERT_EQ(people->count(), 1);
  EXPECT_EQ((*people)[0].username, "carol");
  EXPECT_EQ((*people)[0].rtp_stream, "video");
  EXPECT_EQ((*people)[0].room_permission, "listen");
  EXPECT_EQ((*people)[0].email_address, "c@y");
  EXPECT_EQ((*people)[0].status, "CALL");
  EXPECT_FALSE(client.RemoveConferenceParticipant("carol", room->id)->is_err());
  EXPECT_EQ(client.GetConferenceParticipants(room->id)->count(), 0);

  EXPECT_FALSE(client.RemoveConferenceRoom(room->id)->is_err());
  EXPECT_EQ(client.SearchConferenceRooms("alice", "")->count(), 0);
  // The local record still holds the id after the room has gone. The second removal gets code 24,
  // the same as the unknown room 999 in the test above.
  auto gone = client.RemoveConferenceRoom(room->id);
  EXPECT_TRUE(gone->is_err());
  EXPECT_EQ(gone->error_code, 24);
  // Someone else's room cannot be changed.
  EXPECT_TRUE(client.RemoveConferenceRoom("500")->is_err());

  // Invite, then the contact reads as invited.
  X::StringList invites;
  invites.AddString("gina@hotmail.com");
  // The reply is not looked at here; the next call, which invites nobody, reads the result back.
  client.FindFriends("msn", invites, "Come over");
  auto found = client.FindFriends("msn", X::StringList(), "");
  ASSERT_EQ(found->count(), 2);
  // Contacts come back in seed order, so index 1 is gina. Frank's flag must stay false, which
  // shows that an invitation marks just the contact it names.
  EXPECT_TRUE((*found)[1].invited);
  EXPECT_FALSE((*found)[0].invited);
  X::StringList emails;
  // With no addresses the service answers 28. The next call differs only in having one address and
  // succeeds, so the empty list is the cause.
  EXPECT_EQ(client.TellAFriend("a", "s", "b", "t", "alice", "A", emails)->error_code, 28);
  emails.AddString("x@example.com");
  EXPECT_EQ(client.TellAFriend("a", "s", "b", "t", "alice", "A", emails)->error_code, 0);
  // Looks at the newest entry alone, so anything recorded earlier in the test does not matter. The
  // address is stored with an "email:" prefix.
  EXPECT_EQ(sim->data().account("alice").invited.back(), "email:x@example.com");
}

TEST_F(WebServiceRoomsTest, FailurePaths) {
  X::StringList list;
  list.AddString("x@example.com");
  // The name in each row must be the operation its call really sends, because the simulator sets
  // faults by operation. The list is captured by reference and has to outlive this call.
  runFaultTable({
      {"conference/searchConferenceRooms", false, [&] { return client.SearchConferenceRooms("", ""); }},
      {"conference/getConferenceParticipants", false, [&] { return client.GetConferenceParticipants("500"); }},
      {"conference/canJoin", false, [&] { return client.CanJoinConferenceRoom("500", "velto.test"); }},
      {"conference/createConferenceRoom", false, [&] { return create("x", false); }},
      {"conference/addConferenceParticipant", false,
       [&] { return client.AddConferenceParticipant("c", "500", "", "", "", "", false); }},
      {"conference/removeConferenceRoom", false, [&] { return client.RemoveConferenceRoom("500"); }},
      {"findafriend/findAFriend", true, [&] { return client.FindFriends("msn", list, ""); }},
      {"tellafriend/tellAFriend", true, [&] { return client.TellAFriend("a", "s", "b", "t", "v", "f", list); }},
      {"tellafriend/ztlNudge", true, [&] { return client.ZTLNudge(list); }},
      {"whitepages/search", false, [&] { return client.DownloadWhitePages(list); }},
  });
}

}  // namespace
}  // namespace korvane
