/*
 * Runs one RTP video stream in both directions. Outgoing pictures are scaled if needed, encoded,
 * cut into packets, protected when SRTP is active and handed to the transport; incoming packets
 * are unprotected, checked, gathered into frames, decoded and rendered at once or after a delay.
 * Loss on the way in leads to a key frame request, and such a request from the far end makes the
 * next encoded frame a key frame. One lock guards the receiving side and one the sending side;
 * code that needs both takes the receive lock first.
 */
#include "mediakit/video/VideoChannel.h"

#include <algorithm>
#include <vector>

#include "mediakit/video/VideoError.h"
#include "mediakit/video/VideoPayload.h"
#include "mediakit/voice/RtcpPacket.h"
#include "mediakit/voice/RtpPacket.h"

namespace mediakit {
namespace {

constexpr uint8_t kPsfb = 206;
constexpr uint8_t kFmtPli = 1;
constexpr uint8_t kFmtFir = 4;
constexpr int32_t kRttRoundingUnits = 4;  // 1/65536 s

// The constructor derives the first sequence number and timestamp from the SSRC with this, so the
// same SSRC gives the same start. Each step can be undone, so different inputs give different
// results.
uint32_t mix32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

}  // namespace

std::vector<uint8_t> buildPli(uint32_t senderSsrc, uint32_t mediaSsrc) {
  std::vector<uint8_t> p(12);
  p[0] = 0x80 | kFmtPli;
  p[1] = kPsfb;
  // RTCP lengths count 32-bit words less one: 12 bytes are 3 words, written as 2. The 20 bytes of
  // a FIR are written as 4.
  writeU16(&p[2], 2);
  writeU32(&p[4], senderSsrc);
  writeU32(&p[8], mediaSsrc);
  return p;
}

std::vector<uint8_t> buildFir(uint32_t senderSsrc, uint32_t mediaSsrc, uint8_t sequence) {
  std::vector<uint8_t> p(20, 0);
  p[0] = 0x80 | kFmtFir;
  p[1] = kPsfb;
  writeU16(&p[2], 4);
  writeU32(&p[4], senderSsrc);
  // The media source field is unused in a FIR; the request names it in its entry.
  writeU32(&p[12], mediaSsrc);
  p[16] = sequence;
  return p;
}

// Walks the parts of a compound packet by their length fields and stops at the first PLI or FIR. A
// wrong version or a length running past the end gives false, but a request standing before that
// part has already been reported.
bool rtcpAsksKeyFrame(const uint8_t* data, std::size_t length) {
  std::size_t at = 0;
  while (at + 4 <= length) {
    const uint8_t* p = data + at;
    if ((p[0] >> 6) != 2) return false;
    // A length field of 2 gives (2 + 1) * 4 = 12 bytes. The result is at least 4, so the walk
    // advances even on a zero field.
    const std::size_t size = (static_cast<std::size_t>(readU16(p + 2)) + 1) * 4;
    if (at + size > length) return false;
    const uint8_t fmt = p[0] & 0x1F;
    if (p[1] == kPsfb && size >= 12 && (fmt == kFmtPli || (fmt == kFmtFir && size >= 20))) return true;
    at += size;
  }
  return false;
}

// Nearest-neighbour scaling: output column x reads input column x * sw / dw, so going from 640 to
// 320 wide, column 5 reads column 10. in and out must be different frames, since out may be
// reallocated before in is read.
void scaleI420(const VideoFrame& in, int w, int h, VideoFrame& out) {
  if (out.width != w || out.height != h) out = VideoFrame(w, h);
  auto plane = [](const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
    for (int y = 0; y < dh; ++y) {
      const uint8_t* line = src + static_cast<std::size_t>(y * sh / dh) * sw;
      for (int x = 0; x < dw; ++x) dst[static_cast<std::size_t>(y) * dw + x] = line[x * sw / dw];
    }
  };
  plane(in.y(), in.width, in.height, out.y(), w, h);
  plane(in.u(), in.width / 2, in.height / 2, out.u(), w / 2, h / 2);
  plane(in.v(), in.width / 2, in.height / 2, out.v(), w / 2, h / 2);
}

VideoChannel::VideoChannel(int id, const Clock& clock, uint32_t ssrc)
    : mId(id),
      mClock(clock),
      mSsrc(ssrc),
      mSequence(static_cast<uint16_t>(mix32(ssrc ^ 0x5eed))),
      mTimestampBase(mix32(ssrc + 1)) {}

VideoChannel::~VideoChannel() = default;

std::error_code VideoChannel::setSendCodec(const VideoSendCodec& codec) {
  if (!videoCodecAcceptsSize(codec.type, codec.width, codec.height) || codec.payloadType < 0 ||
      codec.payloadType > 127 || codec.frameRate <= 0) {
    return VideoError::kInvalidArgument;
  }
  std::lock_guard lock(mSendLock);
  mSendCodec = codec;
  mEncoder.reset();  // made again, for the new settings, by the next frame
  return {};
}

VideoSendCodec VideoChannel::sendCodec() const {
  std::lock_guard lock(mSendLock);
  return mSendCodec;
}

bool VideoChannel::receivesPayloadType(int payloadType) const {
  std::lock_guard lock(mReceiveLock);
  return mReceiveCodecs.count(payloadType) != 0;
}

std::error_code VideoChannel::setReceiveCodec(int payloadType, VideoCodecType type) {
  if (payloadType < 0 || payloadType > 127) return VideoError::kInvalidArgument;
  std::lock_guard lock(mReceiveLock);
  mReceiveCodecs[payloadType] = type;
  // The old decoder may be of another type. handleFrameLocked makes a new one at the next frame,
  // and with fed cleared that one gets the parameter sets again.
  mDecoders.erase(payloadType);
  if (auto sets = mParameterSets.find(payloadType); sets != mParameterSets.end()) sets->second.fed = false;
  return {};
}

// Joins the units into one Annex B block, each behind a 00 00 00 01 start code, so that
// handleFrameLocked can put it in front of a coded frame as it is. An empty list removes what was
// stored.
void VideoChannel::setReceiveParameterSets(int payloadType, const std::vector<std::vector<uint8_t>>& units) {
  std::lock_guard lock(mReceiveLock);
  if (units.empty()) {
    mParameterSets.erase(payloadType);
    return;
  }
  ParameterSets sets;
  for (const auto& unit : units) {
    if (unit.empty()) continue;
    sets.annexB.insert(sets.annexB.end(), {0, 0, 0, 1});
    sets.annexB.insert(sets.annexB.end(), unit.begin(), unit.end());
  }
  mParameterSets[payloadType] = std::move(sets);
}

void VideoChannel::clearReceiveParameterSets() {
  std::lock_guard lock(mReceiveLock);
  mParameterSets.clear();
}

// Sends use the transport under the send lock: once this returns, none uses the old one.
void VideoChannel::setTransport(Transport* transport) {
  std::lock_guard lock(mSendLock);
  mTransport.store(transport);
}

void VideoChannel::setRenderer(VideoRenderer* renderer) {
  // renderFrame runs with this lock held, so once this returns the previous renderer gets no more
  // pictures.
  std::lock_guard lock(mReceiveLock);
  mRenderer = renderer;
}

void VideoChannel::setObserver(VideoChannelObserver* observer) {
  std::lock_guard lock(mReceiveLock);
  mObserver = observer;
}

void VideoChannel::setRenderDelayMs(int delayMs) {
  // Kept in microseconds: 1500 ms is cut to 1000 and stored as 1'000'000.
  mRenderDelayUs = std::clamp(delayMs, 0, 1000) * 1000;
}

void VideoChannel::renderLocked(const VideoFrame& frame) {
  if (mRendering && mRenderer) {
    mRenderer->renderFrame(mId, frame);
    ++mCounters.framesRendered;
  }
}

// Stops at the first picture not yet due, so a later one cannot overtake it even if the delay was
// lowered in between. A delay of 0 releases everything held.
void VideoChannel::renderDueLocked(uint64_t nowUs) {
  while (!mHeld.empty() && (mHeld.front().dueUs <= nowUs || mRenderDelayUs.load() == 0)) {
    renderLocked(mHeld.front().frame);
    mHeld.pop_front();
  }
}

void VideoChannel::setCname(const std::string& cname) {
  std::lock_guard lock(mSendLock);
  mCname = cname;
}

std::error_code VideoChannel::startSend() {
  mKeyRequested = true;  // a fresh stream opens with a key frame
  // Set last, so the first frame let through already finds the key request.
  mSending = true;
  return {};
}

std::error_code VideoChannel::stopSend() {
  // Of two stops at once just one succeeds. A frame that has already passed the check in sendFrame
  // is still sent.
  if (!mSending.exchange(false)) return VideoError::kNotSending;
  return {};
}

std::error_code VideoChannel::startRender() {
  if (mRendering.exchange(true)) return VideoError::kAlreadyRendering;
  return {};
}

std::error_code VideoChannel::stopRender() {
  mRendering = false;
  return {};
}

std::error_code VideoChannel::enableSrtpSend(const SrtpParams& params) {
  std::lock_guard lock(mSendLock);
  // The result of start is true on failure, hence the order of the two outcomes.
  return mSrtpSend.start(SrtpSession::Direction::kSend, params) ? VideoError::kSrtpSetupFailed : VideoError::kOk;
}

std::error_code VideoChannel::enableSrtpReceive(const SrtpParams& params) {
  std::lock_guard lock(mReceiveLock);
  return mSrtpReceive.start(SrtpSession::Direction::kReceive, params) ? VideoError::kSrtpSetupFailed
                                                                        : VideoError::kOk;
}

void VideoChannel::disableSrtpSend() {
  std::lock_guard lock(mSendLock);
  mSrtpSend.stop();
}

void VideoChannel::disableSrtpReceive() {
  std::lock_guard lock(mReceiveLock);
  mSrtpReceive.stop();
}

// Returns the microseconds spent up to the end of encoding, without packetizing and sending, or 0
// when the frame never reached an encoder.
uint64_t VideoChannel::sendFrame(const VideoFrame& frame) {
  if (!mSending || frame.empty()) return 0;
  std::lock_guard lock(mSendLock);
  Transport* transport = mTransport.load();
  if (!transport) return 0;
  const uint64_t startUs = mClock.nowUs();
  if (!mEncoder) {
    mEncoder = VideoEncoder::create(mSendCodec.type, {mSendCodec.width, mSendCodec.height, mSendCodec.frameRate,
                                                      mSendCodec.bitRateKbps});
    if (!mEncoder) return 0;
    // The far end cannot continue from pictures of the previous encoder, so a new one has to open
    // with a key frame.
    mKeyRequested = true;
  }
  const VideoFrame* input = &frame;
  if (frame.width != mSendCodec.width || frame.height != mSendCodec.height) {
    scaleI420(frame, mSendCodec.width, mSendCodec.height, mScaled);
    input = &mScaled;
  }
  std::vector<uint8_t> unit;
  bool key = false;
  // The exchange clears the request while reading it, so one that arrives during encoding stays
  // set for the next frame.
  if (!mEncoder->encode(*input, mKeyRequested.exchange(false), unit, key) || unit.empty()) {
    return mClock.nowUs() - startUs;
  }
  const uint64_t codedUs = mClock.nowUs() - startUs;
  // Converts microseconds to the 90 kHz video clock: 1'000'000 us gives 90'000 ticks. The cast
  // wraps at 32 bits, as RTP timestamps do, and every packet of the frame carries this one value.
  const uint32_t timestamp = mTimestampBase + static_cast<uint32_t>(startUs * 9 / 100);
  mLastTimestamp = timestamp;
  const auto payloads = packetizeVideo(mSendCodec.type, unit.data(), unit.size(), kMaxPayload);
  std::vector<uint8_t> packet;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    // Protection works in this same buffer, so room for the longest trailer is kept behind the
    // payload; length, not packet.size(), says how much is sent.
    packet.resize(kRtpHeaderSize + payloads[i].size() + SrtpSession::kMaxTrailer);
    // Only the last packet gets the marker, by which FrameAssembler recognises the end of a frame.
    // The sequence number is used up even if the packet is dropped below, so the receiver sees a
    // gap.
    writeRtpHeader(packet.data(), i + 1 == payloads.size(), static_cast<uint8_t>(mSendCodec.payloadType),
                   mSequence++, timestamp, mSsrc);
    std::copy(payloads[i].begin(), payloads[i].end(), packet.begin() + kRtpHeaderSize);
    std::size_t length = kRtpHeaderSize + payloads[i].size();
    if (mSrtpSend.active() && !mSrtpSend.protectRtp(packet.data(), length)) continue;
    if (transport->sendRtp(mId, packet.data(), length) < 0) continue;
    ++mPacketsSent;
    // The octet count of a sender report covers payload alone, without headers or SRTP trailer.
    mBytesSent += static_cast<uint32_t>(payloads[i].size());
  }
  ++mFramesSent;
  if (key) ++mKeyFramesSent;
  return codedUs;
}

