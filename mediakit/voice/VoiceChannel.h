#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/Mutex.h"
#include "mediakit/device/AudioDeviceModule.h"
#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/ChannelAudioHook.h"
#include "mediakit/voice/ComfortNoise.h"
#include "mediakit/voice/DtmfTone.h"
#include "mediakit/voice/JitterBuffer.h"
#include "mediakit/voice/ReceiveStatistics.h"
#include "mediakit/voice/Resampler.h"
#include "mediakit/voice/SrtpSession.h"
#include "mediakit/voice/VoiceTypes.h"

namespace mediakit {

// Where a channel's finished RTP packets go from the audio thread (the engine's
// send queue). Called under the channel's lock; must neither block long nor
// call back into the channel.
class RtpPacketSink {
 public:
  virtual void onRtpPacket(const uint8_t* data, std::size_t length) = 0;

 protected:
  ~RtpPacketSink() = default;
};

// One voice channel: the send side (mic frames -> VAD/CN -> encoder -> RTP ->
// SRTP), the receive side (SRTP -> RTP checks -> statistics -> jitter buffer ->
// decoder -> playout mix) and its RTCP. Owned by VoiceEngine (shared with the
// send queue, which may still hold packets of a deleted channel).
// Threads: configuration from API threads, processMic/mixPlayout from the audio
// thread(s), receive* from the caller's transport threads, makeRtcp from the
// RTCP timer; all under mMutex. Transport calls happen under mTransportMutex
// only, never with mMutex held (lock order: mMutex is never taken inside
// mTransportMutex either). Later stages (file playout as microphone, DTMF tones,
// recording, conference mixing) attach a ChannelAudioHook, which sees every
// 10 ms frame of the channel on both roads.
class VoiceChannel {
 public:
  VoiceChannel(int id, const Clock& clock, uint64_t rtcpIntervalUs);
  ~VoiceChannel();
  VoiceChannel(const VoiceChannel&) = delete;
  VoiceChannel& operator=(const VoiceChannel&) = delete;

  int id() const { return mId; }

  std::error_code setSendCodec(const CodecInst& codec);
  CodecInst sendCodec() const;
  std::error_code setReceivePayloadType(const CodecInst& codec);
  std::error_code setDtmfPayloadType(int payloadType);
  std::error_code setCnPayloadType(int payloadType, int clockRate);
  void setVad(bool on);
  bool vad() const;
  void setRtcp(bool on);
  bool rtcp() const;
  void setCname(const std::string& cname);
  std::string remoteCname() const;

  std::error_code startSend();
  // After it returns no RTP goes to the transport until sending starts again,
  // so the caller may close the transport's socket next: the packets already
  // queued for the send thread go out first (dropped after kStopFlushMs, for a
  // stalled link), and the one being handed over is waited for.
  void stopSend();
  bool sending() const;
  void startPlayout();
  void stopPlayout();
  bool playing() const;
  void setMute(bool mute);
  bool muted() const;
  void setVolumeScale(float scale);
  float volumeScale() const;
  void setAudioHook(ChannelAudioHook* hook);
  // The engine's own tap (files, conference), called before the hook on both roads.
  void setMediaTap(ChannelAudioHook* tap);

  // DTMF. An event waits behind those queued before it (at most kMaxQueuedDtmf);
  // in band its tone replaces the microphone for its length, followed by a short
  // pause; out of band it goes as RFC 4733 packets in place of audio, timed in
  // the send codec's clock. With feedback the tone also plays on this channel's
  // own playout. Needs a sending channel.
  static constexpr std::size_t kMaxQueuedDtmf = 16;
  std::error_code queueDtmf(int event, bool inBand, int lengthMs, int attenuationDb, bool feedback);
  // Telephone events received since the last call, oldest first (the oldest go
  // when more than kMaxReceivedEvents wait).
  static constexpr std::size_t kMaxReceivedEvents = 32;
  std::size_t takeTelephoneEvents(TelephoneEvent* out, std::size_t capacity);

  std::error_code enableSrtp(SrtpSession::Direction direction, const SrtpParams& params);
  void disableSrtp(SrtpSession::Direction direction);

