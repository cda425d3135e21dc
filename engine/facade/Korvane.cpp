/*
 * Wraps the engine for the application: it owns the engine object and the listener bridges, and
 * converts between the engine's C-style buffers and the facade's value types. Construction makes
 * the engine, points the bridges at this facade and registers them; if making or registering
 * fails, the facade stays without an engine. Queries on such a facade then give an empty value,
 * null or false instead of throwing. Engine operations that return true on failure run inside
 * convention or engineCall, which also supply their error buffer. The remaining helpers split and
 * join user ids and convert maps and lists.
 */
#include "engine/facade/Korvane.h"

#define VELTO_SUBSYSTEM "GENERAL"

#include <cctype>

#include "base/Log.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/facade/KorvaneBridges.h"
#include "engine/facade/KorvaneCall.h"

namespace korvane {

namespace {

// The engine's entry object, made with the facade's names.
class EntryObjectEngine : public KorvaneEngine {
 public:
  EntryObjectEngine(const std::string& applicationName, int partnerId, const std::string& referralId,
                    const std::string& version)
      : mApi(std::make_unique<CKorvaneAPI>(applicationName.c_str(), static_cast<unsigned>(partnerId),
                                           referralId.c_str(), version.c_str(), nullptr, 0)) {}
  std::string version() override { return mApi->version(); }
  KorvaneXML* getXML(unsigned slot) override { return mApi->getXML(slot); }
  CKorvaneAPI* api() override { return mApi.get(); }

