/*
 * Talks to a provisioning service for login, account creation, update advice and location lookups,
 * passing replies around as string maps. init() prepares a block of device and application
 * parameters, so it has to run before the requests that append this block to their URL. Those
 * requests take the service's init reply, check it and read their own URL from it, add their
 * parameters and fetch a new map through SslOpsHelper. Settings and the last accepted login are
 * process-wide statics under one lock, which is released before a request goes out. Text returned
 * as char* belongs to the caller.
 */
#include "engine/service/KorvaneSslOpsAPI.h"

#define VELTO_SUBSYSTEM "SERVICE"
#include <cstring>

#include "base/Lock.h"
#include "base/Log.h"
#include "engine/service/SslOpsHelper.h"

namespace korvane {

namespace {

constexpr size_t kErrSize = 256;
constexpr size_t kMaxExtraPairs = 16;
constexpr size_t kMaxExtraKeyBytes = 32;
constexpr size_t kMaxExtraValueBytes = 64;
constexpr const char* kOsType = "APPLE";

void setFailed(bool* failed, bool value) {
  if (failed) *failed = value;
}

// The common failure path: raises the caller's flag, hands the message to writeErrorText for the
// caller's buffer and logs it. The returned map or code stays the caller's own business.
void fail(bool* failed, char* err, const std::string& message) {
  setFailed(failed, true);
  writeErrorText(err, message);
  ErrLog(<< message);
}

// The check every request makes of the init reply I before it sends: I must say
// "Success" "1" and name the operation's URL. On failure R gets "Success" "0" and
// a "Failure" text where it has none yet (step 2 only); `message` says why.
bool checkInitReply(const ReplyMap& init, ReplyMap& result, const char* urlKey, bool advisory,
                    std::string& url, std::string& message) {
  char err[kErrSize] = {};
  std::string success;
  // The lookup returns true when it fails, with the reason in err, and this function follows the
  // same convention. Reading these conditions as "found" would invert every check.
  if (SslOpsHelper::getValueFromStringMap(init, "Success", success, err)) {
    message = err;
    return true;
  }
  if (success != "1") {
    // The advisory caller has no result map to give back, so it gets only the message and the map
    // stays untouched.
    if (advisory) {
      message = "init response containes success=0";
      return true;
    }
    std::string failure;
    if (!SslOpsHelper::getValueFromStringMap(init, "Failure", failure, err)) {
      message = "response contains success=0";
    } else {
      failure = err;
      message = err;
    }
    // emplace keeps entries that already exist. With accountCreate2's separate, empty map, an init
    // reply of Success=0 and Failure=closed is carried over as those two entries. userLogin passes
    // one map as both init and result, so there only a missing Failure is added.
    result.emplace("Success", "0");
    result.emplace("Failure", failure);
    return true;
  }
  // A null urlKey skips this lookup, for a caller that needs only the success check.
  if (urlKey && SslOpsHelper::getValueFromStringMap(init, urlKey, url, err)) {
    message = err;
    return true;
  }
  return false;
}

std::string failureText(const ReplyMap& map) {
  const auto it = map.find("Failure");
  return it == map.end() ? std::string() : it->second;
}

// Copies value into a caller's buffer when it fits with its NUL.
bool copyIfFits(const std::string& value, char* buffer, unsigned size) {
  // The size must leave room for the NUL: "3.1.0" has 5 characters and needs a size of at least 6.
  // A null buffer or size 0 is refused as well, and nothing is written on refusal.
  if (!buffer || value.size() >= size) return false;
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return true;
}

// Reads digits up to the first other character: "12x" gives 12, while "" and "-1" give 0. The cap
// stops the loop before n can overflow: "12345678" ends at 1234567, the first value above 1000000.
int leadingNumber(const std::string& text) {
  long n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 1000000) break;  // every large number is "another code"
  }
  return static_cast<int>(n);
}

}  // namespace

