// The stream client against a real prosody on 127.0.0.1: login over TLS with
// SASL PLAIN and with the older iq login, a refused password, a second login
// with the same resource, a new client after prosody restarts, another client
// asking ours for its version, and a login through an HTTPS proxy tunnel.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/net/TransportUtils.h"
#include "engine/xmpp/JClient.h"
#include "testbed/prosody/ProsodyServer.h"
#include "tests/engine/xmppclient/ClientEvents.h"

namespace korvane {
namespace {

using testing_xmpp::ClientEvents;

constexpr int kLoginMs = 15000;

// Catches the reply to one tracked iq.
class IqReply : public IqHandler {
 public:
  // Stays empty because the tests here register this object with trackID and look only at what
  // handleIqID stores.
  void handleIq(const char*, const char*, ikspak*) override {}
  // Stores the whole stanza as text, so a test can search it for any fragment and print it when
  // the check fails. The lock and the notify let this run on a different thread from wait().
  void handleIqID(const char*, ikspak* packet, int) override {
    char* xml = iks_string(nullptr, packet->x);
    std::lock_guard<std::mutex> lock(mMutex);
    mXml = xml ? xml : "";
    // With a null stack iks_string allocates the text on its own, so it has to be released with
    // iks_free once mXml holds a copy.
    iks_free(xml);
    mCv.notify_all();
  }
  // Blocks until handleIqID has stored a reply or ms milliseconds have passed. The predicate looks
  // at mXml, so a reply that came before this call is returned at once. On timeout the result is
  // empty, and the callers' find checks then fail.
  std::string wait(int ms) {
    std::unique_lock<std::mutex> lock(mMutex);
    mCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !mXml.empty(); });
    return mXml;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCv;
  std::string mXml;
};

// An HTTPS proxy on 127.0.0.1 for one connection: answers CONNECT with 200 and
// then relays bytes both ways until either side closes.
class RelayProxy {
 public:
  // The socket is already listening when the constructor returns, so a client may connect to
  // port() even before serve() gets to accept: the kernel queues the connection.
  RelayProxy() {
    mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays zero, which lets the kernel pick a free port; getsockname then writes the
    // chosen one back into sin.
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    ::bind(mListen, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    ::listen(mListen, 1);
    ::getsockname(mListen, reinterpret_cast<sockaddr*>(&sin), &len);
    mPort = ntohs(sin.sin_port);
    // Started last, since serve() polls mListen and needs it to be listening.
    mThread = std::thread([this] { serve(); });
  }
  // The order matters: mStop ends the poll loops in serve(), which look at it about every 100 ms
  // when idle, and the join makes sure the thread is done with mListen before it is closed.
  ~RelayProxy() {
    mStop = true;
    mThread.join();
    ::close(mListen);
  }
  int port() const { return mPort; }
  // Returns a copy under the lock, because serve() writes mRequest on its own thread. It is empty
  // until a client's header has been read.
  std::string request() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequest;
  }

 private:
  void serve() {
    pollfd p{mListen, POLLIN, 0};
    // poll returns 0 on a timeout, so mStop is checked again every 100 ms. Blocking in accept
    // instead would hang the destructor's join when no client ever connects.
    while (!mStop && ::poll(&p, 1, 100) == 0) {
    }
    if (mStop) return;
    int client = ::accept(mListen, nullptr, nullptr);
    std::string req;
    // The header is read one byte at a time so that nothing after the blank line is consumed;
    // those bytes belong to the tunnel and are left for the relay loop.
    char c;
    while (req.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) req += c;
    {
      // Stored before the 200 is sent, so request() holds the full header by the time a client
      // gets through the tunnel.
      std::lock_guard<std::mutex> lock(mMutex);
      mRequest = req;
    }
    int port = 0;
    std::sscanf(req.c_str(), "CONNECT 127.0.0.1:%d", &port);
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (port > 0 && ::connect(server, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0) {
      // sizeof counts the terminating zero, so one is subtracted when sending; otherwise a stray
      // zero byte would precede the server's first bytes.
      const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
      (void)::send(client, ok, sizeof ok - 1, MSG_NOSIGNAL);
      // The positions pair the two ends: what is read from fds[i] goes out on fds[1 - i], so 0
      // feeds 1 and 1 feeds 0.
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      while (!mStop) {
        if (::poll(fds, 2, 100) <= 0) continue;
        char buf[4096];
        bool closed = false;
        for (int i = 0; i < 2; ++i) {
          // Any event counts, not just POLLIN: a hangup or an error also leads to recv, whose
          // result of 0 or less ends the relay.
          if (!fds[i].revents) continue;
          ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
          if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) closed = true;
        }
        if (closed) break;
      }
    }
    ::close(server);
    ::close(client);
  }

