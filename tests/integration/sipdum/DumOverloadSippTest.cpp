// SIPp offers twice what our answering side can handle for a minute: the side
// sheds the excess with 503 and Retry-After before any work is spent on it,
// completes every call it takes, and its memory stays bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/stack/StackThread.h"
#include "tests/integration/sip/PeerProcess.h"

namespace sip {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Reason = InviteSessionHandler::TerminatedReason;

// The answering side's capacity, set here so that "twice the capacity" means
// the same on every machine: the dialog thread takes at most kCapacity new
// calls a second. 100 leaves a loaded 2-core machine ample room: the
// offered 200 calls/s are about 1,000 datagrams a second through SIPp and
// our stack (INVITE, 100, 503 or 200, ACK, BYE, 200), a small part of what
// a Debug build with the sanitizers parses, so the refusals come from the
// capacity and not from the machine.
constexpr int kCapacity = 100;
constexpr int kOfferedRate = 2 * kCapacity;
constexpr int kSeconds = 60;
constexpr long kCalls = static_cast<long>(kOfferedRate) * kSeconds;  // 12,000
// About a second of the answering side's work waiting: at capacity some 4
// messages a call reach it (INVITE, ACK, BYE, and the ACK of a refused call),
// so a taken call is answered within a second and the rest are refused.
constexpr std::size_t kHighWater = 4 * kCapacity;

long rssKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

const char* kAnswer =
    "v=0\r\no=velto 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";

// Answers every call it is given, each new one in its turn: the turns are
// 1/kCapacity s apart, and the dialog thread waits for the next one (as an
// application would spend that time on each call), so what comes meanwhile
// waits in the dialog layer's queue, which is what the stack's shedding looks at.
struct PacedAnswerer : InviteSessionHandler {
  void onNewSession(ServerInviteSessionHandle, OfferAnswerType, const SipMessage&) override { ++newSessions; }
  void onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents&) override {
    auto* s = dynamic_cast<ServerInviteSession*>(h.get());
    if (!s || s->isConnected()) return;
    const auto now = SteadyClock::now();
    if (nextTurn < now) nextTurn = now;
    std::this_thread::sleep_until(nextTurn);
    nextTurn += std::chrono::microseconds(1000000 / kCapacity);
    auto c = Contents::createFromBody(Mime("application", "sdp"), kAnswer);
    s->provideAnswer(*dynamic_cast<SdpContents*>(c.get()));
    s->accept(200);
    ++accepted;
  }
  void onTerminated(InviteSessionHandle, TerminatedReason reason, const SipMessage*) override {
    ++ended;
    if (reason == Reason::RemoteBye) ++endedByTheirBye;
  }
  SteadyClock::time_point nextTurn{};
  std::atomic<long> newSessions{0};
  std::atomic<long> accepted{0};
  std::atomic<long> ended{0};
  std::atomic<long> endedByTheirBye{0};
};

// The last line of a SIPp CSV trace (statistics, message counts), by column.
std::map<std::string, long> lastLine(const std::string& path) {
  std::ifstream in(path);
  std::string header;
  std::string line;
  std::string last;
  std::map<std::string, long> out;
  if (!std::getline(in, header)) return out;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  std::stringstream names(header);
  std::stringstream values(last);
  for (std::string name, value; std::getline(names, name, ';') && std::getline(values, value, ';');) {
    out[name] = std::atol(value.c_str());
  }
  return out;
}

// SIPp names its message counts after the scenario and its pid, in the folder it runs in.
std::string countsFile(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("dum_uac_overload_", 0) == 0 && name.ends_with("_counts.csv")) {
      return e.path().string();
    }
  }
  return {};
}

