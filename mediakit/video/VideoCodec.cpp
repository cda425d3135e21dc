/*
 * Turns I420 pictures into coded frames and back for H.263, MPEG-4, H.264 and raw I420, hiding the
 * codec library behind the VideoEncoder and VideoDecoder interfaces. The create functions at the
 * end are the way in: they pick the raw or the library-backed class, open it, and return null
 * rather than a half-open object. The library-backed classes call libavcodec only through a table
 * of function pointers, which their smart-pointer deleters share. Coding and decoding follow one
 * pattern: hand in one unit, then drain the output until the library wants more. Raw I420 takes a
 * separate path that needs no library and marks every frame as a key frame.
 */
#include "mediakit/video/VideoCodec.h"

#include <strings.h>

#include <cstring>

#include "mediakit/video/AvCodecLibrary.h"

namespace mediakit {
namespace {

// Payload types stay clear of the voice half's (0-13, 97-101): the engine tells video
// from voice by payload type alone.
const std::vector<VideoCodecInfo> kCodecs = {
    {VideoCodecType::kH263, "H263", 34},
    {VideoCodecType::kH264, "H264", 120},
    {VideoCodecType::kMp4v, "MP4V-ES", 121},
    {VideoCodecType::kI420, "I420", 122},
};

// Below the channel's payload room, so that a GOB row seldom needs cutting.
constexpr int kH263GobBytes = 800;

// Raw frames carry their size in front: width and height, 16 bits each.
constexpr std::size_t kRawHeader = 4;

using AvFunctions = AvCodecLibrary::Functions;

// Each deleter holds the table its object came from.
struct CodecContextDeleter {
  const AvFunctions* av = nullptr;
  // The library's free function takes the pointer's address to null it; here that nulls only the
  // local copy, as unique_ptr has already let go of its own.
  void operator()(AVCodecContext* c) const { av->avcodec_free_context(&c); }
};
struct FrameDeleter {
  const AvFunctions* av = nullptr;
  void operator()(AVFrame* f) const { av->av_frame_free(&f); }
};
struct PacketDeleter {
  const AvFunctions* av = nullptr;
  void operator()(AVPacket* p) const { av->av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Library-backed encoder for one fixed size. It is usable only after open has returned true, and
// it keeps one context, one frame and one packet for its whole life, so calls to encode must not
// overlap.
class AvEncoder final : public VideoEncoder {
 public:
  explicit AvEncoder(const AvFunctions& av)
      : mAv(av), mContext(nullptr, {&av}), mFrame(nullptr, {&av}), mPacket(nullptr, {&av}) {}

  // False at any step leaves the object partly set up; create then drops it, and the deleters free
  // whatever was allocated.
  bool open(VideoCodecType type, const VideoEncoderSettings& s) {
    mSettings = s;
    const AVCodec* codec = nullptr;
    switch (type) {
      case VideoCodecType::kH263: codec = mAv.avcodec_find_encoder(AV_CODEC_ID_H263); break;
      case VideoCodecType::kMp4v: codec = mAv.avcodec_find_encoder(AV_CODEC_ID_MPEG4); break;
      // Asked for by name, because the private options set further down are libx264's own. A
      // library built without it finds no encoder, and open fails.
      case VideoCodecType::kH264: codec = mAv.avcodec_find_encoder_by_name("libx264"); break;
      case VideoCodecType::kI420: return false;
    }
    if (!codec) return false;
    mContext.reset(mAv.avcodec_alloc_context3(codec));
    if (!mContext) return false;
    AVCodecContext* c = mContext.get();
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, which is why mPts simply counts up by one. At 15 frames a second,
    // frame 30 is stamped two seconds in, whatever the real capture times were.
    c->time_base = AVRational{1, s.frameRate > 0 ? s.frameRate : 15};
    c->framerate = AVRational{s.frameRate > 0 ? s.frameRate : 15, 1};
    c->bit_rate = static_cast<int64_t>(s.bitRateKbps > 0 ? s.bitRateKbps : 500) * 1000;
    // B-frames refer to later pictures, so they would hold back output and reorder it.
    c->max_b_frames = 0;
    c->thread_count = 1;
    // A key frame every two seconds: a receiver that lost one asks sooner by RTCP,
    // but over a relay's TCP link RTCP does not travel and this is its only way back.
    c->gop_size = 2 * (s.frameRate > 0 ? s.frameRate : 15);
    if (type != VideoCodecType::kH264) {
      // Caps the quantiser: the rate control starts coarse and small pictures blur.
      c->qmin = 2;
      c->qmax = 20;
      // A GOB header wherever a packet's worth has gone since the last: RFC 2190
      // mode A packets start only at picture and GOB start codes.
      if (type == VideoCodecType::kH263) mAv.av_opt_set_int(c->priv_data, "ps", kH263GobBytes, 0);
    } else {
      mAv.av_opt_set(c->priv_data, "preset", "ultrafast", 0);
      // Turns off lookahead and frame buffering, so that a picture's data comes out of the same
      // encode call that took it in.
      mAv.av_opt_set(c->priv_data, "tune", "zerolatency", 0);
      mAv.av_opt_set(c->priv_data, "profile", "baseline", 0);
      mAv.av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
      // Every NAL unit fits one RTP packet: a receiver that takes single NAL
      // units only (packetization mode 0) decodes us too.
      mAv.av_opt_set(c->priv_data, "x264-params", "slice-max-size=1100", 0);
    }
    if (mAv.avcodec_open2(c, codec, nullptr) < 0) return false;
    mFrame.reset(mAv.av_frame_alloc());
    mPacket.reset(mAv.av_packet_alloc());
    if (!mFrame || !mPacket) return false;
    // The format and size must be set before av_frame_get_buffer, which works out the plane sizes
    // from them.
    mFrame->format = AV_PIX_FMT_YUV420P;
    mFrame->width = s.width;
    mFrame->height = s.height;
    return mAv.av_frame_get_buffer(mFrame.get(), 0) >= 0;
  }

  // Codes one picture of exactly the opened size; any other size is refused, not scaled. On false,
  // out may hold part of a frame and must not be sent. True with an empty out means the encoder
  // gave nothing for this picture.
  bool encode(const VideoFrame& frame, bool forceKey, std::vector<uint8_t>& out, bool& isKey) override {
    out.clear();
    isKey = false;
    if (frame.empty() || frame.width != mSettings.width || frame.height != mSettings.height) return false;
    // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
    // buffer of its own before it is overwritten.
    if (mAv.av_frame_make_writable(mFrame.get()) < 0) return false;
    copyPlane(frame.y(), frame.width, frame.height, mFrame->data[0], mFrame->linesize[0]);
    copyPlane(frame.u(), frame.width / 2, frame.height / 2, mFrame->data[1], mFrame->linesize[1]);
    copyPlane(frame.v(), frame.width / 2, frame.height / 2, mFrame->data[2], mFrame->linesize[2]);
    mFrame->pts = mPts++;
    // Set on each call because the frame is reused: without the reset to NONE, one forced key
    // frame would force all that follow.
    mFrame->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (mAv.avcodec_send_frame(mContext.get(), mFrame.get()) < 0) return false;
    for (;;) {
      const int r = mAv.avcodec_receive_packet(mContext.get(), mPacket.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) return false;
      // Appended, as one picture may yield several packets; together they make up the coded frame.
      out.insert(out.end(), mPacket->data, mPacket->data + mPacket->size);
      if (mPacket->flags & AV_PKT_FLAG_KEY) isKey = true;
      mAv.av_packet_unref(mPacket.get());
    }
    return true;
  }

  const VideoEncoderSettings& settings() const override { return mSettings; }

 private:
  // Goes row by row because the library may pad its rows: stride can exceed w, while the source
  // rows are packed tight.
  static void copyPlane(const uint8_t* src, int w, int h, uint8_t* dst, int stride) {
    for (int row = 0; row < h; ++row) std::memcpy(dst + static_cast<std::ptrdiff_t>(row) * stride, src + static_cast<std::ptrdiff_t>(row) * w, w);
  }

  const AvFunctions& mAv;
  VideoEncoderSettings mSettings;
  CodecContextPtr mContext;
  FramePtr mFrame;
  PacketPtr mPacket;
  int64_t mPts = 0;
};

// Puts the size ahead of the I420 bytes, as nothing else in the data tells the decoder the
// picture's dimensions.
class RawEncoder final : public VideoEncoder {
 public:
  explicit RawEncoder(const VideoEncoderSettings& s) : mSettings(s) {}
  bool encode(const VideoFrame& frame, bool, std::vector<uint8_t>& out, bool& isKey) override {
    out.clear();
    isKey = true;  // every raw frame stands alone
    if (frame.empty() || frame.width != mSettings.width || frame.height != mSettings.height) return false;
    const std::size_t size = VideoFrame::i420Size(frame.width, frame.height);
    out.resize(kRawHeader + size);
    // High byte first: a width of 352 is written as 1, 96 and a height of 288 as 1, 32.
    out[0] = static_cast<uint8_t>(frame.width >> 8);
    out[1] = static_cast<uint8_t>(frame.width);
    out[2] = static_cast<uint8_t>(frame.height >> 8);
    out[3] = static_cast<uint8_t>(frame.height);
    std::memcpy(out.data() + kRawHeader, frame.data.data(), size);
    return true;
  }
  const VideoEncoderSettings& settings() const override { return mSettings; }

 private:
  VideoEncoderSettings mSettings;
};

// Library-backed decoder. It keeps reference pictures between calls, so one object must serve one
// stream, fed in order.
class AvDecoder final : public VideoDecoder {
 public:
  explicit AvDecoder(const AvFunctions& av)
      : mAv(av), mContext(nullptr, {&av}), mFrame(nullptr, {&av}), mPacket(nullptr, {&av}) {}

  bool open(VideoCodecType type) {
    AVCodecID id = AV_CODEC_ID_NONE;
    switch (type) {
      case VideoCodecType::kH263: id = AV_CODEC_ID_H263; break;
      case VideoCodecType::kMp4v: id = AV_CODEC_ID_MPEG4; break;
      case VideoCodecType::kH264: id = AV_CODEC_ID_H264; break;
      case VideoCodecType::kI420: return false;
    }
    const AVCodec* codec = mAv.avcodec_find_decoder(id);
    if (!codec) return false;
    mContext.reset(mAv.avcodec_alloc_context3(codec));
    if (!mContext) return false;
    mContext->thread_count = 1;
    // Asks for pictures as soon as they are decoded, not held back for reordering.
    mContext->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (mAv.avcodec_open2(mContext.get(), codec, nullptr) < 0) return false;
    mFrame.reset(mAv.av_frame_alloc());
    mPacket.reset(mAv.av_packet_alloc());
    return mFrame && mPacket;
  }

  // Returns kFrame when a picture was written to out, kNoFrame when the data was taken but gave
  // none, and kError when the library refused it. Should one call yield several pictures, out
  // keeps the last.
  Result decode(const uint8_t* data, std::size_t length, VideoFrame& out) override {
    if (!data || length == 0) return Result::kError;
    // The parsers of libavcodec read up to the padding size past the end.
    mBuffer.assign(data, data + length);
    mBuffer.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    mPacket->data = mBuffer.data();
    mPacket->size = static_cast<int>(length);
    const int sent = mAv.avcodec_send_packet(mContext.get(), mPacket.get());
    // The packet only borrowed mBuffer, whose storage may move at the next assign, so no stale
    // pointer is left in it.
    mPacket->data = nullptr;
    mPacket->size = 0;
    if (sent < 0 && sent != AVERROR(EAGAIN)) return Result::kError;
    Result result = Result::kNoFrame;
    for (;;) {
      const int r = mAv.avcodec_receive_frame(mContext.get(), mFrame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) return Result::kError;
      // Both formats share the same 4:2:0 plane layout and differ only in sample range; samples
      // are copied unconverted. A picture in another format is dropped without an error.
      if (mFrame->format == AV_PIX_FMT_YUV420P || mFrame->format == AV_PIX_FMT_YUVJ420P) {
        copyOut(out);
        mLastKey = mFrame->key_frame || mFrame->pict_type == AV_PICTURE_TYPE_I;
        result = Result::kFrame;
      }
      mAv.av_frame_unref(mFrame.get());
    }
    return result;
  }
  bool lastFrameKey() const override { return mLastKey; }

 private:
  void copyOut(VideoFrame& out) {
    // Rounds odd sizes down, so that the chroma planes are exactly half: 353 becomes 352, with
    // chroma rows of 176.
    const int w = mFrame->width & ~1;
    const int h = mFrame->height & ~1;
    // Allocates only when the size changes; a caller that passes the same frame each time reuses
    // its memory.
    if (out.width != w || out.height != h) out = VideoFrame(w, h);
    copyPlane(mFrame->data[0], mFrame->linesize[0], w, h, out.y());
    copyPlane(mFrame->data[1], mFrame->linesize[1], w / 2, h / 2, out.u());
    copyPlane(mFrame->data[2], mFrame->linesize[2], w / 2, h / 2, out.v());
  }
  static void copyPlane(const uint8_t* src, int stride, int w, int h, uint8_t* dst) {
    for (int row = 0; row < h; ++row) std::memcpy(dst + static_cast<std::ptrdiff_t>(row) * w, src + static_cast<std::ptrdiff_t>(row) * stride, w);
  }

  const AvFunctions& mAv;
  CodecContextPtr mContext;
  FramePtr mFrame;
  PacketPtr mPacket;
  std::vector<uint8_t> mBuffer;
  bool mLastKey = false;
};

class RawDecoder final : public VideoDecoder {
 public:
  Result decode(const uint8_t* data, std::size_t length, VideoFrame& out) override {
    if (!data || length < kRawHeader) return Result::kError;
    const int w = (data[0] << 8) | data[1];
    const int h = (data[2] << 8) | data[3];
    // The length must match the size in the header exactly, which is what keeps the copy below
    // within both buffers. For 352 x 288 that is 4 + 152064 bytes.
    if (w <= 0 || h <= 0 || (w & 1) || (h & 1) || length != kRawHeader + VideoFrame::i420Size(w, h)) {
      return Result::kError;
    }
    if (out.width != w || out.height != h) out = VideoFrame(w, h);
    std::memcpy(out.data.data(), data + kRawHeader, length - kRawHeader);
    return Result::kFrame;
  }
  bool lastFrameKey() const override { return true; }
};

}  // namespace

const std::vector<VideoCodecInfo>& videoCodecs() { return kCodecs; }

std::string videoKitVersion() {
  // The version built against: asking the library would open it at start, which
  // only video calls should pay for.
  const unsigned v = LIBAVCODEC_VERSION_INT;
  // The version is packed as major, minor and micro, the last two in 8 bits each: 0x010203 reads
  // as 1.2.3.
  return "mediakit video 1.0 (libavcodec " + std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xff) + "." +
         std::to_string(v & 0xff) + ")";
}

// Ignores case, as encoding names in SDP do. The result points into the constant table, so the
// caller must not free it; null means an unknown name.
const VideoCodecInfo* findVideoCodec(const std::string& name) {
  for (const auto& c : kCodecs) {
    if (strcasecmp(c.name, name.c_str()) == 0) return &c;
  }
  return nullptr;
}

const VideoCodecInfo* findVideoCodec(VideoCodecType type) {
  for (const auto& c : kCodecs) {
    if (c.type == type) return &c;
  }
  return nullptr;
}

// Sizes must be even because I420 chroma is halved both ways. H.263 is further held to its five
// standard picture sizes: 320 x 240 passes for H.264 but not for H.263.
bool videoCodecAcceptsSize(VideoCodecType type, int width, int height) {
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || width > 4096 || height > 4096) return false;
  if (type != VideoCodecType::kH263) return true;
  static const int kSizes[][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
  for (const auto& s : kSizes) {
    if (s[0] == width && s[1] == height) return true;
  }
  return false;
}

namespace {
// Raw I420 needs no library: it never opens libavcodec.
const AvCodecLibrary* libraryFor(VideoCodecType type) {
  return type == VideoCodecType::kI420 ? nullptr : &AvCodecLibrary::instance();
}
}  // namespace

std::unique_ptr<VideoEncoder> VideoEncoder::create(VideoCodecType type, const VideoEncoderSettings& settings) {
  return create(type, settings, libraryFor(type));
}

// Takes the library from the caller; raw I420 ignores it, so null is fine there. The size check
// comes first and so binds the raw encoder too.
std::unique_ptr<VideoEncoder> VideoEncoder::create(VideoCodecType type, const VideoEncoderSettings& settings,
                                                   const AvCodecLibrary* library) {
  if (!videoCodecAcceptsSize(type, settings.width, settings.height)) return nullptr;
  if (type == VideoCodecType::kI420) return std::make_unique<RawEncoder>(settings);
  if (!library || !library->ok()) return nullptr;
  auto e = std::make_unique<AvEncoder>(library->functions());
  if (!e->open(type, settings)) return nullptr;
  return e;
}

std::unique_ptr<VideoDecoder> VideoDecoder::create(VideoCodecType type) { return create(type, libraryFor(type)); }

// Needs no size, unlike the encoder: the decoders learn it from the data and resize the output to
// match.
std::unique_ptr<VideoDecoder> VideoDecoder::create(VideoCodecType type, const AvCodecLibrary* library) {
  if (type == VideoCodecType::kI420) return std::make_unique<RawDecoder>();
  if (!library || !library->ok()) return nullptr;
  auto d = std::make_unique<AvDecoder>(library->functions());
  if (!d->open(type)) return nullptr;
  return d;
}

}  // namespace mediakit
