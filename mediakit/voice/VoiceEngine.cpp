/*
 * Runs the voice engine: keeps the channel map, drives the audio devices and passes API calls on
 * to the channel they name. Microphone frames enter at recordedData, go through voice processing
 * and become RTP packets in a fixed ring, which SendThread, or the audio thread when the engine
 * has no threads, drains into the transports. needPlayoutData works the other way, summing the
 * channels into the speaker buffer and showing the result to the processing as the far end.
 * RtcpThread ticks the report timers while a channel has a transport. Channel map and devices have
 * separate locks, and init() must come before a channel can be created.
 */
#include "mediakit/voice/VoiceEngine.h"

#define VELTO_SUBSYSTEM "MEDIAKIT"

#include <srtp2/srtp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>

#include "base/Lock.h"
#include "base/Log.h"
#include "base/ThreadIf.h"
#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/AudioProcessing.h"
#include "mediakit/voice/RtpPacket.h"
#include "mediakit/voice/SampleOps.h"
#include "mediakit/voice/SrtpSession.h"
#include "mediakit/voice/VoiceChannel.h"
#include "mediakit/voice/VoiceMedia.h"

namespace mediakit {

namespace {
// Per thread, so a caller reads its own last failure and not one raised meanwhile on another
// thread.
thread_local int tLastError = 0;
// The ring is shared by the engine's channels: with five of them sending 20 ms packets it holds
// about 2 s.
constexpr std::size_t kMaxQueuedPackets = 500;  // 10 s of 20 ms packets
}  // namespace

// Finished RTP packets on their way from the audio thread to the transports: a
// ring of slots made once, so the audio thread never allocates for them. When
// the ring is full the oldest packet goes.
class SendQueue {
 public:
  static constexpr std::size_t kMaxBytes = kRtpHeaderSize + kMaxPacketSize + SrtpSession::kMaxTrailer;
  struct Item {
    // Shared ownership: a deleted channel stays alive until its last queued packet is popped or
    // dropped.
    std::shared_ptr<VoiceChannel> channel;
    std::size_t length = 0;
    std::array<uint8_t, kMaxBytes> data;
  };

  SendQueue() : mItems(std::make_unique<Item[]>(kMaxQueuedPackets)) {}

  // Copies the packet in but wakes nobody; recordedData calls wake() once, after all channels have
  // pushed.
  void push(const std::shared_ptr<VoiceChannel>& channel, const uint8_t* data, std::size_t length) {
    // Returns before noteQueued, so a refused packet leaves the channel's outstanding count
    // balanced.
    if (length > kMaxBytes) return;
    std::lock_guard<std::mutex> lock(mMutex);
    if (mCount == kMaxQueuedPackets) {
      // Nobody will pop the evicted packet, so its channel's outstanding count has to come down
      // here.
      mItems[mHead].channel->noteUnqueued();
      mItems[mHead].channel.reset();
      mHead = (mHead + 1) % kMaxQueuedPackets;
      --mCount;
    }
    // The first free slot, wrapped: with mHead 498 and mCount 3 the slots 498, 499 and 0 are
    // taken, and the new packet goes to 1.
    Item& item = mItems[(mHead + mCount) % kMaxQueuedPackets];
    // Counted while the queue is locked, so no pop can finish with the packet before it has been
    // counted.
    channel->noteQueued();
    item.channel = channel;
    item.length = length;
    std::memcpy(item.data.data(), data, length);
    ++mCount;
  }
  // Needs no lock: push changed mCount under mMutex, so a waiter has either seen the packet or is
  // already asleep and gets the signal.
  void wake() { mWake.notify_one(); }
  // The oldest packet into `out`; false when there is none. With `wait`, waits
  // for one (no deadline: an idle engine must not wake) or for stop().
  bool pop(Item& out, bool wait = false) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (wait) {
      mWaiting = true;
      // The predicate covers spurious wake-ups. Packets still queued after stop() are handed out
      // too; it is the caller's loop that ends on shutdown.
      mWake.wait(lock, [this] { return mCount > 0 || mStopped; });
      mWaiting = false;
    }
    // Reached with an empty ring either without `wait` or after stop().
    if (mCount == 0) return false;
    Item& item = mItems[mHead];
    // The move empties the slot, so the ring no longer keeps the channel alive. The outstanding
    // count stays up, because the packet has yet to be handed over.
    out.channel = std::move(item.channel);
    out.length = item.length;
    // Only the used bytes are copied, not the whole slot.
    std::memcpy(out.data.data(), item.data.data(), item.length);
    mHead = (mHead + 1) % kMaxQueuedPackets;
    --mCount;
    return true;
  }
  // Undoes an earlier stop(), so the queue serves again after the engine is terminated and
  // initialised anew; otherwise a waiting pop would return at once and its thread would spin.
  void start() {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopped = false;
  }
  // Wakes the waiting pop for good.
  void stop() {
    {
      // Set under the mutex, so a pop that has just tested its predicate cannot fall asleep after
      // missing the change.
      std::lock_guard<std::mutex> lock(mMutex);
      mStopped = true;
    }
    mWake.notify_all();
  }
  // May still read true for a moment after a push, until the woken thread has the mutex again.
  bool waiting() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mWaiting;
  }
  // Drops what is left, uncounting each packet as an eviction does; terminate() calls it once the
  // send thread is gone.
  void clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    for (; mCount > 0; --mCount, mHead = (mHead + 1) % kMaxQueuedPackets) {
      mItems[mHead].channel->noteUnqueued();
      mItems[mHead].channel.reset();
    }
  }

 private:
  std::mutex mMutex;
  std::condition_variable mWake;
  std::unique_ptr<Item[]> mItems;  // guarded by mMutex
  std::size_t mHead = 0;           // guarded by mMutex
  std::size_t mCount = 0;          // guarded by mMutex
  bool mStopped = false;           // guarded by mMutex
  bool mWaiting = false;           // guarded by mMutex
};

