#pragma once

#include <QCoreApplication>
#include <QString>

#include <optional>

#include "app/core/session/ContactPresence.h"
#include "engine/core/KorvaneEventTypes.h"

namespace velto {

class ContactDirectory;

// Which picture a chat tab's status icon shows (the close cross the pointer
// brings up over it is the icon's own business): an unread tab's red flag in
// the blink's "on" phase, a group or SMS tab's kind, the peer's typing, else
// the contact's presence. Pure rules over plain facts; any thread.
class ChatTabIconRule {
  Q_DECLARE_TR_FUNCTIONS(ChatTabIconRule)

 public:
  enum class Look { Online, OnThePhone, Idle, Away, Offline, OfflineAvailable, Composing, Paused, Group, Sms, Unread };
  enum class Kind { OneToOne, Group, Sms };

  struct Facts {
    Kind kind = Kind::OneToOne;
    bool unread = false;
    // The peer's chat state: composing and paused show; any other is no typing.
    korvane::KORV_PRESENCE_CHAT_STATE peerChatState = korvane::KORVCS_ACTIVE;
    // The contact's presence (a number it does not name counts as offline);
    // none: no contact, or a contact whose presence is not known yet.
    std::optional<ContactPresence> contactState;
    // The contact takes messages while offline.
    bool offlineMessages = false;

    // The peer's side of the facts from the contact list: its presence state
    // and whether it takes offline messages. Ids are matched as given, then
    // lower-cased (chat ids do not depend on case); no contact leaves both unset.
    void setPeer(const ContactDirectory& contacts, const QString& uid);

    bool operator==(const Facts&) const = default;
  };

  // `showBlink`: the blink's phase in which an unread tab shows its flag.
  static Look lookFor(const Facts& facts, bool showBlink);
  // The picture's name in the shared Artwork.
  static QString imageName(Look look);
  // The look in words, for the icon's tooltip and accessible description.
  static QString describe(Look look);
};

}  // namespace velto
