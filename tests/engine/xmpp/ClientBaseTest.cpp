// The stream client base: ids, the iq registry and tracked ids, the message,
// presence and subscription hooks, connection listeners, the connect wait,
// the traffic log's masking, and the discovery responder.
#include "engine/xmpp/ClientBase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "engine/xmpp/Disco.h"
#include "tests/engine/xmpp/StreamRecorder.h"
#include "tests/support/LogCapture.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::SocketPair;

// Drives the XMPP client base without a network: TestClient connects its stream to a socket pair,
// feed() parses a stanza and dispatches it on the calling thread, and sent() returns what the
// client wrote. Calls stands in for the handlers and turns each callback into one line of a shared
// log, so tests compare whole sequences of callbacks as text. In those lines "-" means a null
// argument, while an empty string prints as nothing. The Disco tests use the same route and
// compare the replies.
std::string s(const char* text) { return text ? text : "-"; }

// The stream is connected in the constructor, so sending works at once, although state() still
// reports disconnected. Tests that need a login state set it by hand or through the reader body.
class TestClient : public ClientBase {
 public:
  TestClient() : ClientBase("jabber:client", "alice", "pw", "127.0.0.1", 5222, "example.net") {
    EXPECT_EQ(Iksemel::Stream::connect(pair.stream), 0);
  }
  // The reader thread uses this object, so it must end before the members and the base are
  // destroyed. Destroying a std::thread that is still joinable would also terminate the program.
  ~TestClient() override {
    if (mReader.joinable()) mReader.join();
  }

  std::string username() override { return mUser; }
  std::string jid() override { return "alice@example.net/desk"; }
  std::vector<KorvaneDNS::ipv4_addr> serverIpList() const override { return {}; }
  bool connectToServer(char*) override { return false; }
  bool getConnectionFd(int*, char*) override { return true; }

  // Dispatches one stanza as the reader would.
  void feed(const std::string& xml) {
    // Length 0 tells iks_tree to take the whole string. A parse failure ends feed() but not the
    // calling test.
    int err = 0;
    iks* x = iks_tree(xml.c_str(), 0, &err);
    ASSERT_NE(x, nullptr) << xml;
    dispatchStanza(x);
    // The tree is gone once feed() returns, so a handler must copy whatever it wants to keep.
    iks_delete(x);
  }
  std::string sent() { return pair.drain(); }

  std::function<void(TestClient*)> reader;  // the body of the reader, when connect starts one
  std::string mUser = "alice";
  using ClientBase::setServer;

 protected:
  // With no reader body set this reports failure, and connect() then returns STATE_DISCONNECTED. A
  // test must therefore assign reader before it calls connect().
  bool startReader() override {
    if (!reader) return false;
    mReader = std::thread([this] { reader(this); });
    return true;
  }

 private:
  SocketPair pair;
  std::thread mReader;
};

// One object serves all six handler interfaces. It does not own the log, and several objects may
// share one, which makes the order between handlers visible. The name appears in iq, tracked-id
// and connection lines; the other lines begin with a fixed word.
struct Calls : IqHandler, MessageHandler, PresenceHandler, MucHandler, SubscriptionHandler, ConnectionListener {
  std::string name;
  std::vector<std::string>* log;
  Calls(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}