// Hands queued RTP packets to the channels' transports, so a slow transport
// never holds up the audio thread.
class SendThread : public base::ThreadIf {
 public:
  explicit SendThread(SendQueue& queue) : mQueue(queue) { mQueue.start(); }
  ~SendThread() override {
    // The flag goes first, so the thread finds it set when stop() wakes it; without stop() the
    // join would hang on a pop that has no deadline. Joining here keeps thread() from running on a
    // half-destroyed object.
    shutdown();
    mQueue.stop();
    join();
  }
  void thread() override {
    // One buffer for the life of the thread, refilled by each pop.
    auto item = std::make_unique<SendQueue::Item>();
    while (!isShutdown()) {
      // False comes after stop(), so going round again tests the shutdown flag.
      if (!mQueue.pop(*item, true)) continue;
      item->channel->deliverRtp(item->data.data(), item->length);
      // Let go before the next wait, which can last indefinitely and would keep a deleted channel
      // alive all that time.
      item->channel.reset();
    }
  }

 private:
  SendQueue& mQueue;
};

// Wakes the RTCP thread when a channel gets a transport; made with the engine,
// so a transport set while the thread starts or stops is never lost.
class RtcpSignal {
 public:
  // The empty locked block matters: what `ready` and `stop` read changes outside this mutex.
  // Passing through it means a waiter that has just found both false is asleep before the
  // notification, and so receives it.
  void wake() {
    { std::lock_guard<std::mutex> lock(mMutex); }
    mWake.notify_all();
  }
  bool idle() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mIdle;
  }
  // Until `ready` or `stop` holds; `ready` and `stop` are read under the signal's mutex.
  template <typename Ready, typename Stop>
  void waitFor(Ready ready, Stop stop) {
    std::unique_lock<std::mutex> lock(mMutex);
    // `ready` takes the engine's channel lock while this mutex is held, so whoever calls wake()
    // must not hold the channel lock, or the two could deadlock. Returning here leaves mIdle false
    // while there is work.
    if (stop() || ready()) return;
    mIdle = true;
    mWake.wait(lock, [&] { return stop() || ready(); });
    mIdle = false;
  }

 private:
  std::mutex mMutex;  // taken before the engine's channel lock
  std::condition_variable mWake;
  bool mIdle = false;  // guarded by mMutex
};

// Runs the RTCP timers every 20 ms while a channel has a transport; with none
// it sleeps until one is set or it is shut down.
class RtcpThread : public base::ThreadIf {
 public:
  RtcpThread(VoiceEngine& engine, RtcpSignal& signal) : mEngine(engine), mSignal(signal) {}
  ~RtcpThread() override {
    shutdown();
    join();
  }
  void shutdown() override {
    // The flag before the wake: the sleeper tests isShutdown() when woken and would go back to
    // sleep if it were not set yet.
    base::ThreadIf::shutdown();
    mSignal.wake();
  }
  void thread() override {
    for (;;) {
      // Returns at once while a channel has a transport, so the 20 ms wait below sets the pace.
      // After a shutdown it also returns, and that wait then ends the thread.
      mSignal.waitFor([this] { return mEngine.hasTransportedChannel(); }, [this] { return isShutdown(); });
      if (waitForShutdown(20)) return;
      mEngine.runRtcpTimers();
    }
  }

 private:
  VoiceEngine& mEngine;
  RtcpSignal& mSignal;
};