std::string KorvaneSslOpsAPI::mVersion;
std::string KorvaneSslOpsAPI::mApplicationId;
int KorvaneSslOpsAPI::mZoneId = 0;
int KorvaneSslOpsAPI::mPartnerId = 0;
std::string KorvaneSslOpsAPI::mReferralId;
std::string KorvaneSslOpsAPI::mUniqueId;
std::string KorvaneSslOpsAPI::mUniqueId2;
std::string KorvaneSslOpsAPI::mCredentials;
std::string KorvaneSslOpsAPI::mCallingAppVersionCached;
bool KorvaneSslOpsAPI::mBoolInitialized = false;
// This flag decides whether the three fields below are current. init() and the start of a login
// clear the flag alone, so name, password and map keep the values of the last accepted login.
bool KorvaneSslOpsAPI::mBoolLoginSuccess = false;
std::string KorvaneSslOpsAPI::mLoginSuccessUsername;
std::string KorvaneSslOpsAPI::mLoginSuccessPassword;
ReplyMap KorvaneSslOpsAPI::mLoginResponseMap;

base::Mutex& KorvaneSslOpsAPI::stateLock() {
  // Allocated once and not destroyed, so the mutex stays usable by code that runs during static
  // destruction.
  static auto* lock = new base::Mutex;
  return *lock;
}

// Gives the caller a new[] copy that must be released with KorvaneSslOpsAPI_delete_array. Copying
// by size preserves embedded NULs, and *length leaves out the closing NUL that is added.
char* string_to_char_array(const std::string& text, int* length) {
  char* array = new char[text.size() + 1];
  std::memcpy(array, text.data(), text.size());
  array[text.size()] = '\0';
  if (length) *length = static_cast<int>(text.size());
  return array;
}

// --- property store ---

bool KorvaneSslOpsAPI::setPropertyValue(const char* key, const char* value, char* err) {
  DebugLog(<< "KorvaneSslOpsAPI::setPropertyValue(): [called]");
  return SslOpsHelper::setPropertyValue(key, value, err);
}

bool KorvaneSslOpsAPI::getPropertyValue(const char* key, char* value, unsigned size, char* err) {
  DebugLog(<< "KorvaneSslOpsAPI::getPropertyValue(): [called]");
  return SslOpsHelper::getPropertyValue(key, value, size, err);
}

void KorvaneSslOpsAPI::initProxySettings() { SslOpsHelper::initProxySettings(); }

// --- provisioning requests ---

bool KorvaneSslOpsAPI::init(const char* coreVersion, const char* applicationId, int zoneId,
                            int partnerId, const char* referralId) {
  // Null arguments become empty strings here, since constructing a std::string from a null pointer
  // is undefined.
  const std::string version = coreVersion ? coreVersion : "";
  const std::string appId = applicationId ? applicationId : "";
  const std::string referral = referralId ? referralId : "";
  DebugLog(<< "init(): version: " << version << " application: " << appId << " zone: " << zoneId
           << " partner: " << partnerId << " referral: " << referral);
  {
    // The first of two locked sections. The lock is released in between, so other threads are not
    // held up while the helper is initialised and the device identifiers are obtained.
    base::Lock lock(stateLock());
    mVersion = version;
    mApplicationId = appId;
    mReferralId = referral;
    // Calling init() again also ends the logged-in state.
    mBoolLoginSuccess = false;
    mZoneId = zoneId;
    mBoolInitialized = true;
    mPartnerId = partnerId;
  }
  SslOpsHelper::init(zoneId, partnerId, referral, "2.00");
  const std::string id1 = SslOpsHelper::getUniqueDeviceIdentifierV1();
  const std::string id2 = SslOpsHelper::getUniqueDeviceIdentifierV2();
  base::Lock lock(stateLock());
  mUniqueId = id1;
  mUniqueId2 = id2;
  // Begins with ";" so that requests can append it directly to a service URL. It is a snapshot:
  // changing one of these members later has no effect on requests until the block is built again.
  mCredentials = ";ZoneID=" + SslOpsHelper::escape(std::to_string(mZoneId)) +
                 ";PartnerID=" + SslOpsHelper::escape(std::to_string(mPartnerId)) +
                 ";ReferralID=" + SslOpsHelper::escape(mReferralId) +
                 ";InstalledCoreVersion=" + SslOpsHelper::escape(mVersion) + ";UniqueID=" + mUniqueId +
                 ";UniqueID2=" + mUniqueId2 + ";ApplicationID=" + mApplicationId +
                 ";OsType=" + SslOpsHelper::escape(kOsType);
  // The result is fixed, so it tells the caller nothing about the steps above.
  return false;
}

