// Registration against a raw UDP registrar on a fake clock: when the refresh
// goes out (our own binding's expiry among the others'), 423 answered with
// Min-Expires a bounded number of times.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sip/dum/ClientRegistration.h"
#include "tests/sipdum/DumFixture.h"

namespace sip {
namespace {

using namespace dumtest;

// Counts outcomes for the tests to wait on, and keeps the latest handle, which is assigned again
// at each success.
struct RegRecorder : ClientRegistrationHandler {
  void onSuccess(ClientRegistrationHandle h, const SipMessage&) override {
    handle = h;
    ++successes;
  }
  // Returning -1 declines another attempt, so the layer goes on to report the failure. The
  // recorded codes show how often it asked.
  int onRequestRetry(ClientRegistrationHandle, int, const SipMessage& m) override {
    retryCodes.push_back(m.statusCode());
    return -1;
  }
  void onFailure(ClientRegistrationHandle, const SipMessage&) override { ++failures; }
  ClientRegistrationHandle handle;
  int successes = 0;
  int failures = 0;
  std::vector<int> retryCodes;
};

struct Registering {
  // aorParams: URI parameters of the address of record (";name=value...").
  explicit Registering(uint32_t askedSeconds = 3600, const std::string& aorParams = "") {
    ua.dum.setClientRegistrationHandler(&rec);
    ua.dum.addOutOfDialogHandler(MethodTypes::OPTIONS, nullptr);  // the barrier's OPTIONS
    ua.dum.getMasterProfile()->setDefaultRegistrationTime(askedSeconds);
    ua.dum.send(ua.dum.makeRegistration(
        NameAddr("<sip:alice@127.0.0.1:" + std::to_string(registrar.port) + aorParams + ">")));
  }
  // Pumps the layer while listening, because a refresh that has come due is sent only when the
  // layer gets to run. The result may be null, so callers check it.
  std::unique_ptr<SipMessage> nextRegister() {
    return pumpNext(ua, registrar, [](const SipMessage& m) { return isMethod(m, MethodTypes::REGISTER); });
  }
  // Has to come before the agent, which keeps its address.
  ManualClock clock;
  Ua ua{"alice", &clock};
  RegRecorder rec;
  RawPeer registrar;
};

TEST(DumRegistration, RefreshedAheadOfTheExpiryOfOurOwnBinding) {
  // "mine" stands for our Contact as sent; "neighbour" for another device on our host.
  struct Case {
    const char* name;
    uint32_t expiresHeader;  // 0: none
    std::vector<std::pair<const char*, uint32_t>> contacts;
    uint64_t refreshMs;
  };
  // The refresh comes at 90 % of the lifetime, but at least 5 s early, and at half when the
  // lifetime is too short for that. For 20 s, 90 % is 18 s and only 2 s early, so it becomes 15 s;
  // for 4 s, half gives 2 s. With a neighbour's 30 s listed first, our own 600 s must still
  // decide: 540 s.
  const Case cases[] = {
      {"Expires 3600: at 90 %", 3600, {}, 3240000},
      {"Expires 60: at 90 %", 60, {}, 54000},
      {"Expires 20: 5 s early", 20, {}, 15000},
      {"Expires 4: at half", 4, {}, 2000},
      {"our Contact's expires over Expires", 3600, {{"mine", 120}}, 108000},
      {"a neighbour's binding listed first", 0, {{"neighbour", 30}, {"mine", 600}}, 540000},
      {"only a neighbour's binding: Expires", 600, {{"neighbour", 30}}, 540000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registering r;
    auto reg = r.nextRegister();
    ASSERT_TRUE(reg);
    ASSERT_FALSE(reg->header(h_Contacts).empty());
    // Copied from the request as sent, so the binding in the response matches what the layer looks
    // for.
    const NameAddr mine = reg->header(h_Contacts).front();
    auto ok = Helper::makeResponse(*reg, 200);
    if (c.expiresHeader) ok->header(h_Expires).value() = c.expiresHeader;
    for (const auto& [who, secs] : c.contacts) {
      NameAddr binding = mine;
      // Only the port differs, so a layer that compared just user and host would take the
      // neighbour's binding for its own.
      if (std::string(who) == "neighbour") binding.uri().port() = mine.uri().port() + 1;
      binding.param(p_expires) = Data::from(uint64_t{secs});
      ok->header(h_Contacts).push_back(binding);
    }
    // The clock moves only by hand, so the time read before the reply is also the time at which
    // the layer handles it.
    const uint64_t start = r.clock.now;
    r.registrar.reply(*ok);
    ASSERT_TRUE(pumpUntil(r.ua, [&] { return r.rec.successes == 1; }));
    // One millisecond before the due time nothing may go out; at the due time exactly one REGISTER
    // does. Together the two checks pin the moment precisely.
    r.clock.now = start + c.refreshMs - 1;
    EXPECT_EQ(countSent(r.ua, r.registrar, MethodTypes::REGISTER), 0);
    r.clock.now = start + c.refreshMs;
    EXPECT_EQ(countSent(r.ua, r.registrar, MethodTypes::REGISTER), 1);
  }
}

// The REGISTER's request line names the registrar only, first time and at
// each refresh: the address of record's parameters (a secondary account's
// v_id and v_dom) stay in To; a transport parameter stays on the line.
TEST(DumRegistration, RequestLineNamesTheRegistrarOnly) {
  const struct {
    const char* name;
    const char* aorParams;
    const char* lineParams;
  } cases[] = {
      {"plain address of record", "", ""},
      {"a secondary account's parameters", ";v_id=alice;v_dom=velto.test", ""},
      {"transport kept", ";transport=udp;v_id=alice", ";transport=udp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registering r(60, c.aorParams);
    // Without the user part: the request line addresses the registrar itself, while To below keeps
    // alice and all the parameters.
    const std::string registrar = "sip:127.0.0.1:" + std::to_string(r.registrar.port);
    auto reg = r.nextRegister();
    ASSERT_TRUE(reg);
    EXPECT_EQ(std::string(reg->header(h_RequestLine).uri().toString()), registrar + c.lineParams);
    EXPECT_EQ(std::string(reg->header(h_To).uri().toString()),
              "sip:alice@127.0.0.1:" + std::to_string(r.registrar.port) + c.aorParams);
    auto ok = Helper::makeResponse(*reg, 200);
    ok->header(h_Expires).value() = 60;
    r.registrar.reply(*ok);
    ASSERT_TRUE(pumpUntil(r.ua, [&] { return r.rec.successes == 1; }));
    // 90 % of the 60 s granted, the moment the refresh is due.
    r.clock.now += 54000;
    auto refresh = r.nextRegister();
    ASSERT_TRUE(refresh);
    EXPECT_EQ(std::string(refresh->header(h_RequestLine).uri().toString()), registrar + c.lineParams);
  }
}

TEST(DumRegistration, IntervalTooBriefIsRetriedWithMinExpiresBoundedTimes) {
  struct Case {
    const char* name;
    std::vector<uint32_t> minExpires;  // one 423 per value, then 200 (or the give-up)
    bool registered;
    std::vector<uint32_t> expiresSent;  // Expires of each REGISTER
  };
  // In the second case 3600 is refused with 5000, 5000 with 6000, and 6000 with 7000, which ends
  // it after two retries; the 8000 is never used. In the third the registrar names the very 3600
  // that was asked for, so a retry could not do better and none is sent.
  const Case cases[] = {
      {"one 423, then accepted", {7200}, true, {3600, 7200}},
      {"423 again and again: two retries, then failure", {5000, 6000, 7000, 8000}, false, {3600, 5000, 6000}},
      {"Min-Expires not above what we asked: failure at once", {3600}, false, {3600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registering r;
    std::vector<uint32_t> sent;
    uint32_t lastCSeq = 0;
    size_t answered = 0;
    // The next REGISTER, or null once the registration succeeded or failed.
    auto nextOrOutcome = [&]() -> std::unique_ptr<SipMessage> {
      auto deadline = SteadyClock::now() + std::chrono::seconds(3);
      while (SteadyClock::now() < deadline && r.rec.successes + r.rec.failures == 0) {
        // Listens in short slices of 5, so that a success or failure reported meanwhile is noticed
        // soon and not only at the 3 s deadline.
        if (auto m = pumpNext(r.ua, r.registrar, [](const SipMessage& m) { return isMethod(m, MethodTypes::REGISTER); }, 5)) {
          return m;
        }
      }
      return nullptr;
    };
    std::unique_ptr<SipMessage> reg;
    // The comma assigns first and then tests the pointer; null ends the loop.
    while ((reg = nextOrOutcome(), reg)) {
      sent.push_back(reg->header(h_Expires).value());
      // Registrations under one Call-ID need a rising CSeq, and a retry after 423 is a new
      // request, so it may not reuse the number.
      EXPECT_GT(reg->header(h_CSeq).sequence(), lastCSeq);
      lastCSeq = reg->header(h_CSeq).sequence();
      if (answered < c.minExpires.size()) {
        auto tooBrief = Helper::makeResponse(*reg, 423);
        tooBrief->header(h_MinExpires).value() = c.minExpires[answered++];
        r.registrar.reply(*tooBrief);
      } else {
        auto ok = Helper::makeResponse(*reg, 200);
        ok->header(h_Expires).value() = reg->header(h_Expires).value();
        r.registrar.reply(*ok);
      }
    }
    EXPECT_EQ(sent, c.expiresSent);
    EXPECT_EQ(r.rec.successes, c.registered ? 1 : 0);
    EXPECT_EQ(r.rec.failures, c.registered ? 0 : 1);
    if (!c.registered) {
      // A single entry: retries made with Min-Expires do not ask the handler. It is consulted
      // once, for the 423 on which the layer gives up.
      EXPECT_EQ(r.rec.retryCodes, std::vector<int>{423});
      continue;
    }
    // The refresh keeps the longer time the registrar asked for.
    r.clock.now += 7200 * 900;
    // The clock went on by 7200 * 900 ms = 6480 s, which is 90 % of 7200 s.
    auto refresh = r.nextRegister();
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->header(h_Expires).value(), 7200u);
  }
}

// The registration state read from another thread while the dialog thread
// registers and refreshes (ThreadSanitizer checks the reads take the lock).
TEST(DumRegistration, StateReadFromAnotherThread) {
  Registering r;
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader;
  // A failed ASSERT returns from the test, and destroying a running std::thread would end the
  // program, so the destructor stops and joins the reader on every way out. Being declared after
  // the fixture object, it is destroyed first, and the reader is finished before the layer goes
  // away.
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Joiner() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } joiner{stop, reader};
  auto reg = r.nextRegister();
  ASSERT_TRUE(reg);
  r.rec.handle = ClientRegistrationHandle();
  for (int round = 0; round < 3; ++round) {
    auto ok = Helper::makeResponse(*reg, 200);
    ok->header(h_Expires).value() = 60;
    r.registrar.reply(*ok);
    ASSERT_TRUE(pumpUntil(r.ua, [&] { return r.rec.successes == round + 1; }));
    if (!reader.joinable()) {
      // The reader gets its own copy, since onSuccess assigns the recorder's handle again on this
      // thread at each refresh.
      ClientRegistrationHandle h = r.rec.handle;
      reader = std::thread([&stop, &reads, h] {
        while (!stop) {
          if (h->isRegistered() && h->lastRequest().exists(h_CSeq)) ++reads;
        }
      });
      // Waits until the reader has really read something, so the following refreshes overlap with
      // its loop.
      ASSERT_TRUE(pumpUntil(r.ua, [&] { return reads > 0; }));
    }
    r.clock.now += 54000;
    reg = r.nextRegister();
    ASSERT_TRUE(reg);
  }
}

}  // namespace
}  // namespace sip
