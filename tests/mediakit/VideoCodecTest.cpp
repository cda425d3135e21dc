/*
 * Checks the video codecs and their RTP payload formats directly, with no channel or transport
 * between them. In the round trip a numbered test picture is encoded, cut into payloads, joined
 * again and decoded, and the number read from the result shows which picture came out. The payload
 * tests replace the coder with hand-built H.264 and H.263 bytes, so exact header bits and
 * malformed input can be checked. The remaining tests cover refused sizes, codec names,
 * undecodable input and loading the codec library by name. Each test builds its own objects, so
 * the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mediakit/video/AvCodecLibrary.h"
#include "mediakit/video/TestPattern.h"
#include "mediakit/video/VideoCodec.h"
#include "mediakit/video/VideoPayload.h"

namespace mediakit {
namespace {

// Builds each view from a payload's pointer and size without copying bytes here, so the vectors
// passed in must stay alive and unchanged until depacketizeVideo has returned.
std::vector<PayloadView> views(const std::vector<std::vector<uint8_t>>& payloads) {
  std::vector<PayloadView> v;
  for (const auto& p : payloads) v.push_back({p.data(), p.size()});
  return v;
}

struct CodecCase {
  VideoCodecType type;
  int width;
  int height;
};

class VideoCodecRoundTrip : public ::testing::TestWithParam<CodecCase> {};

// Each frame goes through coder, payload format and decoder; the counter drawn into
// it comes out in order, at the size it went in, with every payload within the MTU.
TEST_P(VideoCodecRoundTrip, FramesComeOutInOrderWithTheirCounter) {
  const CodecCase c = GetParam();
  // One encoder and one decoder serve all 40 frames, because inter frames are decoded against the
  // pictures before them. Creating either anew inside the loop would leave it without those
  // references.
  auto encoder = VideoEncoder::create(c.type, {c.width, c.height, 30, 500});
  auto decoder = VideoDecoder::create(c.type);
  ASSERT_TRUE(encoder);
  ASSERT_TRUE(decoder);
  TestPattern pattern(c.width, c.height);
  constexpr std::size_t kMaxPayload = 1200;
  int decoded = 0;
  for (int i = 0; i < 40; ++i) {
    const VideoFrame in = pattern.next();
    std::vector<uint8_t> unit;
    bool key = false;
    // Frame 20 asks for a key frame in mid-stream, while frame 0 must be one without being asked.
    // The key flag of the other frames is left unchecked.
    ASSERT_TRUE(encoder->encode(in, i == 20, unit, key));
    ASSERT_FALSE(unit.empty()) << "frame " << i;
    if (i == 0 || i == 20) {
      EXPECT_TRUE(key) << "frame " << i;
    }
    const auto payloads = packetizeVideo(c.type, unit.data(), unit.size(), kMaxPayload);
    ASSERT_FALSE(payloads.empty());
    for (const auto& p : payloads) EXPECT_LE(p.size(), kMaxPayload);
    std::vector<uint8_t> joined;
    ASSERT_TRUE(depacketizeVideo(c.type, views(payloads), joined));
    VideoFrame out;
    // Every unit must give its picture at once. A decoder that held pictures back for reordering
    // would fail here on the first frame, and the counter comparison below relies on output i
    // belonging to input i.
    ASSERT_EQ(decoder->decode(joined.data(), joined.size(), out), VideoDecoder::Result::kFrame) << "frame " << i;
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    const auto counter = TestPattern::readCounter(out);
    ASSERT_TRUE(counter.has_value()) << "frame " << i;
    EXPECT_EQ(*counter, i);
    ++decoded;
  }
  EXPECT_EQ(decoded, 40);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoCodecRoundTrip,
                         ::testing::Values(CodecCase{VideoCodecType::kH263, 352, 288},
                                           CodecCase{VideoCodecType::kH263, 128, 96},
                                           CodecCase{VideoCodecType::kMp4v, 352, 288},
                                           CodecCase{VideoCodecType::kMp4v, 320, 240},
                                           CodecCase{VideoCodecType::kH264, 352, 288},
                                           CodecCase{VideoCodecType::kH264, 128, 96},
                                           CodecCase{VideoCodecType::kI420, 352, 288}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the hyphen of MP4V-ES has to go; a case then reads
                           // MP4V_320x240. Width and height keep two cases of one codec apart, as
                           // duplicate names are rejected.
                           return std::string(findVideoCodec(info.param.type)->name == std::string("MP4V-ES")
                                                  ? "MP4V"
                                                  : findVideoCodec(info.param.type)->name) +
                                  "_" + std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// Baseline H.263 knows a few fixed picture sizes: 176x144 is one of them, 320x240 is not. H.264 is
// refused for the odd width 351, which does not halve evenly for 4:2:0 chroma.
TEST(VideoCodec, SizesTheCoderCannotTakeAreRefused) {
  EXPECT_FALSE(VideoEncoder::create(VideoCodecType::kH263, {320, 240, 15, 500}));
  EXPECT_FALSE(VideoEncoder::create(VideoCodecType::kH264, {351, 288, 15, 500}));
  EXPECT_TRUE(VideoEncoder::create(VideoCodecType::kH263, {176, 144, 15, 500}));
  auto e = VideoEncoder::create(VideoCodecType::kMp4v, {176, 144, 15, 500});
  ASSERT_TRUE(e);
  std::vector<uint8_t> out;
  bool key = false;
  // The size is fixed when the encoder is created; a frame of another size makes encode return
  // false and is not scaled.
  EXPECT_FALSE(e->encode(VideoFrame(352, 288), false, out, key));  // not the set size
}

TEST(VideoCodec, NamesAreFoundWhateverTheirCase) {
  ASSERT_TRUE(findVideoCodec("mp4v-es"));
  EXPECT_EQ(findVideoCodec("mp4v-es")->type, VideoCodecType::kMp4v);
  EXPECT_FALSE(findVideoCodec("LSVX"));
}

TEST(VideoCodec, GarbageIsADecodeErrorOrNoFrameNeverACrash) {
  for (const auto& info : videoCodecs()) {
    auto d = VideoDecoder::create(info.type);
    ASSERT_TRUE(d) << info.name;
    std::vector<uint8_t> junk(777);
    // The step 37 is odd, so the bytes 11, 48, 85, 122 and so on run through all 256 values before
    // repeating, and every run gets the same input.
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
    VideoFrame out;
    // Both a decode error and "no frame yet" are accepted, since decoders differ in how they turn
    // down such input; only a picture counts as failure.
    EXPECT_NE(d->decode(junk.data(), junk.size(), out), VideoDecoder::Result::kFrame) << info.name;
  }
}

// The codec library opened by name: a name that does not open or a library
// without the functions leaves every coded type unavailable, named in the
// error, while raw I420 still works; the right names give working coders.
TEST(AvCodecLibrary, AFailedLoadNamesTheLibraryAndRefusesCodedTypesOnly) {
  const std::string codec = AvCodecLibrary::codecLibraryName();
  const std::string util = AvCodecLibrary::utilLibraryName();
  struct Case {
    const char* name;
    std::string codecLibrary;
    std::string utilLibrary;
    std::string errorHas;  // empty: the load succeeds
  };
  // The third row passes the util library as the codec library: it opens, but lacks
  // avcodec_find_encoder, so the error must name both the function and the library searched. This
  // separates a missing symbol from a file that does not open.
  const Case cases[] = {
      {"codec library missing", "libavcodec-missing.so.0", util, "libavcodec-missing.so.0"},
      {"util library missing", codec, "libavutil-missing.so.0", "libavutil-missing.so.0"},
      {"codec functions missing", util, util, "avcodec_find_encoder in " + util},
      {"both present", codec, util, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has its own library object, handed to create by pointer below, so a failed load
    // stays within its row.
    const AvCodecLibrary library(c.codecLibrary, c.utilLibrary);
    EXPECT_EQ(library.ok(), c.errorHas.empty());
    if (!c.errorHas.empty()) {
      EXPECT_NE(library.error().find(c.errorHas), std::string::npos) << library.error();
    }
    for (const auto& info : videoCodecs()) {
      // I420 is expected to work in all four rows, since raw frames need no coder from the
      // library.
      const bool available = library.ok() || info.type == VideoCodecType::kI420;
      EXPECT_EQ(VideoEncoder::create(info.type, {176, 144, 15, 500}, &library) != nullptr, available) << info.name;
      EXPECT_EQ(VideoDecoder::create(info.type, &library) != nullptr, available) << info.name;
    }
  }
}

TEST(TestPatternCounter, ReadsBackEveryBitAndRefusesOtherPictures) {
  TestPattern p(352, 288);
  // The values cover no bits, the lowest, the highest, all sixteen and a mixture. The last exceeds
  // 16 bits and reads back as its low half: 0x10005 gives 5.
  for (uint32_t n : {0u, 1u, 0x8000u, 0xFFFFu, 0x1234u, 0x10005u}) {
    VideoFrame f(352, 288);
    p.draw(f, n);
    ASSERT_TRUE(TestPattern::readCounter(f).has_value());
    EXPECT_EQ(*TestPattern::readCounter(f), static_cast<uint16_t>(n));
  }
  // A flat mid-grey picture has a valid size but no counter drawn in it, so the reader must return
  // nothing instead of a made-up number. The default-constructed frame below checks the same for a
  // picture without content.
  VideoFrame grey(352, 288);
  std::fill(grey.data.begin(), grey.data.end(), uint8_t{128});
  EXPECT_FALSE(TestPattern::readCounter(grey).has_value());
  EXPECT_FALSE(TestPattern::readCounter(VideoFrame()).has_value());
}

// H.264 payloads built by hand: what a foreign sender may send in mode 1.
TEST(H264Payload, AggregatesFragmentsAndRefusesBrokenUnits) {
  const std::vector<uint8_t> sps = {0x67, 0x42, 0x00, 0x1e};
  const std::vector<uint8_t> pps = {0x68, 0xce, 0x38, 0x80};
  // 0x18 is NAL type 24, a STAP-A. Each unit inside follows a 16-bit big-endian length, here
  // 0x0004 for both parameter sets.
  std::vector<uint8_t> stap = {0x18, 0x00, 0x04};
  stap.insert(stap.end(), sps.begin(), sps.end());
  stap.insert(stap.end(), {0x00, 0x04});
  stap.insert(stap.end(), pps.begin(), pps.end());
  // FU-A fragments of one slice. 0x7c holds the importance bits 0x60 and type 28; the second byte
  // holds the start bit 0x80 or end bit 0x40 and the real type 5.
  const std::vector<uint8_t> fuStart = {0x7c, 0x85, 0xAA, 0xBB};
  const std::vector<uint8_t> fuMiddle = {0x7c, 0x05, 0xCC};
  const std::vector<uint8_t> fuEnd = {0x7c, 0x45, 0xDD};
  std::vector<uint8_t> out;
  ASSERT_TRUE(depacketizeVideo(VideoCodecType::kH264, {{stap.data(), stap.size()}, {fuStart.data(), fuStart.size()},
                                                        {fuMiddle.data(), fuMiddle.size()}, {fuEnd.data(), fuEnd.size()}},
                               out));
  // The slice's header byte is not sent as such; it is rebuilt from the two fragment bytes: (0x7c
  // & 0xe0) | (0x85 & 0x1f) = 0x65. It appears once, before the bytes of all three fragments.
  const std::vector<uint8_t> expected = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80,
                                         0, 0, 0, 1, 0x65, 0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(out, expected);

  struct Broken {
    const char* what;
    std::vector<std::vector<uint8_t>> payloads;
  };
  // The fragment rows break the start, middle, end order in different ways. The aggregate
  // announces a 9-byte unit with 2 bytes left, and 0x1d is type 29, which belongs to the
  // interleaved mode.
  const std::vector<Broken> broken = {
      {"fragment never ends", {fuStart, fuMiddle}},
      {"middle without a start", {fuMiddle, fuEnd}},
      {"start inside a unit", {fuStart, fuStart, fuEnd}},
      {"aggregate overruns", {{0x18, 0x00, 0x09, 0x67, 0x42}}},
      {"FU-B is not mode 1", {{0x1d, 0x85, 0x00, 0x01, 0xAA}}},
      {"empty payload", {{}}},
  };
  for (const auto& b : broken) EXPECT_FALSE(depacketizeVideo(VideoCodecType::kH264, views(b.payloads), out)) << b.what;
}

TEST(H264Payload, LongUnitsGoAsFragmentsShortOnesWhole) {
  std::vector<uint8_t> stream = {0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 1, 0x65};
  // The filler runs from 1 to 250 and is never zero, so no start code can appear inside the slice
  // and split it.
  for (int i = 0; i < 3000; ++i) stream.push_back(static_cast<uint8_t>(i % 250 + 1));
  const auto payloads = packetizeVideo(VideoCodecType::kH264, stream.data(), stream.size(), 1000);
  // A fragment spends 2 of its 1000 bytes on headers, leaving 998. The slice's own header byte
  // travels in those headers, so 3000 bytes remain: three times 998 is 2994, and a fourth fragment
  // takes the last 6.
  ASSERT_EQ(payloads.size(), 5u);  // SPS whole, 3001-byte slice in four fragments
  EXPECT_EQ(payloads[0], (std::vector<uint8_t>{0x67, 1, 2, 3}));
  EXPECT_EQ(payloads[1][0], 0x7c);
  EXPECT_EQ(payloads[1][1], 0x85);
  EXPECT_EQ(payloads[4][1], 0x45);
  std::vector<uint8_t> out;
  ASSERT_TRUE(depacketizeVideo(VideoCodecType::kH264, views(payloads), out));
  std::vector<uint8_t> expected = stream;
  expected.insert(expected.begin() + 8, 0);  // every unit comes back with a four-byte start code
  EXPECT_EQ(out, expected);
}

// A QCIF inter picture's header (TR 0x2A, advanced prediction on), then 50 bytes
// of picture data, a GOB start code and 10 more bytes.
std::vector<uint8_t> h263Picture() {
  // The start code takes 22 bits, so TR straddles two bytes: the low two bits of 0x80 and the high
  // six of 0xAA make 0x2A. The 0x55 filler has no zero byte, which leaves the next start code at
  // byte 56 of 66.
  std::vector<uint8_t> stream = {0, 0, 0x80, 0xAA, 0x0A, 0x40};
  for (int i = 0; i < 50; ++i) stream.push_back(0x55);
  stream.insert(stream.end(), {0, 0, 0x82, 0x99});
  for (int i = 0; i < 6; ++i) stream.push_back(0x33);
  return stream;
}

TEST(H263Payload, ModeAPacketsStartAtStartCodesAndRepeatThePictureHeader) {
  const auto stream = h263Picture();
  const std::vector<uint8_t> header = {0x00, 0x52, 0x00, 0x2A};  // mode A, SRC 2, I 1 U 0 S 0 A 1, TR 0x2A
  std::vector<uint8_t> out;
  // 28 bytes of room: the first GOB is cut in two, the second goes whole.
  const auto payloads = packetizeVideo(VideoCodecType::kH263, stream.data(), stream.size(), 32);
  // The first 56 bytes fill two packets of 28 exactly. The remaining 10 begin at a start code and
  // get a packet of their own.
  ASSERT_EQ(payloads.size(), 3u);
  for (const auto& p : payloads) {
    EXPECT_LE(p.size(), 32u);
    // The second packet starts in the middle of picture data, yet carries the same header, so its
    // fields must come from the picture header seen earlier in the stream.
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 4), header);
  }
  EXPECT_EQ(std::vector<uint8_t>(payloads[2].begin() + 4, payloads[2].begin() + 8),
            (std::vector<uint8_t>{0, 0, 0x82, 0x99}));
  ASSERT_TRUE(depacketizeVideo(VideoCodecType::kH263, views(payloads), out));
  EXPECT_EQ(out, stream);
  // With room for both, both GOBs go in one packet.
  const auto one = packetizeVideo(VideoCodecType::kH263, stream.data(), stream.size(), 1200);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].size(), 4 + stream.size());
}

TEST(H263Payload, HeadersOfTheThreeModesAndMalformedOnes) {
  using Mode = H263PayloadHeader::Mode;
  // The defaults let a refused row stop after `ok`; its header fields are not compared.
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    bool ok;
    Mode mode = Mode::kA;
    std::size_t headerLength = 0;
    uint8_t src = 0, tr = 0, quant = 0, gobn = 0;
    uint16_t mba = 0;
    bool intra = false;
  };
  // In modes B and C, 0x4C splits into SRC 2 and QUANT 12, and 0x19 0x40 into five bits of GOBN,
  // 3, and nine of MBA, 80. The top bit of the fifth byte is clear for intra. In the last row 0x24
  // means SBIT 4 and EBIT 4, which together discard all 8 bits of the single payload byte.
  const std::vector<Case> cases = {
      {"mode A", {0x00, 0x52, 0x00, 0x2A, 0xAB}, true, Mode::kA, 4, 2, 0x2A, 0, 0, 0, false},
      {"mode B", {0x80, 0x4C, 0x19, 0x40, 0x00, 0, 0, 0, 0xAB}, true, Mode::kB, 8, 2, 0, 12, 3, 80, true},
      {"mode C", {0xC0, 0x4C, 0x19, 0x40, 0x80, 0, 0, 0, 0, 0, 0, 0x2A, 0xAB}, true, Mode::kC, 12, 2, 0x2A, 12, 3, 80,
       false},
      {"empty", {}, false},
      {"mode A cut short", {0x00, 0x52, 0x00}, false},
      {"mode B cut short", {0x80, 0x4C, 0x19, 0x40, 0x00, 0, 0}, false},
      {"mode C cut short", {0xC0, 0x4C, 0x19, 0x40, 0x80, 0, 0, 0, 0, 0, 0}, false},
      {"header alone", {0x00, 0x52, 0x00, 0x2A}, false},
      {"P without F", {0x40, 0x52, 0x00, 0x2A, 0xAB}, false},
      {"one byte with no bit of its own", {0x24, 0x52, 0x00, 0x2A, 0xFF}, false},
  };
  for (const auto& c : cases) {
    H263PayloadHeader h;
    ASSERT_EQ(parseH263PayloadHeader(c.packet.data(), c.packet.size(), h), c.ok) << c.what;
    std::vector<uint8_t> out;
    // The depacketizer must agree with the parser on every row, so a packet whose header is
    // refused cannot add bytes to a picture.
    EXPECT_EQ(depacketizeVideo(VideoCodecType::kH263, {{c.packet.data(), c.packet.size()}}, out), c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(h.mode, c.mode) << c.what;
    EXPECT_EQ(h.headerLength, c.headerLength) << c.what;
    EXPECT_EQ(h.src, c.src) << c.what;
    EXPECT_EQ(h.tr, c.tr) << c.what;
    EXPECT_EQ(h.quant, c.quant) << c.what;
    EXPECT_EQ(h.gobn, c.gobn) << c.what;
    EXPECT_EQ(h.mba, c.mba) << c.what;
    EXPECT_EQ(h.intra, c.intra) << c.what;
    EXPECT_EQ(out, std::vector<uint8_t>{0xAB}) << c.what;
  }
}

// A byte split between two packets: EBIT of the first and SBIT of the next add up to 8.
TEST(H263Payload, SplitBytesAreJoinedAndMismatchedSplitsRefused) {
  // EBIT 3 leaves the top five bits of 0xCF valid, and SBIT 5 leaves the low three of 0x07.
  // Joined, 0xC8 | 0x07 gives 0xCF, so the two packets' four payload bytes come out as three.
  const std::vector<uint8_t> first = {0x03, 0x52, 0x00, 0x2A, 0xAB, 0xCF};          // EBIT 3
  const std::vector<uint8_t> second = {0xA8, 0x4C, 0x19, 0x40, 0, 0, 0, 0, 0x07, 0x11};  // mode B, SBIT 5
  const std::vector<uint8_t> sbit4 = {0xA0, 0x4C, 0x19, 0x40, 0, 0, 0, 0, 0x07, 0x11};   // mode B, SBIT 4
  std::vector<uint8_t> out;
  ASSERT_TRUE(depacketizeVideo(VideoCodecType::kH263, {{first.data(), first.size()}, {second.data(), second.size()}},
                               out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0xAB, 0xCF, 0x11}));
  EXPECT_FALSE(depacketizeVideo(VideoCodecType::kH263, {{first.data(), first.size()}, {sbit4.data(), sbit4.size()}},
                                out))
      << "3 and 4 bits do not make a byte";
  EXPECT_FALSE(depacketizeVideo(VideoCodecType::kH263, {{second.data(), second.size()}}, out))
      << "nothing before to join to";
  // This packet has SBIT 0 and starts on a byte boundary, so the open byte left by `first` can no
  // longer be completed and the whole unit is refused.
  const std::vector<uint8_t> whole = {0x00, 0x52, 0x00, 0x2A, 0xAB};
  EXPECT_FALSE(depacketizeVideo(VideoCodecType::kH263, {{first.data(), first.size()}, {whole.data(), whole.size()}},
                                out))
      << "the bits the first left out never come";
}

}  // namespace
}  // namespace mediakit
