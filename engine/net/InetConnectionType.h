#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/ThreadIf.h"
#include "engine/media/EnConnectionType.h"

namespace korvane {

class MediaEngine;
class ZavTransport;

// Where a bandwidth-test owner hears results (the SIP user agent passes them on
// to the media engine).
class InetConnectionTypeCallback {
 public:
  virtual ~InetConnectionTypeCallback() = default;
  virtual void setConnectionType(EnConnectionType type, long bitsPerSecond) = 0;
};

// Measures the connection's throughput once an hour through two TCP relays of
// the file-transfer type pointed at each other: a fixed text block is pumped
// through both for about five seconds, the bytes moved give bits per second, and
// the class (EnConnectionType) goes to the media engine. Postponed by an hour
// while any call exists. A user may ask for an early re-test (forceDelayedRetest):
// at most 11 over the object's life, more than 300 s apart. Between tests the
// thread sleeps until the next one is due; a re-test request or shutdown wakes it.
//
// The pumping stops early once the bytes moved put the rate above the highest
// class's threshold even over the whole send phase: more bytes cannot change
// the class, they only load the link (kEnoughForTopClass).
//
// A failed test (no relay, nothing moved) gives KORVBW_CONNTYPE_128_TO_768K and
// -1 bits per second, to the media engine too: every reader of the connection
// type sees that one result.
//
// Threads: thread() runs the tests; the others may be called from any thread.
// The result, the schedule and the re-test counters share mLock; the media
// engine is told after mLock is released (its codec reload has a lock of its own).
class InetConnectionType : public base::ThreadIf {
 public:
  // Hooks the engine fills in; tests replace them.
  struct Options {
    MediaEngine* mediaEngine = nullptr;      // told every result; may be null
    std::function<int()> callCount;          // live calls; none when unset
    std::function<uint64_t()> clockMs;       // base::Timer::getTimeMs when unset
    int loopPauseMs = 0;                     // longest sleep between schedule checks; 0: until due
    int sendPhaseMs = 5000;                  // the pumping stops after this
  };

  static constexpr uint64_t kIntervalMs = 3600000;
  static constexpr uint64_t kRetestSpacingMs = 300000;
  static constexpr int kMaxRetests = 11;
  static constexpr long long kMaxSentBytes = 65536000;
  static constexpr int kRateMultiplier = 2;
  static constexpr int kPayloadSize = 566;

  // user, domain, password and the relay server list reserved for the test: the
  // strings of the two ZavTransport objects.
  InetConnectionType(InetConnectionTypeCallback* callback, const std::string& relay1, const std::string& relay2,
                     const std::string& relay3, const std::string& relay4, Options options);
  InetConnectionType(InetConnectionTypeCallback* callback, const std::string& relay1, const std::string& relay2,
                     const std::string& relay3, const std::string& relay4);
  ~InetConnectionType() override;

  void thread() override;
  void shutdown() override;

  // Asks for a test delayMs from now; true when refused (text in errText, 256
  // bytes, cleared first). secondsOut: signed whole seconds from the scheduled
  // start to now, written except for the two "too many"/"too soon" refusals.
  bool forceDelayedRetest(long* secondsOut, char* errText, unsigned int delayMs);
  void setConnectionType(EnConnectionType type, long bitsPerSecond);
  EnConnectionType getConnectionType();
  long getBitsPerSecond();
  // Bytes sent and received by the last test that ran.
  long long bytesMoved();
  InetConnectionTypeCallback* callback() const { return mCallback; }

  // The class of a measured rate (the table's thresholds).
  static EnConnectionType classify(long bitsPerSecond);
  static const char* typeName(EnConnectionType type);
  // Bits per second of bytes moved in elapsedMs (whole seconds, the multiplier).
  static long rateOf(long long bytes, uint64_t elapsedMs);
  // Whether bytes moved so far give the highest class however long the send
  // phase (sendPhaseMs) still runs: its rate over the phase's end (or over
  // elapsedMs, when later) is already above the last threshold.
  static bool enoughForTopClass(long long bytes, uint64_t elapsedMs, int sendPhaseMs);
  // Tests run so far (started, whatever their outcome); schedule checks made.
  int testsRun();
  int scheduleChecks();

 private:
  void runOneTest();
  uint64_t now() const;
  static void deleteTransport(std::unique_ptr<ZavTransport>& transport, const char* name);

  const std::string mRelay1;
  const std::string mRelay4;
  Options mOptions;
  InetConnectionTypeCallback* const mCallback;  // kept for the owner; never called here
  std::unique_ptr<ZavTransport> mZavTransport1;
  std::unique_ptr<ZavTransport> mZavTransport2;

  std::mutex mLock;
  EnConnectionType mConnectionType = KORVBW_CONNTYPE_128_TO_768K;  // guarded by mLock
  long mBitsPerSecond = 0;                                         // guarded by mLock
  long long mBytesMoved = 0;                                       // guarded by mLock
  bool mRetestPending = false;                                     // guarded by mLock
  uint64_t mLastRequestTime = 0;                                   // guarded by mLock
  int mRequestCount = 0;                                           // guarded by mLock
  uint64_t mLastTestTime = 0;                                      // guarded by mLock
  int mTestsRun = 0;                                               // guarded by mLock
  int mChecks = 0;                                                 // guarded by mLock
  bool mScheduleChanged = false;                                   // guarded by mLock
  std::condition_variable mWake;  // with mLock: a re-test was asked or shutdown
};

}  // namespace korvane
