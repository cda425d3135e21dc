// The account's life with the provisioning service: login, account creation
// and its security image, password change and the update advisory.

#include <cstdio>

#include "engine/facade/KorvaneBridges.h"
#include "engine/facade/KorvaneCall.h"
#include "engine/net/TransportUtils.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/SslOpsHelper.h"

namespace korvane {

// A key is dropped only when the text between its first and second colon is exactly "password",
// case included. For "a:password:b" the colons sit at 1 and 10, so the eight characters from 2 are
// compared and the entry goes. "password:b" has one colon and "a:b:password" has type "b", so both
// stay. A leading line feed still counts as part of the scope here; stdMapAsDictionary removes it
// afterwards.
Value Korvane::responseWithoutPasswords(const std::map<std::string, std::string>& reply) {
  std::map<std::string, std::string> kept;
  for (const auto& [key, value] : reply) {
    // Reply keys are "<scope>:<type>:<name>"; the password type carries the
    // decoded secret, which the engine keeps and the application never needs.
    const auto first = key.find(':');
    const auto second = first == std::string::npos ? std::string::npos : key.find(':', first + 1);
    if (second != std::string::npos && key.compare(first + 1, second - first - 1, "password") == 0) continue;
    kept.emplace(key, value);
  }
  return stdMapAsDictionary(kept);
}

void Korvane::setServiceHost(const std::optional<std::string>& provisioningHost,
                             const std::optional<std::string>& caFile,
                             const std::optional<std::string>& reachabilityHost) {
  // Process-wide settings under locks of their own: no engine call, so also
  // allowed from inside an observer.
  if (provisioningHost) SslOpsHelper::setProvisioningHost(*provisioningHost);
  // The three settings are stored one after another, not as a unit, so another thread may briefly
  // see a new provisioning host with the old CA file.
  if (caFile) HttpsClient::setCaFile(*caFile);
  if (reachabilityHost) TransportUtils::setReachabilityHost(*reachabilityHost);
}

bool Korvane::userLogin(const std::string& user, const std::string& password, const Value& auxiliaryData,
                        Value* response, ErrorOut* error) {
  // Checked before `response` is reset, because without an entry object no out-pointer may be
  // touched; engineCall alone would come too late for that.
  if (!api()) return false;
  if (response) *response = Value();
  std::map<std::string, std::string> reply;
  // Stays false when engineCall refuses the call inside an observer or the engine throws.
  // `response` then remains null, which sets it apart from an empty reply.
  bool called = false;
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    // Converted inside the operation, so an exception thrown here is caught by the convention too.
    // Values that are not text are left out.
    auto aux = stdMapFromDictionary(auxiliaryData);
    bool failed = false;
    reply = engine.userLogin(user, password, aux, &failed, err);
    called = true;
    // Operations return true on failure, while engineCall returns true on success, so `failed`
    // goes back as it is.
    return failed;
  });
  // Depends on `called`, not on `ok`: a login the engine turns down still hands its reply to the
  // application.
  if (called && response) *response = responseWithoutPasswords(reply);
  return ok;
}

bool Korvane::accountCreate(const std::string& sessionId, const std::string& securityString,
                            const std::string& userId, const std::string& password, const std::string& emailAddress,
                            bool hasAgreedToEULA, Value* response, ErrorOut* error) {
  if (!api()) return false;
  if (response) *response = Value();
  std::map<std::string, std::string> reply;
  bool called = false;
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    bool failed = false;
    reply = engine.accountCreate2(sessionId, securityString, userId, "", "", "", "1", password, emailAddress,
                                  hasAgreedToEULA, &failed, err);
    // As in userLogin, set once the engine has returned, so a refused account also delivers its
    // reply.
    called = true;
    return failed;
  });
  if (called && response) *response = responseWithoutPasswords(reply);
  return ok;
}

bool Korvane::getSecurityImageURL(Value* response, ErrorOut* error) {
  if (!api()) return false;
  if (response) *response = Value();
  std::map<std::string, std::string> reply;
  bool fetched = false;
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    bool failed = false;
    engine.getSecurityImageUrlEx(&failed, err);
    // Unlike login and account creation, a failed request leaves `response` null, since the reply
    // map is read only after a success.
    if (failed) return true;
    fetched = true;
    // A failure of this second call does not change the result, though text it writes to `err` can
    // still reach `*error` beside a true return.
    reply = engine.getExResponseStringMap(&failed, err);
    return false;  // the image request itself succeeded
  });
  if (fetched && response) *response = responseWithoutPasswords(reply);
  return ok;
}

