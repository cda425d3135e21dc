/*
 * Opens and tracks the SMS chats of a login. Recipients picked in the main window, single contacts
 * and replies all end in openChat(), which finds or makes a chat, adds the recipients and brings
 * it to the front. A single contact is priced first, and the price travels inside the recipient's
 * map. mChats indexes the chats by the lower-case id they were made under; its guarded pointers do
 * not own them.
 */
#include "app/shell/SessionSms.h"

#include <QItemSelectionModel>
#include <QListView>

#include "app/chat/SMSChatObject.h"
#include "app/chat/SmsChatTab.h"
#include "app/core/services/CommonUtils.h"
#include "app/core/services/ContactNames.h"
#include "app/core/lifecycle/LoginDataRetrieval.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/chat/SmsSegments.h"
#include "app/mainwindow/MainWindowController.h"

namespace velto {

namespace {

// A typed number wins over the contact's mobile number and drops the name: with "+15550100" typed
// and "+15550199" as the mobile, the number is "+15550100" and the name is empty.
SMSChatObject::Recipient smsRecipientOf(const QVariantMap& entry) {
  SMSChatObject::Recipient r;
  r.chatId = entry.value(QStringLiteral("jabber_id")).toString();
  const QString typed = entry.value(QStringLiteral("standalone_mobile_number")).toString();
  r.standalone = !typed.isEmpty();
  r.number = r.standalone ? typed : entry.value(QStringLiteral("mobile")).toString();
  r.name = r.standalone ? QString() : entry.value(QStringLiteral("nameSort")).toString();
  // The picker names the country of a typed number; the chat finds the others' from the number.
  r.country = entry.value(QStringLiteral("country")).toString();
  // Priced by the picker already: the chat does not ask again.
  bool priced = false;
  const double price = entry.value(QStringLiteral("sms_price")).toDouble(&priced);
  // A missing, non-numeric or negative price leaves r.price unset, while 0 is kept as a real
  // price.
  if (priced && price >= 0) r.price = price;
  return r;
}

}  // namespace

SessionSms::SessionSms(Parts parts, QObject* parent) : QObject(parent), mParts(parts), mWindow(parts.chatWindow) {
  Q_ASSERT(mParts.mainWindow && mParts.session && mParts.requests && mParts.settings && mParts.transcripts);
  connect(mParts.mainWindow, &MainWindowController::smsRecipientsChosen, this,
          [this](const std::optional<QString>& chatId, const QList<QVariantMap>& recipients) { openChat(chatId, recipients); });
  connect(mParts.mainWindow, &MainWindowController::smsChatRequested, this, &SessionSms::openChatWithContact);
}

SessionSms::~SessionSms() {
  const QList<QPointer<SMSChatObject>> chats = mChats.values();
  // Each chat's destroyed signal removes its key from mChats, so the index is emptied first and
  // the loop runs over a separate copy.
  mChats.clear();
  for (const QPointer<SMSChatObject>& chat : chats) {
    if (!chat) continue;
    // A hosted chat is closed through the window so that its tab goes with it; one in a window of
    // its own is deleted directly.
    if (mWindow && mWindow->tabIndexOf(chat) >= 0)
      mWindow->closePage(chat, true);
    else
      delete chat.data();
  }
}

void SessionSms::openChatWithContact(const QVariantMap& recipient) {
  QPointer<MainWindowController> window = mParts.mainWindow;
  checkPickedSmsPrice(*mParts.requests, recipient, this, [this, window, recipient](std::optional<double> price) {
    // Only a missing price refuses the number; a price of 0 opens the chat. The main window may be
    // gone when the answer comes, hence the guarded pointer.
    if (!price) {
      // No price, no chat: the service does not take that number.
      if (window)
        window->showMessage(tr("SMS Not Available"),
                            tr("Text messages cannot be sent to %1's mobile number.")
                                .arg(recipient.value(QStringLiteral("nameSort")).toString()));
      return;
    }
    QVariantMap priced = recipient;
    // smsRecipientOf() reads this key, so the chat receives the price just fetched.
    priced.insert(QStringLiteral("sms_price"), *price);
    openChat(std::nullopt, {priced});
  });
}

// Ignores case and looks under the id the chat was made with, even if its own id has changed
// since. Null for an unknown id or a chat already destroyed.
SMSChatObject* SessionSms::chat(const QString& chatId) const {
  const auto found = mChats.constFind(chatId.toLower());
  return found == mChats.constEnd() ? nullptr : found->data();
}

SMSChatObject* SessionSms::openReplyChat(const QString& senderId, const QString& number) {
  const QString domain = mParts.session->xmppDomain().value_or(QString());
  const std::optional<QString> id = CommonUtils::GetUniqueSMSChatID(senderId, QString(), domain);
  if (!id || number.isEmpty()) return nullptr;
  // The number is given as a typed one, so smsRecipientOf() ignores nameSort, and without an
  // sms_price entry the recipient arrives unpriced.
  const QVariantMap typed{{QStringLiteral("jabber_id"), senderId},
                          {QStringLiteral("nameSort"), senderId},
                          {QStringLiteral("statusSort"), 6},
                          {QStringLiteral("standalone_mobile_number"), number}};
  return openChat(*id, {typed});
}

SMSChatObject* SessionSms::openChat(const std::optional<QString>& chatId, const QList<QVariantMap>& recipients) {
  SMSChatObject* chat = chatId ? this->chat(*chatId) : nullptr;
  if (!chat) {
    const QString domain = mParts.session->xmppDomain().value_or(QString());
    std::optional<QString> id = chatId;
    if (!id) {
      // Only a lone recipient lends its id and name to the chat's id; with none or several, just
      // the domain is handed over.
      const bool one = recipients.size() == 1;
      const SMSChatObject::Recipient first = one ? smsRecipientOf(recipients.first()) : SMSChatObject::Recipient{};
      id = CommonUtils::GetUniqueSMSChatID(one ? std::optional<QString>(first.chatId) : std::nullopt,
                                           one ? first.name : QString(), domain);
    }
    if (!id) return nullptr;
    SMSChatObject::Parts parts;
    parts.spelling = mParts.spelling;
    parts.settings = mParts.settings;
    parts.transcripts = mParts.transcripts;
    LoginSession* session = mParts.session;
    parts.session = session;
    parts.requests = mParts.requests;
    const QString madeId = *id;
    auto* made = new SMSChatObject(std::move(parts), madeId);
    SafeOpener* opener = mParts.opener;
    connect(made, &SMSChatObject::buyCallOutRequested, this, [session, opener] {
      if (opener && session->buyCallOutURL()) opener->open(*session->buyCallOutURL());
    });
    MainWindowController* window = mParts.mainWindow;
    // The picker gets the id the chat was made under, which is also its key in mChats, so
    // recipients chosen there find this chat again.
    connect(made, &SMSChatObject::addRecipientsRequested, window, [window, madeId] { window->openSMSInviteWindow(madeId); });
    if (mWindow) {
      // Hosting is tried before the chat enters mChats, so after a refusal there is only the chat
      // itself to remove.
      if (!mWindow->addHostedChat(smsChatTab(made), true)) {
        // A group chat of that id has the tab.
        delete made;
        return nullptr;
      }
      connect(made->recipientsView()->selectionModel(), &QItemSelectionModel::selectionChanged, mWindow.data(),
              &TabbedChatWindowController::validateToolbar);
    } else {
      // With no tab to hold it, the chat deletes itself on closing, and the destroyed handler
      // below drops its key.
      made->setAttribute(Qt::WA_DeleteOnClose);
      made->setWindowFlag(Qt::Window);
    }
    chat = made;
    const QString key = madeId.toLower();
    mChats.insert(key, made);
    // The key is captured because destroyed comes from the QObject destructor, when the chat can
    // no longer be asked for its id.
    connect(made, &QObject::destroyed, this, [this, key] { mChats.remove(key); });
    connect(made, &SMSChatObject::smsSent, this, [this] {
      if (mParts.retrieval) mParts.retrieval->StartAterSMSRetrieval();
    });
  }
  // Runs for a chat that was found as well as for a new one; an empty list just brings the chat
  // forward.
  for (const QVariantMap& entry : recipients) chat->addRecipient(smsRecipientOf(entry));
  if (mWindow && mWindow->tabIndexOf(chat) >= 0) {
    // Its id may have changed with the recipients.
    mWindow->updateTabName(chat, chat->chatId());
    mWindow->selectPage(chat);
    mWindow->validateToolbar();
    return chat;
  }
  chat->show();
  chat->raise();
  chat->activateWindow();
  return chat;
}

}  // namespace velto
