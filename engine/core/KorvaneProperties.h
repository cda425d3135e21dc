#pragma once

#include "engine/core/KorvaneErrors.h"

namespace korvane {

// Engine properties as every floor of the engine reads and writes them. The
// store and the entry object's property operations live floors above; the
// entry object installs them here when the library is loaded, so a floor
// below reaches the same store, under the same locks, without including it.
// Threads: any; the installed operations are read atomically.
class KorvaneProperties {
 public:
  using Reader = bool (*)(const char* key, char* value, unsigned size, char* err);
  using Writer = bool (*)(const char* key, const char* value, char* err);

  // True on failure, as the entry object's CKorvaneAPI::getPropertyValue and
  // setPropertyValue; "no property store" (value made empty) before any is installed.
  static bool getPropertyValue(const char* key, char* value, unsigned size, char* err);
  static bool setPropertyValue(const char* key, const char* value, char* err);

  // Always true, so a load-time initialiser can call it.
  static bool install(Reader reader, Writer writer);
};

}  // namespace korvane
