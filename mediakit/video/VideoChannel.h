#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "mediakit/video/FrameAssembler.h"
#include "mediakit/video/VideoCodec.h"
#include "mediakit/voice/ReceiveStatistics.h"
#include "mediakit/voice/RtcpPacket.h"
#include "mediakit/voice/SrtpSession.h"
#include "mediakit/voice/VoiceTypes.h"

namespace mediakit {

// A frame handed to a renderer: decoded I420 with its size, and the channel it came
// from (-1 for the local preview), so two calls' pictures never mix.
class VideoRenderer {
 public:
  virtual ~VideoRenderer() = default;
  // Called on the receive thread (remote; also the capture thread's timer for a
  // picture held for lip sync) or the capture thread (local); must not call back
  // into the video engine.
  virtual void renderFrame(int channel, const VideoFrame& frame) = 0;
};

// What a channel tells its owner about the stream it receives. Called on the
// receive thread with the channel's receive lock held: must not call back into it.
class VideoChannelObserver {
 public:
  virtual ~VideoChannelObserver() = default;
  // Once a second while packets come: frames per second and kbit/s of the last second.
  virtual void incomingRate(int channel, int frameRate, int bitRateKbps) = 0;
  // The first decoded picture, and whenever the payload type or picture size changes.
  virtual void incomingCodecChanged(int channel, int payloadType, int width, int height) = 0;
};

struct VideoSendCodec {
  VideoCodecType type = VideoCodecType::kI420;
  int payloadType = 122;
  int width = 352;
  int height = 288;
  int frameRate = 15;
  int bitRateKbps = 500;
};

// Counters of one video channel beyond the RTCP statistics.
struct VideoChannelCounters {
  uint32_t framesSent = 0;
  uint32_t keyFramesSent = 0;
  uint32_t framesDecoded = 0;
  uint32_t framesRendered = 0;
  uint32_t framesLost = 0;          // given up by the frame assembler or refused by the decoder
  uint32_t keyRequestsSent = 0;     // PLI/FIR we sent
  uint32_t keyRequestsReceived = 0; // PLI/FIR the far end sent us
};

// One video channel of the kit: codes frames from the capture thread into RTP,
// takes RTP and RTCP from the receive thread, reassembles whole frames, decodes and
// renders them, asks for a key frame (RTCP PLI, FIR for senders that want it) when
// a frame is lost. SRTP sits between the packets and the transport.
// Locks: mReceiveLock (receive state, decoder, renderer), then mSendLock (encoder,
// send state); never the other way round. Thread-safe.
class VideoChannel {
 public:
  static constexpr std::size_t kMaxPayload = 1200;
  static constexpr uint64_t kRtcpIntervalUs = 1'000'000;
  static constexpr uint64_t kKeyRequestRepeatUs = 300'000;

  VideoChannel(int id, const Clock& clock, uint32_t ssrc);
  ~VideoChannel();
  int id() const { return mId; }

  std::error_code setSendCodec(const VideoSendCodec& codec);
  VideoSendCodec sendCodec() const;
  std::error_code setReceiveCodec(int payloadType, VideoCodecType type);
  bool receivesPayloadType(int payloadType) const;
  // The sender's H.264 parameter sets given out of band (SDP), one NAL unit
  // each without start code: the decoder gets them ahead of its first access
  // unit, so a sender that never repeats them in band is decoded. Empty
  // clears them; so does clearReceiveParameterSets for every payload type.
  void setReceiveParameterSets(int payloadType, const std::vector<std::vector<uint8_t>>& units);
  void clearReceiveParameterSets();
  // Returns once no send uses the previous transport: the caller may delete it then.
  void setTransport(Transport* transport);
  void setRenderer(VideoRenderer* renderer);
  void setObserver(VideoChannelObserver* observer);  // borrowed; nullptr: none
  // Lip synchronisation: decoded pictures wait this long after their decoding
  // before they render (the voice's playout delay); 0 renders at once. Pictures
  // due are rendered by the next packet or RTCP timer run. At most 1000 ms.
  void setRenderDelayMs(int delayMs);
  int renderDelayMs() const { return mRenderDelayUs.load() / 1000; }
  void setCname(const std::string& cname);

  std::error_code startSend();
  std::error_code stopSend();
  bool sending() const { return mSending.load(); }
  std::error_code startRender();
  std::error_code stopRender();
  bool rendering() const { return mRendering.load(); }

  std::error_code enableSrtpSend(const SrtpParams& params);
  std::error_code enableSrtpReceive(const SrtpParams& params);
  void disableSrtpSend();
  void disableSrtpReceive();

  // Capture thread: codes and sends one frame (scaled to the send size when it
  // differs). Returns the microseconds spent coding, for the load figure.
  uint64_t sendFrame(const VideoFrame& frame);
  // Timer: sends the periodic report when due, and repeats an unanswered key request.
  void runRtcp();

  // Receive thread.
  std::error_code receivedRtp(const void* data, std::size_t length);
  std::error_code receivedRtcp(const void* data, std::size_t length);
  // Whether an RTCP packet's sender is the source this channel receives from.
  bool isFromRemote(const void* data, std::size_t length) const;

  ChannelStatistics statistics() const;
  VideoChannelCounters counters() const;
  // Frames per second and kbit/s received over the last whole second.
  void incomingRates(int& frameRate, int& bitRateKbps) const;
  int receiveWidth() const { return mReceiveWidth.load(); }
  int receiveHeight() const { return mReceiveHeight.load(); }

