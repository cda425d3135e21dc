#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/RWMutex.h"

namespace korvane {

// The provisioning client's helpers; here the engine's property store.
//
// The store is process-wide: one ordered map of text keys to text values, made
// when the library is loaded and kept until the process ends, guarded by one
// read/write lock. Reads share the lock, a write excludes everything else.
// Keys that begin with "fetch::" are answered from the cached init reply of the
// provisioning service, never from the map (a write of such a key is stored but
// not read back).
//
// Thread-safe. Lock order: the store's lock is taken last; nothing else is
// locked while it is held, except what getCachedInitResponse() takes.
class SslOpsHelper {
 public:
  // The one lock object of the store; created at load time, never destroyed.
  class SslOpsLock {
   public:
    base::RWMutex mLock;
  };

  // Always false (the store does not fail), except for null arguments, which
  // fail with "invalid null args!". `err` may be null; it is not written on success.
  static bool setPropertyValue(const char* key, const char* value, char* err);
  // True on failure: "property not found" (value made empty) or "field value
  // buffer is too small!" (value untouched; a value needs size - 1 bytes or fewer).
  static bool getPropertyValue(const char* key, char* value, unsigned size, char* err);

  // The key/value pairs of the cached provisioning init reply, as a copy.
  // Answers every "fetch::" read. Until the provisioning client keeps an init
  // reply this is empty, so every "fetch::" key reads as not found.
  static std::map<std::string, std::string> getCachedInitResponse();

  // True for keys whose values are secrets (credentials, keys, passwords,
  // tokens): their values never go to the log.
  static bool isSecretKey(std::string_view key);

  // Crypto library set-up and tear-down; OpenSSL 1.1+ needs neither.
  static void openssl_threading_init() {}
  static void openssl_threading_terminate() {}

  static std::map<std::string, std::string>& mApiPropertiesMap;  // guarded by mApiPropertiesRwMutex
  static SslOpsLock& mApiPropertiesRwMutex;
};

// Copies text into an error buffer of the engine's convention (at least 256
// bytes), cut to 255 bytes and terminated. Does nothing when err is null.
void writeErrorText(char* err, std::string_view text);

}  // namespace korvane
