#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace velto {

// The kinds of contact the add-contact window adds, by their identifiers.
enum class ContactKind { VeltoName, Aim, GoogleTalk, Jabber, MySpace, Msn, Sip, Pstn, Yahoo };

// What the user typed for a new contact: the id (network name or account
// id) and the optional names and numbers.
struct AddContactInput {
  ContactKind kind = ContactKind::VeltoName;
  QString id;
  QString firstName;
  QString lastName;
  QString phone;
  QString mobile;
};

// The domains the ids are built on: the own chat domain and the service's
// gateways to the other networks (settings of the deployment).
struct AddContactDomains {
  QString chatDomain;
  QString aimGateway() const { return QStringLiteral("aim.") + chatDomain; }
  QString yahooGateway() const { return QStringLiteral("yahoo.") + chatDomain; }
  QString msnGateway() const { return QStringLiteral("msn.") + chatDomain; }
  QString googleTalkGatewayLabel = QStringLiteral("gtalk");
  QString googleMailDomain = QStringLiteral("gmail.com");
  QStringList aimMailDomains{QStringLiteral("aim.com"), QStringLiteral("aol.com")};
  QString yahooMailDomain = QStringLiteral("yahoo.com");
};

// The contact the window sends, or why it refuses: the chat id (none for a
// phone-book entry, which gets a fresh id from the engine), and the names
// and numbers stored as the contact's profile when any is given. Pure; any
// thread.
struct AddContactPlan {
  QString errorTitle;  // empty: the plan holds
  QString errorMessage;
  std::optional<QString> contactId;
  QString sipText;
  bool hasProfile = false;

  static QString identifier(ContactKind kind);
  static std::optional<ContactKind> kindOf(const QString& identifier);
  // Whether Add may be pressed for the input.
  static bool canAdd(const AddContactInput& input);
  // Every id built is a bare chat address (user "@" domain, no resource),
  // lower-cased; the own name is refused in any letter case.
  static AddContactPlan make(const AddContactInput& input, const QString& ownName, const AddContactDomains& domains);
  // The profile stored for the contact: names, full name and the numbers given.
  QVariantMap profileRecord(const QString& jabberId, const AddContactInput& input) const;

  bool refused() const { return !errorTitle.isEmpty(); }
};

}  // namespace velto
