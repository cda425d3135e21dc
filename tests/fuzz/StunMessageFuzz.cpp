// STUN answers from outside bytes: the parser must refuse or accept without
// reading past the datagram, whatever the attribute lengths say, and what it
// accepts must encode again without overrunning the buffer.
#include <cstddef>
#include <cstdint>

#include "engine/net/stun/VocalStun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvane::StunMessage message;
  if (!korvane::Stun::stunParseMessage(reinterpret_cast<const char*>(data), static_cast<unsigned int>(size), message,
                                       false))
    return 0;
  char out[2048];
  korvane::Stun::stunEncodeMessage(message, out, sizeof out, korvane::StunAtrString(), false);
  return 0;
}
