#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "app/core/rules/AddContactRules.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace velto {

class ContactRequests;
class SessionState;
class Settings;

// Adds a contact: a member of the own network by name, an account on
// another IM network, a SIP number or address, or a telephone entry with
// names and numbers. The id typed becomes a bare chat address (through the
// service's gateway for the other networks); the own name (in any letter
// case), malformed ids and contacts already listed are refused at a sheet.
// Names and numbers go up first as the contact's profile; a failed upload is
// reported once the contact was added. Owned by the login's SessionWindows.
//
// Threads: main thread only; the requests run on the runner.
class AddContactWindowController : public QWidget {
  Q_OBJECT

 public:
  // The session, the requests and the settings must outlive the window.
  AddContactWindowController(const SessionState& session, ContactRequests& requests, Settings& settings, QString processName,
                   QWidget* parent = nullptr);
  ~AddContactWindowController() override;

  // Brings the window up; off screen, it is preset for an own-network name.
  void showWindow();
  // Preset from a chat id: an own-network member by name, else a Google Talk
  // or Jabber account.
  void showWindowForJabberId(const QString& jabberId);
  // Preset from an entry of the main window (a call's card): its network
  // name, else its number (a SIP number or address, or a telephone entry
  // with the full name split at its first blank).
  void showWindowForEntry(const QString& veltoName, const QString& number, const QString& fullName);
  void setKind(ContactKind kind);
  void add();

  ContactKind kind() const;
  QComboBox* kindBox() const { return mKind; }
  QComboBox* groupBox() const { return mGroup; }
  QLineEdit* nameField() const { return mName; }
  QLineEdit* accountField() const { return mAccount; }
  QLineEdit* accountFirstNameField() const { return mAccountFirst; }
  QLineEdit* accountLastNameField() const { return mAccountLast; }
  QLineEdit* accountPhoneField() const { return mAccountPhone; }
  QLineEdit* accountMobileField() const { return mAccountMobile; }
  QLineEdit* pstnFirstNameField() const { return mPstnFirst; }
  QLineEdit* pstnLastNameField() const { return mPstnLast; }
  QLineEdit* pstnPhoneField() const { return mPstnPhone; }
  QLineEdit* pstnMobileField() const { return mPstnMobile; }
  QPushButton* addButton() const { return mAdd; }
  QLabel* statusText() const { return mStatus; }
  QMessageBox* sheet() const { return mSheet; }
  bool isAdding() const { return mAdding; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  AddContactInput input() const;
  void setupForContactType();
  void setupAddButton();
  void setupGroupButton();
  void setAdding(bool adding);
  void addWithId(const QString& jabberId, const AddContactPlan& plan, const AddContactInput& in);
  void sendAdd(const QString& jabberId);
  void addDone(bool success, const QString& error);
  QMessageBox* showSheet(const QString& title, const QString& message);
  std::string lastGroupKey() const;

  const SessionState& mSession;
  ContactRequests& mRequests;
  Settings& mSettings;
  QString mProcessName;
  QComboBox* mKind;
  QStackedWidget* mPanes;
  QLabel* mNameLabel;
  QLineEdit* mName;
  QLabel* mAccountLabel;
  QLabel* mAccountExample;
  QLineEdit* mAccount;
  QLineEdit* mAccountFirst;
  QLineEdit* mAccountLast;
  QLineEdit* mAccountPhone;
  QLineEdit* mAccountMobile;
  QLineEdit* mPstnFirst;
  QLineEdit* mPstnLast;
  QLineEdit* mPstnPhone;
  QLineEdit* mPstnMobile;
  QComboBox* mGroup;
  QProgressBar* mProgress;
  QLabel* mStatus;
  QPushButton* mAdd;
  QPushButton* mCancel;
  QPointer<QMessageBox> mSheet;
  QString mProfileError;
  bool mAdding = false;
};

}  // namespace velto
