#include "engine/facade/Korvane.h"

#include <cstring>
#include <exception>

#include "base/Log.h"
#include "engine/api/KorvaneAPI.h"

namespace korvane {

namespace {

constexpr size_t kErrorBufferSize = 256;
constexpr size_t kValueBufferSize = 256;
// The entry object's version text until it reports its own.
constexpr const char* kEngineVersion = "2.0.02";

// The entry object and, until its slots hold one, the primary slot's
// web-service client.
class EntryObjectEngine : public KorvaneEngine {
 public:
  EntryObjectEngine() : mApi(std::make_unique<CKorvaneAPI>()), mXml(std::make_unique<KorvaneXML>()) {}
  const char* version() const override { return kEngineVersion; }
  KorvaneXML* getXML(unsigned slot) override { return slot == 0 ? mXml.get() : nullptr; }

 private:
  std::unique_ptr<CKorvaneAPI> mApi;
  std::unique_ptr<KorvaneXML> mXml;
};

std::string bufferText(const char* buffer, size_t size) { return std::string(buffer, strnlen(buffer, size)); }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<KorvaneEngine> makeKorvaneEngine(const std::string& /*applicationName*/, int /*partnerId*/,
                                                 const std::string& /*referralId*/, const std::string& /*version*/) {
  try {
    return std::make_unique<EntryObjectEngine>();
  } catch (...) {
    return nullptr;
  }
}

Korvane::Korvane(const std::string& applicationName, const std::string& version, int partnerId,
                 const std::string& referralId)
    : mEngine(makeKorvaneEngine(applicationName, partnerId, referralId, version)) {}

Korvane::Korvane(std::unique_ptr<KorvaneEngine> engine) : mEngine(std::move(engine)) {}

Korvane::~Korvane() = default;

template <typename Op>
bool Korvane::convention(ErrorOut* error, Op&& op) {
  if (!mEngine) return false;
  if (error) error->reset();
  try {
    char err[kErrorBufferSize] = {};
    const bool failed = op(err);
    if (error) *error = bufferText(err, sizeof err);
    return !failed;
  } catch (...) {
    if (error) error->reset();
    return false;
  }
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
  if (!mEngine) return nullptr;
  try {
    return mEngine->getXML(0);
  } catch (...) {
    return nullptr;
  }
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
    if (!k.empty() && k.front() == '\n') k.remove_prefix(1);
    out.set(k, value);
  }
  return out;
}

std::map<std::string, std::string> Korvane::stdMapFromDictionary(const Value& dict) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : dict.toDict()) {
    if (value.isString()) out.emplace(key, value.toString());
  }
  return out;
}

Value Korvane::stdMapStringForKey(const std::string& key, const std::map<std::string, std::string>& map) {
  auto it = map.find(key);
  return it == map.end() ? Value() : Value(it->second);
}

KorvaneXML::StringList Korvane::createStringListFromArray(const Value& array) {
  KorvaneXML::StringList list;
  for (const auto& v : array.toList()) list.AddString(v.toString());
  return list;
}

bool Korvane::getPropertyValue(const std::string& key, ErrorOut* value, ErrorOut* error) {
  if (!mEngine) return false;
  char buffer[kValueBufferSize] = {};
  const bool ok = convention(error, [&](char* err) {
    return CKorvaneAPI::getPropertyValue(key.c_str(), buffer, sizeof buffer, err);
  });
  if (value) *value = bufferText(buffer, sizeof buffer);
  return ok;
}

bool Korvane::setPropertyValue(const std::string& key, const std::string& value, ErrorOut* error) {
  return convention(error, [&](char* err) { return CKorvaneAPI::setPropertyValue(key.c_str(), value.c_str(), err); });
}

}  // namespace korvane
