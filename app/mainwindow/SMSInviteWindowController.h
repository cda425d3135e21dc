#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPushButton;

namespace velto {

class CountryList;

// Picks the recipients of an SMS chat: contacts that have a mobile number,
// and numbers typed after a country's dial prefix from our country list.
// A typed number is checked (digits with spaces, dashes, dots and
// parentheses only, the country's lengths) and becomes a digit-only SMS chat
// id. No beep on typing; Escape closes; OK hands the recipients over.
// Main thread.
class SMSInviteWindowController : public QDialog {
  Q_OBJECT

 public:
  struct Candidate {
    QString chatId;
    QString name;
    QString mobile;
  };
  // The chat id of an item in either list.
  static constexpr int kChatIdRole = Qt::UserRole + 1;
  // Asks the service for a recipient's price off the main thread; `done`
  // gets the price per segment (none: refused) on the main thread, unless
  // `receiver` is gone. Absent: every recipient is taken.
  using PriceDone = std::function<void(std::optional<double> price)>;
  using PriceCheck = std::function<void(const QVariantMap& recipient, QObject* receiver, PriceDone done)>;

  SMSInviteWindowController(QList<Candidate> contacts, QString xmppDomain, std::optional<QString> chatId,
                  const CountryList& countries, QWidget* parent = nullptr);

  void setPriceCheck(PriceCheck check) { mPriceCheck = std::move(check); }
  QList<QVariantMap> recipients() const { return mRecipients; }
  std::optional<QString> chatId() const { return mChatId; }
  // Recipients whose price has not come back yet (shown, not yet chosen).
  int priceChecksInFlight() const { return int(mPending.size()); }

  QListWidget* contactsList() const { return mContacts; }
  QListWidget* recipientsList() const { return mRecipientsList; }
  QComboBox* countryCombo() const { return mCountry; }
  QLabel* prefixLabel() const { return mPrefix; }
  QLineEdit* numberField() const { return mNumber; }
  QPushButton* addNumberButton() const { return mAddNumber; }
  QPushButton* addButton() const { return mAdd; }
  QPushButton* removeButton() const { return mRemove; }
  QPushButton* okButton() const { return mOk; }
  QMessageBox* alert() const { return mAlert; }

 public slots:
  void addSelectedContacts();
  void removeSelectedRecipients();
  void addTypedNumber();

 signals:
  void recipientsChosen(const std::optional<QString>& chatId, const QList<QVariantMap>& recipients);

 private:
  void rebuildContacts();
  void rebuildRecipients();
  void updateButtons();
  void showAlert(const QString& text);
  bool isRecipient(const QString& chatId) const;
  void checkPrice(const QVariantMap& entry, bool typed);
  void priceAnswered(quint64 id, std::optional<double> price);
  void reportRefusedContacts();

  QList<Candidate> mCandidates;
  QString mDomain;
  std::optional<QString> mChatId;
  const CountryList& mCountries;
  PriceCheck mPriceCheck;
  QList<QVariantMap> mRecipients;
  // A recipient being priced; its id tells a late answer for one the user
  // removed, or for an earlier window state, from the current one.
  struct PendingPrice {
    quint64 id = 0;
    QVariantMap entry;
    bool typed = false;
    QString typedText;  // the number field's text when it was added
  };
  QList<PendingPrice> mPending;
  quint64 mLastPriceId = 0;
  QStringList mRefusedContacts;
  QListWidget* mContacts = nullptr;
  QListWidget* mRecipientsList = nullptr;
  QComboBox* mCountry = nullptr;
  QLabel* mPrefix = nullptr;
  QLineEdit* mNumber = nullptr;
  QPushButton* mAddNumber = nullptr;
  QPushButton* mAdd = nullptr;
  QPushButton* mRemove = nullptr;
  QPushButton* mOk = nullptr;
  QPushButton* mCancel = nullptr;
  QPointer<QMessageBox> mAlert;
};

}  // namespace velto