  void handleIq(const char* tag, const char* xmlns, ikspak* packet) override {
    log->push_back(name + " iq " + s(tag) + " " + s(xmlns) + " " + s(packet->id));
  }
  void handleIqID(const char* id, ikspak*, int context) override {
    log->push_back(name + " id " + s(id) + " " + std::to_string(context));
  }
  // Enum values are logged as numbers, so renumbering kvx_subtype breaks the expected lines. In
  // the tables below, 0 is a message without a type, 1 an error, 2 chat, 3 group chat and 5 a
  // headline.
  void handleMessage(iksid* from, kvx_subtype subtype, const char* body, const char* stamp) override {
    log->push_back("message " + s(from ? from->full : nullptr) + " " + std::to_string(subtype) + " " + s(body) + " " +
                   s(stamp));
  }
  void handleChatState(iksid* from, kvx_subtype subtype, const char* state) override {
    log->push_back("chatstate " + s(from ? from->full : nullptr) + " " + std::to_string(subtype) + " " + s(state));
  }
  void handlePresence(iksid* from, kvx_subtype subtype, kvx_showtype show, const char* status, const char* avatar,
                      const char* node, const char* ver, const char* ext) override {
    log->push_back("presence " + s(from ? from->full : nullptr) + " " + std::to_string(subtype) + " " +
                   std::to_string(show) + " " + s(status) + " " + s(avatar) + " " + s(node) + " " + s(ver) + " " +
                   s(ext));
  }
  // Invitations and room subjects arrive here too. The code argument then holds the invitation's
  // reason or the subject text instead of a status code.
  void handleMuc(iksid* from, kvx_subtype subtype, kvx_showtype show, const char* jid, const char* nick,
                 const char* affiliation, const char* role, const char* code, const char* stamp) override {
    log->push_back("muc " + s(from ? from->full : nullptr) + " " + std::to_string(subtype) + " " +
                   std::to_string(show) + " " + s(jid) + " " + s(nick) + " " + s(affiliation) + " " + s(role) + " " +
                   s(code) + " " + s(stamp));
  }
  void handleSubscription(iksid* from, kvx_subtype subtype, const char* status) override {
    log->push_back("subscription " + s(from ? from->full : nullptr) + " " + std::to_string(subtype) + " " + s(status));
  }
  void onConnect() override { log->push_back(name + " connect"); }
  void onDisconnect() override { log->push_back(name + " disconnect"); }
};

// Connects one Calls object to the message, presence, group-chat and subscription hooks. Iq
// handlers are left out, so a test that wants iq lines registers its own, and without one a get or
// set counts as unhandled.
struct Fixture {
  TestClient client;
  std::vector<std::string> log;
  Calls calls{"h", &log};
  Fixture() {
    client.registerMessageHandler(&calls);
    client.registerPresenceHandler(&calls);
    client.registerMucHandler(&calls);
    client.registerSubscriptionHandler(&calls);
  }
};

// Each thread fills its own vector, so getID() is the one thing they share. If both drew the same
// id the set would merge the two and hold fewer than 2000.
TEST(ClientBase, IdsCountFromOneAndStayUniqueAcrossThreads) {
  TestClient client;
  EXPECT_EQ(client.getID(), "uid1");
  EXPECT_EQ(client.getID(), "uid2");
  std::vector<std::string> a, b;
  std::thread t1([&] {
    for (int i = 0; i < 1000; ++i) a.push_back(client.getID());
  });
  std::thread t2([&] {
    for (int i = 0; i < 1000; ++i) b.push_back(client.getID());
  });
  t1.join();
  t2.join();
  std::set<std::string> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), 2000u);
}

TEST(ClientBase, IqReachesEveryNamespaceHandlerItBeginsWithShorterKeyFirst) {
  Fixture f;
  Calls si("si", &f.log), profile("profile", &f.log), other("other", &f.log);
  // Registered before the shorter key but called after it: the order follows the keys, not the
  // registration.
  f.client.registerIqHandler(&profile, "http://jabber.org/protocol/si/profile/file-transfer");
  f.client.registerIqHandler(&si, "http://jabber.org/protocol/si");
  f.client.registerIqHandler(&other, "jabber:iq:roster");
  f.client.feed("<iq type='set' id='a1'><x xmlns='http://jabber.org/protocol/si/profile/file-transfer'/></iq>");
  EXPECT_THAT(f.log, ElementsAre("si iq x http://jabber.org/protocol/si/profile/file-transfer a1",
                                 "profile iq x http://jabber.org/protocol/si/profile/file-transfer a1"));
  f.log.clear();
  f.client.removeIqHandler("http://jabber.org/protocol/si");
  // The remaining profile key is longer than this namespace and does not match it. The stanza's
  // namespace has to begin with the key, not the other way round.
  f.client.feed("<iq type='set' id='a2'><si xmlns='http://jabber.org/protocol/si'/></iq>");
  EXPECT_THAT(f.log, IsEmpty());
}

