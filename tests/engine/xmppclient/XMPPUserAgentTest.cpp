// The XMPP user agent of a slot: what every operation says before a start,
// the refusals of a start (names, addresses, a second start, a start after
// shutdown), the resource choice, and against scripted servers: malformed
// input after login ends the connection cleanly and the operations say so,
// and a shutdown while the client's own reader calls into the agent ends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <string>
#include <thread>

#include "base/Digest.h"
#include "engine/xmpp/JClient.h"
#include "engine/xmpp/KorvaneRosterEventsListener.h"
#include "engine/xmpp/VCardRequestMgr.h"
#include "engine/xmpp/XMPPUserAgent.h"
#include "testbed/xmppscript/ScriptedXmppServer.h"
#include "tests/engine/xmppclient/ClientEvents.h"

namespace korvane {
namespace {

using testbed::ScriptedXmppServer;
using Step = ScriptedXmppServer::Step;

// Only the opening tag: the stream stays open, and the stanzas sent afterwards are read as its
// children.
const std::string kHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='s1' from='example.net' version='1.0'>";
// Offers neither TLS nor a SASL mechanism, so the client stays in plain text and takes the iq
// login.
const std::string kIqAuthFeatures =
    "<stream:features><auth xmlns='http://jabber.org/features/iq-auth'/></stream:features>";

// The iq login over a plain stream, up to the presence sent after login.
std::vector<Step> iqLogin() {
  // Each expect holds the script back until the client has sent that text, so a reply cannot run
  // ahead of its request. The first reply lists the fields the server wants, the second accepts
  // the login. The roster gets no answer here, so a script that needs contacts has to write out
  // its own login.
  return {ScriptedXmppServer::expect("<stream:stream"), ScriptedXmppServer::send(kHeader + kIqAuthFeatures),
          ScriptedXmppServer::expect("</iq>"),
          ScriptedXmppServer::send("<iq type='result' id='uid1'><query xmlns='jabber:iq:auth'><username/><digest/>"
                                   "<resource/></query></iq>"),
          ScriptedXmppServer::expect("</iq>"), ScriptedXmppServer::send("<iq type='result' id='uid2'/>"),
          ScriptedXmppServer::expect("</presence>")};
}

// Polls every 5 ms and returns false when the time is up, leaving the failure to the caller. The
// condition is tried before the deadline is looked at, so it runs at least once even with 0 ms.
// The steady clock keeps the limit unaffected by changes to the system time.
template <typename Pred>
bool waitUntil(Pred done, int ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so sin_port stays 0, which asks the system to pick a free port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // The chosen port has to be read back while the socket is still open. As listen is not called, a
  // connection to that port is refused.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Passes on the result of startUa, where true means failure and err holds the reason. The resource
// buffer goes both ways: it brings the wanted name in and takes the chosen one back. "Velto" is
// the prefix put before a resource that lacks it.
bool start(XMPPUserAgent& agent, const std::string& user, const std::string& servers, const std::string& realm,
           char* err, char* resource, unsigned resourceSize) {
  return agent.startUa(user, "wonder", servers, realm, "", false, KORVPS_ONLINE, "", nullptr, "Velto", "5.0",
                       "2.0.02", err, resource, resourceSize);
}

// Calls the operations on an agent that has no client yet. They return true for failure, so a row
// passes only if the call is refused and gives the right reason.
TEST(XMPPUserAgent, BeforeStartEveryOperationSaysWhy) {
  XMPPUserAgent agent(0, nullptr);
  KorvaneXML::Contact::GroupList groups;
  KorvaneXML::Contact::Profile profile;
  // There are two wordings. Operations that ask for a connection answer with this text, their name
  // and why there is none. Those that stop at the missing client answer with the text below and
  // add no reason.
  const std::string net = "must connect to network before calling ";
  const std::string client = "call startUa before calling ";
  // Without a client there is no connection to speak of.
  auto never = [&](const char* op) { return net + op + "(): never connected"; };
  const struct {
    const char* operation;
    std::function<bool(char*)> call;
    std::string text;
  } cases[] = {
      {"sendMessage", [&](char* e) { return agent.sendMessage("bob", "hi", e, false); }, never("sendMessage")},
      {"sendChatState", [&](char* e) { return agent.sendChatState(KORVCS_COMPOSING, "bob", e, false); },
       client + "sendChatState(): "},
      {"sendPresence", [&](char* e) { return agent.sendPresence(KORVPS_ONLINE, e, "", 1, nullptr, false); },
       client + "sendPresence(): "},
      {"acceptDefaultMUC", [&](char* e) { return agent.acceptDefaultMUC("den", "", e); },
       client + "acceptDefaultMUC(): "},
      {"joinMUC", [&](char* e) { return agent.joinMUC("den", "", "", e, 0, 0, 0, 0); }, client + "joinMUC(): "},
      {"leaveMUC", [&](char* e) { return agent.leaveMUC("den", "", "", e); }, client + "leaveMUC(): "},
      {"inviteToMUC", [&](char* e) { return agent.inviteToMUC("bob", "", "den", "", "", e); },
       client + "inviteToMUC(): "},
      {"subscribe", [&](char* e) { return agent.subscribe("bob", "", "", e, false); }, never("subscribe")},
      {"unsubscribe", [&](char* e) { return agent.unsubscribe("bob", "", "", e, false); }, never("unsubscribe")},
      {"unsubscribed", [&](char* e) { return agent.unsubscribed("bob", "", e, false); }, never("unsubscribed")},
      {"addBuddy", [&](char* e) { return agent.addBuddy("bob", "", "", groups, "", e, false); },
       never("addBuddy")},
      {"updateBuddy", [&](char* e) { return agent.updateBuddy("bob", "x.net", "", groups, e); },
       never("updateBuddy")},
      {"removeBuddy", [&](char* e) { return agent.removeBuddy("bob", "", e); }, never("removeBuddy")},
      {"vCardGet", [&](char* e) { return agent.vCardGet("bob", "", nullptr, e); }, never("vCardGet")},
      {"vCardSet", [&](char* e) { return agent.vCardSet(&profile, nullptr, e); }, never("vCardSet")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // Cleared for each row, so that text left by the row before cannot make this one pass.
    char err[256] = {};
    EXPECT_TRUE(c.call(err));
    EXPECT_EQ(std::string(err), c.text);
  }
  EXPECT_EQ(agent.realm(), "");
  EXPECT_EQ(agent.jid(), "");
  EXPECT_EQ(agent.phonebookRealm(), "");
  EXPECT_FALSE(agent.canSendVideo());
  EXPECT_FALSE(agent.isReady());
  EXPECT_FALSE(agent.isStarted());
  // The return value says only whether the client is ready. The failure is told through the third
  // argument, and a null error buffer has to be accepted.
  bool failed = false;
  EXPECT_FALSE(agent.isJabberClientReady("x(): ", nullptr, &failed));
  EXPECT_TRUE(failed);
  agent.shutdown();  // no client: nothing to do
}

// The bad names are paired with a port nobody listens on. If the names were checked after
// connecting, these rows would report "could not connect to any xmpp server", so their texts also
// show that the check comes first.
TEST(XMPPUserAgent, StartRefusesBadNamesAndUnreachableServers) {
  const std::string closed = "127.0.0.1:" + std::to_string(closedPort());
  const struct {
    const char* scenario;
    std::string user, servers, realm, text;
  } cases[] = {
      {"user with a blank", "bad user", closed, "example.net", "invalid xmpp user name"},
      {"user with an at sign", "bob@evil.example", closed, "example.net", "invalid xmpp user name"},
      {"user with a slash", "bob/x", closed, "example.net", "invalid xmpp user name"},
      {"user with a quote", "bob'", closed, "example.net", "invalid xmpp user name"},
      {"empty user", "", closed, "example.net", "invalid xmpp user name"},
      {"realm with a slash", "alice", closed, "example.net/x", "invalid xmpp realm"},
      {"realm with markup", "alice", closed, "ex<ample.net", "invalid xmpp realm"},
      {"empty realm", "alice", closed, "", "invalid xmpp realm"},
      {"no server address", "alice", "", "example.net", "KorvaneDNS failed!"},
      {"nobody listening", "alice", closed, "example.net", "could not connect to any xmpp server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    // A new agent for each row, because a shutdown is final: an agent that was shut down refuses
    // to start.
    XMPPUserAgent agent(0, nullptr);
    char err[256] = {};
    char resource[64] = {};
    EXPECT_TRUE(start(agent, c.user, c.servers, c.realm, err, resource, sizeof resource));
    EXPECT_EQ(std::string(err), c.text);
    EXPECT_FALSE(agent.isStarted());
    // Has to work after a start that failed, too.
    agent.shutdown();
  }
}

TEST(XMPPUserAgent, ResourceChoiceAndWriteBack) {
  // The prefix is added only where it is missing, so a resource that was written back and passed
  // in again does not grow: "Velto-desk" stays, "desk" becomes "Veltodesk".
  EXPECT_EQ(XMPPUserAgent::chooseResource("Velto-desk", "Velto"), "Velto-desk");
  EXPECT_EQ(XMPPUserAgent::chooseResource("desk", "Velto"), "Veltodesk");
  // An empty wish gives the prefix and eight random hex digits: 5 plus 8 is 13 characters, and the
  // digits begin at position 5.
  const std::string random = XMPPUserAgent::chooseResource("", "Velto");
  ASSERT_EQ(random.size(), 13u) << random;
  EXPECT_EQ(random.find_first_not_of("0123456789abcdef", 5), std::string::npos) << random;

  // Written back before connecting, cut to the buffer.
  XMPPUserAgent agent(0, nullptr);
  char err[256] = {};
  // Eight bytes hold seven characters and the terminator, so "Veltodesk" comes back as "Veltode".
  // The agent itself keeps all nine characters.
  char resource[8] = "desk";
  // This start fails for want of a server, and the resource must have been written back all the
  // same.
  EXPECT_TRUE(start(agent, "alice", "127.0.0.1:" + std::to_string(closedPort()), "example.net", err, resource,
                    sizeof resource));
  EXPECT_STREQ(resource, "Veltode");
  EXPECT_EQ(agent.getResourceId(), "Veltodesk");
}

// Bodies of the instant messages the agent reports.
class Messages : public KorvaneInstantMessageListener {
 public:
  // Called on the client's reader thread while the test thread waits, hence the lock. A null body
  // is kept as an empty string.
  bool fireInstantMessage(KORV_IM_TYPE, const char*, const char* body, const char*, const char*) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mBodies.push_back(body ? body : "");
    mCv.notify_all();
    return false;
  }
  bool fireChatState(const char*, KORV_PRESENCE_CHAT_STATE) override { return false; }
  // Looks through all bodies received so far, so a message that came before the call counts as
  // well. With 0 ms it only asks whether the body is already there. The body has to match whole.
  bool waitFor(const std::string& body, int ms = 5000) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCv.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return std::find(mBodies.begin(), mBodies.end(), body) != mBodies.end(); });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCv;
  std::vector<std::string> mBodies;
};

// Ties an agent to a scripted server. The constructor starts the server and registers the
// listener, and start() then logs the agent in. A test may pass its own listener, otherwise the
// bodies are collected in messages.
struct ScriptedAgent {
  explicit ScriptedAgent(std::vector<Step> script, KorvaneInstantMessageListener* listener = nullptr)
      : server(std::move(script)) {
    std::string error;
    // The server has to be listening before start() asks for its port. EXPECT is used because a
    // fatal ASSERT cannot return out of a constructor.
    EXPECT_TRUE(server.start(error)) << error;
    char err[256] = {};
    EXPECT_FALSE(events.listeners.addInstantMessageListener(listener ? listener : &messages, err)) << err;
  }
  bool start(char* err) {
    char resource[64] = "desk";
    // Qualified, because the member of the same name hides the free function. The resource written
    // back is dropped with the local buffer.
    return korvane::start(agent, "alice", "127.0.0.1:" + std::to_string(server.port()), "example.net", err,
                          resource, sizeof resource);
  }
  testing_xmpp::ClientEvents events;
  Messages messages;
  ScriptedXmppServer server;
  // Declared last, so it is built after the listeners it points to and destroyed before them and
  // before the server.
  XMPPUserAgent agent{0, &events.listeners};
};

// Bytes a broken or hostile server sends after the login; each must end in a
// clean disconnection (or be ignored), never in a crash or a hang.
TEST(XMPPUserAgent, MalformedInputAfterLoginEndsCleanly) {
  // The drops flag separates input the parser gives up on from input that is only odd. The first
  // kind must end the connection, the second must be passed over with the stream going on. An
  // element name beginning with a digit belongs to the second kind here.
  const struct {
    const char* scenario;
    std::string bytes;
    bool drops;
  } cases[] = {
      // A closing tag of another element would keep the stanza open and swallow the stream.
      {"closing tag that does not match", "<message from='bob@example.net/r'><body>hi</body></mesage>", true},
      {"text that is no XML", "<<<>>>&&&", true},
      {"undeclared entity", "<message from='bob@example.net/r'><body>&bogus;</body></message>", true},
      {"reference to a surrogate", "<message from='bob@example.net/r'><body>&#xD800;</body></message>", true},
      {"attribute value without quotes", "<message from=bob><body>x</body></message>", true},
      {"element name beginning with a digit", "<1message/>", false},
      {"a stanza without a sender or type", "<message><body>x</body></message><presence/><iq/>", false},
      {"senders that are no chat ids",
       "<presence from='@/'/><presence from='///'/><message from='@' type='chat'><body>x</body></message>"
       "<iq from='' type='result' id='none'/>",
       false},
      {"a second stream header inside the stream", kHeader, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const auto begun = std::chrono::steady_clock::now();
    auto script = iqLogin();
    // A well-formed message after the bytes tells when the client has read them.
    script.push_back(ScriptedXmppServer::send(
        c.bytes + "<message from='bob@example.net/r' type='chat'><body>marker</body></message>"));
    // A stream that lives on answers the message's ping: the send counts.
    if (!c.drops) script.push_back(ScriptedXmppServer::answerPing());
    // Keeps the server's side open, so a connection that drops was ended by the client and not by
    // the script running out.
    script.push_back(ScriptedXmppServer::stall(5000));
    ScriptedAgent f(script);
    char err[256] = {};
    ASSERT_FALSE(f.start(err)) << err << f.server.failure();
    EXPECT_TRUE(f.agent.isStarted());
    // The loss of the connection is awaited first. The marker was sent right behind the bad bytes,
    // so once the connection is gone a wait of 0 ms is enough to show that it was not delivered.
    if (c.drops) {
      EXPECT_TRUE(waitUntil([&] { return !f.agent.isConnected(); }));
      EXPECT_FALSE(f.messages.waitFor("marker", 0));
      EXPECT_TRUE(f.agent.sendMessage("bob", "hi", err, false));
      // The same wording as before a start, but the reason now comes from how the connection
      // ended.
      EXPECT_STREQ(err, "must connect to network before calling sendMessage(): parse error");
      EXPECT_TRUE(f.events.waitFor(KORVCET_XMPP_CLIENT_UNREGISTERED));
    } else {
      // The marker stands behind the odd bytes, so its arrival shows that they were read and the
      // stream went on.
      EXPECT_TRUE(f.messages.waitFor("marker"));
      EXPECT_TRUE(f.agent.isConnected());
      EXPECT_FALSE(f.agent.sendMessage("bob", "hi", err, false)) << err;
    }
    f.agent.shutdown();
    EXPECT_FALSE(f.agent.isStarted());
    // Less than the 5000 ms the server stalls, so a shutdown that waited for the server to hang up
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4));
  }
}

// A send refused after the connection went says why it went.
TEST(XMPPUserAgent, RefusedSendsSayWhyTheConnectionWent) {
  const std::string prefix = "must connect to network before calling sendMessage(): ";
  const struct {
    const char* scenario;
    // Steps that follow the login. The stall after a stream error or a closing tag keeps the
    // socket open, so the reason must come from what was read and not from a closed socket.
    std::vector<Step> tail;
    std::string reason;
  } cases[] = {
      {"server killed", {ScriptedXmppServer::close()}, "read/write error. connection was closed unexpectedly."},
      {"stream error",
       {ScriptedXmppServer::send(
            "<stream:error><system-shutdown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"),
        ScriptedXmppServer::stall(3000)},
       "stream error: system-shutdown"},
      {"stream ended", {ScriptedXmppServer::send("</stream:stream>"), ScriptedXmppServer::stall(3000)},
       "the server ended the stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    auto script = iqLogin();
    script.insert(script.end(), c.tail.begin(), c.tail.end());
    ScriptedAgent f(script);
    char err[256] = {};
    ASSERT_FALSE(f.start(err)) << err << f.server.failure();
    // The send has to come after the client has noticed the end, or it might still find a
    // connection and give no reason.
    EXPECT_TRUE(f.events.waitFor(KORVCET_XMPP_CLIENT_UNREGISTERED));
    EXPECT_TRUE(f.agent.sendMessage("bob", "hi", err, false));
    EXPECT_EQ(std::string(err), prefix + c.reason);
    f.agent.shutdown();
  }
  // A start that reached no server.
  XMPPUserAgent agent(0, nullptr);
  char err[256] = {};
  char resource[16] = "desk";
  ASSERT_TRUE(start(agent, "alice", "127.0.0.1:" + std::to_string(closedPort()), "example.net", err, resource,
                    sizeof resource));
  EXPECT_TRUE(agent.sendMessage("bob", "hi", err, false));
  // Only the beginning is compared, so further detail may follow the reason.
  EXPECT_EQ(std::string(err).rfind(prefix + "no server reachable", 0), 0u) << err;
}

// An instant-message listener that calls back into the agent on the client's
// reader, while the owner shuts the agent down: the shutdown refuses those
// calls instead of waiting for them, and ends. Later calls and starts are refused.
class EchoListener : public KorvaneInstantMessageListener {
 public:
  // Takes a function and not the agent itself, because the listener has to exist before the object
  // that holds the agent can be built.
  explicit EchoListener(std::function<XMPPUserAgent&()> agent) : mAgent(std::move(agent)) {}
  bool fireInstantMessage(KORV_IM_TYPE, const char* from, const char*, const char*, const char*) override {
    char err[256] = {};
    // True means the send failed. Only refusals that name the shutdown are counted, other failures
    // are passed over.
    if (mAgent().sendMessage(from, "echo", err, false)) {
      if (std::string(err).find("shutting down") != std::string::npos) ++refused;
    } else {
      ++sent;
    }
    return false;
  }
  bool fireChatState(const char*, KORV_PRESENCE_CHAT_STATE) override { return false; }
  // Atomic, because the reader thread counts while the test thread looks.
  std::atomic<int> sent{0};
  std::atomic<int> refused{0};

 private:
  std::function<XMPPUserAgent&()> mAgent;
};

// The shutdown runs while the reader thread may be inside sendMessage. A shutdown that waited for
// the reader while holding what sendMessage needs would leave both waiting for each other, so the
// time limit below is the real check.
TEST(XMPPUserAgent, ShutdownWhileTheReaderCallsTheAgent) {
  std::string burst;
  // Many messages, so that the reader is likely still at work when the shutdown begins after five
  // echoes.
  for (int i = 0; i < 2000; ++i) {
    burst += "<message from='bob@example.net/r' type='chat'><body>m" + std::to_string(i) + "</body></message>";
  }
  auto script = iqLogin();
  script.push_back(ScriptedXmppServer::send(burst));
  script.push_back(ScriptedXmppServer::stall(10000));
  // Null until the fixture exists. The listener follows it only when a message arrives, which
  // cannot happen before the start further down.
  XMPPUserAgent* agent = nullptr;
  EchoListener echo([&]() -> XMPPUserAgent& { return *agent; });
  ScriptedAgent f(script, &echo);
  agent = &f.agent;
  char err[256] = {};
  ASSERT_FALSE(f.start(err)) << err;
  // Five successful echoes show that the reader is calling into the agent before the shutdown
  // begins.
  ASSERT_TRUE(waitUntil([&] { return echo.sent.load() >= 5; }));
  const auto begun = std::chrono::steady_clock::now();
  f.agent.shutdown();
  // Half of the server's 10000 ms stall, so the shutdown cannot have waited for the server to
  // close.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
  EXPECT_FALSE(f.agent.isStarted());

  // Refused because of the shutdown itself, so the text differs from that of a lost connection.
  EXPECT_TRUE(f.agent.sendMessage("bob", "late", err, false));
  EXPECT_STREQ(err, "xmpp user agent shutting down: sendMessage(): ");
  // A shutdown cannot be undone: a new start on the same agent is refused before it connects.
  EXPECT_TRUE(f.start(err));
  EXPECT_STREQ(err, "xmpp user agent shutting down: startUa(): ");
  f.server.stop();
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The id attribute of the last stanza in `text`.
std::string lastId(const std::string& text) {
  // Double quotes are tried first, single quotes only if there are none. Both patterns are four
  // characters long, so the value begins at + 4, and quote[3] is the quote that must close it:
  // from id='ab7' comes ab7. Without an id the result is empty.
  for (const char* quote : {"id=\"", "id='"}) {
    const auto at = text.rfind(quote);
    if (at == std::string::npos) continue;
    const auto end = text.find(quote[3], at + 4);
    return text.substr(at + 4, end - at - 4);
  }
  return "";
}

class RosterLines : public KorvaneRosterEventsListener {
 public:
  bool fireRosterEvent(KORV_ROSTER_EVENT event, KorvaneXML::ContactList& contacts, const char*, const char*,
                       unsigned) override {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& c : contacts) {
      mLines.push_back(std::to_string(event) + " " + c.getJabberId() + (c.displayInRoster ? " shown" : " hidden"));
    }
    mCv.notify_all();
    return false;
  }
  bool waitFor(const std::string& line, int ms = 5000) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCv.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return std::find(mLines.begin(), mLines.end(), line) != mLines.end(); });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCv;
  std::vector<std::string> mLines;
};

