/*
 * Maps SIP method names to MethodTypes and back through one table indexed by the enum's value.
 */
#include "sip/stack/MethodTypes.h"

#include <array>

namespace sip {

namespace {
// The order must match the enum: INVITE is 5 and so is its name's index. A new method needs its
// place in both.
const std::array<Data, 15>& names() {
  static const std::array<Data, 15> kNames = {
      Data("UNKNOWN"), Data("ACK"),     Data("BYE"),   Data("CANCEL"),   Data("INFO"),
      Data("INVITE"),  Data("MESSAGE"), Data("NOTIFY"), Data("OPTIONS"), Data("PRACK"),
      Data("PUBLISH"), Data("REFER"),   Data("REGISTER"), Data("SUBSCRIBE"), Data("UPDATE")};
  return kNames;
}
}  // namespace

MethodTypes getMethodType(std::string_view name) {
  const auto& all = names();
  for (size_t i = 1; i < all.size(); ++i) {
    if (all[i] == name) return static_cast<MethodTypes>(i);
  }
  return MethodTypes::UNKNOWN;
}

const Data& getMethodName(MethodTypes method) {
  // A value outside the enum, even a negative one, becomes an index past the table and gives
  // "UNKNOWN".
  const auto index = static_cast<size_t>(method);
  return index < names().size() ? names()[index] : names()[0];
}

}  // namespace sip
