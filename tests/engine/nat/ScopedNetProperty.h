#pragma once

#include <string>

#include "engine/api/KorvaneAPI.h"
#include "engine/net/NetProperties.h"

namespace korvane::nattest {

// Sets one of the network properties for a test; its built-in value comes back after.
class ScopedNetProperty {
 public:
  ScopedNetProperty(const NetProperties::Key& key, const std::string& value) : mKey(key) {
    char err[CKorvaneAPI::kErrSize] = "";
    CKorvaneAPI::setPropertyValue(mKey.name, value.c_str(), err);
  }
  ~ScopedNetProperty() {
    char err[CKorvaneAPI::kErrSize] = "";
    CKorvaneAPI::setPropertyValue(mKey.name, mKey.builtIn, err);
  }
  ScopedNetProperty(const ScopedNetProperty&) = delete;
  ScopedNetProperty& operator=(const ScopedNetProperty&) = delete;

 private:
  NetProperties::Key mKey;
};

}  // namespace korvane::nattest
