// Our SRTP against a standard peer: libsrtp2 itself, with its policies built
// the usual way for each RFC 4568 suite (srtp_crypto_policy_set_* for RTP and
// for RTCP separately).

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <memory>
#include <string>
#include <vector>

#include "mediakit/voice/RtcpPacket.h"
#include "mediakit/voice/RtpPacket.h"
#include "mediakit/voice/SrtpSession.h"
#include "tests/mediakit/StandardSrtp.h"

namespace mediakit {
namespace {

// Longer than the key length of 30 that the cases state; both ends are given the same string.
const std::string kKey = "abcdefghijklmnop01234567890123456789";

using srtptest::PolicySetter;
using srtptest::StandardSession;

// Fixes the shared key so that a case chooses only its policies. RTP and RTCP have separate
// setters because a suite may protect the two differently.
StandardSession standardPeer(PolicySetter rtp, PolicySetter rtcp, bool outbound) {
  return srtptest::standardSession(kKey, rtp, rtcp, outbound);
}

// Copies the packet into a buffer with kMaxTrailer spare bytes, since protecting appends to it in
// place. The buffer's size is therefore not the packet's length, which callers track separately.
std::vector<uint8_t> withRoom(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> buffer(plain.size() + SrtpSession::kMaxTrailer);
  std::copy(plain.begin(), plain.end(), buffer.begin());
  return buffer;
}

// Payload and timestamp both follow the sequence number: for seq 7 the payload is 160 bytes of 7
// and the timestamp is 1120. Packets thus differ, and a mix-up shows in the comparison.
std::vector<uint8_t> rtpPacket(uint16_t seq) {
  std::vector<uint8_t> p(kRtpHeaderSize + 160, static_cast<uint8_t>(seq));
  writeRtpHeader(p.data(), false, 0, seq, seq * 160u, 0x1234);
  return p;
}

// For each suite, sends RTP and then RTCP in both directions between our sessions and libsrtp's,
// checking the growth in length and that the plain bytes come back unchanged.
TEST(SrtpPeerTest, EachSuiteInteroperatesWithAStandardPeerOnRtpAndRtcp) {
  struct Case {
    const char* name;
    SrtpParams params;
    PolicySetter rtp;
    PolicySetter rtcp;
    // Bytes that protecting adds to an RTP packet: the tag alone.
    std::size_t rtpTag;
    std::size_t rtcpTrailer;  // SRTCP index plus tag
  };
  // The RTCP trailer is 14 in every case, a 4-byte index plus a 10-byte tag, even where RTP has a
  // 4-byte tag or none. The tag length in params therefore governs RTP, not RTCP.
  const Case cases[] = {
      {"AES_CM_128_HMAC_SHA1_80",
       {SrtpCipher::kAesCm128, 30, SrtpAuth::kHmacSha1, 20, 10, SrtpLevel::kBoth, kKey},
       srtp_crypto_policy_set_rtp_default, srtp_crypto_policy_set_rtcp_default, 10, 14},
      {"AES_CM_128_HMAC_SHA1_32 keeps the 80-bit tag on SRTCP",
       {SrtpCipher::kAesCm128, 30, SrtpAuth::kHmacSha1, 20, 4, SrtpLevel::kBoth, kKey},
       srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32, srtp_crypto_policy_set_rtcp_default, 4, 14},
      {"unauthenticated SRTP still authenticates SRTCP",
       {SrtpCipher::kAesCm128, 30, SrtpAuth::kNone, 0, 0, SrtpLevel::kConfidentiality, kKey},
       srtp_crypto_policy_set_aes_cm_128_null_auth, srtp_crypto_policy_set_rtcp_default, 0, 14},
      {"unencrypted SRTP and SRTCP",
       {SrtpCipher::kNone, 30, SrtpAuth::kHmacSha1, 20, 10, SrtpLevel::kAuthentication, kKey},
       srtp_crypto_policy_set_null_cipher_hmac_sha1_80, srtp_crypto_policy_set_null_cipher_hmac_sha1_80, 10, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh sessions for each case, kept across its packets so that sequence and replay state
    // carry on from one to the next.
    SrtpSession ourSend, ourReceive;
    ASSERT_FALSE(ourSend.start(SrtpSession::Direction::kSend, c.params));
    ASSERT_FALSE(ourReceive.start(SrtpSession::Direction::kReceive, c.params));
    StandardSession peerSend = standardPeer(c.rtp, c.rtcp, true);
    StandardSession peerReceive = standardPeer(c.rtp, c.rtcp, false);
    ASSERT_TRUE(peerSend && peerReceive);

    // Each sequence number is used once per direction, because a receiver's replay check refuses a
    // repeat. The two directions can share numbers since each has its own receiving session.
    for (uint16_t seq = 7; seq < 10; ++seq) {
      const auto plain = rtpPacket(seq);
      // Ours to theirs.
      auto buffer = withRoom(plain);
      std::size_t length = plain.size();
      ASSERT_TRUE(ourSend.protectRtp(buffer.data(), length));
      EXPECT_EQ(length, plain.size() + c.rtpTag);
      // libsrtp takes the length as an int and updates it through the pointer, while our calls
      // update a size_t, hence the conversions each way.
      int len = static_cast<int>(length);
      ASSERT_EQ(srtp_unprotect(peerReceive.get(), buffer.data(), &len), srtp_err_status_ok);
      // Only the first len bytes are the packet; the rest of the buffer is leftover tag and spare
      // room.
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + len), plain);
      // Theirs to ours.
      buffer = withRoom(plain);
      len = static_cast<int>(plain.size());
      ASSERT_EQ(srtp_protect(peerSend.get(), buffer.data(), &len), srtp_err_status_ok);
      length = static_cast<std::size_t>(len);
      ASSERT_TRUE(ourReceive.unprotectRtp(buffer.data(), length));
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(length)), plain);
    }

