#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "app/core/rules/BusinessCard.h"
#include "app/core/calls/CallRequests.h"
#include "app/core/session/ChatRequests.h"
#include "app/core/session/ContactRequests.h"
#include "app/core/session/LoginSession.h"
#include "app/core/presence/PresenceRequests.h"
#include "app/core/bridge/RequestRunner.h"
#include "app/core/session/RoomRequests.h"
#include "app/core/session/SmsRequests.h"

namespace velto {

class SIPController;

// The windows' requests to the web service and the engine's smaller
// operations, each a job of the request runner: the facade call on a worker,
// the completion on the main thread to the window that asked (held by
// QPointer; a window that went away gets nothing).
//
// Session requests (downloads, contact and account changes) are dropped when
// the session changed, when the client is not logged in (status 1), or when
// the result is for another user. Commands (the password change, group chat,
// SMS sending, chat messages and states) always reach their window.
//
// Differences from the design: a failed rate request completes with the
// error (its window would otherwise wait for ever); the group-chat join
// delivers the engine's answer; chat states, the SMS price and sending and
// call deletion run on the runner (chat states on their serial lane, in
// order) instead of the caller's thread; a failed blocked-caller change keeps
// the stored list.
//
// Main thread only.
class SessionRequests : public QObject,
                        public CallRequests,
                        public ChatRequests,
                        public ContactRequests,
                        public PresenceRequests,
                        public RoomRequests,
                        public SmsRequests {
  Q_OBJECT

 public:
  struct WebAnswer {
    int responseError = -1;  // -1: no usable answer
    QString responseMessage;
    QVariant payload;  // the operation's payload key, when the service sent it
  };
  using CommandDone = std::function<void(bool success, const QString& error)>;
  using WebDone = std::function<void(const WebAnswer& answer)>;

  SessionRequests(SIPController& controller, LoginSession& session, QObject* parent = nullptr);

  // --- web service ---

  // "entries"
  void downloadWhitePagesWithSearch(const QString& search, bool exactMatch, QObject* receiver, WebDone done);
  // The members with these e-mail addresses: "entries"; delivered also on failure.
  void downloadWhitePagesWithEmailAddresses(const QStringList& addresses, QObject* receiver, WebDone done);
  // One e-mail invitation to every recipient, sent by the service (the
  // subject and texts as given); "response_msg"; delivered also on failure.
  void tellFriends(const QStringList& recipients, const QString& fromEmailAddress, const QString& subject,
                   const QString& body, const QString& veltoName, const QString& fullName, QObject* receiver,
                   WebDone done);
  // "entries"; delivered also on failure.
  void downloadCallOutRates(const QStringList& numbers, QObject* receiver, WebDone done);
  // The same as rates: each the service gave goes to the program's rate
  // cache, and `done` gets them (none on failure).
  void downloadCallOutRates(const QStringList& numbers, QObject* receiver,
                            std::function<void(const QList<businesscard::CallOutRate>& rates)> done);
  // One number's rate (none: the service gave none, or failed); cached as above.
  void downloadCallOutRate(const QString& number, QObject* receiver,
                           std::function<void(std::optional<QString> rate)> done) override;
  // Another user's plan status: "isActive".
  void getIsUserActive(const QString& userId, QObject* receiver, WebDone done);
  // The free-plan invitation to each of `users`; delivered also on failure.
  void tzlNudge(const QStringList& users, QObject* receiver, WebDone done);
  void updateProfile(const QVariantMap& profile, QObject* receiver, CommandDone done) override;
  // Without a chat id the facade makes one for a phone-book-only contact.
  void addContact(const std::optional<QString>& jabberId, const std::optional<QString>& nickName,
                  const QStringList& groups, bool inResponseToAddRequest, QObject* receiver, CommandDone done) override;
  void removeContact(const QString& userId, QObject* receiver, CommandDone done);
  // A fresh id for a phone-book-only contact ("" when the engine has none).
  void uniqueNonJabberId(QObject* receiver, std::function<void(const QString& id)> done) override;
  void updateContact(const QString& userId, const std::optional<QString>& nickName,
                     const std::optional<QString>& group);
  // The edit-contact window's save: the notes (a profile update with the
  // contact's "jabber_id") and its one group, both sent; `done` once both
  // answered, with the first failure's text.
  void saveContact(const QVariantMap& update, const QString& group, QObject* receiver, CommandDone done) override;
  // The whole group list (a move that keeps the contact's other groups).
  void updateContactGroups(const QString& userId, const std::optional<QString>& nickName, const QStringList& groups);
  // Reaches its window also after a logout.
  void changePassword(const QString& password, QObject* receiver, CommandDone done);
  void acceptContact(const QString& userId) override;
  void rejectContact(const QString& userId) override;
  void deleteAlert(const QString& md5);
  void markAlertAsRead(const QString& md5);
  // The service's new list replaces the stored one; the first addition to an
  // empty list switches call blocking on first.
  void addBlockedCaller(const QString& nameOrNumber);
  // The same, with the end of this one addition (after the list it brought,
  // or the refusal and its message) told to `receiver`.
  void addBlockedCaller(const QString& nameOrNumber, QObject* receiver, CommandDone done);
  void deleteBlockedCaller(const QString& nameOrNumber);

  // --- group chat, chat states, volumes, SMS, call items ---

  void joinMultiUserChat(const QString& roomId, QObject* receiver, CommandDone done);
  void leaveMultiUserChat(const QString& roomId, QObject* receiver, std::function<void()> done) override;
  // Join, and a room made for us opens to others (the create-or-join window).
  void createMultiUserChat(const QString& roomId, QObject* receiver, CommandDone done) override;
  // One invitation per invitee, in list order; one completion.
  void inviteToMultiUserChat(const QString& roomId, const QStringList& invitees, const std::optional<QString>& reason,
                             QObject* receiver, std::function<void()> done) override;
  // A chat message to a user (or, without one, to the group chat), on the
  // chat-state lane behind the states sent before it. Always answered: a
  // message the engine did not take is logged and reported by
  // messageNotSent (also when `receiver` is gone), never dropped unseen.
  void sendMessage(const QString& message, const std::optional<QString>& userId,
                   const std::optional<QString>& groupChatId, QObject* receiver, CommandDone done) override;
  // In order, on the chat-state lane; a failure with a text is logged.
  void sendChatState(korvane::KORV_PRESENCE_CHAT_STATE state, const std::optional<QString>& userId,
                     const std::optional<QString>& groupChatId) override;
  // On the chat-state lane, in order; dropped with the login.
  void setPresenceState(ContactPresence state, const QString& note, QObject* receiver, CommandDone done) override;
  // Dropped with the login; a failure is logged.
  void setDoNotDisturb(bool on, unsigned userAgentId) override;
  // 0 to 100, scaled to 0 to 255; nothing does nothing. On the preferences
  // lane, behind the panes' settings made before; a refusal is logged.
  void SetOutputVolume(std::optional<int> percent) override;
  void SetInputVolume(std::optional<int> percent) override;
  static int scaledVolume(int percent) { return percent * 255 / 100; }
  // The contact dictionary with "sms_number" comes back filled with the price.
  void RetrieveSMSPrice(const QVariantMap& contact, QObject* receiver, PriceDone done) override;
  void SendSMS(const QString& fromName, const QString& toNumber, const QString& message, const QString& toJid,
               QObject* receiver, CommandDone done) override;
  void DeleteCallItem(const QVariantMap& item, QObject* receiver, std::function<void(bool deleted)> done);
  // The session's deletion of history items through DeleteCallItem.
  LoginSession::CallDeleteRequest callDeleteRequest();

 signals:
  // A chat message that was not sent, with the engine's reason.
  void messageNotSent(const QString& to, const QString& message, const QString& error);
  // The service refused a blocked-caller change (its message, or the
  // engine's when no answer came); the stored list stays. After a failed
  // removal the list is downloaded again, since the window already showed
  // the entry gone.
  void blockedCallerChangeFailed(const QString& message);

 private:
  bool accepted(const std::optional<QString>& sipUserName) const;
  void webRequest(const char* payloadKey, bool deliverFailures, QObject* receiver,
                  std::function<WebReply(EngineFacade&)> op, WebDone done);
  void sessionCommand(QObject* receiver, RequestRunner::Work work, CommandDone done);
  void blockedCallerChange(RequestRunner::Work work, bool removal, QObject* receiver = nullptr,
                           CommandDone done = {});
  void refetchBlockedCallers();
  void setVolume(int device, std::optional<int> percent);

  SIPController& mController;
  LoginSession& mSession;
};

}  // namespace velto
