#pragma once

#include <string>

namespace korvane {

// Tests whether a SIP-aware border controller or gateway on the path rewrites
// the engine's SIP: one test INVITE over UDP from the SIP port to a test
// server; a 200 from that server, for this test's Call-ID, whose top Via still
// carries the branch we sent means the path leaves SIP alone. Static members
// only; runs on the caller's thread (up to about 4 s) and must run before the
// SIP stack opens the port.
class BadSipBorderController {
 public:
  enum class Outcome { kGood, kBad, kCouldNotRun };

  // The test account and Call-ID the INVITE uses, and the wait for each
  // answer: engine properties (NetProperties), read at each test. An empty
  // Call-ID makes a fresh random one for each test.
  struct Settings {
    std::string user;
    std::string host;
    std::string fromDomain;
    std::string callId;
    int answerWaitMs = 1000;
  };
  static Settings settings();

  // One test. kCouldNotRun: the account name holds CR or LF, or no socket on
  // localAddress:localPort.
  static Outcome check(const std::string& user, const char* localAddress, long localPort, const char* testerAddress,
                       long testerPort);
  // The start-up form: false only when the path was judged bad (silence after
  // four sends, or a wrong answer); a test that could not run is not judged.
  static bool isBorderControllerOk(std::string user, const char* localAddress, long localPort,
                                   const char* testerAddress, long testerPort);
  // Judges one answer: a 200 whose Call-ID is callId and whose top Via's branch is branch.
  static Outcome judge(const std::string& datagram, const std::string& callId, const std::string& branch);
  // The INVITE text the test sends.
  static std::string buildInvite(const std::string& user, const std::string& localAddress, long localPort,
                                 const std::string& callId, const std::string& branch);
  static Outcome lastOutcome();
};

}  // namespace korvane
