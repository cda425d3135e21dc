/*
 * Filters a contact list down to the people who can be offered for a room; the one-argument form
 * passes the directory's own list through the other.
 */
#include "app/core/chat/GroupChatInvitees.h"

#include "app/core/session/ContactDirectory.h"
#include "app/core/session/ContactEntry.h"

namespace velto {

QList<GroupChatInvitee> invitableContacts(const QList<ContactEntry>& contacts, const ContactDirectory& directory) {
  QList<GroupChatInvitee> list;
  for (const ContactEntry& e : contacts) {
    // The empty id is tested first, so the directory is asked only about real ids.
    if (e.jabberId.isEmpty() || !directory.supportsIM(e.jabberId) || directory.isSystemEntry(e.jabberId)) continue;
    list.append({e.jabberId, e.nameSort.isEmpty() ? e.jabberId : e.nameSort, e.state});
  }
  return list;
}

QList<GroupChatInvitee> invitableContacts(const ContactDirectory& directory) {
  return invitableContacts(directory.contactList(), directory);
}

}  // namespace velto
