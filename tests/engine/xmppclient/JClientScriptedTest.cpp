// The stream client against scripted servers on 127.0.0.1: the odd servers
// prosody never plays (no STARTTLS, bind without session, stream errors, cut
// connections, the iq login's field choices), the realm check, the default
// port, one announcement per drop, and the keep-alives on a manual clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "base/Digest.h"
#include "engine/xmpp/JClient.h"
#include "engine/xmpp/JThread.h"
#include "engine/xmpp/RosterManager.h"
#include "testbed/certs/TestCertificates.h"
#include "testbed/xmppscript/ScriptedXmppServer.h"
#include "tests/engine/xmppclient/ClientEvents.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OwnNetwork.h"

namespace korvane {
namespace {

using testbed::ScriptedXmppServer;
using testing_xmpp::ClientEvents;
using Step = ScriptedXmppServer::Step;

const std::string kRealm = "example.net";
const std::string kHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='s1' from='example.net' version='1.0'>";
const std::string kTlsFeatures =
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls></stream:features>";
const std::string kPlainFeatures =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
    "</mechanisms></stream:features>";
const std::string kIqAuthFeatures = "<stream:features><auth xmlns='http://jabber.org/features/iq-auth'/></stream:features>";
const std::string kSuccess = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";

// Header, STARTTLS, TLS, header, PLAIN, success, header: the server's side up
// to the features after login.
std::vector<Step> secureLogin() {
  return {ScriptedXmppServer::expect("<stream:stream"), ScriptedXmppServer::send(kHeader + kTlsFeatures),
          ScriptedXmppServer::expect("<starttls"),
          ScriptedXmppServer::send("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"),
          ScriptedXmppServer::startTls(), ScriptedXmppServer::expect("<stream:stream"),
          ScriptedXmppServer::send(kHeader + kPlainFeatures), ScriptedXmppServer::expect("</auth>"),
          ScriptedXmppServer::send(kSuccess), ScriptedXmppServer::expect("<stream:stream")};
}

template <typename Pred>
bool waitUntil(Pred done, int ms = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Fixture {
  explicit Fixture(std::vector<Step> script, bool useSsl = true, const std::string& password = "wonder",
                   const std::string& realm = kRealm, const base::Clock& clock = base::SteadyClock::instance()) {
    server = std::make_unique<ScriptedXmppServer>(std::move(script), ca.issueServerCertificate({kRealm}));
    std::string error;
    EXPECT_TRUE(server->start(error)) << error;
    EXPECT_TRUE(testbed::TestCertificateAuthority::writeFile(dir / "ca.pem", ca.certificatePem()));
    auto servers = JClient::resolveServers("127.0.0.1:" + std::to_string(server->port()));
    client = std::make_unique<JClient>("alice", password, servers, "", "desk", realm, &events.listeners,
                                       KORVPS_ONLINE, nullptr, nullptr, nullptr, nullptr, nullptr, useSsl, 0, clock);
    StreamTlsSettings tls;
    tls.caFile = dir / "ca.pem";
    tls.handshakeTimeoutMs = 3000;
    client->setTlsSettings(tls);
  }

  // Waits for the client to be torn down (state 8, supervisor gone), then lets
  // the script read what is left (it ends at the close) before stopping it.
  void finish() {
    EXPECT_TRUE(waitUntil([&] { return client->state() == STATE_DISCONNECTED; })) << "state " << client->state();
    client->stopSupervisor();
    server->waitDone(3000);
    server->stop();
  }

  testbed::TestCertificateAuthority ca;
  TempFolder dir;
  ClientEvents events;
  std::unique_ptr<ScriptedXmppServer> server;
  std::unique_ptr<JClient> client;
};

TEST(JClientScripted, ServerEntryWithoutPortUses5222) {
  auto list = JClient::resolveServers("127.0.0.1;127.0.0.2:5999");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(ntohs(list[0].sin_port), 5222);
  EXPECT_EQ(ntohs(list[1].sin_port), 5999);
}

TEST(JClientScripted, RealmMustBeADomainBeforeAnythingIsSent) {
  for (const char* realm : {"example.net' to='evil", "", "exa mple.net", "example.net><iq"}) {
    SCOPED_TRACE(realm);
    Fixture f({ScriptedXmppServer::expect("<stream:stream", 500)}, true, "wonder", realm);
    EXPECT_NE(f.client->init(), 0);
    EXPECT_FALSE(f.client->connectAndWait(500));
    EXPECT_EQ(f.server->received(), "");
  }
}

TEST(JClientScripted, RequiredTlsNotOfferedSendsNoCredentials) {
  Fixture f({ScriptedXmppServer::expect("<stream:stream"),
             ScriptedXmppServer::send(kHeader + "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                                "<mechanism>PLAIN</mechanism><mechanism>DIGEST-MD5</mechanism>"
                                                "</mechanisms><auth xmlns='http://jabber.org/features/iq-auth'/>"
                                                "</stream:features>"),
             ScriptedXmppServer::expect("</", 3000)});  // reads until the client closes
  ASSERT_EQ(f.client->init(), 0);
  EXPECT_FALSE(f.client->connectAndWait(5000));
  f.client->startSupervisor();
  f.finish();
  EXPECT_EQ(f.server->received().find("<auth"), std::string::npos) << f.server->received();
  EXPECT_EQ(f.server->received().find("jabber:iq:auth"), std::string::npos);
  EXPECT_EQ(f.events.count(KORVCET_XMPP_CLIENT_UNREGISTERED), 1);
}

TEST(JClientScripted, BindWithAndWithoutSession) {
  for (bool session : {true, false}) {
    SCOPED_TRACE(session ? "session offered" : "no session");
    auto script = secureLogin();
    script.push_back(ScriptedXmppServer::send(
        kHeader + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>" +
        (session ? "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>" : "") + "</stream:features>"));
    script.push_back(ScriptedXmppServer::expect("</iq>"));
    script.push_back(ScriptedXmppServer::send(
        "<iq type='result' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
        "<jid>alice@example.net/server-chosen</jid></bind></iq>"));
    if (session) {
      script.push_back(ScriptedXmppServer::expect("xmpp-session"));
      script.push_back(ScriptedXmppServer::stall(1000));
      script.push_back(ScriptedXmppServer::send("<iq type='result' id='session'/>"));
    }
    script.push_back(ScriptedXmppServer::expect("<presence"));
    Fixture f(script);
    ASSERT_EQ(f.client->init(), 0);
    if (session) {
      f.client->connectAndWait(0);
      // Authenticated and bound, the session not yet open: not ready.
      ASSERT_TRUE(waitUntil([&] { return f.server->received().find("xmpp-session") != std::string::npos; }));
      EXPECT_EQ(f.client->state(), STATE_CONNECTED);
      EXPECT_FALSE(f.client->isConnected());
      ASSERT_TRUE(f.client->waitForLogin(10000)) << f.server->failure() << " state " << f.client->state();
    } else {
      ASSERT_TRUE(f.client->connectAndWait(10000)) << f.server->failure() << " state " << f.client->state();
    }
    EXPECT_EQ(f.client->jid(), "alice@example.net/server-chosen");
    EXPECT_TRUE(waitUntil([&] { return f.server->received().find("<presence") != std::string::npos; }));
    f.client->disconnect();
    EXPECT_TRUE(f.server->waitDone(5000));
    EXPECT_EQ(f.server->failure(), "");
    EXPECT_NE(f.server->received().find("<resource>desk</resource>"), std::string::npos);
    EXPECT_EQ(f.server->received().find("xmpp-session") != std::string::npos, session);
    EXPECT_EQ(f.events.count(KORVCET_XMPP_CLIENT_REGISTERED), 1);
    EXPECT_EQ(f.events.count(KORVSS_XMPP_SECURE), 1);
  }
}

// However the connection ends, the engine hears about it once, and the
// client ends in state 8 with its threads gone.
TEST(JClientScripted, EachDropIsAnnouncedOnce) {
  const struct {
    const char* name;
    std::vector<Step> tail;
  } cases[] = {
      {"stream error",
       {ScriptedXmppServer::send("<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"),
        ScriptedXmppServer::stall(500)}},
      {"server closes", {ScriptedXmppServer::close()}},
      {"stream ended, connection left open",
       {ScriptedXmppServer::send("</stream:stream>"), ScriptedXmppServer::expect("never sent", 30000)}},
      {"cut in a stanza", {ScriptedXmppServer::send("<message to='alice@example.net'><bo"), ScriptedXmppServer::close()}},
      {"malformed XML", {ScriptedXmppServer::send("<message><body></message>"), ScriptedXmppServer::stall(500)}},
      {"authentication refused",
       {ScriptedXmppServer::send(kHeader + kIqAuthFeatures), ScriptedXmppServer::expect("</iq>"),
        ScriptedXmppServer::send("<iq type='error' id='uid1'/>"), ScriptedXmppServer::stall(500)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> script = {ScriptedXmppServer::expect("<stream:stream")};
    if (std::string(c.name) != "authentication refused") script.push_back(ScriptedXmppServer::send(kHeader));
    script.insert(script.end(), c.tail.begin(), c.tail.end());
    Fixture f(script, false);
    ASSERT_EQ(f.client->init(), 0);
    // The order of the user agent: the reader first, then the supervisor.
    f.client->startReader();
    f.client->startSupervisor();
    ASSERT_TRUE(f.events.waitFor(KORVCET_XMPP_CLIENT_UNREGISTERED)) << "state " << f.client->state();
    f.finish();
    f.client->disconnect();  // once more, after the drop: no new announcement
    EXPECT_EQ(f.events.count(KORVCET_XMPP_CLIENT_UNREGISTERED), 1);
    EXPECT_EQ(f.events.count(KORVCET_XMPP_CLIENT_REGISTERED), 0);
    EXPECT_EQ(f.client->state(), STATE_DISCONNECTED);
  }
}

TEST(JClientScripted, IqLoginChoosesItsField) {
  const std::string pw = "wonder";
  const std::string noIdHeader =
      "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
      "from='example.net' version='1.0'>";
  const struct {
    const char* name;
    std::string header;
    std::string fields;
    const char* answerReply;  // null: no answer expected
    bool loggedIn;
  } cases[] = {
      {"digest offered", kHeader, "<username/><digest/><password/><resource/>", "<iq type='result' id='uid2'/>", true},
      {"digest refused", kHeader, "<username/><digest/><resource/>", "<iq type='error' id='uid2'/>", false},
      {"password only, stream not secure", kHeader, "<username/><password/><resource/>", nullptr, false},
      {"digest without a stream id, stream not secure", noIdHeader, "<username/><digest/><password/><resource/>",
       nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> script = {
        ScriptedXmppServer::expect("<stream:stream"), ScriptedXmppServer::send(c.header + kIqAuthFeatures),
        ScriptedXmppServer::expect("</iq>"),
        ScriptedXmppServer::send("<iq type='result' id='uid1'><query xmlns='jabber:iq:auth'>" + c.fields +
                                 "</query></iq>")};
    if (c.answerReply) {
      script.push_back(ScriptedXmppServer::expect("</iq>"));
      script.push_back(ScriptedXmppServer::send(c.answerReply));
    }
    // A refused login: the server reads on until the client closes.
    script.push_back(ScriptedXmppServer::expect(c.loggedIn ? "<presence" : "never sent", 3000));
    Fixture f(script, false, pw);
    ASSERT_EQ(f.client->init(), 0);
    EXPECT_EQ(f.client->connectAndWait(10000), c.loggedIn) << f.server->failure();
    if (c.loggedIn) {
      EXPECT_EQ(f.client->state(), STATE_AUTHENTICATED);
      EXPECT_TRUE(waitUntil([&] { return f.server->received().find("<presence") != std::string::npos; }));
      EXPECT_EQ(f.events.count(KORVSS_XMPP_NOT_SECURE), 1);
    } else {
      EXPECT_TRUE(waitUntil([&] { return f.events.count(KORVCET_XMPP_CLIENT_UNREGISTERED) == 1; }));
      EXPECT_EQ(f.events.count(KORVCET_XMPP_CLIENT_REGISTERED), 0);
    }
    f.client->disconnect();
    f.server->waitDone(5000);
    const std::string sent = f.server->received();
    // The password itself never goes over a stream without TLS.
    EXPECT_EQ(sent.find("<password>"), std::string::npos) << sent;
    if (c.answerReply) {
      EXPECT_NE(sent.find("<digest>" + base::sha1Hex("s1" + pw) + "</digest>"), std::string::npos) << sent;
      EXPECT_NE(sent.find("<resource>desk</resource>"), std::string::npos);
    } else {
      EXPECT_EQ(sent.find("type='set'"), std::string::npos) << sent;
    }
  }
}

// The iq login over a plain stream, up to the presence sent after login (the
// roster request comes before it).
std::vector<Step> iqLogin() {
  return {ScriptedXmppServer::expect("<stream:stream"), ScriptedXmppServer::send(kHeader + kIqAuthFeatures),
          ScriptedXmppServer::expect("</iq>"),
          ScriptedXmppServer::send("<iq type='result' id='uid1'><query xmlns='jabber:iq:auth'><username/><digest/>"
                                   "<resource/></query></iq>"),
          ScriptedXmppServer::expect("</iq>"), ScriptedXmppServer::send("<iq type='result' id='uid2'/>"),
          ScriptedXmppServer::expect("</presence>")};
}

// One stanza whose end tag names another element is a stream error: the
// client says so and closes instead of reading on inside the open stanza.
TEST(JClientScripted, MismatchedEndTagEndsTheStream) {
  auto script = iqLogin();
  script.push_back(ScriptedXmppServer::send(
      "<message from='bob@example.net/r' type='chat'><body>hi</message>"
      "<iq type='get' id='ping1' from='example.net'><ping xmlns='urn:xmpp:ping'/></iq>"));
  script.push_back(ScriptedXmppServer::expect("never sent", 30000));  // reads until the client closes
  Fixture f(script, false);
  ASSERT_EQ(f.client->init(), 0);
  ASSERT_TRUE(f.client->connectAndWait(10000)) << f.server->failure();
  EXPECT_TRUE(f.events.waitFor(KORVCET_XMPP_CLIENT_UNREGISTERED)) << "state " << f.client->state();
  EXPECT_EQ(f.client->state(), STATE_PARSE_ERROR);
  EXPECT_EQ(f.client->dropReason(), "parse error");
  f.client->startSupervisor();
  f.finish();
  EXPECT_EQ(f.server->received().find("ping1"), std::string::npos);
}

// Roster errors count only from our own server or account, answering a roster
// request of ours; each answer once.
TEST(JClientScripted, RosterErrorsOnlyFromOurServerForOurRequests) {
  struct Errors : RosterListener {
    std::mutex mutex;
    std::vector<std::string> lines;
    void errorOccurred(const char* jid, const char* type, const char* code) override {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(std::string(jid) + " " + type + " " + code);
    }
  } errors;
  auto error = [](const std::string& from, const std::string& id) {
    return "<iq type='error' id='" + id + "'" + (from.empty() ? "" : " from='" + from + "'") +
           "><query xmlns='jabber:iq:roster'><item jid='bob@example.net'/></query>"
           "<error type='cancel' code='503'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
           "</error></iq>";
  };
  auto script = iqLogin();
  script.push_back(ScriptedXmppServer::reply("<item jid='bob@example.net'", [&](const std::string& received) {
    const std::string mark = "<iq type='set' id='";
    const size_t at = received.rfind(mark) + mark.size();
    const std::string id = received.substr(at, received.find('\'', at) - at);
    // A stranger with our id, our own account with another id, our server
    // with our id (the one that counts), the same once more, then a barrier.
    return error("mallory@evil.test/x", id) + error("alice@example.net/desk", "uid999") +
           error("example.net", id) + error("", id) +
           "<iq type='get' id='barrier' from='example.net'><ping xmlns='urn:xmpp:ping'/></iq>";
  }));
  script.push_back(ScriptedXmppServer::expect("'barrier'"));
  Fixture f(script, false);
  f.client->rosterManager().registerRosterListener(&errors);
  ASSERT_EQ(f.client->init(), 0);
  ASSERT_TRUE(f.client->connectAndWait(10000)) << f.server->failure();
  ASSERT_TRUE(f.client->rosterManager().add("bob@example.net", "Bob", {}));
  EXPECT_TRUE(f.server->waitDone(10000));
  EXPECT_EQ(f.server->failure(), "") << f.server->received();
  f.client->disconnect();
  EXPECT_EQ(errors.lines, std::vector<std::string>{"bob@example.net cancel 503"});
}

// Packets dropped in the middle of a session (a dead link): the client reports
// the loss within its dead-link time, idle or with data waiting, and a send
// afterwards fails.
TEST(JClientScripted, DeadLinkIsReportedAndSendsFail) {
  for (bool sending : {false, true}) {
    SCOPED_TRACE(sending ? "a message waiting" : "idle");
    testsupport::OwnNetwork net;
    if (!net.ok()) {
      GTEST_SKIP() << "cannot make a network namespace (not root?)";
    }
    auto script = iqLogin();
    script.push_back(ScriptedXmppServer::stall(60000));
    Fixture f(script, false);
    StreamTlsSettings settings;
    settings.deadLinkTimeoutMs = 2000;
    f.client->setTlsSettings(settings);
    ASSERT_EQ(f.client->init(), 0);
    ASSERT_TRUE(f.client->connectAndWait(10000)) << f.server->failure();
    f.client->startSupervisor();
    // Every packet in this namespace is dropped from now on.
    if (std::system("nft add table inet deadlink && nft add chain inet deadlink out "
                    "'{ type filter hook output priority 0; policy drop; }'") != 0) {
      f.client->disconnect();
      f.server->stop();
      GTEST_SKIP() << "nft cannot drop packets here";
    }
    char err[256] = {};
    if (sending) {
      // The server never answers: not sent, and known no later than the link's loss.
      EXPECT_TRUE(f.client->sendMessage("bob@example.net", "into the void", err, false));
      EXPECT_STREQ(err, "the server did not confirm the message");
    }
    // Far beyond the 2 s asked for, far below TCP's own give-up time (minutes).
    EXPECT_TRUE(f.events.waitFor(KORVCET_XMPP_CLIENT_UNREGISTERED, 1, 30000)) << "state " << f.client->state();
    EXPECT_TRUE(waitUntil([&] { return f.client->state() == STATE_DISCONNECTED; })) << "state " << f.client->state();
    EXPECT_EQ(f.client->dropReason(), "read/write error. connection was closed unexpectedly.");
    EXPECT_TRUE(f.client->sendMessage("bob@example.net", "after", err, false));
    f.client->stopSupervisor();
    f.server->stop();
  }
}

// A message counts as sent only once the server answered the ping that
// followed it (the stream is ordered): a result or an error answer; a server
// that stays silent has the message reported not sent and its stream dropped.
TEST(JClientScripted, AMessageIsSentOnceTheServerAnswersAfterIt) {
  const struct {
    const char* scenario;
    std::optional<std::string> answer;  // none: silence
  } cases[] = {{"result", "result"}, {"error", "error"}, {"silence", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    auto script = iqLogin();
    // Silence: the server reads the message and the ping, then answers nothing
    // (what it has not read when the client resets the stream is lost to it).
    script.push_back(c.answer ? ScriptedXmppServer::answerPing(*c.answer)
                              : ScriptedXmppServer::expect("urn:xmpp:ping"));
    script.push_back(ScriptedXmppServer::stall(10000));
    Fixture f(script, false);
    f.client->setReceiptWaitMs(c.answer ? 20000 : 500);
    ASSERT_EQ(f.client->init(), 0);
    ASSERT_TRUE(f.client->connectAndWait(10000)) << f.server->failure();
    f.client->startSupervisor();
    char err[256] = {};
    const bool failed = f.client->sendMessage("bob@example.net", "hello there", err, false);
    const std::string received = f.server->received();
    ASSERT_NE(received.find("hello there"), std::string::npos) << received;
    EXPECT_LT(received.find("hello there"), received.find("urn:xmpp:ping")) << received;
    if (c.answer) {
      EXPECT_FALSE(failed) << err;
      EXPECT_TRUE(f.client->isConnected());
      EXPECT_EQ(f.events.count(KORVCET_XMPP_CLIENT_UNREGISTERED), 0);
      f.client->stopSupervisor();
      f.client->disconnect();
      f.server->stop();
    } else {
      EXPECT_TRUE(failed);
      EXPECT_STREQ(err, "the server did not confirm the message");
      EXPECT_TRUE(f.events.waitFor(KORVCET_XMPP_CLIENT_UNREGISTERED, 1, 10000));
      EXPECT_EQ(f.client->dropReason(), "no answer from the server");
      f.finish();
    }
  }
}

// A message and the ping that confirms it are two writes in a row: with
// Nagle's algorithm the ping waited for the server's delayed acknowledgement
// of the message (about 40 ms a message).
TEST(JClientScripted, TheStreamSocketSendsWithoutNagle) {
  auto script = iqLogin();
  script.push_back(ScriptedXmppServer::stall(10000));
  Fixture f(script, false);
  ASSERT_EQ(f.client->init(), 0);
  ASSERT_TRUE(f.client->connectAndWait(10000)) << f.server->failure();
  int fd = -1;
  ASSERT_FALSE(f.client->getConnectionFd(&fd, nullptr));
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
  EXPECT_NE(on, 0);
  f.client->disconnect();
  f.server->stop();
}

// The black-holed link: the message waits in the socket, no answer comes, the
// send is reported failed; once the link is back the server must not get it
// after all (the dropped stream's unsent bytes go with it).
TEST(JClientScripted, AMessageReportedNotSentNeverArrivesLater) {
  testsupport::OwnNetwork net;
  if (!net.ok()) GTEST_SKIP() << "cannot make a network namespace (not root?)";
  auto script = iqLogin();
  // Reads on until the client's close; a message arriving would show in received().
  script.push_back(ScriptedXmppServer::expect("never sent by the client", 8000));
  Fixture f(script, false);
  f.client->setReceiptWaitMs(1000);
  ASSERT_EQ(f.client->init(), 0);
  ASSERT_TRUE(f.client->connectAndWait(10000)) << f.server->failure();
  f.client->startSupervisor();
  if (std::system("nft add table inet blackhole && nft add chain inet blackhole out "
                  "'{ type filter hook output priority 0; policy drop; }'") != 0) {
    f.client->disconnect();
    f.server->stop();
    GTEST_SKIP() << "nft cannot drop packets here";
  }
  char err[256] = {};
  EXPECT_TRUE(f.client->sendMessage("bob@example.net", "lost in the hole", err, false));
  EXPECT_STREQ(err, "the server did not confirm the message");
  EXPECT_TRUE(waitUntil([&] { return f.client->state() == STATE_DISCONNECTED; })) << "state " << f.client->state();
  ASSERT_EQ(std::system("nft delete table inet blackhole"), 0);
  // The link is back: the server reads whatever still comes until its step ends.
  f.server->waitDone(10000);
  EXPECT_EQ(f.server->received().find("lost in the hole"), std::string::npos) << f.server->received();
  f.client->stopSupervisor();
  f.server->stop();
}

// Every packet dropped in a namespace of the test's own and no reader
// looking: the stream still counts as connected, the socket's send buffer
// fills, and the message whose write times out is reported as not sent
// (it was answered as sent, and lost unseen).
TEST(JClientScripted, AMessageTheStreamDoesNotTakeIsReportedNotSent) {
  testsupport::OwnNetwork net;
  if (!net.ok()) GTEST_SKIP() << "cannot make a network namespace (not root?)";
  auto script = iqLogin();
  script.push_back(ScriptedXmppServer::stall(60000));
  Fixture f(script, false);
  StreamTlsSettings settings;
  settings.sendTimeoutMs = 300;
  f.client->setTlsSettings(settings);
  ASSERT_EQ(f.client->init(), 0);
  ASSERT_TRUE(f.client->connectAndWait(10000)) << f.server->failure();
  if (std::system("nft add table inet unsent && nft add chain inet unsent out "
                  "'{ type filter hook output priority 0; policy drop; }'") != 0) {
    f.client->disconnect();
    f.server->stop();
    GTEST_SKIP() << "nft cannot drop packets here";
  }
  // Larger than any send buffer: the write itself cannot finish (a smaller
  // one would be taken and then wait for the server's answer instead).
  const std::string body(16 * 1024 * 1024, 'x');
  char err[256] = {};
  int taken = 0;
  bool failed = false;
  while (taken < 10 && !failed) {
    failed = f.client->sendMessage("bob@example.net", body, err, false);
    if (!failed) ++taken;
  }
  ASSERT_TRUE(failed) << taken << " messages of 16 MiB taken by a link that drops every packet";
  EXPECT_STREQ(err, "connection lost, message not sent");
  f.client->disconnect();
  f.server->stop();
}

TEST(JClientScripted, OwnPresenceStates) {
  const struct {
    KORV_PRESENCE_STATE state;
    const char* note;
    const char* wire;
  } cases[] = {
      {KORVPS_OFFLINE, "", "<presence type='unavailable'><status></status><priority>1</priority>"},
      {KORVPS_ONLINE, "here", "<presence><status>here</status><priority>1</priority>"},
      {KORVPS_AWAY, "", "<presence><show>away</show><status></status><priority>1</priority>"},
      {KORVPS_EXTENDED_AWAY, "", "<presence><show>xa</show><status></status><priority>1</priority>"},
      {KORVPS_DO_NOT_DISTURB, "busy", "<presence><show>dnd</show><status>busy</status><priority>1</priority>"},
      {KORVPS_CHAT, "", "<presence><show>chat</show><status></status><priority>1</priority>"},
      {KORVPS_IDLE, "lunch", "<presence><status>Idle</status><priority>1</priority>"},
      {KORVPS_IDLE, "Idle since 12:00", "<presence><status>Idle since 12:00</status><priority>1</priority>"},
      {KORVPS_ON_THE_PHONE, "x", "<presence><status>On the Phone</status><priority>1</priority>"},
      {KORVPS_INVISIBLE, "", "<presence type='invisible'><status></status><priority>1</priority>"},
  };
  auto script = iqLogin();
  for (const auto& c : cases) script.push_back(ScriptedXmppServer::expect(c.wire, 3000));
  Fixture f(script, false);
  ASSERT_EQ(f.client->init(), 0);
  ASSERT_TRUE(f.client->connectAndWait(10000)) << f.server->failure();
  for (const auto& c : cases) f.client->sendPresence(c.state, c.note);
  f.client->disconnect();
  EXPECT_TRUE(f.server->waitDone(10000));
  EXPECT_EQ(f.server->failure(), "") << f.server->received();
}

// A server that goes quiet never holds the client: the login wait ends at
// its deadline and the teardown within a reader round.
TEST(JClientScripted, StalledServerDoesNotHoldTheTeardown) {
  Fixture f({ScriptedXmppServer::expect("<stream:stream"), ScriptedXmppServer::send(kHeader),
             ScriptedXmppServer::stall(20000)},
            false);
  ASSERT_EQ(f.client->init(), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(f.client->connectAndWait(500));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(f.client->state(), STATE_CONNECTED);
  f.client->startSupervisor();
  start = std::chrono::steady_clock::now();
  f.client->stopSupervisor();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(f.client->state(), STATE_DISCONNECTED);
  EXPECT_EQ(f.events.count(KORVCET_XMPP_CLIENT_UNREGISTERED), 1);
  f.server->stop();
}

// The socket is closed once: descriptors opened after the disconnection (which
// may reuse its number) survive every later teardown step.
TEST(JClientScripted, SocketClosedOnceAtTeardown) {
  for (bool attached : {true, false}) {
    SCOPED_TRACE(attached ? "stream owns the socket" : "reader never started");
    Fixture f({ScriptedXmppServer::expect("<stream:stream"), ScriptedXmppServer::send(kHeader),
               ScriptedXmppServer::stall(5000)},
              false);
    ASSERT_EQ(f.client->init(), 0);
    if (attached) {
      f.client->connectAndWait(100);
      ASSERT_TRUE(waitUntil([&] { return f.client->state() == STATE_CONNECTED; }));
    }
    f.client->disconnect();
    int later[2];
    ASSERT_EQ(::pipe(later), 0);
    f.client->disconnect();
    f.client->cleanUp();
    f.client.reset();
    EXPECT_NE(::fcntl(later[0], F_GETFD), -1);
    EXPECT_NE(::fcntl(later[1], F_GETFD), -1);
    ::close(later[0]);
    ::close(later[1]);
    f.server->stop();
  }
}

// The owner, the supervisor and other callers may all tear down at once: one
// teardown, one announcement.
TEST(JClientScripted, ConcurrentDisconnects) {
  auto script = iqLogin();
  script.push_back(ScriptedXmppServer::expect("never sent", 10000));
  Fixture f(script, false);
  ASSERT_EQ(f.client->init(), 0);
  ASSERT_TRUE(f.client->connectAndWait(10000)) << f.server->failure();
  f.client->startSupervisor();
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { f.client->disconnect(); });
  f.client->stopSupervisor();
  for (auto& t : callers) t.join();
  EXPECT_EQ(f.client->state(), STATE_DISCONNECTED);
  EXPECT_EQ(f.events.count(KORVCET_XMPP_CLIENT_UNREGISTERED), 1);
  f.server->stop();
}

// The own chat id and the self test, without a connection.
TEST(JClientScripted, OwnIdAndSelf) {
  const struct {
    const char* name;
    const char* user;
    const char* realm;
    const char* resource;
    const char* jid;
  } cases[] = {
      {"full", "alice", "example.net", "desk", "alice@example.net/desk"},
      {"no resource", "alice", "example.net", "", "alice@example.net"},
      {"no user", "", "example.net", "desk", "example.net/desk"},
      {"no realm", "alice", "", "desk", ""},
  };
  EventListeners listeners(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JClient client(c.user, "pw", {}, "", c.resource, c.realm, &listeners, KORVPS_ONLINE, nullptr, nullptr, nullptr,
                   nullptr, nullptr, true, 0);
    EXPECT_EQ(client.jid(), c.jid);
  }
  JClient client("alice", "pw", {}, "", "desk", "example.net", &listeners, KORVPS_ONLINE, nullptr, nullptr, nullptr,
                 nullptr, nullptr, true, 0);
  char buffer[256];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_TRUE(client.isSelf("alice", "", buffer));
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[255], '\0');
  EXPECT_TRUE(client.isSelf("alice", "example.net", nullptr));
  EXPECT_FALSE(client.isSelf("alice", "other.example", nullptr));
  EXPECT_FALSE(client.isSelf("bob", "", nullptr));
}

TEST(JClientScripted, KeepAliveEveryThirtySecondsOfConnectedTime) {
  base::ManualClock clock;
  // The third wait must run out: no keep-alive is due then.
  Fixture f({ScriptedXmppServer::expect("<stream:stream"), ScriptedXmppServer::send(kHeader),
             ScriptedXmppServer::expect("    "), ScriptedXmppServer::expect("    "),
             ScriptedXmppServer::expect("    ", 2500)},
            false, "wonder", kRealm, clock);
  ASSERT_EQ(f.client->init(), 0);
  f.client->connectAndWait(100);
  ASSERT_TRUE(waitUntil([&] { return f.client->state() == STATE_CONNECTED; }));
  auto spaces = [&] {
    std::string r = f.server->received();
    size_t n = 0;
    for (char ch : r.substr(r.find("version='1.0'>") + 14)) n += ch == ' ';
    return n;
  };
  // 65 s of idle stream: at 31 s and at 61.5 s.
  clock.advanceMs(31000);
  ASSERT_TRUE(waitUntil([&] { return spaces() == 4; }, 5000)) << spaces();
  clock.advanceMs(30500);
  ASSERT_TRUE(waitUntil([&] { return spaces() == 8; }, 5000)) << spaces();
  clock.advanceMs(3500);
  EXPECT_TRUE(f.server->waitDone(10000));
  EXPECT_NE(f.server->failure(), "");
  EXPECT_EQ(spaces(), 8u);
  f.client->disconnect();
}

// Told on the supervisor's thread.
class ProfileFailures : public RosterManager::ProfileReceiver {
 public:
  void profileReceived(bool failed, const std::string& error, const KorvaneXML::Contact::ProfilePair&) override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (failed) mErrors.push_back(error);
  }
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mErrors;
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mErrors;
};

// The supervisor sleeps until the earliest request's deadline: a request made
// while nothing waits (the supervisor asleep with no deadline) still fails at
// its time-out, and so does one made after the first has expired.
TEST(JClientScripted, UnansweredProfileRequestsExpireWithoutATick) {
  Fixture f({ScriptedXmppServer::expect("<stream:stream"), ScriptedXmppServer::send(kHeader),
             ScriptedXmppServer::expect("vcard-temp"), ScriptedXmppServer::expect("vcard-temp"),
             ScriptedXmppServer::expect("</", 20000)},
            false);
  ASSERT_EQ(f.client->init(), 0);
  f.client->connectAndWait(100);
  ASSERT_TRUE(waitUntil([&] { return f.client->state() == STATE_CONNECTED; }));
  f.client->setState(STATE_AUTHENTICATED);
  f.client->startSupervisor();
  RosterManager& roster = f.client->rosterManager();
  roster.setVCardTimeout(std::chrono::milliseconds(300));
  char error[256] = {};
  ProfileFailures first;
  ASSERT_FALSE(roster.vCardGet("bob", "", &first, error)) << error;
  ASSERT_TRUE(waitUntil([&] { return first.errors().size() == 1; })) << "the first request expired";
  EXPECT_EQ(first.errors().front(), "timeout");
  EXPECT_EQ(roster.pendingVCards(), 0u);
  ProfileFailures second;
  ASSERT_FALSE(roster.vCardGet("carol", "", &second, error)) << error;
  ASSERT_TRUE(waitUntil([&] { return second.errors().size() == 1; })) << "the second request expired";
  EXPECT_EQ(second.errors().front(), "timeout");
  EXPECT_EQ(first.errors().size(), 1u) << "told once";
  f.client->disconnect();
  f.finish();
}

// The reader waits on its socket until the next keep-alive (30 s away here):
// a stop wakes it at once, without the socket being shut under it.
TEST(JClientScripted, TheReaderStopsPromptlyWhileWaitingForTheKeepAlive) {
  Fixture f({ScriptedXmppServer::expect("<stream:stream"), ScriptedXmppServer::send(kHeader),
             ScriptedXmppServer::expect("</", 20000)},
            false);
  ASSERT_EQ(f.client->init(), 0);
  f.client->connectAndWait(100);
  ASSERT_TRUE(waitUntil([&] { return f.client->state() == STATE_CONNECTED; }));
  auto stopped = std::async(std::launch::async, [&] { f.client->cleanUp(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the reader was not woken for its stop";
  stopped.wait();
  EXPECT_EQ(f.server->received().find("    "), std::string::npos) << "no keep-alive was due";
  f.client->disconnect();
  f.finish();
}

TEST(JClientScripted, ReceiveResultsSetTheirStates) {
  Fixture f({ScriptedXmppServer::expect("<stream:stream", 100)}, false);
  const struct {
    int code;
    StateEnum state;
  } cases[] = {
      {KVX_NOMEM, STATE_OUT_OF_MEMORY}, {KVX_BADXML, STATE_PARSE_ERROR},   {KVX_HOOK, STATE_DISCONNECTED},
      {KVX_NET_NOCONN, STATE_DISCONNECTED}, {KVX_NET_RWERR, STATE_CONNECTION_LOST}, {KVX_NET_TLSFAIL, STATE_TLS_FAILED},
      {KVX_NET_NOTSUPP, STATE_DISCONNECTED},
  };
  JThread reader(f.client.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    f.client->setState(STATE_AUTHENTICATED);
    reader.handleIksError(c.code, "test");
    EXPECT_EQ(f.client->state(), c.state);
  }
}

// Our own sign-out shuts the socket under the reader, whose receive then fails:
// that is told at info level and the state stays disconnected; the same
// failure on a live stream is an error.
TEST(JClientScripted, ReceiveFailureAfterOurOwnDisconnectIsNoError) {
  Fixture f({ScriptedXmppServer::expect("<stream:stream", 100)}, false);
  JThread reader(f.client.get());
  for (StateEnum before : {STATE_DISCONNECTED, STATE_AUTHENTICATED}) {
    SCOPED_TRACE(static_cast<int>(before));
    testsupport::LogCapture capture;
    f.client->setState(before);
    reader.handleIksError(KVX_NET_RWERR, "JThread::thread()");
    const bool ours = before == STATE_DISCONNECTED;
    EXPECT_EQ(f.client->state(), ours ? STATE_DISCONNECTED : STATE_CONNECTION_LOST);
    std::string level;
    for (const auto& line : capture.lines()) {
      if (line.text == "JThread::thread(): read/write error. connection was closed unexpectedly.") level = line.level;
    }
    EXPECT_EQ(level, ours ? "INFO" : "ERR");
  }
}

}  // namespace
}  // namespace korvane
