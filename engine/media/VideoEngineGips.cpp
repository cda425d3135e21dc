#include "engine/media/VideoEngineGips.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/Lock.h"
#include "base/Log.h"
#include "engine/api/EventListeners.h"
#include "engine/media/CallStatsMgr.h"
#include "mediakit/video/VideoError.h"

namespace korvane {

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
  explicit StatsCallback(std::atomic<CKVCallStatsMgr*>& stats) : mStats(stats) {}
  void OnSendPacket(int channel, int bytes) override {
    if (CKVCallStatsMgr* s = mStats.load()) s->Update(channel, true, true, bytes);
  }
  bool IsVideo() override { return true; }

 private:
  std::atomic<CKVCallStatsMgr*>& mStats;
};

}  // namespace

// The kit's last error number, as the reporting base asks it.
class CKVVideoEngine::KitErrors : public VideoKitErrorSource {
 public:
  int GetLastError() override { return mLast.load(); }
  void set(std::error_code ec) { mLast = ec.value(); }
  std::atomic<int> mLast{0};
};

// Hands decoded frames to the render-frame listener with their size and channel.
class CKVVideoEngine::Renderer : public mediakit::VideoRenderer {
 public:
  Renderer(bool local, EventListeners* listeners) : mLocal(local), mListeners(listeners) {}
  void renderFrame(int channel, const mediakit::VideoFrame& frame) override {
    if (!mListeners) return;
    mListeners->fireRenderFrameEventReceived(const_cast<unsigned char*>(frame.data.data()),
                                             static_cast<int>(frame.data.size()), frame.width, frame.height, channel,
                                             mLocal);
  }

 private:
  bool mLocal;
  EventListeners* mListeners;
};

