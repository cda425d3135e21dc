#include "engine/service/SslOpsHelper.h"

#define VELTO_SUBSYSTEM "TEST"
#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/Lock.h"
#include "base/Log.h"

namespace korvane {

namespace {

constexpr std::string_view kFetchPrefix = "fetch::";
constexpr std::size_t kErrorBufferSize = 256;

// Never destroyed: engine threads may still read properties while the process exits.
std::map<std::string, std::string>& propertiesMap() {
  static auto* map = new std::map<std::string, std::string>;
  return *map;
}

SslOpsHelper::SslOpsLock& propertiesLock() {
  static auto* lock = new SslOpsHelper::SslOpsLock;
  return *lock;
}

const char* orNull(const char* text) { return text ? text : "(null)"; }

}  // namespace

std::map<std::string, std::string>& SslOpsHelper::mApiPropertiesMap = propertiesMap();
SslOpsHelper::SslOpsLock& SslOpsHelper::mApiPropertiesRwMutex = propertiesLock();

void writeErrorText(char* err, std::string_view text) {
  if (!err) return;
  const std::size_t n = std::min(text.size(), kErrorBufferSize - 1);
  std::memcpy(err, text.data(), n);
  err[n] = '\0';
}

bool SslOpsHelper::isSecretKey(std::string_view key) {
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Deliberately broad: hiding a harmless value costs nothing, logging a secret does.
  static constexpr std::string_view kMarkers[] = {"auth", "password", "passwd", "pwd", "secret",
                                                  "credential", "key", "token"};
  for (std::string_view marker : kMarkers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::map<std::string, std::string> SslOpsHelper::getCachedInitResponse() { return {}; }

bool SslOpsHelper::setPropertyValue(const char* key, const char* value, char* err) {
  DebugLog(<< "setPropertyValue(): [ called ]");
  if (!key || !value) {
    writeErrorText(err, "invalid null args!");
    ErrLog(<< "setPropertyValue(): invalid null args!");
    return true;
  }
  base::WriteLock guard(propertiesLock().mLock);
  propertiesMap()[key] = value;
  return false;
}

bool SslOpsHelper::getPropertyValue(const char* key, char* value, unsigned size, char* err) {
  DebugLog(<< "getPropertyValue(): [ called ] for key: " << orNull(key));
  if (!key || !value) {
    writeErrorText(err, "invalid null args!");
    ErrLog(<< "getPropertyValue(): invalid null args!");
    return true;
  }
  base::ReadLock guard(propertiesLock().mLock);

  const std::string_view keyView(key);
  std::string found;
  bool present = false;
  if (keyView.starts_with(kFetchPrefix)) {
    const std::map<std::string, std::string> reply = getCachedInitResponse();
    const auto it = reply.find(key);
    if (it != reply.end()) {
      found = it->second;
      present = true;
    }
  } else {
    const auto& map = propertiesMap();
    const auto it = map.find(key);
    if (it != map.end()) {
      found = it->second;
      present = true;
    }
  }

  if (!present) {
    if (size > 0) value[0] = '\0';
    writeErrorText(err, "property not found");
    return true;
  }
  if (found.size() >= size) {
    writeErrorText(err, "field value buffer is too small!");
    return true;
  }
  std::memcpy(value, found.c_str(), found.size() + 1);
  if (isSecretKey(keyView)) {
    DebugLog(<< "getPropertyValue(): [ returning ] value not logged for " << key);
  } else {
    DebugLog(<< "getPropertyValue(): [ returning ] value: " << value);
  }
  return false;
}

}  // namespace korvane