// Needs the send lock held. It works on a copy with room for the trailer, and when protection
// fails nothing goes out, rather than the plain report.
void VideoChannel::sendRtcpLocked(const std::vector<uint8_t>& compound) {
  Transport* transport = mTransport.load();
  if (!transport) return;
  std::vector<uint8_t> packet(compound);
  std::size_t length = packet.size();
  packet.resize(length + SrtpSession::kMaxTrailer);
  if (mSrtpSend.active() && !mSrtpSend.protectRtcp(packet.data(), length)) return;
  transport->sendRtcp(mId, packet.data(), length);
}

// Call with the receive lock held and the send lock free: this takes the send lock itself for the
// sender's part.
std::vector<uint8_t> VideoChannel::buildReportLocked(uint64_t nowUs) {
  RtcpReportBlock block;
  const bool haveBlock = mStats.started();
  if (haveBlock) {
    block.ssrc = mRemoteSsrc;
    block.fractionLost = mStats.takeFractionLost();
    block.cumulativeLost = mStats.cumulativeLost();
    block.extendedMax = mStats.extendedMax();
    block.jitter = mStats.jitter();
    block.lastSr = mLastSrMiddle;
    // The delay is in units of 1/65536 s: 500'000 us gives 32'768. It is 0 while no sender report
    // has come in.
    block.delaySinceLastSr =
        mLastSrMiddle ? static_cast<uint32_t>((nowUs - mLastSrArrivalUs) * 65536 / 1'000'000) : 0;
  }
  std::lock_guard lock(mSendLock);
  RtcpSenderInfo sender;
  const bool isSender = mPacketsSent > 0;
  if (isSender) {
    sender.ntp = ntpFromUnixUs(mClock.wallUs());
    // Uses the base and scale of sendFrame, so that the report ties the stream's timestamps to
    // wall-clock time.
    sender.rtpTimestamp = mTimestampBase + static_cast<uint32_t>(nowUs * 9 / 100);
    sender.packets = mPacketsSent;
    sender.octets = mBytesSent;
  }
  return buildRtcp(mSsrc, isSender ? &sender : nullptr, haveBlock ? &block : nullptr, mCname);
}