// Our answering side: stack and dialog layer on loopback UDP, each with its
// thread, both stopped when it goes (also when a check gave up early).
struct AnsweringSide {
  AnsweringSide() {
    port = dum.addTransport(TransportType::UDP, 0, IpVersion::V4, "127.0.0.1")->port();
    dum.setInviteSessionHandler(&answerer);
    stack.setTuHighWater(kHighWater);
    stackThread.run();
    dialogThread = std::thread([this] {
      while (!stop) dum.process(5);
    });
  }
  ~AnsweringSide() { halt(); }
  void halt() {
    if (!dialogThread.joinable()) return;
    stop = true;
    dialogThread.join();
    stackThread.shutdown();
    stackThread.join();
  }
  SipStack stack;
  DialogUsageManager dum{stack};
  PacedAnswerer answerer;
  StackThread stackThread{stack};
  std::atomic<bool> stop{false};
  std::thread dialogThread;
  int port = 0;
};

TEST(DumOverloadSipp, TwiceTheCapacityForAMinuteShedsTheRestAndCompletesEveryCallTaken) {
  if (testpeer::findProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
  testpeer::TempDir dir;
  AnsweringSide side;
  PacedAnswerer& answerer = side.answerer;
  const long rssBefore = rssKb();

  testpeer::PeerProcess sipp;
  const std::string statsPath = dir.path + "/stats.csv";
  const std::string errors = dir.path + "/errors.log";
  // -recv_timeout: a call whose answer never comes fails on its own rather
  // than holding SIPp to its global -timeout. SIPp runs in our folder, where
  // it writes its message counts.
  ASSERT_TRUE(sipp.start({"sipp",
                          "127.0.0.1:" + std::to_string(side.port),
                          "-sf",
                          testpeer::sourceDir() + "/testbed/sipp/dum_uac_overload.xml",
                          "-i",
                          "127.0.0.1",
                          "-p",
                          std::to_string(testpeer::freePort()),
                          "-mp",
                          std::to_string(testpeer::freePortRun(4)),
                          "-s",
                          "bob",
                          "-r",
                          std::to_string(kOfferedRate),
                          "-m",
                          std::to_string(kCalls),
                          "-l",
                          std::to_string(kOfferedRate * 10),
                          "-recv_timeout",
                          "20000",
                          "-timeout",
                          std::to_string(kSeconds + 50),
                          "-timeout_error",
                          "-nostdin",
                          "-trace_stat",
                          "-stf",
                          statsPath,
                          "-fd",
                          "1",
                          "-trace_counts",
                          "-trace_err",
                          "-error_file",
                          errors},
                         dir.path + "/sipp.log", dir.path));
  // Resident memory is sampled while SIPp runs, each sample with the calls
  // taken by then: the sampling's pace only decides how close to the true
  // peak the figure is, and the mid-run figure is chosen by count below.
  std::vector<std::pair<long, long>> samples;  // calls taken, kB
  std::optional<int> status;
  const auto deadline = SteadyClock::now() + std::chrono::seconds(kSeconds + 60);
  while (!(status = sipp.waitExit(100)) && SteadyClock::now() < deadline) {
    const long taken = answerer.accepted;
    samples.emplace_back(taken, rssKb());
  }
  auto logs = [&] {
    return "sipp log:\n" + testpeer::readFile(dir.path + "/sipp.log") + "\nsipp errors:\n" +
           testpeer::readFile(errors).substr(0, 20000);
  };
  ASSERT_TRUE(status) << "SIPp did not finish in time\n" << logs();
  // Every call ended on both sides before the figures are read.
  const auto drain = SteadyClock::now() + std::chrono::seconds(20);
  while ((answerer.ended < answerer.accepted || side.dum.sizes().dialogs != 0) && SteadyClock::now() < drain) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const long rssAfter = rssKb();
  samples.emplace_back(answerer.accepted.load(), rssAfter);
  side.halt();
  const long rssPeak = std::max(rssBefore, std::max_element(samples.begin(), samples.end(), [](auto& x, auto& y) {
                                             return x.second < y.second;
                                           })->second);
  // Half way by calls taken: by then each call's transactions from the first
  // 32 s are ending as fast as new ones come, so what the layer holds for the
  // calls in hand has levelled off.
  const long half = answerer.accepted / 2;
  const long rssAtHalf = std::find_if(samples.begin(), samples.end(), [&](auto& x) { return x.first >= half; })->second;

  EXPECT_EQ(*status, 0) << "SIPp failed calls\n" << logs();
  auto stats = lastLine(statsPath);
  auto counts = lastLine(countsFile(dir.path));
  ASSERT_TRUE(stats.count("SuccessfulCall(C)") && stats.count("FailedCall(C)") && stats.count("TotalCallCreated"))
      << testpeer::readFile(statsPath).substr(0, 4000);
  ASSERT_TRUE(counts.count("2_503_Recv") && counts.count("9_200_Recv")) << "no message counts\n" << logs();
  const long taken = answerer.accepted;
  const long refused = counts["2_503_Recv"];
  const long completed = counts["9_200_Recv"];  // the BYE's 200
  const long shed = static_cast<long>(side.stack.callsShed());
  RecordProperty("calls_taken", std::to_string(taken));
  RecordProperty("calls_refused", std::to_string(refused));
  RecordProperty("rss_before_kb", std::to_string(rssBefore));
  RecordProperty("rss_peak_kb", std::to_string(rssPeak));
  std::cout << "SIPp placed " << stats["TotalCallCreated"] << " calls: " << stats["SuccessfulCall(C)"]
            << " ended as the scenario allows, " << stats["FailedCall(C)"] << " failed; " << completed
            << " completed with BYE/200, " << refused << " refused with 503 (the stack shed " << shed
            << "); the dialog layer took " << taken << "; RSS " << rssBefore << " kB before, " << rssAtHalf
            << " kB at half, " << rssPeak << " kB at the peak, " << rssAfter << " kB after\n";

  // Every call had one of the two outcomes: none timed out, none got another
  // answer, none was lost.
  EXPECT_EQ(stats["TotalCallCreated"], kCalls) << "SIPp placed every call";
  EXPECT_EQ(stats["SuccessfulCall(C)"], kCalls) << logs();
  EXPECT_EQ(stats["FailedCall(C)"], 0) << logs();
  EXPECT_EQ(completed + refused, kCalls);
  // Every call taken completed, on both sides.
  EXPECT_EQ(completed, taken);
  EXPECT_EQ(counts["3_200_Recv"], taken) << "answered once each";
  EXPECT_EQ(answerer.endedByTheirBye.load(), taken);
  EXPECT_EQ(answerer.ended.load(), taken);
  // Every refusal was the stack's overload 503, and a refused call never
  // reached the dialog layer's handlers.
  EXPECT_EQ(refused, shed);
  EXPECT_EQ(answerer.newSessions.load(), taken);
  // Twice the capacity was offered: the layer did shed, and still took calls.
  EXPECT_GT(refused, 0);
  EXPECT_GT(taken, 0);
  // Memory follows the capacity, not the offer: a call taken keeps its
  // INVITE and BYE transactions and the layer's note of it for 32 s (64*T1),
  // some 5 KB, so about 16 MB for 3,200 calls, plus at most kHighWater
  // messages queued, a refused call nothing. Under AddressSanitizer (with
  // its quarantine held to 16 MB for this test) that showed as 50-55 MB
  // above the start. The first bound leaves room for a slower, busier
  // machine; the second, over the half of the run after the level was
  // reached (3,000 calls taken and as many refused), catches a call that
  // leaves more than a few KB behind.
  EXPECT_LT(rssPeak - rssBefore, 96 * 1024) << rssBefore << " kB before, " << rssPeak << " kB at the peak";
  EXPECT_LT(rssPeak - rssAtHalf, 16 * 1024) << rssAtHalf << " kB half way, " << rssPeak << " kB at the peak";
}

}  // namespace
}  // namespace sip