// Level 0-9 of the loudest sample over the last 100 ms.
class VoiceEngine::LevelMeter {
 public:
  // The window is ten calls, which makes 100 ms when each call brings a 10 ms frame. The published
  // level holds still in between.
  void update(const int16_t* samples, std::size_t count) {
    mPeak = std::max(mPeak, sampleops::peakMagnitude(samples, count));
    if (++mFrames >= 10) {
      // Indexed by the peak in thousands: a peak of 12500 gives index 12 and level 6, 20000 gives
      // level 8, and from 22000 on it is 9. Below 1000 the level is 0. The 34 entries cover
      // indexes 0 to 33, the cap applied below.
      static constexpr int kSteps[] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                       7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
      // Relaxed is enough: readers want the number alone, and no other data is published with it.
      mLevel.store(kSteps[std::min(mPeak / 1000, 33)], std::memory_order_relaxed);
      mPeak = 0;
      mFrames = 0;
    }
  }
  int level() const { return mLevel.load(std::memory_order_relaxed); }

 private:
  int mPeak = 0;    // audio thread only
  int mFrames = 0;  // audio thread only
  std::atomic<int> mLevel{0};
};

// Builds the parts only. Devices and threads come with init(), and the queue and signal made here
// serve each later init() after a terminate().
VoiceEngine::VoiceEngine(VoiceEngineOptions options)
    : mClock(options.clock ? *options.clock : SystemClock::instance()),
      mOptions(options),
      mSendQueue(std::make_unique<SendQueue>()),
      mRtcpSignal(std::make_unique<RtcpSignal>()),
      mMedia(std::make_unique<VoiceMedia>()),
      mProcessing(std::make_unique<AudioProcessing>()),
      mInputLevel(std::make_unique<LevelMeter>()),
      mOutputLevel(std::make_unique<LevelMeter>()) {}

// Harmless after an explicit terminate(), which returns early once the engine is not initialised.
VoiceEngine::~VoiceEngine() { terminate(); }

VoiceEngine& VoiceEngine::processEngine() {
  // Never deleted, so no static destructor tears the engine down at process exit while other
  // threads may still be using it.
  static VoiceEngine* engine = new VoiceEngine();
  return *engine;
}

std::error_code VoiceEngine::fail(std::error_code ec) const {
  // A success leaves the earlier error standing, so lastError() means something only after a call
  // that failed. The number is kept without its category.
  if (ec) tLastError = ec.value();
  return ec;
}

int VoiceEngine::lastError() const { return tLastError; }

std::string VoiceEngine::version() const {
  return std::string("mediakit voice 1.0 (PCMU, PCMA, GSM, speex 8/16 kHz, L16, telephone-event, CN; ") +
         srtp_get_version_string() + ")";
}

std::error_code VoiceEngine::init() { return init(AudioDeviceModule::create()); }

std::error_code VoiceEngine::init(std::unique_ptr<AudioDeviceModule> devices) {
  {
    // Claimed under the write lock, so of two concurrent calls one does the work. The other
    // reports success, and the devices passed to it are destroyed unused.
    base::WriteLock lock(mChannelsLock);
    if (mInitialized) return {};
    mInitialized = true;
  }
  {
    base::Lock lock(mDeviceMutex);
    mDevices = std::move(devices);
    // From here on the devices may call recordedData and needPlayoutData. A null module is
    // accepted: channels still work, and the device calls answer kNoDeviceLayer.
    if (mDevices) mDevices->registerAudioTransport(this);
  }
  // Here rather than in a call's set-up, which would wait for it.
  if (!SrtpSession::initLibrary()) WarningLog(<< "libsrtp did not start: SRTP set-ups will fail");
  // Without own threads recordedData delivers the packets itself, and RTCP timers run only when
  // runRtcpTimers is called from elsewhere.
  if (mOptions.ownThreads) {
    mSendThread = std::make_unique<SendThread>(*mSendQueue);
    mSendThread->run();
    mRtcpThread = std::make_unique<RtcpThread>(*this, *mRtcpSignal);
    mRtcpThread->run();
  }
  InfoLog(<< "voice engine started: " << version());
  return {};
}

std::error_code VoiceEngine::terminate() {
  {
    // Held for the test only; the tear-down below must run without it until the threads are
    // joined.
    base::ReadLock lock(mChannelsLock);
    if (!mInitialized) return {};
  }
  {
    base::Lock lock(mDeviceMutex);
    if (mDevices) {
      // Devices go first, so that no new microphone frame fills the send queue while the rest is
      // taken down.
      mDevices->stopRecording();
      mDevices->stopPlayout();
      mDevices->registerAudioTransport(nullptr);
      mDevices.reset();
    }
  }
  // The threads are joined here, without the channel lock: the RTCP thread takes that lock itself,
  // and joining it under a write lock would deadlock.
  mRtcpThread.reset();
  mSendThread.reset();
  // Packets the send thread left behind; dropping them also releases their hold on the channels.
  mSendQueue->clear();
  mMedia->stopRecording();
  base::WriteLock lock(mChannelsLock);
  for (auto& [id, channel] : mChannels) {
    // An API call on another thread may still hold the channel, so removing it from the map is not
    // enough to keep it off the transport.
    channel->setTransport(nullptr);
    mMedia->resetChannel(id);
  }
  mChannels.clear();
  mInitialized = false;
  return {};
}