TEST(ClientBase, IqWithoutNamespaceGoesToTheDefaultKey) {
  Fixture f;
  Calls def("default", &f.log);
  // A child without xmlns is looked up under this fixed key, and the handler receives the key in
  // place of the namespace.
  f.client.registerIqHandler(&def, "velto_default_iq_no_xmlns");
  f.client.feed("<iq type='get' id='q'><ping/></iq>");
  EXPECT_THAT(f.log, ElementsAre("default iq ping velto_default_iq_no_xmlns q"));
  EXPECT_EQ(f.client.sent(), "");  // handled: no error reply
}

TEST(ClientBase, TrackedIdsMatchExactlyAndOnce) {
  Fixture f;
  Calls one("one", &f.log), twelve("twelve", &f.log);
  // uid1 is a prefix of uid12, so a prefix search would call the wrong handler for the first
  // result.
  f.client.trackID(&one, "uid1", 7);
  f.client.trackID(&twelve, "uid12", 9);
  f.client.feed("<iq type='result' id='uid12'/>");
  EXPECT_THAT(f.log, ElementsAre("twelve id uid12 9"));
  // The first answer used up the registration, so a repeat is ignored. uid1x then shows that a
  // longer id does not match uid1.
  f.client.feed("<iq type='result' id='uid12'/>");
  f.client.feed("<iq type='result' id='uid1x'/>");
  EXPECT_THAT(f.log, ElementsAre("twelve id uid12 9"));
  // An error answer settles a tracked id just as a result does.
  f.client.feed("<iq type='error' id='uid1'/>");
  EXPECT_THAT(f.log, ElementsAre("twelve id uid12 9", "one id uid1 7"));
}