  int mListen = -1;
  int mPort = 0;
  std::atomic<bool> mStop{false};
  std::mutex mMutex;
  std::string mRequest;  // guarded by mMutex
  std::thread mThread;
};

// Each test calls startServer() itself, so it can change the options first. makeClient() reads the
// port, realm and CA file from that server and therefore has to come after it. The client is given
// a pointer into the ClientEvents, so tests declare the events before the client, which makes them
// outlive it.
class JClientProsodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so nothing there touches the null
    // server.
    if (!testbed::ProsodyServer::installed()) GTEST_SKIP() << "prosody is not installed";
  }

  // A second call in the same test replaces the server, and the unique_ptr destroys the earlier
  // one.
  void startServer(testbed::ProsodyOptions options = {}) {
    server = std::make_unique<testbed::ProsodyServer>(options);
    ASSERT_TRUE(server->addUser("alice", "alice-secret")) << server->error();
    ASSERT_TRUE(server->start()) << server->error();
  }

  // Only builds the client; init() and connectAndWait() are left to the test. Another password
  // gives a login to be refused, another resource a second session on the same account.
  std::unique_ptr<JClient> makeClient(ClientEvents& events, const std::string& password = "alice-secret",
                                      const std::string& resource = "desk") {
    auto servers = JClient::resolveServers("127.0.0.1:" + std::to_string(server->port()));
    auto client = std::make_unique<JClient>("alice", password, servers, "", resource, server->realm(),
                                            &events.listeners, KORVPS_ONLINE, nullptr, nullptr, "VeltoTest", "1.0",
                                            "1.0", true, 0);
    StreamTlsSettings tls;
    tls.caFile = server->caFile();
    tls.handshakeTimeoutMs = 5000;
    client->setTlsSettings(tls);
    return client;
  }

  std::unique_ptr<testbed::ProsodyServer> server;
};

TEST_F(JClientProsodyTest, LoginOverTlsWithSaslPlain) {
  startServer();
  ClientEvents events;
  auto client = makeClient(events);
  ASSERT_EQ(client->init(), 0);
  ASSERT_TRUE(client->connectAndWait(kLoginMs)) << "state " << client->state() << "\n" << server->log();
  client->startSupervisor();
  EXPECT_TRUE(client->is_secure());
  EXPECT_TRUE(client->isConnected());
  EXPECT_EQ(client->jid(), "alice@" + server->realm() + "/desk");
  EXPECT_EQ(events.count(KORVCET_XMPP_CLIENT_REGISTERED), 1);
  EXPECT_EQ(events.count(KORVSS_XMPP_SECURE), 1);
  EXPECT_EQ(events.count(KORVSS_XMPP_NOT_SECURE), 0);
  EXPECT_NE(server->log().find("Authenticated as"), std::string::npos);

  // No disconnect() is called: stopping the supervisor alone has to take the client down and
  // announce it once.
  client->stopSupervisor();
  EXPECT_EQ(client->state(), STATE_DISCONNECTED);
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(events.count(KORVCET_XMPP_CLIENT_UNREGISTERED), 1);
}

// The certificate names other.example while the client logs in to the realm. The server log must
// show no authentication, so the client has to give up before its login succeeds.
TEST_F(JClientProsodyTest, CertificateForAnotherNameIsRefused) {
  testbed::ProsodyOptions options;
  options.certificateNames = {"other.example"};
  startServer(options);
  ClientEvents events;
  auto client = makeClient(events);
  ASSERT_EQ(client->init(), 0);
  EXPECT_FALSE(client->connectAndWait(kLoginMs));
  // Started although the login failed, since the test waits for the unregistered event only after
  // this. The counts come after stopSupervisor, so a second announcement during the shutdown would
  // be noticed.
  client->startSupervisor();
  EXPECT_TRUE(events.waitFor(KORVCET_XMPP_CLIENT_UNREGISTERED));
  client->stopSupervisor();
  EXPECT_FALSE(client->is_secure());
  EXPECT_EQ(events.count(KORVCET_XMPP_CLIENT_REGISTERED), 0);
  EXPECT_EQ(events.count(KORVCET_XMPP_CLIENT_UNREGISTERED), 1);
  EXPECT_EQ(server->log().find("Authenticated as"), std::string::npos);
}

