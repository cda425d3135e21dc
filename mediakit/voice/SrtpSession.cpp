#include "mediakit/voice/SrtpSession.h"

#include <nss.h>
#include <srtp2/crypto_types.h>
#include <srtp2/srtp.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "mediakit/voice/VoiceError.h"

namespace mediakit {

namespace {
constexpr int kAesCm128KeyLength = 30;  // 16 key + 14 salt

// The RTP and RTCP policies of one setting, as RFC 4568's suites pair them:
// SRTCP always carries the 80-bit tag (RFC 3711 makes its authentication
// mandatory), whatever the RTP tag, and is encrypted when RTP is.
std::error_code cryptoPolicies(const SrtpParams& params, srtp_crypto_policy_t& rtp, srtp_crypto_policy_t& rtcp) {
  if (params.cipher != SrtpCipher::kAesCm128 && params.cipher != SrtpCipher::kNone) {
    return VoiceError::kSrtpModeNotSupported;
  }
  if (params.auth != SrtpAuth::kNone && params.auth != SrtpAuth::kHmacSha1) return VoiceError::kSrtpModeNotSupported;
  if (params.keyLength != kAesCm128KeyLength || params.key.size() < static_cast<std::size_t>(params.keyLength)) {
    return VoiceError::kInvalidArgument;
  }
  const bool wantConf = params.level == SrtpLevel::kConfidentiality || params.level == SrtpLevel::kBoth;
  const bool wantAuth = params.level == SrtpLevel::kAuthentication || params.level == SrtpLevel::kBoth;
  if (params.level == SrtpLevel::kNone) return VoiceError::kInvalidArgument;
  if (wantConf && params.cipher == SrtpCipher::kNone) return VoiceError::kInvalidArgument;
  if (wantAuth) {
    if (params.auth != SrtpAuth::kHmacSha1 || params.authKeyLength != 20 ||
        (params.tagLength != 4 && params.tagLength != 10)) {
      return VoiceError::kInvalidArgument;
    }
  }
  if (wantConf && wantAuth) {
    if (params.tagLength == 4) {
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&rtp);
    } else {
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&rtp);
    }
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&rtcp);
  } else if (wantConf) {
    // Unauthenticated SRTP; SRTCP keeps its authentication.
    srtp_crypto_policy_set_aes_cm_128_null_auth(&rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&rtcp);
  } else {
    // Unencrypted SRTP and SRTCP, both authenticated.
    srtp_crypto_policy_set_null_cipher_hmac_sha1_80(&rtp);
    rtp.auth_tag_len = params.tagLength;
    srtp_crypto_policy_set_null_cipher_hmac_sha1_80(&rtcp);
  }
  return {};
}
// Whether sessions can be made: without a set-up library the crypto kernel has
// no ciphers and srtp_create fails.
bool libraryWorks() {
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof(policy));
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  unsigned char key[kAesCm128KeyLength] = {};
  policy.ssrc.type = ssrc_any_outbound;
  policy.key = key;
  policy.window_size = 128;
  srtp_t session = nullptr;
  if (srtp_create(&session, &policy) != srtp_err_status_ok) return false;
  srtp_dealloc(session);
  return true;
}
}  // namespace

bool SrtpSession::initLibrary() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    // libsrtp opens an NSS context for each stream's keys and closes it with the
    // stream; with none open for the process, each of those loaded NSS's crypto
    // module anew (and unloaded it), the most of a session's start. Flags as
    // libsrtp's own; the context is never closed, and without it libsrtp works
    // as before.
    NSS_InitContext("", "", "", "", nullptr,
                    NSS_INIT_READONLY | NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB | NSS_INIT_FORCEOPEN |
                    NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE);
    // libsrtp 2 refuses a second srtp_init (its debug module is loaded already)
    // when another part of the process set the library up first; it is ready
    // then, which a throwaway session shows. It is never shut down here: the
    // other user may still have sessions.
    ready = srtp_init() == srtp_err_status_ok || libraryWorks();
  });
  return ready;
}

SrtpSession::~SrtpSession() { stop(); }

void SrtpSession::stop() {
  if (mSession) {
    srtp_dealloc(mSession);
    mSession = nullptr;
  }
}

std::error_code SrtpSession::start(Direction direction, const SrtpParams& params) {
  srtp_crypto_policy_t rtp;
  srtp_crypto_policy_t rtcp;
  if (auto ec = cryptoPolicies(params, rtp, rtcp)) return ec;
  if (!initLibrary()) return VoiceError::kSrtpSetupFailed;
  std::vector<unsigned char> key(params.key.begin(), params.key.begin() + params.keyLength);
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof(policy));
  policy.ssrc.type = direction == Direction::kSend ? ssrc_any_outbound : ssrc_any_inbound;
  policy.rtp = rtp;
  policy.rtcp = rtcp;
  policy.key = key.data();
  policy.window_size = 128;
  policy.allow_repeat_tx = 0;
  srtp_t session = nullptr;
  const srtp_err_status_t status = srtp_create(&session, &policy);
  std::fill(key.begin(), key.end(), 0);  // libsrtp keeps its own copy
  if (status != srtp_err_status_ok) return VoiceError::kSrtpSetupFailed;
  stop();
  mSession = session;
  mDirection = direction;
  return {};
}

bool SrtpSession::protectRtp(uint8_t* data, std::size_t& length) {
  if (!mSession || mDirection != Direction::kSend) return false;
  int len = static_cast<int>(length);
  if (srtp_protect(mSession, data, &len) != srtp_err_status_ok) return false;
  length = static_cast<std::size_t>(len);
  return true;
}

bool SrtpSession::protectRtcp(uint8_t* data, std::size_t& length) {
  if (!mSession || mDirection != Direction::kSend) return false;
  int len = static_cast<int>(length);
  if (srtp_protect_rtcp(mSession, data, &len) != srtp_err_status_ok) return false;
  length = static_cast<std::size_t>(len);
  return true;
}

bool SrtpSession::unprotectRtp(uint8_t* data, std::size_t& length) {
  if (!mSession || mDirection != Direction::kReceive || length < 12) return false;
  int len = static_cast<int>(length);
  if (srtp_unprotect(mSession, data, &len) != srtp_err_status_ok) return false;
  length = static_cast<std::size_t>(len);
  return true;
}

bool SrtpSession::unprotectRtcp(uint8_t* data, std::size_t& length) {
  if (!mSession || mDirection != Direction::kReceive || length < 12) return false;
  int len = static_cast<int>(length);
  if (srtp_unprotect_rtcp(mSession, data, &len) != srtp_err_status_ok) return false;
  length = static_cast<std::size_t>(len);
  return true;
}

}  // namespace mediakit