bool VoiceEngine::initialized() const {
  base::ReadLock lock(mChannelsLock);
  return mInitialized;
}

// Returns a counted reference and lets the lock go, so callers work on the channel without
// blocking the map, and a concurrent deleteChannel cannot free it under them.
std::shared_ptr<VoiceChannel> VoiceEngine::find(int channel) const {
  base::ReadLock lock(mChannelsLock);
  const auto found = mChannels.find(channel);
  return found == mChannels.end() ? nullptr : found->second;
}

// ------------------------------------------------------------------ channels

std::error_code VoiceEngine::createChannel(int& channel) {
  base::WriteLock lock(mChannelsLock);
  if (!mInitialized) return fail(VoiceError::kNotInitialized);
  // The lowest free number, so numbers are reused: with 0, 1 and 3 taken the next is 2. Reaching
  // kMaxChannels therefore means that all are in use.
  int id = 0;
  while (mChannels.count(id) != 0) ++id;
  if (id >= kMaxChannels) return fail(VoiceError::kTooManyChannels);
  // The channel counts in microseconds: 5000 ms becomes 5000000.
  auto created = std::make_shared<VoiceChannel>(id, mClock, mOptions.rtcpIntervalMs * 1000);
  // Before the channel enters the map, so the audio thread never meets it without its tap.
  created->setMediaTap(mMedia->tap(id));
  mChannels[id] = std::move(created);
  channel = id;
  return {};
}

std::error_code VoiceEngine::deleteChannel(int channel) {
  std::shared_ptr<VoiceChannel> removed;
  {
    base::WriteLock lock(mChannelsLock);
    if (!mInitialized) return fail(VoiceError::kNotInitialized);
    const auto found = mChannels.find(channel);
    if (found == mChannels.end()) return fail(VoiceError::kInvalidChannel);
    // Keeps the channel alive past the lock. Detaching the transport can wait for a hand-over in
    // progress, and doing that under the write lock would hold up the audio thread.
    removed = found->second;
    mChannels.erase(found);
    mMedia->resetChannel(channel);  // before the number can be handed out again
  }
  // Packets still queued for it go nowhere.
  removed->setTransport(nullptr);
  removed.reset();
  // Stops a device that only this channel needed. An error concerns the devices; the channel is
  // gone either way.
  return fail(updateDevices());
}

std::vector<int> VoiceEngine::channels() const {
  base::ReadLock lock(mChannelsLock);
  std::vector<int> ids;
  for (const auto& [id, channel] : mChannels) ids.push_back(id);
  return ids;
}

// -------------------------------------------------------------------- codecs

std::vector<CodecInst> VoiceEngine::codecs() const { return supportedCodecs(); }

// Declares `var` and may return from the caller, so it belongs at function scope, not under an
// unbraced if. The reference in `var` keeps the channel alive until the method returns.
#define VOICE_CHANNEL_OR_FAIL(var, id)                              \
  auto var = find(id);                                              \
  if (!var) return fail(initialized() ? VoiceError::kInvalidChannel \
                                      : VoiceError::kNotInitialized)

std::error_code VoiceEngine::setSendCodec(int channel, const CodecInst& codec) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  return fail(ch->setSendCodec(codec));
}

std::error_code VoiceEngine::sendCodec(int channel, CodecInst& codec) const {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  codec = ch->sendCodec();
  return {};
}

std::error_code VoiceEngine::setReceivePayloadType(int channel, const CodecInst& codec) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  return fail(ch->setReceivePayloadType(codec));
}

std::error_code VoiceEngine::setSendCodecAuto(int channel, bool enable) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  // Switching it off succeeds, since it is never on.
  return enable ? fail(VoiceError::kNotSupported) : std::error_code{};
}

std::error_code VoiceEngine::setVad(int channel, bool on) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  ch->setVad(on);
  return {};
}

std::error_code VoiceEngine::setCnPayloadType(int channel, int payloadType, int clockRate) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  return fail(ch->setCnPayloadType(payloadType, clockRate));
}

std::error_code VoiceEngine::setDtmfPayloadType(int channel, int payloadType) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  return fail(ch->setDtmfPayloadType(payloadType));
}

