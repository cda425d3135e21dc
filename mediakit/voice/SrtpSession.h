#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

#include "mediakit/voice/VoiceTypes.h"

struct srtp_ctx_t_;

namespace mediakit {

// One direction of SRTP/SRTCP for one channel over libsrtp2: protect for the
// send side, unprotect for the receive side. Not thread-safe; the channel's lock
// guards it.
class SrtpSession {
 public:
  enum class Direction { kSend, kReceive };

  SrtpSession() = default;
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // Replaces any earlier policy. Errors: kInvalidArgument for lengths that do
  // not fit the mode, kSrtpModeNotSupported, kSrtpSetupFailed.
  std::error_code start(Direction direction, const SrtpParams& params);
  void stop();
  bool active() const { return mSession != nullptr; }

  // In place. `length` grows by the trailer (protect) or shrinks (unprotect);
  // the buffer must have room for kMaxTrailer more octets. False on refusal.
  bool protectRtp(uint8_t* data, std::size_t& length);
  bool protectRtcp(uint8_t* data, std::size_t& length);
  bool unprotectRtp(uint8_t* data, std::size_t& length);
  bool unprotectRtcp(uint8_t* data, std::size_t& length);

  static constexpr std::size_t kMaxTrailer = 148;  // libsrtp's worst case plus the SRTCP index

  // libsrtp's one-time set-up (its self-tests take tens of milliseconds, more
  // on a busy machine); start() runs it when nobody did. False when it failed.
  static bool initLibrary();

 private:
  srtp_ctx_t_* mSession = nullptr;
  Direction mDirection = Direction::kSend;
};

}  // namespace mediakit
