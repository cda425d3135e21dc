#include "sip/stack/Contents.h"

#include "sip/stack/SdpContents.h"

namespace sip {

std::unique_ptr<Contents> Contents::createFromBody(const Mime& type, std::string_view body) {
  if (type == Mime("application", "sdp")) {
    auto sdp = SdpContents::parse(body);
    if (!sdp) return nullptr;
    sdp->type() = type;
    return sdp;
  }
  if (type == Mime("text", "plain")) return std::make_unique<PlainContents>(body, type);
  return std::make_unique<OctetContents>(body, type);
}

std::ostream& operator<<(std::ostream& os, const Contents& c) { return os << c.getBodyData(); }

}  // namespace sip