bool KorvaneSslOpsAPI::initialized() {
  base::Lock lock(stateLock());
  return mBoolInitialized;
}

// Sent with later logins and account creations. An update advisory request replaces it with the
// version it was given.
void KorvaneSslOpsAPI::setCallingAppVersion(const std::string& version) {
  base::Lock lock(stateLock());
  mCallingAppVersionCached = version;
}

// Logs in and returns the service's map. *failed reports a bad init reply, a failed exchange or an
// incomplete answer, but not a refused login: that returns with *failed false and a "Success"
// other than "1", so callers must check both.
ReplyMap KorvaneSslOpsAPI::userLogin(const std::string& user, const std::string& password,
                                     std::map<std::string, std::string>& auxData, bool* failed,
                                     char* err) {
  DebugLog(<< "userLogin(): [called] user: " << user);
  setFailed(failed, false);
  ReplyMap result = SslOpsHelper::getCachedInitResponse();
  std::string credentials;
  std::string appVersion;
  {
    base::Lock lock(stateLock());
    // Cleared before anything can fail, so an unsuccessful attempt leaves the session logged out
    // even if an earlier login had succeeded.
    mBoolLoginSuccess = false;
    credentials = mCredentials;
    appVersion = mCallingAppVersionCached;
  }
  std::string loginUrl;
  std::string message;
  if (checkInitReply(result, result, "registry:string:LoginURL", false, loginUrl, message)) {
    fail(failed, err, message);
    return result;
  }

  std::string url = loginUrl + credentials + ";Username=" + SslOpsHelper::escape(user) +
                    ";Password=" + SslOpsHelper::escape(password) +
                    ";CallingAppVersion=" + SslOpsHelper::escape(appVersion);
  // More than 16 extra pairs drops the whole set, while a bad pair drops only itself: of three
  // pairs, one with a 65-byte value, two are sent. Lengths are measured before escaping, so the
  // text sent can be longer than these limits.
  if (auxData.size() <= kMaxExtraPairs) {
    for (const auto& [key, value] : auxData) {
      if (key.empty() || key.size() > kMaxExtraKeyBytes || value.empty() ||
          value.size() > kMaxExtraValueBytes) {
        continue;
      }
      url += ";" + SslOpsHelper::escape(key) + "=" + SslOpsHelper::escape(value);
    }
  }

  bool exchangeFailed = false;
  result = SslOpsHelper::getHttpsResponse(exchangeFailed, url, false, nullptr, 0);
  // The request text contains the password, so it is overwritten as soon as the exchange is over,
  // ahead of the failure return.
  std::fill(url.begin(), url.end(), '\0');
  if (exchangeFailed) {
    fail(failed, err, failureText(result));
    return result;
  }

  std::string success;
  char lookupErr[kErrSize] = {};
  if (SslOpsHelper::getValueFromStringMap(result, "Success", success, lookupErr)) {
    fail(failed, err, lookupErr);
    return result;
  }
  // The service said no. The map goes back unchanged so that the caller can read the service's own
  // reason.
  if (success != "1") return result;

  // An accepted reply must name the account; nothing is taken from another key.
  std::string name;
  std::string secret;
  // Both values are required before any login state is stored; if one is missing, the session
  // stays logged out although the service reported success.
  if (SslOpsHelper::getValueFromStringMap(result, "memory:string:Username", name, lookupErr) ||
      SslOpsHelper::getValueFromStringMap(result, "memory:password:Password", secret, lookupErr)) {
    fail(failed, err, lookupErr);
    return result;
  }
  DebugLog(<< "Login was a success ...");
  {
    // Flag, account and map change under one lock, so another thread cannot see the new flag
    // together with the previous login's name.
    base::Lock lock(stateLock());
    mBoolLoginSuccess = true;
    mLoginSuccessPassword = secret;
    mLoginSuccessUsername = name;
    mLoginResponseMap = result;
  }
  DebugLog(<< "Logged in as " << name);
  for (const char* key : kProvisionedProperties) {
    auto it = result.find(key);
    // A key that is absent or empty in the reply leaves the stored property as it was; a login
    // cannot clear a property this way.
    if (it == result.end() || it->second.empty()) continue;
    SslOpsHelper::setPropertyValue(key, it->second.c_str(), nullptr);
    DebugLog(<< "userLogin(): the service set " << key);
  }
  return result;
}

