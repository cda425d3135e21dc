#pragma once

// Helpers the facade's web operations share (not part of the facade's interface).

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/facade/KorvaneEngine.h"
#include "engine/facade/Value.h"
#include "engine/service/KorvaneXML.h"

namespace korvane::facade {

// A reply's status as the facade reports it. A reply that carried neither an
// "err" nor an "error" element is an error (2004), never taken for success.
int32_t statusCode(const KorvaneXML::Response& r);
std::string statusMessage(const KorvaneXML::Response& r);
// Sets "response_err" and "response_msg".
void putStatus(Value& out, const KorvaneXML::Response& r);
// A result dictionary holding only the status.
Value statusResult(const KorvaneXML::Response& r);

// Runs one web operation: null without a client or on any exception.
template <typename F>
Value webCall(KorvaneXML* xml, F&& f) {
  if (!xml) return Value();
  try {
    return f(*xml);
  } catch (...) {
    return Value();
  }
}

// Base64 of the profile store: encoding with padding and no line breaks;
// decoding skips characters outside the alphabet and stops at the first "=".
std::string encodePicture(const Value::Bytes& bytes);
Value::Bytes decodePicture(std::string_view text);

}  // namespace korvane::facade
