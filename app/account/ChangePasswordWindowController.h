#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace velto {

class Settings;

class AccountKeychain;
class LoginActions;
class LoginSession;

// The change-password window of the logged-in user: old password, new
// password and its confirmation. On success the new password replaces the
// login password items that exist for the name typed at login and for the
// session's SIP and network names (others get none), also when the answer
// comes after the window and the session are gone: the server's password
// changed either way. The window's place is remembered
// ("ChangePasswordWindow Frame"). Return confirms, Escape closes.
//
// Threads: main thread only.
class ChangePasswordWindowController : public QDialog {
  Q_OBJECT

 public:
  // `loginName` is the account name as typed at login (the keychain item's).
  ChangePasswordWindowController(LoginActions& actions, LoginSession& session, Settings& settings,
                       std::shared_ptr<AccountKeychain> keychain, QString loginName, QWidget* parent = nullptr);
  ~ChangePasswordWindowController() override;

  // Empties the fields when the window is not on screen, then brings it up.
  void showWindow();

  QLineEdit* oldPasswordField() const { return mOld; }
  QLineEdit* newPasswordField() const { return mNew; }
  QLineEdit* confirmPasswordField() const { return mConfirm; }
  QPushButton* okButton() const { return mOk; }
  QPushButton* cancelButton() const { return mCancel; }
  QLabel* progressText() const { return mProgressText; }
  QMessageBox* sheet() const { return mSheet; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void confirm();
  void validateOkButton();
  void setSending(bool sending);
  void complete(bool success, const QString& error, const QString& newPassword);
  void showSheet(const QString& title, const QString& message);

  LoginActions& mActions;
  LoginSession& mSession;
  Settings& mSettings;
  std::shared_ptr<AccountKeychain> mKeychain;
  QString mLoginName;
  QLineEdit* mOld;
  QLineEdit* mNew;
  QLineEdit* mConfirm;
  QPushButton* mOk;
  QPushButton* mCancel;
  QProgressBar* mProgress;
  QLabel* mProgressText;
  QPointer<QMessageBox> mSheet;
};

}  // namespace velto