// Records the need for a key frame even when no request goes out now, so that later frames ask
// again. Requests are at least kKeyRequestRepeatUs apart; a zero mLastKeyRequestUs means none is
// pending, and the next goes out at once.
void VideoChannel::requestKeyFrameLocked(uint64_t nowUs) {
  mNeedKey = true;
  if (mLastKeyRequestUs && nowUs - mLastKeyRequestUs < kKeyRequestRepeatUs) return;
  if (!mStats.started()) return;  // nobody to ask yet
  mLastKeyRequestUs = nowUs;
  // RFC 4585 wants feedback in a compound packet led by a report.
  std::vector<uint8_t> compound = buildReportLocked(nowUs);
  const auto pli = buildPli(mSsrc, mRemoteSsrc);
  compound.insert(compound.end(), pli.begin(), pli.end());
  ++mCounters.keyRequestsSent;
  std::lock_guard lock(mSendLock);
  sendRtcpLocked(compound);
}

void VideoChannel::runRtcp() {
  std::lock_guard lock(mReceiveLock);
  const uint64_t now = mClock.nowUs();
  // Repeats a pending request even when packets have stopped coming, since otherwise only an
  // arriving frame would trigger it.
  if (mNeedKey && mLastKeyRequestUs && now - mLastKeyRequestUs >= kKeyRequestRepeatUs) requestKeyFrameLocked(now);
  // Shows held pictures that fall due between packets. This runs on every call, while the report
  // below keeps to its own interval.
  renderDueLocked(now);
  if (now < mNextRtcpUs) return;
  mNextRtcpUs = now + kRtcpIntervalUs;
  const auto report = buildReportLocked(now);
  std::lock_guard sendLock(mSendLock);
  sendRtcpLocked(report);
}

