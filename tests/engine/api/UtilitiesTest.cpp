/*
 * Checks the engine's platform helpers: the recursive lock, the elapsed timer, resource and log
 * paths, machine and UUID identifiers, preferences and sound playback. Outside influences are
 * replaced by inputs the test controls, such as a manual clock, temporary folders, environment
 * variables, routing tables given as text and a recording player. Work on other threads is awaited
 * through futures or a condition variable with a deadline. The sound controller and the standard
 * preferences are process-wide, so tests that replace them put an empty setting back at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/core/CKVCriticalSection.h"
#include "engine/core/CKVElapsedTimer.h"
#include "engine/core/KorvaneUtilities.h"
#include "engine/core/MacPlaySoundController.h"
#include "platform/FakePreferences.h"
#include "platform/Preferences.h"
#include "tests/platform/TempFolder.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
// An upper limit for waits that should succeed, not an expected duration: each wait ends as soon
// as its condition holds.
constexpr auto kDeadline = 10s;

// Tries to take the lock on another thread; the thread unlocks at once. The
// state is shared so a thread that never gets the lock outlives the test safely.
struct OtherThreadLock {
  // The section is captured by reference, so it must outlive the thread; the promise is shared and
  // needs no such care.
  explicit OtherThreadLock(CKVCriticalSection& section) : mDone(std::make_shared<std::promise<void>>()) {
    mFuture = mDone->get_future();
    // Detached because a join would hang the test whenever the lock is never released. The promise
    // is set after the unlock, so a ready future also means the thread has finished with the
    // section.
    std::thread([&section, done = mDone] {
      section.Lock();
      section.Unlock();
      done->set_value();
    }).detach();
  }
  // Waiting does not consume the future, so a test may ask again with another limit.
  bool gotItWithin(std::chrono::milliseconds wait) { return mFuture.wait_for(wait) == std::future_status::ready; }

  std::shared_ptr<std::promise<void>> mDone;
  std::future<void> mFuture;
};

TEST(CKVCriticalSection, IsRecursiveForItsOwnerAndExclusiveForOthers) {
  auto section = std::make_unique<CKVCriticalSection>();  // leaked below if another thread hangs in it
  ASSERT_EQ(section->Lock(), 0);
  ASSERT_EQ(section->Lock(), 0) << "the owner locks again";
  ASSERT_EQ(section->Unlock(), 0);
  OtherThreadLock other(*section);
  // Two locks and one unlock leave the section held once, so here the timeout is the expected
  // result. The same thread goes on waiting and should get through after the second unlock.
  EXPECT_FALSE(other.gotItWithin(150ms)) << "still held once";
  ASSERT_EQ(section->Unlock(), 0);
  EXPECT_TRUE(other.gotItWithin(kDeadline)) << "two unlocks release it";
  // A zero wait just polls. If the thread is still blocked, destroying the section would pull it
  // from under that thread, so ownership is given up instead.
  if (!other.gotItWithin(0ms)) section.release();
}

TEST(CKVCriticalSection, CopiesGetAFreshLockAndKeepTheirName) {
  CKVCriticalSection source;
  source.setName("source");
  CKVCriticalSection target;
  target.setName("target");
  ASSERT_EQ(source.Lock(), 0);
  // The source is held during the assignment. If the target shared its lock or copied its locked
  // state, the other thread could not get in.
  target = source;
  EXPECT_EQ(target.name(), "target");
  OtherThreadLock targetFree(target);
  EXPECT_TRUE(targetFree.gotItWithin(kDeadline)) << "the target's new lock is not locked";

  CKVCriticalSection copy(source);
  // A copy-constructed section has no earlier name to keep and does not take the source's, so it
  // shows the default.
  EXPECT_EQ(copy.name(), "<not set>");
  OtherThreadLock copyFree(copy);
  EXPECT_TRUE(copyFree.gotItWithin(kDeadline));
  EXPECT_EQ(source.Unlock(), 0);

  auto& sameLock = target;
  // An assignment that dropped the old lock before looking at the source would lose it here, and
  // the Lock below would fail.
  target = sameLock;  // self-assignment keeps the lock
  ASSERT_EQ(target.Lock(), 0);
  EXPECT_EQ(target.Unlock(), 0);
}

TEST(CKVCriticalSection, WithoutALockEveryCallFailsCleanly) {
  CKVCriticalSection section;
  section.DeleteLock();
  EXPECT_NE(section.Lock(), 0);
  EXPECT_NE(section.Unlock(), 0);
  // Init makes the same object lockable again after DeleteLock.
  section.Init();
  EXPECT_EQ(section.Lock(), 0);
  EXPECT_EQ(section.Unlock(), 0);
}

TEST(CKVElapsedTimer, MeasuresSecondsAndRestarts) {
  // The clock starts at a value other than zero, so a timer that forgot to subtract its start
  // would read 5 seconds too much.
  base::ManualClock clock(5'000'000);
  CKVElapsedTimer timer(true, clock);
  clock.advanceUs(60'000);
  EXPECT_DOUBLE_EQ(timer.GetCurrSeconds(), 0.06);
  EXPECT_DOUBLE_EQ(timer.GetCurrSeconds(), 0.06) << "reading changes nothing";
  clock.advanceUs(2'500'000);
  // The 60000 and 2500000 microseconds add up to 2.56 s: the earlier readings did not move the
  // start.
  EXPECT_DOUBLE_EQ(timer.Stop(), 2.56);
  clock.advanceUs(1'000);
  timer.Restart();
  EXPECT_DOUBLE_EQ(timer.GetCurrSeconds(), 0.0) << "the restart moved the start";
  clock.advanceUs(250);
  EXPECT_DOUBLE_EQ(timer.GetCurrSeconds(), 0.00025);

  // With false the test starts the timer itself; the timers built with true are read without a
  // Start call.
  CKVElapsedTimer later(false, clock);
  later.Start();
  clock.advanceUs(1'000'000);
  EXPECT_DOUBLE_EQ(later.Stop(), 1.0);
}

TEST(CKVElapsedTimer, RunsOnTheSteadyClockByDefault) {
  // This reading comes before the timer starts and the one in steady after the timer was read. The
  // span between them encloses the timer's, so current may not exceed it.
  const uint64_t before = base::SteadyClock::instance().nowUs();
  CKVElapsedTimer timer(true);
  const double current = timer.GetCurrSeconds();
  const double steady = static_cast<double>(base::SteadyClock::instance().nowUs() - before) / 1e6;
  EXPECT_GE(current, 0.0);
  EXPECT_LE(current, steady);
}

TEST(CKVThread, SleepOfNothingReturnsAtOnce) {
  const auto before = std::chrono::steady_clock::now();
  CKVThread::sleep(0);
  // A negative time must count as nothing; taken as an unsigned number it would become a huge
  // wait.
  CKVThread::sleep(-5);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

class ResourcePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // sounds is made before alpha, so a search in order of creation would find a different
    // ring.wav than one in name order.
    std::filesystem::create_directories(mTmp / "sounds");
    std::filesystem::create_directories(mTmp / "alpha");
    std::ofstream(mTmp / "top.png") << "x";
    std::ofstream(mTmp / "sounds/ring.wav") << "x";
    std::ofstream(mTmp / "alpha/ring.wav") << "x";  // subfolders in name order: alpha first
  }
  TempFolder mTmp;
  // Declared after mTmp because its initialiser needs the folder's path, and members are built in
  // order of declaration. It is also destroyed first, while the folder still exists.
  ScopedEnv mOverride{"VELTO_RESOURCES", mTmp.path().c_str()};
};

TEST_F(ResourcePaths, ComeFromTheResourceFolders) {
  struct Case {
    const char* name;
    const char* resource;
    const char* type;
    std::string expected;
  };
  // Found files give a full path, missing ones just the name, with a dot and the type if there is
  // one. A name or type holding path parts gives an empty string, so it cannot lead out of the
  // resource folders.
  const Case cases[] = {
      {"in the folder itself", "top", "png", mTmp / "top.png"},
      {"in a subfolder, first in name order", "ring", "wav", mTmp / "alpha/ring.wav"},
      {"missing everywhere gives the bare name", "no_such_sound", "wav", "no_such_sound.wav"},
      {"no type", "ring", nullptr, "ring"},
      {"a path in the name", "../etc/passwd", nullptr, ""},
      {"a path in the type", "ring", "wav/../../x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old content shows that a refused name really empties the buffer and does not just leave
    // it alone.
    char path[1024] = "stale";
    EXPECT_EQ(GetPathForResource(path, sizeof path, c.resource, c.type), path);
    EXPECT_EQ(std::string(path), c.expected);
  }
}

TEST_F(ResourcePaths, AreCutToTheBufferAndAlwaysTerminated) {
  char path[8];
  std::memset(path, '#', sizeof path);
  GetPathForResource(path, sizeof path, "no_such_sound", "wav");
  // Eight bytes hold 7 characters and the NUL, so "no_such_sound.wav" is cut to "no_such". The '#'
  // fill makes sure the NUL comes from the call.
  EXPECT_STREQ(path, "no_such");
  char untouched[4] = "abc";
  // With size 0 there is no room even for a NUL, so nothing may be written, yet the buffer is
  // still returned.
  EXPECT_EQ(GetPathForResource(untouched, 0, "ring", "wav"), untouched);
  EXPECT_STREQ(untouched, "abc");
}

TEST(LogFilePath, LivesInTheLogsFolderWhichIsCreated) {
  TempFolder tmp;
  ScopedEnv state("XDG_STATE_HOME", tmp.path().c_str());
  char path[512] = "";
  GetPathForLogFile(path, sizeof path, "KorvaneDebug.log");
  EXPECT_EQ(std::string(path), tmp / "velto5/logs/KorvaneDebug.log");
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "velto5/logs"));
  // path still holds the previous result, so the refusal must overwrite it with an empty string.
  GetPathForLogFile(path, sizeof path, "../escape.log");
  EXPECT_STREQ(path, "");
}

TEST(UniqueIdentifier, IsTheAddressOfTheDefaultRouteInterface) {
  const char* header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  // Builds one row in the layout of Linux's /proc/net/route, where numbers are hexadecimal. A
  // default route has destination and mask all zero, and flag bit 0001 means the route is up: 0003
  // has it, 0002 does not.
  auto route = [](const char* iface, const char* dest, const char* flags, const char* metric, const char* mask) {
    return std::string(iface) + "\t" + dest + "\t0100A8C0\t" + flags + "\t0\t0\t" + metric + "\t" + mask + "\t0\t0\t0\n";
  };
  const std::string v6Default =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 "
      "00000400 00000001 00000000 00000003     wlan0\n";
  // An all-zero destination too, but its flags 00200200 lack the up bit. It stands before the
  // usable route in the test, so taking the first row would pick lo.
  const std::string v6Reject =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 "
      "ffffffff 00000001 00000000 00200200       lo\n";
  // The addresses mix upper and lower case, and one ends in a newline. tun9 is left out so that
  // the reader reports it as unreadable.
  const std::map<std::string, std::string> addresses = {
      {"eth0", "52:54:00:AB:cd:0F"}, {"eth1", "02:00:00:00:00:01"}, {"wlan0", "a0:b1:c2:d3:e4:f5\n"},
      {"bad0", "not-an-address"}};
  auto reader = [&](const std::string& iface) -> std::optional<std::string> {
    const auto it = addresses.find(iface);
    if (it == addresses.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    const char* name;
    std::string v4;
    std::string v6;
    const char* expected;
  };
  // The result is the address without colons in lower case: 52:54:00:AB:cd:0F becomes
  // 525400abcd0f. Twelve zeros stand for no usable route or address. In the metric case eth1 wins
  // with 100 against 600 although it is listed second.
  const Case cases[] = {
      {"default route", std::string(header) + route("eth0", "00000000", "0003", "100", "00000000"), "",
       "525400abcd0f"},
      {"lowest metric wins", std::string(header) + route("eth0", "00000000", "0003", "600", "00000000") +
                                 route("eth1", "00000000", "0003", "100", "00000000"),
       "", "020000000001"},
      {"only a subnet route", std::string(header) + route("eth0", "0000A8C0", "0001", "0", "00FFFFFF"), "",
       "000000000000"},
      {"route down", std::string(header) + route("eth0", "00000000", "0002", "0", "00000000"), "", "000000000000"},
      {"IPv6 default only", header, v6Reject + v6Default, "a0b1c2d3e4f5"},
      {"unreadable address", std::string(header) + route("tun9", "00000000", "0003", "0", "00000000"), "",
       "000000000000"},
      {"malformed address", std::string(header) + route("bad0", "00000000", "0003", "0", "00000000"), "",
       "000000000000"},
      {"no routes at all", "", "", "000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uniqueIdentifierFromRoutes(c.v4, c.v6, reader), c.expected);
  }
}

// True when text has the shape of pattern: 'h' a lower-case hex digit, 'H' an
// upper-case one, any other character itself.
bool hasShape(std::string_view text, std::string_view pattern) {
  // Equal lengths also keep pattern[i] in range in the loop.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    if (pattern[i] == 'h' && !(digit || (c >= 'a' && c <= 'f'))) return false;
    if (pattern[i] == 'H' && !(digit || (c >= 'A' && c <= 'F'))) return false;
    if (pattern[i] != 'h' && pattern[i] != 'H' && c != pattern[i]) return false;
  }
  return true;
}

TEST(UniqueIdentifier, IsTwelveLowerCaseHexDigitsOnThisMachine) {
  char out[64];
  MacGetUniqueIdentifier(out, sizeof out);
  // Twelve zeros fit the shape as well, so the check also holds on a machine without a default
  // route.
  EXPECT_TRUE(hasShape(out, "hhhhhhhhhhhh")) << out;
  char small[5];
  MacGetUniqueIdentifier(small, sizeof small);
  // Five bytes leave room for 4 digits and the NUL.
  EXPECT_EQ(std::strlen(small), 4u);
}

TEST(UuidString, IsAFreshUpperCaseUuidEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    // No size is passed, so the caller must provide room for the 36 characters and the NUL.
    char out[128];
    ASSERT_EQ(MacGetUUIDString(out), out);
    EXPECT_TRUE(hasShape(out, "HHHHHHHH-HHHH-4HHH-HHHH-HHHHHHHHHHHH")) << out;
    // Index 19 is the first digit of the fourth group, after 8+1+4+1+4+1 characters. It carries
    // the UUID variant, which limits it to 8, 9, A or B, while the fixed 4 in the shape is the
    // version.
    EXPECT_NE(std::string_view("89AB").find(out[19]), std::string_view::npos) << out;
    seen.insert(out);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(EnginePreferences, LoggingLevelAndTraceComeFromTheApplicationsPreferences) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> values;
    int level;
    bool trace;
  };
  // Text that is no number must read as 0 and false, the same as an absent key.
  const Case cases[] = {
      {"absent", {}, 0, false},
      {"set", {{"debugLevel", "7"}, {"enableVoiceTrace", "1"}}, 7, true},
      {"not numbers", {{"debugLevel", "loud"}, {"enableVoiceTrace", "no"}}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::setStandardPreferences(std::make_unique<platform::FakePreferences>(c.values));
    EXPECT_EQ(MacGetLoggingLevel(), c.level);
    EXPECT_EQ(MacGetTraceEnabled(), c.trace);
  }
  // A registered default counts like a stored value.
  auto prefs = std::make_unique<platform::FakePreferences>();
  // Defaults are registered before the move, since prefs is empty afterwards.
  prefs->registerDefaults({{"debugLevel", "4"}});
  platform::setStandardPreferences(std::move(prefs));
  EXPECT_EQ(MacGetLoggingLevel(), 4);
  platform::setStandardPreferences(nullptr);
}

// Records what the sound controller asks of it, and on which thread.
class RecordingPlayer : public SoundPlayer {
 public:
  // Held by shared_ptr because the controller owns the player: the test can read the log whatever
  // becomes of the player. The mutex guards both calls and threads.
  struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::set<std::thread::id> threads;

    // Returns false if the deadline passes first. More calls than asked for also satisfy it, so
    // tests compare the exact list afterwards.
    bool waitFor(std::size_t count) {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, kDeadline, [&] { return calls.size() >= count; });
    }
    std::vector<std::string> snapshot() {
      std::lock_guard<std::mutex> guard(mutex);
      return calls;
    }
  };
  explicit RecordingPlayer(std::shared_ptr<Log> log) : mLog(std::move(log)) {}
  void play(const std::string& path, bool loop) override { add("play " + path + (loop ? " loop" : " once")); }
  void stop() override { add("stop"); }

 private:
  void add(std::string call) {
    std::lock_guard<std::mutex> guard(mLog->mutex);
    mLog->calls.push_back(std::move(call));
    mLog->threads.insert(std::this_thread::get_id());
    mLog->changed.notify_all();
  }
  std::shared_ptr<Log> mLog;
};

TEST(Sound, WithoutADispatcherItPlaysInOrderOnAThreadOfItsOwn) {
  auto log = std::make_shared<RecordingPlayer::Log>();
  MacPlaySoundController::instance().setDispatcher({});
  MacPlaySoundController::instance().setPlayer(std::make_unique<RecordingPlayer>(log));
  EXPECT_TRUE(MacPlaySound("/r/ring.wav", true));
  EXPECT_TRUE(MacPlaySound("/r/other.wav", false));
  EXPECT_TRUE(MacPlaySound(nullptr, false)) << "no path plays nothing";
  EXPECT_TRUE(MacStopSound());
  // Each play is preceded by a stop, so two plays give 4 calls and MacStopSound the fifth. The
  // null path adds none.
  ASSERT_TRUE(log->waitFor(5));
  EXPECT_EQ(log->snapshot(),
            (std::vector<std::string>{"stop", "play /r/ring.wav loop", "stop", "play /r/other.wav once", "stop"}));
  EXPECT_EQ(log->threads.count(std::this_thread::get_id()), 0u);
  MacPlaySoundController::instance().setPlayer(nullptr);
}

TEST(Sound, WithADispatcherItRunsOnlyWhereTheApplicationRunsIt) {
  auto log = std::make_shared<RecordingPlayer::Log>();
  std::mutex queueMutex;
  std::vector<std::function<void()>> mainQueue;
  // The queue has a mutex because requests arrive from another thread. The lambda refers to locals
  // of this test, so the dispatcher must be cleared before they go.
  MacPlaySoundController::instance().setDispatcher([&](std::function<void()> work) {
    std::lock_guard<std::mutex> guard(queueMutex);
    mainQueue.push_back(std::move(work));
  });
  MacPlaySoundController::instance().setPlayer(std::make_unique<RecordingPlayer>(log));
  // Requests from an engine thread.
  std::thread([] {
    MacPlaySound("/r/ring.wav", true);
    MacStopSound();
  }).join();
  EXPECT_TRUE(log->snapshot().empty()) << "nothing plays before the main thread runs the work";
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> guard(queueMutex);
    // Taking the queue out under the lock lets the work run without it; work that dispatched again
    // would otherwise block on queueMutex.
    work.swap(mainQueue);
  }
  for (auto& w : work) w();  // this thread plays the main thread
  EXPECT_EQ(log->snapshot(), (std::vector<std::string>{"stop", "play /r/ring.wav loop", "stop"}));
  EXPECT_EQ(log->threads, std::set<std::thread::id>{std::this_thread::get_id()});
  MacPlaySoundController::instance().setDispatcher({});
  MacPlaySoundController::instance().setPlayer(nullptr);
}

TEST(Sound, APlayerThatThrowsDoesNotStopLaterSounds) {
  class ThrowingPlayer : public SoundPlayer {
   public:
    explicit ThrowingPlayer(std::shared_ptr<RecordingPlayer::Log> log) : mRecorder(std::move(log)) {}
    void play(const std::string& path, bool loop) override {
      // Thrown before the recorder is reached, so a failed play leaves no entry of its own.
      if (path == "/bad.wav") throw std::runtime_error("cannot decode");
      mRecorder.play(path, loop);
    }
    void stop() override { mRecorder.stop(); }

   private:
    RecordingPlayer mRecorder;
  };
  auto log = std::make_shared<RecordingPlayer::Log>();
  MacPlaySoundController::instance().setDispatcher({});
  MacPlaySoundController::instance().setPlayer(std::make_unique<ThrowingPlayer>(log));
  MacPlaySound("/bad.wav", false);
  MacPlaySound("/good.wav", false);
  // Three calls: the stop before the bad sound, then the stop and play of the good one. Without a
  // dispatcher this runs on the controller's thread, where an exception that escaped would end the
  // process.
  ASSERT_TRUE(log->waitFor(3));
  EXPECT_EQ(log->snapshot(), (std::vector<std::string>{"stop", "stop", "play /good.wav once"}));
  MacPlaySoundController::instance().setPlayer(nullptr);
}

}  // namespace
}  // namespace korvane
