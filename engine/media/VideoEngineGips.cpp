/*
 * Runs the video engine on top of the media kit: it keeps the codec table, hands channels to
 * calls, passes RTP and RTCP between the transports and the kit, and shares one camera graph among
 * its users. A call reserves a channel, gives it a transport, may turn on SRTP, starts sending,
 * and later stops playout and is released. The kit sends through a bridge per channel; arriving
 * packets reach the channel under its lock. Operations that check for Initialize first return true
 * on failure. Codecs, settings, transports, graph use and errors each have their own lock.
 */
#include "engine/media/VideoEngineGips.h"

#define VELTO_SUBSYSTEM "GENERAL"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "base/Lock.h"
#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/media/CallStatsMgr.h"
#include "engine/media/VideoKitSafe.h"
#include "mediakit/video/VideoCodec.h"
#include "mediakit/video/VideoError.h"

namespace korvane {

// A name's index here is its slot in mPayloadTypes and its sorting position in the codec table, so
// a change of order also changes the numbers GetCodecInfo answers to.
const std::array<const char*, CKVVideoEngine::s_nExpectedPayloadCnt> CKVVideoEngine::kCodecNames = {
    "H263", "LSVX", "H264", "MP4V-ES", "I420"};

namespace {

void setText(char* err, const std::string& text) {
  if (!err) return;
  std::snprintf(err, CKVVideoEngine::kErrSize, "%s", text.c_str());
}

void clear(char* err) {
  if (err) std::memset(err, 0, CKVVideoEngine::kErrSize);
}

// Counts each video packet a channel's transport sent for the call statistics.
class StatsCallback : public CKVExtTransportCallback {
 public:
  // Holds the engine's atomic pointer by reference, so a statistics manager set after this object
  // was made still gets the counts.
  explicit StatsCallback(std::atomic<CKVCallStatsMgr*>& stats) : mStats(stats) {}
  void OnSendPacket(int channel, int bytes) override {
    // The first flag marks a sent packet; ReceivedRtpPacket passes false there.
    if (CKVCallStatsMgr* s = mStats.load()) s->Update(channel, true, true, bytes);
  }
  bool IsVideo() override { return true; }

 private:
  std::atomic<CKVCallStatsMgr*>& mStats;
};

}  // namespace


// Hands decoded frames to the render-frame listener with their size and channel.
class CKVVideoEngine::Renderer : public mediakit::VideoRenderer {
 public:
  Renderer(bool local, std::atomic<EventListeners*>& listeners) : mLocal(local), mListeners(listeners) {}
  void renderFrame(int channel, const mediakit::VideoFrame& frame) override {
    EventListeners* listeners = mListeners.load();
    if (!listeners) return;
    listeners->fireRenderFrameEventReceived(const_cast<unsigned char*>(frame.data.data()),
                                             static_cast<int>(frame.data.size()), frame.width, frame.height, channel,
                                             mLocal);
  }

 private:
  bool mLocal;
  std::atomic<EventListeners*>& mListeners;  // the engine's: a registry set later still gets frames
};

// The kit's outgoing road for one channel: the call's external transport.
class CKVVideoEngine::TransportBridge : public mediakit::Transport {
 public:
  // Does not own the transport, which must outlive every send; that is why the kit's pointer to
  // the bridge is replaced or cleared before either object goes.
  explicit TransportBridge(MediaEngineExtTransport* transport) : mTransport(transport) {}
  int sendRtp(int channel, const uint8_t* data, std::size_t length) override {
    return mTransport->SendPacket(channel, data, static_cast<int>(length));
  }
  int sendRtcp(int channel, const uint8_t* data, std::size_t length) override {
    return mTransport->SendRTCPPacket(channel, data, static_cast<int>(length));
  }