TEST(ClientBase, UnhandledGetAndSetAreAnsweredWithServiceUnavailable) {
  struct Case {
    const char* iq;
    // Only get and set may be answered. Replying to a result or an error could start an endless
    // exchange between two clients. The sender becomes the addressee, and without a sender the to
    // attribute is left out.
    const char* reply;  // "" for none
  };
  const Case cases[] = {
      {"<iq type='get' id='v1' from='bob@example.net/home'><query xmlns='urn:example:unknown'/></iq>",
       "<iq type='error' to='bob@example.net/home' id='v1'><error type='cancel'><service-unavailable "
       "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"},
      {"<iq type='set' id='v2'><query xmlns='jabber:iq:roster'/></iq>",
       "<iq type='error' id='v2'><error type='cancel'><service-unavailable "
       "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"},
      {"<iq type='result' id='v3'><query xmlns='urn:example:unknown'/></iq>", ""},
      {"<iq type='error' id='v4'/>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iq);
    // A new client for each row, so sent() holds the reply to this stanza and nothing earlier.
    Fixture f;
    f.client.feed(c.iq);
    EXPECT_EQ(f.client.sent(), c.reply);
  }
}

TEST(ClientBase, MessageHookDeliversBodiesStampsChatStatesAndInvitations) {
  struct Case {
    const char* name;
    const char* xml;
    // Expected log lines in call order. When a stanza has both a body and a chat state, the
    // message comes before the state; an empty list means the stanza reaches no handler.
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"chat with body and state",
       "<message from='bob@x/h' type='chat'><body>hi</body><composing xmlns='http://jabber.org/protocol/chatstates'/>"
       "</message>",
       {"message bob@x/h 2 hi -", "chatstate bob@x/h 2 composing"}},
      {"state only", "<message from='bob@x/h' type='chat'><paused/></message>", {"chatstate bob@x/h 2 paused"}},
      {"old delay with stamp",
       "<message from='bob@x/h' type='chat'><body>late</body><x xmlns='jabber:x:delay' stamp='20260101T10:00:00'/>"
       "<active/></message>",
       {"message bob@x/h 2 late 20260101T10:00:00", "chatstate bob@x/h 2 active"}},
      {"old delay without stamp still delivers",
       "<message from='bob@x/h' type='chat'><body>late</body><x xmlns='jabber:x:delay'/></message>",
       {"message bob@x/h 2 late -"}},
      {"new delay",
       "<message from='bob@x/h'><body>late</body><delay xmlns='urn:xmpp:delay' stamp='2026-01-01T10:00:00Z'/>"
       "</message>",
       {"message bob@x/h 0 late 2026-01-01T10:00:00Z"}},
      {"headline", "<message from='news@x' type='headline'><body>n</body></message>", {"message news@x 5 n -"}},
      {"invitation with reason",
       "<message from='room@conf.x'><x xmlns='http://jabber.org/protocol/muc#user'><invite from='bob@x/h'>"
       "<reason>join us</reason></invite></x><x xmlns='jabber:x:delay' stamp='S'/></message>",
       {"muc room@conf.x 4 1 bob@x/h - - participant join us S"}},
      {"invitation of type error keeps its type",
       "<message from='room@conf.x' type='error'><x xmlns='http://jabber.org/protocol/muc#user'>"
       "<invite from='bob@x/h'><reason>r</reason></invite></x></message>",
       {"muc room@conf.x 1 1 bob@x/h - - participant - -"}},
      {"group-chat private message with a muc#user element is delivered",
       "<message from='room@conf.x/nick' type='chat'><body>psst</body>"
       "<x xmlns='http://jabber.org/protocol/muc#user'/></message>",
       {"message room@conf.x/nick 2 psst -"}},
      {"conference invitation",
       "<message from='bob@x/home'><body>come</body><x xmlns='jabber:x:conference' jid='room@conf.x/res'/>"
       "</message>",
       {"muc room@conf.x/res 4 1 bob@x/home home - participant come -"}},
      {"conference invitation without a sender is dropped",
       "<message><body>come</body><x xmlns='jabber:x:conference' jid='room@conf.x'/></message>", {}},
      {"room subject from its setter, stamped",
       "<message from='room@conf.x/A/B c' type='groupchat'><subject>Plans &amp; &lt;b&gt;x&lt;/b&gt;</subject>"
       "<delay xmlns='urn:xmpp:delay' stamp='2026-01-01T10:00:00Z'/></message>",
       {"muc room@conf.x/A/B c 16 1 - A/B c - - Plans & <b>x</b> 2026-01-01T10:00:00Z"}},
      {"an empty subject from the room clears it",
       "<message from='room@conf.x' type='groupchat'><subject/></message>", {"muc room@conf.x 16 1 - - - -  -"}},
      {"a subject beside a body is a message",
       "<message from='room@conf.x/n' type='groupchat'><subject>s</subject><body>b</body></message>",
       {"message room@conf.x/n 3 b -"}},
      {"a subject outside a room is no room's",
       "<message from='bob@x/h' type='chat'><subject>s</subject></message>", {}},
      {"conference invitation of type error is dropped",
       "<message from='bob@x/h' type='error'><x xmlns='jabber:x:conference' jid='room@conf.x'/></message>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.client.feed(c.xml);
    EXPECT_EQ(f.log, c.calls);
  }
}

// A stanza whose sender is no address reaches no handler; the log says so.
TEST(ClientBase, StanzasFromInvalidAddressesAreDropped) {
  // Refused are an empty address, an empty user, server or resource, a second '@' before the
  // slash, and a space or tab. The three stanzas cover the message, presence and subscription
  // paths, since each has its own handler.
  for (const char* from : {"", "@", "/", "@x", "bob@", "bob@x/", "x/", "bob@@x", "bo b@x", "bob@x\t"}) {
    SCOPED_TRACE(from);
    Fixture f;
    // Created inside the loop, so the text found below was logged for this address and not for an
    // earlier one.
    testsupport::LogCapture logs;
    const std::string q = std::string("'") + from + "'";
    f.client.feed("<message from=" + q + " type='chat'><body>hi</body></message>");
    f.client.feed("<presence from=" + q + "/>");
    f.client.feed("<presence from=" + q + " type='subscribe'/>");
    EXPECT_THAT(f.log, IsEmpty());
    std::string logged;
    for (const auto& line : logs.lines()) logged += line.text + "\n";
    EXPECT_THAT(logged, HasSubstr("from invalid address"));
  }
  // Valid senders, also with an '@' or a '/' inside the resource, pass.
  Fixture f;
  // The first slash ends the address proper. In "x/h@y/z" the server is x and everything after
  // that slash is resource, so its '@' and second slash are allowed. A bare server name is valid
  // too.
  for (const char* from : {"x", "bob@x", "bob@x/h", "x/h@y/z"}) {
    f.client.feed(std::string("<message from='") + from + "' type='chat'><body>hi</body></message>");
  }
  EXPECT_THAT(f.log, ElementsAre("message x 2 hi -", "message bob@x 2 hi -", "message bob@x/h 2 hi -",
                                 "message x/h@y/z 2 hi -"));
}

// The handler gets the room in place of the inviter, but not in all fields: user and server are
// split from the room's address, partial and full both take it whole with its resource, and
// resource keeps "home" from the inviter. A handler that needs the bare room must build it from
// user and server.
TEST(ClientBase, ConferenceInvitationRewritesTheSenderAsTheRoom) {
  struct Sender : MucHandler {
    std::string user, server, partial, full, resource;
    void handleMuc(iksid* from, kvx_subtype, kvx_showtype, const char*, const char*, const char*, const char*,
                   const char*, const char*) override {
      // Copied inside the callback because feed() deletes the stanza before the checks run.
      user = s(from->user), server = s(from->server), partial = s(from->partial), full = s(from->full),
      resource = s(from->resource);
    }
  } sender;
  TestClient client;
  client.registerMucHandler(&sender);
  client.feed("<message from='bob@x/home'><x xmlns='jabber:x:conference' jid='room@conf.x/res'/></message>");
  EXPECT_EQ(sender.user, "room");
  EXPECT_EQ(sender.server, "conf.x");
  EXPECT_EQ(sender.partial, "room@conf.x/res");
  EXPECT_EQ(sender.full, "room@conf.x/res");
  EXPECT_EQ(sender.resource, "home");
}

TEST(ClientBase, PresenceHookSplitsGroupChatPresenceAvatarsAndCapabilities) {
  struct Case {
    const char* name;
    const char* xml;
    // A stanza may yield a muc line, a presence line, both, or a subscription line. Presence lines
    // list sender, type, show, status, avatar, node, ver and ext; type 14 is available and 15
    // unavailable.
    std::vector<std::string> calls;
  };
  // An item without a jid puts the nick in the jid field as well, hence "nick nick". Among status
  // codes 201 wins over 110 in either order, so a newly made room is not missed. An avatar ahead
  // of the group-chat element gives a second line after the muc one, and capabilities behind that
  // element are not passed on. Presence of type error goes to the subscription handler.
  const Case cases[] = {
      {"avatar, capabilities and status",
       "<presence from='bob@x/h'><show>away</show><status>out</status>"
       "<x xmlns='vcard-temp:x:update'><photo>abc123</photo></x>"
       "<c xmlns='http://jabber.org/protocol/caps' node='n' ver='v' ext='e'/></presence>",
       {"presence bob@x/h 14 3 out abc123 n v e"}},
      {"group chat after a priority element",
       "<presence from='room@conf.x/nick'><priority>1</priority><x xmlns='http://jabber.org/protocol/muc#user'>"
       "<item affiliation='member' role='participant' jid='bob@x/h'/><status code='110'/></x></presence>",
       {"muc room@conf.x/nick 14 1 bob@x/h nick member participant 110 -"}},
      {"a room made for us, 201 after 110",
       "<presence from='room@conf.x/nick'><x xmlns='http://jabber.org/protocol/muc#user'>"
       "<item affiliation='owner' role='moderator'/><status code='110'/><status code='201'/></x></presence>",
       {"muc room@conf.x/nick 14 1 nick nick owner moderator 201 -"}},
      {"a room made for us, 201 before 110",
       "<presence from='room@conf.x/nick'><x xmlns='http://jabber.org/protocol/muc#user'>"
       "<item affiliation='owner' role='moderator'/><status code='201'/><status code='110'/></x></presence>",
       {"muc room@conf.x/nick 14 1 nick nick owner moderator 201 -"}},
      {"group chat without an item",
       "<presence from='room@conf.x/nick' type='unavailable'><x xmlns='http://jabber.org/protocol/muc#user'/>"
       "</presence>",
       {"muc room@conf.x/nick 15 0 nick nick - - - -"}},
      {"avatar first, group chat before capabilities",
       "<presence from='room@conf.x/nick'><x xmlns='vcard-temp:x:update'><photo>p</photo></x>"
       "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' role='visitor'/></x>"
       "<c xmlns='http://jabber.org/protocol/caps' node='n' ver='v'/></presence>",
       {"muc room@conf.x/nick 14 1 nick nick none visitor - -", "presence room@conf.x/nick 14 1 - p - - -"}},
      {"group-chat presence without a sender is dropped",
       "<presence><x xmlns='http://jabber.org/protocol/muc#user'/></presence>", {}},
      {"unavailable", "<presence from='bob@x/h' type='unavailable'/>", {"presence bob@x/h 15 0 - - - - -"}},
      {"subscription", "<presence from='bob@x' type='subscribe'><status>hi</status></presence>",
       {"subscription bob@x 9 hi"}},
      {"presence error", "<presence from='bob@x' type='error'/>", {"subscription bob@x 1 -"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.client.feed(c.xml);
    EXPECT_EQ(f.log, c.calls);
  }
}

TEST(ClientBase, RemovedHandlersHearNothingAndListenersHearInOrder) {
  Fixture f;
  // This removes the message hook alone; the same object stays registered for the other three.
  f.client.removeMessageHandler(&f.calls);
  f.client.feed("<message from='bob@x/h'><body>hi</body></message>");
  EXPECT_THAT(f.log, IsEmpty());
  Calls first("first", &f.log), second("second", &f.log);
  f.client.registerConnectionListener(&first);
  f.client.registerConnectionListener(&second);
  f.client.notifyOnConnect();
  f.client.notifyOnDisconnect();
  // Disconnect uses the registration order as well, not its reverse.
  EXPECT_THAT(f.log, ElementsAre("first connect", "second connect", "first disconnect", "second disconnect"));
}

// The handler runs inside the dispatch that cleanUp() would otherwise wait for, so a call on the
// same thread has to return at once. Waiting there would hang the client forever.
TEST(ClientBase, CleanUpInsideAHandlerStopsDispatchSafely) {
  struct CleaningHandler : MessageHandler {
    TestClient* client;
    int calls = 0;
    void handleMessage(iksid*, kvx_subtype, const char*, const char*) override {
      ++calls;
      client->cleanUp();
    }
  } handler;
  TestClient client;
  handler.client = &client;
  client.registerMessageHandler(&handler);
  client.feed("<message><body>a</body></message>");
  // A null filter shows that the clean-up took effect. The next stanza is therefore dropped, and
  // the call count stays at 1.
  EXPECT_EQ(client.filter(), nullptr);
  client.feed("<message><body>b</body></message>");
  EXPECT_EQ(handler.calls, 1);
}

// The opposite case to the test above: here cleanUp() must block until the handler returns,
// because the handler still reads the stanza. The handler reports that it is inside and then waits
// for release, which keeps the dispatch open while the main thread looks at cleaned.
TEST(ClientBase, CleanUpFromAnotherThreadWaitsForTheDispatch) {
  struct SlowHandler : MessageHandler {
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    void handleMessage(iksid*, kvx_subtype, const char* body, const char*) override {
      std::unique_lock<std::mutex> lock(m);
      inside = true;
      cv.notify_all();
      // Waiting gives up the mutex, so the main thread can take it to see inside and to set
      // release. The limit of ten seconds lets a broken run end with a failure instead of hanging.
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
      EXPECT_STREQ(body, "a");  // the stanza is still whole
    }
  } handler;
  TestClient client;
  client.registerMessageHandler(&handler);
  std::thread reader([&] { client.feed("<message><body>a</body></message>"); });
  {
    std::unique_lock<std::mutex> lock(handler.m);
    // The predicate covers the case where the handler signalled before this thread began to wait.
    ASSERT_TRUE(handler.cv.wait_for(lock, std::chrono::seconds(10), [&] { return handler.inside; }));
  }
  // Atomic because the cleaner thread writes it while this thread reads it.
  std::atomic<bool> cleaned{false};
  std::thread cleaner([&] {
    client.cleanUp();
    cleaned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // give cleanUp a chance to run early
  EXPECT_FALSE(cleaned);
  {
    std::lock_guard<std::mutex> lock(handler.m);
    // Set under the mutex, so the change cannot fall between the handler's predicate check and its
    // sleep and leave the wake-up unnoticed.
    handler.release = true;
  }
  handler.cv.notify_all();
  reader.join();
  cleaner.join();
  EXPECT_TRUE(cleaned);
  EXPECT_EQ(client.filter(), nullptr);
}

TEST(ClientBase, ConnectWaitsForTheLoginWithADeadline) {
  struct Case {
    const char* name;
    // The reader body acts as the server side of the login by setting states from its own thread.
    std::function<void(TestClient*)> reader;
    StateEnum result;
    int maxMs;
  };
  // Connected is a stage on the way, so connect() keeps waiting there, while authenticated or
  // refused ends the wait. In the stalling row no further state comes, and the deadline of 300
  // returns the state reached so far.
  const Case cases[] = {
      {"logged in",
       [](TestClient* c) {
         c->setState(STATE_CONNECTED);
         // Gives the waiting thread a chance to wake up and see the middle state, where it must
         // not return yet.
         std::this_thread::yield();
         c->setState(STATE_AUTHENTICATED);
       },
       STATE_AUTHENTICATED, 5000},
      {"refused", [](TestClient* c) { c->setState(STATE_AUTH_FAILED); }, STATE_AUTH_FAILED, 5000},
      {"stalls", [](TestClient* c) { c->setState(STATE_CONNECTED); }, STATE_CONNECTED, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client;
    client.reader = c.reader;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.connect(false, 300), c.result);
    // A loose bound, far above 300, so that a loaded machine does not fail the test while an
    // endless wait would.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.maxMs));
  }
}

TEST(ClientBase, ConnectAndDisconnectEdgeCases) {
  TestClient client;
  client.disconnect();  // never connected: nothing changes
  EXPECT_EQ(client.state(), STATE_DISCONNECTED);
  // The stream was connected in the constructor, so a send still succeeds. Had the early
  // disconnect() reset it, this would return KVX_NET_NOCONN, as the last line does.
  EXPECT_EQ(client.send_raw("<x/>"), 0);  // the stream was not reset
  client.setServer("", -1);
  EXPECT_EQ(client.connect(false, 100), STATE_DISCONNECTED);  // no server: nothing starts
  client.setServer("127.0.0.1", 5222);
  EXPECT_EQ(client.connect(false, 100), STATE_DISCONNECTED);  // the base has no reader
  // Set by hand because no login took place. From this state disconnect() does its work and resets
  // the stream.
  client.setState(STATE_CONNECTED);
  client.disconnect();
  EXPECT_EQ(client.state(), STATE_DISCONNECTED);
  EXPECT_EQ(client.send_raw("<x/>"), KVX_NET_NOCONN);
}

// Credentials must not reach the log by either login route, the SASL auth element or the older
// jabber:iq:auth query. Ordinary stanzas are logged in full.
TEST(ClientBase, TrafficLogMasksCredentials) {
  testsupport::LogCapture capture;
  TestClient client;
  client.set_log_hook();
  client.send_raw("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGFsaWNlAHNlY3JldA==</auth>");
  client.send_raw("<iq type='set' id='uid3'><query xmlns='jabber:iq:auth'><username>alice</username>"
                  "<password>secret</password></query></iq>");
  client.send_raw("<message to='bob@x'><body>hello</body></message>");
  std::vector<std::string> texts;
  for (const auto& line : capture.lines()) texts.push_back(line.text);
  EXPECT_THAT(texts, Not(::testing::Contains(HasSubstr("AGFsaWNl"))));
  EXPECT_THAT(texts, Not(::testing::Contains(HasSubstr("secret"))));
  // The number in brackets is the stanza's length, which is kept when the text is masked: the auth
  // element has 92 characters and the message 48.
  EXPECT_THAT(texts, ::testing::Contains("[NotSecure] SEND (credentials not logged) (92)"));
  EXPECT_THAT(texts, ::testing::Contains("[NotSecure] SEND <message to='bob@x'><body>hello</body></message> (48)"));
}

// The order of the members matters: disco is destroyed first and ends its registrations while the
// client still exists.
struct DiscoFixture {
  TestClient client;
  Disco disco{&client};
  DiscoFixture() {
    disco.setVersion("Velto", "1.0");
    disco.setIdentity("VeltoIM", "Jabber");
  }
};

TEST(Disco, AnswersVersionInformationAndItemsQueries) {
  struct Case {
    const char* name;
    const char* query;
    // Replies go to the asker and carry the client's own jid as sender. A missing id or asker
    // leaves that attribute out.
    const char* reply;  // "" for none
  };
  // The name given to setVersion appears both in the version reply and as the identity's name. A
  // query about a node gets an empty result without identity or features. A set or a result gets
  // no reply at all, not even service-unavailable, because a handler is registered for the
  // namespace and the stanza counts as handled.
  const Case cases[] = {
      {"version", "<iq type='get' id='uid7' from='bob@x/h'><query xmlns='jabber:iq:version'/></iq>",
       "<iq type='result' id='uid7' to='bob@x/h' from='alice@example.net/desk'><query xmlns='jabber:iq:version'>"
       "<name>Velto</name><version>1.0</version></query></iq>"},
      {"information", "<iq type='get' id='i1' from='bob@x/h'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>",
       "<iq type='result' id='i1' to='bob@x/h' from='alice@example.net/desk'>"
       "<query xmlns='http://jabber.org/protocol/disco#info'>"
       "<identity category='VeltoIM' type='Jabber' name='Velto'/>"
       "<feature var='jabber:iq:version'/><feature var='http://jabber.org/protocol/disco#info'/>"
       "<feature var='http://jabber.org/protocol/disco#items'/><feature var='http://jabber.org/protocol/bytestreams'/>"
       "<feature var='http://jabber.org/protocol/si'/>"
       "<feature var='http://jabber.org/protocol/si/profile/file-transfer'/>"
       "<feature var='http://jabber.org/protocol/muc'/></query></iq>"},
      {"information of a node",
       "<iq type='get' id='i2' from='bob@x/h'><query xmlns='http://jabber.org/protocol/disco#info' node='n#v'/></iq>",
       "<iq type='result' id='i2' to='bob@x/h' from='alice@example.net/desk'>"
       "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>"},
      {"items", "<iq type='get' id='t1' from='bob@x/h'><query xmlns='http://jabber.org/protocol/disco#items'/></iq>",
       "<iq type='result' id='t1' to='bob@x/h' from='alice@example.net/desk'>"
       "<query xmlns='http://jabber.org/protocol/disco#items'/></iq>"},
      {"without id or sender", "<iq type='get'><query xmlns='jabber:iq:version'/></iq>",
       "<iq type='result' from='alice@example.net/desk'><query xmlns='jabber:iq:version'>"
       "<name>Velto</name><version>1.0</version></query></iq>"},
      {"a set gets nothing",
       "<iq type='set' id='s1' from='bob@x/h'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>", ""},
      {"a result gets nothing",
       "<iq type='result' id='r1' from='bob@x/h'><query xmlns='jabber:iq:version'/></iq>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiscoFixture f;
    f.client.feed(c.query);
    EXPECT_EQ(f.client.sent(), c.reply);
  }
}

// The responder is destroyed at the end of the inner block while the client lives on. If its
// handlers stayed registered, the query would be dispatched to a dead object; instead it is
// answered as unhandled.
TEST(Disco, RegistrationsEndWithTheResponder) {
  TestClient client;
  {
    Disco disco(&client);
    // The same seven features that the information reply lists.
    EXPECT_EQ(disco.features().size(), 7u);
  }
  client.feed("<iq type='get' id='v' from='bob@x/h'><query xmlns='jabber:iq:version'/></iq>");
  EXPECT_THAT(client.sent(), HasSubstr("service-unavailable"));
}

}  // namespace
}  // namespace korvane
