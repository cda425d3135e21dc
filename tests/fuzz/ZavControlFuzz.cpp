// Relay control from outside bytes: the input is taken as a reply text (parsed
// by every reply class), as a reply line (deciphered, then parsed), and as the
// values of a request, which must be built exactly when no value holds a tag
// character and then parse back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/CBlowFish.h"
#include "engine/net/ZavCmdObject.h"
#include "engine/net/ZavLine.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void parseAll(const std::string& text) {
  char err[256];
  korvane::ZavCmdAllocResponse alloc;
  if (!alloc.parseBuffer(text, err)) check(text.find(alloc.relayId()) != std::string::npos);
  korvane::ZavCmdSetDestResponse sd;
  sd.parseBuffer(text, err);
  korvane::ZavCmdRedirectResponse rd;
  rd.parseBuffer(text, err);
  korvane::ZavCmdTearDownResponse td;
  td.parseBuffer(text, err);
  korvane::ZavCmdSetDest request;
  request.parseBuffer(text, err);
  check(korvane::ZavCmdObject::maskUserPassword(text).size() <= text.size() + 8);
}

bool hasTag(std::string_view s) { return s.find_first_of("<>") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  parseAll(input);

  static auto cipher = korvane::CBlowFish::create("fuzz-relay-key-01234");
  std::string message;
  char err[256];
  if (!korvane::zavline::decode(*cipher, input, message, err)) {
    check(message.find('\0') == std::string::npos);
    parseAll(message);
  }

  // Values separated by NUL: credential, relay id, address, then two port bytes.
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t i = 0; i <= input.size() && fields.size() < 3; ++i) {
    if (i == input.size() || input[i] == '\0') {
      fields.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  while (fields.size() < 3) fields.emplace_back();
  const uint16_t rtp = static_cast<uint16_t>(size * 257);
  const uint16_t rtcp = static_cast<uint16_t>(size * 7);
  const bool tagged = hasTag(fields[0]) || hasTag(fields[1]) || hasTag(fields[2]);
  auto sd = korvane::ZavCmdSetDest::constructRequest(fields[0], fields[1], fields[2], rtp, rtcp, err);
  check(!!sd == !tagged);
  if (sd) {
    korvane::ZavCmdSetDest back;
    check(!back.parseBuffer(sd->buffer(), err));
    check(back.credential() == fields[0] && back.relayId() == fields[1] && back.ipAddr() == fields[2]);
    check(back.rtpPort() == rtp && back.rtcpPort() == rtcp);
    std::string line, again;
    if (sd->buffer().size() <= korvane::zavline::kMaxMessageBytes) {
      check(!korvane::zavline::encode(*cipher, sd->buffer(), line, err));
      check(!korvane::zavline::decode(*cipher, line, again, err));
      // The line gives back the text up to its first zero byte.
      check(again == sd->buffer().substr(0, sd->buffer().find('\0')));
    }
  }
  return 0;
}
