/*
 * Builds contacts and writes them out as text, while profiles and contact lists log nothing but
 * their own address.
 */
#include "engine/service/KorvaneXMLContact.h"

#define VELTO_SUBSYSTEM "SERVICE"
#include "base/Log.h"

namespace korvane {

// State, nick name and groups keep their member defaults: state 1, the others empty.
KorvaneXML::Contact::Contact(KorvaneXML* client, const std::string& id, const std::string& sipUri,
                             const std::string& jabberId)
    : mId(id), mSipUri(sipUri), mJabberId(jabberId), mClient(client) {}

KorvaneXML::Contact::Contact(KorvaneXML* client, const std::string& id, const std::string& sipUri,
                             const std::string& jabberId, KV_SubscriptionState state, const std::string& nickName,
                             const GroupList& groups)
    : mId(id), mSipUri(sipUri), mJabberId(jabberId), mGroups(groups), mNickName(nickName), mState(state),
      mClient(client) {}

void KorvaneXML::Contact::Profile::print_err() const {
  // The pointer is cast so that the log shows the object's address; no profile field is written.
  ErrLog(<< static_cast<const void*>(this));
}

void KorvaneXML::ContactList::print_err() const {
  ErrLog(<< static_cast<const void*>(this));
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::Contact& c) {
  // Groups and displayInRoster are left out, and the state appears as its number.
  return out << "Contact: id=" << c.getId() << "\n"
             << "  jabber_id=" << c.getJabberId() << "\n"
             << "  sip_uri=" << c.getSipUri() << "\n"
             << "  nick_name=" << c.getNickName() << "\n"
             << "  state=" << static_cast<int32_t>(c.getSubscriptionState()) << "\n";
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::Contact* c) {
  // Null must be caught here, before the reference overload dereferences the pointer.
  if (!c) return out << "NULL\n";
  return out << *c;
}

}  // namespace korvane
