#pragma once

// The facade's call convention, shared by its source files (not part of the
// facade's interface).

#include <cstring>
#include <exception>
#include <utility>
#include <string>

#include "engine/api/KorvaneAPI.h"
#include "engine/facade/Korvane.h"
#include "engine/facade/KorvaneEngine.h"

namespace korvane {

namespace facade {

// The engine writes its error text into this many bytes.
inline constexpr size_t kErrorBufferSize = 256;
// Value results, unless an operation needs more.
inline constexpr size_t kValueBufferSize = 256;
// Call ids, the XMPP resource, the caller's XMPP id and the update-advisory texts.
inline constexpr size_t kLongValueBufferSize = 1024;

// The text in a buffer the engine filled, up to its first NUL.
inline std::string bufferText(const char* buffer, size_t size) {
  return std::string(buffer, strnlen(buffer, size));
}

// Runs op(char* err), which returns true on failure and fills err (256
// bytes): true on success; `*error` (when given) gets the text after the call.
// An exception ends it as a failure whose text says what was thrown.
template <typename Op>
bool guarded(Korvane::ErrorOut* error, Op&& op) {
  try {
    char err[kErrorBufferSize] = {};
    const bool failed = op(err);
    if (error) *error = bufferText(err, sizeof err);
    return !failed;
  } catch (const std::exception& e) {
    if (error) *error = std::string(Korvane::kEngineException) + ": " + e.what();
  } catch (...) {
    if (error) *error = Korvane::kEngineException;
  }
  return false;
}

}  // namespace facade

template <typename Op>
bool Korvane::convention(ErrorOut* error, Op&& op) {
  if (!mEngine) return false;
  if (error) error->reset();
  if (insideNotification()) {
    if (error) *error = kCalledInsideNotification;
    return false;
  }
  return facade::guarded(error, std::forward<Op>(op));
}

template <typename Op>
bool Korvane::engineCall(ErrorOut* error, Op&& op) {
  CKorvaneAPI* engine = api();
  if (!engine) return false;
  return convention(error, [&](char* err) { return op(*engine, err); });
}

}  // namespace korvane