 private:
  void requestKeyFrameLocked(uint64_t nowUs);  // receive lock held
  void sendRtcpLocked(const std::vector<uint8_t>& packet);  // send lock held
  std::vector<uint8_t> buildReportLocked(uint64_t nowUs);  // receive lock held; takes the send lock
  void handleFrameLocked(FrameAssembler::Frame& frame);
  void renderLocked(const VideoFrame& frame);  // receive lock held
  void renderDueLocked(uint64_t nowUs);        // receive lock held

  const int mId;
  const Clock& mClock;
  std::atomic<Transport*> mTransport{nullptr};
  std::atomic<bool> mSending{false};
  std::atomic<bool> mRendering{false};
  std::atomic<bool> mKeyRequested{false};
  std::atomic<int> mReceiveWidth{0};
  std::atomic<int> mReceiveHeight{0};

  mutable std::mutex mSendLock;
  VideoSendCodec mSendCodec;                     // guarded by mSendLock
  std::unique_ptr<VideoEncoder> mEncoder;        // guarded by mSendLock
  VideoFrame mScaled;                            // guarded by mSendLock
  SrtpSession mSrtpSend;                         // guarded by mSendLock
  const uint32_t mSsrc;
  uint16_t mSequence;                            // guarded by mSendLock
  uint32_t mTimestampBase;
  uint32_t mLastTimestamp = 0;                   // guarded by mSendLock
  uint32_t mPacketsSent = 0;                     // guarded by mSendLock
  uint32_t mBytesSent = 0;                       // guarded by mSendLock
  uint32_t mFramesSent = 0;                      // guarded by mSendLock
  uint32_t mKeyFramesSent = 0;                   // guarded by mSendLock
  std::string mCname = "korvane";                // guarded by mSendLock

  mutable std::mutex mReceiveLock;
  std::map<int, VideoCodecType> mReceiveCodecs;  // guarded by mReceiveLock
  std::map<int, std::unique_ptr<VideoDecoder>> mDecoders;  // guarded by mReceiveLock
  struct ParameterSets {
    std::vector<uint8_t> annexB;  // start code and unit, each
    bool fed = false;             // the payload type's decoder has them
  };
  std::map<int, ParameterSets> mParameterSets;  // guarded by mReceiveLock
  VideoRenderer* mRenderer = nullptr;            // guarded by mReceiveLock
  VideoChannelObserver* mObserver = nullptr;     // guarded by mReceiveLock
  std::atomic<int> mRenderDelayUs{0};
  struct Held {
    uint64_t dueUs;
    VideoFrame frame;
  };
  std::deque<Held> mHeld;                        // guarded by mReceiveLock: oldest first
  int mLastPayloadType = -1;                     // guarded by mReceiveLock: what the observer was told
  SrtpSession mSrtpReceive;                      // guarded by mReceiveLock
  ReceiveStatistics mStats{static_cast<int>(kVideoClockRate)};  // guarded by mReceiveLock
  FrameAssembler mAssembler;                     // guarded by mReceiveLock
  VideoFrame mDecoded;                           // guarded by mReceiveLock
  uint32_t mRemoteSsrc = 0;                      // guarded by mReceiveLock
  bool mNeedKey = true;                          // guarded by mReceiveLock
  uint64_t mLastKeyRequestUs = 0;                // guarded by mReceiveLock
  uint64_t mNextRtcpUs = 0;                      // guarded by mReceiveLock
  uint32_t mBytesReceived = 0;                   // guarded by mReceiveLock
  uint32_t mReceiveErrors = 0;                   // guarded by mReceiveLock
  uint32_t mRtcpReceived = 0;                    // guarded by mReceiveLock
  VideoChannelCounters mCounters;                // receive-side fields guarded by mReceiveLock
  uint64_t mRateWindowStartUs = 0;               // guarded by mReceiveLock
  int mWindowFrames = 0;                         // guarded by mReceiveLock
  uint32_t mWindowBytes = 0;                     // guarded by mReceiveLock
  std::atomic<int> mIncomingFrameRate{0};
  std::atomic<int> mIncomingBitRate{0};
  RtcpReportBlock mRemoteBlock;                  // guarded by mReceiveLock
  uint32_t mRemoteReports = 0;                   // guarded by mReceiveLock
  int32_t mRttMs = -1;                           // as of the last report about us; guarded by mReceiveLock
  uint32_t mLastSrMiddle = 0;                    // guarded by mReceiveLock
  uint64_t mLastSrArrivalUs = 0;                 // guarded by mReceiveLock
};

// RTCP payload-specific feedback (RFC 4585 PLI, RFC 5104 FIR) asking senderSsrc's
// peer for a key frame of mediaSsrc.
std::vector<uint8_t> buildPli(uint32_t senderSsrc, uint32_t mediaSsrc);
std::vector<uint8_t> buildFir(uint32_t senderSsrc, uint32_t mediaSsrc, uint8_t sequence);
// Whether a compound RTCP packet holds a PLI or a FIR.
bool rtcpAsksKeyFrame(const uint8_t* data, std::size_t length);

// Nearest-neighbour I420 scaling into out (resized to w x h).
void scaleI420(const VideoFrame& in, int w, int h, VideoFrame& out);

}  // namespace mediakit