std::error_code VoiceEngine::setDtmfFeedback(bool on) {
  base::WriteLock lock(mChannelsLock);
  if (!mInitialized) return fail(VoiceError::kNotInitialized);
  // One setting for the whole engine, guarded by the channel lock; sendDtmf reads it for each
  // tone.
  mDtmfFeedback = on;
  return {};
}

std::error_code VoiceEngine::sendDtmf(int channel, int event, bool inBand, int lengthMs, int attenuationDb) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  bool feedback = false;
  {
    // Copied out in a short block, so the map lock is not held while the channel takes its own.
    base::ReadLock lock(mChannelsLock);
    feedback = mDtmfFeedback;
  }
  return fail(ch->queueDtmf(event, inBand, lengthMs, attenuationDb, feedback));
}

void VoiceEngine::setTelephoneEventObserver(TelephoneEventObserver* observer) {
  // Callbacks run under this mutex, so a change waits for one in progress on another thread, after
  // which the former observer is not called again.
  base::Lock lock(mObserverMutex);
  mEventObserver = observer;
}

void VoiceEngine::setReceivedAudioObserver(ReceivedAudioObserver* observer) {
  base::Lock lock(mObserverMutex);
  mAudioObserver = observer;
  // A lock-free mirror of the pointer, so receivedRtp can skip the packet copy without taking the
  // mutex when nobody listens.
  mAudioObserved = observer != nullptr;
}

// ----------------------------------------------------------- voice processing

std::error_code VoiceEngine::setEchoCancellation(int mode) { return fail(mProcessing->setEchoMode(mode)); }
int VoiceEngine::echoCancellation() const { return mProcessing->echoMode(); }

std::error_code VoiceEngine::setGainControl(bool on) {
  mProcessing->setGainControl(on);
  return {};
}

bool VoiceEngine::gainControl() const { return mProcessing->gainControl(); }

std::error_code VoiceEngine::setNoiseSuppression(bool on) {
  mProcessing->setNoiseSuppression(on);
  return {};
}

bool VoiceEngine::noiseSuppression() const { return mProcessing->noiseSuppression(); }

std::error_code VoiceEngine::setNoiseSuppressionLevel(int level) { return fail(mProcessing->setNoiseLevel(level)); }
int VoiceEngine::noiseSuppressionLevel() const { return mProcessing->noiseLevel(); }

// ---------------------------------------------------------------------- RTCP

std::error_code VoiceEngine::setRtcp(int channel, bool on) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  ch->setRtcp(on);
  return {};
}

std::error_code VoiceEngine::setRtcpCname(int channel, const std::string& cname) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  // RTCP carries the length of a CNAME in one byte, hence 255.
  if (cname.empty() || cname.size() > 255) return fail(VoiceError::kInvalidArgument);
  ch->setCname(cname);
  return {};
}

std::error_code VoiceEngine::remoteCname(int channel, std::string& cname) const {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  cname = ch->remoteCname();
  return {};
}

std::error_code VoiceEngine::statistics(int channel, ChannelStatistics& stats) const {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  stats = ch->statistics();
  return {};
}

std::error_code VoiceEngine::playoutDelayMs(int channel, int& delayMs) const {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  delayMs = ch->playoutDelayMs();
  return {};
}

void VoiceEngine::runRtcpTimers() {
  // On the stack: the timer runs every 20 ms, and most runs send nothing.
  std::array<std::shared_ptr<VoiceChannel>, kMaxChannels> all;
  // The array cannot overflow, because createChannel hands out numbers below kMaxChannels.
  // Collecting references first lets the sending below run without the map lock, however slow a
  // transport is.
  std::size_t count = 0;
  {
    base::ReadLock lock(mChannelsLock);
    for (const auto& [id, channel] : mChannels) all[count++] = channel;
  }
  for (const auto& channel : std::span(all.data(), count)) {
    // Asked first, so that no report is made which could not be sent.
    if (!channel->hasTransport()) continue;
    const std::vector<uint8_t> packet = channel->makeRtcpIfDue();
    if (!packet.empty()) channel->deliverRtcp(packet);
  }
}

// ---------------------------------------------------------- send and playout