 private:
  MediaEngineExtTransport* mTransport;
};

// Members are initialised in declaration order, not in the order written here: mClock reads
// kitOptions, so it must be declared before mKit, whose initialiser moves the options away.
CKVVideoEngine::CKVVideoEngine(unsigned int, mediakit::VideoEngineOptions kitOptions)
    : CKVVideoObjectBase(&mKitError),
      mClock(kitOptions.clock ? *kitOptions.clock : base::SteadyClock::instance()),
      mKit(std::make_unique<mediakit::VideoEngine>(std::move(kitOptions))),
      mVideoCallback(std::make_unique<VideoCallback>(this, mClock)),
      mChannelCallbacks(std::make_unique<VideoChannelCallbacks>(this)),
      mTransportCallback(std::make_unique<StatsCallback>(mCallStats)) {
  // -1 can never equal a 7-bit payload type, so IsVideoPacket finds no video until LoadGipsCodecs
  // fills the slots.
  mPayloadTypes.fill(-1);
  // Zeros pick the defaults: 15 frames a second, 500 and 1000 kbit/s, 352x288.
  SetTgtCodecParameters(0, 0, 0, 0, 0);
}

// Callbacks are taken off while the objects behind them still exist, since members are destroyed
// only after this body ends. Shutdown comes first so that the kit is already stopped when they go.
CKVVideoEngine::~CKVVideoEngine() {
  Shutdown();
  mChannels.SetCallback(nullptr);
  Terminate();
}

void CKVVideoEngine::Terminate() {
  mKit->setCallback(nullptr);
  if (const auto ec = mKit->terminate()) {
    mKitError.set(ec);
    bool failed = false;
    HandleVideoError("CKVVideoEngine::Terminate()", "GIPSVideo_Terminate", failed);
  }
}

bool CKVVideoEngine::setSrtpKeyingText(const std::string& text) {
  // 29 characters are refused and the earlier text stays; 30 are accepted, the length EnableSRTP
  // takes from the front.
  if (text.size() < 30) return true;
  std::lock_guard lock(mSettingsLock);
  mSrtpKeyingText = text;
  return false;
}

void CKVVideoEngine::setSrtpKeyingSource(std::function<std::string()> source) {
  std::lock_guard lock(mSettingsLock);
  mSrtpKeyingSource = std::move(source);
}

std::string CKVVideoEngine::srtpKeyingText() {
  std::function<std::string()> source;
  {
    std::lock_guard settings(mSettingsLock);
    if (!mSrtpKeyingText.empty()) return mSrtpKeyingText;
    source = mSrtpKeyingSource;
  }
  // Asked outside every lock: it may read the property store.
  return source ? source() : std::string();
}

void CKVVideoEngine::LogVersion() {
  DebugLog(<< " GIPS Video Engine version: " << mediakit::videoKitVersion());
}

bool CKVVideoEngine::Initialize(VoiceKit* voice) {
  // A repeated call counts as success but changes nothing, so a different voice kit given then is
  // ignored.
  if (mInitialized) return false;
  mVoiceKit = voice;
  LogVersion();
  mKit->setCallback(mVideoCallback.get());
  // -1 asks for as many channels as the kit grants. Getting none is not a failure here; it shows
  // later, when GetNextAvailableChannel finds nothing to reserve.
  if (mChannels.Initialize(*mKit, -1) > 0) mChannels.SetCallback(mChannelCallbacks.get());
  IterateCaptureDevices();
  mLocalRenderer = std::make_unique<Renderer>(true, mEventListeners);
  mRemoteRenderer = std::make_unique<Renderer>(false, mEventListeners);
  mKit->setLocalRenderer(mLocalRenderer.get());
  for (const auto& [id, c] : mChannels) c->kit().setRenderer(mRemoteRenderer.get());
  // Set last, so InitializedEx lets calls through only when callbacks and renderers are in place.
  mInitialized = true;
  return false;
}

void CKVVideoEngine::Shutdown() {
  // The kit stops first: no capture or send thread may use a transport being deleted.
  // The channels stay (stopped, without a road) until destruction: a late packet
  // from a receive thread still finds its channel.
  mKit->stop();
  mKit->releaseCaptureDevice();
  // Each channel loses its pointer to the bridge under its own lock before the maps that own the
  // bridges are cleared below.
  for (const auto& [id, c] : mChannels) {
    std::lock_guard lock(c->lock());
    c->stopPlayOut();
    c->kit().stopSend();
    c->kit().setTransport(nullptr);
  }
  {
    std::lock_guard graph(mGraphLock);
    // The kit is already stopped, so the count is reset rather than counted down; a StopPlayout
    // that comes later finds no holder and does not stop the graph a second time.
    mGraphUsers = 0;
    mGraphHolders.clear();
    mPreviewOn = false;
  }
  {
    base::WriteLock lock(mTransportLock);
    mBridges.clear();
    mExtTransports.clear();
  }
  base::WriteLock lock(mCodecLock);
  if (!mCodecs.empty()) EmptyCodecMap();
}

// True means ready, the reverse of the operations that call it, which is why they negate it and
// return true for failure.
bool CKVVideoEngine::InitializedEx(const char* prefix, char* err) const {
  if (mInitialized) return true;
  setText(err, "cannot call function before calling init()");
  ErrLog(<< prefix << "cannot call function before calling init()");
  return false;
}

bool CKVVideoEngine::GetNumberOfCodecs(int& count, char* err) {
  DebugLog(<< "GetNumberOfCodecs(): " << "[called]");
  clear(err);
  if (!InitializedEx("GetNumberOfCodecs(): ", err)) return true;
  count = static_cast<int>(mediakit::videoCodecs().size());
  return false;
}

// The caller holds mCodecLock for writing.
void CKVVideoEngine::EmptyCodecMap() {
  const auto before = mCodecs.size();
  mCodecs.clear();
  DebugLog(<< " Finished cleanup codec map.  Orig. size: " << before << ".  Curr. size: " << mCodecs.size());
}

// Works in three steps: take the target settings, sort the kit's codecs by their place in
// kCodecNames, then number them without gaps. If the kit offered only H264 and I420, places 2 and
// 4 would become orders 0 and 1, while mPayloadTypes would have slots 2 and 4 filled and the
// others at -1.
bool CKVVideoEngine::LoadGipsCodecs(char* err) {
  std::lock_guard op(mOperationLock);
  DebugLog(<< "LoadGipsCodecs(): " << "[called]");
  clear(err);
  int count = 0;
  if (GetNumberOfCodecs(count, err)) {
    ErrLog(<< "LoadGipsCodecs(): " << err);
    return true;
  }
  if (count < 1) {
    setText(err, "invalid number of video codecs!");
    ErrLog(<< "LoadGipsCodecs(): " << "invalid number of video codecs!" << " no: " << count);
    return true;
  }
  CKVVideoCodec target;
  {
    std::lock_guard lock(mSettingsLock);
    target = mTargetCodec;
  }
  DebugLog(<< "LoadGipsCodecs(): " << "construct codec map");
  // Built aside, then swapped in under the write lock: readers never see half a table.
  std::map<int, CKVVideoCodec> byPosition;
  std::array<int, s_nExpectedPayloadCnt> payloadTypes;
  payloadTypes.fill(-1);
  bool failed = false;
  for (const auto& info : mediakit::videoCodecs()) {
    CKVVideoCodec c;
    c.plName = info.name;
    c.plType = info.payloadType;
    c.width = target.width;
    c.height = target.height;
    DebugLog(<< "LoadGipsCodecs(): " << "construct codec map for: name: " << c.plName << " freq: " << c.bitRate);
    c.frameRate = target.frameRate;
    c.bitRate = target.bitRate;
    c.maxBitRate = target.maxBitRate;
    int position = -1;
    for (int p = 0; p < s_nExpectedPayloadCnt && position < 0; ++p) {
      if (strcasecmp(info.name, kCodecNames[static_cast<std::size_t>(p)]) == 0) position = p;
    }
    if (position < 0) {
      setText(err, "unknown codec ");
      ErrLog(<< "LoadGipsCodecs(): " << "unknown codec " << c.plName);
      failed = true;
      break;
    }
    c.order = position;
    byPosition[position] = c;
    payloadTypes[static_cast<std::size_t>(position)] = info.payloadType;
  }
  std::map<int, CKVVideoCodec> table;
  int order = 0;
  for (auto& [position, c] : byPosition) {
    c.order = order;
    table[order++] = c;
  }
  {
    base::WriteLock lock(mCodecLock);
    if (!mCodecs.empty()) EmptyCodecMap();
    mCodecs = std::move(table);
    // Replaced under the same write lock as the table, so both always come from the same load.
    mPayloadTypes = payloadTypes;
  }
  DebugLog(<< "LoadGipsCodecs(): " << "[exiting] err: " << failed);
  return failed;
}

bool CKVVideoEngine::GetCodecInfo(int order, CKVVideoCodec* codec, bool* flag, char* err) {
  clear(err);
  if (!InitializedEx("GetCodecInfo()", err)) return true;
  if (!codec) {
    setText(err, "getVideoCodecInfo(): args to CKVVideoEngine::GetCodecInfo() cannot be null!");
    ErrLog(<< err);
    return true;
  }
  base::ReadLock lock(mCodecLock);
  auto it = mCodecs.find(order);
  if (it == mCodecs.end()) {
    setText(err, "codec order not found! ");
    ErrLog(<< "GetCodecInfo(): codec order not found! " << order);
    return true;
  }
  *codec = it->second;
  // flag may be null, unlike codec. Both results are copies, so they stay valid after the lock is
  // released and the table replaced.
  if (flag) *flag = it->second.codecFlag;
  return false;
}

// Each value is checked alone: 0, 0, 0, 640, 480 gives the default rates at 640x480. The target is
// read by LoadGipsCodecs and StartSend, so a new one reaches a channel at its next StartSend.
void CKVVideoEngine::SetTgtCodecParameters(int frameRate, int bitRate, int maxBitRate, int width, int height) {
  CKVVideoCodec t;
  t.frameRate = frameRate >= 1 ? frameRate : 15;
  t.bitRate = bitRate >= 1 ? bitRate : 500;
  t.maxBitRate = maxBitRate >= 1 ? maxBitRate : 1000;
  t.width = width >= 1 ? width : 352;
  t.height = height >= 1 ? height : 288;
  std::lock_guard lock(mSettingsLock);
  mTargetCodec = t;
}

void CKVVideoEngine::GetTgtCodecParameters(int& frameRate, int& bitRate, int& maxBitRate, int& width,
                                           int& height) const {
  std::lock_guard lock(mSettingsLock);
  frameRate = mTargetCodec.frameRate;
  bitRate = mTargetCodec.bitRate;
  maxBitRate = mTargetCodec.maxBitRate;
  width = mTargetCodec.width;
  height = mTargetCodec.height;
}

// Logs a miss. The packet paths call mChannels.Find directly instead, so packets for an unknown
// channel do not each write a log line.
CKVVideoChannel* CKVVideoEngine::find(int channel, const char* prefix) const {
  if (!mChannels.IsValidChannel(channel, prefix, true)) return nullptr;
  return mChannels.Find(channel);
}

// The text is stored before the event goes out, because FireMediaEngineError appends mErrorText,
// and the lock is released in between because that method takes it again.
void CKVVideoEngine::fail(char* err, const std::string& text, int code) {
  setText(err, text);
  {
    std::lock_guard lock(mErrorLock);
    mErrorText = text;
  }
  ErrLog(<< text);
  FireMediaEngineError(code);
}

// Takes text and code from the channel's own error record, not the engine's, so it must run before
// another failing call on the channel replaces them.
void CKVVideoEngine::channelFailed(CKVVideoChannel& c, char* err) {
  const std::string text = c.LastErrorText();
  setText(err, text);
  {
    std::lock_guard lock(mErrorLock);
    mErrorText = text;
  }
  FireMediaEngineError(c.LastErrorCode());
}

bool CKVVideoEngine::IsVideoPacket(const char* data, int length) {
  if (!data || length < 2) return false;
  // The top bit of the second RTP byte is the marker: 0xE0 is payload type 96 with the marker set.
  const int pt = static_cast<unsigned char>(data[1]) & 0x7F;
  base::ReadLock lock(mCodecLock);
  for (int p : mPayloadTypes) {
    if (p == pt) return true;
  }
  return false;
}

// If 96 is both a voice number of the channel and one the kit receives, a packet counts as video
// only with origin kVideo; if 96 is no voice number, the kit alone decides and origin plays no
// part.
bool CKVVideoEngine::IsVideoPacketOn(int channel, const char* data, int length, MediaOrigin origin) {
  CKVVideoChannel* c = mChannels.Find(channel);
  // Without a usable channel the engine-wide table decides; with one, the numbers set on that
  // channel do.
  if (!c || !c->IsValid()) return IsVideoPacket(data, length);
  if (!data || length < 2) return false;
  const int pt = static_cast<unsigned char>(data[1]) & 0x7F;
  // A number of both media: the stream it came on decides, voice when unknown.
  // Voice goes first: it is most packets, and asks no lock of the kit.
  if (c->isVoicePayloadType(pt) && origin != MediaOrigin::kVideo) return false;
  return c->kit().receivesPayloadType(pt);
}

bool CKVVideoEngine::SetVoicePayloadTypes(int channel, const std::vector<int>& payloadTypes, char* err) {
  clear(err);
  CKVVideoChannel* c = find(channel, "SetVoicePayloadTypes(): ");
  if (!c) {
    setText(err, "invalid video channel");
    return true;
  }
  c->setVoicePayloadTypes(payloadTypes);
  return false;
}

bool CKVVideoEngine::ReceivedRtpPacket(int channel, const char* data, int length) {
  CKVVideoChannel* c = mChannels.Find(channel);
  if (!c) {
    ++mUnknownChannelPackets;  // dropped: no such channel
    return true;
  }
  bool failed = false;
  {
    // Held from the playing test through delivery, so StopPlayout cannot stop the channel between
    // them.
    std::lock_guard lock(c->lock());
    if (c->IsPlaying()) {
      syncWithVoice(*c);
      std::error_code ec;
      // A packet the stream refuses is the far end's fault or the network's: logged, not fatal.
      if (MacSafe_GIPS_ReceivedRTPPacket(c->kit(), data, length, ec) == -1 &&
          ec != mediakit::VideoError::kUnknownPayloadType) {
        mKitError.set(ec);
        HandleVideoError("ReceivedRtpPacket", "GIPSVideo_ReceivedRTPPacket", failed);
      }
    } else {
      WarningLog(<< "ReceivedRtpPacket" << " - Channel: " << channel << " not playing.  Packet ignored.");
    }
  }
  // Every packet for a known channel counts, even one that was ignored or refused; one for an
  // unknown channel returned above and counts only in mUnknownChannelPackets.
  if (CKVCallStatsMgr* s = mCallStats.load()) s->Update(channel, false, true, length);
  return failed;
}

// Lip sync: a picture waits as long as the tied voice channel's packets wait in
// its jitter buffer, so mouth and voice play together.
void CKVVideoEngine::syncWithVoice(CKVVideoChannel& c) {
  VoiceKit* voice = mVoiceKit.load();
  const int voiceChannel = c.GetAudioChannel();
  // A channel not tied to voice has -1 and keeps its delay. SyncDue needs the channel lock, which
  // ReceivedRtpPacket holds; it limits the look at the voice channel to one per 500,000
  // microseconds, two a second.
  if (!voice || voiceChannel < 0 || !c.SyncDue(mClock.nowUs())) return;
  const int delay = voice->GetPlayoutDelayMs(voiceChannel);
  // A negative answer leaves the last delay in force.
  if (delay >= 0) c.kit().setRenderDelayMs(delay);
}

bool CKVVideoEngine::ReceivedRtcpPacket(int channel, const char* data, int length) {
  CKVVideoChannel* c = mChannels.Find(channel);
  if (!c) {
    ++mUnknownChannelPackets;
    return true;
  }
  std::lock_guard lock(c->lock());
  // There is no playing test, unlike RTP, so a paused channel still takes reports. A negative
  // length becomes 0, since cast directly to size_t it would turn into a huge number.
  const auto ec = c->kit().receivedRtcp(data, length < 0 ? 0 : static_cast<std::size_t>(length));
  bool failed = false;
  if (ec) {
    mKitError.set(ec);
    HandleVideoError("ReceivedRtcpPacket", "GIPSVideo_ReceivedRTCPPacket", failed);
  }
  return failed;
}

bool CKVVideoEngine::IsVideoRtcpPacket(int channel, const char* data, int length) {
  CKVVideoChannel* c = mChannels.Find(channel);
  return c && length > 0 && c->kit().isFromRemote(data, static_cast<std::size_t>(length));
}

bool CKVVideoEngine::GetNextAvailableChannel(int* channel, char* err) {
  DebugLog(<< "GetNextAvailableChannel(): " << "[called]");
  if (!InitializedEx("GetNextAvailableChannel(): ", err)) return true;
  clear(err);
  if (mChannels.GetNextAvailableChannel(channel)) return false;
  setText(err, "no video channels available!");
  ErrLog(<< "GetNextAvailableChannel(): no video channels available!");
  return true;
}

bool CKVVideoEngine::SetAudioChannel(int videoChannel, int voiceChannel, char* err) {
  DebugLog(<< "SetAudioChannel(): " << "[called]");
  clear(err);
  if (!InitializedEx("SetAudioChannel(): ", err)) return true;
  CKVVideoChannel* c = find(videoChannel, "SetAudioChannel(): ");
  if (!c) return true;
  if (c->setAudioChannel(voiceChannel)) {
    channelFailed(*c, err);
    ErrLog(<< "SetAudioChannel(): " << err);
    return true;
  }
  return false;
}

bool CKVVideoEngine::SetExtTransport(MeExtTransportVariant variant, int channel, const char* address,
                                     unsigned short rtpPort, unsigned short rtcpPort, int rtpSocket, int rtcpSocket,
                                     char* err, unsigned int uaSlot) {
  std::lock_guard op(mOperationLock);
  DebugLog(<< "SetExtTransport(): [called] channel: " << channel << " dest_addr: " << (address ? address : "")
           << " dest_rtp: " << rtpPort << " dest_rtcp: " << rtcpPort);
  DebugLog(<< "SetExtTransport(): [called] rtp_conn: " << rtpSocket << " rtcp_conn: " << rtcpSocket);
  if (!InitializedEx("SetExtTransport(): ", err)) return true;
  clear(err);
  CKVVideoChannel* c = mChannels.Find(channel);
  if (!c) {
    mKitError.set(mediakit::VideoError::kInvalidChannel);
    bool failed = false;
    HandleVideoError("SetExtTransport(): ", "", failed);
    setText(err, LastErrorText());
    FireMediaEngineError(LastErrorCode());
    return true;
  }
  DebugLog(<< "SetExtTransport(): " << "create external transport for channel: " << channel);
  // The new pair is complete before the kit sees it, and the old pair stays owned by the maps
  // until the kit has switched.
  auto transport = std::make_unique<MediaEngineExtTransport>(variant, mTransportCallback.get(), address ? address : "",
                                                             rtpPort, rtcpPort, rtpSocket, rtcpSocket, uaSlot);
  auto bridge = std::make_unique<TransportBridge>(transport.get());
  // The kit lets go of the old road before it is deleted.
  c->kit().setTransport(bridge.get());
  base::WriteLock lock(mTransportLock);
  mExtTransports[channel] = std::move(transport);
  mBridges[channel] = std::move(bridge);
  DebugLog(<< "SetExtTransport(): " << "[exiting]");
  return false;
}

bool CKVVideoEngine::ClearExtTransport(int channel, char* err) {
  std::lock_guard op(mOperationLock);
  DebugLog(<< "ClearExtTransport(): [called] channel: " << channel);
  if (!InitializedEx("ClearExtTransport(): ", err)) return true;
  clear(err);
  CKVVideoChannel* c = find(channel, "ClearExtTransport(): ");
  if (!c) return true;
  // Must come before the erase: the kit was given a raw pointer to the bridge.
  c->kit().setTransport(nullptr);
  base::WriteLock lock(mTransportLock);
  mBridges.erase(channel);
  mExtTransports.erase(channel);
  return false;
}

bool CKVVideoEngine::ToggleSRTPSession(int channel, bool on, char* err) {
  DebugLog(<< "ToggleSRTPSession(): " << "[called] with " << on << " for channel: " << channel);
  clear(err);
  if (!InitializedEx("ToggleSRTPSession(): ", err)) return true;
  CKVVideoChannel* c = find(channel, "ToggleSRTPSession(): ");
  if (!c) return true;
  if (on && !mUsingSrtp) {
    DebugLog(<< "ToggleSRTPSession(): video SRTP is switched off; channel " << channel << " stays plain");
    return false;
  }
  const bool failed = on ? c->EnableSRTP(srtpKeyingText()) : c->DisableSRTP();
  if (failed) channelFailed(*c, err);
  DebugLog(<< "ToggleSRTPSession(): " << "[exiting] err: " << failed);
  return failed;
}

// The caller holds mGraphLock. The preview and each sending channel are one user apiece, and only
// the first starts the kit: with a preview and two channels the count is 3, and the kit stops when
// the third one leaves.
bool CKVVideoEngine::startGraphLocked(char* err) {
  if (mGraphUsers++ > 0) return false;
  if (mKit->captureDeviceName().empty()) {
    std::string chosen;
    {
      std::lock_guard lock(mSettingsLock);
      chosen = mChosenDevice;
    }
    // The user's device, else the preferred one; with no camera the call still receives.
    int kitError = 0;
    // A blank name and a failed selection both lead to the ranked list. Its result is not tested,
    // as a missing camera must not keep the graph from running.
    if (chosen.empty() || SetCaptureDevice(chosen, &kitError)) SetPreferredCaptureDevice(chosen, nullptr, &kitError);
  }
  if (const auto ec = mKit->run()) {
    // Undone so that the next user counts as the first and tries run again.
    --mGraphUsers;
    DebugLog(<< "GIPSVideo_Run error " << ec.value());
    setText(err, "GIPS Error: " + std::to_string(ec.value()) + " - GIPSVideo_Run()");
    return true;
  }
  return false;
}

void CKVVideoEngine::stopGraphLocked() {
  if (mGraphUsers > 0 && --mGraphUsers == 0) {
    mKit->stop();
    mKit->releaseCaptureDevice();
  }
}

bool CKVVideoEngine::StartGraph(char* err) {
  DebugLog(<< "StartGraph(): " << "called");
  std::lock_guard lock(mGraphLock);
  // The preview counts as one user however often StartGraph is called, so a single StopGraph ends
  // it.
  if (!mPreviewOn) {
    if (startGraphLocked(err)) return true;
    mPreviewOn = true;
  }
  DebugLog(<< "StartGraph(): " << "exited");
  return false;
}

bool CKVVideoEngine::StopGraph(char*) {
  DebugLog(<< "StopGraph(): " << "called");
  std::lock_guard lock(mGraphLock);
  if (mPreviewOn) {
    mPreviewOn = false;
    stopGraphLocked();
  }
  DebugLog(<< "StopGraph(): " << "exited");
  return false;
}

bool CKVVideoEngine::StartSend(int channel, CKVVideoCodec* codec, char* err) {
  std::lock_guard op(mOperationLock);
  DebugLog(<< "StartSend(): " << "[called] for channel: " << channel);
  if (!InitializedEx("StartSend(): ", err)) return true;
  CKVVideoChannel* c = find(channel, "StartSend(): ");
  if (!c || !codec) return true;
  clear(err);
  {
    std::lock_guard settings(mSettingsLock);
    // The caller's codec supplies name and payload type; size and rates are overwritten with the
    // target, so the caller gets back what was asked of the channel.
    codec->frameRate = mTargetCodec.frameRate;
    codec->bitRate = mTargetCodec.bitRate;
    codec->maxBitRate = mTargetCodec.maxBitRate;
    codec->width = mTargetCodec.width;
    codec->height = mTargetCodec.height;
  }
  {
    // One hold for both calls, so no packet or load alarm finds the channel with the codec set but
    // playout not yet started.
    std::lock_guard lock(c->lock());
    if (c->setSendCodec(*codec) || c->startPlayOut()) {
      channelFailed(*c, err);
      DebugLog(<< "StartSend(): " << "[exiting] " << true);
      return true;
    }
  }
  // Outside the channel's lock: the capture thread takes channel locks (load alarm)
  // while the kit holds its own.
  mKit->setCaptureFormat(codec->width, codec->height, codec->frameRate);
  std::lock_guard graph(mGraphLock);
  // A second StartSend on the same channel must not count twice, because StopPlayout gives back
  // just one use.
  if (!mGraphHolders.count(channel)) {
    if (startGraphLocked(err)) {
      FireMediaEngineError(static_cast<int>(mediakit::VideoError::kCaptureDeviceFailed));
      return true;
    }
    mGraphHolders.insert(channel);
  }
  DebugLog(<< "StartSend(): " << "[exiting] " << false);
  return false;
}

bool CKVVideoEngine::StopRemoteSend(int channel, char* err) {
  std::lock_guard op(mOperationLock);
  DebugLog(<< "StopSend(): " << "[called] for channel: " << channel);
  if (!InitializedEx("StopSend(): ", err)) return true;
  CKVVideoChannel* c = find(channel, "StopSend(): ");
  if (!c) return true;
  clear(err);
  // The graph use stays with the channel: StopPlayout gives it back, not this call.
  const bool failed = c->stopRemoteSend();
  if (failed) channelFailed(*c, err);
  DebugLog(<< "StopSend(): " << "[exiting]");
  return failed;
}

bool CKVVideoEngine::SetChannelPlaying(int channel, bool playing, char* err) {
  DebugLog(<< "SetChannelPlaying(): " << "[called] for channel: " << channel);
  if (!InitializedEx("SetChannelPlaying(): ", err)) return true;
  CKVVideoChannel* c = find(channel, "SetChannelPlaying(): ");
  if (!c) return true;
  c->SetIsPlaying(playing);
  DebugLog(<< "SetChannelPlaying(): " << "[exiting]");
  return false;
}

bool CKVVideoEngine::SetRecvPayloadType(int channel, CKVVideoCodec* codec, char*) {
  CKVVideoChannel* c = find(channel, "SetRecvPayloadType(): ");
  if (!c || !codec) return true;
  // All channels are locked, not just this one, because every playing channel is stopped and
  // restarted. The argument tests come first, so their early return cannot leave the locks held.
  mChannels.LockAll();
  DebugLog(<< "SetRecvPayloadType(): " << "recv_codec: pl = " << codec->plType << " name: " << codec->plName);
  // Every playing channel stops around the change and starts again; paused ones stay paused.
  std::vector<CKVVideoChannel*> playing;
  for (const auto& [id, ch] : mChannels) {
    if (ch->IsPlaying()) playing.push_back(ch.get());
  }
  for (CKVVideoChannel* ch : playing) ch->stopPlayOut();
  bool failed = c->setReceiveCodec(*codec);
  if (failed) {
    // The failure sits in the channel's record; it is copied to the engine's, because the engine
    // is what reports it below.
    mKitError.set(std::error_code(c->LastErrorCode(), mediakit::videoCategory()));
    bool reported = false;
    HandleVideoError("CKVVideoEngine::SetRecvPayloadType()", "GIPSVideo_SetReceiveCodec", reported);
  }
  for (CKVVideoChannel* ch : playing) ch->startPlayOut();
  mChannels.UnlockAll();
  // Comes after UnlockAll, so the listener does not run with every channel locked.
  if (failed) FireMediaEngineError(LastErrorCode());
  return failed;
}

bool CKVVideoEngine::StopPlayout(int channel, char* err, bool) {
  std::lock_guard op(mOperationLock);
  DebugLog(<< "StopPlayout(): " << "[called] for channel: " << channel);
  if (!InitializedEx("StopPlayout(): ", err)) return true;
  CKVVideoChannel* c = find(channel, "StopPlayout(): ");
  if (!c) return true;
  clear(err);
  {
    std::lock_guard lock(c->lock());
    c->stopPlayOut();
  }
  // Only the last user of the graph stops it and lets the camera go: other calls'
  // video goes on. The kit's capture thread is joined with no channel lock held.
  std::lock_guard graph(mGraphLock);
  // erase gives 0 for a channel that holds no use, so stopping a receive-only call leaves the
  // count alone.
  if (mGraphHolders.erase(channel)) stopGraphLocked();
  DebugLog(<< "StopPlayout(): " << "[exiting]");
  return false;
}

bool CKVVideoEngine::ReleaseChannel(int channel, char* err) {
  DebugLog(<< "ReleaseChannel(): " << "[called] channel: " << channel);
  clear(err);
  if (!InitializedEx("ReleaseChannel(): ", err)) return true;
  CKVVideoChannel* c = find(channel, "ReleaseChannel(): ");
  if (!c) return true;
  const bool failed = c->release();
  if (failed) channelFailed(*c, err);
  DebugLog(<< "ReleaseChannel(): " << "[returning] err: " << failed);
  return failed;
}

bool CKVVideoEngine::ReleaseCall(int channel, char* err) {
  // A negative number is treated as nothing to release.
  if (channel < 0) return false;
  DebugLog(<< "releasing video channel: " << channel);
  // A failed release is logged and SRTP is still switched off; only the second step decides the
  // result. ToggleSRTPSession clears err, so a text from the release is gone afterwards.
  if (ReleaseChannel(channel, err)) ErrLog(<< err);
  if (ToggleSRTPSession(channel, false, err)) {
    ErrLog(<< err);
    return true;
  }
  return false;
}

bool CKVVideoEngine::GetVideoDimensions(int channel, int& width, int& height, char* err) {
  DebugLog(<< "GetVideoDimensions(): " << "[called] for channel: " << channel);
  if (!InitializedEx("GetVideoDimensions(): ", err)) return true;
  CKVVideoChannel* c = find(channel, "GetVideoDimensions(): ");
  if (!c) return true;
  clear(err);
  // The receive codec as the decoder last found it: the far end's picture size.
  c->getRecvDimensions(width, height);
  DebugLog(<< "GetVideoDimensions(): " << "[exiting]");
  return false;
}

bool CKVVideoEngine::SetIncomingRates(int channel, int frameRate, int bitRate) {
  if (CKVVideoChannel* c = find(channel, "SetIncomingRates")) {
    c->SetIncomingFrameRate(frameRate);
    c->SetIncomingBitRate(bitRate);
  }
  return true;
}

bool CKVVideoEngine::GetIncomingRates(int channel, int& frameRate, int& bitRate) {
  // Zeroed first, so an unknown channel gives 0 and 0 instead of the caller's old values.
  frameRate = 0;
  bitRate = 0;
  if (CKVVideoChannel* c = find(channel, "GetIncomingRates")) {
    frameRate = c->GetIncomingFrameRate();
    bitRate = c->GetIncomingBitRate();
  }
  return true;
}

void CKVVideoEngine::SetIncomingCodec(int channel, int payloadType, int width, int height) {
  CKVVideoChannel* c = mChannels.Find(channel);
  if (!c) return;
  std::string name;
  for (const auto& info : mediakit::videoCodecs()) {
    if (info.payloadType == payloadType) name = info.name;
  }
  c->SetReceiveCodec(payloadType, name, width, height);
}

bool CKVVideoEngine::GetCallStats(int channel, CallStatistics* stats, char*) {
  CKVVideoChannel* c = find(channel, "GetCallStats");
  if (!c || !stats) return true;
  const auto s = c->kit().statistics();
  stats->fractionLost = s.fractionLost;
  stats->cumulativeLost = s.cumulativeLost;
  stats->extendedMax = s.extendedMax;
  stats->jitter = s.jitter;
  stats->rtt = s.rttMs;
  stats->bytesSent = s.bytesSent;
  stats->packetsSent = s.packetsSent;
  stats->bytesReceived = s.bytesReceived;
  stats->packetsReceived = s.packetsReceived;
  stats->mos = 0.0f;
  return false;
}

// Lowers the load by shrinking the picture of each playing channel; nothing here enlarges it
// again, and the next StartSend asks for the target size.
void CKVVideoEngine::HandleHighCpu() {
  DebugLog(<< "HandleHighCpu" << "[called]");
  for (int id = 0; id < mChannels.channelCount(); ++id) {
    CKVVideoChannel* c = mChannels.Find(id);
    if (!c) {
      ErrLog(<< "HandleHighCpu" << " Video Channel is unexpectedly NULL: " << id);
      continue;
    }
    std::lock_guard lock(c->lock());
    if (!c->IsPlaying()) continue;
    CKVVideoCodec codec;
    if (c->getSendCodec(codec)) {
      WarningLog(<< "HandleHighCpu" << " getSendCodec failed.");
      continue;
    }
    // Both sides must fit within 128x96 for the channel to be left alone, so a repeated alarm does
    // not set the same codec again. 352x288 and 160x96 both become 128x96; the rates stay as they
    // were.
    if (codec.width <= 128 && codec.height <= 96) continue;
    codec.width = 128;
    codec.height = 96;
    if (c->setSendCodec(codec)) WarningLog(<< "HandleHighCpu" << " setSendCodec failed.");
  }
  DebugLog(<< "HandleHighCpu" << "[returned]");
}

void CKVVideoEngine::FireMediaEngineError(int code) {
  ErrLog(<< "FireMediaEngineError(): [called] error_code: " << code);
  // Codes 12000 to 12999 get the kit's wording, both ends included; 13000 gets the other.
  std::string text = code >= 12000 && code <= 12999 ? "A GIPS Video Engine library call failed."
                                                   : "Video Engine call failed: ";
  {
    std::lock_guard lock(mErrorLock);
    // Copied under the lock, and the listener is called after it is released, so a listener that
    // causes another error can still have it reported.
    text += "  " + mErrorText;
  }
  if (EventListeners* listeners = mEventListeners.load()) listeners->fireEventReceived(static_cast<KorvaneMediaEvent>(2), static_cast<KorvaneMediaType>(7), text.c_str());
}

int CKVVideoEngine::GetChannelCount() const { return static_cast<int>(mChannels.size()); }

}  // namespace korvane
