#pragma once
// The fixture of the engine's local-network presence tests: a network
// namespace of the test's own with a veth pair (multicast), a private system
// bus with avahi-daemon, and kamailio, the STUN server and the service
// simulator on its loopback. The daemon's client library keeps the bus it
// first reached for the whole process, so each test program runs one test.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/api/KorvaneAPI.h"
#include "engine/core/KorvaneListeners.h"
#include "engine/net/Rendezvous.h"
#include "tests/engine/nat/ScopedNetProperty.h"
#include "tests/integration/engineua/EngineTestbed.h"
#include "tests/integration/sip/PeerProcess.h"
#include "tests/support/PrivateAvahi.h"

namespace korvane {
namespace rendezvoustest {

using namespace std::chrono_literals;
using enginetest::ClientEvents;

template <class Done>
inline bool waitUntil(Done done, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

inline int run(const std::string& command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class PresenceEvents : public KorvaneRendezvousListener {
 public:
  bool fireRendezvousServiceListener(const char*, KORV_RENDEZVOUS_EVENT event, const char*, const char*,
                                     const char* instanceName, unsigned slot, const char*, const char*) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back({event, instanceName ? instanceName : "", slot});
    return false;
  }
  std::vector<KORV_RENDEZVOUS_EVENT> of(const std::string& instance) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<KORV_RENDEZVOUS_EVENT> out;
    for (const auto& e : mEvents) {
      if (e.instance == instance) out.push_back(e.event);
    }
    return out;
  }

 private:
  struct Event {
    KORV_RENDEZVOUS_EVENT event;
    std::string instance;
    unsigned slot;
  };
  std::mutex mMutex;
  std::vector<Event> mEvents;
};

class EngineRendezvous : public ::testing::Test, protected enginetest::EngineTestbed {
 protected:
  void SetUp() override {
    if (testpeer::findProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    if (testpeer::findProgram("avahi-daemon").empty() || testpeer::findProgram("avahi-browse").empty()) {
      GTEST_SKIP() << "avahi-daemon or avahi-utils is not installed";
    }
    // This thread, and every thread and process it starts from here on, in a
    // network namespace of the test's own; put back in TearDown.
    mOwnNet = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (mOwnNet < 0 || ::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace (not root?)";
    mMoved = true;
    if (run("ip link set lo up") != 0 || run("ip link add va type veth peer name vb") != 0 ||
        run("ip addr add 10.77.0.1/24 dev va") != 0 || run("ip addr add 10.77.0.2/24 dev vb") != 0 ||
        run("ip link set va up") != 0 || run("ip link set vb up") != 0) {
      GTEST_SKIP() << "cannot set up a veth pair";
    }
    std::string why;
    if (!avahi.start(dir.path, "va,vb", why)) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(startServers());
  }
  void TearDown() override {
    stopService();
    kamailio.stop();
    avahi.stop();
    if (mMoved) ::setns(mOwnNet, CLONE_NEWNET);
    if (mOwnNet >= 0) ::close(mOwnNet);
  }

  // The "_sip._udp" services avahi-browse finds, resolved: one line each,
  // "<instance>;<port>".
  static std::vector<std::string> browse() {
    const std::string out = testsupport::PrivateAvahi::output({"avahi-browse", "-p", "-r", "-t", "_sip._udp"});
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < out.size()) {
      const std::size_t eol = out.find('\n', at);
      const std::string line = out.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
      at = eol == std::string::npos ? out.size() : eol + 1;
      // =;interface;protocol;name;type;domain;host;address;port;txt
      std::vector<std::string> fields;
      std::size_t from = 0;
      for (std::size_t semi; (semi = line.find(';', from)) != std::string::npos; from = semi + 1) {
        fields.push_back(line.substr(from, semi - from));
      }
      fields.push_back(line.substr(from));
      if (fields.size() >= 9 && fields[0] == "=") found.push_back(unescaped(fields[3]) + ";" + fields[8]);
    }
    return found;
  }
  static bool seen(const std::string& entry) {
    for (const auto& s : browse()) {
      if (s == entry) return true;
    }
    return false;
  }
  // A name as avahi-browse prints it: \DDD and \c stand for one character.
  static std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\' || i + 1 >= text.size()) {
        out += text[i];
      } else if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
        i += 3;
      } else {
        out += text[++i];
      }
    }
    return out;
  }

  // The border test's server (port 9) never answers: its wait is kept short.
  nattest::ScopedNetProperty quickBorderTest{NetProperties::kBorderAnswerWaitMs, "100"};
  testsupport::PrivateAvahi avahi;
  int mOwnNet = -1;
  bool mMoved = false;
};

}  // namespace rendezvoustest
}  // namespace korvane
