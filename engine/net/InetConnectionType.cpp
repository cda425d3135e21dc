/*
 * Measures throughput by pumping a fixed text frame through two relay links pointed at each other,
 * and turns the bytes moved per second into a connection class. thread() decides under mLock when
 * a test is due, then calls runOneTest() without the lock; that sets up the relays, pumps,
 * computes the rate and hands it to setConnectionType(), which stores it and tells the media
 * engine. The whole schedule hangs on mLastTestTime: forceDelayedRetest() moves it and wakes the
 * thread. shutdown() and join() must come before the transports are deleted, since a running test
 * uses them.
 */
#include "engine/net/InetConnectionType.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/Timer.h"
#include "engine/media/MediaEngine.h"
#include "engine/net/TransportUtils.h"
#include "engine/net/ZavTransport.h"

#define VELTO_SUBSYSTEM "NET"
#include "base/Log.h"

namespace korvane {

namespace {

// The size setErr() and forceDelayedRetest() assume for the caller's error buffer; a smaller one
// would be overrun.
constexpr int kErrSize = 256;
constexpr int kReadLimit = 2048;

void setErr(char* err, const char* text) {
  if (err) std::snprintf(err, kErrSize, "%s", text);
}

// The block pumped through the relays: fixed text, kPayloadSize characters.
const std::string& payload() {
  static const std::string text = [] {
    const std::string line = "Velto connection type test: the quick brown fox jumps over the lazy dog 0123456789. ";
    std::string t;
    while (t.size() < InetConnectionType::kPayloadSize) t += line;
    // Cuts the last repetition, so the text has exactly kPayloadSize characters.
    t.resize(InetConnectionType::kPayloadSize);
    return t;
  }();
  return text;
}

// One stream packet: eight length digits, a space, the text.
std::string framedPayload() {
  // For 566 characters this is "00000566 ", nine bytes, so a whole frame is 575 bytes.
  char head[16];
  std::snprintf(head, sizeof head, "%08d ", static_cast<int>(payload().size()));
  return head + payload();
}

}  // namespace

InetConnectionType::InetConnectionType(InetConnectionTypeCallback* callback, const std::string& relay1,
                                       const std::string& relay2, const std::string& relay3,
                                       const std::string& relay4, Options options)
    : mRelay1(relay1), mRelay4(relay4), mOptions(std::move(options)), mCallback(callback) {
  // Reads mOptions, not the parameter, which has been moved from by now.
  mZavTransport1 = std::make_unique<ZavTransport>(relay1, relay2, relay3, relay4, mOptions.mediaEngine);
  mZavTransport2 = std::make_unique<ZavTransport>(relay1, relay2, relay3, relay4, mOptions.mediaEngine);
}

InetConnectionType::InetConnectionType(InetConnectionTypeCallback* callback, const std::string& relay1,
                                       const std::string& relay2, const std::string& relay3,
                                       const std::string& relay4)
    : InetConnectionType(callback, relay1, relay2, relay3, relay4, Options{}) {}

// The thread must have ended before the transports go, because runOneTest() holds references to
// both.
InetConnectionType::~InetConnectionType() {
  DebugLog(<< "~InetConnectionType(): [called]");
  shutdown();
  join();
  deleteTransport(mZavTransport1, "mZavTransport1");
  deleteTransport(mZavTransport2, "mZavTransport2");
}

void InetConnectionType::deleteTransport(std::unique_ptr<ZavTransport>& transport, const char* name) {
  if (!transport) return;
  if (!transport->isShutdown()) {
    DebugLog(<< "deleteTransport(): shutting down " << name << "...");
    transport->shutdown();
    DebugLog(<< "deleteTransport(): join " << name << "...");
    transport->join();
  }
  transport.reset();
}

// The schedule's clock, which Options may replace. runOneTest() times the pumping with the
// monotonic clock instead, so a change of this clock does not distort a rate.
uint64_t InetConnectionType::now() const {
  return mOptions.clockMs ? mOptions.clockMs() : base::Timer::getTimeMs();
}

// The upper bounds are inclusive: 128000 is still the lowest class, 128001 the next. A rate of -1
// would land in the lowest class too, so runOneTest() does not ask here after a failed test.
EnConnectionType InetConnectionType::classify(long bitsPerSecond) {
  if (bitsPerSecond <= 128000) return KORVBW_CONNTYPE_DIALUP_TO_64K;
  if (bitsPerSecond <= 384000) return KORVBW_CONNTYPE_128_TO_768K;
  if (static_cast<double>(bitsPerSecond) <= 1500000.0) return KORVBW_CONNTYPE_768K_TO_1_5MBPS;
  return KORVBW_CONNTYPE_1_5MBPS_TO_GREATER;
}

const char* InetConnectionType::typeName(EnConnectionType type) {
  switch (type) {
    case KORVBW_CONNTYPE_DIALUP_TO_64K:
      return "KORVBW_CONNTYPE_DIALUP_TO_64K";
    case KORVBW_CONNTYPE_128_TO_768K:
      return "KORVBW_CONNTYPE_128_TO_768K";
    case KORVBW_CONNTYPE_768K_TO_1_5MBPS:
      return "KORVBW_CONNTYPE_768K_TO_1_5MBPS";
    case KORVBW_CONNTYPE_1_5MBPS_TO_GREATER:
      return "KORVBW_CONNTYPE_1_5MBPS_TO_GREATER";
  }
  return "unknown";
}

long InetConnectionType::rateOf(long long bytes, uint64_t elapsedMs) {
  // Part seconds are dropped: 575000 bytes in 5400 ms count as 5 s, so 115000 bytes/s, doubled to
  // 230000, or 1840000 bits/s. Under one second the result is 0, which also avoids dividing by
  // zero.
  const long long seconds = static_cast<long long>(elapsedMs / 1000);
  if (seconds <= 0) return 0;
  const long long bytesPerSecond = (bytes / seconds) * kRateMultiplier;
  return static_cast<long>(bytesPerSecond * 8);
}

// Divides by the longest time the phase can be expected to take, so more pumping could not lower
// the class. With 5000 ms the end is 5001 ms, counted as 5 s, and the answer turns true at 468755
// bytes (93751 bytes/s, 1500016 bits/s).
bool InetConnectionType::enoughForTopClass(long long bytes, uint64_t elapsedMs, int sendPhaseMs) {
  // The phase ends in the pass after sendPhaseMs is exceeded.
  const uint64_t end = std::max<uint64_t>(elapsedMs, static_cast<uint64_t>(std::max(sendPhaseMs, 0)) + 1);
  return classify(rateOf(bytes, end)) == KORVBW_CONNTYPE_1_5MBPS_TO_GREATER;
}

int InetConnectionType::testsRun() {
  std::lock_guard<std::mutex> lock(mLock);
  return mTestsRun;
}

int InetConnectionType::scheduleChecks() {
  std::lock_guard<std::mutex> lock(mLock);
  return mChecks;
}

void InetConnectionType::thread() {
  DebugLog(<< "thread(): [called]");
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Unsigned arithmetic: should the clock read less than an hour, this wraps, and the difference
    // taken below still comes out right.
    mLastTestTime = now() - kIntervalMs;  // the first test starts at once
  }
  while (!isShutdown()) {
    bool due = false;
    {
      std::lock_guard<std::mutex> lock(mLock);
      const uint64_t t = now();
      ++mChecks;
      if (t - mLastTestTime > kIntervalMs - 1) {
        // callCount runs with mLock held, so it must not call a method of this object that takes
        // mLock.
        if (mOptions.callCount && mOptions.callCount() != 0) {
          DebugLog(<< "thread(): calls in progress. postponed bw test");
          // The next check is a full hour away. A requested re-test is put off as well and stays
          // pending, so forceDelayedRetest() refuses new requests until a test has started.
          mLastTestTime = t;
        } else {
          // Cleared when the test starts, so a request made during the test can schedule another.
          mRetestPending = false;
          mLastTestTime = t;
          ++mTestsRun;
          due = true;
        }
      }
    }
    // Runs without mLock, or the getters and forceDelayedRetest() would block for the seconds a
    // test takes.
    if (due) runOneTest();
    std::unique_lock<std::mutex> lock(mLock);
    // A re-test asked for during the test found nobody waiting to be notified; the flag sends the
    // loop back to check the new time.
    if (mScheduleChanged) {
      mScheduleChanged = false;
      continue;
    }
    // Until the next test is due (the clock's milliseconds, slept on the steady clock).
    const uint64_t t = now();
    const uint64_t dueAt = mLastTestTime + kIntervalMs;
    // A millisecond over, so that the clock has surely reached dueAt on waking.
    uint64_t waitMs = dueAt > t ? dueAt - t + 1 : 0;
    if (mOptions.loopPauseMs > 0) waitMs = std::min<uint64_t>(waitMs, static_cast<uint64_t>(mOptions.loopPauseMs));
    // The condition also covers spurious wakeups and a shutdown that came before the wait.
    mWake.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return mScheduleChanged || isShutdown(); });
    mScheduleChanged = false;
  }
  DebugLog(<< "thread(): [returning]");
}

