/*
 * Cuts a byte stream into whole SIP messages by means of the blank line after the headers and
 * Content-Length. mBuffer holds the input from mStart on; next() first looks for the end of the
 * headers, has checkHeaders validate them and set mBodyLength, then waits for the body. A non-zero
 * mHeaderEnd means the headers are done and just the body is awaited. One read can complete
 * several messages, so next() has to be called until it stops returning Message. An error stays
 * until reset().
 */
#include "sip/stack/StreamFramer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace sip {

namespace {

class FramerCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "sip.framer"; }
  std::string message(int e) const override {
    switch (static_cast<FramerError>(e)) {
      case FramerError::BadStartLine: return "not a SIP start line";
      case FramerError::HeadersTooLarge: return "headers too large";
      case FramerError::BodyTooLarge: return "body too large";
      case FramerError::BadContentLength: return "bad Content-Length";
      case FramerError::MissingContentLength: return "missing Content-Length";
    }
    return "unknown framer error";
  }
};

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    // strchr also matches the terminating NUL, hence the separate test for it.
    return std::isalnum(static_cast<unsigned char>(c)) || (c != '\0' && std::strchr("-.!%*_+`'~", c) != nullptr);
  });
}

// scheme ":" something, no white space.
bool looksLikeUri(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == s.size() ||
      !std::isalpha(static_cast<unsigned char>(s[0]))) {
    return false;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  // The unsigned cast lets bytes from 0x80 up pass; where char is signed they would otherwise
  // compare below the space.
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

bool validStartLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  if (startsWith(line, "SIP/2.0 ")) {
    // Cannot throw, as the prefix fills eight characters; a short line gives a short code, so
    // "SIP/2.0 20" fails on size.
    std::string_view code = line.substr(8, 3);
    return code.size() == 3 && std::isdigit(static_cast<unsigned char>(code[0])) &&
           std::isdigit(static_cast<unsigned char>(code[1])) && std::isdigit(static_cast<unsigned char>(code[2]));
  }
  // Method SP Request-URI SP SIP-Version. Any version number frames, so
  // that the parser can refuse another version with 505.
  auto sp = line.find(' ');
  if (sp == std::string_view::npos || sp == 0) return false;
  auto version = line.rfind(" SIP/");
  if (version == std::string_view::npos) {
    // Method SP Request-URI without a version still frames: the parser
    // answers it with 400 as it does a datagram.
    return isToken(line.substr(0, sp)) && looksLikeUri(line.substr(sp + 1));
  }
  // Refuses a line without a URI: in "INVITE SIP/2.0" both searches end at index 6.
  if (version <= sp) return false;
  std::string_view number = line.substr(version + 5);
  auto dot = number.find('.');
  auto digits = [](std::string_view d) {
    return !d.empty() && d.size() <= 4 &&
           std::all_of(d.begin(), d.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  };
  return dot != std::string_view::npos && digits(number.substr(0, dot)) && digits(number.substr(dot + 1));
}

}  // namespace

const std::error_category& framerCategory() {
  // Error codes compare categories by address, so there has to be a single instance.
  static const FramerCategory category;
  return category;
}

std::error_code make_error_code(FramerError e) { return {static_cast<int>(e), framerCategory()}; }

// Clears the stored error and drops buffered bytes; mKeepAliveBytes keeps its count.
void StreamFramer::reset() {
  mBuffer.clear();
  mStart = mScanned = mHeaderEnd = mBodyLength = 0;
  mStartLineChecked = false;
  mError.clear();
}

StreamFramer::Result StreamFramer::fail(FramerError e, std::error_code& ec) {
  // Kept because the start of the next message is unknown after a framing error; next() repeats it
  // from then on.
  mError = make_error_code(e);
  ec = mError;
  return Result::Error;
}

