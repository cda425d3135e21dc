/*
 * Turns URI text into scheme, user, host, port, parameters and raw headers, and turns those back
 * into text. parse() does the reading both for the string constructor and for callers that already
 * hold a cursor, moving that cursor forward piece by piece. Escapes stay as written in the stored
 * fields and are decoded only while two URIs are compared. The password and headers live in a
 * separate block that is allocated when one of them is first written, so a null block has to read
 * as two empty strings.
 */
#include "sip/stack/Uri.h"

#include <cstring>

#include "sip/stack/ParseBuffer.h"

namespace sip {

namespace {
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A 256-entry lookup filled in at compile time, so testing a byte is one array read. Bytes are
// cast to unsigned char first, as a negative char would index before the table.
struct UriCharSet {
  bool set[256] = {};
  constexpr UriCharSet(std::string_view chars, bool alnum) {
    for (char c : chars) set[static_cast<unsigned char>(c)] = true;
    if (alnum) {
      for (int c = 'a'; c <= 'z'; ++c) set[c] = true;
      for (int c = 'A'; c <= 'Z'; ++c) set[c] = true;
      for (int c = '0'; c <= '9'; ++c) set[c] = true;
    }
  }
  bool operator()(char c) const { return set[static_cast<unsigned char>(c)]; }
};
constexpr UriCharSet kHostChars("-._", true);

// The end of a host name (the first byte at or after `from` that is not a
// letter, digit, '-', '.' or '_'); 16 bytes a step, as hosts run to 20 and more.
size_t hostEnd(std::string_view text, size_t from) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Signed compares: bytes from 0x80 up are negative and fall outside.
    const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
    // Or-ing in 0x20 folds upper case onto lower without letting neighbours in: '@' becomes 0x60,
    // one below 'a', and '[' becomes 0x7b, one above 'z'.
    const __m128i alpha =
        _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
    const __m128i punct =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('-')), _mm_cmpeq_epi8(c, _mm_set1_epi8('.'))),
                     _mm_cmpeq_epi8(c, _mm_set1_epi8('_')));
    const unsigned ok = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(alpha, digit), punct)));
    // Bit k of ok stands for byte k, so the lowest zero bit is the first byte that is no host
    // character. For "example.com:5060" bits 0 to 10 are set and bit 11, the ':', is clear, giving
    // i + 11.
    if (ok != 0xffff) return i + static_cast<size_t>(__builtin_ctz(~ok));
  }
#endif
  while (i < n && kHostChars(text[i])) ++i;
  return i;
}
constexpr UriCharSet kSchemeChars("+-.", true);
// Outside <>, a URI ends where header parameters or the next entry begin.
constexpr UriCharSet kBareUriEnd(";?, \t\r\n>", false);

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX with either case of hex digit, so "%41" gives 'A' (4 * 16 + 1 = 65). A '%' without
// two hex digits behind it is copied as it stands, so a malformed escape is not an error here.
Data unescape(std::string_view s) {
  Data out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool isSip(const Data& scheme) {
  return caseInsensitiveEqual(scheme, "sip") || caseInsensitiveEqual(scheme, "sips");
}

// Marks the bytes refused in user text: 0x00 to 0x20, DEL, '"', '<' and '>'. Bytes from 0x80 up
// pass, and so does an escaped form such as "%20", since the raw text is checked.
struct BadUriText {
  bool set[256] = {};
  constexpr BadUriText() {
    for (int c = 0; c < 0x21; ++c) set[c] = true;
    for (unsigned char c : {'"', '<', '>', '\x7f'}) set[c] = true;
  }
};
constexpr BadUriText kBadUriText;

void checkText(ParseBuffer& pb, std::string_view text, const char* what) {
  bool bad = false;
  for (char c : text) bad |= kBadUriText.set[static_cast<unsigned char>(c)];
  if (bad) pb.fail(std::string("invalid character in URI ") + what);
}
}  // namespace

// The rare block is held by a unique_ptr, so it is cloned; two URIs never share one.
Uri::Uri(const Uri& other)
    : mScheme(other.mScheme),
      mUser(other.mUser),
      mHost(other.mHost),
      mPort(other.mPort),
      mParams(other.mParams),
      mRare(other.mRare ? std::make_unique<Rare>(*other.mRare) : nullptr) {}

