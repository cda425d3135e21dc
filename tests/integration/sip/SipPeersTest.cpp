// Our stack against real peers on loopback: kamailio as a registrar with
// digest authentication, and SIPp scenarios on both sides of a transaction.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/Random.h"
#include "sip/stack/Helper.h"
#include "sip/stack/SipMessage.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/StackThread.h"
#include "testbed/certs/TestCertificates.h"
#include "tests/integration/sip/PeerProcess.h"

namespace sip {
namespace {

using Clock = std::chrono::steady_clock;
using testpeer::PeerProcess;

using testpeer::sourceDir;
using testpeer::TempDir;

// Each test runs our stack on its own thread and starts one outside program as the peer, while the
// test body plays the application: it builds requests with Helper, sends them and pulls incoming
// messages until one matches. The kamailio fixture starts a registrar with a password made for
// that run, and its test registers in two rounds, first without and then with credentials. The
// SIPp test picks its side of the exchange by scenario file name and takes SIPp's exit status as
// the final verdict. Peer output goes to a log in a temporary folder, which failure messages
// quote.
class Stack {
 public:
  // Port 0 lets the system choose, so parallel runs don't collide; port() then gives the number to
  // put in URIs and peer arguments. All three transports are in place before the thread starts.
  explicit Stack(SecurityOptions security = {}) : stack(std::move(security)), thread(stack) {
    udpPort = stack.addTransport(TransportType::UDP, 0, IpVersion::V4, "127.0.0.1")->port();
    tcpPort = stack.addTransport(TransportType::TCP, 0, IpVersion::V4, "127.0.0.1")->port();
    tlsPort = stack.addTransport(TransportType::TLS, 0, IpVersion::V4, "127.0.0.1")->port();
    thread.run();
  }
  // The thread works on the stack by reference, so it has to be finished before the members are
  // destroyed; shutdown asks it to end and join waits until it has.
  ~Stack() {
    thread.shutdown();
    thread.join();
  }
  // Messages that don't match are dropped, not kept for a later call, so callers must wait for
  // things in the order they arrive. Null means the deadline passed without a match.
  std::unique_ptr<SipMessage> waitFor(const std::function<bool(const SipMessage&)>& match, int ms = 10000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
      // The time left is worked out again for each message, so unrelated traffic can't stretch the
      // total wait. It can round down to 0 or turn negative just before the deadline, hence the
      // floor of 1 ms.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      auto msg = stack.receive(static_cast<int>(std::max<int64_t>(1, left)));
      if (msg && match(*msg)) return msg;
    }
    return nullptr;
  }
  // Only the exact code matches: if a 486 comes while 180 is awaited, it is dropped and the wait
  // runs to its deadline.
  std::unique_ptr<SipMessage> waitForResponse(MethodTypes m, int code) {
    return waitFor([=](const SipMessage& s) { return s.isResponse() && s.method() == m && s.statusCode() == code; });
  }
  // Skips provisional answers such as 100 and 180. The match is by method, not by Call-ID or CSeq,
  // so keep one request of a method outstanding at a time.
  std::unique_ptr<SipMessage> waitForFinal(MethodTypes m) {
    return waitFor([=](const SipMessage& s) { return s.isResponse() && s.method() == m && s.statusCode() >= 200; });
  }
  std::unique_ptr<SipMessage> waitForRequest(MethodTypes m) {
    return waitFor([=](const SipMessage& s) { return s.isRequest() && s.method() == m; });
  }

