#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace velto {

class Settings;

class AddressBookFiles;
class LoginSession;
class SessionRequests;
class SpellChecking;
class TextEntrySheet;

// The window that invites friends by e-mail: addresses typed in or picked
// from the address book (the vCard files the user chose), the sender name
// and message text, one invitation request through the session's requests;
// the service sends the e-mails. Each address is listed once whatever its
// letter case. The service's answer closes the window when it took the
// request; otherwise "Invite Friend Failed" shows its message as plain text
// and the list stays.
//
// A per-login window (the session's end deletes it). Main thread only.
class TellFriendsWindowController : public QDialog {
  Q_OBJECT

 public:
  struct Parts {
    LoginSession* session = nullptr;          // outlives the window
    SessionRequests* requests = nullptr;      // outlives the window
    AddressBookFiles* addressBook = nullptr;  // outlives the window; may be absent
    Settings* settings = nullptr;  // the window's place; may be absent
    QString processName = QStringLiteral("Velto5");
    // The file dialog; absent: AddressBookFiles::pickFiles.
    std::function<QStringList(QWidget* parent)> pickFiles;
    SpellChecking* spelling = nullptr;  // the message's; none: no checking
  };

  explicit TellFriendsWindowController(Parts parts, QWidget* parent = nullptr);
  ~TellFriendsWindowController() override;

  // A hidden window starts afresh: no addresses, the own name, the default text.
  void showWindow();

  // --- the buttons' actions ---
  void add();
  void remove();
  void import();
  void customize();
  void send();
  // Addresses as the sheets add them (checked, merged without case).
  void addAddresses(const QStringList& addresses);

  // --- state and widgets, for the tests ---
  const QStringList& emailAddresses() const { return mAddresses; }
  const QString& fullName() const { return mFullName; }
  const QString& messageBody() const { return mMessageBody; }
  bool sending() const { return mSending; }
  QLabel* titleLabel() const { return mTitle; }
  QLabel* countLabel() const { return mCount; }
  QListWidget* addressList() const { return mList; }
  QPushButton* addButton() const { return mAdd; }
  QPushButton* removeButton() const { return mRemove; }
  QPushButton* importButton() const { return mImport; }
  QPushButton* customizeButton() const { return mCustomize; }
  QPushButton* sendButton() const { return mSend; }
  QPushButton* cancelButton() const { return mCancel; }
  QProgressBar* progress() const { return mProgress; }
  TextEntrySheet* addressSheet() const { return mAddressSheet; }
  // The customise sheet and its fields.
  QDialog* customizeSheet() const { return mCustomizeSheet; }
  QLineEdit* customizeFrom() const { return mCustomizeFrom; }
  QPlainTextEdit* customizeBody() const { return mCustomizeBody; }
  QPushButton* customizeOkButton() const { return mCustomizeOk; }
  QLabel* customizeError() const { return mCustomizeError; }
  // The address-book sheet: one checkable row per e-mail address of a person.
  QDialog* importSheet() const { return mImportSheet; }
  QListWidget* importList() const { return mImportList; }
  QPushButton* importOkButton() const { return mImportOk; }
  QLabel* importStatus() const { return mImportStatus; }
  QMessageBox* failureSheet() const { return mFailure; }

 signals:
  void invitationsSent(const QStringList& addresses);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildCustomizeSheet();
  void buildImportSheet();
  void fillImportList();
  void importOk();
  void customizeOk();
  void sendAnswered(int responseError, const QString& message);
  void setEditing(bool on);
  void refreshList();

  Parts mParts;
  QStringList mAddresses;
  QString mFullName;
  QString mMessageBody;
  bool mSending = false;

  QLabel* mTitle = nullptr;
  QListWidget* mList = nullptr;
  QLabel* mCount = nullptr;
  QPushButton* mAdd = nullptr;
  QPushButton* mRemove = nullptr;
  QPushButton* mImport = nullptr;
  QPushButton* mCustomize = nullptr;
  QPushButton* mSend = nullptr;
  QPushButton* mCancel = nullptr;
  QProgressBar* mProgress = nullptr;
  TextEntrySheet* mAddressSheet = nullptr;
  QDialog* mCustomizeSheet = nullptr;
  QLineEdit* mCustomizeFrom = nullptr;
  QPlainTextEdit* mCustomizeBody = nullptr;
  QPushButton* mCustomizeOk = nullptr;
  QLabel* mCustomizeError = nullptr;
  QDialog* mImportSheet = nullptr;
  QListWidget* mImportList = nullptr;
  QPushButton* mImportOk = nullptr;
  QLabel* mImportStatus = nullptr;
  QPointer<QMessageBox> mFailure;
};

}  // namespace velto