TEST_F(JClientProsodyTest, LoginWithTheOlderIqLogin) {
  testbed::ProsodyOptions options;
  options.sasl = false;
  startServer(options);
  ClientEvents events;
  auto client = makeClient(events);
  ASSERT_EQ(client->init(), 0);
  ASSERT_TRUE(client->connectAndWait(kLoginMs)) << "state " << client->state() << "\n" << server->log();
  EXPECT_TRUE(client->is_secure());
  EXPECT_EQ(client->jid(), "alice@" + server->realm() + "/desk");
  EXPECT_EQ(events.count(KORVCET_XMPP_CLIENT_REGISTERED), 1);
}

// Each round has its own server, events and client. The client is local to the loop body, so it is
// gone before the next startServer() replaces the server.
TEST_F(JClientProsodyTest, WrongPasswordIsRefusedAndAnnouncedOnce) {
  for (bool sasl : {true, false}) {
    SCOPED_TRACE(sasl ? "SASL" : "iq login");
    testbed::ProsodyOptions options;
    options.sasl = sasl;
    startServer(options);
    ClientEvents events;
    auto client = makeClient(events, "not-the-password");
    ASSERT_EQ(client->init(), 0);
    EXPECT_FALSE(client->connectAndWait(kLoginMs));
    client->startSupervisor();
    EXPECT_TRUE(events.waitFor(KORVCET_XMPP_CLIENT_UNREGISTERED)) << server->log();
    client->stopSupervisor();
    EXPECT_EQ(events.count(KORVCET_XMPP_CLIENT_REGISTERED), 0);
    EXPECT_EQ(events.count(KORVCET_XMPP_CLIENT_UNREGISTERED), 1);
  }
}

TEST_F(JClientProsodyTest, SecondLoginWithTheSameResource) {
  startServer();
  ClientEvents firstEvents, secondEvents;
  auto first = makeClient(firstEvents);
  ASSERT_EQ(first->init(), 0);
  ASSERT_TRUE(first->connectAndWait(kLoginMs)) << server->log();
  first->startSupervisor();

  // Uses the default resource again, so both clients have the full id alice@realm/desk and compete
  // for one session.
  auto second = makeClient(secondEvents);
  ASSERT_EQ(second->init(), 0);
  ASSERT_TRUE(second->connectAndWait(kLoginMs)) << server->log();
  second->startSupervisor();
  EXPECT_EQ(secondEvents.count(KORVCET_XMPP_CLIENT_REGISTERED), 1);

  // prosody keeps one session per full id: the older one is told with a
  // stream error and goes down, announced once.
  EXPECT_TRUE(firstEvents.waitFor(KORVCET_XMPP_CLIENT_UNREGISTERED)) << server->log();
  // The state may settle later than the event arrives, so it is polled every 20 ms for up to 5
  // seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (first->state() != STATE_DISCONNECTED && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(first->state(), STATE_DISCONNECTED);
  EXPECT_EQ(firstEvents.count(KORVCET_XMPP_CLIENT_UNREGISTERED), 1);
  EXPECT_TRUE(second->isConnected());
  EXPECT_EQ(secondEvents.count(KORVCET_XMPP_CLIENT_UNREGISTERED), 0);
}

TEST_F(JClientProsodyTest, NewClientLogsInAfterProsodyRestarts) {
  startServer();
  ClientEvents events;
  auto client = makeClient(events);
  ASSERT_EQ(client->init(), 0);
  ASSERT_TRUE(client->connectAndWait(kLoginMs)) << server->log();
  client->startSupervisor();

  server->stop();
  EXPECT_TRUE(events.waitFor(KORVCET_XMPP_CLIENT_UNREGISTERED)) << server->log();
  client->stopSupervisor();
  EXPECT_EQ(events.count(KORVCET_XMPP_CLIENT_UNREGISTERED), 1);
  EXPECT_FALSE(client->isConnected());
  client.reset();  // a client is never reused

  ASSERT_TRUE(server->start()) << server->error();
  ClientEvents again;
  auto next = makeClient(again);
  ASSERT_EQ(next->init(), 0);
  ASSERT_TRUE(next->connectAndWait(kLoginMs)) << server->log();
  EXPECT_EQ(again.count(KORVCET_XMPP_CLIENT_REGISTERED), 1);
}