std::error_code VoiceEngine::updateDevices() {
  // Serialised, so that two channels starting and stopping at once cannot leave
  // the devices in the state the earlier of them saw.
  base::Lock update(mUpdateMutex);
  // The wanted state is worked out afresh from all channels: record if one is sending, play if one
  // is playing. Callers change their channel first and then call this.
  bool wantRecording = false;
  bool wantPlayout = false;
  {
    // Released before the devices are touched, since the audio callbacks take this lock as well.
    base::ReadLock lock(mChannelsLock);
    for (const auto& [id, channel] : mChannels) {
      wantRecording = wantRecording || channel->sending();
      wantPlayout = wantPlayout || channel->playing();
    }
  }
  base::Lock lock(mDeviceMutex);
  // Having no devices counts as success, so sending and playout can start without them.
  if (!mDevices) return {};
  std::error_code ec;
  bool started = false;
  // Acts only on a difference, so a repeated call changes nothing. A failed start does not keep
  // the playout side from being handled.
  if (wantRecording && !mDevices->recording()) {
    if (!mDevices->startRecording()) ec = VoiceError::kDeviceStartFailed;
    started = true;
  } else if (!wantRecording && mDevices->recording()) {
    mDevices->stopRecording();
  }
  if (wantPlayout && !mDevices->playing()) {
    if (!mDevices->startPlayout()) ec = VoiceError::kDeviceStartFailed;
    started = true;
  } else if (!wantPlayout && mDevices->playing()) {
    mDevices->stopPlayout();
  }
  // The echo reaches the microphone at another place against the speaker frames now.
  if (started) mProcessing->restartPairing();
  return ec;
}

std::error_code VoiceEngine::startSend(int channel) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  if (!ch->hasTransport()) return fail(VoiceError::kNoTransport);
  if (auto ec = ch->startSend()) return fail(ec);
  if (auto ec = updateDevices()) {
    // Rolls back: with the channel stopped, the second update returns the devices to what the
    // other channels need. Its result is ignored, so the caller gets the first error.
    ch->stopSend();
    updateDevices();
    return fail(ec);
  }
  return {};
}

std::error_code VoiceEngine::stopSend(int channel) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  // Can block while queued packets drain, up to the channel's flush limit. It must precede
  // updateDevices, which asks the channel whether it is sending.
  ch->stopSend();
  return fail(updateDevices());
}

std::error_code VoiceEngine::startPlayout(int channel) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  ch->startPlayout();
  if (auto ec = updateDevices()) {
    // The same rollback as in startSend.
    ch->stopPlayout();
    updateDevices();
    return fail(ec);
  }
  return {};
}

std::error_code VoiceEngine::stopPlayout(int channel) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  ch->stopPlayout();
  return fail(updateDevices());
}

bool VoiceEngine::sending(int channel) const {
  // An unknown channel simply reads as not sending, and no error is recorded.
  auto ch = find(channel);
  return ch && ch->sending();
}

bool VoiceEngine::playing(int channel) const {
  auto ch = find(channel);
  return ch && ch->playing();
}

std::error_code VoiceEngine::setMicMute(int channel, bool mute) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  ch->setMute(mute);
  return {};
}

std::error_code VoiceEngine::micMuted(int channel, bool& mute) const {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  mute = ch->muted();
  return {};
}

std::error_code VoiceEngine::setOutputVolumeScale(int channel, float scale) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
  if (!(scale >= 0.0f && scale <= 2.0f)) return fail(VoiceError::kInvalidArgument);
  ch->setVolumeScale(scale);
  return {};
}

std::error_code VoiceEngine::outputVolumeScale(int channel, float& scale) const {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  scale = ch->volumeScale();
  return {};
}

std::error_code VoiceEngine::setAudioHook(int channel, ChannelAudioHook* hook) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  ch->setAudioHook(hook);
  return {};
}

// ------------------------------------------------------------------- network

std::error_code VoiceEngine::setTransport(int channel, Transport* transport) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  ch->setTransport(transport);
  // After the transport is in place, so the woken RTCP thread finds it. Removing one needs no
  // wake: the thread notices on its next round.
  if (transport) mRtcpSignal->wake();
  return {};
}

bool VoiceEngine::hasTransportedChannel() const {
  base::ReadLock lock(mChannelsLock);
  return std::any_of(mChannels.begin(), mChannels.end(), [](const auto& entry) { return entry.second->hasTransport(); });
}

bool VoiceEngine::threadsIdle() const {
  // True when both threads sleep without a deadline; false when the engine runs without its own
  // threads. The two are read one after the other, not as one snapshot.
  return mSendQueue->waiting() && mRtcpSignal->idle();
}

