/*
 * Builds and sends the XML answers to version, disco info and disco items queries. The constructor
 * registers the object with the client for those namespaces, and the client's reader thread then
 * passes matching iqs to handleIq. That method picks a branch by namespace, has makeResult build
 * the addressed result, fills in the query element and hands the tree to send. The texts and
 * features are read when a reply is built, so a reply carries whatever was set last.
 */
#include "engine/xmpp/Disco.h"

#include <cstring>

#include "engine/xmpp/ClientBase.h"

#define VELTO_SUBSYSTEM "XMPP"
#include "base/Log.h"

namespace korvane {

namespace {

constexpr const char* kVersion = "jabber:iq:version";
constexpr const char* kInfo = "http://jabber.org/protocol/disco#info";
constexpr const char* kItems = "http://jabber.org/protocol/disco#items";

// A null text matches nothing, so handleIq sends no reply for it. Just the prefix is compared: a
// namespace that continues after the constant still matches.
bool beginsWith(const char* text, const char* prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

Disco::Disco(ClientBase* parent) : mParent(parent) {
  for (const char* f : {kVersion, kInfo, kItems, "http://jabber.org/protocol/bytestreams",
                        "http://jabber.org/protocol/si", "http://jabber.org/protocol/si/profile/file-transfer",
                        "http://jabber.org/protocol/muc"}) {
    mFeatures.emplace_back(f);
  }
  if (mParent) {
    mParent->registerIqHandler(this, kInfo);
    mParent->registerIqHandler(this, kItems);
    mParent->registerIqHandler(this, kVersion);
  }
}

Disco::~Disco() {
  if (mParent) {
    // Removal goes by namespace alone, so these calls must mirror the constructor's registrations.
    mParent->removeIqHandler(kInfo);
    mParent->removeIqHandler(kItems);
    mParent->removeIqHandler(kVersion);
  }
}

void Disco::setVersion(const std::string& name, const std::string& version) {
  DebugLog(<< "[called] name: " << name << " version: " << version);
  mVersionName = name;
  mVersionVersion = version;
}

void Disco::setIdentity(const std::string& category, const std::string& type) {
  DebugLog(<< "[called] category: " << category << " type: " << type);
  mIdentityCategory = category;
  mIdentityType = type;
}

// Appends without a duplicate check: a feature added twice is listed twice in the info reply.
void Disco::addFeature(const std::string& feature) { mFeatures.push_back(feature); }

iks* Disco::makeResult(ikspak* packet, const char* xmlns) const {
  iks* iq = iks_make_iq(IKS_TYPE_RESULT, xmlns);
  if (!iq) return nullptr;
  // The asker pairs the result with its request by this id.
  if (packet->id) iks_insert_attrib(iq, "id", packet->id);
  if (packet->from && packet->from->full) iks_insert_attrib(iq, "to", packet->from->full);
  // jid() returns by value; the local keeps the text alive while its c_str() is in use.
  const std::string self = mParent ? mParent->jid() : std::string();
  iks_insert_attrib(iq, "from", self.c_str());
  return iq;
}

void Disco::handleIq(const char*, const char* xmlns, ikspak* packet) {
  if (!packet || kvx_subtype_of(packet) != KVX_TYPE_GET || !mParent) return;
  iks* reply = nullptr;
  if (beginsWith(xmlns, kVersion)) {
    reply = makeResult(packet, kVersion);
    if (!reply) return;
    // iks_make_iq has already put the query element with its namespace inside the iq.
    iks* query = iks_first_tag(reply);
    iks_insert_cdata(iks_insert(query, "name"), mVersionName.c_str(), mVersionName.size());
    iks_insert_cdata(iks_insert(query, "version"), mVersionVersion.c_str(), mVersionVersion.size());
  } else if (beginsWith(xmlns, kInfo)) {
    reply = makeResult(packet, kInfo);
    if (!reply) return;
    if (!iks_find_attrib(packet->query, "node")) {
      iks* query = iks_first_tag(reply);
      iks* identity = iks_insert(query, "identity");
      iks_insert_attrib(identity, "category", mIdentityCategory.c_str());
      iks_insert_attrib(identity, "type", mIdentityType.c_str());
      iks_insert_attrib(identity, "name", mVersionName.c_str());
      for (const std::string& f : mFeatures) iks_insert_attrib(iks_insert(query, "feature"), "var", f.c_str());
    }
  } else if (beginsWith(xmlns, kItems)) {
    // The empty query element is itself the answer: no items.
    reply = makeResult(packet, kItems);
  }
  // Passing true gives the tree to send for deletion, so it must not be used or freed afterwards.
  if (reply) mParent->send(reply, true);
}

void Disco::handleIqID(const char*, ikspak*, int) {}

}  // namespace korvane
