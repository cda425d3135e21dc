#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/chat/EmoticonList.h"

class QLabel;
class QListWidget;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;

namespace platform {
class Preferences;
}

namespace velto {

class TranscriptProfile;
class TranscriptRenderer;
class TranscriptView;

// An SMS chat: its transcript, the input field with the segment counter,
// Send SMS, the recipients and the add-recipient and buy buttons. Each
// recipient's price is asked for when it joins and the send goes out as
// one request per recipient, both through the session's runner (the parts'
// functions answer on the main thread later), so the window stays
// responsive; Send waits while any answer is due. The credit check counts
// the same segments as the counter. Every recipient's result is shown; the
// text stays unless something was sent. Return sends, Shift+Return breaks
// the line. No history file and no typing notices. Main thread.
class SMSChatObject : public QWidget {
  Q_OBJECT

 public:
  struct Recipient {
    QString chatId;
    QString name;
    QString number;          // the mobile number the SMS goes to
    bool standalone = false;  // typed, not a contact
    std::optional<double> price;  // per segment; nothing until the service answered
  };
  using PriceDone = std::function<void(bool ok, double price, const QString& error)>;
  using SendDone = std::function<void(bool ok, const QString& error)>;
  struct Parts {
    platform::Preferences* preferences = nullptr;  // required
    TranscriptProfile* transcripts = nullptr;      // required; outlives the chat
    std::function<std::optional<QString>()> balance;
    std::function<QString()> senderName;
    std::function<void(const Recipient& recipient, PriceDone done)> price;
    std::function<void(const QString& fromName, const Recipient& to, const QString& text, SendDone done)> send;
    std::function<void()> buyCallOut;
    std::function<void()> addRecipients;
  };

  SMSChatObject(Parts parts, QString chatId, QWidget* parent = nullptr);
  ~SMSChatObject() override;

  const QString& chatId() const { return mChatId; }
  // A recipient joins once the service priced it; a refused one is reported.
  void addRecipient(const Recipient& recipient);
  void removeRecipient(const QString& chatId);
  QList<Recipient> recipients() const { return mRecipients; }
  // What the Send SMS button does: false when nothing went out now.
  bool sendText();
  int requestsInFlight() const { return mPricing + mSending; }

  QPlainTextEdit* inputField() const { return mInput; }
  QLabel* counterLabel() const { return mCounter; }
  QPushButton* sendButton() const { return mSend; }
  QListWidget* recipientsList() const { return mRecipientsList; }
  TranscriptView* transcript() const { return mView; }
  QMessageBox* alert() const { return mAlert; }

 signals:
  // At least one SMS went out (the session refreshes balance and history).
  void smsSent();
  // Every answer of a send or price request has come.
  void requestsSettled();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateUi();
  void rebuildRecipients();
  void showAlert(const QString& text, bool offerPurchase);
  void adminLine(const QString& text);

  Parts mParts;
  QString mChatId;
  EmoticonList mEmoticons;
  std::unique_ptr<TranscriptRenderer> mRenderer;
  QList<Recipient> mRecipients;
  int mPricing = 0;
  int mSending = 0;
  TranscriptView* mView = nullptr;
  QPlainTextEdit* mInput = nullptr;
  QLabel* mCounter = nullptr;
  QPushButton* mSend = nullptr;
  QListWidget* mRecipientsList = nullptr;
  QPushButton* mAddRecipients = nullptr;
  QPushButton* mBuy = nullptr;
  QPointer<QMessageBox> mAlert;
};

}  // namespace velto
