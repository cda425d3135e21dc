#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/chat/EmoticonList.h"
#include "app/core/chat/ChatSessions.h"

class QAction;
class QLabel;
class QListView;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;

namespace velto {

class SessionState;
class Settings;
class SMSParticipantsModel;
class SmsRequests;
class SpellChecking;
class TranscriptProfile;
class TranscriptRenderer;
class TranscriptView;

// An SMS chat: its transcript, the input field with the segment counter,
// Send SMS, the recipients and the add-recipient and buy buttons. Each
// recipient's price is asked for when it joins and the send goes out as
// one request per recipient, both through the session's requests (they
// answer on the main thread later), so the window stays responsive; Send
// waits while any answer is due. The credit check counts the same segments
// as the counter. Every recipient's result is shown; the text stays unless
// something was sent. Only the Send button sends: Return breaks the line
// (a send is paid). The recipients are listed in id order (the order they
// are sent to) as SMSParticipantsModel rows painted by SMSMucContactCell;
// their menu removes the single selected one. Buying credit and adding recipients are asked of
// the program by signal. In the chat window it is one of the conversations
// (ChatSessions, kind Sms, SmsChatPort): they keep its recipients, bring it
// the replies of its recipients (from the SMS gateway) and decide what a
// send's answers show and whether the text is taken (ChatSessions::
// smsSendOutcome, on its own too). No history file and no typing notices.
// Main thread.
class SMSChatObject : public QWidget, public SmsChatPort {
  Q_OBJECT

 public:
  struct Recipient {
    QString chatId;
    QString name;
    QString number;          // the mobile number the SMS goes to
    bool standalone = false;  // typed, not a contact
    std::optional<double> price;  // per segment; nothing until the service answered
    QString country;  // its name; empty: found from the number when it joins
  };
  struct Parts {
    Settings* settings = nullptr;              // required: the message style; outlives the chat
    TranscriptProfile* transcripts = nullptr;  // required; outlives the chat
    // The credit the sends must fit, and the sender's name (the own
    // profile's full name, else the user name); outlives the chat. None:
    // no credit, no name.
    const SessionState* session = nullptr;
    // The prices and sends; outlives the chat. None: nothing is priced or sent.
    SmsRequests* requests = nullptr;
    SpellChecking* spelling = nullptr;  // the message field's; none: no checking
  };

  SMSChatObject(Parts parts, QString chatId, QWidget* parent = nullptr);
  ~SMSChatObject() override;

  const QString& chatId() const { return mChatId; }
  QString smsChatId() const override { return mChatId; }
  // Listed, or asked about the price to join.
  QStringList smsRecipients() const override;
  // A recipient's reply under the recipient's name (else number), the
  // user's sent text as "Me", a result as an admin line.
  void showSmsLine(const ChatLine& line) override;
  // A recipient joins once the service priced it; a refused one is reported.
  // One already listed takes the new name, number, country and kind; its
  // price stays unless a new one is given or the number changed (then it
  // is priced again). A removal drops an answer still due for it.
  void addRecipient(const Recipient& recipient);
  void removeRecipient(const QString& chatId);
  // In list order (by id, without case).
  QList<Recipient> recipients() const { return mRecipients; }
  // What the Send SMS button does: false when nothing went out now.
  bool sendText();
  int requestsInFlight() const { return mPricing + mSending; }

  QPlainTextEdit* inputField() const { return mInput; }
  QLabel* counterLabel() const { return mCounter; }
  QPushButton* sendButton() const { return mSend; }
  QListView* recipientsView() const { return mRecipientsView; }
  SMSParticipantsModel* recipientsModel() const { return mRecipientsModel; }
  // The recipients' context menu and its remove command, validated as the menu would open now.
  QMenu* recipientMenu() const { return mRecipientMenu; }
  QAction* removeRecipientAction() const { return mRemoveRecipient; }
  void validateRecipientMenu();
  TranscriptView* transcript() const { return mView; }
  QMessageBox* alert() const { return mAlert; }

 signals:
  // At least one SMS went out (the session refreshes balance and history).
  void smsSent();
  // Every answer of a send or price request has come.
  void requestsSettled();
  // The buy button, or Yes to buying when the credit is short.
  void buyCallOutRequested();
  // The add-recipient button: the picker for this chat.
  void addRecipientsRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateUi();
  const Recipient* listed(const QString& chatId) const;
  void putRecipient(const Recipient& recipient);
  void removeSelectedRecipient();
  void showAlert(const QString& text, bool offerPurchase);

  Parts mParts;
  QString mChatId;
  EmoticonList mEmoticons;
  std::unique_ptr<TranscriptRenderer> mRenderer;
  QList<Recipient> mRecipients;
  // The latest price request of each recipient (lower-cased id): only its answer counts.
  QHash<QString, quint64> mPriceTickets;
  quint64 mNextTicket = 0;
  int mPricing = 0;
  int mSending = 0;
  TranscriptView* mView = nullptr;
  QPlainTextEdit* mInput = nullptr;
  QLabel* mCounter = nullptr;
  QPushButton* mSend = nullptr;
  QListView* mRecipientsView = nullptr;
  SMSParticipantsModel* mRecipientsModel = nullptr;
  QMenu* mRecipientMenu = nullptr;
  QAction* mRemoveRecipient = nullptr;
  QPushButton* mAddRecipients = nullptr;
  QPushButton* mBuy = nullptr;
  QPointer<QMessageBox> mAlert;
};

}  // namespace velto
