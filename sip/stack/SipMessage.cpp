/*
 * Turns SIP text into a message object and back. Parsing reads the start line, then each header
 * line into either a typed field or a list of named text values, checks the mandatory headers and
 * cuts out the body; the first error stops it and the half-built message is discarded. The body is
 * held as raw text and, once asked for, as parsed contents, and a flag says which of the two
 * counts when the message is written. Encoding computes Content-Length from the body at hand.
 * Message blocks are recycled through a small cache in each thread.
 */
#include "sip/stack/SipMessage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <new>
#include <cstring>
#include <type_traits>

#include "sip/stack/ParseBuffer.h"

#define VELTO_SUBSYSTEM "SIP"
#include "base/Log.h"

namespace sip {

using namespace std::string_view_literals;

// ---- errors

namespace {
class ParseErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "sip-parse"; }
  std::string message(int ev) const override {
    switch (static_cast<ParseError>(ev)) {
      case ParseError::Empty: return "empty message";
      case ParseError::TooLarge: return "message too large";
      case ParseError::TooManyHeaders: return "too many headers";
      case ParseError::HeaderTooLong: return "header line too long";
      case ParseError::BadStartLine: return "malformed start line";
      case ParseError::BadVersion: return "unsupported SIP version";
      case ParseError::BadHeader: return "malformed header";
      case ParseError::DuplicateHeader: return "duplicate single-valued header";
      case ParseError::MissingHeader: return "mandatory header missing";
      case ParseError::MethodMismatch: return "CSeq method differs from request method";
      case ParseError::BadContentLength: return "malformed Content-Length";
      case ParseError::BodyTruncated: return "body shorter than Content-Length";
      case ParseError::NulByte: return "NUL byte in headers";
      case ParseError::IncompleteHeaders: return "headers not terminated by an empty line";
    }
    return "unknown parse error";
  }
};
}  // namespace

const std::error_category& parseErrorCategory() {
  // An error_code compares categories by address, so every code must refer to this one object.
  static const ParseErrorCategory kCategory;
  return kCategory;
}

std::error_code make_error_code(ParseError e) { return {static_cast<int>(e), parseErrorCategory()}; }

// ---- parser

class MessageParser {
 public:
  // Everything is held by reference or pointer, so the arguments must outlive the parser. detail
  // may be null, and then only the code is reported.
  MessageParser(SipMessage& msg, const ParseLimits& limits, std::error_code& ec, std::string* detail)
      : mMsg(msg), mLimits(limits), mEc(ec), mDetail(detail) {}

  bool run(std::string_view bytes, bool withBody);

 private:
  // Returns false so that a caller can report and leave in one statement. The text is copied
  // because callers pass temporaries and exception messages.
  bool fail(ParseError e, std::string_view what) {
    mEc = e;
    if (mDetail) *mDetail = std::string(what);
    return false;
  }
  bool parseStartLine(std::string_view line);
  bool parseHeader(std::string_view name, std::string_view value);
  // Parses the value of one header line and appends it to what earlier lines of the same name left
  // in the field. Exceptions from ParseBuffer end here and become BadHeader.
  template <class Values>
  bool parseTyped(Values& values, HeaderKind kind, std::string_view name, std::string_view value);

  SipMessage& mMsg;
  const ParseLimits& mLimits;
  std::error_code& mEc;
  std::string* mDetail;
  // Runs over the whole message, not per header: with a limit of 100, 60 entries in Allow leave 40
  // for all other list headers together.
  size_t mListEntries = 0;
};

namespace {
// Called once or twice per header line: kept inline, by pointers.
[[gnu::always_inline]] inline std::string_view trim(std::string_view s) {
  // A '\r' is dropped only at the end, where a line ending leaves it. Text of nothing but blanks
  // gives an empty view, since the first loop then runs b up to e.
  const char* b = s.data();
  const char* e = b + s.size();
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) --e;
  return std::string_view(b, static_cast<size_t>(e - b));
}

bool isSipVersion(std::string_view v) { return caseInsensitiveEqual(v, "SIP/2.0"); }
}  // namespace