Uri& Uri::operator=(const Uri& other) {
  if (this != &other) {
    // Copying into a temporary first means that a failed allocation leaves the target as it was.
    Uri copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Uri::Uri(std::string_view text) {
  ParseBuffer pb(text, "URI");
  pb.skipWhitespace();
  // Parsed as if inside brackets, so that parameters and headers belong to the URI even though no
  // <> surround the text.
  parse(pb, true);
  pb.skipWhitespace();
  if (!pb.eof()) pb.fail("unexpected text after URI");
}

void Uri::parse(ParseBuffer& pb, bool inBrackets) {
  const std::string_view text = pb.text();
  size_t start = pb.position();
  if (pb.eof() || !isAlpha(pb.peek())) pb.fail("URI scheme must start with a letter");
  size_t pos = start;
  while (pos < text.size() && kSchemeChars(text[pos])) ++pos;
  pb.reset(pos);
  mScheme = pb.data(start);
  pb.skipChar(':');

  // Where this URI can end at the latest: inside brackets the '>', outside at
  // the first character that starts header parameters or the next list entry.
  std::string_view rest = pb.rest();
  size_t regionEnd = 0;
  if (inBrackets) {
    regionEnd = findChar(rest, 0, '>');
    if (regionEnd == std::string_view::npos) regionEnd = rest.size();
  } else {
    while (regionEnd < rest.size() && !kBareUriEnd(rest[regionEnd])) ++regionEnd;
  }
  std::string_view region = rest.substr(0, regionEnd);

  if (!isSip(mScheme)) {
    // tel: and others: the subscriber part up to parameters.
    size_t end = region.find_first_of(inBrackets ? ";?" : ";?");
    if (end == std::string_view::npos) end = region.size();
    // The number of a tel: URI is kept as the user and the host stays empty, which is why encode()
    // leaves out the '@' then.
    mUser = region.substr(0, end);
    if (mUser.empty()) pb.fail("empty URI");
    checkText(pb, mUser, "user");
    pb.reset(pb.position() + end);
    if (inBrackets) {
      mParams.parseSemicolonList(pb, "?>");
      if (!pb.eof() && pb.peek() == '?') {
        pb.skipChar();
        size_t hs = pb.position();
        pb.skipToChar('>');
        embeddedHeaders() = pb.data(hs);
      }
    }
    return;
  }

  // The last '@' ends the user part (which may itself hold ';' and '?').
  const size_t at = findLastChar(region, '@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = region.substr(0, at);
    // The first ':' splits user from password, so a password may contain further colons:
    // "alice:a:b" gives user "alice" and password "a:b".
    size_t colon = findChar(userinfo, 0, ':');
    if (colon != std::string_view::npos) {
      mUser = userinfo.substr(0, colon);
      password() = userinfo.substr(colon + 1);
    } else {
      mUser = userinfo;
    }
    if (mUser.empty()) pb.fail("empty user part");
    checkText(pb, userinfo, "user");
    pb.reset(pb.position() + at + 1);
  }

  if (!pb.eof() && pb.peek() == '[') {
    pb.skipChar();
    size_t hs = pb.position();
    while (!pb.eof() && (hexValue(pb.peek()) >= 0 || pb.peek() == ':' || pb.peek() == '.')) pb.skipChar();
    mHost = pb.data(hs);
    pb.skipChar(']');
    if (mHost.find(':') == Data::npos) pb.fail("bad IPv6 reference");
  } else {
    const size_t hs = pb.position();
    pb.reset(hostEnd(text, hs));
    mHost = pb.data(hs);
  }
  if (mHost.empty()) pb.fail("missing host");
  if (!pb.eof() && pb.peek() == ':') {
    pb.skipChar();
    uint32_t port = pb.uInt32();
    if (port == 0 || port > 65535) pb.fail("port out of range");
    mPort = static_cast<int>(port);
  }
  if (inBrackets) {
    mParams.parseSemicolonList(pb, "?>");
    if (!pb.eof() && pb.peek() == '?') {
      pb.skipChar();
      size_t hs = pb.position();
      pb.skipToChar('>');
      embeddedHeaders() = pb.data(hs);
    }
  }
}

Data Uri::getAor() const {
  Data out;
  if (!mUser.empty()) {
    out += mUser;
    out += '@';
  }
  // A parsed host holds a ':' only when it is an IPv6 address. The brackets must return here, or
  // the port could not be told apart: "::1" with port 5060 gives "[::1]:5060".
  if (findChar(mHost, 0, ':') != Data::npos) {
    out += '[';
    out += mHost;
    out += ']';
  } else {
    out += mHost;
  }
  if (mPort != 0) {
    out += ':';
    appendDecimal(out, uint64_t(mPort));
  }
  return out;
}

void Uri::encode(std::string& out) const {
  out += mScheme.empty() ? Data("sip") : mScheme;
  out += ':';
  if (!mUser.empty()) {
    out += mUser;
    if (mRare && !mRare->password.empty()) {
      out += ':';
      out += mRare->password;
    }
    if (!mHost.empty()) out += '@';
  }
  if (findChar(mHost, 0, ':') != Data::npos) {
    out += '[';
    out += mHost;
    out += ']';
  } else {
    out += mHost;
  }
  if (mPort != 0) {
    out += ':';
    appendDecimal(out, uint64_t(mPort));
  }
  mParams.encodeSemicolonList(out);
  if (mRare && !mRare->headers.empty()) {
    out += '?';
    out += mRare->headers;
  }
}

Data Uri::toString() const {
  Data out;
  encode(out);
  return out;
}

bool Uri::operator==(const Uri& other) const {
  if (!caseInsensitiveEqual(mScheme, other.mScheme)) return false;
  if (unescape(mUser) != unescape(other.mUser)) return false;
  if (unescape(password()) != unescape(other.password())) return false;
  if (!caseInsensitiveEqual(mHost, other.mHost)) return false;
  if (mPort != other.mPort) return false;
  static const std::string_view kMustMatch[] = {"user", "ttl", "method", "maddr", "transport"};
  for (auto name : kMustMatch) {
    const Parameter* a = mParams.find(name);
    const Parameter* b = other.mParams.find(name);
    if (!a && !b) continue;
    if (!a || !b) return false;
    if (!caseInsensitiveEqual(unescape(a->value), unescape(b->value))) return false;
  }
  for (const auto& a : mParams.list()) {
    const Parameter* b = other.mParams.find(a.name);
    if (b && !caseInsensitiveEqual(unescape(a.value), unescape(b->value))) return false;
  }
  return embeddedHeaders() == other.embeddedHeaders();
}

std::ostream& operator<<(std::ostream& os, const Uri& uri) { return os << uri.toString(); }

}  // namespace sip
