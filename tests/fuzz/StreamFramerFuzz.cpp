// Feeds arbitrary bytes to the stream framer in chunks chosen by the input
// itself, checks its bounds, parses every message it frames, and checks the
// answer made for one that does not parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sip/stack/BadRequest.h"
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
      } else {
        // What the transport does with it: repair, or answer in text.
        std::string repaired = sip::BadRequest::withoutIgnorableHeaders(message);
        if (!repaired.empty() && repaired.size() >= message.size()) std::abort();
        std::string answer = sip::BadRequest::errorResponse(message, pec, "detail");
        if (!answer.empty()) {
          if (answer.rfind("SIP/2.0 ", 0) != 0 || answer.size() < 4 ||
              answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0) {
            std::abort();
          }
          // Every line ends with CRLF: no bare CR or LF copied from the input.
          for (std::size_t i = 0; i < answer.size(); ++i) {
            if (answer[i] == '\r' && answer[i + 1] != '\n') std::abort();
            if (answer[i] == '\n' && (i == 0 || answer[i - 1] != '\r')) std::abort();
          }
        }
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
