#pragma once

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QProgressBar;

namespace velto {

// The Accounts pane's edit sheet (window-modal, opened with open()): the
// description, login name and password, and the secondary SIP account.
// Return accepts, Escape discards. Accepting is refused at the field, with
// a message, while the description or the name is empty. The passwords
// live in the fields only while the sheet is open; the pane hands them to
// the keychain and clears them. Main thread only.
class AccountEditSheet : public QDialog {
  Q_OBJECT

 public:
  explicit AccountEditSheet(QWidget* parent = nullptr);

  QLineEdit* descriptionField() const { return mDescription; }
  QLineEdit* nameField() const { return mName; }
  QLineEdit* passwordField() const { return mPassword; }
  QCheckBox* secondaryButton() const { return mSecondary; }
  QLineEdit* secondaryServerField() const { return mSecondaryServer; }
  QLineEdit* secondaryNameField() const { return mSecondaryName; }
  QLineEdit* secondaryPasswordField() const { return mSecondaryPassword; }
  QLabel* messageLine() const { return mMessage; }
  QProgressBar* progressIndicator() const { return mProgress; }

  // Empties every field and unticks the box.
  void clearFields();
  // Wipes the passwords typed (after the save and on close).
  void wipePasswords();
  void setBusy(bool busy);

  void accept() override;
  void done(int result) override;

 private:
  QLineEdit* mDescription = nullptr;
  QLineEdit* mName = nullptr;
  QLineEdit* mPassword = nullptr;
  QCheckBox* mSecondary = nullptr;
  QLineEdit* mSecondaryServer = nullptr;
  QLineEdit* mSecondaryName = nullptr;
  QLineEdit* mSecondaryPassword = nullptr;
  QLabel* mMessage = nullptr;
  QProgressBar* mProgress = nullptr;
  QDialogButtonBox* mButtons = nullptr;
};

}  // namespace velto
