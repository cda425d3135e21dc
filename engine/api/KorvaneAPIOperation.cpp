/*
 * Gives the engine's operations their failure path: a buffer zeroed over its full kErrSize, which
 * callers must therefore supply, and one call that logs, writes the reason and returns true.
 */
#include "engine/api/KorvaneAPIOperation.h"

#include <cstring>

#define VELTO_SUBSYSTEM "TEST"
#include "base/Log.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/service/SslOpsHelper.h"

namespace korvane {

void clearErr(char* err) {
  if (err) std::memset(err, 0, CKorvaneAPI::kErrSize);
}

void writeErr(char* err, std::string_view text) { writeErrorText(err, text); }

bool refuse(const char* operation, char* err, std::string_view text) {
  ErrLog(<< operation << "(): " << text);
  writeErr(err, text);
  return true;
}

std::string orEmpty(const char* text) { return text ? text : ""; }

}  // namespace korvane
