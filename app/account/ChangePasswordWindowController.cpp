/*
 * Checks a password change locally, sends it, and carries the accepted password into the keychain,
 * the session and the web links. confirm() compares the entries with the session's password and
 * with each other, locks the form through setSending(), and hands the request to LoginActions. The
 * answer updates the keychain first, whether or not the window still exists, and then reaches
 * complete() if it does. validateOkButton() depends on the progress bar's visibility, so that bar
 * is also the form's sending state.
 */
#include "app/account/ChangePasswordWindowController.h"

#include <QApplication>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/account/AccountKeychain.h"
#include "app/account/LoginActions.h"
#include "app/account/Sheets.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {
const char* kFrameKey = keys::kChangePasswordWindowFrame;
}

ChangePasswordWindowController::ChangePasswordWindowController(LoginActions& actions, LoginSession& session,
                                           Settings& settings,
                                           std::shared_ptr<AccountKeychain> keychain, QString loginName,
                                           QWidget* parent)
    : QDialog(parent),
      mActions(actions),
      mSession(session),
      mSettings(settings),
      mKeychain(std::move(keychain)),
      mLoginName(std::move(loginName)) {
  setWindowTitle(tr("Change Password"));
  setObjectName(QStringLiteral("ChangePasswordWindow"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // Each password field hides its text and reports every edit to validateOkButton(), so OK follows
  // the three fields without further wiring.
  auto makeField = [this](const QString& name) {
    auto* field = new QLineEdit(this);
    field->setEchoMode(QLineEdit::Password);
    field->setAccessibleName(name);
    connect(field, &QLineEdit::textChanged, this, &ChangePasswordWindowController::validateOkButton);
    return field;
  };
  mOld = makeField(tr("Old password"));
  mNew = makeField(tr("New password"));
  mConfirm = makeField(tr("Confirm new password"));
  form->addRow(tr("Old Password:"), mOld);
  form->addRow(tr("New Password:"), mNew);
  form->addRow(tr("Confirm Password:"), mConfirm);
  layout->addLayout(form);
  auto* bottom = new QHBoxLayout;
  mProgress = new QProgressBar(this);
  mProgress->setRange(0, 0);
  mProgress->setMaximumWidth(60);
  mProgress->setAccessibleName(tr("Working"));
  mProgress->hide();
  mProgressText = new QLabel(this);
  mProgressText->setTextFormat(Qt::PlainText);
  mCancel = new QPushButton(tr("Cancel"), this);
  mCancel->setAutoDefault(false);
  mOk = new QPushButton(tr("OK"), this);
  mOk->setDefault(true);
  bottom->addWidget(mProgress);
  bottom->addWidget(mProgressText, 1);
  bottom->addWidget(mCancel);
  bottom->addWidget(mOk);
  layout->addLayout(bottom);
  connect(mOk, &QPushButton::clicked, this, &ChangePasswordWindowController::confirm);
  connect(mCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Needed once by hand: the new fields are empty and have emitted no textChanged, so OK would
  // otherwise start enabled.
  validateOkButton();
  setMinimumWidth(420);

  const QByteArray frame = mSettings.frame(kFrameKey);
  // With no stored frame, or one that Qt rejects, the window is centred on the primary screen.
  // adjustSize() comes first because rect() must already have the final size for the centre to be
  // right.
  if (frame.isEmpty() || !restoreGeometry(frame)) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      adjustSize();
      move(screen->availableGeometry().center() - rect().center());
    }
  }
}

ChangePasswordWindowController::~ChangePasswordWindowController() = default;

void ChangePasswordWindowController::showWindow() {
  // A visible window is just raised and keeps what has been typed. A hidden one is emptied, so
  // passwords from an earlier attempt do not reappear.
  if (!isVisible()) {
    mOld->clear();
    mNew->clear();
    mConfirm->clear();
    validateOkButton();
  }
  show();
  raise();
  activateWindow();
}

// Every way of hiding the window ends here, be it Cancel, Escape or success, so the frame is
// stored in this one place.
void ChangePasswordWindowController::hideEvent(QHideEvent* event) {
  mSettings.setFrame(kFrameKey, saveGeometry());
  QDialog::hideEvent(event);
}

// The progress bar's visibility counts as "sending", so change it before calling this.
void ChangePasswordWindowController::validateOkButton() {
  mOk->setEnabled(!mOld->text().isEmpty() && !mNew->text().isEmpty() && !mConfirm->text().isEmpty() &&
                  !mProgress->isVisible());
}

void ChangePasswordWindowController::confirm() {
  if (!mOk->isEnabled()) {
    QApplication::beep();
    return;
  }
  // The old password is checked against the session's copy without asking the server. If the
  // session has none, the comparison is with an empty string, and since OK needs a non-empty
  // field, the change is refused.
  if (mOld->text() != mSession.password().value_or(QString())) {
    showSheet(tr("Invalid Password"), tr("The old password you have entered is incorrect."));
    return;
  }
  // The length is counted in QString's UTF-16 units: "abc" has 3 and is refused, "abcd" has 4 and
  // passes.
  if (mNew->text().size() < 4) {
    showSheet(tr("Password is too short"), tr("The new password you have entered is too short, it must contain at "
                                              "least four characters.  Please re-enter a password."));
    return;
  }
  if (mConfirm->text() != mNew->text()) {
    showSheet(tr("Passwords do not match"), tr("The new password you have entered does not match the confirmation "
                                               "password.  Please re-enter both passwords."));
    return;
  }
  setSending(true);
  mProgressText->setText(tr("Changing password") + QChar(0x2026));

  // What the answer needs is taken now: it may come after the logout.
  QStringList names;
  // Empty and repeated names are left out. With "anna" typed at login, "anna" as SIP name and
  // "anna2" as network name, the list becomes "anna", "anna2".
  for (const QString& name : {mLoginName, mSession.sipUserName().value_or(QString()),
                              mSession.veltoUserName().value_or(QString())})
    if (!name.isEmpty() && !names.contains(name)) names.append(name);
  const QString newPassword = mNew->text();
  // The callback holds the window weakly and the keychain by shared ownership, and has copies of
  // the names and password. It can therefore finish the keychain's part after the window is
  // destroyed, without touching mSession or other members.
  QPointer<ChangePasswordWindowController> window(this);
  std::shared_ptr<AccountKeychain> keychain = mKeychain;
  mActions.changePassword(newPassword, nullptr,
                          [window, keychain, names, newPassword](bool success, const QString& error) {
                            if (success) keychain->replaceLoginPasswords(names, newPassword);
                            if (window) window->complete(success, error, newPassword);
                          });
}

void ChangePasswordWindowController::setSending(bool sending) {
  for (QWidget* w : std::initializer_list<QWidget*>{mOld, mNew, mConfirm}) w->setEnabled(!sending);
  // The bar must be shown or hidden before validateOkButton() runs below, as that reads its
  // visibility to decide on OK.
  mProgress->setVisible(sending);
  if (!sending) mProgressText->clear();
  validateOkButton();
}

// The password arrives as a parameter because the field may no longer hold it: showWindow()
// empties the fields if the window was closed and reopened during the request.
void ChangePasswordWindowController::complete(bool success, const QString& error, const QString& newPassword) {
  setSending(false);
  if (success) {
    hide();
    // From here on confirm() compares the old password with the new value, so a second change in
    // the same session works.
    mSession.setPassword(newPassword);
    mActions.refreshWebLinks();
    return;
  }
  showSheet(tr("Password change failed"), tr("Your password could not be changed.  %1").arg(error));
}

void ChangePasswordWindowController::showSheet(const QString& title, const QString& message) {
  // mSheet is a QPointer, so it is null if the earlier sheet has already been deleted. Closing the
  // previous one keeps a single message on screen.
  if (mSheet) mSheet->close();
  mSheet = openSheet(this, title, message);
}

}  // namespace velto