  // Declared before the thread, which is constructed from it and must be destroyed first.
  SipStack stack;
  StackThread thread;
  int udpPort = 0;
  int tcpPort = 0;
  int tlsPort = 0;
};

// ---- kamailio ----

class KamailioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testpeer::findProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    port = testpeer::freePort();
    password = base::Random::getRandomHex(8);
    std::string listen = "127.0.0.1:" + std::to_string(port);
    // -DD and -E keep kamailio in the foreground with its log on stderr, and -Y and -w keep its
    // files in the temporary folder. The escaped quotes around the password are part of the
    // define, so the configuration sees a string literal.
    std::vector<std::string> argv = {"kamailio", "-f", sourceDir() + "/testbed/kamailio/kamailio.cfg", "-DD", "-E",
                                     "-Y", dir.path, "-w", dir.path, "-m", "16", "-M", "4", "-l", "udp:" + listen,
                                     "-l", "tcp:" + listen, "-A", "TEST_PASSWORD=\"" + password + "\""};
    // TLS when the module is installed: a certificate for 127.0.0.1 from a CA made now.
    withTls = std::filesystem::exists("/usr/lib/x86_64-linux-gnu/kamailio/modules/tls.so");
    if (withTls) {
      tlsPort = testpeer::freePort();
      testbed::TestCertificateAuthority ca;
      auto cert = ca.issueServerCertificate({"127.0.0.1"});
      // The files must exist before kamailio starts, since its arguments only name their paths. A
      // failed assertion here ends SetUp, and the test body then doesn't run.
      ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(dir.path + "/server.pem", cert.certificatePem));
      ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(dir.path + "/server.key", cert.privateKeyPem));
      ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(dir.path + "/ca.pem", ca.certificatePem()));
      // Our side verifies the server against this CA, so the test has to build its Stack from this
      // member.
      security.caFile = dir.path + "/ca.pem";
      // A braced list in a range-for needs one element type, which is why the plain literals are
      // wrapped in std::string.
      for (const std::string& a :
           {std::string("-l"), "tls:127.0.0.1:" + std::to_string(tlsPort), std::string("-A"), std::string("WITH_TLS"),
            std::string("-A"), "TLS_CERT=\"" + dir.path + "/server.pem\"", std::string("-A"),
            "TLS_KEY=\"" + dir.path + "/server.key\""}) {
        argv.push_back(a);
      }
    }
    ASSERT_TRUE(kamailio.start(argv, dir.path + "/kamailio.log"));
    // UDP and TCP share one number but open separately, and the cases use both, so each is waited
    // for; the TLS port counts only when it was configured.
    ASSERT_TRUE(kamailio.waitForPort(port, false, 10000) && kamailio.waitForPort(port, true, 10000) &&
                (!withTls || kamailio.waitForPort(tlsPort, true, 10000)))
        << testpeer::readFile(dir.path + "/kamailio.log");
  }

  // Declared before the process, so the folder outlives the process object that uses its files.
  TempDir dir;
  PeerProcess kamailio;
  int port = 0;
  int tlsPort = 0;
  bool withTls = false;
  SecurityOptions security;
  std::string password;
};

TEST_F(KamailioTest, RegisterAnswersTheDigestChallenge) {
  Stack ua(security);
  const struct {
    const char* name;
    const char* transport;
    bool rightPassword;
    int expected;
  } cases[] = {
      {"UDP, right password", "", true, 200},
      {"TCP, right password", ";transport=tcp", true, 200},
      {"TLS, right password", ";transport=tls", true, 200},
      {"UDP, wrong password", "", false, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool tls = std::string(c.transport) == ";transport=tls";
    // A missing module fails the test but lets the remaining cases run.
    if (tls && !withTls) {
      ADD_FAILURE() << "kamailio's tls module is not installed";
      continue;
    }
    // The Contact carries the UDP port whatever transport the request takes, which is why the
    // check at the end compares with udpPort in each case.
    auto reg = Helper::makeRequest(NameAddr("<sip:alice@velto.test>"), NameAddr("<sip:alice@velto.test>"),
                                   NameAddr("<sip:alice@127.0.0.1:" + std::to_string(ua.udpPort) + ">"),
                                   MethodTypes::REGISTER);
    // A REGISTER names the domain alone, without a user part. The Route added next decides where
    // it is really sent, so velto.test need not resolve; lr leaves this URI untouched on the way.
    reg->header(h_RequestLine).uri() = Uri("sip:velto.test");
    reg->header(h_Routes).push_back(
        NameAddr("<sip:127.0.0.1:" + std::to_string(tls ? tlsPort : port) + c.transport + ";lr>"));
    reg->header(h_Expires).value() = 600;
    ua.stack.send(*reg);
    auto challenge = ua.waitForFinal(MethodTypes::REGISTER);
    ASSERT_TRUE(challenge) << testpeer::readFile(dir.path + "/kamailio.log");
    // The first round carries no credentials, so a 401 is expected here even with the right
    // password.
    ASSERT_EQ(challenge->statusCode(), 401);
    ASSERT_TRUE(challenge->exists(h_WWWAuthenticates));
    EXPECT_EQ(challenge->header(h_WWWAuthenticates).front().param("realm"), "velto.test");

    // The retry is the same registration but a new transaction: it needs a higher CSeq and a fresh
    // branch, or it would pass for a retransmission of the first request.
    reg->header(h_CSeq).sequence()++;
    reg->header(h_Vias).front().params().set(p_branch, Helper::computeUniqueBranch());
    // This checks only that credentials could be built from the challenge; the wrong password
    // passes here too and is turned down by the 401 expected below.
    ASSERT_TRUE(Helper::addAuthorization(*reg, *challenge, "alice", c.rightPassword ? password : "not-it",
                                         base::Random::getRandomHex(8), 1));
    ua.stack.send(*reg);
    auto result = ua.waitForFinal(MethodTypes::REGISTER);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->statusCode(), c.expected);
    if (c.expected == 200) {
      ASSERT_TRUE(result->exists(h_Contacts));
      EXPECT_EQ(result->header(h_Contacts).front().uri().port(), ua.udpPort);
    }
  }
}

