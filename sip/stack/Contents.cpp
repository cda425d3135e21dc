/*
 * Picks the Contents subclass for a body from its media type, and prints a body as its wire text.
 */
#include "sip/stack/Contents.h"

#include "sip/stack/SdpContents.h"

namespace sip {

std::unique_ptr<Contents> Contents::createFromBody(const Mime& type, std::string_view body) {
  // Media types compare without regard to case, so Application/SDP is parsed as SDP too.
  if (caseInsensitiveEqual(type.type(), "application") && caseInsensitiveEqual(type.subType(), "sdp")) {
    return SdpContents::parse(type, body);
  }
  if (caseInsensitiveEqual(type.type(), "text") && caseInsensitiveEqual(type.subType(), "plain")) return std::make_unique<PlainContents>(body, type);
  return std::make_unique<OctetContents>(body, type);
}

std::ostream& operator<<(std::ostream& os, const Contents& c) { return os << c.getBodyData(); }

}  // namespace sip
