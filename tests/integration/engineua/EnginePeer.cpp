// A second engine in a process of its own, driven by a test over its standard
// input and output (the engine's login state is process-wide, so two accounts
// need two processes). It logs in to the service simulator, starts the
// primary slot with file: sound devices and registers; then it runs one
// command per input line and prints the engine's events, one per line:
//   S <state> <call-id> <slot> <monotonic us>   session state event
//   C <event> <slot>                        client event
//   R <command> <0|1> <call-id or error>    result of a command
//   T answered <monotonic us>               just before answerCall
// Commands: call <target>, answer, autoanswer, reject, hangup [<call-id>]
// (the call in focus without one), hold, resume, stats (in the result: open
// descriptors, threads, calls in the registry),
// dtmf <digit>, slot <n> (the slot the commands after it use; 0 at first),
// video <call-id> (startVideo), remotevideo <call-id> (startRemoteVideo),
// frames (the far end's video frames shown so far, in the result),
// dnd <0|1>, shutdown (every slot's asynchronous shutdown), start (the
// primary slot again, with the first start's values), quit (the shutdown,
// then the engine is destroyed at once, while it may still run).
// Options besides the account's: --set <property>=<value> (repeatable, set
// once the engine is made), --force-relay <symmetric|zavzur> (relayed
// media: as behind a symmetric NAT, or media and SIP over TCP relays),
// --secondary <slot> --secondary-user <name> --secondary-realm <realm> (a
// secondary account, same password, started once the primary runs),
// --bind <address> (the SIP address; 127.0.0.1 by default), --reachability
// <host> (what the network check asks for; "default" keeps the engine's
// own). The media relay's link key comes from $VELTO_ZAV_KEY.

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/core/KorvaneListeners.h"
#include "engine/calls/CallManager.h"
#include "engine/media/MediaEngine.h"
#include "engine/net/NetProperties.h"
#include "engine/net/TransportUtils.h"
#include "engine/net/ZavTransport.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/SslOpsHelper.h"
#include "tests/support/ProcEntries.h"

namespace {

using namespace korvane;

std::mutex gOut;

long long nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOut);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// Incoming calls to answer away from the dialog thread that reports them.
class Answerer {
 public:
  explicit Answerer(CKorvaneAPI& api) : mApi(api), mThread([this] { run(); }) {}
  ~Answerer() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStop = true;
    }
    mWake.notify_all();
    mThread.join();
  }
  void push(const std::string& callId, unsigned slot) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mQueue.emplace_back(callId, slot);
    }
    mWake.notify_all();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mMutex);
    while (true) {
      mWake.wait(lock, [&] { return mStop || !mQueue.empty(); });
      if (mStop) return;
      const auto [id, slot] = mQueue.front();
      mQueue.pop_front();
      lock.unlock();
      char err[256] = "";
      say("T answered " + std::to_string(nowUs()));
      const bool failed = mApi.answerCall(KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, slot, id.c_str());
      say(std::string("R answer ") + (failed ? "1 " : "0 ") + (failed ? err : id));
      lock.lock();
    }
  }
  CKorvaneAPI& mApi;
  std::mutex mMutex;
  std::condition_variable mWake;
  std::deque<std::pair<std::string, unsigned>> mQueue;
  bool mStop = false;
  std::thread mThread;
};

// The far end's video frames shown (the local preview's are not counted).
class FarFrames : public KorvaneRenderFrameEventListener {
 public:
  bool fireRenderFrameEventReceived(unsigned char*, int, bool isLocal) override {
    if (!isLocal) ++count;
    return false;
  }
  std::atomic<long> count{0};
};

