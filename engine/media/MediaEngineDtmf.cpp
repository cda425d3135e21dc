// MediaEngine: DTMF digits and the telephone-event payload type.

#include <cstring>

#define VELTO_SUBSYSTEM "MEDIA"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/media/MediaEngine.h"

namespace korvane {

namespace {

constexpr int kDtmfLengthMs = 160;
constexpr int kDtmfLevel = 10;  // dB below 0 dBm0

// Zeroes the full kErrSize bytes, so a caller's buffer must be at least that large. Null means the
// caller wants no text.
void clearErr(char* err) {
  if (err) std::memset(err, 0, MediaEngine::kErrSize);
}

// Longer text is cut to kErrSize - 1 characters. strncpy adds no terminator when it cuts, hence
// the explicit zero at the end.
void setErr(char* err, const char* text) {
  if (!err) return;
  std::strncpy(err, text, MediaEngine::kErrSize - 1);
  err[MediaEngine::kErrSize - 1] = '\0';
}

}  // namespace

bool MediaEngine::sendDTMF(int channel, KORV_DTMF digit, bool inBand, char* err) {
  base::Lock lock(mSendDtmfMutex);
  const char* prefix = "sendDTMF(): ";
  DebugLog(<< prefix << "[called]");
  clearErr(err);
  if (!initializedEx(prefix, err)) return true;
  const int event = static_cast<int>(digit);
  // The enum is compared as an int, so a value cast from outside the range is caught before it
  // reaches the kit. Both ends, KORV_DTMF_0 and KORV_DTMF_FLASH, are accepted.
  if (event < KORV_DTMF_0 || event > KORV_DTMF_FLASH) {
    // Sending some other digit in its place would dial the wrong number.
    setErr(err, "invalid dtmf digit");
    ErrLog(<< prefix << "invalid dtmf digit " << event);
    return true;
  }
  if (mKit->SendDTMF(channel, event, inBand, false, kDtmfLengthMs, kDtmfLevel) == -1) {
    return kitFailure(prefix, "sendDtmf failed!", err, false);
  }
  return false;
}

// The payload type goes to the kit unchecked, and a -1 from the kit becomes the failure result.
bool MediaEngine::setDtmfPayloadType(int channel, int payloadType, char* err) {
  base::Lock lock(mDtmfPayloadTypeMutex);
  const char* prefix = "setDtmfPayloadType(): ";
  DebugLog(<< prefix << "[called] for channel: " << channel << " pltype: " << payloadType);
  clearErr(err);
  if (!initializedEx(prefix, err)) return true;
  bool failed = false;
  if (mKit->SetDTMFPayloadType(channel, payloadType) == -1) {
    failed = kitFailure(prefix, "error while setDtmfPayloadType()", err, false);
  }
  DebugLog(<< prefix << "[returning] err: " << failed);
  return failed;
}

}  // namespace korvane
