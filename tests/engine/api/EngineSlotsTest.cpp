// The engine object's slots, their SIP and XMPP shutdowns and the destruction order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/KorvaneAPI.h"
#include "engine/api/KorvaneAPIDataEncap.h"
#include "engine/core/KorvaneListeners.h"

namespace korvane {
namespace {

// Records the client events and may act on one from inside the fire.
class ClientEvents : public KorvaneClientEventListener {
 public:
  bool fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned userAgentId) override {
    if (onEvent) onEvent(event, userAgentId);
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.emplace_back(event, userAgentId);
    mChanged.notify_all();
    return false;
  }
  // Waits (bounded) until count events of the kind arrived; their slots.
  std::multiset<unsigned> waitFor(KORV_CLIENT_EVENT_TYPE event, std::size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    std::multiset<unsigned> slots;
    mChanged.wait_for(lock, std::chrono::seconds(20), [&] {
      slots.clear();
      for (const auto& [e, slot] : mEvents) {
        if (e == event) slots.insert(slot);
      }
      return slots.size() >= count;
    });
    return slots;
  }
  // The slots of the events of the kind seen so far.
  std::multiset<unsigned> seen(KORV_CLIENT_EVENT_TYPE event) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::multiset<unsigned> slots;
    for (const auto& [e, slot] : mEvents) {
      if (e == event) slots.insert(slot);
    }
    return slots;
  }
  std::function<void(KORV_CLIENT_EVENT_TYPE, unsigned)> onEvent;

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::pair<KORV_CLIENT_EVENT_TYPE, unsigned>> mEvents;
};

std::unique_ptr<CKorvaneAPI> makeEngine() {
  return std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
}

TEST(EngineSlots, FiveSlotsMadeAndOthersRefused) {
  auto api = makeEngine();
  EXPECT_EQ(api->version(), "2.0.02");
  for (unsigned i = 0; i < CKorvaneAPI::kSlots; ++i) {
    SCOPED_TRACE(i);
    KorvaneAPIDataEncap* slot = api->slot(i);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->mIndex, i);
    EXPECT_EQ(slot->mDisplayName, "Velto User");
    EXPECT_EQ(slot->mApplicationName, "Velto5");
    EXPECT_TRUE(slot->mInitialized);
    EXPECT_EQ(slot->mAvEvents, api->slot(0)->mAvEvents) << "one ring-tone player for all";
    EXPECT_FALSE(api->isSipUserAgentStarted(i));
  }
  EXPECT_NE(api->getMediaEngine(), nullptr);
  EXPECT_EQ(g_pMediaEngine, api->getMediaEngine());
  EXPECT_NE(api->getCallStatsManager(), nullptr);
  EXPECT_NE(api->getXML(0), nullptr);
  EXPECT_EQ(api->getXML(3), nullptr);
  EXPECT_EQ(api->getXML(7), nullptr);

  for (unsigned bad : {5u, 7u, 0xffffffffu}) {
    SCOPED_TRACE(bad);
    char err[256] = "";
    EXPECT_EQ(api->slot(bad), nullptr);
    EXPECT_TRUE(api->checkSlot(bad, err));
    EXPECT_NE(std::strstr(err, "invalid user agent slot"), nullptr) << err;
    std::memset(err, 0, sizeof err);
    EXPECT_TRUE(api->shutdownSipUserAgentEx(err, bad));
    EXPECT_NE(std::strstr(err, "invalid user agent slot"), nullptr) << err;
    EXPECT_FALSE(api->isSipUserAgentStarted(bad));
  }

  // A second init changes nothing.
  KorvaneAPIDataEncap* slot2 = api->slot(2);
  slot2->mDisplayName = "changed";
  api->init(2);
  EXPECT_EQ(slot2->mDisplayName, "changed");
  api.reset();
  EXPECT_EQ(g_pMediaEngine, nullptr);
}

