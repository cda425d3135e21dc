// The dialog layer against real peers on loopback: kamailio as registrar and
// record-routing proxy (digest on REGISTER and INVITE), SIPp on both sides of
// calls, the relay link through a relay stand-in, and the DNS fallback table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/Log.h"
#include "base/Random.h"
#include "sip/dum/ClientRegistration.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/OutOfDialogReq.h"
#include "sip/dum/ServerSubscription.h"
#include "sip/dum/ZurReRegistration.h"
#include "sip/stack/DnsCache.h"
#include "sip/stack/StackThread.h"
#include "sip/stack/ZurTransport.h"
#include "testbed/zurrelay/ZurRelay.h"
#include "tests/integration/sip/PeerProcess.h"

namespace sip {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Reason = InviteSessionHandler::TerminatedReason;
using testpeer::PeerProcess;

using testpeer::sourceDir;
using testpeer::TempDir;

// System time plus an offset the test moves (refresh timers).
struct ShiftClock : Clock {
  // The shift is in milliseconds and the clock counts microseconds, hence the factor: a shift of
  // 56000 puts the clock 56 s ahead. It is atomic, so the test can move it while another thread
  // reads the time.
  uint64_t nowUs() const override { return base.nowUs() + shift.load() * 1000; }
  SystemClock base;
  std::atomic<uint64_t> shift{0};
};

// One audio stream with payload type 0 (PCMU). The tests check signalling and send no media, so
// port 4000 is named here but never opened.
const char* kOffer =
    "v=0\r\no=velto 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";

// Returned by value because the parsed body belongs to c and goes away with it. The cast relies on
// kOffer being parsed as SDP.
SdpContents offer() {
  auto c = Contents::createFromBody(Mime("application", "sdp"), kOffer);
  return *dynamic_cast<SdpContents*>(c.get());
}

// What the peers tests need to see, plus automatic answers for incoming calls.
struct Events : InviteSessionHandler, ClientRegistrationHandler, OutOfDialogHandler, ServerSubscriptionHandler {
  // Event names in order of arrival, duplicates kept, so that a count of 2 for "registered" tells
  // a refresh from the first success.
  std::vector<std::string> seen;
  ClientRegistrationHandle reg;
  InviteSessionHandle session;
  ServerSubscriptionHandle sub;
  // Copy of the message from the latest event that carried one. Events noted without a message,
  // such as "removed" or "terminated", leave the earlier one in place.
  std::unique_ptr<SipMessage> last;
  Reason reason{};
  bool answerCalls = true;  // else only ring
  std::vector<int> retryAnswers;  // what onRequestRetry returns, in turn; then -1

