/*
 * Turns a web reply into the status pair the facade returns, and converts picture bytes to and
 * from base64 text.
 */
#include "engine/facade/WebResult.h"

#include "base/Base64.h"

namespace korvane::facade {

int32_t statusCode(const KorvaneXML::Response& r) {
  // The test is on error_text, not the code, so a reply without it reports kMissingData whatever
  // error_code holds.
  return r.error_text.empty() ? KorvaneXML::kMissingData : r.error_code;
}

std::string statusMessage(const KorvaneXML::Response& r) {
  return r.error_text.empty() ? "Invalid/Nonexistant XML: Missing tag <err>" : r.message;
}

void putStatus(Value& out, const KorvaneXML::Response& r) {
  out.set("response_err", statusCode(r)).set("response_msg", statusMessage(r));
}

Value statusResult(const KorvaneXML::Response& r) {
  Value out = Value::Dict();
  putStatus(out, r);
  return out;
}

std::string encodePicture(const Value::Bytes& bytes) {
  return base::base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Value::Bytes decodePicture(std::string_view text) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  Value::Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = sextet(c);
    if (v < 0) continue;
    // Bytes already written drift off the top of acc and are not read again. For "TWE=", T and W
    // make 12 bits: 77 goes out and 4 bits stay; E makes 10, and 97 goes out.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace korvane::facade