// Every slot operation refuses a slot past the fifth with the error text,
// before it touches anything of a slot.
TEST(EngineSlots, OperationsRefuseAnOutOfRangeSlot) {
  auto api = makeEngine();
  char id[64] = "";
  const struct {
    const char* operation;
    std::function<bool(char*, unsigned)> call;
  } cases[] = {
      {"startSipUserAgent",
       [&](char* e, unsigned s) { return api->startSipUserAgent(nullptr, 0, 0, 0, 0, 0, e, "127.0.0.1", s); }},
      {"makeCallEx",
       [&](char* e, unsigned s) {
         return api->makeCallEx("bob", "hi", KORV_MEDIA_MODE_FOREGROUND_DUPLEX, e, s, id, sizeof id);
       }},
      {"answerCall", [&](char* e, unsigned s) { return api->answerCall(KORV_MEDIA_MODE_FOREGROUND_DUPLEX, e, s); }},
      {"rejectCall", [&](char* e, unsigned s) { return api->rejectCall(e, s); }},
      {"terminateCall", [&](char* e, unsigned s) { return api->terminateCall(e, s); }},
      {"mergeCalls", [&](char* e, unsigned s) { return api->mergeCalls("a", "b", e, s); }},
      {"sendDtmf", [&](char* e, unsigned s) { return api->sendDtmf(KORV_DTMF_1, e, 0, s); }},
      {"muteCall", [&](char* e, unsigned s) { return api->muteCall(true, e, s, "x"); }},
      {"callOnHold", [&](char* e, unsigned s) { return api->callOnHold(true, e, nullptr, false, s, "x"); }},
      {"stopWaveFile", [&](char* e, unsigned s) { return api->stopWaveFile(e, "/tmp/x.wav", s, "x"); }},
      {"startRecordingCall", [&](char* e, unsigned s) { return api->startRecordingCall("/tmp/r.wav", e, false, "x", s); }},
      {"stopRecordingCall", [&](char* e, unsigned s) { return api->stopRecordingCall(e, false, "x", s); }},
      {"pauseRecordingCall", [&](char* e, unsigned s) { return api->pauseRecordingCall(e, false, "x", s); }},
      {"doNotDisturb", [&](char* e, unsigned s) { return api->doNotDisturb(true, e, s); }},
      {"setDisplayName", [&](char* e, unsigned s) { return api->setDisplayName("Bob", e, s); }},
  };
  for (const auto& c : cases) {
    for (unsigned bad : {CKorvaneAPI::kSlots, 0xffffffffu}) {
      SCOPED_TRACE(std::string(c.operation) + " slot " + std::to_string(bad));
      char err[CKorvaneAPI::kErrSize] = "";
      EXPECT_TRUE(c.call(err, bad));
      EXPECT_EQ(std::string(err), "invalid user agent slot " + std::to_string(bad));
    }
  }
  EXPECT_FALSE(api->isDoNotDisturb(CKorvaneAPI::kSlots));
  EXPECT_TRUE(api->isCallMuted(CKorvaneAPI::kSlots, "x"));
}