  bool has(const std::string& e) const { return count(e) > 0; }
  long count(const std::string& e) const { return std::count(seen.begin(), seen.end(), e); }
  // The message is cloned because the tests look at it after the callback has returned.
  void note(const std::string& e, const SipMessage* m = nullptr) {
    seen.push_back(e);
    if (m) last = m->clone();
  }
  // registration
  void onSuccess(ClientRegistrationHandle h, const SipMessage& m) override {
    // A refresh comes through here too, so reg is the handle from the latest success.
    reg = h;
    note("registered", &m);
  }
  void onRemoved(ClientRegistrationHandle) override { note("removed"); }
  // Takes the answers from the front. With {30} the first call returns 30, which asks for another
  // try after 30 s, and the second finds the list empty and returns -1, which gives up.
  int onRequestRetry(ClientRegistrationHandle, int, const SipMessage& m) override {
    note("retry", &m);
    if (retryAnswers.empty()) return -1;
    int answer = retryAnswers.front();
    retryAnswers.erase(retryAnswers.begin());
    return answer;
  }
  void onFailure(ClientRegistrationHandle, const SipMessage& m) override { note("regFailure", &m); }
  // sessions
  void onNewSession(ClientInviteSessionHandle h, OfferAnswerType, const SipMessage&) override {
    // Calls in both directions share this one handle, so an agent here follows a single call at a
    // time.
    session = h;
    note("newClient");
  }
  void onNewSession(ServerInviteSessionHandle h, OfferAnswerType, const SipMessage&) override {
    session = h;
    note("newServer");
  }
  void onOffer(InviteSessionHandle h, const SipMessage& m, const SdpContents&) override {
    note("offer", &m);
    // A server session that is not yet connected means a new incoming call, which gets 180, the
    // answer and 200. Any other offer is a re-INVITE inside a running call and needs just an
    // answer.
    if (auto* server = dynamic_cast<ServerInviteSession*>(h.get()); server && !server->isConnected()) {
      server->provisional(180);
      // Leaves the call ringing with no final response, which gives the caller time to cancel it.
      if (!answerCalls) return;
      // The answer has to be in place before accept(), which sends the 200.
      server->provideAnswer(offer());
      ExtensionHeader jid("JabberID");
      StringCategory value("bob@velto.test");
      server->accept(200, &jid, &value);
    } else {
      h->provideAnswer(offer());
    }
  }
  void onConnected(ClientInviteSessionHandle, const SipMessage& m) override { note("connectedClient", &m); }
  void onConnected(InviteSessionHandle, const SipMessage& m) override { note("connectedServer", &m); }
  void onAnswer(InviteSessionHandle, const SipMessage& m, const SdpContents&) override { note("answer", &m); }
  void onFailure(ClientInviteSessionHandle, const SipMessage& m) override { note("callFailure", &m); }
  // The message pointer is not kept; the reason is what the tests compare, so it is stored before
  // the event is noted.
  void onTerminated(InviteSessionHandle, TerminatedReason r, const SipMessage*) override {
    reason = r;
    note("terminated");
  }
  void onProvisional(ClientInviteSessionHandle, const SipMessage& m) override { note("provisional", &m); }
  // out of dialog
  void onSuccess(ClientOutOfDialogReqHandle, const SipMessage& m) override { note("oodSuccess", &m); }
  void onFailure(ClientOutOfDialogReqHandle, const SipMessage& m) override { note("oodFailure", &m); }
  // The method name becomes part of the event, for example "ood INFO", so one handler can serve
  // both registered methods and the test can still tell them apart.
  void onReceivedRequest(ServerOutOfDialogReqHandle h, const SipMessage& m) override {
    note(std::string("ood ") + getMethodName(m.method()), &m);
    h->accept(200);
  }
  // REFER
  void onNewSubscription(ServerSubscriptionHandle h, const SipMessage& m) override {
    // Kept so that the test can send on the subscription later, after the 202 has gone out.
    sub = h;
    note("refer", &m);
    h->accept(202);
  }
  void onTerminated(ServerSubscriptionHandle) override { note("subEnded"); }
};

// A user agent: stack on 127.0.0.1, dialog layer, and the stack thread.
struct Agent {
  // Transports, profile and handlers are all in place before the stack thread starts. Pass
  // startThread false when the stack needs more settings first, and then call thread.run()
  // yourself. Without UDP, port stays 0 and just the TCP transport is bound.
  explicit Agent(bool udp = true, bool startThread = true) {
    // Set this environment variable to any value to get debug logs on stderr.
    if (std::getenv("VELTO_TEST_SIP_LOG")) base::Log::initialize(base::Log::Type::Cerr, base::kLogDebug, "dumpeers");
    // Port 0 lets the system pick a free one; the real number is read back, because SIPp and the
    // Contact check need it.
    if (udp) port = dum.addTransport(TransportType::UDP, 0, IpVersion::V4, "127.0.0.1")->port();
    tcpPort = dum.addTransport(TransportType::TCP, 0, IpVersion::V4, "127.0.0.1")->port();
    auto p = dum.getMasterProfile();
    p->setDefaultFrom(NameAddr("<sip:alice@velto.test>"));
    p->setUserAgent("velto-dum-test");
    dum.setInviteSessionHandler(&ev);
    dum.setClientRegistrationHandler(&ev);
    dum.setServerSubscriptionHandler(&ev);
    dum.addOutOfDialogHandler(MethodTypes::INFO, &ev);
    dum.addOutOfDialogHandler(MethodTypes::OPTIONS, &ev);
    if (startThread) thread.run();
  }
  // Runs the dialog layer on the calling thread until pred holds, and returns false once ms have
  // passed. The deadline uses the real steady clock, so moving ShiftClock does not shorten the
  // wait. The predicate is tested before the first process() call, so a condition that already
  // holds returns at once.
  bool until(const std::function<bool()>& pred, int ms = 10000) {
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (SteadyClock::now() > deadline) return false;
      dum.process(10);
    }
    return true;
  }
  // The order of these members matters: dum takes the stack and the clock when it is built, and
  // thread takes the stack. Destruction runs the other way round, so both users go before what
  // they use.
  ShiftClock clock;
  SipStack stack;
  DialogUsageManager dum{stack, &clock};
  StackThread thread{stack};
  Events ev;
  int port = 0;
  int tcpPort = 0;
};

