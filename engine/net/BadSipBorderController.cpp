/*
 * Probes a network path with one SIP INVITE over UDP and decides from the reply whether the
 * message came through unaltered. check() vets its arguments, binds a socket, has buildInvite()
 * compose the text and sends it until a reply qualifies or the sends run out. It drops datagrams
 * by sender, Call-ID and provisional status, and judge() rules on the first one left. Each return
 * from check() passes through done(), which stores the outcome in the process-wide atomic that
 * lastOutcome() reads.
 */
#include "engine/net/BadSipBorderController.h"

#include "engine/net/NetProperties.h"

#define VELTO_SUBSYSTEM "NET"
#include "sip/stack/Headers.h"
#include "sip/stack/SipMessage.h"
#include "base/Log.h"
#include "base/Random.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

namespace korvane {

using sip::Data;
using sip::SipMessage;
using sip::h_CallId;
using sip::h_Vias;

namespace {

// Each send has its own wait, so silence costs kSends times answerWaitMs: 4 x 1000 ms = 4 s with
// the default in Settings.
constexpr int kSends = 4;
// Starts as kGood, so lastOutcome() reports a good path until a first test has finished.
std::atomic<BadSipBorderController::Outcome> gLast{BadSipBorderController::Outcome::kGood};

// Each payload number in the m= line has its own a=rtpmap line, so change the two together. The
// length is counted when the INVITE is built and needs no edit here.
const char* kBody =
    "v=0\r\n"
    "o=VeltoProject 1 395326261 IN IP4 10.0.0.5\r\n"
    "s=Korvane Velto\r\n"
    "c=IN IP4 10.0.0.5\r\n"
    "t=0 0\r\n"
    "m=audio 5004 RTP/AVP 103 97 100 101 0 8 102 3 106 117 13\r\n"
    "a=rtpmap:103 ISAC/16000\r\n"
    "a=rtpmap:97 IPCMWB/16000\r\n"
    "a=rtpmap:100 EG711U/8000\r\n"
    "a=rtpmap:101 EG711A/8000\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:102 iLBC/8000\r\n"
    "a=rtpmap:3 GSM/8000\r\n"
    "a=rtpmap:106 audio/telephone-event/8000\r\n"
    "a=rtpmap:117 red/8000\r\n"
    "a=rtpmap:13 CN/8000\r\n";

const char* outcomeName(BadSipBorderController::Outcome o) {
  switch (o) {
    case BadSipBorderController::Outcome::kGood: return "good";
    case BadSipBorderController::Outcome::kBad: return "bad";
    default: return "could not run";
  }
}

}  // namespace

BadSipBorderController::Settings BadSipBorderController::settings() {
  Settings s;
  s.user = NetProperties::text(NetProperties::kBorderUser);
  s.host = NetProperties::text(NetProperties::kBorderHost);
  s.fromDomain = NetProperties::text(NetProperties::kBorderFromDomain);
  s.callId = NetProperties::text(NetProperties::kBorderCallId);
  s.answerWaitMs = NetProperties::number(NetProperties::kBorderAnswerWaitMs, 1, 60000);
  return s;
}

BadSipBorderController::Outcome BadSipBorderController::lastOutcome() { return gLast; }

// The account name goes unescaped into From and Contact, which is why check() turns away a name
// with a line break before calling this. The Call-ID and branch come from the caller, because the
// same two values are needed later to judge the answer.
std::string BadSipBorderController::buildInvite(const std::string& user, const std::string& localAddress,
                                                long localPort, const std::string& callId,
                                                const std::string& branch) {
  const Settings s = settings();
  const std::string port = std::to_string(localPort);
  std::string m;
  m += "INVITE sip:" + s.user + "@" + s.host + ":5060 SIP/2.0\r\n";
  m += "To: <sip:" + s.user + "@" + s.host + ":5060>\r\n";
  m += "From: <sip:" + user + "@" + s.fromDomain + ">;tag=c95f8627\r\n";
  // The real port, so a server that answers to the Via reaches us.
  m += "Via: SIP/2.0/UDP " + localAddress + ":" + port + ";branch=" + branch + ";rport\r\n";
  m += "Call-ID: " + callId + "\r\n";
  m += "CSeq: 1 INVITE\r\n";
  m += "Contact: <sip:" + user + "@" + localAddress + ":" + port + ">\r\n";
  m += "Max-Forwards: 70\r\n";
  m += "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, SUBSCRIBE,PUBLISH, MESSAGE\r\n";
  m += "Content-Type: application/sdp\r\n";
  m += "User-Agent: MacVelto (Velto-s2n1)\r\n";
  m += "Content-Length: " + std::to_string(std::char_traits<char>::length(kBody)) + "\r\n";
  m += "CQBM: 242\r\n";
  // The empty line ends the headers; what follows is the body that Content-Length measures.
  m += "\r\n";
  m += kBody;
  return m;
}

// Works from the raw datagram alone and yields only kGood or kBad. Text that does not parse, a
// request, or a status other than 200 (a 486, say) is kBad before any header is compared.
BadSipBorderController::Outcome BadSipBorderController::judge(const std::string& datagram, const std::string& callId,
                                                              const std::string& branch) {
  DebugLog(<< "trying to construct the sip message .... ");
  std::unique_ptr<SipMessage> msg = SipMessage::make(Data(datagram));
  if (!msg) {
    WarningLog(<< "NULL response from SipMessage::make()!");
    return Outcome::kBad;
  }
  if (!msg->isResponse()) return Outcome::kBad;
  DebugLog(<< "returned message has status code of " << msg->statusCode());
  if (msg->statusCode() != 200) {
    DebugLog(<< "bad border controller!");
    return Outcome::kBad;
  }
  // The emptiness test comes first in the condition below because front() needs at least one Via.
  const auto& vias = msg->header(h_Vias);
  // Ours is the top Via of an answer; a rewritten branch (cookie or not) is a controller at work.
  if (!vias.empty() && vias.front().hasRfc3261Branch() && vias.front().branch() == branch &&
      msg->header(h_CallId).value() == callId) {
    DebugLog(<< "border controller OK!");
    return Outcome::kGood;
  }
  WarningLog(<< "bad border controller!");
  return Outcome::kBad;
}

BadSipBorderController::Outcome BadSipBorderController::check(const std::string& user, const char* localAddress,
                                                              long localPort, const char* testerAddress,
                                                              long testerPort) {
  DebugLog(<< "[called] for my_addr " << (localAddress ? localAddress : "") << " my_port " << localPort);
  DebugLog(<< "[called] for dest_addr " << (testerAddress ? testerAddress : "") << " dest_port " << testerPort);
  // Stays at kCouldNotRun through the set-up, so the early returns below report a test that never
  // ran, not a bad path.
  Outcome outcome = Outcome::kCouldNotRun;
  auto done = [&](Outcome o) {
    gLast = o;
    DebugLog(<< "border test: " << outcomeName(o));
    return o;
  };
  // A CR or LF in the name would end its header early and let the rest of the name stand as
  // further header lines.
  if (user.find_first_of("\r\n") != std::string::npos) {
    ErrLog(<< "border test refused: the account name holds a line break");
    return done(outcome);
  }
  sockaddr_in local{};
  sockaddr_in tester{};
  local.sin_family = tester.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(localPort));
  tester.sin_port = htons(static_cast<uint16_t>(testerPort));
  // The null tests come first, so inet_pton never gets a null pointer; it accepts only numeric
  // IPv4 text here, not host names. The range tests use the long values because the casts above
  // wrap: 70596 would have become port 5060.
  if (!localAddress || !testerAddress || ::inet_pton(AF_INET, localAddress, &local.sin_addr) != 1 ||
      ::inet_pton(AF_INET, testerAddress, &tester.sin_addr) != 1 || localPort <= 0 || localPort > 65535 ||
      testerPort <= 0 || testerPort > 65535) {
    ErrLog(<< "border test: bad address or port");
    return done(outcome);
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ErrLog(<< "failed to bind to port: " << localPort);
    return done(outcome);
  }
  // Binding makes the datagram leave from the address and port that Via and Contact name. A port
  // already in use ends the test here as kCouldNotRun.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ErrLog(<< "error at connect!" << errno);
    ::close(fd);
    return done(outcome);
  }
  const Settings s = settings();
  // Chosen once per test and shared by all its sends, so an answer to any of them matches.
  const std::string callId = s.callId.empty() ? base::Random::getRandomHex(16) + "@bordertest" : s.callId;
  // The z9hG4bK prefix is the RFC 3261 mark that judge() asks for through hasRfc3261Branch(); the
  // random part tells this test's branch from that of another.
  const std::string branch = "z9hG4bK-d87543-" + base::Random::getRandomHex(8) + "-1--d87543-";
  const std::string invite = buildInvite(user, localAddress, localPort, callId, branch);
  // From here on the test counts as run, so silence leaves kBad standing.
  outcome = Outcome::kBad;
  bool answered = false;
  for (int tries = 0; tries < kSends && !answered; ++tries) {
    // The result is only logged: a send that fails still has its wait and uses up one of the
    // tries.
    ssize_t sent = ::sendto(fd, invite.data(), invite.size(), 0, reinterpret_cast<sockaddr*>(&tester), sizeof tester);
    DebugLog(<< "sending test message returned: " << sent);
    // Fixed once per send, so ignored datagrams do not lengthen the wait. With 1000 ms and a stray
    // packet after 400 ms, the next poll gets at most 600 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.answerWaitMs);
    while (!answered) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Also keeps a negative timeout from poll(), which would take it as wait without end. The
      // cast drops fractions, so less than 1 ms left counts as none.
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      // A timeout and a poll error both end this wait and lead to the next send, if one is left.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t got = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (got <= 0) continue;  // an ICMP error for an earlier send: wait on
      // Only the tested server's answers count.
      if (from.sin_addr.s_addr != tester.sin_addr.s_addr || from.sin_port != tester.sin_port) {
        WarningLog(<< "border test: datagram from another host ignored");
        continue;
      }
      DebugLog(<< "border controller tester received " << got << " bytes");
      // Parsed here only to sort out answers to skip. A datagram from the tested server that does
      // not parse, or is a request, goes on to judge() and comes back as kBad.
      std::unique_ptr<SipMessage> msg = SipMessage::make(Data(std::string(buf, static_cast<size_t>(got))));
      if (msg && msg->isResponse()) {
        // Such an answer may belong to another test. If the path itself rewrites the Call-ID, its
        // answers are skipped here and the test ends as silence, which is also kBad.
        if (msg->header(h_CallId).value() != callId) {
          WarningLog(<< "border test: answer for another Call-ID ignored");
          continue;
        }
        if (msg->statusCode() < 200) continue;  // provisional: the final answer follows
      }
      outcome = judge(std::string(buf, static_cast<size_t>(got)), callId, branch);
      // The first datagram judged settles the test, good or bad; no further send follows.
      answered = true;
    }
    if (!answered) DebugLog(<< "no response from border controller test server ...");
  }
  if (!answered) {
    DebugLog(<< "no response from border controller test server after " << kSends - 1 << " tries ...");
    WarningLog(<< "assume this controller bad!");
  }
  ::close(fd);
  return done(outcome);
}

bool BadSipBorderController::isBorderControllerOk(std::string user, const char* localAddress, long localPort,
                                                   const char* testerAddress, long testerPort) {
  return check(user, localAddress, localPort, testerAddress, testerPort) != Outcome::kBad;
}

}  // namespace korvane
