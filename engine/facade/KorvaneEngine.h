#pragma once

// The facade's seam to the engine, and the conversions between the facade's
// values and the engine's types (not part of the facade's interface: the
// application sees Korvane.h, which names none of the engine's types).

#include <memory>
#include <string>

#include "engine/facade/Value.h"
#include "engine/service/KorvaneXML.h"
#include "engine/service/KorvaneXMLContact.h"

namespace korvane {

class CKorvaneAPI;

// What the facade needs of the engine object. makeKorvaneEngine adapts the
// engine's entry object to it; tests give the facade their own (api() null:
// every operation on the entry object then fails as without an engine).
// Threads: any; the facade calls it from its callers' threads.
class KorvaneEngine {
 public:
  virtual ~KorvaneEngine() = default;
  virtual std::string version() = 0;
  // The web-service client of a user-agent slot; null when the slot has none.
  virtual KorvaneXML* getXML(unsigned slot) = 0;
  // The entry object behind this engine, owned by it; null when there is none.
  virtual CKorvaneAPI* api() { return nullptr; }
};

// The engine's entry object made with these names (log, the five slots, the
// primary slot's web-service client). Null when it could not be made.
std::unique_ptr<KorvaneEngine> makeKorvaneEngine(const std::string& applicationName, int partnerId,
                                                 const std::string& referralId, const std::string& version);

// The list's texts in order; other values become empty texts.
KorvaneXML::StringList createStringListFromArray(const Value& array);

// The profile dictionary (KorvaneProfile.cpp).
std::unique_ptr<KorvaneXML::Contact::Profile> profileFromDictionary(const Value& dict);
Value dictionaryFromProfile(const KorvaneXML::Contact::Profile& profile);

}  // namespace korvane