// Gives each test its own kamailio, with a free port, a random password and a temporary directory,
// and a helper to run SIPp as the other party.
class Kamailio : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing program skips the test rather than failing it.
    if (testpeer::findProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    port = testpeer::freePort();
    password = base::Random::getRandomHex(8);
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    // The proxy stays in the foreground so that PeerProcess can control it, and its log goes to
    // the file klog() reads. UDP and TCP listen on the same port number. The escaped quotes around
    // the password make the define a string in the configuration.
    ASSERT_TRUE(kamailio.start({"kamailio", "-f", sourceDir() + "/testbed/kamailio/kamailio-proxy.cfg", "-DD", "-E",
                                "-Y", dir.path, "-w", dir.path, "-m", "16", "-M", "4", "-l", "udp:" + listen, "-l",
                                "tcp:" + listen, "-A", "TEST_PASSWORD=\"" + password + "\""},
                               dir.path + "/kamailio.log"));
    // The flag picks the protocol, false for UDP and true for TCP. Both are awaited because the
    // relay test enters through the TCP side.
    ASSERT_TRUE(kamailio.waitForPort(port, false, 10000) && kamailio.waitForPort(port, true, 10000)) << klog();
  }
  std::string klog() { return testpeer::readFile(dir.path + "/kamailio.log"); }
  std::string slog() { return testpeer::readFile(dir.path + "/sipp.log"); }
  // Sets the route and the digest credentials together, since the proxy challenges both REGISTER
  // and INVITE. It has to be called before the request is made.
  void useProxy(Agent& a, const std::string& host, const std::string& transport = "") {
    a.dum.getMasterProfile()->setOutboundProxy(Uri("sip:" + host + ":" + std::to_string(port) + transport));
    a.dum.getMasterProfile()->setDigestCredential("velto.test", "alice", password);
  }
  // With a target SIPp places the call, without one it waits for ours. It handles one call and
  // exits, so its exit code is the verdict on the scenario. A stuck scenario ends itself as an
  // error after 20 s, which is within the 25 s the tests wait for the exit.
  bool startSipp(const std::string& scenario, int sippPort, const std::string& target = {}) {
    std::vector<std::string> argv = {"sipp"};
    if (!target.empty()) argv.push_back(target);
    for (const std::string& a : {std::string("-sf"), sourceDir() + "/testbed/sipp/" + scenario, std::string("-i"),
                                 std::string("127.0.0.1"), std::string("-p"), std::to_string(sippPort),
                                 std::string("-m"), std::string("1"), std::string("-nostdin"), std::string("-timeout"),
                                 std::string("20"), std::string("-timeout_error"), std::string("-t"),
                                 std::string("u1"), std::string("-s"), std::string("bob")}) {
      argv.push_back(a);
    }
    return sipp.start(argv, dir.path + "/sipp.log");
  }

  // Declared before the two processes and so destroyed after them; their logs are written in this
  // directory.
  TempDir dir;
  PeerProcess kamailio;
  PeerProcess sipp;
  int port = 0;
  std::string password;
};

