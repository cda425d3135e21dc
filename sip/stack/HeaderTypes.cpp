/*
 * Turns typed SIP header values into objects and back into text. Each parse moves a ParseBuffer
 * cursor through one value and reports text it does not accept through pb.fail, while encode
 * appends the wire form to the caller's string. Via and Token stop at a comma so that the next
 * list entry can be read from the same cursor; CSeqCategory, CallId, UInt32Category and Auth go on
 * to the end of the text. Auth differs in storage: its entries are offsets into one text buffer
 * that only grows. The start lines have an encode but no parse here.
 */
#include "sip/stack/HeaderTypes.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <stdexcept>

#include "sip/stack/ParseBuffer.h"

namespace sip {

namespace {

// Unlike std::isspace, this ignores the locale and does not count vertical tab or form feed.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Advances over the characters `keep` accepts and returns them.
template <class Keep>
std::string_view scan(ParseBuffer& pb, Keep keep) {
  const std::string_view text = pb.text();
  const size_t start = pb.position();
  size_t pos = start;
  while (pos < text.size() && keep(text[pos])) ++pos;
  // The cursor moves once, after the scan, and stays put when nothing matched. An empty result is
  // no error here, so the caller has to check for it, as Via::parse does for the host.
  pb.reset(pos);
  return text.substr(start, pos - start);
}

template <class T>
Data encodeToData(const T& v) {
  Data out;
  v.encode(out);
  return out;
}
}  // namespace

// ---- Via

bool Via::hasRfc3261Branch() const {
  const Data& b = branch();
  // The comparison is case-sensitive, and the cookie alone is enough: "z9hG4bK" passes, "Z9HG4BK1"
  // does not.
  return b.size() >= 7 && std::string_view(b).substr(0, 7) == "z9hG4bK";
}

void Via::parse(ParseBuffer& pb) {
  // Usually "SIP", "2.0" and "UDP", as the fields start: kept then, not copied.
  auto keep = [](Data& field, std::string_view value) {
    if (field != value) field = value;
  };
  pb.skipLWS();
  // Any token is accepted as name, version or transport; a caller that needs "SIP" and "2.0" has
  // to compare them itself.
  keep(mProtocolName, pb.token("protocol name"));
  pb.skipLWS();
  pb.skipChar('/');
  pb.skipLWS();
  keep(mProtocolVersion, pb.token("protocol version"));
  pb.skipLWS();
  pb.skipChar('/');
  pb.skipLWS();
  keep(mTransport, pb.token("transport"));
  pb.skipLWS();
  if (!pb.eof() && pb.peek() == '[') {
    pb.skipChar();
    size_t hs = pb.position();
    while (!pb.eof() && (std::isxdigit(static_cast<unsigned char>(pb.peek())) || pb.peek() == ':' ||
                         pb.peek() == '.'))
      pb.skipChar();
    // The host is stored without its brackets, and encode puts them back when it finds a ':'. So
    // "[::1]" is held as "::1" and written as "[::1]" again.
    mSentHost = pb.data(hs);
    pb.skipChar(']');
    // A bracketed host without a colon, such as "[1234]", is refused: encode would write it
    // without brackets.
    if (mSentHost.find(':') == Data::npos) pb.fail("bad IPv6 reference");
  } else {
    mSentHost = scan(pb, isTokenChar);
  }
  if (mSentHost.empty()) pb.fail("missing sent-by host");
  pb.skipLWS();
  if (!pb.eof() && pb.peek() == ':') {
    pb.skipChar();
    pb.skipLWS();
    uint32_t port = pb.uInt32();
    // Port 0 is refused because mSentPort uses 0 for "no port given", in which case encode leaves
    // out the ":port" part.
    if (port == 0 || port > 65535) pb.fail("port out of range");
    mSentPort = static_cast<int>(port);
  }
  mParams.parseSemicolonList(pb, ",");
}

void Via::encode(std::string& out) const {
  out += mProtocolName;
  out += '/';
  out += mProtocolVersion;
  out += '/';
  out += mTransport;
  out += ' ';
  if (findChar(mSentHost, 0, ':') != Data::npos) {
    out += '[';
    out += mSentHost;
    out += ']';
  } else {
    out += mSentHost;
  }
  if (mSentPort != 0) {
    out += ':';
    appendDecimal(out, uint64_t(mSentPort));
  }
  mParams.encodeSemicolonList(out);
}

Data Via::toString() const { return encodeToData(*this); }

// ---- CSeq

const Data& CSeqCategory::methodName() const {
  // The stored text counts only while the method is UNKNOWN; for a known method the name comes
  // from the method table.
  return mMethod == MethodTypes::UNKNOWN ? mMethodName : getMethodName(mMethod);
}

void CSeqCategory::parse(ParseBuffer& pb) {
  pb.skipLWS();
  mSequence = pb.uInt32();
  // The number must be followed by white space, so both "1INVITE" and a lone "1" fail.
  if (pb.eof() || !isSpace(pb.peek())) pb.fail("expected space after CSeq number");
  pb.skipLWS();
  std::string_view name = pb.token("CSeq method");
  mMethod = getMethodType(name);
  if (mMethod == MethodTypes::UNKNOWN) {
    mMethodName = name;
  } else {
    // Clears the name an earlier parse may have left, so that text is held for unknown methods
    // only.
    mMethodName.clear();
  }
  pb.skipLWS();
  if (!pb.eof()) pb.fail("unexpected text after CSeq method");
}

void CSeqCategory::encode(std::string& out) const {
  appendDecimal(out, uint64_t{mSequence});
  out += ' ';
  out += methodName();
}

Data CSeqCategory::toString() const { return encodeToData(*this); }

// ---- Call-ID

void CallId::parse(ParseBuffer& pb) {
  pb.skipLWS();
  const size_t start = pb.position();
  const size_t end = findSpaceOrControl(pb.text(), start);
  pb.reset(end);
  mValue = pb.data(start);
  // The scan above stops at white space or a control character. White space may end the value; any
  // other stop means a character that a Call-ID cannot contain.
  if (!pb.eof() && !isSpace(pb.peek())) pb.fail("invalid character in Call-ID");
  if (mValue.empty()) pb.fail("empty Call-ID");
  pb.skipLWS();
  if (!pb.eof()) pb.fail("unexpected text after Call-ID");
}

// ---- Token

const Parameters& Token::emptyParams() {
  // One shared empty object, built on first use, lets the const params() return a reference
  // without allocating for a token that has none.
  static const Parameters kEmpty;
  return kEmpty;
}

void Token::parse(ParseBuffer& pb) {
  pb.skipLWS();
  mValue = pb.token("token");
  // Most list entries end at a comma: no parameters to look for.
  if (pb.eof() || pb.peek() == ',') return;
  Parameters found;
  found.parseSemicolonList(pb, ",");
  // Text without parameters can get this far, for example a token followed by a space. Allocating
  // only for a non-empty list keeps mParams null in that case.
  if (!found.empty()) mParams = std::make_unique<Parameters>(std::move(found));
}

void Token::encode(std::string& out) const {
  out += mValue;
  if (mParams) mParams->encodeSemicolonList(out);
}

Data Token::toString() const { return encodeToData(*this); }

// ---- text and numbers

void StringCategory::parse(ParseBuffer& pb) {
  pb.skipLWS();
  std::string_view rest = pb.rest();
  while (!rest.empty() && isSpace(rest.back())) rest.remove_suffix(1);
  // Inner spaces and commas stay in the value. Text of white space alone gives an empty value, not
  // an error.
  mValue = rest;
  pb.skipToEnd();
}

void UInt32Category::parse(ParseBuffer& pb) {
  pb.skipLWS();
  mValue = pb.uInt32();
  pb.skipLWS();
  if (!pb.eof()) pb.fail("unexpected text after number");
}

void UInt32Category::encode(std::string& out) const { appendDecimal(out, uint64_t{mValue}); }

// ---- Auth

const Auth::Entry* Auth::find(std::string_view name) const {
  for (const Entry& e : mEntries) {
    if (caseInsensitiveEqual(at(e.nameAt, e.nameSize), name)) return &e;
  }
  return nullptr;
}

uint32_t Auth::append(std::string_view text) {
  // Written as a subtraction so that the check itself cannot wrap. Entries hold 32-bit offsets, so
  // the buffer must stay within that range.
  if (text.size() > std::numeric_limits<uint32_t>::max() - mText.size()) throw std::length_error("Auth text");
  const auto offset = static_cast<uint32_t>(mText.size());
  mText += text;
  return offset;
}

void Auth::put(uint32_t nameAt, uint16_t nameSize, uint32_t valueAt, uint32_t valueSize, bool quoted) {
  // A repeated name keeps its first position but takes the last value: "a=1, b=2, a=3" ends as
  // a=3, b=2.
  if (Entry* e = find(at(nameAt, nameSize))) {
    e->valueAt = valueAt;
    e->valueSize = valueSize;
    e->quoted = quoted;
    return;
  }
  mEntries.emplace_back(Entry{nameAt, valueAt, valueSize, nameSize, quoted});
}

void Auth::set(std::string_view name, std::string_view value, bool quoted) {
  // A view into this text would move with the appends below: copied first.
  const auto inside = [this](std::string_view v) {
    // std::less gives a total order even for pointers into unrelated buffers, where a plain < has
    // no specified result.
    const std::less<const char*> before;
    return !v.empty() && !before(v.data(), mText.data()) && before(v.data(), mText.data() + mText.size());
  };
  if (inside(name) || inside(value)) {
    // The copies lie outside mText, so the nested call does not come back to this branch.
    const std::string n(name);
    const std::string v(value);
    set(n, v, quoted);
    return;
  }
  if (name.size() > std::numeric_limits<uint16_t>::max()) throw std::length_error("Auth parameter name");
  if (Entry* e = find(name)) {
    // The new value goes at the end and the old bytes stay behind unused, so each replacement
    // lengthens mText. If append throws, the entry still has its old value.
    e->valueAt = append(value);
    e->valueSize = static_cast<uint32_t>(value.size());
    e->quoted = quoted;
    return;
  }
  const uint32_t nameAt = append(name);
  const uint32_t valueAt = append(value);
  mEntries.emplace_back(
      Entry{nameAt, valueAt, static_cast<uint32_t>(value.size()), static_cast<uint16_t>(name.size()), quoted});
}

void Auth::parse(ParseBuffer& pb) {
  pb.skipLWS();
  mScheme = pb.token("authentication scheme");
  pb.skipLWS();
  if (pb.eof()) return;
  // The parameters' text, copied once: names and values are views into it.
  const std::string_view text = pb.text();
  const size_t from = pb.position();
  const uint32_t base = append(text.substr(from));
  // Maps a cursor position to its place in mText. In a new object, 'Digest realm="x"' has from = 7
  // and base = 0: the name at position 7 maps to 0, and the value at 14 maps to 7.
  auto offset = [&](size_t pos) { return static_cast<uint32_t>(base + (pos - from)); };
  // Room for them at once: at most one per comma.
  mEntries.reserve(mEntries.size() + countChar(text.substr(from), ',') + 1);
  while (!pb.eof()) {
    size_t pos = pb.position();
    const size_t ns = pos;
    while (pos < text.size() && isTokenChar(text[pos])) ++pos;
    pb.reset(pos);
    if (pos == ns) pb.fail("expected authentication parameter");
    if (pos - ns > std::numeric_limits<uint16_t>::max()) pb.fail("authentication parameter name too long");
    const auto nameSize = static_cast<uint16_t>(pos - ns);
    pb.skipLWS();
    pb.skipChar('=');
    pb.skipLWS();
    if (!pb.eof() && pb.peek() == '"') {
      const size_t vs = pb.position();
      const bool escaped = pb.skipQuoted();
      // The 2 takes off both quotes: for "x" the cursor moves 3 characters, leaving a size of 1.
      const auto rawSize = static_cast<uint32_t>(pb.position() - vs - 2);
      if (!escaped) {
        put(offset(ns), nameSize, offset(vs + 1), rawSize, true);
      } else {
        Data value;
        assignUnquoted(value, text.substr(vs + 1, rawSize), true);
        // An unescaped value differs from the raw copy, so it gets its own place at the end. The
        // append may move the buffer, which is harmless to the entries because they hold offsets,
        // not pointers.
        const uint32_t valueAt = append(value);
        put(offset(ns), nameSize, valueAt, static_cast<uint32_t>(value.size()), true);
      }
    } else {
      pos = pb.position();
      const size_t vs = pos;
      while (pos < text.size() && text[pos] != ',' && !isSpace(text[pos])) ++pos;
      pb.reset(pos);
      // An unquoted value may be empty, as in "a=,b=1", and may contain '=' or other characters
      // that a token cannot.
      put(offset(ns), nameSize, offset(vs), static_cast<uint32_t>(pos - vs), false);
    }
    pb.skipLWS();
    if (pb.eof()) break;
    pb.skipChar(',');
    // A trailing comma is accepted, since the loop ends here at the end of the text; an empty
    // element, as in "a=1,,b=2", fails at the name check.
    pb.skipLWS();
  }
}

void Auth::encode(std::string& out) const {
  out += mScheme;
  bool first = true;
  for (const Entry& e : mEntries) {
    out += first ? " " : ", ";
    first = false;
    out += at(e.nameAt, e.nameSize);
    out += '=';
    if (e.quoted) {
      // Values are held unescaped, so quoted ones have to be escaped again on output.
      appendQuoted(out, at(e.valueAt, e.valueSize));
    } else {
      out += at(e.valueAt, e.valueSize);
    }
  }
}

Data Auth::toString() const { return encodeToData(*this); }

// ---- start lines

const Data& RequestLine::methodName() const {
  return mMethod == MethodTypes::UNKNOWN ? mMethodName : getMethodName(mMethod);
}

void RequestLine::encode(std::string& out) const {
  out += methodName();
  out += ' ';
  mUri.encode(out);
  out += ' ';
  out += mVersion;
}

void StatusLine::encode(std::string& out) const {
  out += mVersion;
  out += ' ';
  // A negative code is written as 0; converted directly to uint64_t, -1 would print as
  // 18446744073709551615.
  appendDecimal(out, uint64_t(mCode < 0 ? 0 : mCode));
  out += ' ';
  out += mReason;
}

std::ostream& operator<<(std::ostream& os, const Via& v) { return os << v.toString(); }
std::ostream& operator<<(std::ostream& os, const CSeqCategory& v) { return os << v.toString(); }
std::ostream& operator<<(std::ostream& os, const CallId& v) { return os << v.value(); }
std::ostream& operator<<(std::ostream& os, const Token& v) { return os << v.toString(); }
std::ostream& operator<<(std::ostream& os, const StringCategory& v) { return os << v.value(); }
std::ostream& operator<<(std::ostream& os, const Auth& v) { return os << v.toString(); }

}  // namespace sip