// The kit's outgoing road for one channel: the call's external transport.
class CKVVideoEngine::TransportBridge : public mediakit::Transport {
 public:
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

CKVVideoEngine::CKVVideoEngine(unsigned int, mediakit::VideoEngineOptions kitOptions)
    : CKVVideoObjectBase(nullptr),
      mErrors(std::make_unique<KitErrors>()),
      mClock(kitOptions.clock ? *kitOptions.clock : base::SteadyClock::instance()),
      mKit(std::make_unique<mediakit::VideoEngine>(std::move(kitOptions))),
      mVideoCallback(std::make_unique<VideoCallback>(this, mClock)),
      mTransportCallback(std::make_unique<StatsCallback>(mCallStats)) {
  mPayloadTypes.fill(-1);
  SetTgtCodecParameters(0, 0, 0, 0, 0);
}

CKVVideoEngine::~CKVVideoEngine() {
  Shutdown();
  mKit->setCallback(nullptr);
}

bool CKVVideoEngine::setSrtpKeyingText(const std::string& text) {
  if (text.size() < 30) return true;
  std::lock_guard lock(mSettingsLock);
  mSrtpKeyingText = text;
  return false;
}

void CKVVideoEngine::setSrtpKeyingSource(std::function<std::string()> source) {
  std::lock_guard lock(mSettingsLock);
  mSrtpKeyingSource = std::move(source);
}

bool CKVVideoEngine::Initialize(VoiceKit*) {
  if (mInitialized) return false;
  for (int i = 0; i < mediakit::VideoEngine::kMaxChannels; ++i) {
    std::error_code ec;
    const int id = mKit->createChannel(ec);
    if (id < 0) break;
    auto c = std::make_unique<Channel>();
    c->kit = mKit->channel(id);
    // Every codec the kit has is taken on receive; the far end picks.
    for (const auto& info : mediakit::videoCodecs()) c->kit->setReceiveCodec(info.payloadType, info.type);
    mChannels[id] = std::move(c);
  }
  DebugLog(<< "CKVVideoEngine::Initialize(): Created " << mChannels.size() << " video channels");
  mLocalRenderer = std::make_unique<Renderer>(true, mEventListeners);
  mRemoteRenderer = std::make_unique<Renderer>(false, mEventListeners);
  mKit->setLocalRenderer(mLocalRenderer.get());
  mKit->setCallback(mVideoCallback.get());
  for (auto& [id, c] : mChannels) c->kit->setRenderer(mRemoteRenderer.get());
  mInitialized = true;
  return false;
}

void CKVVideoEngine::Shutdown() {
  // The kit stops first: no capture or send thread may use a transport being deleted.
  mKit->stop();
  mKit->releaseCaptureDevice();
  for (auto& [id, c] : mChannels) {
    c->kit->stopSend();
    c->kit->setTransport(nullptr);
  }
  {
    base::WriteLock lock(mTransportLock);
    mBridges.clear();
    mExtTransports.clear();
  }
  base::WriteLock lock(mCodecLock);
  mCodecs.clear();
}

bool CKVVideoEngine::InitializedEx(const char* prefix, char* err) const {
  if (mInitialized) return true;
  setText(err, "cannot call function before calling init()");
  ErrLog(<< prefix << "cannot call function before calling init()");
  return false;
}

bool CKVVideoEngine::GetNumberOfCodecs(int& count, char* err) {
  clear(err);
  if (!InitializedEx("GetNumberOfCodecs(): ", err)) return true;
  count = static_cast<int>(mediakit::videoCodecs().size());
  return false;
}

bool CKVVideoEngine::LoadGipsCodecs(char* err) {
  std::lock_guard op(mOperationLock);
  clear(err);
  int count = 0;
  if (GetNumberOfCodecs(count, err)) return true;
  if (count < 1) {
    setText(err, "invalid number of video codecs!");
    return true;
  }
  CKVVideoCodec target;
  {
    std::lock_guard lock(mSettingsLock);
    target = mTargetCodec;
  }
  // Built aside, then swapped in under the write lock: readers never see half a table.
  std::map<int, CKVVideoCodec> byPosition;
  std::array<int, s_nExpectedPayloadCnt> payloadTypes;
  payloadTypes.fill(-1);
  std::array<mediakit::VideoCodecType, s_nExpectedPayloadCnt> types{};
  bool failed = false;
  for (const auto& info : mediakit::videoCodecs()) {
    int position = -1;
    for (int p = 0; p < s_nExpectedPayloadCnt; ++p) {
      if (strcasecmp(info.name, kCodecNames[static_cast<std::size_t>(p)]) == 0) position = p;
    }
    if (position < 0) {
      setText(err, "unknown codec ");
      ErrLog(<< "LoadGipsCodecs(): unknown codec " << info.name);
      failed = true;
      break;
    }
    CKVVideoCodec c;
    c.plName = info.name;
    c.plType = info.payloadType;
    c.frameRate = target.frameRate;
    c.bitRate = target.bitRate;
    c.maxBitRate = target.maxBitRate;
    c.width = target.width;
    c.height = target.height;
    byPosition[position] = c;
    payloadTypes[static_cast<std::size_t>(position)] = info.payloadType;
    types[static_cast<std::size_t>(position)] = info.type;
  }
  std::map<int, CKVVideoCodec> table;
  int order = 0;
  for (auto& [position, c] : byPosition) {
    c.order = order;
    table[order++] = c;
  }
  base::WriteLock lock(mCodecLock);
  mCodecs = std::move(table);
  mPayloadTypes = payloadTypes;
  mTypes = types;
  return failed;
}

bool CKVVideoEngine::GetCodecInfo(int order, CKVVideoCodec* codec, bool* flag, char* err) {
  clear(err);
  if (!InitializedEx("GetCodecInfo()", err)) return true;
  if (!codec) {
    setText(err, "getVideoCodecInfo(): args to CKVVideoEngine::GetCodecInfo() cannot be null!");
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
  if (flag) *flag = it->second.codecFlag;
  return false;
}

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

CKVVideoEngine::Channel* CKVVideoEngine::find(int channel, const char* prefix) const {
  auto it = mChannels.find(channel);
  if (it != mChannels.end()) return it->second.get();
  ErrLog(<< prefix << " invalid channel: " << channel << ", Channel count: " << mChannels.size());
  return nullptr;
}

void CKVVideoEngine::fail(char* err, const std::string& text, int code) {
  setText(err, text);
  {
    std::lock_guard lock(mErrorLock);
    mErrorText = text;
  }
  ErrLog(<< text);
  FireMediaEngineError(code);
}

bool CKVVideoEngine::IsVideoPacket(const char* data, int length) {
  if (!data || length < 2) return false;
  const int pt = static_cast<unsigned char>(data[1]) & 0x7F;
  base::ReadLock lock(mCodecLock);
  for (int p : mPayloadTypes) {
    if (p == pt) return true;
  }
  return false;
}

bool CKVVideoEngine::ReceivedRtpPacket(int channel, const char* data, int length) {
  auto it = mChannels.find(channel);
  if (it == mChannels.end()) {
    ++mUnknownChannelPackets;  // dropped: no such channel
    return true;
  }
  Channel& c = *it->second;
  bool failed = false;
  {
    std::lock_guard lock(c.lock);
    if (c.isPlaying) {
      const auto ec = c.kit->receivedRtp(data, static_cast<std::size_t>(length));
      // A packet the stream refuses is the far end's fault or the network's: logged, not fatal.
      if (ec && ec != mediakit::VideoError::kUnknownPayloadType) {
        mErrors->set(ec);
        failed = true;
      }
    } else {
      WarningLog(<< "ReceivedRtpPacket - Channel: " << channel << " not playing.  Packet ignored.");
    }
  }
  if (CKVCallStatsMgr* s = mCallStats.load()) s->Update(channel, false, true, length);
  return failed;
}

bool CKVVideoEngine::ReceivedRtcpPacket(int channel, const char* data, int length) {
  auto it = mChannels.find(channel);
  if (it == mChannels.end()) {
    ++mUnknownChannelPackets;
    return true;
  }
  std::lock_guard lock(it->second->lock);
  const auto ec = it->second->kit->receivedRtcp(data, static_cast<std::size_t>(length));
  if (ec) mErrors->set(ec);
  return static_cast<bool>(ec);
}

bool CKVVideoEngine::IsVideoRtcpPacket(int channel, const char* data, int length) {
  auto it = mChannels.find(channel);
  return it != mChannels.end() && length > 0 && it->second->kit->isFromRemote(data, static_cast<std::size_t>(length));
}

bool CKVVideoEngine::GetNextAvailableChannel(int* channel, char* err) {
  if (!InitializedEx("GetNextAvailableChannel(): ", err)) return true;
  clear(err);
  for (auto& [id, c] : mChannels) {
    std::lock_guard lock(c->lock);
    if (c->inUse) continue;
    c->inUse = true;
    if (channel) *channel = id;
    return false;
  }
  setText(err, "no video channels available!");
  ErrLog(<< "GetNextAvailableChannel(): no video channels available!");
  return true;
}

bool CKVVideoEngine::SetAudioChannel(int videoChannel, int voiceChannel, char* err) {
  clear(err);
  if (!InitializedEx("SetAudioChannel(): ", err)) return true;
  Channel* c = find(videoChannel, "SetAudioChannel(): ");
  if (!c) return true;
  std::lock_guard lock(c->lock);
  c->voiceChannel = voiceChannel;  // kept for lip synchronisation; the kit plays video as it comes
  return false;
}

bool CKVVideoEngine::SetExtTransport(MeExtTransportVariant variant, int channel, const char* address,
                                     unsigned short rtpPort, unsigned short rtcpPort, int rtpSocket, int rtcpSocket,
                                     char* err, unsigned int uaSlot) {
  DebugLog(<< "SetExtTransport(): [called] channel: " << channel << " dest_addr: " << (address ? address : "")
           << " dest_rtp: " << rtpPort << " dest_rtcp: " << rtcpPort);
  if (!InitializedEx("SetExtTransport(): ", err)) return true;
  clear(err);
  Channel* c = find(channel, "SetExtTransport(): ");
  if (!c) return true;
  auto transport = std::make_unique<MediaEngineExtTransport>(variant, mTransportCallback.get(), address ? address : "",
                                                             rtpPort, rtcpPort, rtpSocket, rtcpSocket, uaSlot);
  auto bridge = std::make_unique<TransportBridge>(transport.get());
  // The kit lets go of the old road before it is deleted.
  c->kit->setTransport(bridge.get());
  base::WriteLock lock(mTransportLock);
  mExtTransports[channel] = std::move(transport);
  mBridges[channel] = std::move(bridge);
  return false;
}

bool CKVVideoEngine::ToggleSRTPSession(int channel, bool on, char* err) {
  clear(err);
  if (!InitializedEx("ToggleSRTPSession(): ", err)) return true;
  Channel* c = find(channel, "ToggleSRTPSession(): ");
  if (!c) return true;
  mediakit::SrtpParams params;  // AES-128 counter mode, no authentication: what voice uses
  if (on) {
    std::function<std::string()> source;
    {
      std::lock_guard settings(mSettingsLock);
      params.key = mSrtpKeyingText;
      source = mSrtpKeyingSource;
    }
    // Asked outside every lock: it may read the property store.
    if (params.key.empty() && source) params.key = source();
  }
  std::lock_guard lock(c->lock);
  if (!on) {
    c->kit->disableSrtpSend();
    c->kit->disableSrtpReceive();
    c->isEncrypted = false;
    return false;
  }
  if (params.key.size() < 30) {
    fail(err, "EnableSRTP(): no SRTP keying text", static_cast<int>(mediakit::VideoError::kSrtpSetupFailed));
    return true;
  }
  std::error_code ec = c->kit->enableSrtpSend(params);
  if (!ec) ec = c->kit->enableSrtpReceive(params);
  if (ec) {
    mErrors->set(ec);
    fail(err, "EnableSRTP(): " + ec.message(), ec.value());
    return true;
  }
  c->isEncrypted = true;
  return false;
}

bool CKVVideoEngine::startGraphLocked(char* err) {
  if (mGraphUsers++ > 0) return false;
  if (mKit->captureDeviceName().empty()) {
    int index = 0;
    {
      std::lock_guard lock(mSettingsLock);
      index = mCaptureIndex;
    }
    mKit->selectCaptureDevice(index);  // no camera: the call still receives
  }
  if (const auto ec = mKit->run()) {
    --mGraphUsers;
    setText(err, "GIPS Error: " + std::to_string(ec.value()) + " - GIPSVideo_Run()");
    return true;
  }
  return false;
}

bool CKVVideoEngine::StartGraph(char* err) {
  std::lock_guard lock(mGraphLock);
  if (mPreviewOn) return false;
  if (startGraphLocked(err)) return true;
  mPreviewOn = true;
  return false;
}

bool CKVVideoEngine::StopGraph(char*) {
  std::lock_guard lock(mGraphLock);
  if (!mPreviewOn) return false;
  mPreviewOn = false;
  if (--mGraphUsers == 0) {
    mKit->stop();
    mKit->releaseCaptureDevice();
  }
  return false;
}

bool CKVVideoEngine::StartSend(int channel, CKVVideoCodec* codec, char* err) {
  std::lock_guard op(mOperationLock);
  if (!InitializedEx("StartSend(): ", err)) return true;
  Channel* c = find(channel, "StartSend(): ");
  if (!c || !codec) return true;
  clear(err);
  std::lock_guard lock(c->lock);
  {
    std::lock_guard settings(mSettingsLock);
    codec->frameRate = mTargetCodec.frameRate;
    codec->bitRate = mTargetCodec.bitRate;
    codec->maxBitRate = mTargetCodec.maxBitRate;
    codec->width = mTargetCodec.width;
    codec->height = mTargetCodec.height;
  }
  const auto* info = mediakit::findVideoCodec(codec->plName);
  if (!info) {
    fail(err, "StartSend(): codec not available: " + codec->plName,
         static_cast<int>(mediakit::VideoError::kCodecNotAvailable));
    return true;
  }
  mediakit::VideoSendCodec send;
  send.type = info->type;
  send.payloadType = codec->plType;
  send.width = codec->width;
  send.height = codec->height;
  send.frameRate = codec->frameRate;
  send.bitRateKbps = codec->bitRate;
  if (const auto ec = c->kit->setSendCodec(send)) {
    mErrors->set(ec);
    fail(err, "setSendCodec(): Codec plName: " + codec->plName, ec.value());
    return true;
  }
  mKit->setCaptureFormat(codec->width, codec->height, codec->frameRate);
  if (!c->isPlaying) {
    c->kit->startRender();
    c->kit->startSend();
    c->isPlaying = true;
  }
  std::lock_guard graph(mGraphLock);
  if (!c->holdsGraph) {
    if (startGraphLocked(err)) return true;
    c->holdsGraph = true;
  }
  return false;
}

bool CKVVideoEngine::StopRemoteSend(int channel, char* err) {
  clear(err);
  if (!InitializedEx("StopSend(): ", err)) return true;
  Channel* c = find(channel, "StopSend(): ");
  if (!c) return true;
  std::lock_guard lock(c->lock);
  c->kit->stopSend();
  return false;
}

bool CKVVideoEngine::SetChannelPlaying(int channel, bool playing, char* err) {
  if (!InitializedEx("SetChannelPlaying(): ", err)) return true;
  Channel* c = find(channel, "SetChannelPlaying(): ");
  if (!c) return true;
  std::lock_guard lock(c->lock);
  c->isPlaying = playing;
  return false;
}

bool CKVVideoEngine::SetRecvPayloadType(int channel, CKVVideoCodec* codec, char*) {
  Channel* c = find(channel, "SetRecvPayloadType(): ");
  if (!c || !codec) return true;
  const auto* info = mediakit::findVideoCodec(codec->plName);
  if (!info) return true;
  std::lock_guard lock(c->lock);
  const auto ec = c->kit->setReceiveCodec(codec->plType, info->type);
  if (ec) {
    mErrors->set(ec);
    FireMediaEngineError(ec.value());
  }
  return static_cast<bool>(ec);
}

bool CKVVideoEngine::StopPlayout(int channel, char* err, bool) {
  std::lock_guard op(mOperationLock);
  if (!InitializedEx("StopPlayout(): ", err)) return true;
  Channel* c = find(channel, "StopPlayout(): ");
  if (!c) return true;
  clear(err);
  std::lock_guard lock(c->lock);
  c->kit->stopSend();
  c->kit->stopRender();
  c->isPlaying = false;
  // Only the last user of the graph stops it: other calls' video goes on.
  std::lock_guard graph(mGraphLock);
  if (c->holdsGraph) {
    c->holdsGraph = false;
    if (--mGraphUsers == 0) {
      mKit->stop();
      mKit->releaseCaptureDevice();
    }
  }
  return false;
}

bool CKVVideoEngine::ReleaseChannel(int channel, char* err) {
  clear(err);
  if (!InitializedEx("ReleaseChannel(): ", err)) return true;
  Channel* c = find(channel, "ReleaseChannel(): ");
  if (!c) return true;
  std::lock_guard lock(c->lock);
  if (!c->inUse) {
    fail(err, "release: channel already released!", 0);
    return true;
  }
  c->inUse = false;
  return false;
}

bool CKVVideoEngine::ReleaseCall(int channel, char* err) {
  if (channel < 0) return false;
  if (ReleaseChannel(channel, err)) ErrLog(<< err);
  if (ToggleSRTPSession(channel, false, err)) {
    ErrLog(<< err);
    return true;
  }
  return false;
}

bool CKVVideoEngine::GetVideoDimensions(int channel, int& width, int& height, char* err) {
  if (!InitializedEx("GetVideoDimensions(): ", err)) return true;
  Channel* c = find(channel, "GetVideoDimensions(): ");
  if (!c) return true;
  clear(err);
  // What the decoder last produced: the far end's picture size.
  width = c->kit->receiveWidth();
  height = c->kit->receiveHeight();
  return false;
}

bool CKVVideoEngine::GetIncomingRates(int channel, int& frameRate, int& bitRate) {
  frameRate = 0;
  bitRate = 0;
  if (Channel* c = find(channel, "GetIncomingRates")) c->kit->incomingRates(frameRate, bitRate);
  return true;
}

bool CKVVideoEngine::GetCallStats(int channel, CallStatistics* stats, char*) {
  Channel* c = find(channel, "GetCallStats");
  if (!c || !stats) return true;
  const auto s = c->kit->statistics();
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

bool CKVVideoEngine::SetCaptureDeviceAtIndex(int index, char* err) {
  clear(err);
  if (index < 0) return false;
  const auto devices = mKit->captureDevices();
  if (index >= static_cast<int>(devices.size())) return false;
  {
    std::lock_guard lock(mSettingsLock);
    mCaptureIndex = index;
  }
  if (const auto ec = mKit->selectCaptureDevice(index)) {
    setText(err, "GIPS Error: " + std::to_string(ec.value()) + ", for <" + devices[index]->name() + ">");
    return true;
  }
  return false;
}

bool CKVVideoEngine::SetCaptureDevice(const char* name, char* err) {
  clear(err);
  // An empty name selects nothing: a failure, not a silent success.
  if (!name || !*name) {
    setText(err, "Video capture error: no capture device named");
    return true;
  }
  const auto devices = mKit->captureDevices();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i]->name() == name) return SetCaptureDeviceAtIndex(static_cast<int>(i), err);
  }
  setText(err, "GIPS Error: " + std::to_string(static_cast<int>(mediakit::VideoError::kNoSuchCaptureDevice)) +
                   ", No such capture device - " + name);
  return true;
}