class Events : public KorvaneSessionStateEventListener, public KorvaneClientEventListener {
 public:
  bool fireEventReceived(KORV_SESSION_STATE state, const char* callId, const char*, unsigned slot) override {
    say("S " + std::to_string(static_cast<int>(state)) + " " + (callId && *callId ? callId : "-") + " " +
        std::to_string(slot) + " " + std::to_string(nowUs()));
    if (state == KORVSS_INCOMING_CALL && autoAnswer.load() && answerer && callId) answerer->push(callId, slot);
    return false;
  }
  bool fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned slot) override {
    say("C " + std::to_string(static_cast<int>(event)) + " " + std::to_string(slot));
    return false;
  }
  std::atomic<bool> autoAnswer{false};
  Answerer* answerer = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  std::vector<std::string> properties;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--set") {
      properties.push_back(argv[i + 1]);
    } else {
      opt[argv[i]] = argv[i + 1];
    }
  }
  HttpsClient::setCaFile(opt["--ca"]);
  HttpsClient::setTimeoutSeconds(10);
  SslOpsHelper::setProvisioningHost(opt["--host"]);
  const std::string reachability = opt.count("--reachability") ? opt["--reachability"] : "127.0.0.1";
  if (reachability != "default") TransportUtils::setReachabilityHost(reachability);
  const std::string bind = opt.count("--bind") ? opt["--bind"] : "127.0.0.1";
  char propertyErr[256] = "";
  if (const char* key = std::getenv("VELTO_ZAV_KEY")) {
    CKorvaneAPI::setPropertyValue(ZavTransport::kLinkKeyProperty, key, propertyErr);
  }
  CKorvaneAPI::setPropertyValue(MediaEngine::kSrtpKeyingTextProperty, opt["--srtp-key"].c_str(), propertyErr);
  auto api = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
  // After the engine is made: making it sets the properties' defaults. The
  // test's border-test server never answers: its wait is short unless set.
  CKorvaneAPI::setPropertyValue(NetProperties::kBorderAnswerWaitMs.name, "100", propertyErr);
  for (const std::string& p : properties) {
    const auto eq = p.find('=');
    if (eq == std::string::npos || CKorvaneAPI::setPropertyValue(p.substr(0, eq).c_str(), p.substr(eq + 1).c_str(),
                                                                 propertyErr)) {
      say("R start 1 bad property " + p.substr(0, eq) + " " + propertyErr);
      return 1;
    }
  }
  if (std::getenv("VELTO_TEST_LOG")) base::Log::initialize(base::Log::Type::Cerr, base::kLogDebug, "PEER");
  Events events;
  FarFrames frames;
  char err[256] = "";
  if (api->addSessionStateEventListener(&events, err) || api->addClientEventListener(&events, err) ||
      api->addRenderFrameEventsListener(&frames, err)) {
    say(std::string("R start 1 ") + err);
    return 1;
  }
  if (api->getMediaEngine()->setSoundDevice(opt["--mic"].c_str(), opt["--speaker"].c_str(), err)) {
    say(std::string("R start 1 ") + err);
    return 1;
  }
  if (opt["--force-relay"] == "symmetric" && api->forceSymmNatType(true, err, 0)) {
    say(std::string("R start 1 ") + err);
    return 1;
  }
  if (opt["--force-relay"] == "zavzur" && api->forceUseZavZur(true, err, 0)) {
    say(std::string("R start 1 ") + err);
    return 1;
  }
  bool failed = true;
  api->userLoginEx(opt["--user"].c_str(), opt["--password"].c_str(), &failed, err);
  if (failed) {
    say(std::string("R start 1 ") + err);
    return 1;
  }
  const auto port = [&](const char* key) { return static_cast<uint16_t>(std::stoi(opt[key])); };
  const auto start = [&] {
    return api->startSipUserAgent(nullptr, port("--sip-port"), port("--audio-port"), port("--audio-port") + 1,
                                  port("--audio-port") + 4, 0, err, bind.c_str(), 0);
  };
  if (start()) {
    say(std::string("R start 1 ") + err);
    return 1;
  }
  if (!opt["--secondary"].empty()) {
    const unsigned second = static_cast<unsigned>(std::stoul(opt["--secondary"]));
    const uint16_t audio = port("--audio-port") + 10;
    if (api->startSipUserAgent(nullptr, static_cast<uint16_t>(port("--sip-port") + 1), audio, audio + 1, audio + 4, 0,
                               err, bind.c_str(), second, opt["--secondary-user"].c_str(),
                               opt["--secondary-user"].c_str(), opt["--password"].c_str(),
                               opt["--secondary-realm"].c_str())) {
      say(std::string("R start 1 ") + err);
      return 1;
    }
  }
  say("R start 0 -");
  {
    Answerer answerer(*api);
    events.answerer = &answerer;
    std::string line;
    unsigned slot = 0;
    while (std::getline(std::cin, line)) {
      const auto space = line.find(' ');
      const std::string cmd = line.substr(0, space);
      const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
      std::memset(err, 0, sizeof err);
      bool result = false;
      std::string out = "-";
      if (cmd == "quit") break;
      if (cmd == "call") {
        char callId[256] = "";
        result = api->makeCallEx(arg.c_str(), "peer call", KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, slot, callId,
                                 sizeof callId);
        out = callId;
      } else if (cmd == "answer") {
        say("T answered " + std::to_string(nowUs()));
        result = api->answerCall(KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, slot);
      } else if (cmd == "autoanswer") {
        events.autoAnswer = true;
      } else if (cmd == "reject") {
        result = api->rejectCall(err, slot);
      } else if (cmd == "hangup") {
        result = api->terminateCall(err, slot, arg.empty() ? nullptr : arg.c_str());
      } else if (cmd == "hold" || cmd == "resume") {
        result = api->callOnHold(cmd == "hold", err, nullptr, true, slot);
      } else if (cmd == "dtmf") {
        result = api->sendDtmf(static_cast<KORV_DTMF>(std::stoi(arg)), err, 1, slot);
      } else if (cmd == "video") {
        result = api->startVideo(nullptr, 0, err, slot, arg.c_str(), 0);
      } else if (cmd == "remotevideo") {
        result = api->startRemoteVideo(arg.c_str(), err, slot);
      } else if (cmd == "stats") {
        out = std::to_string(testsupport::procEntries("/proc/self/fd")) + " " +
              std::to_string(testsupport::procEntries("/proc/self/task")) + " " +
              std::to_string(api->getCallManager()->numCalls(0));
      } else if (cmd == "frames") {
        out = std::to_string(frames.count.load());
      } else if (cmd == "slot") {
        slot = static_cast<unsigned>(std::stoul(arg));
      } else if (cmd == "aec") {
        result = api->setAcousticEchoCancellation(std::stoi(arg), err, slot);
      } else if (cmd == "dnd") {
        result = api->doNotDisturb(arg == "1", err, slot);
      } else if (cmd == "shutdown") {
        result = api->shutdownSipUserAgent(err, 0);
      } else if (cmd == "start") {
        result = start();
      } else {
        result = true;
        std::snprintf(err, sizeof err, "unknown command");
      }
      say("R " + cmd + (result ? " 1 " + std::string(err) : " 0 " + out));
    }
    events.answerer = nullptr;
  }
  api->shutdownSipUserAgent(err, 0);
  api.reset();  // writes the speaker file
  say("R quit 0 -");
  return 0;
}