bool KorvaneSslOpsAPI::isLoggedIn() {
  base::Lock lock(stateLock());
  return mBoolLoginSuccess;
}

std::string KorvaneSslOpsAPI::loggedInUsername() {
  base::Lock lock(stateLock());
  return mLoginSuccessUsername;
}

std::string KorvaneSslOpsAPI::loggedInPassword() {
  base::Lock lock(stateLock());
  return mLoginSuccessPassword;
}

ReplyMap KorvaneSslOpsAPI::getLoginMap() {
  base::Lock lock(stateLock());
  return mLoginResponseMap;
}

// Only a bad init reply or a failed exchange sets *failed. The service's own verdict on the
// account is not examined, so callers must read "Success" in the returned map.
ReplyMap KorvaneSslOpsAPI::accountCreate2(const std::string& sessionId, const std::string& securityId,
                                          const std::string& userName, const std::string& firstName,
                                          const std::string& lastName, const std::string& address,
                                          const std::string& countryId, const std::string& password,
                                          const std::string& im, const std::string& domain,
                                          const std::string& email, bool eula, bool* failed,
                                          char* err) {
  DebugLog(<< "accountCreate2(): [called] user: " << userName);
  setFailed(failed, false);
  const ReplyMap init = SslOpsHelper::getInitResponse();
  // Kept apart from the init reply, so an early failure does not return the init entries as if
  // they were the account reply. If only the URL is missing, the map comes back empty.
  ReplyMap result;
  std::string createUrl;
  std::string message;
  if (checkInitReply(init, result, "registry:string:CreateAccountURL", false, createUrl, message)) {
    fail(failed, err, message);
    return result;
  }
  std::string credentials;
  std::string appId;
  std::string appVersion;
  {
    base::Lock lock(stateLock());
    credentials = mCredentials;
    appId = mApplicationId;
    appVersion = mCallingAppVersionCached;
  }
  const auto e = [](const std::string& v) { return SslOpsHelper::escape(v); };
  std::string url = createUrl + credentials + ";SessionID=" + e(sessionId) +
                    ";SecurityID=" + e(securityId) + ";FirstName=" + e(firstName) +
                    ";LastName=" + e(lastName) + ";Address=" + e(address) +
                    ";CountryID=" + e(countryId) + ";Password=" + e(password) + ";IM=" + e(im) +
                    ";Domain=" + e(domain) + ";Email=" + e(email) + ";DeviceType=" + e(appId) +
                    ";UsernameString=" + e(userName) + ";CallingAppVersion=" + e(appVersion) +
                    (eula ? ";EULA=1" : ";EULA=0");
  bool exchangeFailed = false;
  result = SslOpsHelper::getHttpsResponse(exchangeFailed, url, false, nullptr, 0);
  // This text also carries a password and is cleared on success and failure alike.
  std::fill(url.begin(), url.end(), '\0');
  if (exchangeFailed) {
    // emplace leaves any "Success" or "Failure" the exchange already put in the map, so the map
    // can hold a more specific reason than the fixed text written to err.
    result.emplace("Success", "0");
    result.emplace("Failure", "Failed to retrieve data from server.");
    fail(failed, err, "Failed to retrieve data from server.");
  }
  return result;
}

