// A call between peers on the same local network: the rendezvous text in the
// peer's SDP, the LAN lookups it triggers (the presence service stands in as a
// table), the text in our answer and the media stream pointed at the peer's
// LAN address, with the fall-backs when a step fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/EventListeners.h"
#include "engine/calls/CallState.h"
#include "engine/media/MediaKitVoice.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/engine/calls/FakeMediaConnections.h"
#include "tests/engine/calls/ScriptedConnection.h"

namespace korvane {
namespace {

constexpr const char* kKeyingText = "abcdefghijklmnop01234567890123456789012345678901234567890123456";

struct SessionEvents : KorvaneSessionStateEventListener {
  bool fireEventReceived(KORV_SESSION_STATE event, const char*, const char*, unsigned) override {
    seen.push_back(static_cast<int>(event));
    return false;
  }
  int count(int event) const { return static_cast<int>(std::count(seen.begin(), seen.end(), event)); }
  std::vector<int> seen;
};

std::unique_ptr<sip::SipMessage> message(const std::string& text) {
  std::error_code ec;
  auto msg = sip::SipMessage::parse(text, ec);
  EXPECT_TRUE(msg) << ec.message();
  return msg;
}

// Alice calls Bob.
const char* kInvite =
    "INVITE sip:bob@velto.test SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\n"
    "From: <sip:alice@velto.test>;tag=a1\r\n"
    "To: <sip:bob@velto.test>\r\n"
    "Call-ID: lan-1@127.0.0.1\r\n"
    "CSeq: 1 INVITE\r\n"
    "Content-Length: 0\r\n\r\n";

const char* k200 =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\n"
    "From: <sip:alice@velto.test>;tag=a1\r\n"
    "To: <sip:bob@velto.test>;tag=b1\r\n"
    "Call-ID: lan-1@127.0.0.1\r\n"
    "CSeq: 1 INVITE\r\n"
    "Content-Length: 0\r\n\r\n";

// The peer's SDP with an optional session-information line.
sip::SdpContents peerSdp(const std::string& information, int port = 5000, const std::string& address = "127.0.0.1") {
  auto body = sip::SdpContents::parse("v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\n" +
                                      (information.empty() ? "" : "i=" + information + "\r\n") + "c=IN IP4 " +
                                      address + "\r\nt=0 0\r\nm=audio " + std::to_string(port) +
                                      " RTP/AVP 0\r\n");
  EXPECT_TRUE(body);
  return *body;
}

// The LAN presence service as a table: who is nearby where, whose lookup fails.
struct Lan {
  enum Answer { kAbsent, kNearby, kError };
  struct Entry {
    Answer answer = kAbsent;
    std::string address;
    uint16_t port = 0;
  };
  std::map<std::string, Entry> users;  // user@domain
  std::vector<std::string> asked;

  bool resolve(const std::string& user, const std::string& domain, bool* nearby, std::string& address,
               uint16_t* port, char* err) {
    const std::string key = user + "@" + domain;
    asked.push_back(key);
    const Entry entry = users.count(key) ? users[key] : Entry{};
    if (entry.answer == kError) {
      setCallErr(err, "Rendezvous Service failed to resolve on call back");
      return true;
    }
    *nearby = entry.answer == kNearby;
    if (*nearby) {
      address = entry.address;
      *port = entry.port;
    }
    return false;
  }
};

class CallRendezvousTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(voice.init(nullptr));
    MediaEngineOptions options;
    options.kit = &binding;
    options.srtpKeyingText = kKeyingText;
    engine = std::make_unique<MediaEngine>(&listeners, 0, std::move(options));
    ASSERT_FALSE(listeners.addSessionStateEventListener(&events, err));
    services.mediaEngine = engine.get();
    services.listeners = &listeners;
    services.connections = &pool;
    services.codecTables = &tables;
    services.properties = [](const std::string&, std::string&) { return true; };
    services.resolveNearby = [this](const std::string& user, const std::string& domain, bool* nearby,
                                    std::string& address, uint16_t* port, char* e) {
      return lan.resolve(user, domain, nearby, address, port, e);
    };
  }
  void TearDown() override {
    call.reset();
    engine.reset();
  }
  CallState& makeCall(bool outgoing) {
    auto invite = message(kInvite);
    call = std::make_unique<CallState>(services, false, outgoing ? nullptr : invite.get(), outgoing, nullptr, 25, 0);
    if (outgoing) call->setInviteSipMessage(*invite, err);
    return *call;
  }
  std::vector<std::string> mutations() const {
    std::vector<std::string> out;
    for (const std::string& c : pool.connection.calls) {
      if (c.rfind("mutateIf", 0) == 0) out.push_back(c);
    }
    return out;
  }