std::error_code VoiceEngine::receivedRtp(int channel, const void* data, std::size_t length) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  std::optional<ReceivedAudioPacket> audio;
  // The relaxed read is only a hint on whether to copy the packet; the observer pointer is tested
  // again under its mutex before use.
  const std::error_code ec = ch->receiveRtp(static_cast<const uint8_t*>(data), length,
                                            mAudioObserved.load(std::memory_order_relaxed) ? &audio : nullptr);
  if (audio) {
    base::Lock lock(mObserverMutex);
    if (mAudioObserver) mAudioObserver->onReceivedAudio(channel, *audio);
  }
  // Events are told outside the channel's lock.
  TelephoneEvent events[4];
  // Drains in batches of four: six waiting events take three calls, returning 4, 2 and 0. This
  // happens even when the packet was refused, and without an observer the events are discarded.
  for (std::size_t n; (n = ch->takeTelephoneEvents(events, std::size(events))) > 0;) {
    base::Lock lock(mObserverMutex);
    for (std::size_t i = 0; i < n && mEventObserver; ++i) mEventObserver->onTelephoneEvent(channel, events[i]);
  }
  return fail(ec);
}

std::error_code VoiceEngine::receivedRtcp(int channel, const void* data, std::size_t length) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  return fail(ch->receiveRtcp(static_cast<const uint8_t*>(data), length));
}

std::error_code VoiceEngine::enableSrtpSend(int channel, const SrtpParams& params) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  return fail(ch->enableSrtp(SrtpSession::Direction::kSend, params));
}

std::error_code VoiceEngine::enableSrtpReceive(int channel, const SrtpParams& params) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  return fail(ch->enableSrtp(SrtpSession::Direction::kReceive, params));
}

std::error_code VoiceEngine::disableSrtpSend(int channel) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  ch->disableSrtp(SrtpSession::Direction::kSend);
  return {};
}

std::error_code VoiceEngine::disableSrtpReceive(int channel) {
  VOICE_CHANNEL_OR_FAIL(ch, channel);
  ch->disableSrtp(SrtpSession::Direction::kReceive);
  return {};
}

// ------------------------------------------------------------------- devices

#define VOICE_DEVICES_OR_FAIL()                                   \
  if (!initialized()) return fail(VoiceError::kNotInitialized);   \
  base::Lock deviceLock(mDeviceMutex);                            \
  if (!mDevices) return fail(VoiceError::kNoDeviceLayer)

std::error_code VoiceEngine::recordingDevices(std::vector<AudioDeviceInfo>& devices) const {
  // Holds mDeviceMutex until the method returns, so terminate() cannot remove the devices halfway.
  // The same goes for the other device methods.
  VOICE_DEVICES_OR_FAIL();
  devices = mDevices->recordingDevices();
  return {};
}

std::error_code VoiceEngine::playoutDevices(std::vector<AudioDeviceInfo>& devices) const {
  VOICE_DEVICES_OR_FAIL();
  devices = mDevices->playoutDevices();
  return {};
}

std::error_code VoiceEngine::setSoundDevices(int recordingIndex, int playoutIndex) {
  VOICE_DEVICES_OR_FAIL();
  // Remembered so that running streams can be stopped for the switch and resumed afterwards.
  const bool wasRecording = mDevices->recording();
  const bool wasPlaying = mDevices->playing();
  if (wasRecording) mDevices->stopRecording();
  if (wasPlaying) mDevices->stopPlayout();
  std::error_code ec;
  // If the recording device is refused the playout device is not tried; if only the second fails,
  // the first choice is not undone.
  if (!mDevices->setRecordingDevice(recordingIndex) || !mDevices->setPlayoutDevice(playoutIndex)) {
    ec = VoiceError::kDeviceNotFound;
  }
  // Restarted even after a failed selection, so running calls keep their audio if they can. A
  // failed start replaces kDeviceNotFound in the result.
  if (wasRecording && !mDevices->startRecording()) ec = VoiceError::kDeviceStartFailed;
  if (wasPlaying && !mDevices->startPlayout()) ec = VoiceError::kDeviceStartFailed;
  return fail(ec);
}

std::error_code VoiceEngine::setSoundDevices(const std::string& recordingName, const std::string& playoutName) {
  VOICE_DEVICES_OR_FAIL();
  const bool wasRecording = mDevices->recording();
  const bool wasPlaying = mDevices->playing();
  if (wasRecording) mDevices->stopRecording();
  if (wasPlaying) mDevices->stopPlayout();
  std::error_code ec;
  // Short-circuits as the index form does: a refused recording name leaves the playout device
  // untouched.
  if (!mDevices->setRecordingDevice(recordingName) || !mDevices->setPlayoutDevice(playoutName)) {
    ec = VoiceError::kDeviceNotFound;
  }
  if (wasRecording && !mDevices->startRecording()) ec = VoiceError::kDeviceStartFailed;
  if (wasPlaying && !mDevices->startPlayout()) ec = VoiceError::kDeviceStartFailed;
  return fail(ec);
}

std::error_code VoiceEngine::checkAudioAvailable(bool playout, bool recording) {
  VOICE_DEVICES_OR_FAIL();
  // Playout is tested first, so with both missing the caller hears about the output.
  if (playout && !mDevices->playoutAvailable()) return fail(VoiceError::kAudioOutputUnavailable);
  if (recording && !mDevices->recordingAvailable()) return fail(VoiceError::kAudioInputUnavailable);
  return {};
}

