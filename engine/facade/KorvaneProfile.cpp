// The profile dictionary: conversions between it and the engine's profile.

#include "engine/facade/KorvaneEngine.h"
#include "engine/facade/WebResult.h"
#include "engine/service/KorvaneXMLContact.h"

namespace korvane {

namespace {

using Profile = KorvaneXML::Contact::Profile;

// A missing or null key leaves the field at its default. Any other value is converted to text,
// whatever its type.
void readText(const Value& dict, const char* key, std::string& field) {
  if (const Value* v = dict.find(key); v && !v->isNull()) field = v->toString();
}

// Takes a number only if it lies between low and high, both included; anything else leaves the
// field as it was, without an error.
void readRange(const Value& dict, const char* key, int32_t low, int32_t high, int32_t& field) {
  const Value* v = dict.find(key);
  if (!v || v->isNull()) return;
  // The check is made on 64 bits before narrowing. 4294967297 would typically become 1 if cast
  // first and pass a range of 0 to 2; compared at full width it is rejected.
  const int64_t n = v->toInt();
  if (n >= low && n <= high) field = static_cast<int32_t>(n);
}

void readFlag(const Value& dict, const char* key, bool& field) {
  if (const Value* v = dict.find(key); v && !v->isNull()) field = v->toBool();
}

}  // namespace

// Never returns null: an empty dictionary gives a default Profile. Bad or missing entries are
// skipped one by one instead of failing the whole conversion. Keys must match those in
// dictionaryFromProfile, or a value is lost on a round trip.
std::unique_ptr<Profile> profileFromDictionary(const Value& d) {
  auto p = std::make_unique<Profile>();
  readText(d, "first_name", p->name.first_name);
  readText(d, "middle_name", p->name.middle_name);
  readText(d, "last_name", p->name.last_name);
  readText(d, "full_name", p->name.full_name);
  readText(d, "nick_name", p->name.nick_name);
  // Several keys differ from their field names, such as this one and "userid" for an email
  // address, so search by key when tracing a value.
  readText(d, "utcOffset", p->timezone.zone);
  readText(d, "birthday", p->birthday);
  readText(d, "jabber_id", p->jabber_id);
  readText(d, "description", p->description);
  readText(d, "url", p->url);
  readText(d, "language", p->language);
  readFlag(d, "system_entry", p->system_entry);
  readFlag(d, "searchable", p->searchable);
  // 0 is not accepted, which leaves gender.code at its default. dictionaryFromProfile applies the
  // same limits before it writes the key.
  readRange(d, "gender", 1, 2, p->gender.code);
  readRange(d, "visibility", 0, 2, p->visibility);
  // Type, hash and visibility are read only together with picture bytes. A dictionary with
  // "avatar_sha1" but no picture therefore changes nothing in the avatar.
  if (const Value* avatar = d.find("avatar_binvalue"); avatar && avatar->isBytes()) {
    // The profile holds the picture in encoded form, while the dictionary holds raw bytes;
    // dictionaryFromProfile decodes it again.
    p->avatar.data = facade::encodePicture(avatar->toBytes());
    readText(d, "avatar_type", p->avatar.type);
    readText(d, "avatar_sha1", p->avatar.hash);
    readRange(d, "avatar_visibility", 0, 2, p->avatar.visibility);
  }
  for (const auto& e : d["addressList"].toList()) {
    // Created anew for each entry, so a key missing from one address falls back to the default and
    // not to the previous address's value. The other two lists work the same way.
    Profile::Address a;
    readText(e, "street", a.street);
    readText(e, "extAddress", a.extAddress);
    readText(e, "locality", a.locality);
    readText(e, "region", a.region);
    readText(e, "postalCode", a.postalCode);
    readText(e, "country", a.country);
    readRange(e, "type", 0, 1, a.type);
    readRange(e, "visibility", 0, 2, a.visibility);
    readFlag(e, "preferred", a.preferred);
    p->addresses.push_back(a);
  }
  for (const auto& e : d["telephoneList"].toList()) {
    Profile::Telephone t;
    readText(e, "number", t.number);
    readRange(e, "type", 0, 8, t.type);
    readRange(e, "visibility", 0, 2, t.visibility);
    readFlag(e, "preferred", t.preferred);
    p->telephones.push_back(t);
  }
  for (const auto& e : d["emailList"].toList()) {
    Profile::Email m;
    readText(e, "userid", m.address);
    // The range holds a single value: 0 is the only type accepted for an email.
    readRange(e, "type", 0, 0, m.type);
    readRange(e, "visibility", 0, 2, m.visibility);
    readFlag(e, "preferred", m.preferred);
    p->emails.push_back(m);
  }
  return p;
}

// The reverse of profileFromDictionary, using the same keys. The three lists are always present,
// even when empty, while gender and the avatar keys appear only when the profile has them.
Value dictionaryFromProfile(const Profile& p) {
  Value addresses = Value::List();
  for (const auto& a : p.addresses) {
    addresses.append(Value(Value::Dict{{"street", a.street},
                                       {"extAddress", a.extAddress},
                                       {"locality", a.locality},
                                       {"region", a.region},
                                       {"postalCode", a.postalCode},
                                       {"country", a.country},
                                       {"type", a.type},
                                       {"visibility", a.visibility},
                                       {"preferred", a.preferred}}));
  }
  Value telephones = Value::List();
  for (const auto& t : p.telephones) {
    telephones.append(Value(Value::Dict{
        {"number", t.number}, {"type", t.type}, {"visibility", t.visibility}, {"preferred", t.preferred}}));
  }
  Value emails = Value::List();
  for (const auto& m : p.emails) {
    emails.append(Value(Value::Dict{
        {"userid", m.address}, {"type", m.type}, {"visibility", m.visibility}, {"preferred", m.preferred}}));
  }
  Value d = Value::Dict{{"first_name", p.name.first_name},
                        {"middle_name", p.name.middle_name},
                        {"last_name", p.name.last_name},
                        {"full_name", p.name.full_name},
                        {"nick_name", p.name.nick_name},
                        {"utcOffset", p.timezone.zone},
                        {"birthday", p.birthday},
                        {"jabber_id", p.jabber_id},
                        {"description", p.description},
                        {"url", p.url},
                        {"language", p.language},
                        {"visibility", p.visibility},
                        {"system_entry", p.system_entry},
                        {"searchable", p.searchable},
                        {"addressList", addresses},
                        {"telephoneList", telephones},
                        {"emailList", emails}};
  // A code outside 1 and 2 means no key at all, so a reader must allow for "gender" being absent.
  if (p.gender.code == 1 || p.gender.code == 2) d.set("gender", p.gender.code);
  // The four avatar keys come and go together, matching the reading side, which ignores the other
  // three without a picture.
  if (!p.avatar.data.empty()) {
    d.set("avatar_binvalue", facade::decodePicture(p.avatar.data));
    d.set("avatar_type", p.avatar.type).set("avatar_sha1", p.avatar.hash).set("avatar_visibility", p.avatar.visibility);
  }
  return d;
}

}  // namespace korvane