// Takes one whole frame from payloads to a rendered picture, with the receive lock held. A frame
// that cannot be depacketized or decoded is counted as lost and leads to a key frame request.
void VideoChannel::handleFrameLocked(FrameAssembler::Frame& frame) {
  const uint64_t now = mClock.nowUs();
  if (frame.lostBefore) requestKeyFrameLocked(now);
  auto codec = mReceiveCodecs.find(frame.payloadType);
  if (codec == mReceiveCodecs.end()) return;
  // Leaves an empty entry when create fails, so creation is tried again with the next frame.
  auto& decoder = mDecoders[frame.payloadType];
  auto sets = mParameterSets.find(frame.payloadType);
  if (!decoder) {
    decoder = VideoDecoder::create(codec->second);
    if (sets != mParameterSets.end()) sets->second.fed = false;
  }
  if (!decoder) return;
  std::vector<PayloadView> views;
  views.reserve(frame.payloads.size());
  for (const auto& p : frame.payloads) views.push_back({p.data(), p.size()});
  std::vector<uint8_t> unit;
  if (!depacketizeVideo(codec->second, views, unit)) {
    ++mCounters.framesLost;
    requestKeyFrameLocked(now);
    return;
  }
  if (sets != mParameterSets.end() && !sets->second.fed) {
    // Once is enough: the decoder keeps parameter sets until replaced.
    unit.insert(unit.begin(), sets->second.annexB.begin(), sets->second.annexB.end());
    sets->second.fed = true;
  }
  const auto result = decoder->decode(unit.data(), unit.size(), mDecoded);
  if (result == VideoDecoder::Result::kError) {
    ++mCounters.framesLost;
    requestKeyFrameLocked(now);
    return;
  }
  // After a loss only a key frame shows a whole picture again: keep asking (at the
  // request pace) until one comes, also when the decoder holds back what it got.
  if (result != VideoDecoder::Result::kFrame) {
    if (mNeedKey) requestKeyFrameLocked(now);
    return;
  }
  ++mCounters.framesDecoded;
  // After a loss, pictures built on missing references are not shown, though they count as
  // decoded.
  if (mNeedKey && !decoder->lastFrameKey()) {
    requestKeyFrameLocked(now);
    return;
  }
  mNeedKey = false;
  // With the stamp cleared, the next loss is reported at once instead of waiting out the repeat
  // interval.
  mLastKeyRequestUs = 0;
  // Compared before the three fields are overwritten below, so a change is reported once.
  if (mObserver && (frame.payloadType != mLastPayloadType || mDecoded.width != mReceiveWidth.load() ||
                    mDecoded.height != mReceiveHeight.load())) {
    mObserver->incomingCodecChanged(mId, frame.payloadType, mDecoded.width, mDecoded.height);
  }
  mLastPayloadType = frame.payloadType;
  mReceiveWidth = mDecoded.width;
  mReceiveHeight = mDecoded.height;
  ++mWindowFrames;
  const int delayUs = mRenderDelayUs.load();
  // With pictures still held, this one must queue behind them even at delay 0, or it would be
  // shown ahead of older ones.
  if (delayUs == 0 && mHeld.empty()) {
    renderLocked(mDecoded);
    return;
  }
  // Held for lip sync; a second's worth at most (a stalled timer must not grow it).
  if (mHeld.size() >= 60) mHeld.pop_front();
  mHeld.push_back({now + static_cast<uint64_t>(delayUs), mDecoded});
  renderDueLocked(now);
}

