#pragma once

namespace korvane {

// The provisioning client's entry points. For now: the engine property store's
// two operations, forwarded to SslOpsHelper. Thread-safe.
class KorvaneSslOpsAPI {
 public:
  // Stores value under key, replacing an older one. False on success.
  static bool setPropertyValue(const char* key, const char* value, char* err);
  // Reads key into value (size bytes with the NUL). True on failure, with the
  // reason in err ("property not found", "field value buffer is too small!").
  static bool getPropertyValue(const char* key, char* value, unsigned size, char* err);
};

}  // namespace korvane