// Validates the header block [mStart, mStart + headerEnd) and reads Content-Length.
bool StreamFramer::checkHeaders(std::size_t headerEnd, std::error_code& ec) {
  // The block ends with the line feed of the blank line, so the searches for a line feed below
  // always succeed and end is never npos.
  std::string_view block(mBuffer.data() + mStart, headerEnd);
  auto eol = block.find('\n');
  if (!validStartLine(block.substr(0, eol))) {
    fail(FramerError::BadStartLine, ec);
    return false;
  }
  bool haveLength = false;
  std::size_t length = 0;
  std::size_t pos = eol + 1;
  while (pos < block.size()) {
    auto end = block.find('\n', pos);
    std::string_view line = block.substr(pos, end - pos);
    // A header may continue on lines that start with white space.
    while (end + 1 < block.size() && (block[end + 1] == ' ' || block[end + 1] == '\t')) {
      auto next = block.find('\n', end + 1);
      line = block.substr(pos, next - pos);
      end = next;
    }
    pos = end + 1;
    std::string_view trimmed = trim(line);
    if (trimmed.empty()) {
      break;  // the blank line
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      continue;  // frames all the same; the parser refuses the line
    }
    std::string_view name = trim(line.substr(0, colon));
    // A lone l is the compact form of Content-Length.
    bool isLength = (name.size() == 14 && strncasecmp(name.data(), "Content-Length", 14) == 0) ||
                    (name.size() == 1 && (name[0] == 'l' || name[0] == 'L'));
    if (!isLength) {
      continue;
    }
    std::string_view value = trim(line.substr(colon + 1));
    // Folded continuation lines may carry CR LF SP inside the value.
    std::size_t n = 0;
    std::size_t digits = 0;
    for (char c : value) {
      if (c == '\r' || c == '\n' || c == ' ' || c == '\t') {
        continue;
      }
      // Twelve digits stay below 10^12, which a 64-bit size_t holds without wrapping.
      if (!std::isdigit(static_cast<unsigned char>(c)) || digits >= 12) {
        fail(FramerError::BadContentLength, ec);
        return false;
      }
      n = n * 10 + static_cast<std::size_t>(c - '0');
      ++digits;
    }
    // A repeated header is accepted when it agrees: 5 and 5 pass, 5 and 7 fail, as does a value
    // without digits.
    if (digits == 0 || (haveLength && n != length)) {
      fail(FramerError::BadContentLength, ec);
      return false;
    }
    haveLength = true;
    length = n;
  }
  // On a stream nothing else tells where the body ends.
  if (!haveLength) {
    fail(FramerError::MissingContentLength, ec);
    return false;
  }
  // Tested before waiting for the body, so an oversized one is refused as soon as the headers are
  // complete.
  if (length > mLimits.maxBodyBytes) {
    fail(FramerError::BodyTooLarge, ec);
    return false;
  }
  mBodyLength = length;
  return true;
}

StreamFramer::Result StreamFramer::next(std::string& message, std::error_code& ec) {
  if (mError) {
    ec = mError;
    return Result::Error;
  }
  ec.clear();
  if (mHeaderEnd == 0) {
    // Keep-alives (RFC 5626 CRLF pings) between messages.
    while (mStart < mBuffer.size() && (mBuffer[mStart] == '\r' || mBuffer[mStart] == '\n')) {
      ++mStart;
      ++mKeepAliveBytes;
    }
    // Search for the blank line, resuming where the last read stopped
    // (back up three bytes in case the terminator straddles reads).
    std::size_t from = mStart + (mScanned > 3 ? mScanned - 3 : 0);
    std::size_t found = std::string::npos;
    for (std::size_t i = from; i < mBuffer.size(); ++i) {
      if (mBuffer[i] != '\n') continue;
      // Both LF LF and LF CR LF end the headers; found is the index just past them, where the body
      // starts.
      if (i + 1 < mBuffer.size() && mBuffer[i + 1] == '\n') {
        found = i + 2;
        break;
      }
      if (i + 2 < mBuffer.size() && mBuffer[i + 1] == '\r' && mBuffer[i + 2] == '\n') {
        found = i + 3;
        break;
      }
    }
    if (found == std::string::npos) {
      // Counted from mStart. If 100 bytes end in CR LF CR, the next search starts at 97, sees the
      // LF at 98 and matches when the last LF arrives at 100.
      mScanned = mBuffer.size() - mStart;
      // Also stops a peer that never sends the blank line from growing the buffer.
      if (mScanned > mLimits.maxHeaderBytes) {
        return fail(FramerError::HeadersTooLarge, ec);
      }
      // Refuse garbage as soon as its first line is complete.
      if (!mStartLineChecked) {
        auto eol = mBuffer.find('\n', mStart);
        if (eol != std::string::npos) {
          if (!validStartLine(std::string_view(mBuffer).substr(mStart, eol - mStart))) {
            return fail(FramerError::BadStartLine, ec);
          }
          mStartLineChecked = true;
        }
      }
      // Holds when the buffer had nothing but keep-alive bytes left, which can all go.
      if (mStart > 0 && mStart == mBuffer.size()) {
        mBuffer.clear();
        mStart = mScanned = 0;
      }
      return Result::NeedMore;
    }
    std::size_t headerEnd = found - mStart;
    if (headerEnd > mLimits.maxHeaderBytes) {
      return fail(FramerError::HeadersTooLarge, ec);
    }
    if (!checkHeaders(headerEnd, ec)) {
      return Result::Error;
    }
    mHeaderEnd = headerEnd;
  }
  // The next call skips the header search because mHeaderEnd stays set.
  if (mBuffer.size() - mStart < mHeaderEnd + mBodyLength) {
    return Result::NeedMore;
  }
  message.assign(mBuffer, mStart, mHeaderEnd + mBodyLength);
  mStart += mHeaderEnd + mBodyLength;
  // A zero mHeaderEnd sends the next call back to the header search.
  mHeaderEnd = mBodyLength = mScanned = 0;
  mStartLineChecked = false;
  // Compact once the consumed prefix dominates, so the buffer stays bounded.
  if (mStart == mBuffer.size()) {
    mBuffer.clear();
    mStart = 0;
  } else if (mStart > 4096 && mStart > mBuffer.size() / 2) {
    // Moves fewer bytes than were consumed: with mStart at 5000 of 8000 bytes it shifts 3000,
    // while at 5000 of 20000 it waits.
    mBuffer.erase(0, mStart);
    mStart = 0;
  }
  return Result::Message;
}

}  // namespace sip