std::error_code VideoChannel::receivedRtp(const void* data, std::size_t length) {
  if (!data || length < kRtpHeaderSize || length > kMaxPacketSize + SrtpSession::kMaxTrailer) {
    std::lock_guard lock(mReceiveLock);
    ++mReceiveErrors;
    return VideoError::kInvalidPacket;
  }
  // Unprotecting changes the bytes in place, so it works on a copy and leaves the caller's buffer
  // alone.
  std::vector<uint8_t> packet(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  std::lock_guard lock(mReceiveLock);
  const uint64_t now = mClock.nowUs();
  if (mSrtpReceive.active() && !mSrtpReceive.unprotectRtp(packet.data(), length)) {
    ++mReceiveErrors;
    return VideoError::kSrtpFailed;
  }
  RtpView rtp;
  if (!parseRtp(packet.data(), length, rtp)) {
    ++mReceiveErrors;
    return VideoError::kInvalidPacket;
  }
  // Checked before the statistics and the remote SSRC are touched, so packets of an unknown type
  // cannot disturb the running stream.
  if (!mReceiveCodecs.count(rtp.payloadType)) {
    ++mReceiveErrors;
    return VideoError::kUnknownPayloadType;
  }
  if (mStats.started() && rtp.ssrc != mRemoteSsrc) {
    // A new source (the far end restarted): start its stream afresh.
    mStats = ReceiveStatistics(static_cast<int>(kVideoClockRate));
    // The old source's next expected number would make the assembler drop or wait for the wrong
    // packets. Its lost-frame count survives the reset, so counters() does not fall back.
    mAssembler.reset();
    mNeedKey = true;
  }
  mRemoteSsrc = rtp.ssrc;
  uint32_t extSeq = 0;
  if (mStats.update(rtp.sequence, rtp.timestamp, now, extSeq) == ReceiveStatistics::Result::kJump) {
    ++mReceiveErrors;
    return VideoError::kInvalidPacket;
  }
  mBytesReceived += static_cast<uint32_t>(rtp.payloadLength);
  mWindowBytes += static_cast<uint32_t>(length);
  // A window closes with the first packet after at least a second, so the rates keep their last
  // values when the stream stops. Bytes * 8000 / microseconds is kbit/s: 125'000 bytes in
  // 1'000'000 us give 1000.
  if (now - mRateWindowStartUs >= 1'000'000) {
    const uint64_t span = std::max<uint64_t>(1, now - mRateWindowStartUs);
    mIncomingFrameRate = static_cast<int>(mWindowFrames * 1'000'000ull / span);
    mIncomingBitRate = static_cast<int>(mWindowBytes * 8'000ull / span);
    if (mObserver) mObserver->incomingRate(mId, mIncomingFrameRate.load(), mIncomingBitRate.load());
    mRateWindowStartUs = now;
    mWindowFrames = 0;
    mWindowBytes = 0;
  }
  mAssembler.insert(extSeq, rtp.timestamp, rtp.marker, rtp.payloadType, rtp.payload, rtp.payloadLength, now);
  // One packet can complete several frames, for instance by filling a hole with whole frames
  // waiting behind it, so pop is called until it has none.
  FrameAssembler::Frame frame;
  while (mAssembler.pop(frame, now)) handleFrameLocked(frame);
  renderDueLocked(now);
  return {};
}

std::error_code VideoChannel::receivedRtcp(const void* data, std::size_t length) {
  if (!data || length < 8 || length > kMaxPacketSize + SrtpSession::kMaxTrailer) return VideoError::kInvalidPacket;
  std::vector<uint8_t> packet(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  std::lock_guard lock(mReceiveLock);
  if (mSrtpReceive.active() && !mSrtpReceive.unprotectRtcp(packet.data(), length)) {
    ++mReceiveErrors;
    return VideoError::kSrtpFailed;
  }
  RtcpCompound compound;
  if (!parseRtcp(packet.data(), length, compound)) {
    ++mReceiveErrors;
    return VideoError::kInvalidPacket;
  }
  ++mRtcpReceived;
  if (compound.sender) {
    // Sent back in our next report together with the time since arrival, from which the far end
    // works out its round trip.
    mLastSrMiddle = ntpMiddle(compound.sender->ntp);
    mLastSrArrivalUs = mClock.nowUs();
  }
  for (const auto& b : compound.blocks) {
    if (b.ssrc != mSsrc) continue;
    mRemoteBlock = b;
    ++mRemoteReports;
    // Zero means that the far end has not yet had a sender report from us, so there is nothing to
    // measure from.
    if (b.lastSr == 0) continue;
    // RFC 3550 6.4.1: round trip = arrival - LSR - DLSR, in 1/65536 s, taken
    // when the report arrives.
    const uint32_t arrival = ntpMiddle(ntpFromUnixUs(mClock.wallUs()));
    // Unsigned subtraction stays right when the stamps wrap. Arrival 100'000, lastSr 30'000 and
    // delay 60'000 leave 10'000 units, which is 152 ms.
    auto rtt = static_cast<int32_t>(arrival - b.lastSr - b.delaySinceLastSr);
    // The three stamps are each cut to 1/65536 s: a short trip can come out a unit below zero.
    if (rtt < 0 && rtt >= -kRttRoundingUnits) rtt = 0;
    // A result still below zero keeps the previous value. The product is 64 bits wide because 32
    // would overflow from about 33 s.
    if (rtt >= 0) mRttMs = static_cast<int32_t>(static_cast<int64_t>(rtt) * 1000 / 65536);
  }
  if (rtcpAsksKeyFrame(packet.data(), length)) {
    ++mCounters.keyRequestsReceived;
    // Only a flag is set, as the encoder belongs to the send lock; sendFrame picks it up with its
    // next frame.
    mKeyRequested = true;
  }
  return {};
}

bool VideoChannel::isFromRemote(const void* data, std::size_t length) const {
  if (!data || length < 8) return false;
  // The sender's SSRC stays readable in SRTCP too, so this works on a packet before it is
  // unprotected.
  const uint32_t sender = readU32(static_cast<const uint8_t*>(data) + 4);
  std::lock_guard lock(mReceiveLock);
  return mStats.started() && sender == mRemoteSsrc;
}

ChannelStatistics VideoChannel::statistics() const {
  ChannelStatistics s;
  std::lock_guard lock(mReceiveLock);
  s.fractionLost = mStats.lastFractionLost();
  s.cumulativeLost = mStats.cumulativeLost();
  s.extendedMax = mStats.extendedMax();
  s.jitter = mStats.jitter();
  s.bytesReceived = mBytesReceived;
  s.packetsReceived = mStats.received();
  s.receiveErrors = mReceiveErrors;
  s.rtcpReceived = mRtcpReceived;
  s.remoteReports = mRemoteReports;
  s.remoteFractionLost = mRemoteBlock.fractionLost;
  s.remoteExtendedMax = mRemoteBlock.extendedMax;
  s.remoteJitter = mRemoteBlock.jitter;
  s.rttMs = mRttMs;
  // Taking the two locks the other way round could deadlock with runRtcp, which waits for this one
  // while holding the receive lock.
  std::lock_guard sendLock(mSendLock);
  s.bytesSent = mBytesSent;
  s.packetsSent = mPacketsSent;
  return s;
}

VideoChannelCounters VideoChannel::counters() const {
  std::lock_guard lock(mReceiveLock);
  VideoChannelCounters c = mCounters;
  // Adds the frames given up because of holes to those that were whole but failed in depacketizing
  // or decoding.
  c.framesLost += mAssembler.framesLost();
  std::lock_guard sendLock(mSendLock);
  c.framesSent = mFramesSent;
  c.keyFramesSent = mKeyFramesSent;
  return c;
}

// Takes no lock, so the two values can come from different windows.
void VideoChannel::incomingRates(int& frameRate, int& bitRateKbps) const {
  frameRate = mIncomingFrameRate.load();
  bitRateKbps = mIncomingBitRate.load();
}

}  // namespace mediakit
