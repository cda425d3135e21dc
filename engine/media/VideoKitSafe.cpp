/*
 * Hands one packet to the channel inside a try block, so that a std::exception becomes -1 with
 * invalid_argument in the error; a negative length is passed on as 0.
 */
#include "engine/media/VideoKitSafe.h"

#include <syslog.h>

#include <cstddef>
#include <exception>

namespace korvane {

int MacSafe_GIPS_ReceivedRTPPacket(mediakit::VideoChannel& channel, const char* data, int length,
                                   std::error_code& error) {
  try {
    error = channel.receivedRtp(data, length < 0 ? 0 : static_cast<std::size_t>(length));
    return error ? -1 : 0;
  } catch (const std::exception&) {
    ::syslog(LOG_ERR, "****BAD RTP PACKET*** returning -1");
    error = std::make_error_code(std::errc::invalid_argument);
    return -1;
  }
}

}  // namespace korvane
