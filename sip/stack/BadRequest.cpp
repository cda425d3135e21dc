/*
 * Works on the raw bytes of a SIP message, without needing a full parse. withoutIgnorableHeaders
 * cuts out malformed Max-Forwards and Expires lines, and errorResponse builds a 400 or 505 from
 * what can still be read. Both rely on headerLines to split and unfold the headers, and both
 * return an empty string when they have nothing to offer.
 */
#include "sip/stack/BadRequest.h"

#include <cstdint>
#include <vector>

#include "sip/stack/Data.h"
#include "sip/stack/Helper.h"
#include "sip/stack/SipMessage.h"

namespace sip::BadRequest {

namespace {

struct HeaderLine {
  // Points into the message, so the bytes must outlive this struct. The value is a copy because
  // folded lines are joined into it.
  std::string_view name;
  std::string value;  // unfolded
  std::size_t begin;  // offsets of the whole line (folded lines included) in the message
  std::size_t end;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The start line and the header lines, up to the empty line (or the end).
std::string_view startLine(std::string_view bytes) {
  return bytes.substr(0, std::min(bytes.find_first_of("\r\n"), bytes.size()));
}

std::vector<HeaderLine> headerLines(std::string_view bytes) {
  std::vector<HeaderLine> out;
  // Skips the start line. Lines are split at the line feed and trailing carriage returns are
  // dropped, so bare line feeds work too.
  std::size_t pos = bytes.find('\n');
  if (pos == std::string_view::npos) return out;
  ++pos;
  while (pos < bytes.size()) {
    std::size_t eol = bytes.find('\n', pos);
    std::size_t next = eol == std::string_view::npos ? bytes.size() : eol + 1;
    std::string_view line = bytes.substr(pos, next - pos);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) break;  // end of the headers
    // A line starting with a blank continues the header before it: "Via: a" followed by " b"
    // becomes the value "a b", and end moves so that both lines are covered.
    if ((line.front() == ' ' || line.front() == '\t') && !out.empty()) {
      out.back().value += ' ';
      out.back().value += trim(line);
      out.back().end = next;
    } else {
      auto colon = line.find(':');
      // A line without a colon gets an empty name, which matches no header, but it stays in the
      // list so that a folded line after it is not joined to an earlier header.
      std::string_view name = trim(line.substr(0, colon == std::string_view::npos ? 0 : colon));
      std::string_view value = colon == std::string_view::npos ? std::string_view() : trim(line.substr(colon + 1));
      out.push_back(HeaderLine{name, std::string(value), pos, next});
    }
    pos = next;
  }
  return out;
}

// compact is the one-letter form in lower case, such as 'v' for Via; 0 means the header is matched
// by its full name only.
bool named(std::string_view name, std::string_view full, char compact = 0) {
  return caseInsensitiveEqual(name, full) || (compact && name.size() == 1 && asciiLower(name[0]) == compact);
}

// A decimal number that fits the header's type.
bool isNumber(std::string_view v, uint64_t max) {
  // UINT32_MAX has ten digits, so longer input is refused, and ten digits cannot overflow the
  // 64-bit sum.
  if (v.empty() || v.size() > 10) return false;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n <= max;
}

// Printable ASCII only, and short: it ends up in a status line.
std::string phrase(std::string_view text, std::size_t max = 120) {
  std::string out;
  for (char c : text) {
    if (out.size() >= max) break;
    // Replaced one for one, so carriage returns and line feeds from the message cannot start a new
    // line in the response.
    out += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return out;
}

}  // namespace

std::string withoutIgnorableHeaders(std::string_view bytes) {
  std::string out;
  std::size_t copied = 0;
  for (const HeaderLine& h : headerLines(bytes)) {
    // Max-Forwards 255 stays and 256 goes; an empty or non-numeric value goes as well.
    bool ignorable = (named(h.name, "Max-Forwards") && !isNumber(h.value, 255)) ||
                     (named(h.name, "Expires") && !isNumber(h.value, UINT32_MAX));
    if (!ignorable) continue;
    // Copies what lies between the last cut and this one. For a bad line at offsets 40 to 58,
    // bytes 0 to 39 are kept and copying resumes at 58.
    out.append(bytes.substr(copied, h.begin - copied));
    copied = h.end;
  }
  // Header lines come after the start line, so an end offset is above 0, and 0 here means nothing
  // was cut.
  if (copied == 0) return {};
  out.append(bytes.substr(copied));
  return out;
}

std::string errorResponse(std::string_view bytes, std::error_code ec, std::string_view detail) {
  std::string_view start = startLine(bytes);
  auto sp = start.find(' ');
  std::string_view method = start.substr(0, sp);
  if (sp == std::string_view::npos || method.empty() || Data(method).prefix("SIP/") || method == "ACK") {
    return {};  // a response, junk, or an ACK: never answered
  }
  std::vector<HeaderLine> lines = headerLines(bytes);
  std::string vias;
  std::string from, to, callId, cseq;
  for (const HeaderLine& h : lines) {
    std::string line = phrase(h.value, 1024);
    // Every Via is kept, in order, because the response travels back along them. Of the other
    // headers only the first is used.
    if (named(h.name, "Via", 'v')) {
      vias += "Via: " + line + "\r\n";
    } else if (named(h.name, "From", 'f') && from.empty()) {
      from = "From: " + line + "\r\n";
    } else if (named(h.name, "To", 't') && to.empty()) {
      // A response needs a To tag, so one is added when the request brought none.
      if (line.find(";tag=") == std::string::npos) line += ";tag=" + Helper::computeTag();
      to = "To: " + line + "\r\n";
    } else if (named(h.name, "Call-ID", 'i') && callId.empty()) {
      callId = "Call-ID: " + line + "\r\n";
    } else if (named(h.name, "CSeq") && cseq.empty()) {
      cseq = "CSeq: " + line + "\r\n";
    }
  }
  // Without a Via there is no path to send a response along.
  if (vias.empty()) return {};
  std::string status;
  if (ec == ParseError::BadVersion) {
    status = "505 Version Not Supported";
  } else {
    // The error text and detail go through phrase together, so the reason in brackets is at most
    // 120 characters.
    std::string what = ec.message();
    if (!detail.empty()) what += ": " + std::string(detail);
    status = "400 Bad Request (" + phrase(what) + ")";
  }
  return "SIP/2.0 " + status + "\r\n" + vias + from + to + callId + cseq + "Content-Length: 0\r\n\r\n";
}

}  // namespace sip::BadRequest
