#include "mediakit/voice/VoiceChannel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string_view>

#include "base/Base64.h"
#include "base/Lock.h"
#include "base/Random.h"
#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/voice/RtcpPacket.h"
#include "mediakit/voice/RtpPacket.h"
#include "mediakit/voice/SampleOps.h"
#include "mediakit/voice/VoiceError.h"

namespace mediakit {

namespace {
constexpr int kCnRepeatPackets = 10;          // a fresh CN packet every 200 ms of silence
constexpr uint64_t kSourceTimeoutUs = 2000000;  // a silent source may be replaced by a new one
constexpr int kNewSourcePackets = 5;  // in sequence from one new SSRC: the peer restarted its stream
constexpr int32_t kRttRoundingUnits = 4;  // 1/65536 s
constexpr std::size_t kMaxDecodedSamples = 16000 * 120 / 1000;  // 120 ms at 16 kHz
constexpr std::size_t kInBandPauseSamples = kDeviceSampleRate / 20;  // 50 ms between in-band digits
constexpr int kEventEndCopies = 3;  // RFC 4733: the final packet goes three times

const CodecInst kDefaultSendCodec = {0, "PCMU", 8000, 160, 1, 64000};

std::size_t samplesPer10ms(int rate) { return static_cast<std::size_t>(rate / 100); }

// Zeros go in as a copy of a block of them: at the sanitizer build's -O1 a
// vector filled with a value stays a per-sample loop, traced sample by sample.
void appendSilence(std::vector<int16_t>& pcm, std::size_t count) {
  static constexpr std::array<int16_t, kMaxDecodedSamples> kZeros{};
  while (count > 0) {
    const std::size_t n = std::min(count, kZeros.size());
    pcm.insert(pcm.end(), kZeros.begin(), kZeros.begin() + n);
    count -= n;
  }
}
}  // namespace

VoiceChannel::VoiceChannel(int id, const Clock& clock, uint64_t rtcpIntervalUs)
    : mId(id),
      mClock(clock),
      mRtcpIntervalUs(rtcpIntervalUs) {
  // SSRC, first sequence number and timestamp, the report timer's seed and the
  // CNAME's 6 bytes in one draw: a draw costs about the same for 4 bytes as
  // for 20 (OpenSSL's provider lookups).
  const std::string random = base::Random::getRandomBytes(20);
  const auto take32 = [&random](std::size_t at) {
    uint32_t value;
    std::memcpy(&value, random.data() + at, sizeof value);
    return value;
  };
  mSsrc = take32(0);
  mSequence = static_cast<uint16_t>(take32(4));
  mTimestamp = take32(8);
  mRtcpRandom.seed(take32(12));
  for (const auto& codec : supportedCodecs()) addReceiveCodecLocked(codec);
  mCname = "mediakit-" + base::toHex(std::string_view(random).substr(14, 6));
  setSendCodec(kDefaultSendCodec);
  mJitter = std::make_unique<JitterBuffer>(8000);
  // The audio thread's buffers never grow past these (see produceCodecFrame and
  // mixPlayout), so playing allocates nothing.
  mDecoded.reserve(3 * kMaxDecodedSamples);  // a stretched packet may be twice its length
  mPlayout.reserve(kDeviceFrameSamples * 16);
  restartReceive(8000);
}

VoiceChannel::~VoiceChannel() = default;

std::error_code VoiceChannel::refuse(std::error_code ec) {
  ++mReceiveErrors;
  return ec;
}

std::error_code VoiceChannel::setSendCodec(const CodecInst& codec) {
  const CodecInst* known = findCodec(codec.name, codec.clockRate);
  if (!known) return VoiceError::kCodecNotAvailable;
  if (codecKind(*known) != CodecKind::kAudio) return VoiceError::kInvalidArgument;
  if (codec.payloadType < 0 || codec.payloadType > 127 || codec.channels != 1) return VoiceError::kInvalidArgument;
  const std::size_t frame = codecFrameSamples(*known);
  const auto packet = static_cast<std::size_t>(codec.packetSize);
  // 10 ms to 120 ms, whole codec frames.
  if (packet == 0 || packet % frame != 0 || packet < samplesPer10ms(codec.clockRate) ||
      packet > samplesPer10ms(codec.clockRate) * 12) {
    return VoiceError::kInvalidArgument;
  }
  auto encoder = createEncoder(codec);
  if (!encoder) return VoiceError::kCodecNotAvailable;
  base::Lock lock(mMutex);
  mSendCodec = codec;
  mSendCodec.name = known->name;
  mSendCodec.rate = known->rate;
  mEncoder = std::move(encoder);
  // A resampler's filter costs more to make than to clear.
  if (mMicResampler && mMicResampler->outRate() == codec.clockRate) {
    mMicResampler->reset();
  } else {
    mMicResampler = std::make_unique<Resampler>(kDeviceSampleRate, codec.clockRate);
  }
  mSendPcm.clear();
  // Never more than a packet short of one plus the largest microphone frame.
  mSendPcm.reserve(packet + kDeviceFrameSamples * 4);
  return {};
}

CodecInst VoiceChannel::sendCodec() const {
  base::Lock lock(mMutex);
  return mSendCodec;
}

std::error_code VoiceChannel::setReceivePayloadType(const CodecInst& codec) {
  const CodecInst* known = findCodec(codec.name, codec.clockRate);
  if (!known) return VoiceError::kCodecNotAvailable;
  if (codec.payloadType < 0 || codec.payloadType > 127) return VoiceError::kInvalidArgument;
  base::Lock lock(mMutex);
  // One payload type per codec: drop the codec's old number first.
  for (auto it = mReceiveMap.begin(); it != mReceiveMap.end();) {
    if (it->second.name == known->name && it->second.clockRate == known->clockRate) {
      mDecoders.erase(it->first);
      it = mReceiveMap.erase(it);
    } else {
      ++it;
    }
  }
  mDecoders.erase(static_cast<uint8_t>(codec.payloadType));
  mLastDecoder = nullptr;
  CodecInst entry = *known;
  entry.payloadType = codec.payloadType;
  addReceiveCodecLocked(entry);
  return {};
}

void VoiceChannel::addReceiveCodecLocked(const CodecInst& codec) {
  // The decoder is made here, not when its first packet plays: the audio
  // thread must not allocate (a peer may switch codecs or start comfort noise
  // at any time in a call).
  const auto pt = static_cast<uint8_t>(codec.payloadType);
  mReceiveMap[pt] = codec;
  mDecoders.insert_or_assign(pt, Decoder{codec, createDecoder(codec)});
}

std::error_code VoiceChannel::setDtmfPayloadType(int payloadType) {
  if (payloadType < 96 || payloadType > 127) return VoiceError::kInvalidArgument;
  const CodecInst* event = findCodec("telephone-event", 8000);
  CodecInst codec = *event;
  codec.payloadType = payloadType;
  if (auto ec = setReceivePayloadType(codec)) return ec;
  base::Lock lock(mMutex);
  mDtmfPayloadType = payloadType;
  return {};
}

std::error_code VoiceChannel::setCnPayloadType(int payloadType, int clockRate) {
  if (clockRate != 8000) return VoiceError::kNotSupported;
  if (payloadType != 13 && (payloadType < 96 || payloadType > 127)) return VoiceError::kInvalidArgument;
  CodecInst codec = *findCodec("CN", 8000);
  codec.payloadType = payloadType;
  if (auto ec = setReceivePayloadType(codec)) return ec;
  base::Lock lock(mMutex);
  mCnPayloadType = payloadType;
  return {};
}

void VoiceChannel::setVad(bool on) {
  base::Lock lock(mMutex);
  mVad = on;
  mVadState.reset();
  mInSilence = false;
}

bool VoiceChannel::vad() const {
  base::Lock lock(mMutex);
  return mVad;
}

void VoiceChannel::setRtcp(bool on) {
  base::Lock lock(mMutex);
  mRtcp = on;
  if (on) scheduleRtcp(mClock.nowUs(), true);
}

bool VoiceChannel::rtcp() const {
  base::Lock lock(mMutex);
  return mRtcp;
}

void VoiceChannel::setCname(const std::string& cname) {
  base::Lock lock(mMutex);
  mCname = cname.substr(0, 255);
}

std::string VoiceChannel::remoteCname() const {
  base::Lock lock(mMutex);
  return mRemoteCname;
}

std::error_code VoiceChannel::startSend() {
  {
    base::Lock lock(mTransportMutex);
    mDelivering = true;
  }
  base::Lock lock(mMutex);
  if (!mEncoder) return VoiceError::kCodecNotAvailable;
  if (!mSending) {
    // A stream that starts again starts from a fresh encoder. The far decoder
    // may have missed what we sent last (a peer that holds us stops playing
    // before we stop sending, and drops what it had queued), and a CELP decoder
    // (Speex) whose history differs from the encoder's runs up to full scale on
    // a steady tone. A fresh encoder's first packets do not lean on history.
    if (auto encoder = createEncoder(mSendCodec)) mEncoder = std::move(encoder);
    // The timestamp follows the sampling clock through the pause, so the far
    // end does not take the pause for network delay in its jitter.
    if (mSendStoppedUs != 0) {
      const uint64_t pausedUs = mClock.nowUs() - mSendStoppedUs;
      mTimestamp += static_cast<uint32_t>(pausedUs * static_cast<uint64_t>(mSendCodec.clockRate) / 1000000u);
      mSendStoppedUs = 0;
    }
    mSending = true;
    mNextMarker = true;
    mInSilence = false;
    mSendPcm.clear();
    mVadState.reset();
    mDtmfCount = 0;
    mInBandTone.stop();
    mInBandPause = 0;
    mEventActive = false;
  }
  return {};
}

void VoiceChannel::stopSend() {
  {
    base::Lock lock(mMutex);
    if (mSending) mSendStoppedUs = mClock.nowUs();
    mSending = false;
  }
  if (mDeliveringThread.load() == std::this_thread::get_id()) {
    mDelivering = false;  // from inside deliverRtp, which holds mTransportMutex
    return;
  }
  // No packet is made now; let those already made go out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopFlushMs);
  while (mOutstanding.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  base::Lock lock(mTransportMutex);
  mDelivering = false;
}

bool VoiceChannel::sending() const {
  base::Lock lock(mMutex);
  return mSending;
}

void VoiceChannel::startPlayout() {
  base::Lock lock(mMutex);
  if (!mPlaying) {
    mPlaying = true;
    mJitter->reset();
    mDecoded.clear();
    mPlayout.clear();
  }
}

void VoiceChannel::stopPlayout() {
  base::Lock lock(mMutex);
  mPlaying = false;
}

bool VoiceChannel::playing() const {
  base::Lock lock(mMutex);
  return mPlaying;
}

void VoiceChannel::setMute(bool mute) {
  base::Lock lock(mMutex);
  mMuted = mute;
}

bool VoiceChannel::muted() const {
  base::Lock lock(mMutex);
  return mMuted;
}

void VoiceChannel::setVolumeScale(float scale) {
  base::Lock lock(mMutex);
  mVolume = scale;
}

float VoiceChannel::volumeScale() const {
  base::Lock lock(mMutex);
  return mVolume;
}

void VoiceChannel::setAudioHook(ChannelAudioHook* hook) {
  base::Lock lock(mMutex);
  mHook = hook;
}

void VoiceChannel::setMediaTap(ChannelAudioHook* tap) {
  base::Lock lock(mMutex);
  mTap = tap;
}

std::error_code VoiceChannel::enableSrtp(SrtpSession::Direction direction, const SrtpParams& params) {
  base::Lock lock(mMutex);
  return (direction == SrtpSession::Direction::kSend ? mSrtpSend : mSrtpReceive).start(direction, params);
}

void VoiceChannel::disableSrtp(SrtpSession::Direction direction) {
  base::Lock lock(mMutex);
  (direction == SrtpSession::Direction::kSend ? mSrtpSend : mSrtpReceive).stop();
}

uint32_t VoiceChannel::localSsrc() const {
  base::Lock lock(mMutex);
  return mSsrc;
}

// ---------------------------------------------------------------- send side

void VoiceChannel::buildPacket(uint8_t payloadType, bool marker, const uint8_t* payload, std::size_t length,
                               RtpPacketSink& sink, uint32_t timestamp) {
  uint8_t packet[kRtpHeaderSize + kMaxPacketSize + SrtpSession::kMaxTrailer];
  if (length > kMaxPacketSize) return;
  writeRtpHeader(packet, marker, payloadType, mSequence, timestamp, mSsrc);
  std::memcpy(packet + kRtpHeaderSize, payload, length);
  std::size_t size = kRtpHeaderSize + length;
  if (mSrtpSend.active() && !mSrtpSend.protectRtp(packet, size)) return;
  ++mSequence;
  ++mPacketsSent;
  mBytesSent += static_cast<uint32_t>(length);
  mLastSentTimestamp = timestamp;
  mLastSentUs = mClock.nowUs();
  sink.onRtpPacket(packet, size);
}

void VoiceChannel::encodePacket(const int16_t* pcm, RtpPacketSink& sink) {
  const auto samples = static_cast<std::size_t>(mSendCodec.packetSize);
  if (mEventActive || startEventLocked()) {
    // A telephone event takes the packet's place; the audio of its span is not sent.
    sendEventPacket(sink);
    mTimestamp += static_cast<uint32_t>(samples);
    return;
  }
  bool speech = true;
  if (mVad) {
    speech = false;
    const std::size_t block = samplesPer10ms(mSendCodec.clockRate);
    for (std::size_t done = 0; done + block <= samples; done += block) {
      speech = mVadState.process(pcm + done, block) || speech;
    }
  }
  if (speech) {
    uint8_t payload[kMaxPacketSize];
    const int length = mEncoder->encode(pcm, samples, payload, sizeof(payload) - kRtpHeaderSize);
    if (length > 0) buildPacket(static_cast<uint8_t>(mSendCodec.payloadType), mNextMarker, payload,
                                static_cast<std::size_t>(length), sink, mTimestamp);
    mNextMarker = false;
    mInSilence = false;
  } else {
    // Silence: comfort-noise descriptors at the start and now and then, no audio.
    // CN is only offered at 8 kHz; wideband codecs just pause.
    if (mSendCodec.clockRate == 8000 && (!mInSilence || ++mSilentPackets >= kCnRepeatPackets)) {
      const uint8_t level = mVadState.lastLevel();
      buildPacket(static_cast<uint8_t>(mCnPayloadType), false, &level, 1, sink, mTimestamp);
      mSilentPackets = 0;
    }
    mInSilence = true;
    mNextMarker = true;  // the next speech packet starts a talk spurt
  }
  mTimestamp += static_cast<uint32_t>(samples);
}

void VoiceChannel::processMic(const int16_t* frame, std::size_t count, RtpPacketSink& sink) {
  base::Lock lock(mMutex);
  if (!mSending || !mEncoder) return;
  int16_t scratch[kDeviceFrameSamples * 4];
  count = std::min(count, sizeof(scratch) / sizeof(scratch[0]));
  int16_t resampled[kDeviceFrameSamples * 4];
  if (mMuted) {
    std::memset(scratch, 0, count * sizeof(int16_t));
  } else {
    std::memcpy(scratch, frame, count * sizeof(int16_t));
  }
  if (mTap) mTap->onMicFrame(scratch, count);
  if (mHook) mHook->onMicFrame(scratch, count);
  playInBandDtmf(scratch, count);
  const std::size_t n = mMicResampler->process(scratch, count, resampled, sizeof(resampled) / sizeof(resampled[0]));
  mSendPcm.insert(mSendPcm.end(), resampled, resampled + n);
  const auto packetSamples = static_cast<std::size_t>(mSendCodec.packetSize);
  std::size_t used = 0;
  while (mSendPcm.size() - used >= packetSamples) {
    encodePacket(mSendPcm.data() + used, sink);
    used += packetSamples;
  }
  mSendPcm.erase(mSendPcm.begin(), mSendPcm.begin() + static_cast<std::ptrdiff_t>(used));
}

// ------------------------------------------------------------- receive side

void VoiceChannel::restartReceive(int clockRate) {
  mReceiveRate = clockRate;
  mArrivalOriginUs = mClock.nowUs();
  mStats = ReceiveStatistics(clockRate);
  mJitter->reset(clockRate);
  if (mPlayResampler && mPlayResampler->inRate() == clockRate) {
    mPlayResampler->reset();
  } else {
    mPlayResampler = std::make_unique<Resampler>(clockRate, kDeviceSampleRate);
  }
  mDecoded.clear();
  mPlayout.clear();
}

VoiceChannel::Decoder* VoiceChannel::decoderFor(uint8_t payloadType) {
  auto found = mDecoders.find(payloadType);
  return found == mDecoders.end() ? nullptr : &found->second;
}

std::error_code VoiceChannel::receiveRtp(const uint8_t* data, std::size_t length,
                                         std::optional<ReceivedAudioPacket>* audio) {
  base::Lock lock(mMutex);
  if (data == nullptr || length < kRtpHeaderSize || length > kMaxPacketSize + SrtpSession::kMaxTrailer) {
    return refuse(VoiceError::kInvalidPacket);
  }
  uint8_t buffer[kMaxPacketSize + SrtpSession::kMaxTrailer];
  std::memcpy(buffer, data, length);
  if ((buffer[0] >> 6) != 2) return refuse(VoiceError::kInvalidPacket);
  if (mSrtpReceive.active() && !mSrtpReceive.unprotectRtp(buffer, length)) return refuse(VoiceError::kSrtpFailed);
  RtpView rtp;
  if (!parseRtp(buffer, length, rtp)) return refuse(VoiceError::kInvalidPacket);
  const auto codec = mReceiveMap.find(rtp.payloadType);
  if (codec == mReceiveMap.end()) return refuse(VoiceError::kUnknownPayloadType);
  const uint64_t now = mClock.nowUs();
  const CodecKind kind = codecKind(codec->second);
  if (mHaveRemote && rtp.ssrc != mRemoteSsrc) {
    // A stray packet is refused; a new source that keeps sending in sequence, or
    // one that follows a source gone quiet, takes over.
    if (rtp.ssrc == mCandidateSsrc && rtp.sequence == static_cast<uint16_t>(mCandidateSeq + 1)) {
      ++mCandidatePackets;
    } else {
      mCandidatePackets = 1;
    }
    mCandidateSsrc = rtp.ssrc;
    mCandidateSeq = rtp.sequence;
    if (now - mLastReceiveUs < kSourceTimeoutUs && mCandidatePackets < kNewSourcePackets) {
      return refuse(VoiceError::kWrongSsrc);
    }
    mHaveRemote = false;
    mCandidatePackets = 0;
  }
  if (!mHaveRemote) {
    mHaveRemote = true;
    mRemoteSsrc = rtp.ssrc;
    restartReceive(kind == CodecKind::kAudio ? codec->second.clockRate : 8000);
  } else if (kind == CodecKind::kAudio && codec->second.clockRate != mReceiveRate) {
    // The sender changed to a codec with another clock: a new timeline.
    restartReceive(codec->second.clockRate);
  }
  uint32_t extSeq = 0;
  const auto result = mStats.update(rtp.sequence, rtp.timestamp, now, extSeq);
  if (result == ReceiveStatistics::Result::kJump) return refuse(VoiceError::kSequenceJump);
  if (result == ReceiveStatistics::Result::kResynced) mJitter->reset();
  mLastReceiveUs = now;
  ++mPacketsReceived;
  mBytesReceived += static_cast<uint32_t>(rtp.payloadLength);

  if (kind == CodecKind::kTelephoneEvent) {  // events are not audio
    noteTelephoneEvent(rtp.payload, rtp.payloadLength, rtp.timestamp);
    return {};
  }
  if (kind == CodecKind::kComfortNoise && codec->second.clockRate != mReceiveRate) {
    mComfortNoise.update(rtp.payload, rtp.payloadLength);
    return {};
  }
  if (audio && kind == CodecKind::kAudio) {
    audio->emplace(ReceivedAudioPacket{codec->second, rtp.ssrc, rtp.sequence, rtp.timestamp,
                                       std::vector<uint8_t>(rtp.payload, rtp.payload + rtp.payloadLength)});
  }
  if (!mPlaying) return {};
  // Arrival in timestamp units, from an origin that keeps the product small.
  const auto arrival = static_cast<uint32_t>((now > mArrivalOriginUs ? now - mArrivalOriginUs : 0) * static_cast<uint64_t>(mReceiveRate) / 1000000u);
  JitterBuffer::Packet crowded;
  while (mJitter->takeCrowded(extSeq, crowded)) runDecoderOver(crowded);
  mJitter->insert({extSeq, rtp.timestamp, rtp.payloadType, rtp.payload, rtp.payloadLength}, arrival);
  return {};
}

void VoiceChannel::runDecoderOver(const JitterBuffer::Packet& packet) {
  // Audio that is not played still goes through the decoder, in sequence: a
  // codec with memory (GSM's long-term predictor) decoding on from a later
  // packet stays out of step with the sender's encoder, and a steady sound
  // whose start it never decoded comes out near silent for as long as it lasts.
  Decoder* decoder = decoderFor(packet.payloadType);
  if (!decoder || !decoder->decoder || decoder->codec.clockRate != mReceiveRate) return;
  int16_t scratch[kMaxDecodedSamples];
  if (decoder->decoder->decode(packet.payload, packet.length, scratch, kMaxDecodedSamples) >= 0) {
    mLastDecoder = decoder->decoder.get();
  }
}

void VoiceChannel::produceCodecFrame(int16_t* out, std::size_t samples) {
  int16_t decoded[kMaxDecodedSamples];
  while (mDecoded.size() < samples) {
    const std::size_t wanted = samples - mDecoded.size();
    JitterBuffer::Step step = mJitter->next(wanted);
    switch (step.kind) {
      case JitterBuffer::Kind::kSilence:
        appendSilence(mDecoded, step.samples);
        break;
      case JitterBuffer::Kind::kComfortNoise: {
        const std::size_t n = std::min(step.samples, kMaxDecodedSamples);
        mComfortNoise.generate(decoded, n);
        mDecoded.insert(mDecoded.end(), decoded, decoded + n);
        break;
      }
      case JitterBuffer::Kind::kUnderrun: {
        // Made up without the decoder: the packet may still come (late), or the
        // sender only paused, and the decoder's concealment would leave it out
        // of step with the sender's encoder when the stream goes on.
        const std::size_t n = std::min(step.samples, kMaxDecodedSamples);
        appendSilence(mDecoded, n);
        mConcealedSamples += static_cast<uint32_t>(n);
        break;
      }
      case JitterBuffer::Kind::kConceal: {
        const std::size_t n = std::min(step.samples, kMaxDecodedSamples);
        const std::size_t frame = static_cast<std::size_t>(mReceiveRate / 50);
        if (!(mLastDecoder && n <= frame && mLastDecoder->conceal(decoded, frame))) {
          std::memset(decoded, 0, n * sizeof(int16_t));
        }
        mDecoded.insert(mDecoded.end(), decoded, decoded + n);
        mConcealedSamples += static_cast<uint32_t>(n);
        break;
      }
      case JitterBuffer::Kind::kSkip:
        runDecoderOver(step.packet);
        break;
      case JitterBuffer::Kind::kDecode: {
        Decoder* decoder = decoderFor(step.packet.payloadType);
        if (decoder && codecKind(decoder->codec) == CodecKind::kComfortNoise) {
          mComfortNoise.update(step.packet.payload, step.packet.length);
          mJitter->played(step.packet.timestamp, 0);
          break;
        }
        int n = -1;
        if (decoder && decoder->decoder && decoder->codec.clockRate == mReceiveRate) {
          n = decoder->decoder->decode(step.packet.payload, step.packet.length, decoded, kMaxDecodedSamples);
        }
        if (n < 0) {
          // Unreadable payload: play it as a lost packet.
          n = mReceiveRate / 50;
          std::memset(decoded, 0, static_cast<std::size_t>(n) * sizeof(int16_t));
          mConcealedSamples += static_cast<uint32_t>(n);
        } else {
          mLastDecoder = decoder->decoder.get();
        }
        const std::size_t skip = std::min(step.skip, static_cast<std::size_t>(n));
        const int16_t* played = decoded + skip;
        std::size_t length = static_cast<std::size_t>(n) - skip;
        // Building the delay up: each pass repeats a period (at most three
        // quarters of the piece), so two may be needed for what is offered.
        // Giving it back: one period taken out. A piece shorter than 10 ms is
        // played as it came: too little of it to match its end against, and a
        // join that misses is heard as a click.
        std::size_t stretched = 0, shortened = 0;
        int16_t changed[2][2 * kMaxDecodedSamples];
        const std::size_t shortest = static_cast<std::size_t>(mReceiveRate / 100);
        for (int pass = 0; pass < 2 && stretched < step.stretch && length >= shortest && length <= kMaxDecodedSamples;
             ++pass) {
          const std::size_t added = sampleops::stretch(played, length, step.stretch - stretched, changed[pass]);
          if (added == 0) break;
          stretched += added;
          length += added;
          played = changed[pass];
        }
        if (step.shorten > 0 && length >= shortest) {
          int16_t* into = played == changed[0] ? changed[1] : changed[0];
          shortened = sampleops::shorten(played, length, step.shorten, into);
          length -= shortened;
          played = into;
        }
        mStretchedSamples += static_cast<uint32_t>(stretched);
        mShortenedSamples += static_cast<uint32_t>(shortened);
        mJitter->played(step.packet.timestamp, static_cast<std::size_t>(n), stretched, shortened);
        mDecoded.insert(mDecoded.end(), played, played + length);
        break;
      }
    }
  }
  std::copy(mDecoded.begin(), mDecoded.begin() + static_cast<std::ptrdiff_t>(samples), out);
  mDecoded.erase(mDecoded.begin(), mDecoded.begin() + static_cast<std::ptrdiff_t>(samples));
}

void VoiceChannel::mixPlayout(int32_t* mix, std::size_t count) {
  base::Lock lock(mMutex);
  if (!mPlaying) return;
  int16_t codecFrame[kMaxDecodedSamples];
  int16_t deviceFrame[kDeviceFrameSamples * 4];
  const std::size_t frame = samplesPer10ms(mReceiveRate);
  int guard = 0;
  while (mPlayout.size() < count && guard++ < 8) {
    produceCodecFrame(codecFrame, frame);
    const std::size_t n = mPlayResampler->process(codecFrame, frame, deviceFrame, sizeof(deviceFrame) / sizeof(deviceFrame[0]));
    mPlayout.insert(mPlayout.end(), deviceFrame, deviceFrame + n);
  }
  const std::size_t n = std::min({count, mPlayout.size(), kDeviceFrameSamples * 4});
  if (mVolume == 1.0f) {
    std::copy_n(mPlayout.begin(), n, deviceFrame);  // the usual case: no scaling to pay per sample
  } else {
    std::copy_n(mPlayout.begin(), n, deviceFrame);
    sampleops::scale(deviceFrame, deviceFrame, n, mVolume);
  }
  mPlayout.erase(mPlayout.begin(), mPlayout.begin() + static_cast<std::ptrdiff_t>(n));
  if (mFeedbackTone.active()) mFeedbackTone.render(deviceFrame, n, true);
  if (mTap) mTap->onPlayoutFrame(deviceFrame, n);
  if (mHook) mHook->onPlayoutFrame(deviceFrame, n);
  sampleops::accumulate(mix, deviceFrame, n);
}

// ---------------------------------------------------------------------- DTMF

std::error_code VoiceChannel::queueDtmf(int event, bool inBand, int lengthMs, int attenuationDb, bool feedback) {
  if (event < 0 || event > kMaxDtmfEvent || (inBand && event == kDtmfFlash)) return VoiceError::kInvalidArgument;
  if (lengthMs < 100 || lengthMs > 400 || attenuationDb < 0 || attenuationDb > 36) {
    return VoiceError::kInvalidArgument;
  }
  base::Lock lock(mMutex);
  if (!mSending) return VoiceError::kNotSending;
  if (mDtmfCount == kMaxQueuedDtmf) return VoiceError::kDtmfQueueFull;
  mDtmfQueue[(mDtmfHead + mDtmfCount) % kMaxQueuedDtmf] = {event, inBand, lengthMs, attenuationDb, feedback};
  ++mDtmfCount;
  return {};
}

void VoiceChannel::playInBandDtmf(int16_t* frame, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (mInBandTone.active()) {
      done += mInBandTone.render(frame + done, count - done);
      if (!mInBandTone.active()) mInBandPause = kInBandPauseSamples;
    } else if (mInBandPause > 0) {
      const std::size_t n = std::min(mInBandPause, count - done);
      std::fill(frame + done, frame + done + n, 0);
      mInBandPause -= n;
      done += n;
    } else if (mDtmfCount > 0 && mDtmfQueue[mDtmfHead].inBand) {
      const DtmfRequest& r = mDtmfQueue[mDtmfHead];
      const auto samples = static_cast<std::size_t>(r.lengthMs) * kDeviceSampleRate / 1000;
      mInBandTone.start(r.event, r.attenuationDb, samples);
      if (r.feedback) mFeedbackTone.start(r.event, r.attenuationDb + 10, samples);
      mDtmfHead = (mDtmfHead + 1) % kMaxQueuedDtmf;
      --mDtmfCount;
    } else {
      break;
    }
  }
}

bool VoiceChannel::startEventLocked() {
  // In-band digits go first when one is at the head, or still playing.
  if (mDtmfCount == 0 || mDtmfQueue[mDtmfHead].inBand || mInBandTone.active() || mInBandPause > 0) return false;
  const DtmfRequest& r = mDtmfQueue[mDtmfHead];
  mEventActive = true;
  mEventFirst = true;
  mEventCode = r.event;
  mEventVolume = r.attenuationDb;
  mEventTimestamp = mTimestamp;
  mEventDuration = static_cast<uint32_t>(r.lengthMs) * static_cast<uint32_t>(mSendCodec.clockRate) / 1000u;
  mEventElapsed = 0;
  if (r.feedback) {
    mFeedbackTone.start(r.event, r.attenuationDb + 10,
                        static_cast<std::size_t>(r.lengthMs) * kDeviceSampleRate / 1000);
  }
  mDtmfHead = (mDtmfHead + 1) % kMaxQueuedDtmf;
  --mDtmfCount;
  return true;
}

void VoiceChannel::sendEventPacket(RtpPacketSink& sink) {
  mEventElapsed += static_cast<uint32_t>(mSendCodec.packetSize);
  const bool end = mEventElapsed >= mEventDuration;
  const uint32_t duration = std::min<uint32_t>(mEventElapsed, 0xffff);
  const uint8_t payload[4] = {static_cast<uint8_t>(mEventCode),
                              static_cast<uint8_t>((end ? 0x80 : 0) | (mEventVolume & 0x3f)),
                              static_cast<uint8_t>(duration >> 8), static_cast<uint8_t>(duration & 0xff)};
  const auto pt = static_cast<uint8_t>(mDtmfPayloadType);
  for (int copy = 0; copy < (end ? kEventEndCopies : 1); ++copy) {
    buildPacket(pt, mEventFirst, payload, sizeof(payload), sink, mEventTimestamp);
    mEventFirst = false;
  }
  if (end) mEventActive = false;
}

void VoiceChannel::noteTelephoneEvent(const uint8_t* payload, std::size_t length, uint32_t timestamp) {
  if (length < 4) return;
  TelephoneEvent e;
  e.event = payload[0];
  e.volume = payload[1] & 0x3f;
  const bool end = (payload[1] & 0x80) != 0;
  const uint32_t duration = (static_cast<uint32_t>(payload[2]) << 8) | payload[3];
  // An event is known by its timestamp: a new one begins a new event.
  if (!mHaveEventIn || timestamp != mEventInTimestamp) {
    mHaveEventIn = true;
    mEventInTimestamp = timestamp;
    mEventInEnded = false;
    pushReceivedEvent(e);
  }
  if (end && !mEventInEnded) {
    mEventInEnded = true;
    e.end = true;
    e.durationMs = static_cast<int>(duration * 1000u / static_cast<uint32_t>(mReceiveRate));
    pushReceivedEvent(e);
  }
}

void VoiceChannel::pushReceivedEvent(const TelephoneEvent& event) {
  if (mEventsInCount == kMaxReceivedEvents) {
    mEventsInHead = (mEventsInHead + 1) % kMaxReceivedEvents;
    --mEventsInCount;
  }
  mEventsIn[(mEventsInHead + mEventsInCount) % kMaxReceivedEvents] = event;
  ++mEventsInCount;
}

std::size_t VoiceChannel::takeTelephoneEvents(TelephoneEvent* out, std::size_t capacity) {
  base::Lock lock(mMutex);
  std::size_t n = 0;
  for (; n < capacity && mEventsInCount > 0; ++n) {
    out[n] = mEventsIn[mEventsInHead];
    mEventsInHead = (mEventsInHead + 1) % kMaxReceivedEvents;
    --mEventsInCount;
  }
  return n;
}

// ---------------------------------------------------------------------- RTCP

void VoiceChannel::scheduleRtcp(uint64_t nowUs, bool first) {
  // RFC 3550 spreads reports over 0.5-1.5 intervals; the first comes sooner.
  const uint64_t base = first ? mRtcpIntervalUs / 2 : mRtcpIntervalUs;
  const uint64_t spread = base / 2 + (base == 0 ? 0 : mRtcpRandom() % base);
  mNextRtcpUs = nowUs + spread;
}

std::vector<uint8_t> VoiceChannel::makeRtcpLocked(uint64_t nowUs) {
  RtcpSenderInfo sender;
  const bool isSender = mPacketsSent > 0 && mSending;
  if (isSender) {
    sender.ntp = ntpFromUnixUs(mClock.wallUs());  // the one wall time RTCP carries
    const uint64_t elapsed = nowUs > mLastSentUs ? nowUs - mLastSentUs : 0;
    sender.rtpTimestamp = mLastSentTimestamp +
                          static_cast<uint32_t>(elapsed * static_cast<uint64_t>(mSendCodec.clockRate) / 1000000u);
    sender.packets = mPacketsSent;
    sender.octets = mBytesSent;
  }
  RtcpReportBlock block;
  const bool haveBlock = mHaveRemote && mStats.started();
  if (haveBlock) {
    block.ssrc = mRemoteSsrc;
    block.fractionLost = mStats.takeFractionLost();
    block.cumulativeLost = mStats.cumulativeLost();
    block.extendedMax = mStats.extendedMax();
    block.jitter = mStats.jitter();
    if (mLastSrArrivalUs != 0) {
      block.lastSr = mLastSrMiddle;
      block.delaySinceLastSr = static_cast<uint32_t>((nowUs - mLastSrArrivalUs) * 65536u / 1000000u);
    }
    mReported = true;
  }
  std::vector<uint8_t> packet =
      buildRtcp(mSsrc, isSender ? &sender : nullptr, haveBlock ? &block : nullptr, mCname);
  if (mSrtpSend.active()) {
    std::size_t size = packet.size();
    packet.resize(size + SrtpSession::kMaxTrailer);
    if (!mSrtpSend.protectRtcp(packet.data(), size)) return {};
    packet.resize(size);
  }
  return packet;
}

std::vector<uint8_t> VoiceChannel::makeRtcpIfDue() {
  base::Lock lock(mMutex);
  const uint64_t now = mClock.nowUs();
  if (!mRtcp) return {};
  if (mNextRtcpUs == 0) scheduleRtcp(now, true);
  if (now < mNextRtcpUs) return {};
  scheduleRtcp(now, false);
  return makeRtcpLocked(now);
}

std::vector<uint8_t> VoiceChannel::makeRtcpNow() {
  base::Lock lock(mMutex);
  if (!mRtcp) return {};
  return makeRtcpLocked(mClock.nowUs());
}

std::error_code VoiceChannel::receiveRtcp(const uint8_t* data, std::size_t length) {
  base::Lock lock(mMutex);
  if (data == nullptr || length < 4 || length > kMaxPacketSize + SrtpSession::kMaxTrailer) {
    return refuse(VoiceError::kInvalidPacket);
  }
  uint8_t buffer[kMaxPacketSize + SrtpSession::kMaxTrailer];
  std::memcpy(buffer, data, length);
  if ((buffer[0] >> 6) != 2) return refuse(VoiceError::kInvalidPacket);
  if (mSrtpReceive.active() && !mSrtpReceive.unprotectRtcp(buffer, length)) return refuse(VoiceError::kSrtpFailed);
  RtcpCompound report;
  if (!parseRtcp(buffer, length, report)) return refuse(VoiceError::kInvalidPacket);
  const uint64_t now = mClock.nowUs();
  if (report.sender) {
    mLastSrMiddle = ntpMiddle(report.sender->ntp);
    mLastSrArrivalUs = now;
  }
  for (const auto& block : report.blocks) {
    if (block.ssrc != mSsrc) continue;
    // The far end's view of our stream.
    ++mRemoteReports;
    mRemoteFractionLost = block.fractionLost;
    // 24-bit signed: duplicates can make it negative.
    mRemoteCumulativeLost = static_cast<int32_t>(block.cumulativeLost << 8) >> 8;
    mRemoteExtendedMax = block.extendedMax;
    mRemoteJitter = block.jitter;
    if (block.lastSr == 0) continue;
    const uint32_t nowMiddle = ntpMiddle(ntpFromUnixUs(mClock.wallUs()));  // on our reports' scale
    auto rtt = static_cast<int32_t>(nowMiddle - block.lastSr - block.delaySinceLastSr);
    // The three stamps are each cut to 1/65536 s, so a round trip under that
    // can come out a unit or two below zero.
    if (rtt < 0 && rtt >= -kRttRoundingUnits) rtt = 0;
    if (rtt >= 0) mRttMs = static_cast<int32_t>(static_cast<int64_t>(rtt) * 1000 / 65536);
  }
  if (!report.cname.empty()) mRemoteCname = report.cname;
  ++mRtcpReceived;
  return {};
}

int VoiceChannel::playoutDelayMs() const {
  base::Lock lock(mMutex);
  const int rate = mJitter->clockRate();
  return rate > 0 ? static_cast<int>(mJitter->targetDelay() * 1000 / static_cast<std::size_t>(rate)) : 0;
}

ChannelStatistics VoiceChannel::statistics() const {
  base::Lock lock(mMutex);
  ChannelStatistics s;
  if (mStats.started()) {
    if (mReported) {
      s.fractionLost = mStats.lastFractionLost();
    } else {
      const uint64_t expected = mStats.received() + mStats.cumulativeLost();
      s.fractionLost = expected == 0 ? 0 : static_cast<uint16_t>(mStats.cumulativeLost() * 256u / expected);
    }
    s.cumulativeLost = mStats.cumulativeLost();
    s.extendedMax = mStats.extendedMax();
    s.jitter = mStats.jitter();
  }
  s.rttMs = mRttMs;
  s.remoteReports = mRemoteReports;
  s.remoteFractionLost = mRemoteFractionLost;
  s.remoteCumulativeLost = mRemoteCumulativeLost;
  s.remoteExtendedMax = mRemoteExtendedMax;
  s.remoteJitter = mRemoteJitter;
  s.bytesSent = mBytesSent;
  s.packetsSent = mPacketsSent;
  s.bytesReceived = mBytesReceived;
  s.packetsReceived = mPacketsReceived;
  s.receiveErrors = mReceiveErrors;
  s.concealedFrames = mReceiveRate > 0 ? mConcealedSamples / static_cast<uint32_t>(mReceiveRate / 100) : 0;
  s.packetsBuffered = static_cast<uint32_t>(mJitter->size());
  s.stretchedFrames = mReceiveRate > 0 ? mStretchedSamples / static_cast<uint32_t>(mReceiveRate / 100) : 0;
  s.shortenedFrames = mReceiveRate > 0 ? mShortenedSamples / static_cast<uint32_t>(mReceiveRate / 100) : 0;
  s.rtcpReceived = mRtcpReceived;
  return s;
}

// ----------------------------------------------------------------- transport

void VoiceChannel::setTransport(Transport* transport) {
  base::Lock lock(mTransportMutex);
  mTransport = transport;
}

bool VoiceChannel::hasTransport() {
  base::Lock lock(mTransportMutex);
  return mTransport != nullptr;
}

int VoiceChannel::deliverRtp(const uint8_t* data, std::size_t length) {
  base::Lock lock(mTransportMutex);
  int sent = -1;
  if (mTransport && mDelivering && length > 0) {
    mDeliveringThread.store(std::this_thread::get_id());
    sent = mTransport->sendRtp(mId, data, length);
    mDeliveringThread.store(std::thread::id());
  }
  noteUnqueued();
  return sent;
}

int VoiceChannel::deliverRtcp(const std::vector<uint8_t>& packet) {
  base::Lock lock(mTransportMutex);
  if (!mTransport || packet.empty()) return -1;
  return mTransport->sendRtcp(mId, packet.data(), packet.size());
}

}  // namespace mediakit
