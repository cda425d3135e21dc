// The profile request queue with a stand-in user agent: what waits for
// which server, replays when it comes online, the cap and the expiry.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "engine/xmpp/VCardRequestMgr.h"

namespace korvane {
namespace {

class FakeAgent : public VCardSource {
 public:
  bool ready = true;
  std::vector<std::string> asked;
  bool isReady() override { return ready; }
  std::string jid() override { return "me@velto.test/desk"; }
  bool vCardGet(const std::string& user, const std::string& domain, CVCardRequestMgr::Receiver*, char*) override {
    asked.push_back(user + "@" + domain);
    return false;
  }
};

// Told on the caller's thread or the queue's expiry thread.
class Told : public CVCardRequestMgr::Receiver {
 public:
  void profileReceived(bool failed, const std::string& error, const KorvaneXML::Contact::ProfilePair&) override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (failed) mErrors.push_back(error);
    mCv.notify_all();
  }
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mErrors;
  }
  // The failures once there are at least `count` (or after 20 s).
  std::vector<std::string> waitForErrors(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    mCv.wait_for(lock, std::chrono::seconds(20), [&] { return mErrors.size() >= count; });
    return mErrors;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCv;
  std::vector<std::string> mErrors;
};

struct Fixture {
  explicit Fixture(std::vector<std::string> networks = {"alpha", "Zulu"}, bool listFails = false,
                   std::chrono::seconds expiry = std::chrono::seconds(300))
      : mgr("Velto.test",
            [this](int slot) {
              return std::shared_ptr<VCardSource>(slot == 0 && present ? &agent : nullptr, [](VCardSource*) {});
            },
            [=](std::vector<std::string>* names, std::string* error) {
              if (listFails) {
                *error = "web service down";
                return false;
              }
              *names = networks;
              return true;
            },
            expiry) {}
  FakeAgent agent;
  bool present = true;
  CVCardRequestMgr mgr;
};

TEST(VCardRequestMgr, WaitsUntilThePrimaryAgentIsUpThenSendsOnce) {
  Told told;  // outlives the queue, which tells it of what still waits
  Fixture f;
  char error[256] = "x";
  EXPECT_FALSE(f.mgr.DownloadProfile("Bob@velto.test", &told, 0, error));
  EXPECT_STREQ(error, "");
  EXPECT_FALSE(f.mgr.DownloadProfile("bob@VELTO.test", &told, 0, error));
  EXPECT_EQ(f.mgr.queued(), 1u);
  EXPECT_TRUE(f.agent.asked.empty());
  f.mgr.SetPrimaryUaReady(true, 1);  // another slot: nothing
  EXPECT_TRUE(f.agent.asked.empty());
  f.mgr.SetPrimaryUaReady(true, 0);
  EXPECT_EQ(f.agent.asked, std::vector<std::string>{"bob@velto.test"});
  EXPECT_EQ(f.mgr.queued(), 0u);
  // Now online: at once; an empty id is our own card.
  EXPECT_FALSE(f.mgr.DownloadProfile("", &told, 0, error));
  EXPECT_EQ(f.agent.asked.back(), "me@velto.test");
  // After a reset the chat domain waits again.
  f.mgr.ResetServerMap();
  EXPECT_FALSE(f.mgr.DownloadProfile("carol@velto.test", &told, 0, error));
  EXPECT_EQ(f.mgr.queued(), 1u);
  EXPECT_TRUE(told.errors().empty());
}

TEST(VCardRequestMgr, GatewaysWaitForTheirOwnPresenceMatchedExactly) {
  Told told;
  Fixture f;
  f.mgr.SetPrimaryUaReady(true, 0);
  char error[256];
  const struct {
    const char* jid;
    bool waits;
  } cases[] = {
      {"u@alpha.velto.test", true},
      {"u@zulu.velto.test", true},        // its own entry, whatever the sort order
      {"u@velto.test", false},
      {"u@other.example", false},         // not a server of ours: never waits
      {"u@notvelto.test", false},         // contains the chat domain, is not it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jid);
    const size_t before = f.agent.asked.size();
    EXPECT_FALSE(f.mgr.DownloadProfile(c.jid, &told, 0, error));
    EXPECT_EQ(f.agent.asked.size(), before + (c.waits ? 0 : 1));
  }
  EXPECT_EQ(f.mgr.queued(), 2u);
  f.mgr.UpdateServerStatus("zulu.velto.test", KORVPS_IDLE);  // idle is not online
  EXPECT_EQ(f.mgr.queued(), 2u);
  f.mgr.UpdateServerStatus("ZULU.velto.test", KORVPS_ONLINE);
  EXPECT_EQ(f.agent.asked.back(), "u@zulu.velto.test");
  EXPECT_EQ(f.mgr.queued(), 1u);
}

TEST(VCardRequestMgr, FailuresCapAndExpiryTellTheReceiver) {
  {
    Fixture f;
    f.present = false;
    char error[256];
    EXPECT_TRUE(f.mgr.DownloadProfile("bob@velto.test", nullptr, 0, error));
    EXPECT_STREQ(error, "xmppUserAgent is NULL");
  }
  {
    Fixture f({}, true);  // network list fails: the chat domain alone
    f.mgr.SetPrimaryUaReady(true, 0);
    char error[256];
    EXPECT_FALSE(f.mgr.DownloadProfile("bob@velto.test", nullptr, 0, error));
    EXPECT_EQ(f.agent.asked.size(), 1u);
  }
  {
    Told first, rest;
    Fixture f;
    char error[256];
    f.mgr.DownloadProfile("u0@velto.test", &first, 0, error);
    for (size_t i = 1; i <= CVCardRequestMgr::kMaxRequests; ++i) {
      f.mgr.DownloadProfile(("u" + std::to_string(i) + "@velto.test").c_str(), &rest, 0, error);
    }
    EXPECT_EQ(f.mgr.queued(), CVCardRequestMgr::kMaxRequests);
    EXPECT_EQ(first.errors(), std::vector<std::string>{"too many profile requests waiting"});
  }
  {
    Told told;
    Fixture f({}, false, std::chrono::seconds(0));
    char error[256];
    f.mgr.DownloadProfile("bob@velto.test", &told, 0, error);
    f.mgr.ExpireRequests();  // the queue's own thread may be first: told once either way
    EXPECT_EQ(told.waitForErrors(1), std::vector<std::string>{"timeout"});
    EXPECT_EQ(f.mgr.queued(), 0u);
  }
  {
    // A replay that finds the agent not ready leaves the request waiting.
    Told told;
    Fixture f;
    char error[256];
    f.mgr.DownloadProfile("bob@velto.test", &told, 0, error);
    f.agent.ready = false;
    f.mgr.SetPrimaryUaReady(true, 0);
    EXPECT_EQ(f.mgr.queued(), 1u);
    f.agent.ready = true;
    f.mgr.UpdateServerStatus("velto.test", KORVPS_ONLINE);
    EXPECT_EQ(f.mgr.queued(), 0u);
    EXPECT_EQ(f.agent.asked.size(), 1u);
  }
}

// A domain that is no server of ours waits only for the connection: asked
// before it is up, the request goes out with it. One that never can go is
// dropped by the queue itself when due (nobody else calls ExpireRequests),
// and its receiver told.
TEST(VCardRequestMgr, OtherDomainsGoWithTheConnectionOrExpireOnTheirOwn) {
  {
    Told told;
    Fixture f;
    char error[256];
    EXPECT_FALSE(f.mgr.DownloadProfile("u@other.example", &told, 0, error));
    EXPECT_EQ(f.mgr.queued(), 1u);
    EXPECT_TRUE(f.agent.asked.empty());
    f.mgr.SetPrimaryUaReady(true, 0);
    EXPECT_EQ(f.agent.asked, std::vector<std::string>{"u@other.example"});
    EXPECT_EQ(f.mgr.queued(), 0u);
    EXPECT_TRUE(told.errors().empty());
  }
  {
    Told told;
    Fixture f({}, false, std::chrono::seconds(1));
    char error[256];
    EXPECT_FALSE(f.mgr.DownloadProfile("u@other.example", &told, 0, error));
    EXPECT_EQ(told.waitForErrors(1), std::vector<std::string>{"timeout"});
    EXPECT_EQ(f.mgr.queued(), 0u);
    EXPECT_TRUE(f.agent.asked.empty());
  }
}

}  // namespace
}  // namespace korvane
