#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

struct ContactEntry;

// The second SIP account of a login (user name and server).
struct SecondaryAccount {
  QString userName;
  QString server;
};

// What the chat and room windows read of the login, so they take one
// reference (the shell's LoginSession; a fake under test) instead of a
// callback per question. Read only; main thread.
class SessionState {
 public:
  virtual ~SessionState() = default;

  virtual bool isLoggedIn() const = 0;
  // The user's bare chat id (user "@" chat domain); nothing while a part is absent.
  virtual std::optional<QString> jabberId() const = 0;
  // The chat service's domain, which a room name without one is on.
  virtual const std::optional<QString>& xmppDomain() const = 0;
  // The account's user name; the remembered rooms are kept under it.
  virtual const std::optional<QString>& veltoUserName() const = 0;
  // The SIP account's user name (per-user keys are kept under it).
  virtual const std::optional<QString>& sipUserName() const = 0;
  virtual bool sipClientRegistered() const = 0;
  virtual bool xmppClientRegistered() const = 0;
  virtual bool isCallActive() const = 0;
  // A contact of the list whose presence is known and not offline.
  virtual bool isContactOnline(const QString& chatId) const = 0;
  // The contact list's entry of a chat id, or of a name or number (a
  // number by its digits); null when none. Valid until the list changes.
  virtual const ContactEntry* findContactByJabberId(const QString& chatId) const = 0;
  virtual const ContactEntry* findContactByNameOrNumber(const QString& text) const = 0;
  // The contact list's group names, as its groups are shown.
  virtual QStringList contactGroupNames() const = 0;
  // A chat id on the SMS gateway's domain: its chats are text messages.
  virtual bool isSmsChatId(const QString& chatId) const = 0;
  // Both parts of the second account, or nothing.
  virtual std::optional<SecondaryAccount> secondaryAccount() const = 0;
  // The display name of the contact the running call is with; empty when
  // the call is with no contact.
  virtual QString currentCallContactName() const = 0;
  // The running call's peer is a contact of the list (the remote-video
  // prompt's "ask strangers" choice).
  virtual bool currentCallPeerIsContact() const = 0;
  // The free plan's interface is shown.
  virtual bool showZTLUserInterface() const = 0;
  // The engine has a capture device to send the user's picture from: what
  // a video call needs of this side (the engine names video in presence by it).
  virtual bool hasVideoCamera() const = 0;
  // The call-out credit as the service wrote it; nothing while unknown.
  virtual const std::optional<QString>& balance() const = 0;
  // The full name of the user's own profile; empty when it has none.
  virtual QString ownFullName() const = 0;

 protected:
  SessionState() = default;
  SessionState(const SessionState&) = default;
  SessionState& operator=(const SessionState&) = default;
};

}  // namespace velto