// ---- SIPp ----

struct SippCase {
  // Becomes the test's name suffix, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  // Both the file handed to SIPp and the key that selects the branch in RunsTheScenario; a new
  // file needs a branch there.
  const char* scenario;
  bool sippAnswers;  // sipp is the UAS; otherwise it calls us
  bool tcp;
};

class SippTest : public ::testing::TestWithParam<SippCase> {
 protected:
  void SetUp() override {
    if (testpeer::findProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
  }
  // Streamed into assertions, it is evaluated only on failure, so it reads the log as it stands at
  // that moment.
  std::string log() { return testpeer::readFile(dir.path + "/sipp.log"); }

  TempDir dir;
  PeerProcess sipp;
};

// Builds an in-dialog request (ACK of a 2xx, BYE) from the INVITE and its 2xx.
std::unique_ptr<SipMessage> inDialog(const SipMessage& invite, const SipMessage& ok, MethodTypes method,
                                     uint32_t cseq) {
  auto req = Helper::makeRequest(NameAddr(invite.header(h_RequestLine).uri()), invite.header(h_From), method);
  // Requests inside a dialog go to the peer's Contact; the INVITE's own URI is only the fallback.
  if (ok.exists(h_Contacts)) req->header(h_RequestLine).uri() = ok.header(h_Contacts).front().uri();
  req->header(h_From) = invite.header(h_From);
  // To comes from the 2xx because it holds the peer's tag; with our From tag and the Call-ID it
  // identifies the dialog.
  req->header(h_To) = ok.header(h_To);
  req->header(h_CallId) = invite.header(h_CallId);
  // An ACK repeats the INVITE's number and a BYE takes the next, so the callers' 1 and 2 fit an
  // INVITE numbered 1.
  req->header(h_CSeq).sequence() = cseq;
  return req;
}

TEST_P(SippTest, RunsTheScenario) {
  const SippCase& c = GetParam();
  Stack ua;
  int sippPort = testpeer::freePort();
  std::vector<std::string> argv = {"sipp"};
  // SIPp needs a remote address only when it places the call; our ports are already open by then.
  if (!c.sippAnswers) {
    argv.push_back("127.0.0.1:" + std::to_string(c.tcp ? ua.tcpPort : ua.udpPort));
  }
  // One call (-m 1), then SIPp exits. With -timeout_error, running past 20 s counts as a failure.
  for (const std::string& a : {std::string("-sf"), sourceDir() + "/testbed/sipp/" + c.scenario, std::string("-i"),
                               std::string("127.0.0.1"), std::string("-p"), std::to_string(sippPort),
                               std::string("-m"), std::string("1"), std::string("-nostdin"),
                               std::string("-timeout"), std::string("20"), std::string("-timeout_error"),
                               std::string("-t"), std::string(c.tcp ? "t1" : "u1"), std::string("-s"),
                               std::string("bob")}) {
    argv.push_back(a);
  }
  ASSERT_TRUE(sipp.start(argv, dir.path + "/sipp.log"));
  std::string uri = "<sip:bob@127.0.0.1:" + std::to_string(sippPort) + (c.tcp ? ";transport=tcp>" : ">");
  const std::string scenario = c.scenario;

  if (c.sippAnswers) {
    ASSERT_TRUE(sipp.waitForPort(sippPort, c.tcp, 10000)) << log();
  }
  if (scenario == "uas_options.xml") {
    ua.stack.send(Helper::makeRequest(NameAddr(uri), NameAddr("<sip:alice@127.0.0.1>"), MethodTypes::OPTIONS));
    auto ok = ua.waitForFinal(MethodTypes::OPTIONS);
    ASSERT_TRUE(ok) << log();
    EXPECT_EQ(ok->statusCode(), 200);
  } else if (scenario == "uas_invite_bye.xml") {
    auto invite = Helper::makeRequest(NameAddr(uri), NameAddr("<sip:alice@127.0.0.1>"), MethodTypes::INVITE);
    ua.stack.send(*invite);
    // This must come before the wait for the final answer, which would drop the 180.
    ASSERT_TRUE(ua.waitForResponse(MethodTypes::INVITE, 180)) << log();
    auto ok = ua.waitForFinal(MethodTypes::INVITE);
    ASSERT_TRUE(ok) << log();
    ASSERT_EQ(ok->statusCode(), 200);
    // The ACK of a 2xx is the application's job, not the transaction's. It gets no response, so
    // the BYE can follow at once.
    ua.stack.send(inDialog(*invite, *ok, MethodTypes::ACK, 1));
    ua.stack.send(inDialog(*invite, *ok, MethodTypes::BYE, 2));
    auto byeOk = ua.waitForFinal(MethodTypes::BYE);
    ASSERT_TRUE(byeOk) << log();
    EXPECT_EQ(byeOk->statusCode(), 200);
  } else if (scenario == "uas_cancel.xml") {
    auto invite = Helper::makeRequest(NameAddr(uri), NameAddr("<sip:alice@127.0.0.1>"), MethodTypes::INVITE);
    ua.stack.send(*invite);
    ASSERT_TRUE(ua.waitForResponse(MethodTypes::INVITE, 180)) << log();
    // A CANCEL may go out only after a provisional response, hence the wait for 180. Its own 200
    // has method CANCEL, so the next wait passes over it and finds the INVITE's 487.
    ua.stack.send(Helper::makeCancel(*invite));
    auto cancelled = ua.waitForFinal(MethodTypes::INVITE);
    ASSERT_TRUE(cancelled) << log();
    EXPECT_EQ(cancelled->statusCode(), 487);
  } else if (scenario == "uac_options.xml") {
    auto options = ua.waitForRequest(MethodTypes::OPTIONS);
    ASSERT_TRUE(options) << log();
    ua.stack.send(Helper::makeResponse(*options, 200));
  } else if (scenario == "uac_invite_rejected.xml") {
    auto invite = ua.waitForRequest(MethodTypes::INVITE);
    ASSERT_TRUE(invite) << log();
    ua.stack.send(Helper::makeResponse(*invite, 486));
  }
  // Longer than SIPp's own 20 s limit, so a stuck scenario normally shows up as SIPp's exit status
  // and log, not as a missing status.
  auto status = sipp.waitExit(25000);
  ASSERT_TRUE(status) << "sipp did not finish\n" << log();
  EXPECT_EQ(*status, 0) << log();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SippTest,
                         ::testing::Values(SippCase{"options_to_sipp", "uas_options.xml", true, false},
                                           SippCase{"options_to_sipp_tcp", "uas_options.xml", true, true},
                                           SippCase{"invite_ack_bye", "uas_invite_bye.xml", true, false},
                                           SippCase{"invite_ack_bye_tcp", "uas_invite_bye.xml", true, true},
                                           SippCase{"cancel_ringing_call", "uas_cancel.xml", true, false},
                                           SippCase{"options_from_sipp", "uac_options.xml", false, false},
                                           SippCase{"invite_from_sipp_rejected", "uac_invite_rejected.xml", false,
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sip
