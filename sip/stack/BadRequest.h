#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace sip {

// What a transport does with bytes the parser refused (RFC 3261 16.3 and
// 18.3, with RFC 4475's advice). Works on the raw text: the message could
// not be parsed, so only the header lines a response repeats are read.
namespace BadRequest {

// The message without the header lines a receiver may ignore when their
// value is malformed: Max-Forwards (as if absent) and Expires (the default
// applies). Empty when it has none.
std::string withoutIgnorableHeaders(std::string_view bytes);

// The answer to a request the parser refused for `ec` (`detail` says where):
// 505 for a SIP version other than 2.0, else 400 whose reason phrase names
// the fault. Empty when nothing may be sent: not a request, an ACK, or no Via
// to address the response by.
std::string errorResponse(std::string_view bytes, std::error_code ec, std::string_view detail);

}  // namespace BadRequest
}  // namespace sip
