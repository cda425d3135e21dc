// The engine object's process-wide relay and NAT switches.
#include <cstring>

#include "engine/api/KorvaneAPI.h"

// Passes the switches on to NatHelper's static functions; the slot argument is ignored, so a call
// made for one slot counts for all.
#define VELTO_SUBSYSTEM "TEST"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/api/KorvaneAPIOperation.h"
#include "engine/net/NatHelper.h"

namespace korvane {

// err is cleared first, so it holds no text from an earlier call.
bool CKorvaneAPI::forceUseZavZur(bool force, char* err, unsigned) {
  clearErr(err);
  return NatHelper::forceUseZavZur(force, err);
}

bool CKorvaneAPI::isUsingZavZur(unsigned) {
  KORV_OPERATION_LOCK();
  return NatHelper::isForcedUsingZavZur();
}

bool CKorvaneAPI::forceSymmNatType(bool force, char* err, unsigned) {
  clearErr(err);
  return NatHelper::forceSymmNatType(force, err);
}

}  // namespace korvane
