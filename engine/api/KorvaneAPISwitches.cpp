// The engine object's process-wide relay and NAT switches.
#include <cstring>

#include "engine/api/KorvaneAPI.h"

#define VELTO_SUBSYSTEM "TEST"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/net/NatHelper.h"

namespace korvane {

bool CKorvaneAPI::forceUseZavZur(bool force, char* err, unsigned) {
  if (err) std::memset(err, 0, kErrSize);
  return NatHelper::forceUseZavZur(force, err);
}

bool CKorvaneAPI::isUsingZavZur(unsigned) {
  static base::Mutex& operationMutex = *new base::Mutex;
  base::Lock lock(operationMutex);
  return NatHelper::isForcedUsingZavZur();
}

bool CKorvaneAPI::forceSymmNatType(bool force, char* err, unsigned) {
  if (err) std::memset(err, 0, kErrSize);
  return NatHelper::forceSymmNatType(force, err);
}

}  // namespace korvane
