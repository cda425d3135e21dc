// Login and account operations of the engine object.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/api/KorvaneAPI.h"

#define VELTO_SUBSYSTEM "TEST"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/api/KorvaneAPIDataEncap.h"
#include "engine/api/KorvaneAPIOperation.h"
#include "engine/api/UserAgentThreads.h"
#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/service/KorvaneXML.h"
#include "engine/service/KorvaneXMLResponse.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/Profile.h"

namespace korvane {

namespace {

using StringMap = std::map<std::string, std::string>;

// failed may be null, as in the operations that report through their return value. The flag is
// only ever set here, so callers that have one clear it before their first check.
void fail(bool* failed, char* err, const char* text) {
  if (failed) *failed = true;
  writeErr(err, text);
  ErrLog(<< text);
}

// Strips the space character only; tabs and line ends stay. For " bob " first is 1 and the last
// non-space is 3, giving 3 - 1 + 1 = 3 characters, "bob". Text made of spaces alone gives an empty
// string.
std::string trimSpaces(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

// Checks the input, exchanges it with the service, then stores the web-service address and token
// in slot 0 and opens the web session with them. The returned map is the service's reply, or a
// small one built here when spaces are refused. Callers should judge by failed, as a reply can
// come back with it set.
StringMap CKorvaneAPI::userLogin(std::string user, std::string password, StringMap& auxData, bool* failed,
                                 char* err) {
  KORV_OPERATION_LOCK();
  DebugLog(<< "userLogin(): [called]");
  bool localFailed = false;
  // The steps below read *failed to decide whether to go on, so a caller's null is replaced by a
  // local flag.
  if (!failed) failed = &localFailed;
  *failed = false;
  StringMap result;
  KorvaneAPIDataEncap* primary = slot(0);
  // This check and the next both run, so when both fail the message about the empty name or
  // password is the last one written to err.
  if (!KorvaneSslOpsAPI::initialized()) fail(failed, err, "you must call init() before calling userLogin()");
  if (user.empty() || password.empty()) fail(failed, err, "username or password cannot be empty!");
  if (!*failed) {
    // Surrounding spaces are refused, not removed: "bob " trims to 3 characters against 4 and
    // fails. The same test catches a name made only of spaces, which trims to 0.
    if (trimSpaces(user).size() < user.size()) {
      fail(failed, err, "Username contains leading or trailing spaces");
      result.emplace("Success", "0");
      result.emplace("Failure", "Username contains leading or trailing spaces");
    }
    if (trimSpaces(password).size() < password.size()) {
      fail(failed, err, "Password contains leading or trailing spaces");
      result.emplace("Success", "0");
      // When both values have spaces, emplace keeps the entries already there: the map's "Failure"
      // names the username, while err was last written for the password.
      result.emplace("Failure", "Password contains leading or trailing spaces");
    }
  }
  if (*failed) return result;
  result = KorvaneSslOpsAPI::userLogin(user, password, auxData, failed, err);
  // A failed exchange already says what happened (time-out, unreachable, ...),
  // a refusal says it in its "Failure"; otherwise an accepted reply without the
  // web-service values is incomplete.
  constexpr const char* kIncomplete = "The service's login reply is incomplete. Please try again.";
  auto directory = result.find("registry:string:listApisURL");
  if (directory == result.end()) {
    auto success = result.find("Success");
    auto refusal = result.find("Failure");
    // A refusal needs "Success" present and not "1", plus a "Failure" text, which then becomes the
    // error. Otherwise a message already left by a failed exchange is kept, and the
    // incomplete-reply text is used only if nothing has failed yet or err is null or empty.
    if (success != result.end() && success->second != "1" && refusal != result.end() && !refusal->second.empty()) {
      fail(failed, err, refusal->second.c_str());
    } else if (!*failed || !err || !*err) {
      fail(failed, err, kIncomplete);
    }
    return result;
  }
  auto token = result.find("memory:string:XMLLoginToken");
  // From here on, *failed being false implies that token was found, which is what allows
  // token->second to be read below.
  if (!*failed && token == result.end()) fail(failed, err, kIncomplete);
  if (primary) {
    base::WriteLock lock(primary->mValuesLock);
    // The address is kept even if the exchange failed, but the token only after a success, so a
    // failed login leaves the previous token in place.
    primary->mWebServiceDirectoryUrl = directory->second;
    if (!*failed) primary->mWebServiceToken = token->second;
  }
  // The web operations (the facade's, the profile queue's) use this session.
  if (!*failed && primary && primary->mXml) {
    *failed = primary->mXml->Initialize(directory->second, token->second, err, "2.100");
  }
  return result;
}

// Runs userLogin with the auxiliary data gathered in slot 0 and keeps the reply there for
// getExResponseStringMap and getExResponseValueForKey. Null arguments return early, leaving both
// the stored reply and the auxiliary data as they were.
void CKorvaneAPI::userLoginEx(const char* user, const char* password, bool* failed, char* err) {
  KORV_OPERATION_LOCK();
  bool localFailed = false;
  if (!failed) failed = &localFailed;
  *failed = false;
  KorvaneAPIDataEncap* primary = slot(0);
  if (!user || !password || !primary) {
    fail(failed, err, "username or password cannot be empty!");
    return;
  }
  StringMap aux;
  {
    // Copied so that mLoginLock is not held during the exchange with the service.
    base::ReadLock lock(primary->mLoginLock);
    aux = primary->mLoginAuxData;
  }
  // userLogin takes the operation lock again on this thread, so that lock has to be one its holder
  // can re-enter.
  StringMap reply = userLogin(user, password, aux, failed, err);
  {
    base::WriteLock lock(primary->mLoginLock);
    // The reply is stored after a failure too, so its "Failure" text can be fetched; the auxiliary
    // data is used up by one attempt either way.
    primary->mLoginResponseMap = std::move(reply);
    primary->mLoginAuxData.clear();
  }
}

void CKorvaneAPI::setExUserLoginAuxileryData(const char* key, const char* value) {
  KorvaneAPIDataEncap* primary = slot(0);
  if (!key || !value || !primary) return;
  base::WriteLock lock(primary->mLoginLock);
  // emplace does not overwrite: a second value for the same key is ignored until userLoginEx has
  // cleared the map.
  primary->mLoginAuxData.emplace(key, value);
}

// Here true means logged in, the opposite of operations such as changePassword that return true on
// failure. The slot number plays no part.
bool CKorvaneAPI::isAPSLoginResponseOK(unsigned /*uaId*/, char* err) {
  if (KorvaneSslOpsAPI::isLoggedIn()) return true;
  if (err) {
    std::snprintf(err, kErrSize, "%s", "you must login (and start primary user agent) before calling startUaEx()");
  }
  return false;
}

void CKorvaneAPI::setCallingAppVersion(const char* version) {
  if (version) KorvaneSslOpsAPI::setCallingAppVersion(version);
}

// KORV_UPDATE_NONE is also the result when the arguments are refused, so a caller has to look at
// failed before taking it as "no update".
int CKorvaneAPI::getKorvaneLibUpdateAdvisory(const char* version, char* availableVersion,
                                             unsigned availableVersionSize, char* downloadUrl,
                                             unsigned downloadUrlSize, char* featuresUrl, unsigned featuresUrlSize,
                                             bool* failed, char* err) {
  KORV_OPERATION_LOCK();
  if (failed) *failed = false;
  if (!KorvaneSslOpsAPI::initialized()) {
    fail(failed, err, "you must call init() before calling getKorvaneLibUpdateAdvisory()");
    return KORV_UPDATE_NONE;
  }
  if (!version || !availableVersion || !downloadUrl || !featuresUrl) {
    fail(failed, err, "args cannot be null.");
    return KORV_UPDATE_NONE;
  }
  return KorvaneSslOpsAPI::getKorvaneLibUpdateAdvisory(version, availableVersion, availableVersionSize,
                                                       downloadUrl, downloadUrlSize, featuresUrl, featuresUrlSize,
                                                       failed, err);
}

StringMap CKorvaneAPI::getSecurityImageUrl(bool* failed, char* err) {
  KORV_OPERATION_LOCK();
  if (failed) *failed = false;
  if (!KorvaneSslOpsAPI::initialized()) {
    fail(failed, err, "you must call init() before calling getSecurityImageUrl()");
    return {};
  }
  return KorvaneSslOpsAPI::getSecurityImageUrl(failed, err);
}

void CKorvaneAPI::getSecurityImageUrlEx(bool* failed, char* err) {
  KORV_OPERATION_LOCK();
  StringMap reply = getSecurityImageUrl(failed, err);
  // The reply replaces the stored one even when the request failed; a call made before init()
  // therefore leaves an empty map.
  if (KorvaneAPIDataEncap* primary = slot(0)) {
    base::WriteLock lock(primary->mLoginLock);
    primary->mLoginResponseMap = std::move(reply);
  }
}

StringMap CKorvaneAPI::accountCreate2(std::string sessionId, std::string securityString, std::string userName,
                                      std::string firstName, std::string lastName, std::string address,
                                      std::string countryId, std::string password, std::string email,
                                      bool eulaAccepted, bool* failed, char* err) {
  KORV_OPERATION_LOCK();
  if (failed) *failed = false;
  if (!KorvaneSslOpsAPI::initialized()) {
    fail(failed, err, "you must call init() before calling accountCreate()");
    return {};
  }
  return KorvaneSslOpsAPI::accountCreate2(sessionId, securityString, userName, firstName, lastName, address,
                                          countryId, password, "", "", email, eulaAccepted, failed, err);
}

void CKorvaneAPI::accountCreateEx2(const char* sessionId, const char* securityString, const char* userName,
                                   const char* firstName, const char* lastName, const char* address,
                                   const char* countryId, const char* password, const char* email,
                                   bool eulaAccepted, bool* failed, char* err) {
  KORV_OPERATION_LOCK();
  if (failed) *failed = false;
  // Checked before the call below, because building a std::string from a null pointer is
  // undefined.
  if (!sessionId || !securityString || !userName || !firstName || !lastName || !address || !countryId ||
      !password || !email) {
    fail(failed, err, "args cannot be null. set to empty string if optional");
    return;
  }
  StringMap reply = accountCreate2(sessionId, securityString, userName, firstName, lastName, address, countryId,
                                   password, email, eulaAccepted, failed, err);
  if (KorvaneAPIDataEncap* primary = slot(0)) {
    base::WriteLock lock(primary->mLoginLock);
    primary->mLoginResponseMap = std::move(reply);
  }
}

// Hands out a copy made under the read lock, so a later login cannot change the map while the
// caller reads it. An empty map can also mean that nothing has been stored yet; failed and err are
// not touched.
StringMap CKorvaneAPI::getExResponseStringMap(bool* /*failed*/, char* /*err*/) {
  KORV_OPERATION_LOCK();
  KorvaneAPIDataEncap* primary = slot(0);
  if (!primary) return {};
  base::ReadLock lock(primary->mLoginLock);
  return primary->mLoginResponseMap;
}

bool CKorvaneAPI::getExResponseValueForKey(const char* key, char* value, unsigned long size, char* err) {
  KORV_OPERATION_LOCK();
  if (!key || !value) {
    fail(nullptr, err, "args cannot be null.");
    return true;
  }
  if (size == 0) {
    fail(nullptr, err, "value buffer too small!");
    return true;
  }
  KorvaneAPIDataEncap* primary = slot(0);
  std::string found;
  {
    if (!primary) {
      fail(nullptr, err, "Oops! error. could not find a value for key");
      return true;
    }
    base::ReadLock lock(primary->mLoginLock);
    auto it = primary->mLoginResponseMap.find(key);
    if (it == primary->mLoginResponseMap.end()) {
      fail(nullptr, err, "Oops! error. could not find a value for key");
      return true;
    }
    // Copied out so that the length check and the write to the caller's buffer run without
    // mLoginLock.
    found = it->second;
  }
  // Room for the terminator is needed too: a value of 4 characters is refused with a size of 4 and
  // fits with 5. Nothing is cut short, and value is not written on failure.
  if (size <= found.size()) {
    fail(nullptr, err, "value does not have sufficient space to store value!");
    return true;
  }
  std::memcpy(value, found.c_str(), found.size() + 1);
  return false;
}

// Changes the password at the web service first, then in slot 0, then in the running SIP profile.
// If the service refuses, the method returns before the local steps, so the old credential stays
// in use. A credentialOnly other than 0 skips the service and updates only the local copies.
bool CKorvaneAPI::changePassword(const char* newPassword, char* err, unsigned int credentialOnly) {
  if (err) std::memset(err, 0, kErrSize);
  KORV_OPERATION_LOCK();
  DebugLog(<< "changePassword(): [called]");
  KorvaneAPIDataEncap* primary = slot(0);
  if (!newPassword || !*newPassword || !primary) {
    fail(nullptr, err, "Could not execute change of password");
    return true;
  }
  // Kept exactly as typed: the next login and digest must match it.
  const std::string password = newPassword;
  if (credentialOnly == 0) {
    if (!primary->mXml) {
      fail(nullptr, err, "Could not execute change of password");
      return true;
    }
    std::unique_ptr<KorvaneXML::Response> response = primary->mXml->ChangePassword(password);
    if (!response) {
      fail(nullptr, err, "Could not execute change of password");
      return true;
    }
    if (response->error_code != 0) {
      if (err) std::snprintf(err, kErrSize, "%s", response->message.c_str());
      ErrLog(<< "changePassword(): " << response->message);
      return true;
    }
  }
  std::string realm, user;
  {
    base::WriteLock lock(primary->mValuesLock);
    primary->mPassword = password;
    // Realm and user are copied so that mValuesLock is released before the dialog thread is
    // joined; a callback waiting for that lock would otherwise keep the join from ending.
    realm = primary->mRealm;
    user = primary->mUserName;
  }
  if (primary->mDum && primary->mUacThreadRunner) {
    // No dialog callback of the slot runs while the credential changes.
    UACThreadRunner& runner = *primary->mUacThreadRunner;
    runner.shutdown();
    runner.join();
    // Reset after the join and before run(): cleared earlier, the old thread could miss its stop;
    // left set, the new one would see a stop already requested.
    runner.resetShutdownFlag();
    if (std::shared_ptr<sip::MasterProfile> profile = primary->mDum->getMasterProfile()) {
      profile->setDigestCredential(realm, user, password);
    }
    runner.run();
  }
  DebugLog(<< "changePassword(): [returning] false");
  return false;
}

}  // namespace korvane
