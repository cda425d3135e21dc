#pragma once

// A standard SRTP endpoint for the tests: libsrtp2 itself, one direction of a
// suite set up the usual way (srtp_crypto_policy_set_* for RTP and for RTCP).

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace mediakit::srtptest {

struct SrtpDeleter {
  void operator()(srtp_ctx_t_* session) const { srtp_dealloc(session); }
};
using StandardSession = std::unique_ptr<srtp_ctx_t_, SrtpDeleter>;

using PolicySetter = void (*)(srtp_crypto_policy_t*);

// `key` holds the 30 bytes of master key and salt first.
inline StandardSession standardSession(std::string_view key, PolicySetter rtp, PolicySetter rtcp, bool outbound) {
  std::vector<unsigned char> master(key.begin(), key.begin() + 30);
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof(policy));
  rtp(&policy.rtp);
  rtcp(&policy.rtcp);
  policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
  policy.key = master.data();
  policy.window_size = 128;
  srtp_t session = nullptr;
  EXPECT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
  return StandardSession(session);
}

}  // namespace mediakit::srtptest
