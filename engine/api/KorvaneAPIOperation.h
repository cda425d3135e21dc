// What the engine object's operation files share: the per-operation lock and
// the error-text helpers of the engine's convention (true means failed, the
// reason in a caller's buffer of CKorvaneAPI::kErrSize bytes, which may be null).
// Private to engine/api.
#pragma once

#include <string>
#include <string_view>

#include "base/Lock.h"

// Serialises the callers of one operation. Each expansion has its own mutex,
// made on first use and never destroyed: an engine object may be destroyed
// while another is made, and a caller may still be inside.
#define KORV_OPERATION_LOCK()                             \
  static base::Mutex& operationMutex_ = *new base::Mutex; \
  base::Lock operationLock_(operationMutex_)

namespace korvane {

inline constexpr const char* kSipNotStarted = "cannot call this function before calling startSipUserAgent( ... )";
inline constexpr const char* kNotRegistered = "cannot call this function before UA fires KORVCET_CLIENT_REGISTERED";

// Zeroes the whole error buffer.
void clearErr(char* err);

// Copies text into the error buffer, cut to fit.
void writeErr(char* err, std::string_view text);

// Logs "operation(): text" as an error, writes text into err; true, for
// "return refuse(...)" in an operation.
bool refuse(const char* operation, char* err, std::string_view text);

// A caller's optional text as a string: null is empty.
std::string orEmpty(const char* text);

}  // namespace korvane