// Sends no image request itself: it returns the init reply after checking that it names both the
// image URL and the session id.
ReplyMap KorvaneSslOpsAPI::getSecurityImageUrl(bool* failed, char* err) {
  DebugLog(<< "getSecurityImageUrl(): [called]");
  setFailed(failed, false);
  ReplyMap result = SslOpsHelper::getInitResponse();
  std::string unused;
  std::string message;
  if (checkInitReply(result, result, nullptr, false, unused, message)) {
    fail(failed, err, message);
    return result;
  }
  char lookupErr[kErrSize] = {};
  std::string value;
  // Only the presence of the two entries matters; value is scratch space, and callers read the
  // entries from the returned map.
  if (SslOpsHelper::getValueFromStringMap(result, "registry:string:SecurityJPGURL", value, lookupErr) ||
      SslOpsHelper::getValueFromStringMap(result, "memory:string:SessionId", value, lookupErr)) {
    result.emplace("Failure", lookupErr);
    fail(failed, err, lookupErr);
  }
  return result;
}

// KORV_UPDATE_NONE is returned for failures as well as for "no update", so a caller needs *failed
// to tell them apart.
int KorvaneSslOpsAPI::getKorvaneLibUpdateAdvisory(const std::string& version, char* availableVersion,
                                                  unsigned availableVersionSize, char* downloadUrl,
                                                  unsigned downloadUrlSize, char* featuresUrl,
                                                  unsigned featuresUrlSize, bool* failed, char* err) {
  DebugLog(<< "getKorvaneLibUpdateAdvisory(): [called] version: " << version);
  setFailed(failed, false);
  const ReplyMap init = SslOpsHelper::getCachedInitResponse();
  ReplyMap ignored;
  std::string advisoryUrl;
  std::string message;
  if (checkInitReply(init, ignored, "memory:string:KorvaneLibUpdateAdvisory", true, advisoryUrl,
                     message)) {
    fail(failed, err, message);
    return KORV_UPDATE_NONE;
  }
  std::string credentials;
  {
    base::Lock lock(stateLock());
    // Stored only once the init reply has passed its check; later logins and account creations
    // then send this version.
    mCallingAppVersionCached = version;
    credentials = mCredentials;
  }
  const std::string url = advisoryUrl + ";CallingAppVersion=" + SslOpsHelper::escape(version) +
                          credentials + ";OsType=" + kOsType;
  bool exchangeFailed = false;
  const ReplyMap reply = SslOpsHelper::getHttpsResponse(exchangeFailed, url, false, nullptr, 0);
  if (exchangeFailed) {
    fail(failed, err, failureText(reply));
    return KORV_UPDATE_NONE;
  }

  char lookupErr[kErrSize] = {};
  std::string value;
  if (SslOpsHelper::getValueFromStringMap(reply, "Success", value, lookupErr)) {
    fail(failed, err, lookupErr);
    return KORV_UPDATE_NONE;
  }
  if (value != "1") {
    fail(failed, err, "error. success=0");
    return KORV_UPDATE_NONE;
  }
  struct Field {
    const char* key;
    char* buffer;
    unsigned size;
    const char* tooSmall;
  };
  const Field fields[] = {
      {"memory:string:DownloadURL", downloadUrl, downloadUrlSize, "buffer size too small for downloadUrl"},
      {"memory:string:VersionFeaturesURL", featuresUrl, featuresUrlSize,
       "buffer size too small for newFeaturesUrl"},
      {"memory:string:AvailableVersion", availableVersion, availableVersionSize,
       "buffer size too small for availableVersion"},
  };
  // Buffers are filled one after another, so a failure at a later field leaves the earlier ones
  // written. For example, a version buffer that is too small is noticed after both URLs were
  // copied. The outputs count only when *failed is false.
  for (const Field& field : fields) {
    if (SslOpsHelper::getValueFromStringMap(reply, field.key, value, lookupErr)) {
      fail(failed, err, lookupErr);
      return KORV_UPDATE_NONE;
    }
    if (!copyIfFits(value, field.buffer, field.size)) {
      fail(failed, err, field.tooSmall);
      return KORV_UPDATE_NONE;
    }
  }
  if (SslOpsHelper::getValueFromStringMap(reply, "memory:dword:UpdateAdvisoryCode", value, lookupErr)) {
    fail(failed, err, lookupErr);
    return KORV_UPDATE_NONE;
  }
  // Text without leading digits becomes 0. A number that matches neither named case ends in the
  // default branch and counts as no update.
  const int code = leadingNumber(value);
  DebugLog(<< "Advisory code is: " << code);
  switch (code) {
    case KORV_UPDATE_REQUIRED:
      DebugLog(<< "KORV_UPDATE_REQUIRED");
      return KORV_UPDATE_REQUIRED;
    case KORV_UPDATE_RECOMMENDED:
      DebugLog(<< "KORV_UPDATE_RECOMMENDED");
      return KORV_UPDATE_RECOMMENDED;
    default:
      DebugLog(<< "KORV_UPDATE_NONE");
      return KORV_UPDATE_NONE;
  }
}

