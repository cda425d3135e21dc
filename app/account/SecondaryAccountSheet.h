#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace velto {

// The secondary SIP account's sheet: server, account name and password.
// Window-modal on the login window, opened with open(); accepting keeps the
// fields, the owner restores them on a decline.
class SecondaryAccountSheet : public QDialog {
  Q_OBJECT

 public:
  explicit SecondaryAccountSheet(QWidget* parent);

  QLineEdit* serverField() const { return mServer; }
  QLineEdit* nameField() const { return mName; }
  QLineEdit* passwordField() const { return mPassword; }
  QPushButton* acceptButton() const { return mAccept; }
  QPushButton* cancelButton() const { return mCancel; }

  // Enabled when the server has more than 3 characters and name and
  // password are not empty.
  void validateAcceptButton();

 private:
  QLineEdit* mServer;
  QLineEdit* mName;
  QLineEdit* mPassword;
  QPushButton* mAccept;
  QPushButton* mCancel;
};

}  // namespace velto