// Keeps one entry for each answer: "ok", or "failed" with the error. The mutex is public because
// the test locks it itself to read the results.
class Profiles : public KorvaneXML::Contact::KorvaneProfilePairReceiver {
 public:
  void profileReceived(bool failed, const std::string& error, const KorvaneXML::Contact::ProfilePair&) override {
    std::lock_guard<std::mutex> lock(mMutex);
    results.push_back(failed ? "failed " + error : "ok");
  }
  std::mutex mMutex;
  std::vector<std::string> results;
};

// What the agent's event side answers on the wire and reports: a push showing
// a contact that sees us makes us ask back; a push showing our subscription
// with a request pending approves it; our own card's avatar goes into our
// presence; the hidden gateway account is not shown in the roster; a
// gateway's presence lets the profile requests waiting for it go out.
TEST(XMPPUserAgent, EventSideAnswersAndReports) {
  // The length is given because the first byte is zero and would end a C string at once. These
  // bytes must stay the same as those the script sends as BINVAL, or the hash waited for will not
  // appear.
  const std::string avatar = std::string("\x00\x01\x02", 3);
  const std::string hash = base::sha1Hex(avatar);
  // The login is written out here because the roster request, which comes before the first
  // presence, needs an answer. The steps run strictly in order: a push is sent only after the
  // client has reacted to the one before, and the gateway's presence only after the "go" message.
  std::vector<Step> script = {
      ScriptedXmppServer::expect("<stream:stream"), ScriptedXmppServer::send(kHeader + kIqAuthFeatures),
      ScriptedXmppServer::expect("</iq>"),
      ScriptedXmppServer::send("<iq type='result' id='uid1'><query xmlns='jabber:iq:auth'><username/><digest/>"
                               "<resource/></query></iq>"),
      ScriptedXmppServer::expect("</iq>"), ScriptedXmppServer::send("<iq type='result' id='uid2'/>"),
      ScriptedXmppServer::reply("jabber:iq:roster",
                                [](const std::string& got) {
                                  // A result belongs to the request whose id it carries, so the id
                                  // is taken from what the client just sent.
                                  return "<iq type='result' id='" + lastId(got) +
                                         "'><query xmlns='jabber:iq:roster'>"
                                         "<item jid='hidden@example.net' subscription='both'/>"
                                         "<item jid='bob@example.net' subscription='both'/>"
                                         "<item jid='gw.example.net' subscription='both'/></query></iq>";
                                }),
      ScriptedXmppServer::expect("</presence>"),
      // Carol sees us now; Dave's request waits while we see him.
      ScriptedXmppServer::send("<iq type='set' id='p1'><query xmlns='jabber:iq:roster'>"
                               "<item jid='carol@example.net' subscription='from'/></query></iq>"),
      ScriptedXmppServer::expect("subscribe request"),
      ScriptedXmppServer::send("<iq type='set' id='p2'><query xmlns='jabber:iq:roster'>"
                               "<item jid='dave@example.net' subscription='to' ask='subscribe'/></query></iq>"),
      ScriptedXmppServer::expect("<status>subscribed</status>"),
      // Our own card, asked by the test.
      ScriptedXmppServer::reply("vcard-temp",
                                [](const std::string& got) {
                                  // The card, too, is matched by id, so the answer repeats the one
                                  // in the request.
                                  return "<iq type='result' id='" + lastId(got) +
                                         "'><vCard xmlns='vcard-temp'><PHOTO><TYPE>image/png</TYPE>"
                                         "<BINVAL>AAEC</BINVAL></PHOTO></vCard></iq>";
                                }),
      ScriptedXmppServer::expect(hash),
      ScriptedXmppServer::expect("go</body>"),
      ScriptedXmppServer::answerPing(),
      ScriptedXmppServer::send("<presence from='gw.example.net'/>"),
      ScriptedXmppServer::expect("bob@gw.example.net"),
      ScriptedXmppServer::stall(5000),
  };
  ScriptedAgent f(script);
  RosterLines roster;
  char err[256] = {};
  ASSERT_FALSE(f.events.listeners.addRosterEventsListener(&roster, err));
  // The chat domain and the network name "gw" make gw.example.net a server that requests have to
  // wait for. The agent is lent through a shared_ptr that deletes nothing, because the fixture
  // owns it.
  CVCardRequestMgr requests(
      "example.net", [&](int) { return std::shared_ptr<VCardSource>(&f.agent, [](VCardSource*) {}); },
      [](std::vector<std::string>* names, std::string*) {
        *names = {"gw"};
        return true;
      });
  // Both settings are made before the start, as the first roster already holds the hidden account
  // and must report it as hidden.
  f.agent.setVCardRequestMgr(&requests);
  f.agent.setHiddenGateway("hidden@example.net", "gwx.example.net");
  ASSERT_FALSE(f.start(err)) << err << f.server.failure();

  // Contacts from the first roster are reported with event 0, a pushed one with event 1.
  EXPECT_TRUE(roster.waitFor("0 hidden@example.net hidden"));
  EXPECT_TRUE(roster.waitFor("0 bob@example.net shown"));
  EXPECT_TRUE(roster.waitFor("1 carol@example.net shown"));

  Profiles own, gateway;
  // The script answers a card request only after this approval, so the request below waits for it.
  ASSERT_TRUE(waitUntil([&] { return f.server.received().find("<status>subscribed</status>") != std::string::npos; }))
      << f.server.failure();
  // An empty user and domain ask for our own card, whose avatar hash then has to show up in what
  // the agent sends.
  EXPECT_FALSE(f.agent.vCardGet("", "", &own, err)) << err;
  // Waits for the gateway, which has said nothing yet.
  EXPECT_FALSE(requests.DownloadProfile("bob@gw.example.net", &gateway, 0, err)) << err;
  // The agent is online, but the gateway is not yet, so the request stays queued.
  EXPECT_EQ(requests.queued(), 1u);
  ASSERT_TRUE(waitUntil([&] { return f.server.received().find(hash) != std::string::npos; })) << f.server.failure();
  // Releases the script: it waits for this text before it sends the gateway's presence. Sending it
  // only now ensures that the request was queued before the gateway came online.
  EXPECT_FALSE(f.agent.sendMessage("bob", "go", err, false)) << err;
  // The gateway's presence empties the queue, and the next wait shows that the request really went
  // out to the server.
  EXPECT_TRUE(waitUntil([&] { return requests.queued() == 0; }));
  EXPECT_TRUE(waitUntil([&] { return f.server.received().find("bob@gw.example.net") != std::string::npos; }))
      << f.server.failure();
  f.agent.shutdown();
  f.server.stop();
  EXPECT_EQ(f.server.failure(), "");
  // Profiles are reported on another thread, so the results are read under the lock. Exactly one
  // "ok" also shows that our card was reported once.
  std::lock_guard<std::mutex> lock(own.mMutex);
  EXPECT_EQ(own.results, std::vector<std::string>{"ok"});
}