  mediakit::VoiceEngine voice{{nullptr, false, 5000}};
  MediaKitVoice binding{voice};
  EventListeners listeners{nullptr};
  SessionEvents events;
  std::unique_ptr<MediaEngine> engine;
  StaticCodecTables tables = testing::defaultTables();
  testing::ScriptedPool pool;
  CallServices services;
  Lan lan;
  std::unique_ptr<CallState> call;
  char err[256] = {};
};

const Lan::Entry kBobNearby{Lan::kNearby, "127.0.0.9", 5060};
const Lan::Entry kAliceNearby{Lan::kNearby, "127.0.0.5", 5070};
const Lan::Entry kFails{Lan::kError, "", 0};
const Lan::Entry kAbsent{};

// Bob answers Alice's offer. Her text names Bob's own address and SIP port
// and her RTP port; Bob checks himself (To) when the offer arrives and
// Alice (From) when he answers, then sends his media to her LAN address and
// her RTP port and tells her his in the answer.
TEST_F(CallRendezvousTest, IncomingOfferAndOurAnswer) {
  struct Case {
    const char* name;
    std::string text;  // the offer's session information
    Lan::Entry bob, alice;
    bool failMutate;
    std::vector<std::string> asked;
    int event;  // 21, 22 or 0 (none)
    std::string answerText;
    std::vector<std::string> mutations;
  };
  const std::string text = "a1 127.0.0.1 n1 5060 r0 7000";
  const Case cases[] = {
      {"both nearby", text, kBobNearby, kAliceNearby, false, {"bob@velto.test", "alice@velto.test"},
       KORVSS_RENDEZVOUS_POSSIBLE, "a1 127.0.0.5 n1 5070 r0 40000", {"mutateIf 127.0.0.5:7000"}},
      {"the caller is gone at answer time", text, kBobNearby, kAbsent, false,
       {"bob@velto.test", "alice@velto.test"}, KORVSS_RENDEZVOUS_POSSIBLE, "", {}},
      {"the caller's lookup fails", text, kBobNearby, kFails, false, {"bob@velto.test", "alice@velto.test"},
       KORVSS_RENDEZVOUS_POSSIBLE, "", {}},
      {"not on this network", text, kAbsent, kAliceNearby, false, {"bob@velto.test"},
       KORVSS_RENDEZVOUS_NOT_POSSIBLE, "", {}},
      {"the lookup fails", text, kFails, kAliceNearby, false, {"bob@velto.test"}, 0, "", {}},
      // The LAN address does not take: the media go the normal way and the
      // answer does not claim the LAN.
      {"the LAN address fails", text, kBobNearby, kAliceNearby, true, {"bob@velto.test", "alice@velto.test"},
       KORVSS_RENDEZVOUS_POSSIBLE, "", {"mutateIf 127.0.0.5:7000"}},
      // Texts that do not count trigger no lookup at all.
      {"no text", "", kBobNearby, kAliceNearby, false, {}, 0, "", {}},
      {"a zero RTP port", "a1 127.0.0.1 n1 5060 r0 0", kBobNearby, kAliceNearby, false, {}, 0, "", {}},
      {"a zero SIP port", "a1 127.0.0.1 n1 0 r0 7000", kBobNearby, kAliceNearby, false, {}, 0, "", {}},
      {"another host's text", "a1 10.1.2.3 n1 5060 r0 7000", kBobNearby, kAliceNearby, false, {}, 0, "", {}},
      {"not a rendezvous text", "Bob's conference line", kBobNearby, kAliceNearby, false, {}, 0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lan = Lan{};
    lan.users = {{"bob@velto.test", c.bob}, {"alice@velto.test", c.alice}};
    events.seen.clear();
    pool.connection.calls.clear();
    pool.connection.failMutate = c.failMutate;
    CallState& bob = makeCall(false);
    ASSERT_FALSE(bob.setRemoteSdp(peerSdp(c.text), err)) << err;
    ASSERT_FALSE(bob.setAnswerSipMessage(*message(kInvite), err)) << err;
    const bool announced = events.count(KORVSS_RENDEZVOUS_POSSIBLE) + events.count(KORVSS_RENDEZVOUS_NOT_POSSIBLE);
    ASSERT_FALSE(bob.answer(err)) << err;
    EXPECT_EQ(lan.asked, c.asked);
    EXPECT_EQ(events.count(KORVSS_RENDEZVOUS_POSSIBLE), c.event == KORVSS_RENDEZVOUS_POSSIBLE ? 1 : 0);
    EXPECT_EQ(events.count(KORVSS_RENDEZVOUS_NOT_POSSIBLE), c.event == KORVSS_RENDEZVOUS_NOT_POSSIBLE ? 1 : 0);
    EXPECT_EQ(announced, c.event != 0) << "announced when the offer arrives";
    ASSERT_NE(bob.getLocalSdp(), nullptr);
    EXPECT_EQ(std::string(bob.getLocalSdp()->sdp()->session().information()), c.answerText);
    EXPECT_EQ(mutations(), c.mutations);
    ASSERT_NE(bob.mediaStream(), nullptr);
    EXPECT_TRUE(bob.mediaStream()->started()) << "the media run either way";
    bob.terminate(err);
    call.reset();
  }
}

// Alice's side: Bob's answer carries his text. She looks Bob up (To) and
// sends to his LAN address and his RTP port; a LAN address that does not
// take fails the answer, since Bob already sends to hers.
TEST_F(CallRendezvousTest, OutgoingAnswerFromANearbyPeer) {
  struct Case {
    const char* name;
    Lan::Entry bob;
    bool failMutate;
    bool failed;
    int event;
    std::vector<std::string> mutations;
  };
  const Case cases[] = {
      {"nearby", kBobNearby, false, false, KORVSS_RENDEZVOUS_POSSIBLE, {"mutateIf 127.0.0.9:7002"}},
      {"not nearby", kAbsent, false, false, KORVSS_RENDEZVOUS_NOT_POSSIBLE, {}},
      {"the lookup fails", kFails, false, false, 0, {}},
      {"the LAN address fails", kBobNearby, true, true, KORVSS_RENDEZVOUS_POSSIBLE, {"mutateIf 127.0.0.9:7002"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lan = Lan{};
    lan.users = {{"bob@velto.test", c.bob}, {"alice@velto.test", kAliceNearby}};
    events.seen.clear();
    pool.connection.calls.clear();
    pool.connection.failMutate = c.failMutate;
    CallState& alice = makeCall(true);
    ASSERT_NE(alice.makeLocalSdp(err, nullptr), nullptr) << err;
    alice.setInProgress({}, *message(k200), false, err);
    ASSERT_FALSE(alice.setRemoteSdp(peerSdp("a1 127.0.0.1 n1 5070 r0 7002"), err)) << err;
    ASSERT_FALSE(alice.setAnswerSipMessage(*message(k200), err)) << err;
    EXPECT_EQ(alice.answer(err), c.failed) << err;
    if (c.failed) {
      EXPECT_STREQ(err, "mutateIf on transport failed!");
    }
    EXPECT_EQ(lan.asked, std::vector<std::string>{"bob@velto.test"});
    EXPECT_EQ(events.count(KORVSS_RENDEZVOUS_POSSIBLE), c.event == KORVSS_RENDEZVOUS_POSSIBLE ? 1 : 0);
    EXPECT_EQ(events.count(KORVSS_RENDEZVOUS_NOT_POSSIBLE), c.event == KORVSS_RENDEZVOUS_NOT_POSSIBLE ? 1 : 0);
    EXPECT_EQ(mutations(), c.mutations);
    alice.terminate(err);
    call.reset();
  }
}

// Alice's re-INVITEs name her public address; a stream that reached her on
// the LAN stays there (unless she holds the RFC 3264 way), one that did not
// follows the SDP.
TEST_F(CallRendezvousTest, ReinvitesKeepTheStreamOnTheLan) {
  struct Case {
    const char* name;
    Lan::Entry alice;
    std::string address;  // of the re-INVITE's SDP
    std::string redirect;
  };
  const Case cases[] = {
      {"on the LAN", kAliceNearby, "127.0.0.1", "redirectStream 7000"},
      {"on the LAN, held with 0.0.0.0", kAliceNearby, "0.0.0.0", "redirectStream 5002"},
      {"not on the LAN", kAbsent, "127.0.0.1", "redirectStream 5002"},
  };
  const std::string reinvite = std::string(kInvite).replace(std::string(kInvite).find("CSeq: 1"), 7, "CSeq: 2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lan = Lan{};
    lan.users = {{"bob@velto.test", kBobNearby}, {"alice@velto.test", c.alice}};
    pool.connection.calls.clear();
    CallState& bob = makeCall(false);
    ASSERT_FALSE(bob.setRemoteSdp(peerSdp("a1 127.0.0.1 n1 5060 r0 7000"), err)) << err;
    ASSERT_FALSE(bob.setAnswerSipMessage(*message(kInvite), err)) << err;
    ASSERT_FALSE(bob.answer(err)) << err;
    ASSERT_FALSE(bob.setReinviteSdp(peerSdp("", 5002, c.address), err)) << err;
    ASSERT_FALSE(bob.setReinviteSipMessage(*message(reinvite), err)) << err;
    ASSERT_FALSE(bob.answerModified(err)) << err;
    EXPECT_EQ(pool.connection.calls.back(), c.redirect);
    bob.terminate(err);
    call.reset();
  }
}

}  // namespace
}  // namespace korvane