TEST_F(Kamailio, RegisterRefreshUnregisterAndWrongPassword) {
  Agent a;
  useProxy(a, "127.0.0.1");
  // The lifetime asked for decides when the refresh falls due, and the clock shift below is chosen
  // to fit it.
  a.dum.getMasterProfile()->setDefaultRegistrationTime(60);
  a.dum.send(a.dum.makeRegistration(NameAddr("<sip:alice@velto.test>")));
  ASSERT_TRUE(a.until([&] { return a.ev.has("registered"); })) << klog();
  // Asserted rather than expected, because front() on the next line needs at least one contact.
  ASSERT_TRUE(a.ev.last->exists(h_Contacts));
  EXPECT_EQ(a.ev.last->header(h_Contacts).front().uri().port(), a.port);
  EXPECT_TRUE(a.ev.reg->isRegistered());
  // 60 s later (moved clock) the registration has been refreshed before it lapsed.
  a.clock.shift += 56000;
  // The clock moved 56 s, 4 s short of the 60 s asked for, so a second success now is a refresh
  // and not a new registration after a lapse.
  ASSERT_TRUE(a.until([&] { return a.ev.count("registered") == 2; })) << klog();
  a.ev.reg->removeMyBindings();
  ASSERT_TRUE(a.until([&] { return a.ev.has("removed"); })) << klog();
  EXPECT_FALSE(a.ev.reg->isRegistered());
  // Removing the bindings is a REGISTER with Expires 0, which the last request sent must show.
  EXPECT_EQ(a.ev.reg->lastRequest().header(h_Expires).value(), 0u);

  Agent wrong;
  useProxy(wrong, "127.0.0.1");
  // Same realm and user as useProxy() set, so the password is the one thing that differs from the
  // agent above.
  wrong.dum.getMasterProfile()->setDigestCredential("velto.test", "alice", "not-" + password);
  wrong.ev.retryAnswers = {30};  // try once more after 30 s, then give up
  wrong.dum.send(wrong.dum.makeRegistration(NameAddr("<sip:alice@velto.test>")));
  ASSERT_TRUE(wrong.until([&] { return wrong.ev.has("retry"); })) << klog();
  // The predicate never holds, so this simply runs the dialog layer for 200 ms, long enough for an
  // early retry to show up.
  wrong.until([] { return false; }, 200);
  EXPECT_EQ(wrong.ev.count("retry"), 1);  // nothing before the 30 s
  EXPECT_FALSE(wrong.ev.has("regFailure"));
  wrong.clock.shift += 30000;
  ASSERT_TRUE(wrong.until([&] { return wrong.ev.has("regFailure"); })) << klog();
  // The second 401 asks onRequestRetry again. The answers are used up by then, so it returns -1
  // and the failure follows.
  EXPECT_EQ(wrong.ev.count("retry"), 2);
  EXPECT_EQ(wrong.ev.last->statusCode(), 401);
  EXPECT_FALSE(wrong.ev.has("registered"));
}

TEST_F(Kamailio, CallsThroughTheProxyToSipp) {
  if (testpeer::findProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
  const struct {
    const char* name;
    const char* scenario;
    const char* action;  // what we do once the call is up (or ringing)
    Reason expected;
    bool viaProxy;  // the CANCEL scenario answers 487 with the CANCEL's Via, fit only for a direct peer
  } cases[] = {
      {"we hang up", "uas_invite_bye.xml", "bye", Reason::LocalBye, true},
      {"they hang up", "dum_uas_answer_then_bye.xml", "wait", Reason::RemoteBye, true},
      {"our re-INVITE, then we hang up", "dum_uas_reinvite.xml", "reinvite", Reason::LocalBye, true},
      {"we cancel while it rings", "uas_cancel.xml", "cancel", Reason::LocalCancel, false},
  };
  // A fresh agent per row, so events and the termination reason of one call cannot leak into the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent a;
    if (c.viaProxy) useProxy(a, "127.0.0.1");
    const int sippPort = testpeer::freePort();
    ASSERT_TRUE(startSipp(c.scenario, sippPort));
    // SIPp has to be listening before the INVITE goes out, or the first packet would be lost.
    ASSERT_TRUE(sipp.waitForPort(sippPort, false, 10000)) << slog();
    auto o = offer();
    a.dum.send(a.dum.makeInviteSession(NameAddr("<sip:bob@127.0.0.1:" + std::to_string(sippPort) + ">"), &o));
    const std::string action = c.action;
    if (action == "cancel") {
      // A CANCEL may be sent only after a provisional response has arrived, so the test waits for
      // the ringing first. The same end() that hangs up a running call cancels this one.
      ASSERT_TRUE(a.until([&] { return a.ev.has("provisional"); })) << klog() << slog();
      a.ev.session->end();
    } else {
      // Both events are needed, and the test does not depend on which of them comes first.
      ASSERT_TRUE(a.until([&] { return a.ev.has("connectedClient") && a.ev.has("answer"); })) << klog() << slog();
      // Our scenarios keep the proxy's Record-Route: the dialog goes through it.
      if (std::string(c.scenario).rfind("dum_", 0) == 0) {
        // A route set that is not empty shows that requests inside the dialog, such as the BYE,
        // are routed by way of the proxy.
        EXPECT_FALSE(a.ev.session->dialog().routeSet.empty());
      }
      if (action == "reinvite") {
        a.ev.session->provideOffer(offer());
        // The first answer belongs to the call itself, the second to the re-INVITE.
        ASSERT_TRUE(a.until([&] { return a.ev.count("answer") == 2; })) << slog();
      }
      if (action != "wait") a.ev.session->end();
    }
    ASSERT_TRUE(a.until([&] { return a.ev.has("terminated"); })) << klog() << slog();
    EXPECT_EQ(a.ev.reason, c.expected);
    // Longer than SIPp's own 20 s limit, so a stuck scenario reports its own error and leaves a
    // log before this wait ends.
    auto status = sipp.waitExit(25000);
    ASSERT_TRUE(status) << "sipp did not finish\n" << slog();
    EXPECT_EQ(*status, 0) << slog() << klog();
    // The fixture has one SIPp process object, which the next row starts again.
    sipp.stop();
  }
}