// A null ipAddress is still sent, as an empty IpAddress1, whereas a null telNo leaves its
// parameter out altogether.
ReplyMap KorvaneSslOpsAPI::lbsGetByIpAddrOrAreaCode(const char* ipAddress, bool* failed, char* err,
                                                    const char* telNo) {
  setFailed(failed, false);
  ReplyMap result = SslOpsHelper::getCachedInitResponse();
  std::string lbsUrl;
  std::string message;
  if (checkInitReply(result, result, "registry:string:lbsURL", false, lbsUrl, message)) {
    fail(failed, err, message);
    return result;
  }
  std::string credentials;
  {
    base::Lock lock(stateLock());
    credentials = mCredentials;
  }
  std::string url = lbsUrl + credentials + ";IpAddress1=" + SslOpsHelper::escape(ipAddress ? ipAddress : "");
  if (telNo) url += ";TelNo=" + SslOpsHelper::escape(telNo);
  bool exchangeFailed = false;
  result = SslOpsHelper::getHttpsResponse(exchangeFailed, url, false, nullptr, 0);
  // The map is returned even when the exchange failed; its "Failure" entry, or an empty text if
  // there is none, becomes the error message.
  if (exchangeFailed) fail(failed, err, failureText(result));
  return result;
}

ReplyMap KorvaneSslOpsAPI::lbsGetByIpAddr(const char* ipAddress, bool* failed, char* err) {
  return lbsGetByIpAddrOrAreaCode(ipAddress, failed, err, nullptr);
}

// The caller owns the returned array and releases it with KorvaneSslOpsAPI_delete_array.
char* KorvaneSslOpsAPI::cstrUniqueDeviceIdentifier() {
  DebugLog(<< "[called]");
  return string_to_char_array(SslOpsHelper::getUniqueDeviceIdentifierV1(), nullptr);
}

// --- raw fetch ---

ReplyMap KorvaneSslOpsAPI::getRawResponse(const std::string& url, bool* failed, char* /*err*/,
                                          const char* body, long bodyLength) {
  // A local flag is needed because the helper takes a reference, while the caller's pointer may be
  // null. No text is written to the caller's err here, so *failed is the only sign of failure
  // outside the map.
  bool localFailed = false;
  ReplyMap map = SslOpsHelper::getHttpsResponse(localFailed, url, true, body, bodyLength);
  setFailed(failed, localFailed);
  return map;
}

std::string KorvaneSslOpsAPI::getRawURL(const char* url, int* /*unused*/, const char* body,
                                        long bodyLength) {
  // The flag is not passed on: an empty result can mean an empty reply or a missing entry, and
  // callers who must know should use getRawResponse.
  bool failed = false;
  const ReplyMap map = getRawResponse(url ? url : "", &failed, nullptr, body, bodyLength);
  const auto it = map.find("memory:string:RawResponse");
  return it == map.end() ? std::string() : it->second;
}

char* KorvaneSslOpsAPI::quoteCGIParameter(const std::string& text) {
  return string_to_char_array(SslOpsHelper::escape(text), nullptr);
}

// Matches the new[] in string_to_char_array, so arrays are released by the same module that
// allocated them. Null is allowed, as delete[] ignores it.
void KorvaneSslOpsAPI::KorvaneSslOpsAPI_delete_array(char* array) { delete[] array; }

}  // namespace korvane
