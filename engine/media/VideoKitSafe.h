#pragma once

#include <system_error>

#include "mediakit/video/VideoChannel.h"

namespace korvane {

// Carries one received video RTP packet into the kit's channel. Returns 0, or -1
// when the kit refused it (its error in `error`) or threw: a throw is written to
// the system log as "****BAD RTP PACKET*** returning -1", never passed on to the
// receive thread.
int MacSafe_GIPS_ReceivedRTPPacket(mediakit::VideoChannel& channel, const char* data, int length,
                                   std::error_code& error);

}  // namespace korvane