    const RtcpReportBlock block{0x1234, 3, 1, 9, 20, 0, 0};
    // The same report can go three times because the sender advances the SRTCP index with each
    // packet, so the receiver does not take the later ones for replays.
    for (int round = 0; round < 3; ++round) {
      const auto plain = buildRtcp(0x1234, nullptr, &block, "peer@127.0.0.1");
      auto buffer = withRoom(plain);
      std::size_t length = plain.size();
      ASSERT_TRUE(ourSend.protectRtcp(buffer.data(), length));
      EXPECT_EQ(length, plain.size() + c.rtcpTrailer);
      int len = static_cast<int>(length);
      ASSERT_EQ(srtp_unprotect_rtcp(peerReceive.get(), buffer.data(), &len), srtp_err_status_ok)
          << "the standard peer refuses our SRTCP";
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + len), plain);

      // Start again from the plain packet, so that the peer's output owes nothing to our own pass
      // over the buffer.
      buffer = withRoom(plain);
      len = static_cast<int>(plain.size());
      ASSERT_EQ(srtp_protect_rtcp(peerSend.get(), buffer.data(), &len), srtp_err_status_ok);
      length = static_cast<std::size_t>(len);
      ASSERT_TRUE(ourReceive.unprotectRtcp(buffer.data(), length)) << "we refuse the standard peer's SRTCP";
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(length)), plain);
    }
  }
}

TEST(SrtpPeerTest, UnauthenticatedSrtcpIsRefused) {
  // A peer that sends SRTCP without a tag (which RFC 3711 forbids) is not heard,
  // even in the mode whose RTP carries no tag.
  SrtpSession ourReceive;
  ASSERT_FALSE(ourReceive.start(SrtpSession::Direction::kReceive,
                                {SrtpCipher::kAesCm128, 30, SrtpAuth::kNone, 0, 0, SrtpLevel::kConfidentiality, kKey}));
  // The null-auth policy is set for RTCP as well as RTP, unlike the unauthenticated case above,
  // which pairs it with the default RTCP policy.
  StandardSession bare =
      standardPeer(srtp_crypto_policy_set_aes_cm_128_null_auth, srtp_crypto_policy_set_aes_cm_128_null_auth, true);
  const auto plain = buildRtcp(0x77, nullptr, nullptr, "bare");
  auto buffer = withRoom(plain);
  int len = static_cast<int>(plain.size());
  // The peer must succeed in protecting the packet, so that the refusal below can only come from
  // our receiver.
  ASSERT_EQ(srtp_protect_rtcp(bare.get(), buffer.data(), &len), srtp_err_status_ok);
  std::size_t length = static_cast<std::size_t>(len);
  // Our session expects a 10-byte tag on SRTCP although its parameters ask for none on RTP, and
  // this packet ends with the index alone.
  EXPECT_FALSE(ourReceive.unprotectRtcp(buffer.data(), length));
}

}  // namespace
}  // namespace mediakit