// Without the wakeup the loop could sleep for up to an hour, and the destructor's join() would
// wait with it.
void InetConnectionType::shutdown() {
  base::ThreadIf::shutdown();
  // Taken after the flag is up, so a sleeper that has not seen it yet cannot miss the notice.
  { std::lock_guard<std::mutex> lock(mLock); }
  mWake.notify_all();
}

void InetConnectionType::runOneTest() {
  if (!ZavTransport::linkKeyProvisioned()) {
    // Nothing to measure through: the result of a test that could not run,
    // without trying the relays.
    InfoLog(<< "runOneTest(): no relay link key provisioned (" << ZavTransport::kLinkKeyProperty
            << "): bandwidth test skipped");
    // mBytesMoved is left as it was, so bytesMoved() still tells of the last test that ran.
    if (!isShutdown()) setConnectionType(KORVBW_CONNTYPE_128_TO_768K, -1);
    return;
  }
  char err[kErrSize] = {};
  char relayAddress[32] = {};
  const std::string frame = framedPayload();
  ZavTransport& t1 = *mZavTransport1;
  ZavTransport& t2 = *mZavTransport2;
  unsigned short rtp1 = 0, rtcp1 = 0, rtp2 = 0, rtcp2 = 0;
  // Carries the outcome from step to step: the transport calls return true on failure, and once
  // one fails the later setup steps and the pumping are skipped, while the cleanup below still
  // runs.
  bool setupOk = true;
  bool teardown1 = false;
  bool teardown2 = false;

  // A transport made before the link key was known is set up now.
  for (ZavTransport* t : {&t1, &t2}) {
    if (setupOk && !t->initialized() && t->init(err)) {
      ErrLog(<< "runOneTest(): error: " << err);
      setupOk = false;
    }
  }
  if (setupOk && t1.requestRelay(ZavTransport::ZavTransport_TCP, relayAddress, ZavTransport::ZavRelayType_FT, &rtp1,
                                 &rtcp1, -1, -1, err)) {
    ErrLog(<< "runOneTest(): error: " << err);
    setupOk = false;
  }
  if (setupOk) {
    // Noted as soon as the first relay is granted, so it is given back even if the second request
    // fails.
    teardown1 = true;
    char secondAddress[32] = {};
    if (t2.requestRelay(ZavTransport::ZavTransport_TCP, secondAddress, ZavTransport::ZavRelayType_FT, &rtp2,
                        &rtcp2, -1, -1, err)) {
      ErrLog(<< "runOneTest(): error: " << err);
      setupOk = false;
    } else {
      teardown2 = true;
    }
  }
  if (setupOk) {
    DebugLog(<< "runOneTest(): ZAV set destination ...");
    // The ports are crossed: each transport is aimed at the other's relay ports, so what one sends
    // arrives at the other.
    if (t1.setDestination(relayAddress, rtp2, rtcp2, "0.0.0.0", err) ||
        t2.setDestination(relayAddress, rtp1, rtcp1, "0.0.0.0", err)) {
      ErrLog(<< "runOneTest(): error: " << err);
      setupOk = false;
    }
  }
  if (setupOk) {
    DebugLog(<< "runOneTest(): ZAV open link ...");
    if (t1.openLinks(err) || t2.openLinks(err)) {
      ErrLog(<< "runOneTest(): error: " << err);
      setupOk = false;
    }
  }

  // Taken before the one-second pause, so the send phase and the usual rate include that pause;
  // sendStart leaves it out.
  const uint64_t start = base::Timer::getMonotonicMs();
  bool counted = setupOk;
  long long sent = 0;
  long long received = 0;
  uint64_t sendStart = start;
  bool certainEarly = false;
  if (setupOk) {
    waitForShutdown(1000);
    sendStart = base::Timer::getMonotonicMs();
    const int s1 = t1.rtpConnSocket();
    const int s2 = t2.rtpConnSocket();
    bool lastReadFailed = false;
    bool stop = false;
    char raw[kReadLimit + 1];
    char data[kReadLimit];
    while (!isShutdown() && !lastReadFailed && !stop) {
      for (const int s : {s1, s2}) {
        // A frame goes out whole or not at all: half a frame would put the link out of step.
        long written = 0;
        // A failed send does not end the loop, and the bytes that did go out are still counted.
        if (TransportUtils::sendFrame(s, frame.data(), static_cast<long>(frame.size()), err, 1000, &written)) {
          ErrLog(<< "runOneTest(): Error! " << err);
        }
        sent += written;
      }
      for (const int s : {s1, s2}) {
        int dataLength = 0;
        int rawLength = 0;
        const bool failed = TransportUtils::readPacket(s, data, &dataLength, raw, &rawLength, kReadLimit, err);
        if (failed) {
          ErrLog(<< "runOneTest(): Error! (2) " << err);
        } else {
          received += rawLength;
        }
        if (s == s2) lastReadFailed = failed;
      }
      if (base::Timer::getMonotonicMs() - start > static_cast<uint64_t>(mOptions.sendPhaseMs)) {
        DebugLog(<< "runOneTest(): Thats enough data. Otherwise we will clog the bandwidth! Lets quit now ...");
        stop = true;
      }
      // Only sent bytes count towards this cap. With both 575-byte frames written whole, a pass
      // adds 1150 bytes, so it takes 56988 passes to exceed it.
      if (sent > kMaxSentBytes) break;
      // Skipped once the time is up, so certainEarly stays false and the rate is taken over the
      // whole elapsed time.
      if (!stop && enoughForTopClass(sent + received, base::Timer::getMonotonicMs() - start, mOptions.sendPhaseMs)) {
        DebugLog(<< "runOneTest(): " << (sent + received) << " bytes: the highest class already, quit now ...");
        stop = true;
        certainEarly = true;
      }
    }
    if (lastReadFailed) {
      ErrLog(<< "runOneTest(): the test link failed: " << err);
      // A link that broke after moving some bytes still gives a rate; one that moved nothing
      // counts as a failed test.
      counted = sent > 0 || received > 0;
    }
  }

  long bitsPerSecond = -1;
  if (counted) {
    const uint64_t elapsed = base::Timer::getMonotonicMs() - start;
    bitsPerSecond = rateOf(sent + received, elapsed);
    if (certainEarly) {
      // The bytes came in a fraction of the phase: their rate is over the
      // sending alone, or a fast link would read as a slow one.
      const auto sendingMs = static_cast<long long>(std::max<uint64_t>(base::Timer::getMonotonicMs() - sendStart, 1));
      // 500000 bytes in 400 ms give 1250000 bytes/s, doubled and times 8: 20000000 bits/s. The
      // minimum of 1 ms above prevents a division by zero.
      bitsPerSecond = static_cast<long>((sent + received) * 1000 / sendingMs * kRateMultiplier * 8);
    }
    DebugLog(<< "runOneTest(): *********************** connection type data ***************************");
    DebugLog(<< "runOneTest(): Bytes sent/received: " << (sent + received));
    DebugLog(<< "runOneTest(): Time take to send/receive: " << elapsed);
    DebugLog(<< "runOneTest(): Txn rate determined is (bytes/sec): " << bitsPerSecond / 8);
    DebugLog(<< "runOneTest(): kv_bw_multiplier: " << kRateMultiplier);
    DebugLog(<< "runOneTest(): Txn rate determined is (bits/sec): " << bitsPerSecond);
  } else {
    ErrLog(<< "runOneTest(): Error. could not determine bandwidth quality!");
  }

  // Only relays that were granted are torn down, but the links of both transports are closed
  // however far the setup got.
  if (teardown1 && t1.teardownRelay(err)) ErrLog(<< "runOneTest(): " << err);
  if (teardown2 && t2.teardownRelay(err)) ErrLog(<< "runOneTest(): " << err);
  t1.closeLinks(err);
  t2.closeLinks(err);

  {
    std::lock_guard<std::mutex> lock(mLock);
    mBytesMoved = sent + received;
  }
  const EnConnectionType type = counted ? classify(bitsPerSecond) : KORVBW_CONNTYPE_128_TO_768K;
  DebugLog(<< "runOneTest():  Conn type is " << typeName(type) << " ... ");
  // A test cut short by shutdown must not replace the last result or make the engine reload its
  // codecs.
  if (!isShutdown()) setConnectionType(type, bitsPerSecond);

  DebugLog(<< "runOneTest(): shutdown ... ");
  // The same two transports serve the next test, so their shutdown flags are reset, but only after
  // both joins; reset earlier, a thread still running could miss the stop.
  t1.shutdown();
  t2.shutdown();
  DebugLog(<< "runOneTest(): join ... ");
  t1.join();
  t2.join();
  DebugLog(<< "runOneTest(): resetShutdownFlag ... ");
  t1.resetShutdownFlag();
  t2.resetShutdownFlag();
}

