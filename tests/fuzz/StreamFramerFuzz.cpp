// Feeds arbitrary bytes to the stream framer in chunks chosen by the input
// itself, checks its bounds, and parses every message it frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sip/stack/SipMessage.h"
#include "sip/stack/StreamFramer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  sip::FramerLimits limits;
  limits.maxHeaderBytes = 2048;
  limits.maxBodyBytes = 4096;
  sip::StreamFramer framer(limits);
  // First byte: chunk size for the split (1..256).
  std::size_t chunk = static_cast<std::size_t>(data[0]) + 1;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string message;
  std::error_code ec;
  for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
    framer.append(input.substr(pos, chunk));
    sip::StreamFramer::Result r;
    while ((r = framer.next(message, ec)) == sip::StreamFramer::Result::Message) {
      if (message.size() > limits.maxHeaderBytes + limits.maxBodyBytes) std::abort();
      std::error_code pec;
      auto msg = sip::SipMessage::parse(message, pec);
      if (msg) {
        std::string out;
        msg->encode(out);
      }
    }
    if (r == sip::StreamFramer::Result::Error) {
      if (!ec) std::abort();
      return 0;
    }
    if (framer.buffered() > limits.maxHeaderBytes + limits.maxBodyBytes + chunk) std::abort();
  }
  return 0;
}