TEST_F(JClientProsodyTest, AnotherClientReadsOurSoftwareVersion) {
  startServer();
  ClientEvents ourEvents, theirEvents;
  auto ours = makeClient(ourEvents);
  ASSERT_EQ(ours->init(), 0);
  ASSERT_TRUE(ours->connectAndWait(kLoginMs)) << server->log();
  // The resource differs from the default "desk", so this login leaves the first session up.
  auto theirs = makeClient(theirEvents, "alice-secret", "phone");
  ASSERT_EQ(theirs->init(), 0);
  ASSERT_TRUE(theirs->connectAndWait(kLoginMs)) << server->log();

  IqReply reply;
  std::string id = theirs->getID();
  // Tracked before the iq is sent, so that the answer cannot arrive while nobody is registered for
  // its id.
  theirs->trackID(&reply, id, 0);
  iks* iq = iks_new("iq");
  iks_insert_attrib(iq, "type", "get");
  iks_insert_attrib(iq, "id", id.c_str());
  // The full id, resource included, makes the server pass the query on to that client; a query to
  // the bare id would be answered by the server itself.
  iks_insert_attrib(iq, "to", ours->jid().c_str());
  iks_insert_attrib(iks_insert(iq, "query"), "xmlns", "jabber:iq:version");
  theirs->send(iq, true);
  std::string xml = reply.wait(10000);
  EXPECT_NE(xml.find("<name>Velto</name>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<version>1.0</version>"), std::string::npos) << xml;
}

// The group-chat and SOCKS5 proxy components the later features use are up.
TEST_F(JClientProsodyTest, ComponentsAnswerDiscovery) {
  startServer();
  ClientEvents events;
  auto client = makeClient(events);
  ASSERT_EQ(client->init(), 0);
  ASSERT_TRUE(client->connectAndWait(kLoginMs)) << server->log();
  const struct {
    std::string to;
    const char* xmlns;
    std::string expect;
  } cases[] = {
      {server->mucDomain(), "http://jabber.org/protocol/disco#info", "category='conference'"},
      {server->proxyDomain(), "http://jabber.org/protocol/bytestreams",
       "port='" + std::to_string(server->proxyPort()) + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    // A new object for each case: wait() returns at once when text is already stored, so a reused
    // one would hand back the previous answer.
    IqReply reply;
    std::string id = client->getID();
    client->trackID(&reply, id, 0);
    iks* iq = iks_new("iq");
    iks_insert_attrib(iq, "type", "get");
    iks_insert_attrib(iq, "id", id.c_str());
    iks_insert_attrib(iq, "to", c.to.c_str());
    iks_insert_attrib(iks_insert(iq, "query"), "xmlns", c.xmlns);
    client->send(iq, true);
    std::string xml = reply.wait(10000);
    EXPECT_NE(xml.find(c.expect), std::string::npos) << xml;
  }
}

TEST_F(JClientProsodyTest, LoginThroughTheHttpsProxyTunnel) {
  startServer();
  RelayProxy proxy;
  // The reader returns false when it has filled value and true when it fails, with the reason in
  // err. Only the proxy server key is answered.
  TransportUtils::setPropertyReader([&](const char* key, char* value, unsigned size, char* err) {
    if (std::strcmp(key, "network::proxy_https::server") == 0) {
      std::snprintf(value, size, "127.0.0.1:%d", proxy.port());
      return false;
    }
    value[0] = '\0';
    std::snprintf(err, 256, "property not found");
    return true;
  });
  ClientEvents events;
  auto client = makeClient(events);
  int rc = client->init();
  // Both settings are static and outlast this test, so they are reset before the first ASSERT can
  // leave the function. The reader also captures the local proxy by reference and must not be used
  // after it is gone.
  TransportUtils::setPropertyReader(nullptr);
  TransportUtils::setHttpsProxyServerInUse(false);
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(client->connectAndWait(kLoginMs)) << server->log();
  // rfind with position 0 matches only at the start, so this is a prefix test on the request line.
  EXPECT_EQ(proxy.request().rfind("CONNECT 127.0.0.1:" + std::to_string(server->port()) + " HTTP/1.1", 0), 0u)
      << proxy.request();
  EXPECT_TRUE(client->is_secure());
  client->disconnect();
}

}  // namespace
}  // namespace korvane