// A room the server makes for our join (status 201) gets the owner's default
// configuration at once, whichever operation joined: a new room stays locked
// to everyone else until then. A room that was there (its occupant first,
// then us, no 201) is joined as it is. Judged by what reaches the server.
TEST(XMPPUserAgent, ARoomMadeForOurJoinIsConfiguredAnExistingOneIsNot) {
  const std::string muc = "http://jabber.org/protocol/muc#user";
  // Status 201 says the room was newly made, 110 that the presence is our own. The nickname has to
  // be the "Al" used in the joins below.
  auto made = [&](const std::string& room) {
    return "<presence from='" + room + "/Al'><x xmlns='" + muc +
           "'><item affiliation='owner' role='moderator'/><status code='201'/><status code='110'/></x></presence>";
  };
  const std::string old = "old@conference.example.net";
  std::vector<Step> script = iqLogin();
  // Each room has its turn: the join is awaited, then the room's presence is sent, then the
  // request for the configuration is awaited. In the old room Bob is the owner and comes first, so
  // an agent that took another occupant's role for its own would wrongly configure the room.
  for (const Step& s : {
           ScriptedXmppServer::expect("new@conference.example.net/Al"),
           ScriptedXmppServer::send(made("new@conference.example.net")),
           ScriptedXmppServer::expect("muc#owner"),
           ScriptedXmppServer::expect("made@conference.example.net/Al"),
           ScriptedXmppServer::send(made("made@conference.example.net")),
           ScriptedXmppServer::expect("muc#owner"),
           ScriptedXmppServer::expect(old + "/Al"),
           ScriptedXmppServer::send("<presence from='" + old + "/Bob'><x xmlns='" + muc +
                                    "'><item affiliation='owner' role='moderator'/></x></presence>"
                                    "<presence from='" + old + "/Al'><x xmlns='" + muc +
                                    "'><item affiliation='none' role='participant'/><status code='110'/></x>"
                                    "</presence>"
                                    // Read after the room's presences: they have been handled.
                                    "<message from='bob@example.net/r' type='chat'><body>after</body></message>"),
           ScriptedXmppServer::answerPing(),
           ScriptedXmppServer::stall(5000),
       }) {
    script.push_back(s);
  }
  ScriptedAgent f(script);
  char err[256] = {};
  ASSERT_FALSE(f.start(err)) << err << f.server.failure();
  ASSERT_TRUE(f.events.waitFor(KORVCET_XMPP_CLIENT_REGISTERED)) << f.server.failure();

  // Counts the owner requests in all that the server has received so far. Starting again at + 1
  // moves the search past the last hit.
  auto requests = [&] {
    const std::string sent = f.server.received();
    int n = 0;
    for (std::size_t at = sent.find("muc#owner"); at != std::string::npos; at = sent.find("muc#owner", at + 1)) ++n;
    return n;
  };
  ASSERT_FALSE(f.agent.joinMUC("new", "", "Al", err, 0, 20, 0, 1)) << err;
  // Waiting for the count before the next join keeps the requests in a known order, which the
  // checks at the end rely on.
  ASSERT_TRUE(waitUntil([&] { return requests() == 1; })) << f.server.failure();
  ASSERT_FALSE(f.agent.createMUC("made@conference.example.net", "", "Al", err)) << err;
  ASSERT_TRUE(waitUntil([&] { return requests() == 2; })) << f.server.failure();
  ASSERT_FALSE(f.agent.joinMUC("old", "", "Al", err, 0, 0, 0, 0)) << err;
  ASSERT_TRUE(f.messages.waitFor("after")) << f.server.failure();
  // The server reads in the order of sending, so once this message has arrived, a wrong request
  // for the old room sent before it would have arrived too. Only then does its absence prove
  // anything.
  ASSERT_FALSE(f.agent.sendMessage("bob", "sync", err, false)) << err;
  ASSERT_TRUE(waitUntil([&] { return f.server.received().find("sync</body>") != std::string::npos; }))
      << f.server.failure();
  f.agent.shutdown();
  f.server.stop();

  // Each request goes to its bare room, and none to the room that was there.
  const std::string sent = f.server.received();
  std::vector<std::string> configured;
  // For each hit, goes back to the start of the enclosing iq and keeps the text up to the hit,
  // which holds the address the request is sent to.
  for (std::size_t at = sent.find("muc#owner"); at != std::string::npos; at = sent.find("muc#owner", at + 1)) {
    const std::size_t iq = sent.rfind("<iq", at);
    ASSERT_NE(iq, std::string::npos) << sent;
    configured.push_back(sent.substr(iq, at - iq));
  }
  ASSERT_EQ(configured.size(), 2u) << sent;
  // The closing quote right after the room shows that the address is bare, without "/Al".
  EXPECT_NE(configured[0].find("to='new@conference.example.net'"), std::string::npos) << configured[0];
  EXPECT_NE(configured[1].find("to='made@conference.example.net'"), std::string::npos) << configured[1];
  // The old room was joined last, so no owner request may follow its first mention.
  EXPECT_EQ(sent.find("muc#owner", sent.find(old)), std::string::npos) << sent;
}

}  // namespace
}  // namespace korvane
