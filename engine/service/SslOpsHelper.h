#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/Mutex.h"
#include "base/RWMutex.h"
#include "engine/core/KorvaneErrors.h"
#include "engine/service/ReplyFormat.h"

namespace korvane {

// The provisioning client's transport and helpers: the HTTPS exchange and the
// reply format, the init request with its cached reply, the device identifiers,
// the system proxies, and the engine's property store.
//
// All members are static. The property store is one ordered map, made when the
// library is loaded and kept until the process ends, guarded by one read/write
// lock. Keys that begin with "fetch::" are answered from the cached init reply,
// never from the map (a write of such a key is stored but not read back).
//
// Thread-safe; exchanges run on the caller's thread and block it. Lock order:
// the store's lock, then funcLock (the init state and reply cache). Nothing takes
// the store's lock while it holds funcLock: the proxy an init exchange uses is
// read before funcLock is taken.
class SslOpsHelper {
 public:
  // The one lock object of the store; created at load time, never destroyed.
  class SslOpsLock {
   public:
    base::RWMutex mLock;
  };

  // What a failed exchange tells the user ("Failure" of the reply map).
  static constexpr const char* kServiceTimedOut = "The service did not answer in time. Please try again later.";
  static constexpr const char* kServiceUnreachable =
      "Cannot reach the service. Please check your internet connection and try again.";
  // Set ("1") in a failed reply when the service gave no answer (unreachable
  // or timed out), as opposed to an answer that refused.
  static constexpr const char* kNoAnswerKey = "NoAnswer";
  // Engine property: the limit of every exchange in seconds (setting it sets
  // HttpsClient's; empty or not a number from 1 restores the default).
  static constexpr const char* kTimeoutProperty = "network::https::timeout_seconds";

  // --- transport and reply format ---

  // One GET, or a POST when body is given (bodyLength bytes of it, at most up to
  // its zero byte). Not raw: the reply parsed into a map. Raw: {"Success": "1",
  // "[raw https response]": "1", "memory:string:RawResponse": the reply text}.
  // Failures give {"Success": "0", "Failure": text} with `failed` set.
  static ReplyMap getHttpsResponse(bool& failed, const std::string& url, bool raw, const char* body,
                                   long bodyLength);
  // A null or empty text fails with "buffer recvd is null or empty!".
  static ReplyMap parseResponseToStringMap(const char* text, bool& failed);
  // True on failure: "Parameter 1 to getValueFromCStrMap() is empty!" or
  // "Oops! error. could not find a value for key (2)"; value then unchanged.
  static bool getValueFromStringMap(const ReplyMap& map, const std::string& key, std::string& value,
                                    char* err);
  static std::string escape(const std::string& text);
  static std::string unescape(const std::string& text);

  // --- init request and its cache ---

  // Stores the ids, takes the device identifiers, builds the init id query and
  // empties the reply cache. Always false.
  static bool init(int zoneId, int partnerId, const std::string& referralId,
                   const std::string& apsVersion);
  // A fresh init exchange; does not touch the cache.
  static ReplyMap getInitResponse();
  // The cached init reply; refetched (and cached whatever it holds) while the
  // cache has no "Success" or "0" there. Answers every "fetch::" read.
  static std::map<std::string, std::string> getCachedInitResponse();

  // The HTTPS endpoint of the provisioning service: host, and ":port" when not 443.
  static void setProvisioningHost(const std::string& host);
  static std::string provisioningHost();
  static std::string initUrl();

  // --- device identifiers ---

  static std::string getUniqueDeviceIdentifierV1();
  static std::string getUniqueDeviceIdentifierV2();
  static std::string getUniqueDeviceIdentifier();

  // --- system proxies ---

  // Writes the system's enabled HTTP and HTTPS proxies into
  // "network::proxy_http(s)::server" and "...::authentication". Credentials go to
  // the store only, never to the log. A proxy that is off empties its keys.
  static void initProxySettings();

  // --- property store ---

  // Always false (the store does not fail), except for null arguments, which
  // fail with "invalid null args!". `err` may be null; it is not written on success.
  static bool setPropertyValue(const char* key, const char* value, char* err);
  // True on failure: "property not found" (value made empty) or "field value
  // buffer is too small!" (value untouched; a value needs size - 1 bytes or fewer).
  static bool getPropertyValue(const char* key, char* value, unsigned size, char* err);

  // True for keys whose values are secrets (credentials, keys, passwords,
  // tokens): their values never go to the log.
  static bool isSecretKey(std::string_view key);

  // Crypto library set-up and tear-down; OpenSSL 1.1+ needs neither.
  static void openssl_threading_init() {}
  static void openssl_threading_terminate() {}

  static std::map<std::string, std::string>& mApiPropertiesMap;  // guarded by mApiPropertiesRwMutex
  static SslOpsLock& mApiPropertiesRwMutex;

  // Init state, guarded by funcLock.
  static int mZoneId;
  static int mPartnerId;
  static std::string mReferralId;
  static std::string mApsVersion;
  static std::string mUniqueId;
  static std::string mUniqueId2;
  static std::string mCredentials;
  static ReplyMap mInitResponseMapBuffer;

 private:
  static base::RecursiveMutex& funcLock();
};

}  // namespace korvane
