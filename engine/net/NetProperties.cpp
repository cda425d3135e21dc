/*
 * Turns the property store's text into values for NAT discovery and the border test. A read asks
 * the store first and takes the key's built-in text when the store reports failure; a numeric read
 * builds on that and adds parsing and a range check.
 */
#include "engine/net/NetProperties.h"

#include <charconv>

#define VELTO_SUBSYSTEM "NET"
#include "base/Log.h"
#include "engine/core/KorvaneProperties.h"

namespace korvane {

namespace {

// writeDefaults walks this table, so a key left out of it is never written to the store.
constexpr NetProperties::Key kAll[] = {
    NetProperties::kBorderUser,          NetProperties::kBorderHost,        NetProperties::kBorderFromDomain,
    NetProperties::kBorderCallId,        NetProperties::kBorderAnswerWaitMs, NetProperties::kStunMappingWaitMs,
    NetProperties::kNatTestWaitMs,       NetProperties::kNatTestTimeouts,   NetProperties::kNatTestSendPauseMs,
};

}  // namespace

std::string NetProperties::text(const Key& key) {
  char value[256] = "";
  char err[kEngineErrSize] = "";
  if (KorvaneProperties::getPropertyValue(key.name, value, sizeof value, err)) return key.builtIn;
  return value;
}

int NetProperties::number(const Key& key, int min, int max) {
  const std::string value = text(key);
  int n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The end test rejects trailing text: "500ms" parses as 500 but stops before the m.
  if (ec != std::errc() || end != value.data() + value.size() || n < min || n > max) {
    WarningLog(<< key.name << ": '" << value << "' is not a number from " << min << " to " << max
               << ", using " << key.builtIn);
    // The built-in number is not held against min and max, so the caller's range has to contain
    // it.
    std::from_chars(key.builtIn, key.builtIn + std::char_traits<char>::length(key.builtIn), n);
  }
  return n;
}

void NetProperties::writeDefaults() {
  char err[kEngineErrSize] = "";
  for (const Key& key : kAll) KorvaneProperties::setPropertyValue(key.name, key.builtIn, err);
}

}  // namespace korvane