std::error_code VoiceEngine::setSpeakerVolume(unsigned volume) {
  VOICE_DEVICES_OR_FAIL();
  // Volumes run from 0 to 255; being unsigned, only the upper end needs a test.
  if (volume > 255) return fail(VoiceError::kInvalidArgument);
  return mDevices->setSpeakerVolume(volume) ? std::error_code{} : fail(VoiceError::kDeviceSettingFailed);
}

std::error_code VoiceEngine::speakerVolume(unsigned& volume) const {
  VOICE_DEVICES_OR_FAIL();
  volume = mDevices->speakerVolume();
  return {};
}

std::error_code VoiceEngine::setMicVolume(unsigned volume) {
  VOICE_DEVICES_OR_FAIL();
  if (volume > 255) return fail(VoiceError::kInvalidArgument);
  return mDevices->setMicVolume(volume) ? std::error_code{} : fail(VoiceError::kDeviceSettingFailed);
}

std::error_code VoiceEngine::micVolume(unsigned& volume) const {
  VOICE_DEVICES_OR_FAIL();
  volume = mDevices->micVolume();
  return {};
}

int VoiceEngine::inputLevel() const { return mInputLevel->level(); }
int VoiceEngine::outputLevel() const { return mOutputLevel->level(); }

// ------------------------------------------------------------------- audio

void VoiceEngine::recordedData(const int16_t* samples, std::size_t count) {
  if (samples == nullptr || count == 0) return;
  // Measured before processing, so the meter shows what the microphone delivered.
  mInputLevel->update(samples, count);
  // Echo cancellation, gain control and noise suppression work on a copy.
  int16_t processed[kDeviceFrameSamples * 4];
  // The buffer holds four device frames; a longer block goes on unprocessed rather than
  // overflowing it.
  if (count <= std::size(processed)) {
    std::memcpy(processed, samples, count * sizeof(int16_t));
    mProcessing->nearEnd(processed, count);
    // From here on the media tap and the channels see the processed copy.
    samples = processed;
  }
  mMedia->onMicrophoneFrame(samples, count);
  // Packets go into the send queue, never to a transport under the channel map lock.
  struct ToQueue : RtpPacketSink {
    SendQueue& queue;
    const std::shared_ptr<VoiceChannel>* channel = nullptr;
    explicit ToQueue(SendQueue& q) : queue(q) {}
    void onRtpPacket(const uint8_t* data, std::size_t length) override { queue.push(*channel, data, length); }
  } sink(*mSendQueue);
  {
    base::ReadLock lock(mChannelsLock);
    for (const auto& [id, channel] : mChannels) {
      // Points at the map's own reference, which stays valid while the read lock is held; push
      // copies it into the slot.
      sink.channel = &channel;
      channel->processMic(samples, count, sink);
    }
  }
  if (mSendThread) {
    // One wake for the packets of all channels, given after the map lock is released.
    mSendQueue->wake();
    return;
  }
  // Without the kit's threads the audio thread sends them itself.
  SendQueue::Item item;
  // Does not wait: it empties the ring and returns. The map lock is already free, so a transport
  // may call back into the engine.
  while (mSendQueue->pop(item)) {
    item.channel->deliverRtp(item.data.data(), item.length);
    item.channel.reset();
  }
}

void VoiceEngine::needPlayoutData(int16_t* samples, std::size_t count) {
  if (samples == nullptr || count == 0) return;
  // Mixed in pieces a channel takes at once, on the stack: nothing is allocated.
  constexpr std::size_t kPiece = kDeviceFrameSamples * 4;
  // A request of ten device frames is mixed as four, four and two.
  for (std::size_t done = 0; done < count; done += kPiece) {
    const std::size_t n = std::min(kPiece, count - done);
    // Sums are 32 bits wide: ten channels at full scale reach about 327680, beyond int16 but far
    // inside int32. Clamping once at the end lets opposite peaks cancel instead of clipping early.
    // With no channels the result is silence.
    int32_t mix[kPiece] = {};
    {
      base::ReadLock lock(mChannelsLock);
      for (const auto& [id, channel] : mChannels) channel->mixPlayout(mix, n);
    }
    sampleops::saturate(mix, samples + done, n);
  }
  // Gets the finished mix, exactly what the speaker will play, because that is the sound that can
  // return through the microphone as echo.
  mProcessing->farEnd(samples, count);
  mOutputLevel->update(samples, count);
  mMedia->onSpeakerFrame(samples, count);
}

}  // namespace mediakit
