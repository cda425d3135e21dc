#include "sip/stack/Mime.h"

#include "sip/stack/ParseBuffer.h"

namespace sip {

namespace {
bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '!' || c == '%' || c == '*' || c == '_' || c == '+' || c == '`' || c == '\'' || c == '~';
}

std::string_view readToken(ParseBuffer& pb, const char* what) {
  size_t start = pb.position();
  while (!pb.eof() && isTokenChar(pb.peek())) pb.skipChar();
  std::string_view t = pb.data(start);
  if (t.empty()) pb.fail(std::string("expected ") + what);
  return t;
}
}  // namespace

void Mime::parse(ParseBuffer& pb) {
  pb.skipLWS();
  mType = readToken(pb, "media type");
  pb.skipLWS();
  pb.skipChar('/');
  pb.skipLWS();
  mSubType = readToken(pb, "media subtype");
  mParams.parseSemicolonList(pb, ",");
}

bool Mime::operator==(const Mime& other) const {
  return caseInsensitiveEqual(mType, other.mType) && caseInsensitiveEqual(mSubType, other.mSubType);
}

void Mime::encode(std::string& out) const {
  out += mType;
  out += '/';
  out += mSubType;
  mParams.encodeSemicolonList(out);
}

Data Mime::toString() const {
  Data out;
  encode(out);
  return out;
}

std::ostream& operator<<(std::ostream& os, const Mime& mime) { return os << mime.toString(); }

}  // namespace sip