VideoDeviceList CKVVideoEngine::GetCaptureDevices() {
  VideoDeviceList list;
  const auto devices = mKit->captureDevices();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    auto d = VideoDevice::Make(static_cast<int>(i), devices[i]->name(), 0, false);
    for (const auto& c : devices[i]->capabilities()) d->AddCapabilities(c.width, c.height, c.maxFrameRate, c.videoType);
    list.Add(std::move(d));
  }
  return list;
}

bool CKVVideoEngine::ReleaseCaptureDevice(char* err) {
  clear(err);
  mKit->releaseCaptureDevice();
  return false;
}

void CKVVideoEngine::HandleHighCpu() {
  DebugLog(<< "HandleHighCpu[called]");
  for (auto& [id, c] : mChannels) {
    std::lock_guard lock(c->lock);
    if (!c->isPlaying) continue;
    auto codec = c->kit->sendCodec();
    if (codec.width <= 128 && codec.height <= 96) continue;
    codec.width = 128;
    codec.height = 96;
    if (c->kit->setSendCodec(codec)) WarningLog(<< "HandleHighCpu setSendCodec failed.");
  }
}

void CKVVideoEngine::FireMediaEngineError(int code) {
  ErrLog(<< "FireMediaEngineError(): [called] error_code: " << code);
  std::string text = code >= 12000 && code <= 12999 ? "A GIPS Video Engine library call failed."
                                                   : "Video Engine call failed: ";
  {
    std::lock_guard lock(mErrorLock);
    text += "  " + mErrorText;
  }
  if (mEventListeners) mEventListeners->fireEventReceived(static_cast<KorvaneMediaEvent>(2), static_cast<KorvaneMediaType>(7), text.c_str());
}

int CKVVideoEngine::GetChannelCount() const { return static_cast<int>(mChannels.size()); }

}  // namespace korvane
