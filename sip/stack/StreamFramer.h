#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace sip {

// Why a byte stream cannot be framed into SIP messages. Any of these ends the
// stream: the transport answers what it can and closes the connection. A
// message that frames but does not parse (a request line without version, a
// header line without colon) is the parser's to refuse, not the framer's.
enum class FramerError {
  BadStartLine = 1,      // first line is not a SIP request or status line
  HeadersTooLarge,       // no blank line within the header limit
  BodyTooLarge,          // Content-Length above the body limit
  BadContentLength,      // not a decimal number, negative, or two differing values
  MissingContentLength,  // required on streams (RFC 3261 18.3)
};

const std::error_category& framerCategory();
std::error_code make_error_code(FramerError e);

struct FramerLimits {
  std::size_t maxHeaderBytes = 64 * 1024;
  std::size_t maxBodyBytes = 1024 * 1024;
};

// Frames SIP messages out of a byte stream (TCP, TLS, the relay link): skips
// CR/LF keep-alives between messages, scans headers across reads, takes the
// body by Content-Length and yields each message's bytes. Holds at most
// maxHeaderBytes + maxBodyBytes plus one read. No I/O; one thread at a time.
//
//   framer.append(bytes);
//   while (framer.next(msg, ec) == StreamFramer::Result::Message) deliver(msg);
class StreamFramer {
 public:
  enum class Result { Message, NeedMore, Error };

  explicit StreamFramer(FramerLimits limits = {}) : mLimits(limits) {}

  void append(std::string_view bytes) { mBuffer.append(bytes); }
  // Takes the next complete message into `message`. After Error the framer
  // stays in error until reset().
  Result next(std::string& message, std::error_code& ec);
  void reset();

  std::size_t buffered() const { return mBuffer.size() - mStart; }
  // The bytes not yet taken as messages (after an Error: those that failed).
  std::string_view pending() const { return std::string_view(mBuffer).substr(mStart); }
  // Keep-alive bytes skipped so far (a CRLF ping counts as 4).
  std::size_t keepAliveBytes() const { return mKeepAliveBytes; }

 private:
  Result fail(FramerError e, std::error_code& ec);
  bool checkHeaders(std::size_t headerEnd, std::error_code& ec);

  FramerLimits mLimits;
  std::string mBuffer;
  std::size_t mStart = 0;       // first unconsumed byte
  std::size_t mScanned = 0;     // header bytes already searched for the blank line
  std::size_t mHeaderEnd = 0;   // bytes of start line + headers + blank line, 0 = not found yet
  std::size_t mBodyLength = 0;
  std::size_t mKeepAliveBytes = 0;
  bool mStartLineChecked = false;
  std::error_code mError;
};

}  // namespace sip

template <>
struct std::is_error_code_enum<sip::FramerError> : std::true_type {};