// SIPp is the caller here and reaches the agent's UDP port directly, without the proxy.
TEST_F(Kamailio, SippCallsAndRequestsAreAnswered) {
  if (testpeer::findProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
  const struct {
    const char* name;
    const char* scenario;
    bool answer;
    std::vector<const char*> expect;
  } cases[] = {
      {"call answered, 2xx repeated until the ACK, re-INVITE, their BYE", "dum_uac_call.xml", true,
       {"connectedServer", "terminated"}},
      {"call cancelled while it rings", "dum_uac_cancel.xml", false, {"terminated"}},
      {"INFO and OPTIONS outside a dialog", "dum_uac_ood.xml", true, {"ood INFO", "ood OPTIONS"}},
      {"REFER accepted with NOTIFYs", "dum_uac_refer.xml", true, {"refer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent a;
    // Set before SIPp starts, because its INVITE can arrive as soon as the agent is processed.
    a.ev.answerCalls = c.answer;
    const int sippPort = testpeer::freePort();
    ASSERT_TRUE(startSipp(c.scenario, sippPort, "127.0.0.1:" + std::to_string(a.port)));
    // has() searches the whole log, so this proves that the events came, not the order they came
    // in.
    for (const char* e : c.expect) {
      ASSERT_TRUE(a.until([&] { return a.ev.has(e); })) << e << "\n" << slog();
    }
    // Valid just in the REFER row, where the wait for "refer" has already filled it. The final
    // status goes out here, and SIPp needs it to finish.
    if (a.ev.sub.isValid()) a.ev.sub->send(200);
    if (std::string(c.scenario) == "dum_uac_cancel.xml") {
      EXPECT_EQ(a.ev.reason, Reason::RemoteCancel);
    }
    if (std::string(c.scenario) == "dum_uac_call.xml") {
      EXPECT_EQ(a.ev.reason, Reason::RemoteBye);
      // One offer from the INVITE and one from the re-INVITE. The call has terminated by now, so
      // the count is final.
      EXPECT_EQ(a.ev.count("offer"), 2);
    }
    std::optional<int> status;
    // The agent must keep running while SIPp finishes, so short waits of 50 ms for the exit
    // alternate with process().
    ASSERT_TRUE(a.until([&] { return (status = sipp.waitExit(50)).has_value(); }, 25000)) << slog();
    EXPECT_EQ(*status, 0) << slog();
    sipp.stop();
  }
}

TEST_F(Kamailio, DnsFallbackTableReachesTheProxy) {
  const struct {
    const char* name;
    const char* host;
    bool cached;
  } cases[] = {
      {"name in the table", "proxy-cached.velto.invalid", true},
      {"name not in the table fails as before", "proxy-absent.velto.invalid", false},
  };
  // The entry carries the proxy's port as well, because the URI used below names none.
  DnsCache::cacheEntry("proxy-cached.velto.invalid", "127.0.0.1", port, TransportType::UDP);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The thread starts late, so the DNS settings are in place before the stack does its first
    // lookup.
    Agent a(true, false);
    a.stack.setDnsServers("127.0.0.1:9");  // nothing answers: the lookup ends empty
    a.stack.setDnsFallback(&DnsCache::fallback());
    a.thread.run();
    // Called for the credentials; the proxy URI it sets is replaced on the next line.
    useProxy(a, c.host);
    a.dum.getMasterProfile()->setOutboundProxy(Uri(std::string("sip:") + c.host));  // no port: as a name would be
    a.dum.send(a.dum.makeRegistration(NameAddr("<sip:alice@velto.test>")));
    // Waits for either outcome and compares afterwards, so a wrong result shows up as a mismatch
    // and not as a timeout. The limit is longer because the lookup has to give up first.
    ASSERT_TRUE(a.until([&] { return a.ev.has("registered") || a.ev.has("regFailure"); }, 40000)) << klog();
    EXPECT_EQ(a.ev.has("registered"), c.cached);
    if (!c.cached) {
      // No proxy was reached, so this 503 comes from our own stack.
      EXPECT_EQ(a.ev.last->statusCode(), 503);
    }
  }
}

// REGISTER travels from the stack over the link to the relay and on to kamailio. After the link is
// cut, a new link and a second registration must follow without any call from the test.
TEST_F(Kamailio, RegistrationOverTheRelayLinkSurvivesALostLink) {
  testbed::ZurRelay relay(port);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(static_cast<uint16_t>(relay.port()));
  ZurTransport::registerWithStack();
  ZurTransport::zur_addresses = {server};

  std::atomic<std::time_t> skew{0};  // seconds the link's clock runs ahead
  // Holds a reference to skew, so adding to it in the test moves the link's time at once; a skew
  // of 6 adds 6000000 microseconds. Declared before the agent, it outlives the link that uses it.
  struct SkewedClock : base::Clock {
    explicit SkewedClock(const std::atomic<std::time_t>& s) : skew(s) {}
    uint64_t nowUs() const override {
      return base::SteadyClock::instance().nowUs() + static_cast<uint64_t>(skew.load()) * 1000000;
    }
    const std::atomic<std::time_t>& skew;
  } skewedClock{skew};
  // No UDP transport, so that requests have to take the link, and no thread until the link has its
  // clock.
  Agent a(false, false);
  // The link keeps the callback it was made with.
  ZurReRegistration account(a.dum, NameAddr("<sip:alice@velto.test>"), [&] { return a.ev.reg; });
  // These are static, so they reach the link without being passed to it. The account reads ev.reg
  // through its lambda at the time of the call and so gets the latest registration handle.
  ZurTransport::zur_reconnect_callback = &ZurTransport::force_re_register;
  ZurTransport::reconnect_data = &account;
  auto* link = dynamic_cast<ZurTransport*>(a.dum.addTransport(TransportType::ZUR, 5099, IpVersion::V4, ""));
  ASSERT_NE(link, nullptr);
  link->setClock(skewedClock);
  a.thread.run();
  // Through the relay to the proxy's TCP side; to the stack it is plain UDP.
  a.dum.getMasterProfile()->setOutboundProxy(Uri("sip:127.0.0.1:" + std::to_string(port)));
  a.dum.getMasterProfile()->setDigestCredential("velto.test", "alice", password);
  a.dum.send(a.dum.makeRegistration(NameAddr("<sip:alice@velto.test>")));
  ASSERT_TRUE(a.until([&] { return a.ev.has("registered"); })) << klog();
  EXPECT_EQ(relay.linksAccepted(), 1);

  relay.dropLinks();
  // The clock may move only after the client has noticed the loss. A jump made earlier would not
  // count towards the back-off, which starts from that moment.
  ASSERT_TRUE(a.until([&] { return !link->isConnected(); }));
  skew += 6;  // past the first back-off step (3-5 s)
  ASSERT_TRUE(a.until([&] { return relay.linksAccepted() == 2; }));
  // The agent's own clock has not moved, so no refresh is due, and the second registration comes
  // from the reconnect callback.
  ASSERT_TRUE(a.until([&] { return a.ev.count("registered") == 2; })) << klog();

  // The account is a local of this test, so the static pointers to it are cleared before it goes
  // out of scope.
  ZurTransport::zur_reconnect_callback = nullptr;
  ZurTransport::reconnect_data = nullptr;
  // The stack thread is joined before the address list is emptied, so nothing reads the list while
  // it changes.
  a.thread.shutdown();
  a.thread.join();
  ZurTransport::zur_addresses.clear();
}

}  // namespace
}  // namespace sip