bool MessageParser::parseStartLine(std::string_view line) {
  // No request can begin like this, because '/' is not a token character and so cannot occur in a
  // method.
  if (line.size() >= 4 && caseInsensitiveEqual(line.substr(0, 4), "SIP/")) {
    mMsg.mIsRequest = false;
    size_t sp = findChar(line, 0, ' ');
    if (sp == std::string_view::npos) return fail(ParseError::BadStartLine, "status line without code");
    if (!isSipVersion(line.substr(0, sp))) return fail(ParseError::BadVersion, line.substr(0, sp));
    std::string_view rest = line.substr(sp + 1);
    if (rest.size() < 3 || rest[0] < '1' || rest[0] > '6' || rest[1] < '0' || rest[1] > '9' || rest[2] < '0' ||
        rest[2] > '9' || (rest.size() > 3 && rest[3] != ' '))
      return fail(ParseError::BadStartLine, "bad status code");
    auto& sl = mMsg.mStatusLine;
    // "486 Busy Here" gives 4*100 + 8*10 + 6 = 486, and the reason starts at index 4, after the
    // blank. A bare "486" passes too, with an empty reason.
    sl.statusCode() = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
    sl.reason() = rest.size() > 4 ? rest.substr(4) : std::string_view();
    sl.sipVersion() = line.substr(0, sp);
    return true;
  }
  mMsg.mIsRequest = true;
  size_t sp1 = findChar(line, 0, ' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return fail(ParseError::BadStartLine, "request line without URI");
  std::string_view method = line.substr(0, sp1);
  for (char c : method) {
    if (!isTokenChar(c)) return fail(ParseError::BadStartLine, "invalid method");
  }
  // The version follows the last space, and the URI lies between the first and the last. In
  // "INVITE sip:a@b SIP/2.0" sp1 is 6 and sp2 is 14, so the URI is the 7 characters from index 7.
  size_t sp2 = line.rfind(' ');
  if (sp2 == sp1) return fail(ParseError::BadStartLine, "request line without version");
  std::string_view version = line.substr(sp2 + 1);
  if (!isSipVersion(version)) {
    if (version.size() >= 4 && caseInsensitiveEqual(version.substr(0, 4), "SIP/"))
      return fail(ParseError::BadVersion, version);
    return fail(ParseError::BadStartLine, "request line without SIP version");
  }
  auto& rl = mMsg.mRequestLine;
  rl.method() = getMethodType(method);
  // The text is kept because UNKNOWN alone cannot tell two such methods apart; run() compares it
  // with the name in CSeq.
  if (rl.method() == MethodTypes::UNKNOWN) rl.unknownMethodName() = method;
  rl.sipVersion() = version;
  std::string_view uriText = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Extra spaces end up here because sp2 is the last one: "INVITE sip:a b SIP/2.0" yields "sip:a
  // b", and two adjacent spaces with no URI yield an empty text.
  if (uriText.empty() || findChar(uriText, 0, ' ') != std::string_view::npos)
    return fail(ParseError::BadStartLine, "request URI with spaces");
  try {
    ParseBuffer pb(uriText, "request URI");
    rl.uri().parse(pb, true);
    if (!pb.eof()) pb.fail("unexpected text after request URI");
  } catch (const ParseBuffer::Exception& e) {
    return fail(ParseError::BadStartLine, e.what());
  }
  return true;
}

template <class Values>
bool MessageParser::parseTyped(Values& values, HeaderKind kind, std::string_view name, std::string_view value) {
  try {
    ParseBuffer pb(value, name);
    if (kind == HeaderKind::List) {
      // One allocation for the whole list rather than one per doubling.
      if (values.empty()) {
        // "INVITE, ACK, BYE" has 2 commas, so 3 entries. Commas inside quotes or around empty
        // entries make the guess too high, which costs only memory, and the limit caps that.
        const size_t entries = countChar(value, ',') + 1;
        values.reserve(std::min(entries, mLimits.maxListEntries));
      }
      // Empty entries ("Supported:", "Allow: INVITE, , BYE,") are skipped.
      for (;;) {
        pb.skipLWS();
        while (!pb.eof() && pb.peek() == ',') {
          pb.skipChar();
          pb.skipLWS();
        }
        if (pb.eof()) break;
        if (++mListEntries > mLimits.maxListEntries) {
          return fail(ParseError::TooManyHeaders, "more than " + std::to_string(mLimits.maxListEntries) +
                                                      " list entries");
        }
        if constexpr (std::is_same_v<Values, std::vector<Token>>) {
          // Token lists (Allow, Supported) hold bare tokens mostly: built in
          // place from the text. One with parameters takes the usual parse.
          const std::string_view text = pb.text();
          const size_t start = pb.position();
          size_t end = start;
          while (end < text.size() && isTokenChar(text[end])) ++end;
          // Blanks after the token are looked past: for "INVITE , BYE" end is 6 and after is 7,
          // the comma, so the stored token is "INVITE".
          size_t after = end;
          while (after < text.size() && (text[after] == ' ' || text[after] == '\t' || text[after] == '\r' ||
                                         text[after] == '\n'))
            ++after;
          // Anything else after the token, such as ';' before a parameter, fails this test with pb
          // still at the start of the entry, so the general parse below sees it whole.
          if (end > start && (after == text.size() || text[after] == ',')) {
            values.emplace_back(text.substr(start, end - start));
            pb.reset(after);
            if (pb.eof()) break;
            pb.skipChar(',');
            continue;
          }
        }
        values.emplace_back();
        values.back().parse(pb);
        pb.skipLWS();
        if (pb.eof()) break;
        pb.skipChar(',');
      }
      return true;
    }
    // A kind other than List reads exactly one value per line. Single allows one such line in the
    // message; otherwise each line appends one more value.
    if (kind == HeaderKind::Single && !values.empty()) {
      return fail(ParseError::DuplicateHeader, std::string(name) + " occurs twice");
    }
    values.emplace_back();
    values.back().parse(pb);
    pb.skipLWS();
    if (!pb.eof()) pb.fail("unexpected text after value");
    return true;
  } catch (const ParseBuffer::Exception& e) {
    return fail(ParseError::BadHeader, e.what());
  }
}

namespace {
// Compact forms of headers kept as text (RFC 3261 7.3.3 and later RFCs): stored
// under the full name so that they are found by it.
std::string_view expandCompactName(std::string_view name) {
  if (name.size() != 1) return name;
  switch (asciiLower(name[0])) {
    case 'a': return "Accept-Contact";
    case 'd': return "Request-Disposition";
    case 'e': return "Content-Encoding";
    case 'j': return "Reject-Contact";
    case 'n': return "Identity-Info";
    case 'x': return "Session-Expires";
    case 'y': return "Identity";
    default: return name;
  }
}
}  // namespace

// Stores one header line: a known name goes through parseTyped, and any other is kept as text in
// mExtensions, its value not split at commas.
bool MessageParser::parseHeader(std::string_view name, std::string_view value) {
  const HeaderType type = findHeaderType(name);
  if (type == HeaderType::Count) {
    // A typed header's name matched letters and '-' only: just the others
    // need their characters checked.
    for (char c : name) {
      if (!isTokenChar(c)) return fail(ParseError::BadHeader, "invalid header name");
    }
    // Must come before the search, so that "x: 1800" and "Session-Expires: 1800" land in the same
    // entry.
    name = expandCompactName(name);
    for (auto& ext : mMsg.mExtensions) {
      if (caseInsensitiveEqual(ext.name, name)) {
        // Repeats collect under the first spelling of the name, which encode() later writes for
        // all of them.
        ext.values.emplace_back(value);
        return true;
      }
    }
    mMsg.mExtensions.emplace_back(name, value);
    return true;
  }
  auto& f = mMsg.mFields;
  switch (type) {
// Makes one case per known header, each calling parseTyped with that header's field and kind. For
// Content-Length a BadHeader is turned into BadContentLength, while other errors, such as a
// duplicate, keep their code.
#define SIP_HEADER_PARSE(e, tag, hname, compact, htype, kind)                                  \
  case HeaderType::e:                                                                          \
    if (HeaderType::e == HeaderType::ContentLength) {                                          \
      if (!parseTyped(f.m##e, HeaderKind::kind, hname, value)) {                               \
        if (mEc == ParseError::BadHeader) mEc = ParseError::BadContentLength;                  \
        return false;                                                                          \
      }                                                                                        \
      return true;                                                                             \
    }                                                                                          \
    return parseTyped(f.m##e, HeaderKind::kind, hname, value);
    SIP_KNOWN_HEADERS(SIP_HEADER_PARSE)
#undef SIP_HEADER_PARSE
    case HeaderType::Count:
      break;
  }
  return true;
}

bool MessageParser::run(std::string_view bytes, bool withBody) {
  if (bytes.size() > mLimits.maxMessageBytes) {
    return fail(ParseError::TooLarge, std::to_string(bytes.size()) + " bytes");
  }
  size_t pos = 0;
  while (pos < bytes.size() && (bytes[pos] == '\r' || bytes[pos] == '\n')) ++pos;  // RFC 3261 7.5
  if (pos >= bytes.size()) return fail(ParseError::Empty, "no start line");

  auto lineEnd = [&](size_t from) -> size_t { return findChar(bytes, from, '\n'); };

  size_t nl = lineEnd(pos);
  std::string_view startLine = bytes.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
  if (!startLine.empty() && startLine.back() == '\r') startLine.remove_suffix(1);
  if (startLine.size() > mLimits.maxHeaderLineBytes) return fail(ParseError::HeaderTooLong, "start line");
  if (std::memchr(startLine.data(), '\0', startLine.size())) return fail(ParseError::NulByte, "start line");
  if (!parseStartLine(startLine)) return false;
  if (nl == std::string_view::npos) {
    if (withBody) return fail(ParseError::IncompleteHeaders, "message ends after the start line");
    pos = bytes.size();
  } else {
    pos = nl + 1;
  }

  // Lines are checked for NUL only when there is one somewhere (the body may
  // carry binary data): one scan instead of one per line.
  const bool hasNul = std::memchr(bytes.data() + pos, '\0', bytes.size() - pos) != nullptr;
  size_t headerCount = 0;
  bool terminated = false;
  std::string folded;  // scratch for a header continued over several lines
  while (pos < bytes.size()) {
    nl = lineEnd(pos);
    size_t end = nl == std::string_view::npos ? bytes.size() : nl;
    std::string_view line(bytes.data() + pos, end - pos);
    size_t next = nl == std::string_view::npos ? bytes.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      // Counts as the end of the headers only if it has its own '\n'; a final lone '\r' leaves
      // terminated false, which is rejected below when a body is expected.
      terminated = nl != std::string_view::npos;
      pos = next;
      break;
    }
    // Continuations of a header are consumed below together with it, so a leading blank can be met
    // here only on the first line after the start line.
    if (line[0] == ' ' || line[0] == '\t') return fail(ParseError::BadHeader, "continuation line without header");
    if (++headerCount > mLimits.maxHeaderCount) return fail(ParseError::TooManyHeaders, std::to_string(headerCount));
    // Gather continuation lines (RFC 3261 7.3.1: folding is whitespace).
    std::string_view full = line;
    size_t lineBytes = line.size();
    bool isFolded = false;
    // "Subject: a" followed by "  b" becomes "Subject: a b": each continuation is trimmed and
    // joined by one space. A line of blanks only is a continuation too, and does not end the
    // headers.
    while (next < bytes.size() && (bytes[next] == ' ' || bytes[next] == '\t')) {
      size_t nl2 = lineEnd(next);
      size_t end2 = nl2 == std::string_view::npos ? bytes.size() : nl2;
      std::string_view cont = bytes.substr(next, end2 - next);
      if (!cont.empty() && cont.back() == '\r') cont.remove_suffix(1);
      if (!isFolded) {
        folded.assign(line);
        isFolded = true;
      }
      folded += ' ';
      folded += trim(cont);
      lineBytes += cont.size();
      next = nl2 == std::string_view::npos ? bytes.size() : nl2 + 1;
      // Stops copying as soon as the limit is passed; the check after the loop then reports it.
      // The length counts the lines before trimming, so padding uses up the limit too.
      if (lineBytes > mLimits.maxHeaderLineBytes) break;
    }
    if (isFolded) full = folded;
    if (lineBytes > mLimits.maxHeaderLineBytes) return fail(ParseError::HeaderTooLong, full.substr(0, 40));
    if (hasNul && std::memchr(full.data(), '\0', full.size())) return fail(ParseError::NulByte, "header line");
    // The name is what precedes the first ':', blanks trimmed; parseHeader
    // checks its characters.
    const size_t colon = findChar(full, 0, ':');
    if (colon == std::string_view::npos) return fail(ParseError::BadHeader, "header line without ':'");
    const std::string_view name = trim(full.substr(0, colon));
    if (name.empty()) return fail(ParseError::BadHeader, "empty header name");
    if (!parseHeader(name, trim(std::string_view(full.data() + colon + 1, full.size() - colon - 1)))) return false;
    pos = next;
  }
  if (withBody && !terminated) return fail(ParseError::IncompleteHeaders, "no empty line after the headers");
  mMsg.mParsedHeaderBytes = static_cast<uint32_t>(std::min<size_t>(pos, UINT32_MAX));

  const auto& f = mMsg.mFields;
  if (f.mVia.empty()) return fail(ParseError::MissingHeader, "Via");
  if (f.mFrom.empty()) return fail(ParseError::MissingHeader, "From");
  if (f.mTo.empty()) return fail(ParseError::MissingHeader, "To");
  if (f.mCallID.empty()) return fail(ParseError::MissingHeader, "Call-ID");
  if (f.mCSeq.empty()) return fail(ParseError::MissingHeader, "CSeq");
  if (mMsg.mIsRequest) {
    const auto& cseq = f.mCSeq.front();
    const auto& rl = mMsg.mRequestLine;
    // Two unknown methods share the value UNKNOWN, so a request FOO with BAR in its CSeq is caught
    // by name.
    if (cseq.method() != rl.method() ||
        (rl.method() == MethodTypes::UNKNOWN && cseq.unknownMethodName() != rl.unknownMethodName()))
      return fail(ParseError::MethodMismatch, cseq.methodName());
  }

  if (withBody) {
    std::string_view rest = bytes.substr(pos < bytes.size() ? pos : bytes.size());
    // Without Content-Length everything left is the body. With 10 announced, 8 bytes left fail
    // with "8 of 10 body bytes", and 12 left are cut to 10.
    if (!f.mContentLength.empty()) {
      const uint32_t length = f.mContentLength.front().value();
      if (length > rest.size()) {
        return fail(ParseError::BodyTruncated,
                    std::to_string(rest.size()) + " of " + std::to_string(length) + " body bytes");
      }
      rest = rest.substr(0, length);  // datagram: extra bytes are discarded (RFC 3261 18.3)
    }
    mMsg.mBody = rest;
  }
  return true;
}

// ---- SipMessage

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReuseBlocks = false;  // AddressSanitizer must see every free
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kReuseBlocks = false;
#else
constexpr bool kReuseBlocks = true;
#endif
#else
constexpr bool kReuseBlocks = true;
#endif

// The stack thread frees the messages it parsed and the dialog thread those
// it made, so each thread's blocks mostly come back to it.
struct BlockCache {
  // Bounds what an idle thread holds on to: at most 64 freed blocks, while further ones go back to
  // the heap.
  static constexpr std::size_t kBlocks = 64;
  std::array<void*, kBlocks> blocks{};
  std::size_t count = 0;
  ~BlockCache();
};
// Trivially destructible, so still readable while the thread's other
// thread_locals go: a message freed after the cache went is freed at once.
thread_local bool tBlocksGone = false;
thread_local BlockCache tBlocks;
std::atomic<bool> gReuseBlocks{kReuseBlocks};

BlockCache::~BlockCache() {
  // Set before the blocks go, so that a message freed later on this thread does not touch the
  // destroyed cache.
  tBlocksGone = true;
  while (count > 0) ::operator delete(blocks[--count]);
}

}  // namespace

// Takes the thread's last freed block if there is one, else asks the heap. The size check keeps
// out a derived class, whose larger objects would not fit a cached block.
void* SipMessage::operator new(std::size_t size) {
  if (size == sizeof(SipMessage) && gReuseBlocks.load(std::memory_order_relaxed) && !tBlocksGone) {
    BlockCache& cache = tBlocks;
    if (cache.count > 0) return cache.blocks[--cache.count];
  }
  return ::operator new(size);
}

// Every cached block came from ::operator new, so a message may be freed on a different thread
// than made it, and a block may end in the cache or the heap alike.
void SipMessage::operator delete(void* block, std::size_t size) noexcept {
  if (size == sizeof(SipMessage) && gReuseBlocks.load(std::memory_order_relaxed) && !tBlocksGone) {
    BlockCache& cache = tBlocks;
    if (cache.count < BlockCache::kBlocks) {
      cache.blocks[cache.count++] = block;
      return;
    }
  }
  ::operator delete(block);
}

// Switching off leaves blocks already cached where they are, until their thread ends or reuse is
// switched on again. Switching on has no effect in an AddressSanitizer build.
void SipMessage::reuseBlocks(bool on) { gReuseBlocks.store(on && kReuseBlocks, std::memory_order_relaxed); }

// Not defaulted in the class: a value-initialised message would be zeroed
// first, the whole object, before its members are set.
SipMessage::SipMessage() = default;

SipMessage::~SipMessage() = default;

// The parsed contents are cloned, so the two messages can change theirs independently. The flags
// are copied along with them, so the copy keeps the same rule for which side holds the current
// body.
SipMessage::SipMessage(const SipMessage& other)
    : mIsRequest(other.mIsRequest),
      mRequestLine(other.mRequestLine),
      mStatusLine(other.mStatusLine),
      mFields(other.mFields),
      mExtensions(other.mExtensions),
      mBody(other.mBody),
      mContents(other.mContents ? other.mContents->clone() : nullptr),
      mContentsParsed(other.mContentsParsed),
      mContentsOwnBody(other.mContentsOwnBody),
      mSource(other.mSource),
      mDestination(other.mDestination),
      mIsExternal(other.mIsExternal),
      mReceivedTimeMs(other.mReceivedTimeMs),
      mParsedHeaderBytes(other.mParsedHeaderBytes) {}

SipMessage& SipMessage::operator=(const SipMessage& other) {
  if (this != &other) {
    SipMessage copy(other);
    *this = std::move(copy);
  }
  return *this;
}

std::unique_ptr<SipMessage> SipMessage::parseImpl(std::string_view bytes, bool withBody, std::error_code& ec,
                                                  std::string* detail, const ParseLimits& limits) {
  ec.clear();
  auto msg = std::make_unique<SipMessage>();
  MessageParser parser(*msg, limits, ec, detail);
  if (!parser.run(bytes, withBody)) return nullptr;
  return msg;
}

std::unique_ptr<SipMessage> SipMessage::parse(std::string_view bytes, std::error_code& ec, std::string* detail,
                                              const ParseLimits& limits) {
  return parseImpl(bytes, true, ec, detail, limits);
}

// Needs no empty line at the end and leaves the body empty; text after an empty line is ignored,
// so Content-Length is not checked against it.
std::unique_ptr<SipMessage> SipMessage::parseHeaders(std::string_view headerBlock, std::error_code& ec,
                                                     std::string* detail, const ParseLimits& limits) {
  return parseImpl(headerBlock, false, ec, detail, limits);
}

std::unique_ptr<SipMessage> SipMessage::make(const Data& datagram, bool isExternal) {
  std::error_code ec;
  std::string detail;
  auto msg = parse(datagram, ec, &detail);
  if (!msg) {
    WarningLog(<< "dropping unparsable message of " << datagram.size() << " bytes: " << ec.message() << " ("
               << detail << ")");
    return nullptr;
  }
  msg->mIsExternal = isExternal;
  return msg;
}

MethodTypes SipMessage::method() const {
  if (mIsRequest) return mRequestLine.method();
  return mFields.mCSeq.empty() ? MethodTypes::UNKNOWN : mFields.mCSeq.front().method();
}

// Neither accessor changes mIsRequest, so filling in a line here does not decide which one
// encode() writes; makeRequest() and makeResponse() do that.
RequestLine& SipMessage::header(const RequestLineTag&) { return mRequestLine; }
StatusLine& SipMessage::header(const StatusLineTag&) { return mStatusLine; }

void SipMessage::makeRequest(MethodTypes method, const Uri& uri) {
  mIsRequest = true;
  mRequestLine = RequestLine(method, uri);
}

void SipMessage::makeResponse(int code, std::string_view reason) {
  mIsRequest = false;
  mStatusLine.statusCode() = code;
  mStatusLine.reason() = reason;
}

// Adds an empty entry if the name is new, so even a lookup through a non-const message can change
// the list. Such an entry is not written by encode(), and exists() reports false for it.
StringCategories& SipMessage::header(const ExtensionHeader& h) {
  for (auto& ext : mExtensions) {
    if (caseInsensitiveEqual(ext.name, h.getName())) return ext.values;
  }
  mExtensions.emplace_back(h.getName().view());
  return mExtensions.back().values;
}

const StringCategories& SipMessage::header(const ExtensionHeader& h) const {
  for (const auto& ext : mExtensions) {
    if (caseInsensitiveEqual(ext.name, h.getName())) return ext.values;
  }
  return emptyValue<StringCategories>();
}

bool SipMessage::exists(const ExtensionHeader& h) const {
  for (const auto& ext : mExtensions) {
    if (caseInsensitiveEqual(ext.name, h.getName())) return !ext.values.empty();
  }
  return false;
}

void SipMessage::remove(const ExtensionHeader& h) {
  for (auto* it = mExtensions.begin(); it != mExtensions.end();) {
    it = caseInsensitiveEqual(it->name, h.getName()) ? mExtensions.erase(it) : it + 1;
  }
}

// Gives only the first value: for "Allow: INVITE, BYE" that is "INVITE". A missing header gives
// nullopt, not an empty text.
std::optional<Data> SipMessage::headerText(std::string_view name) const {
  if (auto type = headerTypeByName(name)) {
    switch (*type) {
#define SIP_HEADER_TEXT(e, tag, hname, compact, htype, kind) \
  case HeaderType::e:                                        \
    if (mFields.m##e.empty()) return std::nullopt;           \
    {                                                        \
      Data out;                                              \
      mFields.m##e.front().encode(out);                      \
      return out;                                            \
    }
      SIP_KNOWN_HEADERS(SIP_HEADER_TEXT)
#undef SIP_HEADER_TEXT
      case HeaderType::Count:
        break;
    }
    return std::nullopt;
  }
  for (const auto& ext : mExtensions) {
    if (caseInsensitiveEqual(ext.name, name) && !ext.values.empty()) return ext.values.front().value();
  }
  return std::nullopt;
}

// ---- body

const Contents* SipMessage::getContents() const {
  if (!mContentsParsed) {
    // Set before parsing, so a malformed body is tried and logged only once; later calls just
    // return null.
    mContentsParsed = true;
    if (!mBody.empty()) {
      static const Mime kOctets("application", "octet-stream");
      const Mime& type = mFields.mContentType.empty() ? kOctets : mFields.mContentType.front();
      mContents = Contents::createFromBody(type, mBody);
      if (!mContents) WarningLog(<< "malformed " << type << " body in " << brief());
    }
  }
  return mContents.get();
}

Contents* SipMessage::getContents() {
  const SipMessage& self = *this;
  self.getContents();
  // The caller can now alter the contents through this pointer, so from here on they are the
  // source and mBody is rebuilt from them.
  if (mContents) mContentsOwnBody = true;
  return mContents.get();
}

void SipMessage::setContents(const Contents& contents) { setContents(contents.clone()); }

// Takes ownership and keeps Content-Type in step with the new contents. mBody stays as it was
// until getRawBody() refreshes it. Null removes the body and its header alike.
void SipMessage::setContents(std::unique_ptr<Contents> contents) {
  mContents = std::move(contents);
  mContentsParsed = true;
  mContentsOwnBody = mContents != nullptr;
  if (mContents) {
    header(h_ContentType) = mContents->getType();
  } else {
    mBody.clear();
    remove(h_ContentType);
  }
}

// Makes the text the source again: old contents are dropped, and the new body is parsed on demand.
// Content-Type is not touched, so the caller must set it to match.
void SipMessage::setBody(std::string_view body) {
  mBody = body;
  mContents.reset();
  mContentsParsed = false;
  mContentsOwnBody = false;
}

const Data& SipMessage::getRawBody() const {
  // Encodes the contents again on each call, since a caller may have changed them in between. The
  // returned reference is to mBody, which the next call may overwrite.
  if (mContentsOwnBody && mContents) mBody = mContents->getBodyData();
  return mBody;
}

// ---- identity and output

Data SipMessage::getTransactionId() const {
  if (mFields.mVia.empty()) return Data();
  const Via& top = mFields.mVia.front();
  if (top.hasRfc3261Branch()) return top.branch();
  // RFC 2543 peers: the fields that identified a transaction then.
  Data key;
  if (mIsRequest) mRequestLine.uri().encode(key);
  // The separators keep neighbouring fields apart: without them "ab" then "c" and "a" then "bc"
  // would hash alike.
  key += '|';
  if (!mFields.mFrom.empty()) key += mFields.mFrom.front().param(p_tag);
  key += '|';
  if (!mFields.mCallID.empty()) key += mFields.mCallID.front().value();
  key += '|';
  if (!mFields.mCSeq.empty()) key += Data::from(uint64_t{mFields.mCSeq.front().sequence()});
  key += '|';
  key += top.sentHost();
  key += ':';
  key += Data::from(uint64_t(top.sentPort()));
  key += '|';
  key += top.branch();
  return key.md5();
}

Data SipMessage::brief() const {
  Data out;
  if (mIsRequest) {
    out += "SipReq:  "sv;
    out += mRequestLine.methodName();
    out += ' ';
    mRequestLine.uri().encode(out);
  } else {
    out += "SipResp: "sv;
    out += Data::from(int64_t{mStatusLine.statusCode()});
  }
  out += " tid="sv;
  out += getTransactionId();
  out += " cseq="sv;
  if (!mFields.mCSeq.empty()) mFields.mCSeq.front().encode(out);
  return out;
}

namespace {
template <class Values>
void encodeHeader(std::string& out, const HeaderInfo& info, const Values& values) {
  if (values.empty()) return;
  using T = std::decay_t<decltype(values.front())>;
  // Auth values separate their parameters by commas, so joining several would blur where one ends.
  // The types listed here get a line for each value; other lists share one line.
  constexpr bool kOnePerLine = std::is_same_v<T, NameAddr> || std::is_same_v<T, Via> || std::is_same_v<T, Auth> ||
                               std::is_same_v<T, StringCategory>;
  if (kOnePerLine || info.kind == HeaderKind::Single) {
    for (const auto& v : values) {
      out += info.name;
      out += ": "sv;
      v.encode(out);
      out += "\r\n"sv;
    }
    return;
  }
  out += info.name;
  out += ": "sv;
  bool first = true;
  for (const auto& v : values) {
    if (!first) out += ", "sv;
    first = false;
    v.encode(out);
  }
  out += "\r\n"sv;
}
}  // namespace

void SipMessage::encode(std::string& out) const {
  // Comes first because it may rebuild mBody from the contents; the reserved size, the
  // Content-Length and the text below then all use the same bytes.
  const Data& body = getRawBody();
  // Written much as received: room for the headers as they came (with some
  // to spare for expanded compact names) spares a copy when they run past 512.
  out.reserve(out.size() + std::max<size_t>(512, size_t{mParsedHeaderBytes} + 64) + body.size());
  if (mIsRequest) {
    mRequestLine.encode(out);
  } else {
    mStatusLine.encode(out);
  }
  out += "\r\n"sv;
// Content-Length is skipped here and written last from the real body size, so a stored value that
// no longer fits is not sent.
#define SIP_HEADER_ENCODE(e, tag, hname, compact, htype, kind) \
  if (HeaderType::e != HeaderType::ContentLength) encodeHeader(out, headerInfo(HeaderType::e), mFields.m##e);
  SIP_KNOWN_HEADERS(SIP_HEADER_ENCODE)
#undef SIP_HEADER_ENCODE
  for (const auto& ext : mExtensions) {
    for (const auto& v : ext.values) {
      out += ext.name;
      out += ": "sv;
      out += v.value();
      out += "\r\n"sv;
    }
  }
  out += "Content-Length: "sv;
  appendDecimal(out, uint64_t{body.size()});
  // The second line end is the empty line that closes the headers, needed even when the body is
  // empty.
  out += "\r\n\r\n"sv;
  out += body;
}

Data SipMessage::toString() const {
  Data out;
  encode(out);
  return out;
}

std::ostream& operator<<(std::ostream& os, const SipMessage& msg) { return os << msg.toString(); }

}  // namespace sip
