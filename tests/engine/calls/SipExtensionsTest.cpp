// The engine's extension header values and conference INFO bodies.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/calls/SipExtensions.h"

namespace korvane {
namespace {

// The rows stand on both sides of each class limit: 0 to 25 gives "244", 26 to 50 "242", 51 to 100
// "248", and 101 upwards "240". The last row casts -1 to unsigned, which makes it the largest
// value of the type, so it must land in the class above 100.
TEST(Cqbm, EncodesTheQualityClasses) {
  const struct {
    unsigned long long quality;
    const char* value;
  } cases[] = {{0, "244"}, {25, "244"}, {26, "242"}, {50, "242"}, {51, "248"}, {100, "248"}, {101, "240"},
               {static_cast<unsigned long long>(-1LL), "240"}};
  for (const auto& c : cases) EXPECT_EQ(cqbmForQuality(c.quality), c.value) << c.quality;
}

// Counted from 240, the rows fit an added 4 for quality 25, 2 for 50 and 8 for 75, with an odd
// number meaning no UDP: 249 is 240 + 8 + 1, so 75 without UDP. Text without leading digits reads
// like a plain 0, and "241x" is read up to the x. A number too long for the integer types must
// still give a fixed answer.
TEST(Cqbm, DecodesPeerQualityAndTransport) {
  const struct {
    const char* text;
    int quality;
    bool udp;
  } cases[] = {{"244", 25, true}, {"245", 25, false}, {"249", 75, false}, {"242", 50, true}, {"248", 75, true}, {"240", 0, true},
               {"", 0, true},     {"abc", 0, true},   {"241x", 0, false}, {"99999999999999999999999", 25, false}};
  for (const auto& c : cases) {
    const PeerQuality q = decodeCqbm(c.text);
    EXPECT_EQ(q.quality, c.quality) << c.text;
    EXPECT_EQ(q.udp, c.udp) << c.text;
  }
  // What we write reads back as the class it came from.
  EXPECT_EQ(decodeCqbm(cqbmForQuality(60)).quality, 75);
}

TEST(SipExtensions, UserAgentMarkerAndSessionType) {
  EXPECT_EQ(engineUserAgent("Velto5", true), "Velto5/2.0.02 (Velto-s2n1)");
  EXPECT_EQ(engineUserAgent("Velto5", false), "Velto5/2.0.02 (Velto)");
  // Feeding the written header straight into the reader ties the two together: changing the marker
  // on one side alone fails here.
  EXPECT_TRUE(peerCanDoSrtp(engineUserAgent("Velto5", true)));
  EXPECT_FALSE(peerCanDoSrtp(engineUserAgent("Velto5", false)));
  EXPECT_FALSE(peerCanDoSrtp("SIPp"));
  EXPECT_TRUE(isTollSessionType("Toll"));
  // The session type is matched with its case, so the lower-case spelling does not count.
  EXPECT_FALSE(isTollSessionType("toll"));
  EXPECT_FALSE(isTollSessionType(""));
}

TEST(SipExtensions, JabberIdIsTrustedOnlyWhenItIsTheCallersAddress) {
  EXPECT_EQ(jabberIdValue("alice", "chat.example"), "alice@chat.example");
  EXPECT_EQ(jabberIdValue("alice", ""), "") << "no chat realm: no JabberID at all";
  // Row two shows the steps: "/home" is dropped, CHAT.example equals our chat realm when case is
  // ignored, that realm stands for sip.example, and this equals the From host SIP.example. The row
  // "@chat.example" has an empty user on both sides; the two are equal, yet an empty user must not
  // count as a match.
  const struct {
    const char* jid;
    const char* fromUser;
    const char* fromHost;
    bool trusted;
  } cases[] = {
      {"alice@chat.example", "alice", "sip.example", true},         // our XMPP realm maps to our SIP realm
      {"alice@CHAT.example/home", "alice", "SIP.example", true},    // domains ignore case, resource dropped
      {"xmpp:alice@chat.example", "alice", "sip.example", true},
      {"mallory@chat.example", "alice", "sip.example", false},      // another user
      {"alice@chat.example", "alice", "other.example", false},      // from another service
      {"alice@other.example", "alice", "other.example", true},      // a foreign domain must be the From host
      {"alice@other.example", "alice", "sip.example", false},
      {"chat.example", "alice", "sip.example", false},              // no user
      {"@chat.example", "", "sip.example", false},
      {"alice@", "alice", "sip.example", false},
  };
  for (const auto& c : cases) {
    // The last two arguments are our own SIP realm and chat realm, the same for all rows, so a row
    // varies just the JabberID and the From address.
    EXPECT_EQ(jabberIdMatchesCaller(c.jid, c.fromUser, c.fromHost, "sip.example", "chat.example"), c.trusted)
        << c.jid << " from " << c.fromUser << "@" << c.fromHost;
  }
}

TEST(ConferenceInfo, KindAndResponse) {
  EXPECT_EQ(conferenceInfoKind("application", "conference_data"), ConferenceInfoKind::Data);
  EXPECT_EQ(conferenceInfoKind("application", "conference_vad"), ConferenceInfoKind::Vad);
  // Type names are compared with their case here, so "Application" falls into Other and would be
  // answered with 422.
  EXPECT_EQ(conferenceInfoKind("Application", "conference_data"), ConferenceInfoKind::Other);
  EXPECT_EQ(conferenceInfoKind("text", "plain"), ConferenceInfoKind::Other);
  EXPECT_EQ(conferenceInfoKind("", ""), ConferenceInfoKind::Other);
  EXPECT_EQ(conferenceInfoResponse(ConferenceInfoKind::Data), 200);
  EXPECT_EQ(conferenceInfoResponse(ConferenceInfoKind::Vad), 200);
  EXPECT_EQ(conferenceInfoResponse(ConferenceInfoKind::Other), 422);
}

// One row of the table below. The name becomes the end of the test's name, so it has to be unique
// and made of letters and digits.
struct InfoCase {
  const char* name;
  ConferenceInfoKind kind;
  const char* body;
  // Expected events in the order of the records, each holding room, user, event number, stream
  // mode or decay number, and domain.
  std::vector<ConferenceEvent> events;
};

class ConferenceInfoTable : public ::testing::TestWithParam<InfoCase> {};

TEST_P(ConferenceInfoTable, DeliversTheRecords) {
  // Comparing whole vectors checks the number of events and their order along with the fields.
  EXPECT_EQ(parseConferenceInfo(GetParam().kind, GetParam().body), GetParam().events);
}

// In Data bodies "joined" is 6, "left" 7, duplex 9 and receive 10. An unknown event word repeats
// the number of the record before it, so "waved" after "left" gives 7, and gives 1 when nothing
// came before. A missing room stays empty, though the event number 6 is still carried over. In Vad
// bodies the event is 11 and the decay digit picks the last number: 0 gives 12, 3 gives 15, while
// 9 and x both give 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConferenceInfoTable,
    ::testing::Values(
        InfoCase{"JoinedLowerCased", ConferenceInfoKind::Data, "cp/duplex/<sip:ALICE@SIP.Example>/Room7/joined\n",
                 {{"room7", "alice", 6, 9, "sip.example"}}},
        InfoCase{"TwoRecords", ConferenceInfoKind::Data,
                 "cp/duplex/<sip:a@d>/r/left\ncp/receive/<sip:b@d>/r/joined",
                 {{"r", "a", 7, 9, "d"}, {"r", "b", 6, 10, "d"}}},
        // A field the second record lacks is not borrowed from the first.
        InfoCase{"MissingFieldStaysMissing", ConferenceInfoKind::Data,
                 "cp/receive/<sip:a@d>/room1/joined\ncp/duplex/<sip:b@e>\n",
                 {{"room1", "a", 6, 10, "d"}, {"", "b", 6, 9, "e"}}},
        InfoCase{"UnknownEventKeepsThePrevious", ConferenceInfoKind::Data,
                 "cp/duplex/<sip:a@d>/r/left\ncp/duplex/<sip:b@d>/r/waved\n",
                 {{"r", "a", 7, 9, "d"}, {"r", "b", 7, 9, "d"}}},
        InfoCase{"FirstUnknownEventIsOne", ConferenceInfoKind::Data, "cp/duplex/<sip:a@d>/r/waved",
                 {{"r", "a", 1, 9, "d"}}},
        InfoCase{"InvalidParticipantEndsTheBody", ConferenceInfoKind::Data,
                 "cp/duplex/<sip:a@d>/r/joined\ncp/duplex/a@d/r/joined\ncp/duplex/<sip:c@d>/r/joined\n",
                 {{"r", "a", 6, 9, "d"}}},
        InfoCase{"NoRecords", ConferenceInfoKind::Data, "hello\n", {}},
        InfoCase{"VadDecayClasses", ConferenceInfoKind::Vad,
                 "cvad/<sip:a@d>/r/1/3\ncvad/<sip:a@d>/r/1/9\ncvad/<sip:a@d>/r/1/x\ncvad/<sip:a@d>/r/1/0\n",
                 {{"r", "a", 11, 15, "d"}, {"r", "a", 11, 13, "d"}, {"r", "a", 11, 13, "d"}, {"r", "a", 11, 12, "d"}}},
        InfoCase{"OtherBodyDeliversNothing", ConferenceInfoKind::Other, "cp/duplex/<sip:a@d>/r/joined", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConferenceInfo, ModerationBodies) {
  EXPECT_EQ(moderationInfoBody(ModerationAction::Mute, "bob@sip.example"), "MUTE:bob@sip.example");
  EXPECT_EQ(moderationInfoBody(ModerationAction::Demute, "bob"), "DEMUTE:bob");
  EXPECT_EQ(moderationInfoBody(ModerationAction::Ban, "bob"), "BAN:bob");
  // An empty user still leaves the colon in place.
  EXPECT_EQ(moderationInfoBody(ModerationAction::Kick, ""), "KICK:");
}

// Texts that go into "sip:" text "@" domain: what would change the address
// is escaped; what no address carries is refused.
TEST(ConferenceAddresses, UserParts) {
  // The percent sign is escaped as well, to %25, so that one already in the text cannot be read as
  // the start of an escape. Text beyond ASCII is escaped byte by byte: the two bytes C3 BC become
  // %C3%BC. An empty text and control characters, DEL (7F) among them, give no value at all.
  const struct {
    const char* text;
    std::optional<std::string> user;
  } cases[] = {
      {"bob", "bob"},
      {"+1-555.bob_(x)!~*'&=$,;?/", "+1-555.bob_(x)!~*'&=$,;?/"},
      {"bob@evil.example", "bob%40evil.example"},
      {"bob>;tag=1", "bob%3E;tag=1"},
      {"a b:c%<\"", "a%20b%3Ac%25%3C%22"},
      {"j\xC3\xBCrgen", "j%C3%BCrgen"},
      {"", std::nullopt},
      {"bob\r\nVia: x", std::nullopt},
      {"tab\there", std::nullopt},
      {"del\x7f", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sipUserPart(c.text), c.user) << c.text;
}

}  // namespace
}  // namespace korvane
