/*
 * Reads, compares and writes media types, leaving the parameters to Parameters.
 */
#include "sip/stack/Mime.h"

#include "sip/stack/ParseBuffer.h"

namespace sip {

void Mime::parse(ParseBuffer& pb) {
  pb.skipLWS();
  mType = pb.token("media type");
  pb.skipLWS();
  pb.skipChar('/');
  pb.skipLWS();
  mSubType = pb.token("media subtype");
  // Stops at a comma, so the next entry of an Accept list is left unread.
  mParams.parseSemicolonList(pb, ",");
}

// Parameters don't count: text/plain;charset=utf-8 equals TEXT/PLAIN.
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