void InetConnectionType::setConnectionType(EnConnectionType type, long bitsPerSecond) {
  {
    std::lock_guard<std::mutex> lock(mLock);
    mConnectionType = type;
    mBitsPerSecond = bitsPerSecond;
  }
  // Outside mLock: the media engine reloads its codecs under its own lock, and
  // readers of this result must not wait for that.
  if (!mOptions.mediaEngine) {
    ErrLog(<< "setConnectionType(): g_pMediaEngine == NULL");
    return;
  }
  char err[kErrSize] = {};
  // The -1 of a failed test reaches the engine as the largest unsigned 64-bit value,
  // 18446744073709551615.
  if (mOptions.mediaEngine->setConnectionType(type, static_cast<unsigned long long>(static_cast<long long>(bitsPerSecond)),
                                              err)) {
    ErrLog(<< "setConnectionType(): " << err);
  }
}

// Locks separately from getBitsPerSecond(), so a class and a rate read one after the other may
// come from different tests.
EnConnectionType InetConnectionType::getConnectionType() {
  std::lock_guard<std::mutex> lock(mLock);
  return mConnectionType;
}

// 0 until the first result, -1 after a failed test.
long InetConnectionType::getBitsPerSecond() {
  std::lock_guard<std::mutex> lock(mLock);
  return mBitsPerSecond;
}

