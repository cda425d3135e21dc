#include "sip/stack/HeaderTypes.h"

#include <algorithm>
#include <cctype>

#include "sip/stack/ParseBuffer.h"

namespace sip {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Advances over the characters `keep` accepts and returns them.
template <class Keep>
std::string_view scan(ParseBuffer& pb, Keep keep) {
  const std::string_view text = pb.text();
  const size_t start = pb.position();
  size_t pos = start;
  while (pos < text.size() && keep(text[pos])) ++pos;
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
  return b.size() >= 7 && std::string_view(b).substr(0, 7) == "z9hG4bK";
}

void Via::parse(ParseBuffer& pb) {
  // Usually "SIP", "2.0" and "UDP", as the fields start: kept then, not copied.
  auto keep = [](Data& field, std::string_view value) {
    if (field != value) field = value;
  };
  pb.skipLWS();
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
    mSentHost = pb.data(hs);
    pb.skipChar(']');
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
  return mMethod == MethodTypes::UNKNOWN ? mMethodName : getMethodName(mMethod);
}

void CSeqCategory::parse(ParseBuffer& pb) {
  pb.skipLWS();
  mSequence = pb.uInt32();
  if (pb.eof() || !isSpace(pb.peek())) pb.fail("expected space after CSeq number");
  pb.skipLWS();
  std::string_view name = pb.token("CSeq method");
  mMethod = getMethodType(name);
  if (mMethod == MethodTypes::UNKNOWN) {
    mMethodName = name;
  } else {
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
  if (!pb.eof() && !isSpace(pb.peek())) pb.fail("invalid character in Call-ID");
  if (mValue.empty()) pb.fail("empty Call-ID");
  pb.skipLWS();
  if (!pb.eof()) pb.fail("unexpected text after Call-ID");
}

// ---- Token

const Parameters& Token::emptyParams() {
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

void Auth::parse(ParseBuffer& pb) {
  pb.skipLWS();
  mScheme = pb.token("authentication scheme");
  pb.skipLWS();
  const std::string_view text = pb.text();
  if (!pb.eof()) {
    // One allocation for the parameters: at most one per comma.
    const std::string_view rest = pb.rest();
    mParams.reserve(countChar(rest, ',') + 1);
  }
  while (!pb.eof()) {
    size_t pos = pb.position();
    const size_t ns = pos;
    while (pos < text.size() && isTokenChar(text[pos])) ++pos;
    std::string_view name = text.substr(ns, pos - ns);
    pb.reset(pos);
    if (name.empty()) pb.fail("expected authentication parameter");
    pb.skipLWS();
    pb.skipChar('=');
    pb.skipLWS();
    if (!pb.eof() && pb.peek() == '"') {
      size_t vs = pb.position();
      const bool escaped = pb.skipQuoted();
      std::string_view raw = pb.data(vs);
      raw = raw.substr(1, raw.size() - 2);
      if (!escaped) {
        mParams.set(name, raw, true);
      } else {
        Data value;
        assignUnquoted(value, raw, true);
        mParams.set(name, value, true);
      }
    } else {
      pos = pb.position();
      const size_t vs = pos;
      while (pos < text.size() && text[pos] != ',' && !isSpace(text[pos])) ++pos;
      pb.reset(pos);
      mParams.set(name, text.substr(vs, pos - vs), false);
    }
    pb.skipLWS();
    if (pb.eof()) break;
    pb.skipChar(',');
    pb.skipLWS();
  }
}

void Auth::encode(std::string& out) const {
  out += mScheme;
  bool first = true;
  for (const auto& p : mParams.list()) {
    out += first ? " " : ", ";
    first = false;
    out += p.name;
    out += '=';
    if (p.quoted) {
      appendQuoted(out, p.value);
    } else {
      out += p.value;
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