 private:
  // Owns the entry object; the pointers handed out by api() are valid only as long as this engine
  // lives.
  std::unique_ptr<CKorvaneAPI> mApi;
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // The casts matter: tolower is undefined for negative char values, which bytes of non-ASCII
    // text can be.
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<KorvaneEngine> makeKorvaneEngine(const std::string& applicationName, int partnerId,
                                                 const std::string& referralId, const std::string& version) {
  // The entry object's constructor may throw. The facade's constructor takes the null result as
  // "no engine", so nothing escapes to the application.
  try {
    return std::make_unique<EntryObjectEngine>(applicationName, partnerId, referralId, version);
  } catch (...) {
    ErrLog(<< "facade: the engine object could not be made");
    return nullptr;
  }
}

Korvane::Korvane(const std::string& applicationName, const std::string& version, int partnerId,
                 const std::string& referralId)
    : Korvane(makeKorvaneEngine(applicationName, partnerId, referralId, version)) {}

Korvane::Korvane(std::unique_ptr<KorvaneEngine> engine) {
  if (!engine) return;
  try {
    auto bridges = std::make_unique<KorvaneBridges>();
    // Set before registering, because an event can arrive on another thread as soon as a bridge is
    // registered.
    bridges->setFacade(this);
    // An engine without an entry object is accepted; its bridges exist but are not registered
    // here.
    if (CKorvaneAPI* entry = engine->api()) bridges->registerWith(*entry);
    mBridges = std::move(bridges);
    mEngine = std::move(engine);
  } catch (...) {
    ErrLog(<< "facade: the listener bridges could not be registered");
    // The engine goes before the bridges it may hold.
    engine.reset();
    mBridges.reset();
  }
}

Korvane::~Korvane() {
  // The engine goes first: it may still call the registered bridges until it is gone, so they have
  // to outlive it.
  mEngine.reset();
  mBridges.reset();
}

Value Korvane::version() const {
  if (!mEngine) return Value();
  try {
    return Value(mEngine->version());
  } catch (...) {
    return Value();
  }
}

KorvaneXML* Korvane::webClient() const {
  // Null does not only mean a missing engine: during a notification the client is withheld as
  // well, so callers must check each time.
  if (!mEngine || insideNotification()) return nullptr;
  try {
    return mEngine->getXML(0);
  } catch (...) {
    return nullptr;
  }
}

CKorvaneAPI* Korvane::api() const {
  if (!mEngine) return nullptr;
  try {
    return mEngine->api();
  } catch (...) {
    return nullptr;
  }
}

KorvaneNetworkEventsListener* Korvane::networkEventsBridge() const {
  // Points into mBridges, so it must not be used after the facade is destroyed.
  return mBridges ? &mBridges->networkEvents : nullptr;
}

Value Korvane::parseUserID(std::string_view id) {
  for (std::string_view prefix : {"sip:", "xmpp:", "jabber:", "jid:"}) {
    if (startsWithNoCase(id, prefix)) {
      id.remove_prefix(prefix.size());
      break;
    }
  }
  Value out;
  const size_t at = id.find('@');
  if (at == std::string_view::npos) {
    out.set("user", std::string(id)).set("domain", "");
  } else {
    out.set("user", std::string(id.substr(0, at))).set("domain", std::string(id.substr(at + 1)));
  }
  return out;
}

// Does not check its parts: an empty domain gives "alice@", and a prefix removed by parseUserID is
// not put back.
std::string Korvane::userIdForUser(std::string_view user, std::string_view domain) {
  std::string out(user);
  out += '@';
  out += domain;
  return out;
}

Value Korvane::stdMapAsDictionary(const std::map<std::string, std::string>& map) {
  Value out = Value::Dict();
  for (const auto& [key, value] : map) {
    std::string_view k = key;
    // One leading newline is dropped from a key, so "\nstatus" is stored as "status"; the value is
    // kept as it is.
    if (!k.empty() && k.front() == '\n') k.remove_prefix(1);
    out.set(k, value);
  }
  return out;
}

std::map<std::string, std::string> Korvane::stdMapFromDictionary(const Value& dict) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : dict.toDict()) {
    // Entries whose value is not a string are left out, not converted, so a round trip can lose
    // them.
    if (value.isString()) out.emplace(key, value.toString());
  }
  return out;
}

Value Korvane::stdMapStringForKey(const std::string& key, const std::map<std::string, std::string>& map) {
  auto it = map.find(key);
  // An empty Value means the key is absent; a key that is present with empty text gives a Value
  // holding that text.
  return it == map.end() ? Value() : Value(it->second);
}

KorvaneXML::StringList createStringListFromArray(const Value& array) {
  KorvaneXML::StringList list;
  // Each element is added through toString, without the string test that stdMapFromDictionary
  // makes, so the list has one entry per element.
  for (const auto& v : array.toList()) list.AddString(v.toString());
  return list;
}

std::vector<std::string> Korvane::stringVectorFromArray(const Value& array) {
  std::vector<std::string> out;
  for (const auto& v : array.toList()) out.push_back(v.toString());
  return out;
}

bool Korvane::getPropertyValue(const std::string& key, ErrorOut* value, ErrorOut* error) {
  if (!mEngine) return false;
  return convention(error, [&](char* err) {
    // Zeroed first, so the text read below is defined even if the call fails without writing to
    // it.
    char buffer[facade::kValueBufferSize] = {};
    const bool failed = CKorvaneAPI::getPropertyValue(key.c_str(), buffer, sizeof buffer, err);
    // Stored before the result is looked at, so the caller's value is overwritten on failure too.
    if (value) *value = facade::bufferText(buffer, sizeof buffer);
    return failed;
  });
}

bool Korvane::setPropertyValue(const std::string& key, const std::string& value, ErrorOut* error) {
  return convention(error, [&](char* err) { return CKorvaneAPI::setPropertyValue(key.c_str(), value.c_str(), err); });
}

bool Korvane::getLocationServiceValue(const std::string& key, ErrorOut* value, unsigned userAgentId,
                                      ErrorOut* error) {
  // The lambda returns the engine's own result, where true means failure, as in getPropertyValue.
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    char buffer[facade::kValueBufferSize] = {};
    const bool failed = engine.lbsGetValue(key.c_str(), buffer, sizeof buffer, err, userAgentId, nullptr);
    if (value) *value = facade::bufferText(buffer, sizeof buffer);
    return failed;
  });
}

}  // namespace korvane
