/*
 * Exchanges requests with the provisioning service, caches the reply to its start request and
 * keeps a store of named properties. exchange() performs one GET or POST and returns a ReplyMap,
 * in which failures also appear as "Success" = "0" with a text. initProxySettings writes the
 * system's proxies into the store, and currentProxy reads them back for the exchanges. Properties
 * with the fetch prefix come from the cached start reply, which may first have to be requested.
 * init() must run before a start request can leave; its state is guarded by funcLock, the
 * properties by a read-write lock of their own.
 */
#include "engine/service/SslOpsHelper.h"

#define VELTO_SUBSYSTEM "SERVICE"
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/Lock.h"
#include "base/Log.h"
#include "engine/core/KorvaneUtilities.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/SystemProxies.h"

namespace korvane {

namespace {

constexpr std::string_view kFetchPrefix = "fetch::";
constexpr std::size_t kErrorBufferSize = 256;
constexpr const char* kDefaultProvisioningHost = "aps.velto5.net";
constexpr const char* kCheckConnection = "Please check your internet connection and try again.";
constexpr const char* kHttpsProxyServer = "network::proxy_https::server";
constexpr const char* kHttpsProxyAuth = "network::proxy_https::authentication";

// Never destroyed: engine threads may still read properties while the process exits.
std::map<std::string, std::string>& propertiesMap() {
  // Created on first use, so the static references below can bind to it during start-up whatever
  // the order of initialisation.
  static auto* map = new std::map<std::string, std::string>;
  return *map;
}

SslOpsHelper::SslOpsLock& propertiesLock() {
  static auto* lock = new SslOpsHelper::SslOpsLock;
  return *lock;
}

constexpr const char* kNotInitialised = "provisioning client not initialised";

bool sInitDone = false;  // guarded by SslOpsHelper's funcLock

base::Mutex gHostMutex;
std::string gProvisioningHost = kDefaultProvisioningHost;  // guarded by gHostMutex

const char* orNull(const char* text) { return text ? text : "(null)"; }

// The proxy of the exchanges, from the store. Takes the store's read lock.
HttpsProxy currentProxy() {
  HttpsProxy proxy;
  char value[512];
  char err[kErrorBufferSize];
  // The store's functions return true on failure, so "!" means found. An empty server is also
  // found: that is what initProxySettings stores when the system names no proxy.
  if (!SslOpsHelper::getPropertyValue(kHttpsProxyServer, value, sizeof value, err)) {
    proxy.server = value;
    if (!SslOpsHelper::getPropertyValue(kHttpsProxyAuth, value, sizeof value, err)) {
      proxy.credentials = value;
    }
    std::memset(value, 0, sizeof value);
  }
  return proxy;
}

ReplyMap failureMap(const std::string& text) { return {{"Success", "0"}, {"Failure", text}}; }

// No answer at all: the caller may try again once the service is back.
ReplyMap noAnswerMap(const std::string& text) {
  ReplyMap map = failureMap(text);
  // The extra key tells a caller that no reply arrived, apart from failures where trying again is
  // not suggested.
  map[SslOpsHelper::kNoAnswerKey] = "1";
  return map;
}

// The proxy is a parameter because getCachedInitResponse calls this under funcLock, where the
// store's lock must not be taken. A non-null body selects POST.
ReplyMap exchange(bool& failed, const std::string& url, bool raw, const char* body, long bodyLength,
                  const HttpsProxy& proxy) {
  DebugLog(<< "getHttpsResponse(): [ called ] raw: " << raw << " post: " << (body != nullptr));
  failed = false;
  if (url.empty()) {
    failed = true;
    ErrLog(<< "empty url recvd!");
    return failureMap("Invalid URI specified!");
  }

  std::string text;
  if (body) {
    // The body ends at bodyLength or at its first zero byte, whichever comes first: "ab\0cd" with
    // length 5 sends two bytes. A length of 0 or less sends an empty body and keeps strnlen from
    // getting a huge limit.
    const size_t limit = bodyLength > 0 ? static_cast<size_t>(bodyLength) : 0;
    const std::string_view bytes(body, strnlen(body, limit));
    const HttpsOutcome out = HttpsClient::post(url, bytes, proxy);
    if (out.kind != HttpsOutcome::Kind::kReply) {
      failed = true;
      const std::string why = out.kind == HttpsOutcome::Kind::kBadUrl ? "bad URL" : out.error;
      ErrLog(<< why);
      return failureMap(why);
    }
    // A UTF-8 reply stays as it is; other bytes are read as Latin-1.
    text = replyBytesToUtf8(textUpToZero(out.body));
  } else {
    const HttpsOutcome out = HttpsClient::get(url, proxy);
    if (out.kind == HttpsOutcome::Kind::kFailed) {
      failed = true;
      ErrLog(<< out.error);
      // A timeout and an unreachable service get the no-answer marker; other causes are logged in
      // detail, but the caller sees the general connection text.
      switch (out.cause) {
        case HttpsOutcome::Cause::kTimedOut: return noAnswerMap(SslOpsHelper::kServiceTimedOut);
        case HttpsOutcome::Cause::kUnreachable: return noAnswerMap(SslOpsHelper::kServiceUnreachable);
        case HttpsOutcome::Cause::kOther: break;
      }
      return failureMap(kCheckConnection);
    }
    if (out.kind == HttpsOutcome::Kind::kReply) {
      // Stricter than the POST branch: bytes that are not UTF-8 fail the request here instead of
      // being converted.
      if (!isValidUtf8(out.body)) {
        failed = true;
        ErrLog(<< "reply is not UTF-8");
        return failureMap(kCheckConnection);
      }
      text = std::string(textUpToZero(out.body));
    }
  }

  if (raw) {
    // The bracketed key marks an unparsed reply. It cannot come from the parser, which removes
    // "[...]" from keys.
    return {{"Success", "1"}, {"[raw https response]", "1"}, {"memory:string:RawResponse", text}};
  }
  // The parser resets failed itself and sets it again for an empty text. A "Success" of "0" sent
  // by the service does not set it, so callers need to look at the map too.
  return SslOpsHelper::parseResponseToStringMap(text.c_str(), failed);
}

}  // namespace

// Bound to the same objects that the functions above return, so access through either name needs
// the same lock.
std::map<std::string, std::string>& SslOpsHelper::mApiPropertiesMap = propertiesMap();
SslOpsHelper::SslOpsLock& SslOpsHelper::mApiPropertiesRwMutex = propertiesLock();

int SslOpsHelper::mZoneId = 0;
int SslOpsHelper::mPartnerId = 0;
std::string SslOpsHelper::mReferralId;
std::string SslOpsHelper::mApsVersion;
std::string SslOpsHelper::mUniqueId;
std::string SslOpsHelper::mUniqueId2;
std::string SslOpsHelper::mCredentials;
ReplyMap SslOpsHelper::mInitResponseMapBuffer;

base::RecursiveMutex& SslOpsHelper::funcLock() {
  // Recursive because init() holds it while calling the identifier functions, which lock it again.
  static auto* lock = new base::RecursiveMutex;
  return *lock;
}

// --- transport and reply format ---

ReplyMap SslOpsHelper::getHttpsResponse(bool& failed, const std::string& url, bool raw,
                                        const char* body, long bodyLength) {
  return exchange(failed, url, raw, body, bodyLength, currentProxy());
}

ReplyMap SslOpsHelper::parseResponseToStringMap(const char* text, bool& failed) {
  failed = false;
  if (!text || !*text) {
    failed = true;
    ErrLog(<< "buffer recvd is null or empty!");
    return failureMap("buffer recvd is null or empty!");
  }
  DebugLog(<< "parsing ...");
  bool outOfMemory = false;
  ReplyMap map = parseReplyText(text, &outOfMemory);
  // Not treated as a failure: failed stays false and the pairs completed so far are returned.
  if (outOfMemory) ErrLog(<< "out of memory!");
  return map;
}

// Returns true on failure and then leaves value untouched. An empty map counts as a failure with
// its own text, which is how getCachedInitResponse sees a cache that was not filled yet.
bool SslOpsHelper::getValueFromStringMap(const ReplyMap& map, const std::string& key,
                                         std::string& value, char* err) {
  DebugLog(<< "called for " << key);
  if (map.empty()) {
    writeErrorText(err, "Parameter 1 to getValueFromCStrMap() is empty!");
    return true;
  }
  const auto it = map.find(key);
  if (it == map.end()) {
    writeErrorText(err, "Oops! error. could not find a value for key (2)");
    return true;
  }
  value = it->second;
  return false;
}

std::string SslOpsHelper::escape(const std::string& text) { return escapeReplyValue(text); }

std::string SslOpsHelper::unescape(const std::string& text) { return unescapeReplyValue(text); }

// --- init request and its cache ---

void SslOpsHelper::setProvisioningHost(const std::string& host) {
  base::Lock lock(gHostMutex);
  // Counts from the next URL that is built; a start reply already cached stays until init() clears
  // it.
  gProvisioningHost = host;
}

std::string SslOpsHelper::provisioningHost() {
  base::Lock lock(gHostMutex);
  return gProvisioningHost;
}

std::string SslOpsHelper::initUrl() {
  return "https://" + provisioningHost() + "/dll/app?class=DLL;proc=start";
}

bool SslOpsHelper::init(int zoneId, int partnerId, const std::string& referralId,
                        const std::string& apsVersion) {
  base::RecursiveLock lock(funcLock());
  mZoneId = zoneId;
  mPartnerId = partnerId;
  mApsVersion = apsVersion;
  mReferralId = referralId;
  // V1 must come before V2, which falls back to it. A non-empty identifier is kept, so a repeated
  // init() reuses the first one.
  mUniqueId = getUniqueDeviceIdentifierV1();
  mUniqueId2 = getUniqueDeviceIdentifierV2();
  sInitDone = true;
  // Starts with ";" because it is appended to initUrl(). init(1, 2, "a;b", "5") begins
  // ";ZoneID=1;PartnerID=2;ReferralID=a%3Bb;ApsVersion=5"; escaping keeps the referral from adding
  // a parameter.
  mCredentials = ";ZoneID=" + escape(std::to_string(mZoneId)) +
                 ";PartnerID=" + escape(std::to_string(mPartnerId)) +
                 ";ReferralID=" + escape(mReferralId) + ";ApsVersion=" + escape(mApsVersion) +
                 ";UniqueID=" + mUniqueId + ";UniqueID2=" + mUniqueId2;
  // A cached reply was fetched with the previous credentials, so the next reader must ask again.
  if (!mInitResponseMapBuffer.empty()) {
    DebugLog(<< "mInitResponseMapBuffer size is: " << mInitResponseMapBuffer.size() << " clear it!");
    mInitResponseMapBuffer.clear();
    DebugLog(<< "mInitResponseMapBuffer size is: " << mInitResponseMapBuffer.size() << " cleared!");
  }
  // False means success, as in the other bool functions here.
  return false;
}

// Bypasses the cache in both directions. The URL is copied under funcLock and the lock released
// before the exchange, so this function does not hold others up while it waits for the network.
ReplyMap SslOpsHelper::getInitResponse() {
  const HttpsProxy proxy = currentProxy();
  std::string url;
  {
    base::RecursiveLock lock(funcLock());
    if (!sInitDone) return failureMap(kNotInitialised);
    url = initUrl() + mCredentials;
  }
  bool failed = false;
  return exchange(failed, url, false, nullptr, 0, proxy);
}

std::map<std::string, std::string> SslOpsHelper::getCachedInitResponse() {
  // Read before funcLock: the store's lock is never taken under it.
  const HttpsProxy proxy = currentProxy();
  base::RecursiveLock lock(funcLock());
  std::string success;
  char err[kErrorBufferSize] = {};
  const bool missing = getValueFromStringMap(mInitResponseMapBuffer, "Success", success, err);
  // Only a reply with a "Success" other than "0" is served from the cache. A stored failure
  // carries "0", so the next call tries again.
  if (!missing && success != "0") return mInitResponseMapBuffer;
  if (missing) ErrLog(<< err);
  DebugLog(<< "getInitResponse ... ");
  if (!sInitDone) {
    // Nothing to name ourselves with yet: no request leaves before init.
    mInitResponseMapBuffer = failureMap(kNotInitialised);
    return mInitResponseMapBuffer;
  }
  bool failed = false;
  // funcLock stays held during the request: callers arriving meanwhile wait and then find the
  // finished reply instead of sending their own.
  mInitResponseMapBuffer = exchange(failed, initUrl() + mCredentials, false, nullptr, 0, proxy);
  return mInitResponseMapBuffer;
}

// --- device identifiers ---

std::string SslOpsHelper::getUniqueDeviceIdentifierV1() {
  DebugLog(<< "[called]");
  {
    base::RecursiveLock lock(funcLock());
    if (!mUniqueId.empty()) return mUniqueId;
  }
  // Room for twelve characters and the closing zero; zero-filled, so it reads as an empty string
  // if nothing is written.
  char buffer[13] = {};
  MacGetUniqueIdentifier(buffer, sizeof buffer);
  return buffer;
}

std::string SslOpsHelper::getUniqueDeviceIdentifierV2() {
  DebugLog(<< "[called]");
  {
    base::RecursiveLock lock(funcLock());
    if (!mUniqueId2.empty()) return mUniqueId2;
  }
  return getUniqueDeviceIdentifierV1();
}

std::string SslOpsHelper::getUniqueDeviceIdentifier() {
  DebugLog(<< "[called]");
  return getUniqueDeviceIdentifierV1();
}

// --- system proxies ---

void SslOpsHelper::initProxySettings() {
  const std::optional<SystemProxySettings> settings = copySystemProxies();
  struct Kind {
    const char* enableKey;
    const char* hostKey;
    const char* portKey;
    const char* serverProperty;
    const char* authProperty;
  };
  static constexpr Kind kKinds[] = {
      {kProxiesHTTPEnable, kProxiesHTTPProxy, kProxiesHTTPPort, "network::proxy_http::server",
       "network::proxy_http::authentication"},
      {kProxiesHTTPSEnable, kProxiesHTTPSProxy, kProxiesHTTPSPort, "network::proxy_https::server",
       "network::proxy_https::authentication"},
  };
  for (const Kind& kind : kKinds) {
    char host[1024];
    char credentials[1024];
    uint16_t port = 0;
    // Without system settings the first test already succeeds, so the properties of both kinds are
    // emptied.
    if (!settings || !getProxyHostAndPortFromMacProxies(*settings, kind.enableKey, kind.hostKey, kind.portKey,
                                                        host, sizeof host, &port, credentials,
                                                        sizeof credentials)) {
      // A proxy the system no longer names is no longer used, nor its credentials.
      setPropertyValue(kind.serverProperty, "", nullptr);
      setPropertyValue(kind.authProperty, "", nullptr);
      continue;
    }
    // An IPv6 literal keeps its brackets so that host and port stay apart.
    const bool v6 = std::strchr(host, ':') != nullptr;
    // "proxy" with port 3128 gives "proxy:3128"; "::1" with port 8080 gives "[::1]:8080".
    const std::string server =
        (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
    setPropertyValue(kind.serverProperty, server.c_str(), nullptr);
    setPropertyValue(kind.authProperty, credentials, nullptr);
    std::memset(credentials, 0, sizeof credentials);
  }
}

// --- property store ---

bool SslOpsHelper::isSecretKey(std::string_view key) {
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Deliberately broad: hiding a harmless value costs nothing, logging a secret does.
  static constexpr std::string_view kMarkers[] = {"auth", "password", "passwd", "pwd", "secret",
                                                  "credential", "key", "token"};
  // A plain substring search: "network::proxy_https::authentication" matches through "auth", and a
  // harmless word such as "monkey" through "key".
  for (std::string_view marker : kMarkers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

bool SslOpsHelper::setPropertyValue(const char* key, const char* value, char* err) {
  DebugLog(<< "setPropertyValue(): [ called ]");
  if (!key || !value) {
    writeErrorText(err, "invalid null args!");
    ErrLog(<< "setPropertyValue(): invalid null args!");
    return true;
  }
  // The timeout takes effect at once, besides being stored. "30" sets 30 seconds; "30s" and "0"
  // are refused with a warning and pass 0, and an empty value passes 0 without one. The text is
  // stored as given in each case.
  if (std::string_view(key) == kTimeoutProperty) {
    char* end = nullptr;
    const long seconds = std::strtol(value, &end, 10);
    const bool valid = *value && end && *end == '\0' && seconds >= 1;
    if (!valid && *value) WarningLog(<< "setPropertyValue(): " << key << " needs seconds from 1; default used");
    HttpsClient::setTimeoutSeconds(valid ? seconds : 0);
  }
  // Taken after the timeout has been handed over, so the lock covers nothing but the map.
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
    // May send a request and block until it is answered. The reply is searched with the full key,
    // prefix included.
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
    // A missing property leaves an empty string in the buffer, whereas the too-small case below
    // leaves the buffer as it was.
    if (size > 0) value[0] = '\0';
    writeErrorText(err, "property not found");
    return true;
  }
  // Equality fails too, since the closing zero needs a place: 511 characters fit into 512 bytes,
  // 512 do not. A size of 0 therefore fails as well.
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
