#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace velto {

// What the assistants and the contact windows ask of the contact list: a
// member added, a request to be a contact answered, a phone-book entry's id
// and its profile, a contact's notes and group saved. The session's requests run them on the request runner;
// window tests give a fake that records them. Main thread.
class ContactRequests {
 public:
  using Done = std::function<void(bool success, const QString& error)>;

  virtual ~ContactRequests() = default;

  // Into `groups`; without a chat id the facade makes one for a
  // phone-book-only contact. `done` on the main thread, unless `receiver`
  // went or the login changed meanwhile.
  virtual void addContact(const std::optional<QString>& jabberId, const std::optional<QString>& nickName,
                          const QStringList& groups, bool inResponseToAddRequest, QObject* receiver, Done done) = 0;
  // Another user's request to add us, answered.
  virtual void acceptContact(const QString& userId) = 0;
  virtual void rejectContact(const QString& userId) = 0;
  // A fresh id for a phone-book-only contact ("" when the engine has none).
  virtual void uniqueNonJabberId(QObject* receiver, std::function<void(const QString& id)> done) = 0;
  // The profile of a contact (its "jabber_id") stored at the service.
  virtual void updateProfile(const QVariantMap& profile, QObject* receiver, Done done) = 0;
  // The edit-contact window's save: the notes (a profile update with the
  // contact's "jabber_id") and its one group; `done` once both answered,
  // with the first failure's text.
  virtual void saveContact(const QVariantMap& update, const QString& group, QObject* receiver, Done done) = 0;

 protected:
  ContactRequests() = default;
  ContactRequests(const ContactRequests&) = default;
  ContactRequests& operator=(const ContactRequests&) = default;
};

}  // namespace velto