// The Subject goes into the INVITE as it is: a line break in it would add
// headers of the caller's choosing, so it is refused before anything is sent.
TEST(EngineSlots, MakeCallRefusesASubjectWithControlCharacters) {
  auto api = makeEngine();
  const struct {
    const char* name;
    std::string subject;
    const char* err;
  } cases[] = {
      {"CRLF and a header", "hi\r\nX-Evil: 1", "subject line holds control characters!"},
      {"bare LF", "hi\nthere", "subject line holds control characters!"},
      {"tab", "a\tb", "subject line holds control characters!"},
      {"DEL", "a\x7f", "subject line holds control characters!"},
      {"65 characters", std::string(65, 's'), "subject line too long!"},
      // Plain text passes these checks and stops at the unstarted agent.
      {"plain", "Hello ...", "cannot call this function before calling startSipUserAgent( ... )"},
      {"64 characters", std::string(64, 's'), "cannot call this function before calling startSipUserAgent( ... )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char err[CKorvaneAPI::kErrSize] = "";
    char id[64] = "";
    EXPECT_TRUE(api->makeCallEx("bob", c.subject.c_str(), KORV_MEDIA_MODE_FOREGROUND_DUPLEX, err, 0, id, sizeof id));
    EXPECT_STREQ(err, c.err);
    EXPECT_STREQ(id, "");
  }
}

TEST(EngineSlots, ShutdownOfSlotZeroEndsAllOfThemAndAnotherOnlyItself) {
  struct Case {
    unsigned slot;
    std::multiset<unsigned> done;
  };
  const Case cases[] = {{0, {0, 1, 2, 3, 4}}, {3, {3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    auto api = makeEngine();
    ClientEvents events;
    char err[256] = "";
    ASSERT_FALSE(api->addClientEventListener(&events, err)) << err;
    EXPECT_FALSE(api->shutdownSipUserAgent(err, c.slot)) << err;
    EXPECT_EQ(events.waitFor(KORVCET_SIP_ASYNC_CLEANUP_DONE, c.done.size()), c.done);
    api->WaitForSipUaShutdown();
    for (unsigned i = 0; i < CKorvaneAPI::kSlots; ++i) EXPECT_FALSE(api->isSipUserAgentShuttingDown(i));
    api.reset();
  }
}

// A slot whose XMPP agent never started has nothing to clean up and reports
// nothing: slot 0's shutdown covers all five, and a clean-up event of an idle
// slot would be taken for the end of the primary's.
TEST(EngineSlots, XmppShutdownOfSlotsWithoutAgentReportsNothing) {
  for (unsigned slot : {0u, 2u}) {
    SCOPED_TRACE(slot);
    auto api = makeEngine();
    ClientEvents events;
    char err[256] = "";
    ASSERT_FALSE(api->addClientEventListener(&events, err)) << err;
    EXPECT_FALSE(api->shutdownXmppUserAgent(err, slot)) << err;
    EXPECT_FALSE(api->isXmppUserAgentStarted(slot));
    api.reset();  // joins the shutdown threads
    EXPECT_EQ(events.seen(KORVCET_XMPP_ASYNC_CLEANUP_DONE), std::multiset<unsigned>{});
  }
}

// A listener that asks for the same slot's shutdown again from inside the
// clean-up event runs on the shutdown thread being disposed of: it must not
// join itself.
TEST(EngineSlots, ShutdownAskedFromItsOwnCleanUpEventDoesNotJoinItself) {
  auto api = makeEngine();
  ClientEvents events;
  std::atomic<int> again{0};
  events.onEvent = [&](KORV_CLIENT_EVENT_TYPE event, unsigned slot) {
    if (event == KORVCET_SIP_ASYNC_CLEANUP_DONE && slot == 1 && again++ == 0) {
      char err[256] = "";
      api->shutdownSipUserAgentEx(err, 1);
    }
  };
  char err[256] = "";
  ASSERT_FALSE(api->addClientEventListener(&events, err));
  EXPECT_FALSE(api->shutdownSipUserAgentEx(err, 1));
  EXPECT_EQ(events.waitFor(KORVCET_SIP_ASYNC_CLEANUP_DONE, 2).size(), 2u);
  api.reset();
}

// Destroying the engine while shutdowns still run waits for them, then
// frees everything; the sanitizers see any use after free.
TEST(EngineSlots, DestroyedDuringShutdowns) {
  for (int round = 0; round < 3; ++round) {
    auto api = makeEngine();
    ClientEvents events;
    char err[256] = "";
    ASSERT_FALSE(api->addClientEventListener(&events, err));
    api->shutdownSipUserAgent(err, 0);
    api.reset();
  }
}

// File transfer needs the slot's chat agent started; stop works in any state.
TEST(EngineFileTransfer, RefusedBeforeTheXmppUserAgentStarted) {
  auto api = makeEngine();
  const std::string before = "50000:cannot call this function before calling startXmppUserAgent( ... )";
  const std::string notCalled = "50000:cannot call this function startXmppUserAgent is called";
  char id[32] = {};
  const struct {
    const char* operation;
    std::function<bool(char*)> call;
    std::string text;
  } cases[] = {
      {"init", [&](char* e) { return api->initFileTransfer(e, "7777", nullptr, nullptr, 0); }, before},
      {"start", [&](char* e) { return api->startFileTransfer(e, 0); }, before},
      {"initiate", [&](char* e) { return api->initiateFileTransfer(id, sizeof id, "bob", "/x", "", e, 0); }, notCalled},
      {"accept", [&](char* e) { return api->acceptFileTransfer("0123456789abcdef", "/x", e, 0); }, before},
      {"cancel", [&](char* e) { return api->cancelFileTransfer("0123456789abcdef", e, 0); }, notCalled},
      {"reject", [&](char* e) { return api->rejectFileTransfer("0123456789abcdef", e, 1); }, notCalled},
      {"slot out of range", [&](char* e) { return api->startFileTransfer(e, 9); }, before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    char err[CKorvaneAPI::kErrSize] = {};
    EXPECT_TRUE(c.call(err));
    EXPECT_EQ(std::string(err), c.text);
  }
  char err[CKorvaneAPI::kErrSize] = "untouched";
  EXPECT_FALSE(api->stopFileTransfer(err, 0));
  EXPECT_STREQ(err, "untouched");
}

TEST(EngineUtils, Sha1HashNeedsRoomForItsNul) {
  struct Case {
    bool hex;
    unsigned size;
    bool failed;
    unsigned length;
  };
  const Case cases[] = {{true, 41, false, 40}, {true, 40, true, 0}, {false, 21, false, 20}, {false, 20, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char out[64];
    std::memset(out, '#', sizeof out);
    char err[256] = "";
    unsigned length = c.size;
    EXPECT_EQ(CKorvaneAPI::Utils::sha1Hash("abc", 3, out, &length, err, c.hex), c.failed);
    EXPECT_EQ(length, c.length);
    if (c.failed) {
      EXPECT_STREQ(err, "buffer too small to fit output data");
    } else if (c.hex) {
      EXPECT_STREQ(out, "a9993e364706816aba3e25717850c26c9cd0d89d");
    } else {
      EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xa9);
      EXPECT_EQ(out[20], '\0');
    }
  }
}

}  // namespace
}  // namespace korvane
