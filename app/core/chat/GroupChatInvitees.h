#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "app/core/session/ContactPresence.h"

namespace velto {

class ContactDirectory;
struct ContactEntry;

// A contact the create/join/invite window can offer.
struct GroupChatInvitee {
  QString jabberId;
  QString name;
  std::optional<ContactPresence> state;  // none while unknown
};

// The contacts that can be invited to a room, in the list's order: those
// whose chat id takes instant messages, less the service's own entries;
// named by their display name (the id while they have none), with their
// presence. Which presences are offered is the window's choice.
QList<GroupChatInvitee> invitableContacts(const QList<ContactEntry>& contacts, const ContactDirectory& directory);
// The same over the directory's own contact list.
QList<GroupChatInvitee> invitableContacts(const ContactDirectory& directory);

}  // namespace velto