long long InetConnectionType::bytesMoved() {
  std::lock_guard<std::mutex> lock(mLock);
  return mBytesMoved;
}

bool InetConnectionType::forceDelayedRetest(long* secondsOut, char* errText, unsigned int delayMs) {
  if (errText) std::memset(errText, 0, kErrSize);
  std::lock_guard<std::mutex> lock(mLock);
  const uint64_t t = now();
  // Uses signed arithmetic because a start in the future gives a negative number: a request
  // granted with a delay of 60000 ms reports -60.
  const auto secondsToStart = [&] {
    if (secondsOut) {
      *secondsOut = static_cast<long>((static_cast<long long>(t) - static_cast<long long>(mLastTestTime) -
                                       static_cast<long long>(kIntervalMs)) /
                                      1000);
    }
  };
  if (isShutdown()) {
    DebugLog(<< "forceDelayedRetest(): bandwidth test thread not running ...");
    setErr(errText, "sorry, bandwidth test cannot be performed at this time");
    secondsToStart();
    return true;
  }
  if (mRetestPending) {
    setErr(errText, "wait for the previously requested test to finish ...");
    secondsToStart();
    return true;
  }
  // The count check keeps the initial mLastRequestTime of 0 from passing for a real request.
  // Exactly 300000 ms after the last one is still too soon; 300001 is enough.
  if (mRequestCount > 0 && t - mLastRequestTime <= kRetestSpacingMs) {
    setErr(errText, mRequestCount > kMaxRetests - 1 ? "too many bandwidth requests ..."
                                                    : "bandwidth test request too soon ...");
    return true;
  }
  // Nothing lowers mRequestCount, so after 11 granted requests this refusal lasts for the object's
  // life. Refused requests are not counted.
  if (mRequestCount > kMaxRetests - 1) {
    setErr(errText, "too many bandwidth requests ...");
    return true;
  }
  mRetestPending = true;
  mLastRequestTime = t;
  ++mRequestCount;
  // Back-dates the last test so that the ordinary hourly check in thread() comes due delayMs from
  // now, without a second timer. This replaces the hourly start that was planned.
  mLastTestTime = t + delayMs - kIntervalMs;
  mScheduleChanged = true;
  mWake.notify_all();
  // Must follow the change of mLastTestTime, or it would report the old start.
  secondsToStart();
  return false;
}

}  // namespace korvane
