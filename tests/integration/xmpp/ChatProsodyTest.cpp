// Own presence, messages with chat states, offline messages and vCards with
// binary avatars, between our client and slixmpp clients on prosody.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/Base64.h"
#include "base/Digest.h"
#include "engine/xmpp/JClient.h"
#include "engine/xmpp/VCardRequestMgr.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/engine/xmppclient/ClientEvents.h"
#include "tests/integration/xmpp/ProsodyPeers.h"
#include "tests/integration/xmpp/RosterRecorder.h"
#include "tests/support/EventLines.h"

namespace korvane {
namespace {

using testing_xmpp::ClientEvents;
using testing_xmpp::RosterRecorder;

constexpr int kLoginMs = 15000;

// Messages and chat states as lines: "message bob@velto.test/a 2 hello stamp:-", "state ... composing".
class MessageRecorder : public MessageHandler, public testsupport::EventLines {
 public:
  // A missing sender becomes "-" and a missing body an empty text. The stamp is reduced to yes or
  // "-", because the time in it differs from run to run. A message of type chat shows up with
  // subtype 2.
  void handleMessage(iksid* from, kvx_subtype subtype, const char* body, const char* stamp) override {
    add("message " + std::string(from && from->full ? from->full : "-") + " " + std::to_string(subtype) + " " +
        (body ? body : "") + " stamp:" + (stamp ? "yes" : "-"));
  }
  // The subtype is dropped: a state line holds just the sender and the state.
  void handleChatState(iksid* from, kvx_subtype, const char* state) override {
    add("state " + std::string(from && from->full ? from->full : "-") + " " + (state ? state : ""));
  }
  // Each line is checked once.
  std::string waitFor(const std::string& prefix, int ms = 10000) { return take(prefix, ms); }
};

// Catches profile answers.
class ProfileCatcher : public KorvaneXML::Contact::KorvaneProfilePairReceiver {
 public:
  // Plain copies of what the tests compare, so nothing points into the pair after the callback has
  // returned.
  struct Answer {
    bool failed = false;
    std::string error, hash, fullName, jid;
    bool shadow = false;
    std::string shadowName, shadowJid;
    std::string shadowNumbers;  // "type:number," each
  };
  // Called by the client when an answer or a failure is there. The answer is built first and the
  // lock is taken just for the hand-over to wait().
  void profileReceived(bool failed, const std::string& error, const KorvaneXML::Contact::ProfilePair& pair) override {
    Answer a;
    a.failed = failed;
    a.error = error;
    // There may be no card at all, as with a phone-book entry that has only notes; the fields then
    // stay empty and failed tells the rest.
    if (auto* p = pair.getProfile()) {
      a.hash = p->avatar.hash;
      a.fullName = p->name.full_name;
      a.jid = p->jabber_id;
    }
    a.shadow = pair.shadowProfileAvailable();
    if (auto* s = pair.getShadowProfile()) {
      a.shadowName = s->name.full_name;
      a.shadowJid = s->jabber_id;
      // An entry with an empty number is kept: type 0 without a number and type 2 with 5550199
      // give "0:,2:5550199,".
      for (const auto& t : s->telephones) a.shadowNumbers += std::to_string(t.type) + ":" + t.number + ",";
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mAnswers.push_back(a);
    mCv.notify_all();
  }
  // Hands out the oldest answer and removes it, so count() afterwards shows answers that came in
  // addition. On a timeout it returns false and leaves *out as it was.
  bool wait(Answer* out, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !mAnswers.empty(); })) return false;
    *out = mAnswers.front();
    mAnswers.erase(mAnswers.begin());
    return true;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAnswers.size();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCv;
  std::vector<Answer> mAnswers;
};

// 600 bytes that are not text: the values start 11, 48, 85 and wrap at 256, so i = 7 gives 270 and
// is stored as 14. As 37 is odd, all 256 byte values occur, zero included, which would expose code
// that treats the picture as a C string.
std::string binaryPicture() {
  std::string bytes;
  for (int i = 0; i < 600; ++i) bytes += static_cast<char>((i * 37 + 11) & 0xff);
  return bytes;
}

class ChatProsodyTest : public testing_xmpp::ProsodyPeersTest {};

// The client calls tested here return true on failure and write the reason into the buffer, the
// reverse of what one might expect. The other tests therefore use ASSERT_FALSE for success. This
// client is never connected, so all the rows must fail.
TEST_F(ChatProsodyTest, SendingWhileDisconnectedFailsWithAReason) {
  ClientEvents events;
  auto client = aliceClient(events);
  const struct {
    const char* what;
    std::function<bool(char*)> call;
    const char* reason;
  } cases[] = {
      {"message", [&](char* e) { return client->sendMessage("bob", "hi", e, false); },
       "cannot send message while disconnected"},
      {"chat state", [&](char* e) { return client->sendChatState(KORVCS_COMPOSING, "bob", e, false); },
       "connection lost"},
      {"presence", [&](char* e) { return client->sendPresence(KORVPS_AWAY, e, "x", false, 1, nullptr); },
       "cannot send presence before connecting to network!"},
      {"join", [&](char* e) { return client->joinMUC("room", "", "", e, 0, 0, 0, 0); },
       "xmpp subsystem not connected"},
      {"leave", [&](char* e) { return client->leaveMUC("room", "", "", e); }, "xmpp subsystem not connected"},
      {"vCard", [&](char* e) { return client->rosterManager().vCardGet("bob", "", nullptr, e); },
       "xmpp subsystem not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new zeroed buffer per row, so a reason left by an earlier call cannot satisfy the check.
    char error[256] = {};
    EXPECT_TRUE(c.call(error));
    EXPECT_STREQ(error, c.reason);
  }
}

TEST_F(ChatProsodyTest, MessagesChatStatesOfflineMessagesAndOwnPresence) {
  auto bob = peer("bob", "a");
  // Sent while Alice is offline: prosody keeps it and delivers it with a delay stamp.
  bob->send("<message to='" + jidOf("alice") + "' type='chat'><body>while you were out</body></message>");
  ClientEvents events;
  auto client = aliceClient(events);
  MessageRecorder messages;
  // Registered before the login, because the stored message can arrive as soon as Alice is online.
  client->registerMessageHandler(&messages);
  RosterRecorder rec;
  // Makes the recorder grant subscription requests; Bob's request further down depends on it.
  rec.approve = true;
  client->rosterManager().registerRosterListener(&rec);
  ASSERT_EQ(client->init(), 0);
  ASSERT_TRUE(client->connectAndWait(kLoginMs)) << server->log();
  // The sender is the full address with resource a. The stamp tells a stored message from a live
  // one.
  EXPECT_EQ(messages.waitFor("message "), "message " + jidOf("bob") + "/a 2 while you were out stamp:yes");

  char error[256] = {};
  // A bare user name is enough here; Bob gets the message, so the client has added the domain.
  ASSERT_FALSE(client->sendMessage("bob", "hello bob", error, false)) << error;
  std::string got = bob->waitFor({"hello bob"});
  EXPECT_NE(got.find("type=\"chat\""), std::string::npos) << got;
  // The test sent just a body; the client adds the active state to the same stanza by itself.
  EXPECT_NE(got.find("<active xmlns=\"http://jabber.org/protocol/chatstates\""), std::string::npos) << got;
  ASSERT_FALSE(client->sendChatState(KORVCS_COMPOSING, jidOf("bob"), error, false));
  EXPECT_FALSE(bob->waitFor({"<composing xmlns=\"http://jabber.org/protocol/chatstates\""}).empty());

  bob->send("<message to='" + client->jid() + "' type='chat'><body>hi alice</body>"
            "<active xmlns='http://jabber.org/protocol/chatstates'/></message>");
  // One stanza with a body and a state is reported twice, as a message and as a state, and the two
  // are taken separately. There is no delay stamp this time, as Alice was online.
  EXPECT_EQ(messages.waitFor("message "), "message " + jidOf("bob") + "/a 2 hi alice stamp:-");
  EXPECT_EQ(messages.waitFor("state "), "state " + jidOf("bob") + "/a active");
  bob->send("<message to='" + client->jid() + "' type='chat'>"
            "<paused xmlns='http://jabber.org/protocol/chatstates'/></message>");
  EXPECT_EQ(messages.waitFor("state "), "state " + jidOf("bob") + "/a paused");

  // Bob asks for Alice's presence; approved by the listener, he gets it.
  bob->send("<presence to='" + jidOf("alice") + "' type='subscribe'/>");
  EXPECT_EQ(rec.waitFor("request "), "request " + jidOf("bob") + " ''") << rec.all();
  // The approval comes first, then Alice's current presence, which must carry her full address and
  // the voice capability.
  EXPECT_FALSE(bob->waitFor({"type=\"subscribed\""}).empty());
  EXPECT_FALSE(bob->waitFor({"<presence", "from=\"" + client->jid() + "\"", "voice-sip"}).empty());

  // Away with a status text, video on and a priority of 200, which is above what XMPP allows.
  ASSERT_FALSE(client->sendPresence(KORVPS_AWAY, error, "lunch", true, 200, nullptr));
  got = bob->waitFor({"<show>away</show>"});
  EXPECT_NE(got.find("<status>lunch</status>"), std::string::npos) << got;
  // XMPP priorities run from -128 to 127, so the 200 is capped at 127.
  EXPECT_NE(got.find("<priority>127</priority>"), std::string::npos) << got;
  EXPECT_NE(got.find("ext=\"voice-sip video-sip\""), std::string::npos) << got;
  // A new avatar keeps the video capability.
  const std::string hash = base::sha1Hex(binaryPicture());
  // The hash goes out in a new presence. That call takes no video flag, so the client has to
  // remember the one from the last sendPresence().
  ASSERT_FALSE(client->sendAvatarSha1Hash(hash.c_str(), error));
  got = bob->waitFor({"<photo>" + hash + "</photo>"});
  EXPECT_NE(got.find("ext=\"voice-sip video-sip\""), std::string::npos) << got;

  // "invisible" is not a presence type of RFC 6121: prosody answers it with
  // a presence of type error and tells the contacts nothing, so they keep
  // seeing the last presence (away) rather than offline.
  ASSERT_FALSE(client->sendPresence(KORVPS_INVISIBLE, error, nullptr, false, 1, nullptr));
  // Stanzas from Alice to Bob keep their order. Once the marker is there, anything the invisible
  // presence had caused would have arrived before it, so the check below need not wait for
  // something that must not come.
  ASSERT_FALSE(client->sendMessage("bob", "marker", error, false));
  ASSERT_FALSE(bob->waitFor({"marker"}).empty());
  for (const auto& line : bob->received()) EXPECT_EQ(line.find("invisible"), std::string::npos) << line;
  client->disconnect();
}

TEST_F(ChatProsodyTest, VCardsWithBinaryAvatarsAnswersFromTheAskedOnly) {
  auto bob = peer("bob", "a");
  auto carol = peer("carol", "c");
  ClientEvents events;
  auto client = aliceClient(events);
  RosterRecorder rec;
  // The recorder is needed for the "selfavatar" line, which reports our own picture apart from the
  // profile answer.
  client->rosterManager().registerRosterListener(&rec);
  ASSERT_EQ(client->init(), 0);
  ASSERT_TRUE(client->connectAndWait(kLoginMs)) << server->log();
  client->startSupervisor();
  RosterManager& roster = client->rosterManager();
  const std::string picture = binaryPicture();
  const std::string sha1 = base::sha1Hex(picture);

  // Our own card round-trips through the server with the picture's SHA-1.
  KorvaneXML::Contact::Profile mine;
  mine.name.full_name = "Alice Liddell";
  mine.avatar.type = "image/png";
  // The picture travels as Base64, 800 characters for the 600 bytes, while the hash is taken over
  // the raw bytes.
  mine.avatar.data = base::base64Encode(picture);
  char error[256] = {};
  // A profile without a jabber_id is stored as the user's own card.
  ASSERT_FALSE(roster.vCardSet(&mine, error));
  ProfileCatcher own;
  // An empty user and domain ask for the own card.
  ASSERT_FALSE(roster.vCardGet("", "", &own, error));
  ProfileCatcher::Answer a;
  ASSERT_TRUE(own.wait(&a));
  EXPECT_FALSE(a.failed) << a.error;
  EXPECT_EQ(a.fullName, "Alice Liddell");
  EXPECT_EQ(a.hash, sha1);
  EXPECT_EQ(rec.waitFor("selfavatar "), "selfavatar " + sha1);

  // Bob's card, asked of his resource: Carol's answer with the same id is
  // refused, Bob's own (line breaks in the Base64, as clients write it) is taken.
  ProfileCatcher fromBob;
  // With the resource in the address the server passes the request on to Bob's client. For a bare
  // address it would answer by itself, and the test could not shape the reply.
  ASSERT_FALSE(roster.vCardGet("bob", realm + "/a", &fromBob, error));
  const std::string ask = bob->waitFor({"vcard-temp"});
  ASSERT_FALSE(ask.empty());
  // The 4 skips id=" so that the value starts right behind the quote. Both replies must carry this
  // id to look like an answer to the request.
  const size_t idAt = ask.find("id=\"") + 4;
  const std::string id = ask.substr(idAt, ask.find('"', idAt) - idAt);
  // Sent before Bob's reply: a client that matched by id alone could take this card and report the
  // name "Not Bob".
  carol->send("<iq type='result' id='" + id + "' to='" + client->jid() +
              "'><vCard xmlns='vcard-temp'><FN>Not Bob</FN></vCard></iq>");
  std::string b64 = base::base64Encode(picture);
  // Puts a line break after every 76 characters. The step is 77 because the break just inserted
  // counts too, so the breaks land at 76, 153, 230 and so on, ten of them for 800 characters.
  for (size_t i = 76; i < b64.size(); i += 77) b64.insert(i, "\n");
  bob->send("<iq type='result' id='" + id + "' to='" + client->jid() + "'><vCard xmlns='vcard-temp'><FN>Bob</FN>"
            "<PHOTO><TYPE>image/png</TYPE><BINVAL>" + b64 + "</BINVAL></PHOTO></vCard></iq>");
  ASSERT_TRUE(fromBob.wait(&a));
  EXPECT_FALSE(a.failed) << a.error;
  EXPECT_EQ(a.fullName, "Bob");
  // The same hash as for the unbroken picture, so the line breaks were dropped before decoding.
  EXPECT_EQ(a.hash, sha1);
  EXPECT_EQ(a.jid, jidOf("bob") + "/a");

  // An error answer and an unanswered request both reach the receiver, once.
  ProfileCatcher missing;
  // A domain the server cannot reach, which brings back an error and not silence.
  ASSERT_FALSE(roster.vCardGet("nobody", "elsewhere.test", &missing, error));
  ASSERT_TRUE(missing.wait(&a));
  EXPECT_TRUE(a.failed);
  // Shortened just before the last request, so the earlier ones ran with the normal limit. The 5 s
  // wait below leaves room for the 1 s to run out.
  roster.setVCardTimeout(std::chrono::milliseconds(1000));
  ProfileCatcher silent;
  ASSERT_FALSE(roster.vCardGet("bob", realm + "/a", &silent, error));
  // Bob has received the request and deliberately sends nothing, so the failure can come just from
  // the timeout.
  ASSERT_FALSE(bob->waitFor({"vcard-temp"}).empty());
  ASSERT_TRUE(silent.wait(&a, 5000));
  EXPECT_TRUE(a.failed);
  EXPECT_EQ(a.error, "timeout");
  // A request that timed out must also leave the pending table, or a late reply could still find
  // its receiver.
  EXPECT_EQ(roster.pendingVCards(), 0u);
  client->stopSupervisor();
  // Each wait() took one answer, so anything left over would be a second report for the same
  // request.
  EXPECT_EQ(fromBob.count() + missing.count() + silent.count(), 0u);
}

// The user's notes on a contact go to private storage, one entry per contact,
// and come back as that contact's shadow profile; the own card stays as it was.
TEST_F(ChatProsodyTest, NotesOnAContactNeverReplaceTheOwnCard) {
  auto bob = peer("bob", "a");
  bob->send("<iq type='set' id='bobcard'><vCard xmlns='vcard-temp'><FN>Bob Builder</FN></vCard></iq>");
  // Waits until the server has stored Bob's card, as a lookup made earlier could find none.
  ASSERT_FALSE(bob->waitFor({"id=\"bobcard\"", "type=\"result\""}).empty());
  ClientEvents events;
  auto client = aliceClient(events);
  ASSERT_EQ(client->init(), 0);
  ASSERT_TRUE(client->connectAndWait(kLoginMs)) << server->log();
  client->startSupervisor();
  RosterManager& roster = client->rosterManager();
  char error[256] = {};

  KorvaneXML::Contact::Profile mine;
  mine.name.full_name = "Alice Liddell";
  ASSERT_FALSE(roster.vCardSet(&mine, error)) << error;
  KorvaneXML::Contact::Profile onBob;
  // The jabber_id decides where a profile goes: with a contact's address it is stored as notes on
  // that contact, without one it is the own card.
  onBob.jabber_id = jidOf("bob");
  onBob.name.full_name = "Bob from work";
  // His home number cleared (an empty one of its kind), a mobile one added.
  KorvaneXML::Contact::Profile::Telephone home, mobile;
  // The number stays empty on purpose. The entry must survive the round trip, since it says that
  // this kind of number was cleared.
  home.type = 0;
  mobile.type = 2;
  mobile.number = "5550199";
  onBob.telephones.push_back(home);
  onBob.telephones.push_back(mobile);
  ASSERT_FALSE(roster.vCardSet(&onBob, error)) << error;
  // A phone-book entry: no card anywhere, only the notes.
  KorvaneXML::Contact::Profile onEntry;
  // Written in mixed case and asked for in lower case below, so the address has to be normalised
  // for the notes to be found.
  onEntry.jabber_id = "Entry-1@Phonebook.Invalid";
  onEntry.name.full_name = "Plumber";
  ASSERT_FALSE(roster.vCardSet(&onEntry, error)) << error;

  // A lookup fails only if there is neither a card nor notes. Either one alone is a success, as
  // the phone-book entry shows with its empty full name.
  const struct {
    const char* what;
    std::string user, domain;
    bool failed;
    std::string fullName;
    bool shadow;
    std::string shadowName, jid, shadowNumbers;
  } cases[] = {
      {"own card", "", "", false, "Alice Liddell", false, "", jidOf("alice"), ""},
      {"bob's card and the notes on him", "bob", "", false, "Bob Builder", true, "Bob from work", jidOf("bob"),
       "0:,2:5550199,"},
      {"carol has no card and no notes", "carol", "", true, "", false, "", "", ""},
      {"phone-book entry", "entry-1", "phonebook.invalid", false, "", true, "Plumber", "entry-1@phonebook.invalid",
       ""},
      {"no card and no notes", "nobody", "phonebook.invalid", true, "", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProfileCatcher catcher;
    ASSERT_FALSE(roster.vCardGet(c.user, c.domain, &catcher, error)) << error;
    ProfileCatcher::Answer a;
    ASSERT_TRUE(catcher.wait(&a));
    EXPECT_EQ(a.failed, c.failed) << a.error;
    EXPECT_EQ(a.fullName, c.fullName);
    EXPECT_EQ(a.shadow, c.shadow);
    EXPECT_EQ(a.shadowName, c.shadowName);
    EXPECT_EQ(a.shadowNumbers, c.shadowNumbers);
    // Without notes there is no shadow address to compare.
    if (c.shadow) {
      EXPECT_EQ(a.shadowJid, c.jid);
    }
    // The address is checked for successful answers only; the failing rows leave it empty in the
    // table.
    if (!c.failed) {
      EXPECT_EQ(a.jid, c.jid);
    }
  }
  // What others read of Alice is her own card; Bob never saw the notes.
  bob->send("<iq type='get' id='askalice' to='" + jidOf("alice") + "'><vCard xmlns='vcard-temp'/></iq>");
  // The server answers for Alice's bare address from the card it has stored, so this is what any
  // other user would read.
  const std::string card = bob->waitFor({"id=\"askalice\"", "type=\"result\""});
  EXPECT_NE(card.find("Alice Liddell"), std::string::npos) << card;
  // Searches all that Bob has received during the test, not just the card, so notes sent out in
  // some other stanza would be found too.
  for (const auto& line : bob->received()) EXPECT_EQ(line.find("Bob from work"), std::string::npos) << line;
  client->stopSupervisor();
  EXPECT_EQ(roster.pendingVCards(), 0u);
}

// The profile queue over our client: a request made before login waits,
// and goes out once the connection is reported up.
class ClientSource : public VCardSource {
 public:
  // Keeps a reference, so the client must outlive the source.
  explicit ClientSource(JClient& client) : mClient(client) {}
  // A connection that is open but not yet logged in does not count as ready.
  bool isReady() override { return mClient.state() == STATE_AUTHENTICATED; }
  std::string jid() override { return mClient.jid(); }
  bool vCardGet(const std::string& user, const std::string& domain, CVCardRequestMgr::Receiver* receiver,
                char* error) override {
    // The result keeps the client's meaning, true for failure with the reason in error.
    return mClient.rosterManager().vCardGet(user, domain, receiver, error);
  }

 private:
  JClient& mClient;
};

TEST_F(ChatProsodyTest, QueuedProfileRequestGoesOutAfterLogin) {
  auto bob = peer("bob", "a");
  bob->send("<iq type='set' id='pub1'><vCard xmlns='vcard-temp'><FN>Bob Queued</FN></vCard></iq>");
  // The card has to be on the server before Alice asks for it, because the queue sends the request
  // as soon as it is released.
  ASSERT_FALSE(bob->waitFor({"pub1", "type=\"result\""}).empty());
  ProfileCatcher catcher;
  ClientEvents events;
  auto client = aliceClient(events);
  ClientSource source(*client);
  // Slot 0 is the one account; other slots get a null source. The deleter does nothing because
  // source lives on the stack, and it is declared before the queue so that it outlives it.
  CVCardRequestMgr queue(realm, [&](int slot) {
    return std::shared_ptr<VCardSource>(slot == 0 ? &source : nullptr, [](VCardSource*) {});
  });
  char error[256] = {};
  // Accepted while disconnected, where a direct vCardGet() would fail with a reason. The request
  // is held in the queue.
  ASSERT_FALSE(queue.DownloadProfile(("bob@" + realm).c_str(), &catcher, 0, error)) << error;
  EXPECT_EQ(queue.queued(), 1u);
  ASSERT_EQ(client->init(), 0);
  ASSERT_TRUE(client->connectAndWait(kLoginMs)) << server->log();
  // The test reports the connection itself, after the login is complete. The request leaves the
  // queue during this call, so the queue is already empty when it returns, whether or not the
  // answer has arrived.
  queue.SetPrimaryUaReady(true, 0);
  EXPECT_EQ(queue.queued(), 0u);
  ProfileCatcher::Answer a;
  ASSERT_TRUE(catcher.wait(&a));
  EXPECT_FALSE(a.failed) << a.error;
  EXPECT_EQ(a.fullName, "Bob Queued");
  EXPECT_EQ(a.jid, jidOf("bob"));
  client->disconnect();
}

}  // namespace
}  // namespace korvane
