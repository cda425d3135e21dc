// The kit beside another libsrtp user in the same process that set the library
// up first (its own executable: the library's set-up is once per process).

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <memory>
#include <string>
#include <vector>

#include "mediakit/voice/AudioCodec.h"
#include "mediakit/voice/RtpPacket.h"
#include "mediakit/voice/SrtpSession.h"
#include "mediakit/voice/VoiceEngine.h"
#include "tests/mediakit/StandardSrtp.h"
#include "tests/mediakit/VoiceChecks.h"
#include "tests/mediakit/VoiceTestSupport.h"

namespace mediakit {
namespace {

using voicetest::CapturingTransport;
using voicetest::FakeClock;
using voicetest::makeTone;

// Thirty characters, matching the key length of 30 in params below: for AES-CM-128 that is a
// 16-byte master key followed by a 14-byte salt.
const std::string kKey = "abcdefghijklmnop01234567890123";

using srtptest::StandardSession;

// Runs two checks with one set of parameters: a bare SrtpSession pair, then a whole call whose
// packets are read both by a second engine and by a plain libsrtp session.
TEST(SharedSrtpTest, KitSrtpWorksWhenAnotherUserSetTheLibraryUpFirst) {
  // Must come before anything else here: the session below needs the library set up, and the kit
  // must find it already done when its own sessions start.
  ASSERT_EQ(srtp_init(), srtp_err_status_ok) << "the process's first set-up, not the kit's";
  // The other user's session, made straight on libsrtp.
  StandardSession theirs = srtptest::standardSession(kKey, srtp_crypto_policy_set_rtp_default,
                                                     srtp_crypto_policy_set_rtcp_default, false);
  ASSERT_TRUE(theirs);

  const SrtpParams params{SrtpCipher::kAesCm128, 30, SrtpAuth::kHmacSha1, 20, 10, SrtpLevel::kBoth, kKey};
  {
    SCOPED_TRACE("a session pair");
    SrtpSession send, receive;
    // start() gives a value that is false on success, as do the engine calls below, while
    // protectRtp and unprotectRtp give true.
    ASSERT_FALSE(send.start(SrtpSession::Direction::kSend, params));
    ASSERT_FALSE(receive.start(SrtpSession::Direction::kReceive, params));
    std::vector<uint8_t> plain(kRtpHeaderSize + 160, 0x33);
    writeRtpHeader(plain.data(), false, 0, 7, 1120, 0x99);
    // protectRtp works in place and appends the tag, so the buffer needs spare room and length
    // says how much of it is packet.
    std::vector<uint8_t> buffer(plain.size() + SrtpSession::kMaxTrailer);
    std::copy(plain.begin(), plain.end(), buffer.begin());
    std::size_t length = plain.size();
    ASSERT_TRUE(send.protectRtp(buffer.data(), length));
    EXPECT_EQ(length, plain.size() + 10);
    ASSERT_TRUE(receive.unprotectRtp(buffer.data(), length));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(length)), plain);
  }

  SCOPED_TRACE("a call: the kit's channel sends SRTP that the other kit and the other user both read");
  FakeClock clock;
  CapturingTransport wire;
  VoiceEngine a({&clock, false, 5000});
  VoiceEngine b({&clock, false, 5000});
  ASSERT_FALSE(a.init(nullptr));
  ASSERT_FALSE(b.init(nullptr));
  int chA = -1, chB = -1;
  ASSERT_FALSE(a.createChannel(chA));
  ASSERT_FALSE(b.createChannel(chB));
  ASSERT_FALSE(a.setTransport(chA, &wire));
  ASSERT_FALSE(a.setSendCodec(chA, *findCodec("PCMU", 8000)));
  ASSERT_FALSE(a.enableSrtpSend(chA, params));
  ASSERT_FALSE(b.enableSrtpReceive(chB, params));
  ASSERT_FALSE(a.startSend(chA));
  ASSERT_FALSE(b.startPlayout(chB));
  std::size_t phase = 0;
  // Twenty 10 ms frames are 200 ms of audio. A 160-byte PCMU payload holds 20 ms at 8000 Hz, so
  // each packet takes two frames.
  for (int frame = 0; frame < 20; ++frame) {
    clock.advanceMs(10);
    auto tone = makeTone(kDeviceSampleRate, 440, 0.3, kDeviceFrameSamples, phase);
    phase += kDeviceFrameSamples;
    a.recordedData(tone.data(), tone.size());
  }
  ASSERT_GE(wire.rtp.size(), 5u);
  for (const auto& packet : wire.rtp) {
    EXPECT_EQ(packet.size(), kRtpHeaderSize + 160 + 10) << "PCMU with an 80-bit tag";
    // srtp_unprotect decrypts in place, and engine b still needs the protected bytes.
    std::vector<uint8_t> copy(packet);
    int length = static_cast<int>(copy.size());
    EXPECT_EQ(srtp_unprotect(theirs.get(), copy.data(), &length), srtp_err_status_ok);
    EXPECT_EQ(length, static_cast<int>(kRtpHeaderSize + 160));
    EXPECT_FALSE(b.receivedRtp(chB, packet.data(), packet.size()));
  }
  // Every packet must be counted as received with no error, so a silent drop in b also fails.
  const auto stats = voicetest::channelStats(b, chB);
  EXPECT_EQ(stats.packetsReceived, wire.rtp.size());
  EXPECT_EQ(stats.receiveErrors, 0u);
}

}  // namespace
}  // namespace mediakit
