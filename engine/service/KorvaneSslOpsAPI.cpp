#include "engine/service/KorvaneSslOpsAPI.h"

#define VELTO_SUBSYSTEM "TEST"
#include "base/Log.h"
#include "engine/service/SslOpsHelper.h"

namespace korvane {

bool KorvaneSslOpsAPI::setPropertyValue(const char* key, const char* value, char* err) {
  DebugLog(<< "KorvaneSslOpsAPI::setPropertyValue(): [called]");
  return SslOpsHelper::setPropertyValue(key, value, err);
}

bool KorvaneSslOpsAPI::getPropertyValue(const char* key, char* value, unsigned size, char* err) {
  DebugLog(<< "KorvaneSslOpsAPI::getPropertyValue(): [called]");
  return SslOpsHelper::getPropertyValue(key, value, size, err);
}

}  // namespace korvane
