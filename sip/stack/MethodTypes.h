#pragma once

#include <string_view>

#include "sip/stack/Data.h"

namespace sip {

// SIP request methods; UNKNOWN carries its name separately where it occurs.
enum class MethodTypes {
  UNKNOWN = 0,
  ACK,
  BYE,
  CANCEL,
  INFO,
  INVITE,
  MESSAGE,
  NOTIFY,
  OPTIONS,
  PRACK,
  PUBLISH,
  REFER,
  REGISTER,
  SUBSCRIBE,
  UPDATE,
};

// Method names are case-sensitive (RFC 3261 7.1).
MethodTypes getMethodType(std::string_view name);
const Data& getMethodName(MethodTypes method);

}  // namespace sip