// No out-pointer besides `error` is involved, so engineCall covers the missing engine and the
// refusal inside an observer by itself.
bool Korvane::changePassword(const std::string& newPassword, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.changePassword(newPassword.c_str(), err, 0); });
}

bool Korvane::getUpdateAdvisoryForVersion(const std::string& version, int& advisory, ErrorOut* availableVersion,
                                          ErrorOut* downloadURL, ErrorOut* releaseNotesURL, ErrorOut* error) {
  if (!api()) return false;
  // Null after the return means the engine call never completed; once it has, each given pointer
  // receives text, even if the engine reported failure.
  for (ErrorOut* out : {availableVersion, downloadURL, releaseNotesURL}) {
    if (out) out->reset();
  }
  // Zeroed so that a buffer the engine leaves alone holds an empty string, not stack contents.
  char available[facade::kLongValueBufferSize] = {};
  char download[facade::kLongValueBufferSize] = {};
  char notes[facade::kLongValueBufferSize] = {};
  bool called = false;
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    bool failed = false;
    // `advisory` is assigned whenever the engine returns, also with `failed` set; otherwise it
    // keeps the caller's value, so check the result first.
    advisory = engine.getKorvaneLibUpdateAdvisory(version.c_str(), available, sizeof available, download,
                                                  sizeof download, notes, sizeof notes, &failed, err);
    called = true;
    return failed;
  });
  if (called) {
    if (availableVersion) *availableVersion = facade::bufferText(available, sizeof available);
    if (downloadURL) *downloadURL = facade::bufferText(download, sizeof download);
    if (releaseNotesURL) *releaseNotesURL = facade::bufferText(notes, sizeof notes);
  }
  return ok;
}

namespace {

// Keeps the order of the array and any duplicates.
KorvaneXML::Contact::GroupList groupList(const Value& groups) {
  KorvaneXML::Contact::GroupList list;
  for (const auto& g : groups.toList()) list.push_back(g.toString());
  return list;
}

}  // namespace

bool Korvane::addContact(const std::string& jid, const std::optional<std::string>& nickName, const Value& groups,
                         const std::optional<std::string>& message, ErrorOut* error, bool inResponseToAddRequest) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    // The engine cannot tell a null nickname or message from an empty one. The 0 after `err` is
    // the primary slot.
    return engine.addContact(jid, nickName.value_or(""), groupList(groups), message.value_or(""), err, 0,
                             inResponseToAddRequest);
  });
}

bool Korvane::updateContact(const std::string& jid, const std::optional<std::string>& nickName, const Value& groups,
                            ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.updateContact(jid, nickName.value_or(""), groupList(groups), err, 0);
  });
}

bool Korvane::removeContact(const std::string& jid, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) { return engine.removeContact(jid, err, 0); });
}

bool Korvane::updateProfile(const Value& profile, const std::string& jid, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    const auto made = profileFromDictionary(profile);
    // An unusable dictionary fails before the engine is called; the text written to `err` becomes
    // `*error`.
    if (!made) {
      std::snprintf(err, facade::kErrorBufferSize, "%s", "the profile dictionary holds no profile");
      return true;
    }
    // The engine gets a bare pointer to a bridge this object owns. It stays valid for a late
    // answer because the engine is destroyed before mBridges.
    return engine.updateProfile(jid, *made, mBridges ? &mBridges->profilePair : nullptr, err, 0);
  });
}

// True means only that the request was accepted; the profile itself comes through the bridge.
bool Korvane::downloadProfile(const std::string& jid, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.downloadProfile(jid, mBridges ? &mBridges->profilePair : nullptr, err, 0);
  });
}

// False is also the answer without an engine, inside an observer or after an exception, and no
// error tells these apart.
bool Korvane::isNonJabberId(const std::string& id) {
  bool answer = false;
  engineCall(nullptr, [&](CKorvaneAPI& engine, char* err) {
    answer = engine.isNonJabberId(id, err, 0);
    return false;
  });
  return answer;
}

Value Korvane::getUniqueNonJabberId() {
  Value id;
  // The id also stays null when the call is refused inside an observer or throws.
  engineCall(nullptr, [&](CKorvaneAPI& engine, char*) {
    id = Value(engine.getUniqueNonJabberId(0));
    return false;
  });
  return id;
}

}  // namespace korvane