  // Audio thread: one 10 ms frame at kDeviceSampleRate; finished packets go to
  // `sink`. Allocates nothing once the channel has run for a packet or two.
  void processMic(const int16_t* frame, std::size_t count, RtpPacketSink& sink);
  // Audio thread: adds this channel's next 10 ms at kDeviceSampleRate into mix.
  void mixPlayout(int32_t* mix, std::size_t count);

  // `audio`, when given, receives a copy of an accepted audio packet.
  std::error_code receiveRtp(const uint8_t* data, std::size_t length, std::optional<ReceivedAudioPacket>* audio = nullptr);
  std::error_code receiveRtcp(const uint8_t* data, std::size_t length);

  // RTCP timer: a finished compound packet when one is due, else empty.
  std::vector<uint8_t> makeRtcpIfDue();
  // Same, regardless of the timer (a report on demand).
  std::vector<uint8_t> makeRtcpNow();

  ChannelStatistics statistics() const;
  // How long the jitter buffer now holds a packet before it plays, in ms.
  int playoutDelayMs() const;
  uint32_t localSsrc() const;

  // The send road. Borrowed; the caller keeps it alive until replaced or the
  // channel is deleted. After setTransport returns the old one is not called again.
  void setTransport(Transport* transport);
  bool hasTransport();
  // Hands one packet of the engine's send queue to the transport.
  int deliverRtp(const uint8_t* data, std::size_t length);
  // The engine's send queue took a packet of this channel, or is done with one
  // (handed over or dropped).
  void noteQueued() { mOutstanding.fetch_add(1); }
  void noteUnqueued() { mOutstanding.fetch_sub(1); }
  int deliverRtcp(const std::vector<uint8_t>& packet);

 private:
  struct Decoder {
    CodecInst codec;
    std::unique_ptr<AudioDecoder> decoder;
  };

  void buildPacket(uint8_t payloadType, bool marker, const uint8_t* payload, std::size_t length,
                   RtpPacketSink& sink, uint32_t timestamp);
  void playInBandDtmf(int16_t* frame, std::size_t count);
  bool startEventLocked();
  void sendEventPacket(RtpPacketSink& sink);
  void noteTelephoneEvent(const uint8_t* payload, std::size_t length, uint32_t timestamp);
  void pushReceivedEvent(const TelephoneEvent& event);
  void encodePacket(const int16_t* pcm, RtpPacketSink& sink);
  void produceCodecFrame(int16_t* out, std::size_t samples);
  std::vector<uint8_t> makeRtcpLocked(uint64_t nowUs);
  void scheduleRtcp(uint64_t nowUs, bool first);
  Decoder* decoderFor(uint8_t payloadType);
  // Takes `codec` under its payload type, with a decoder made now. Needs mMutex.
  void addReceiveCodecLocked(const CodecInst& codec);
  void runDecoderOver(const JitterBuffer::Packet& packet);  // mMutex held; output dropped
  void restartReceive(int clockRate);
  std::error_code refuse(std::error_code ec);

  const int mId;
  const Clock& mClock;
  const uint64_t mRtcpIntervalUs;

