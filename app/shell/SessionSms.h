#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace velto {

class Settings;
class LoginDataRetrieval;
class LoginSession;
class MainWindowController;
class SafeOpener;
class SessionRequests;
class SMSChatObject;
class SpellChecking;
class TabbedChatWindowController;
class TranscriptProfile;

// The SMS chats of one login, each a tab of the login's chat window (named
// by its chat id): the recipients the main window's picker chose open a
// chat (or join the chat they were chosen for); prices and sends go
// through the session's requests on the runner; a sent SMS asks for the
// balance and SMS history refresh 5 s later. The chats close with the
// login. Main thread.
class SessionSms : public QObject {
  Q_OBJECT

 public:
  struct Parts {
    MainWindowController* mainWindow = nullptr;
    LoginSession* session = nullptr;
    SessionRequests* requests = nullptr;
    LoginDataRetrieval* retrieval = nullptr;  // may be absent (no refresh)
    Settings* settings = nullptr;
    TranscriptProfile* transcripts = nullptr;
    SafeOpener* opener = nullptr;
    // The window the chats' tabs go in; none: each chat is a window of its own.
    TabbedChatWindowController* chatWindow = nullptr;
    SpellChecking* spelling = nullptr;  // the message fields'
  };

  explicit SessionSms(Parts parts, QObject* parent = nullptr);
  ~SessionSms() override;

  // Opens a new chat for the recipients, or adds them to the chat `chatId`.
  SMSChatObject* openChat(const std::optional<QString>& chatId, const QList<QVariantMap>& recipients);
  SMSChatObject* chat(const QString& chatId) const;
  // A reply from the SMS gateway by `senderId` (its user part the number):
  // the chat made for that sender, the sender joining it as a typed number
  // (priced as it joins); null when no chat could be made.
  SMSChatObject* openReplyChat(const QString& senderId, const QString& number);
  // The main window's SMS to one contact: a chat once the service priced
  // the contact's mobile number; refused with a sheet when it gives no price.
  void openChatWithContact(const QVariantMap& recipient);

 private:
  Parts mParts;
  QPointer<TabbedChatWindowController> mWindow;
  QHash<QString, QPointer<SMSChatObject>> mChats;
};

}  // namespace velto
