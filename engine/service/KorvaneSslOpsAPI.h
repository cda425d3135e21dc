#pragma once

#include <map>
#include <string>

#include "base/Mutex.h"
#include "engine/service/ReplyFormat.h"

namespace korvane {

// Update-advisory codes.
enum KORV_UPDATE_ADVISORY { KORV_UPDATE_NONE = 0, KORV_UPDATE_REQUIRED = 1, KORV_UPDATE_RECOMMENDED = 2 };

// A new zero-terminated copy of all bytes of text; its length goes to *length when
// given. Freed with KorvaneSslOpsAPI::KorvaneSslOpsAPI_delete_array.
char* string_to_char_array(const std::string& text, int* length);

// The provisioning client: init, login and the kept login reply, account
// creation, captcha, update advisory, location, device identifier, the raw URL
// fetch of the web-service client, and the property store's entry points.
//
// All members are static. Requests run on the caller's thread and block it for
// their exchanges (init reply first when none is cached, then the request); they
// are not serialised against each other. The client state (ids, request id
// query, login state) is guarded by one mutex that is never held during an
// exchange, so a login's state changes as one step and readers get copies.
// Operations with `failed`/`err` clear *failed at the start and, on failure, set
// it and write the reason into err (the engine's 256-byte buffer). A request the
// service refuses is no failure: its reply comes back with "Success" "0" and the
// service's "Failure" text.
class KorvaneSslOpsAPI {
 public:
  // --- property store ---

  // Stores value under key, replacing an older one. False on success.
  static bool setPropertyValue(const char* key, const char* value, char* err);
  // Reads key into value (size bytes with the NUL). True on failure, with the
  // reason in err ("property not found", "field value buffer is too small!").
  static bool getPropertyValue(const char* key, char* value, unsigned size, char* err);
  static void initProxySettings();

  // --- provisioning requests ---

  // Keeps the ids, clears the login flag, runs SslOpsHelper::init (which empties
  // the init reply cache) and builds the request id query. Always false.
  static bool init(const char* coreVersion, const char* applicationId, int zoneId, int partnerId,
                   const char* referralId);
  static bool initialized();
  static void setCallingAppVersion(const std::string& version);

  // Login with the user's name and password and up to 16 extra pairs (key 1..32
  // bytes, value 1..64 bytes; a map of 17 or more adds none). The flag is the
  // result of reading "Success" from the reply; "1" makes the login accepted.
  // An accepted login also stores the keys of kProvisionedProperties that the
  // reply carries (non-empty) as engine properties: the service hands out the
  // keys every engine of its users shares. Their values are never logged.
  static ReplyMap userLogin(const std::string& user, const std::string& password,
                            std::map<std::string, std::string>& auxData, bool* failed, char* err);
  static constexpr const char* kProvisionedProperties[] = {"media::srtp::key", "network::zav::link_key"};
  static bool isLoggedIn();
  static std::string loggedInUsername();
  static std::string loggedInPassword();
  static ReplyMap getLoginMap();

  static ReplyMap accountCreate2(const std::string& sessionId, const std::string& securityId,
                                 const std::string& userName, const std::string& firstName,
                                 const std::string& lastName, const std::string& address,
                                 const std::string& countryId, const std::string& password,
                                 const std::string& im, const std::string& domain,
                                 const std::string& email, bool eula, bool* failed, char* err);
  // A fresh init reply holding "registry:string:SecurityJPGURL" and "memory:string:SessionId".
  static ReplyMap getSecurityImageUrl(bool* failed, char* err);
  // Returns a KORV_UPDATE_ADVISORY code; KORV_UPDATE_NONE on any failure. Each
  // buffer takes at most size - 1 bytes.
  static int getKorvaneLibUpdateAdvisory(const std::string& version, char* availableVersion,
                                         unsigned availableVersionSize, char* downloadUrl,
                                         unsigned downloadUrlSize, char* featuresUrl,
                                         unsigned featuresUrlSize, bool* failed, char* err);
  static ReplyMap lbsGetByIpAddrOrAreaCode(const char* ipAddress, bool* failed, char* err,
                                           const char* telNo);
  static ReplyMap lbsGetByIpAddr(const char* ipAddress, bool* failed, char* err);

  // The device identifier as a new array (free with KorvaneSslOpsAPI_delete_array).
  static char* cstrUniqueDeviceIdentifier();

  // --- raw fetch (web-service client) ---

  // GET, or POST when body is given; err is not written. The map holds the reply
  // text under "memory:string:RawResponse" when a reply arrived.
  static ReplyMap getRawResponse(const std::string& url, bool* failed, char* err, const char* body,
                                 long bodyLength);
  // The reply text; empty on any failure. `unused` is never written.
  static std::string getRawURL(const char* url, int* unused, const char* body, long bodyLength);
  // The escaped text as a new array (free with KorvaneSslOpsAPI_delete_array).
  static char* quoteCGIParameter(const std::string& text);
  static void KorvaneSslOpsAPI_delete_array(char* array);

 private:
  static base::Mutex& stateLock();

  // Guarded by stateLock().
  static std::string mVersion;
  static std::string mApplicationId;
  static int mZoneId;
  static int mPartnerId;
  static std::string mReferralId;
  static std::string mUniqueId;
  static std::string mUniqueId2;
  static std::string mCredentials;
  static std::string mCallingAppVersionCached;
  static bool mBoolInitialized;
  static bool mBoolLoginSuccess;
  static std::string mLoginSuccessUsername;
  static std::string mLoginSuccessPassword;
  static ReplyMap mLoginResponseMap;
};

}  // namespace korvane