  mutable base::Mutex mMutex;
  // --- send side, guarded by mMutex
  CodecInst mSendCodec;
  std::unique_ptr<AudioEncoder> mEncoder;
  std::unique_ptr<Resampler> mMicResampler;
  std::vector<int16_t> mSendPcm;
  bool mSending = false;
  bool mMuted = false;
  bool mVad = false;
  int mCnPayloadType = 13;
  int mDtmfPayloadType = 101;
  VoiceActivityDetector mVadState;
  bool mInSilence = false;
  int mSilentPackets = 0;
  bool mNextMarker = true;
  uint32_t mSsrc;
  uint16_t mSequence;
  uint32_t mTimestamp;
  uint32_t mPacketsSent = 0;
  uint32_t mBytesSent = 0;
  uint32_t mLastSentTimestamp = 0;
  uint64_t mLastSentUs = 0;
  uint64_t mSendStoppedUs = 0;  // when sending last stopped; 0 while it runs or never ran
  SrtpSession mSrtpSend;
  // --- DTMF, guarded by mMutex
  struct DtmfRequest {
    int event = 0;
    bool inBand = false;
    int lengthMs = 0;
    int attenuationDb = 0;
    bool feedback = false;
  };
  std::array<DtmfRequest, kMaxQueuedDtmf> mDtmfQueue;
  std::size_t mDtmfHead = 0;
  std::size_t mDtmfCount = 0;
  DtmfToneGenerator mInBandTone{kDeviceSampleRate};
  std::size_t mInBandPause = 0;    // samples of silence still due after a tone
  DtmfToneGenerator mFeedbackTone{kDeviceSampleRate};
  bool mEventActive = false;       // an RFC 4733 event is going out
  bool mEventFirst = false;
  int mEventCode = 0;
  int mEventVolume = 0;
  uint32_t mEventTimestamp = 0;
  uint32_t mEventDuration = 0;     // send codec clock units
  uint32_t mEventElapsed = 0;
  std::array<TelephoneEvent, kMaxReceivedEvents> mEventsIn;
  std::size_t mEventsInHead = 0;
  std::size_t mEventsInCount = 0;
  bool mHaveEventIn = false;
  uint32_t mEventInTimestamp = 0;
  bool mEventInEnded = false;
  // --- receive side, guarded by mMutex
  std::map<uint8_t, CodecInst> mReceiveMap;
  std::map<uint8_t, Decoder> mDecoders;
  AudioDecoder* mLastDecoder = nullptr;
  bool mPlaying = false;
  float mVolume = 1.0f;
  ChannelAudioHook* mHook = nullptr;  // borrowed
  ChannelAudioHook* mTap = nullptr;   // borrowed from the engine
  bool mHaveRemote = false;
  uint32_t mRemoteSsrc = 0;
  uint32_t mCandidateSsrc = 0;   // another source seen while mRemoteSsrc is live
  uint16_t mCandidateSeq = 0;
  int mCandidatePackets = 0;
  uint64_t mLastReceiveUs = 0;
  uint64_t mArrivalOriginUs = 0;
  int mReceiveRate = 8000;
  ReceiveStatistics mStats;
  std::unique_ptr<JitterBuffer> mJitter;
  ComfortNoiseGenerator mComfortNoise;
  std::vector<int16_t> mDecoded;   // codec rate, not yet played
  std::vector<int16_t> mPlayout;   // device rate, not yet mixed
  std::unique_ptr<Resampler> mPlayResampler;
  uint32_t mPacketsReceived = 0;
  uint32_t mBytesReceived = 0;
  uint32_t mReceiveErrors = 0;
  uint32_t mConcealedSamples = 0;
  uint32_t mStretchedSamples = 0;  // added at playout to build the jitter buffer's delay
  uint32_t mShortenedSamples = 0;  // taken out again
  SrtpSession mSrtpReceive;
  // --- RTCP, guarded by mMutex
  bool mRtcp = true;
  // Spreads the reports in time (RFC 3550). That needs no secret: a plain
  // generator seeded at the start rather than a cryptographic draw a report.
  std::minstd_rand mRtcpRandom;
  std::string mCname;
  std::string mRemoteCname;
  uint64_t mNextRtcpUs = 0;
  bool mReported = false;
  uint32_t mLastSrMiddle = 0;
  uint64_t mLastSrArrivalUs = 0;
  int32_t mRttMs = -1;  // not measured yet
  uint32_t mRtcpReceived = 0;
  uint32_t mRemoteReports = 0;
  uint8_t mRemoteFractionLost = 0;
  int32_t mRemoteCumulativeLost = 0;
  uint32_t mRemoteExtendedMax = 0;
  uint32_t mRemoteJitter = 0;

  base::Mutex mTransportMutex;
  Transport* mTransport = nullptr;  // guarded by mTransportMutex
  bool mDelivering = false;         // guarded by mTransportMutex: RTP may go out
  std::atomic<int> mOutstanding{0};  // packets queued or being handed over
  // The thread inside deliverRtp, so that a stop from the transport's own
  // callback does not wait for itself.
  std::atomic<std::thread::id> mDeliveringThread{};
  static constexpr int kStopFlushMs = 2000;
};

}  // namespace mediakit
