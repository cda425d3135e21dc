/*
 * Runs the login window, from filling in a remembered account to handing a successful login to the
 * session. Accepting closes open sheets, asks for a version advisory, sends the login and ends in
 * loginComplete, which saves the account choices, copies the service's reply into the session and
 * begins it. Keychain, version and login answers all arrive later, so counters and optional
 * members mark which request is still wanted, and an answer that no longer matches is dropped. One
 * busy flag locks the fields and the accept button while a request is out. An automatic login
 * takes the same path once the keychain has filled the password, and a login that got no answer is
 * repeated by a timer.
 */
#include "app/account/LoginWindowController.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "app/account/AccountKeychain.h"
#include "app/account/SavedAccounts.h"
#include "app/account/SecondaryAccountSheet.h"
#include "app/account/SecurityImageLoader.h"
#include "app/account/Sheets.h"
#include "app/core/services/CLogger.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SettingKeys.h"
#include "app/widgets/Formatters.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

const char* kFrameKey = keys::kLoginWindowFrame;

// The character is added after translation, so the translated texts are looked up without it.
QString ellipsis(const QString& text) { return text + QChar(0x2026); }

}  // namespace

LoginWindowController::LoginWindowController(LoginActions& actions, LoginSession& session, Settings& settings,
                         std::shared_ptr<AccountKeychain> keychain, QNetworkAccessManager& network, Options options,
                         QWidget* parent)
    : QDialog(parent),
      mActions(actions),
      mSession(session),
      mSettings(settings),
      mKeychain(std::move(keychain)),
      mOptions(std::move(options)),
      mImageLoader(new SecurityImageLoader(network, mOptions.serviceHost, this)) {
  setWindowTitle(tr("Log In"));
  setObjectName(QStringLiteral("LoginWindow"));
  buildInterface();

  // Typing a name restarts this timer with each key, so the keychain is asked once, 100 ms after
  // the last change, and not once for each letter. The panel is checked again on firing because
  // the user may have switched in between.
  mPasswordTimer.setSingleShot(true);
  mPasswordTimer.setInterval(100);
  connect(&mPasswordTimer, &QTimer::timeout, this, [this] {
    if (selectedPanel() == LoginPanel) readLoginPassword(mNameField->currentText(), false);
  });
  connect(&mSecurityImageTimer, &QTimer::timeout, this, &LoginWindowController::securityImageTimerFired);
  // Both outcomes meet in securityImageDone: an empty reason stands for success, and a null image
  // comes with a reason for failure.
  connect(mImageLoader, &SecurityImageLoader::loaded, this, [this](const QImage& image) { securityImageDone(image, {}); });
  connect(mImageLoader, &SecurityImageLoader::failed, this,
          [this](const QString& reason) { securityImageDone({}, reason); });
  connect(&mActions, &LoginActions::clientEvent, this, &LoginWindowController::clientEventHandle);
  mRetryTimer.setInterval(kLoginRetryMs);
  connect(&mRetryTimer, &QTimer::timeout, this, &LoginWindowController::retryLogin);
  connect(&mActions, &LoginActions::secondaryStartFinished, this, &LoginWindowController::secondaryStartFinished);

  const QByteArray frame = mSettings.frame(kFrameKey);
  if (!frame.isEmpty()) restoreGeometry(frame);
}

LoginWindowController::~LoginWindowController() {
  // The fields outlive this class's part of the object: a focused name field
  // losing its focus as the widgets go still reports an edit (and a choice).
  for (QObject* field : std::initializer_list<QObject*>{mNameField, mPasswordField}) field->disconnect(this);
}

// --- interface ---

void LoginWindowController::buildInterface() {
  // The tabs and the stacked pages are added in the same order, log in first and create second.
  // Panel values, tab indexes and page indexes are cast into one another throughout, so changing
  // one order without the others would show the wrong page.
  auto* layout = new QVBoxLayout(this);
  mSelector = new QTabBar(this);
  mSelector->addTab(tr("Log In"));
  mSelector->addTab(tr("Create Account"));
  mSelector->setAccessibleName(tr("Log in or create an account"));
  mSelector->setVisible(mOptions.allowAccountCreate);
  layout->addWidget(mSelector, 0, Qt::AlignHCenter);

  mPanels = new QStackedWidget(this);
  mPanels->addWidget(buildLoginPanel());
  mPanels->addWidget(buildCreatePanel());
  layout->addWidget(mPanels);

  auto* status = new QHBoxLayout;
  mProgress = new QProgressBar(this);
  // A range of 0 to 0 makes Qt draw a moving bar without a percentage, since the length of the
  // work is unknown.
  mProgress->setRange(0, 0);
  mProgress->setMaximumWidth(80);
  mProgress->setAccessibleName(tr("Working"));
  mProgress->hide();
  mProgressText = new QLabel(this);
  mProgressText->setTextFormat(Qt::PlainText);
  status->addWidget(mProgress);
  status->addWidget(mProgressText, 1);
  layout->addLayout(status);

  auto* bottom = new QHBoxLayout;
  mVersionText = new QLabel(this);
  mVersionText->setTextFormat(Qt::PlainText);
  QFont small = mVersionText->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  mVersionText->setFont(small);
  // Builds whose short version contains "alpha" or "beta" also show the bundle version. For
  // example, "5.1 beta" with bundle "812" gives "Version: 5.1 beta (v812)", while "5.1" gives just
  // "Version: 5.1".
  if (mOptions.shortVersion.contains(QLatin1String("alpha")) || mOptions.shortVersion.contains(QLatin1String("beta")))
    mVersionText->setText(tr("Version: %1 (v%2)").arg(mOptions.shortVersion, mOptions.bundleVersion));
  else
    mVersionText->setText(tr("Version: %1").arg(mOptions.shortVersion));
  bottom->addWidget(mVersionText, 1);
  mCancelButton = new QPushButton(tr("Cancel"), this);
  // Buttons in a QDialog are auto-default, so a focused Cancel would otherwise take the Enter key
  // away from the accept button.
  mCancelButton->setAutoDefault(false);
  mAcceptButton = new QPushButton(tr("Log In"), this);
  mAcceptButton->setDefault(true);
  bottom->addWidget(mCancelButton);
  bottom->addWidget(mAcceptButton);
  layout->addLayout(bottom);

  connect(mAcceptButton, &QPushButton::clicked, this, &LoginWindowController::accept);
  connect(mCancelButton, &QPushButton::clicked, this, &LoginWindowController::cancel);
  // tabBarClicked reports mouse clicks and not setCurrentIndex calls, so setupSelectedPanel can
  // move the tab without starting itself again. Qt passes -1 for a click beside the tabs, hence
  // the lower bound. A click on the current tab is ignored, because a new set-up would wipe what
  // was typed.
  connect(mSelector, &QTabBar::tabBarClicked, this, [this](int index) {
    if (index >= 0 && index != mPanels->currentIndex())
      setupSelectedPanel(Panel(index), std::nullopt, std::nullopt, {}, {});
  });

  mSecondarySheet = new SecondaryAccountSheet(this);
  connect(mSecondarySheet, &QDialog::finished, this, &LoginWindowController::secondarySheetFinished);
}

QWidget* LoginWindowController::buildLoginPanel() {
  auto* panel = new QWidget(this);
  auto* form = new QFormLayout(panel);
  mNameField = new QComboBox(panel);
  mNameField->setEditable(true);
  // With NoInsert, pressing Enter does not add the typed name to the list, which holds saved
  // accounts alone.
  mNameField->setInsertPolicy(QComboBox::NoInsert);
  mNameField->lineEdit()->setValidator(new widgets::StringLengthFormatter(30, mNameField->lineEdit()));
  mNameField->setAccessibleName(tr("Account name"));
  mNameField->setMinimumWidth(220);
  mPasswordField = new QLineEdit(panel);
  mPasswordField->setEchoMode(QLineEdit::Password);
  mPasswordField->setValidator(new widgets::StringLengthFormatter(32, mPasswordField));
  mPasswordField->setAccessibleName(tr("Password"));
  form->addRow(tr("Velto5 Name:"), mNameField);
  form->addRow(tr("Password:"), mPasswordField);
  mForgotPassword = new QPushButton(tr("Forgot your password?"), panel);
  mForgotPassword->setFlat(true);
  mForgotPassword->setCursor(Qt::PointingHandCursor);
  form->addRow(QString(), mForgotPassword);
  mRememberBox = new QCheckBox(tr("Remember my login"), panel);
  mAutoLaunchBox = new QCheckBox(tr("Start Velto5 when I log in to my computer"), panel);
  form->addRow(QString(), mRememberBox);
  form->addRow(QString(), mAutoLaunchBox);
  auto* secondaryRow = new QHBoxLayout;
  mSecondaryBox = new QCheckBox(tr("Use a secondary account"), panel);
  mSecondaryOptions = new QPushButton(ellipsis(tr("Options")), panel);
  mSecondaryOptions->setAccessibleName(tr("Secondary account options"));
  secondaryRow->addWidget(mSecondaryBox);
  secondaryRow->addWidget(mSecondaryOptions);
  secondaryRow->addStretch(1);
  form->addRow(QString(), secondaryRow);

  // Sent for typing and for text set by code alike. The button follows at once, while the password
  // look-up waits for the timer that nameChanged starts.
  connect(mNameField, &QComboBox::editTextChanged, this, [this] {
    validateAcceptButton();
    nameChanged();
  });
  // Choosing the entry whose name is already in the field leaves the text as it is, so
  // editTextChanged stays silent. This signal still has the password read again.
  connect(mNameField, qOverload<int>(&QComboBox::activated), this, [this](int) { nameChanged(); });
  connect(mPasswordField, &QLineEdit::textChanged, this, &LoginWindowController::validateAcceptButton);
  // textEdited is sent for typing but not for setText, so a password filled in from the keychain
  // keeps its mark, and the first key typed into it makes it the user's own.
  connect(mPasswordField, &QLineEdit::textEdited, this, [this] { mPasswordFromKeychain = false; });
  connect(mForgotPassword, &QPushButton::clicked, this, [this] {
    if (!mOptions.recoverPasswordURL.isEmpty()) emit openLinkRequested(mOptions.recoverPasswordURL);
  });
  // clicked, unlike toggled, is not sent by setChecked, so filling the panel from settings does
  // not run toggleSecondary.
  connect(mSecondaryBox, &QCheckBox::clicked, this, &LoginWindowController::toggleSecondary);
  connect(mSecondaryOptions, &QPushButton::clicked, this, &LoginWindowController::changeSecondaryOptions);
  return panel;
}

// --- showing ---

LoginWindowController::Panel LoginWindowController::selectedPanel() const { return Panel(mPanels->currentIndex()); }

// The check keeps a repeated selection from clearing the fields of the panel already shown.
void LoginWindowController::selectPanel(Panel panel) {
  if (panel != selectedPanel()) setupSelectedPanel(panel, std::nullopt, std::nullopt, {}, {});
}

void LoginWindowController::showWindow() { showWindowAndLogin(std::nullopt, false, {}, {}); }

void LoginWindowController::resumeFromSleep() {
  // The flag is taken and cleared in one go, so one interruption leads to one resumed login. A
  // further wake-up without a new interruption returns early.
  const bool resume = mSessionInterrupted;
  mSessionInterrupted = false;
  if (!resume) return;
  mResumeFromSleep = true;
  showWindow();
}

// Shows the window and decides whether it logs in by itself. A hidden window is set up afresh; a
// visible one keeps its fields unless a name is passed while nothing is running. A login decided
// here may still start later, from the keychain's answer.
void LoginWindowController::showWindowAndLogin(const std::optional<QString>& name, bool secondaryEnabled,
                                     const QString& secondaryServer, const QString& secondaryName) {
  // Three things ask for an automatic login: a given name, a wake-up, or the first allowance
  // together with the user's setting, which counts as on when it was never stored.
  const bool asked =
      name.has_value() || mResumeFromSleep || (mAllowAutoLogin && mSettings.boolValue(keys::kAutoLogin, true));
  bool willLogin = false;
  if (!isVisible()) {
    // Centres the window only while no frame is stored. For example, a 400 by 300 window on an
    // area centred at 960, 540 has its own centre at 199, 149, so it moves to 761, 391. adjustSize
    // must come first, or the centre would be taken from the old size.
    if (mSettings.stringValue(kFrameKey).isEmpty()) {
      if (QScreen* screen = QGuiApplication::primaryScreen()) {
        adjustSize();
        move(screen->availableGeometry().center() - rect().center());
      }
    }
    // Both conditions matter. After a login that was not to be remembered the last name is
    // removed, but the has-logged-in setting stays true, so the next showing opens the login panel
    // and not account creation.
    const bool firstTime = mOptions.allowAccountCreate && !mSettings.boolValue(keys::kHasLoggedIn, false) &&
                           mSettings.stringValue(keys::kLastLoginName).isEmpty();
    const Panel panel = firstTime ? CreatePanel : LoginPanel;
    mPanels->setCurrentIndex(panel);  // so the set-up below runs for this panel
    setupSelectedPanel(panel, name, name ? std::optional<bool>(secondaryEnabled) : std::nullopt, secondaryServer,
                       secondaryName);
    // Comes after the set-up because it enables the fields, and a disabled field cannot take the
    // focus given below.
    setBusy(false);
    // The panel's first field takes the first keys, never the tab bar: a
    // password typed there would go on into the name field in clear.
    if (panel == CreatePanel) {
      mCreateName->setFocus();
    } else {
      mNameField->setFocus();
    }
    willLogin = asked;
  } else {
    // A saved account chosen while the window is up: its fields, not the old
    // ones, are what the login uses.
    if (name && !mOperationInProgress) {
      mPanels->setCurrentIndex(LoginPanel);
      setupSelectedPanel(LoginPanel, name, secondaryEnabled, secondaryServer, secondaryName);
    }
    // A window already on screen starts a login by itself only when the internet is reachable; the
    // branch for a hidden window does not ask.
    willLogin = mActions.isInternetReachable() && asked;
  }

  // The session asks for the secondary account's options after a logout. The request is cleared so
  // that it is honoured once, and the automatic login is dropped so that it does not run ahead of
  // the user's changes.
  if (mSession.showDualLoginSettingsAfterLogout()) {
    mSecondaryBox->setChecked(true);
    changeSecondaryOptions();
    mSession.setShowDualLoginSettingsAfterLogout(false);
    mPendingAutoAccept = false;
  } else {
    // The password comes from the keychain later; the login waits for it.
    mPendingAutoAccept = willLogin && selectedPanel() == LoginPanel;
    maybeAutoAccept();
  }
  // Both permissions are used up by this showing, whether or not a login came of it.
  mAllowAutoLogin = false;
  mResumeFromSleep = false;
  show();
  raise();
  activateWindow();
}

// Called when the window is shown and again after each accepted password read. It either keeps
// waiting with the flag set, gives up by clearing it, or logs in. A running timer means the name
// has just changed, so the password in the field may belong to another name.
void LoginWindowController::maybeAutoAccept() {
  if (!mPendingAutoAccept || mPasswordTimer.isActive()) return;
  if (selectedPanel() != LoginPanel || mOperationInProgress) {
    mPendingAutoAccept = false;
    return;
  }
  if (mNameField->currentText().isEmpty()) {
    mPendingAutoAccept = false;
    return;
  }
  if (mPasswordField->text().isEmpty()) return;  // a keychain read may still fill it
  // Cleared before accept so that a later keychain answer cannot start a second login from the
  // same request.
  mPendingAutoAccept = false;
  accept();
}

// Switches to a panel and resets the fields of both, so nothing typed on one survives a move to
// the other. An absent name means the last login's values are used; a given name brings its own
// secondary account values, even empty ones.
void LoginWindowController::setupSelectedPanel(Panel panel, const std::optional<QString>& name,
                                     std::optional<bool> secondaryEnabled, const QString& secondaryServer,
                                     const QString& secondaryName) {
  mSelector->setEnabled(true);
  mProgress->hide();
  // Has to precede the resets: the signals they send reach nameChanged and validateAcceptButton,
  // which both ask selectedPanel which page counts.
  mPanels->setCurrentIndex(panel);
  mSelector->setCurrentIndex(panel);
  // The window takes the size of the panel shown, its top edge staying.
  for (int i = 0; i < mPanels->count(); ++i) {
    // QStackedWidget takes its size hint from all its pages, so the hidden ones are set to
    // Ignored; otherwise the taller page would also set the height of the shorter one.
    const auto policy = i == panel ? QSizePolicy::Preferred : QSizePolicy::Ignored;
    mPanels->widget(i)->setSizePolicy(policy, policy);
  }
  mPanels->adjustSize();
  adjustSize();
  mAcceptButton->setText(panel == CreatePanel ? tr("Create Account") : tr("Log In"));

  const bool autoLaunch = mActions.autoLaunch();
  ++mPasswordRead;  // a read still on its way is for fields that are gone
  mPasswordTimer.stop();
  mNameField->setEditText(QString());
  mPasswordField->clear();
  mRememberBox->setChecked(true);
  mAutoLaunchBox->setChecked(autoLaunch);
  mCreateName->clear();
  mCreatePassword->clear();
  mCreateConfirm->clear();
  mCreateEmail->clear();
  mCreateCode->clear();
  mCreateRemember->setChecked(true);
  mCreateAutoLaunch->setChecked(autoLaunch);
  mCreateAgreed->setChecked(false);
  mSecondaryBox->setChecked(false);
  mSecondarySheet->serverField()->clear();
  mSecondarySheet->nameField()->clear();
  mSecondarySheet->passwordField()->clear();
  mPasswordTimer.stop();  // the resets above are no typing

  if (panel == CreatePanel) {
    mCreateName->setFocus();
    // An image already received is kept when the user returns to this panel, so moving between the
    // tabs does not fetch a new one each time.
    if (!mGotSecurityImage) {
      showPlaceholderImage();
      fetchSecurityImage(true);
      restartSecurityImageTimer();
    }
  } else {
    fillLoginPanel(name, secondaryEnabled, secondaryServer, secondaryName);
  }
  validateAcceptButton();
}

void LoginWindowController::fillLoginPanel(const std::optional<QString>& name, std::optional<bool> secondaryEnabled,
                                 const QString& secondaryServer, const QString& secondaryName) {
  const std::vector<SavedAccount> accounts = loadSavedAccounts(mSettings);
  // Clearing and refilling the box would report name changes and start the delayed read, whose
  // answer counts as typing and not as set-up. With the signals blocked, the read below is the
  // only one, and the caller validates the accept button itself afterwards.
  const QSignalBlocker block(mNameField);
  mNameField->clear();
  mNameField->addItems(savedAccountNames(accounts));
  // A given name wins even when it is empty; the stored last name is used only when none was
  // passed.
  const QString login = name ? *name : mSettings.stringValue(keys::kLastLoginName);
  mNameField->setEditText(login);
  if (!login.isEmpty()) readLoginPassword(login, true);

  mSecondaryBox->setChecked(secondaryEnabled ? *secondaryEnabled : mSettings.boolValue(keys::kLastSecondaryEnabled));
  // With a name given, an empty server is an answer and not a gap. For "ann" with no server the
  // field stays empty, even if the last login used one; without a name, the last server is filled
  // in. The account name below follows the same rule.
  const QString server = !secondaryServer.isEmpty() || name
                             ? secondaryServer
                             : mSettings.stringValue(keys::kLastSecondaryServer);
  const QString account = !secondaryName.isEmpty() || name
                              ? secondaryName
                              : mSettings.stringValue(keys::kLastSecondaryName);
  mSecondarySheet->serverField()->setText(server);
  mSecondarySheet->nameField()->setText(account);
  if (!server.isEmpty() && !account.isEmpty()) {
    QPointer<QLineEdit> field = mSecondarySheet->passwordField();
    mKeychain->read(AccountKeychain::secondaryItem(server, account), this,
                    [this, field, server, account](const KeychainRead& read) {
                      // The answer comes later, so it is used only if the sheet still shows the
                      // same server and account and no password has been entered since.
                      if (!field || mSecondarySheet->serverField()->text() != server ||
                          mSecondarySheet->nameField()->text() != account || !field->text().isEmpty())
                        return;
                      if (read.status == KeychainStatus::ok && !read.password.isEmpty()) field->setText(read.password);
                    });
  }
  mNameField->setFocus();
}

void LoginWindowController::nameChanged() {
  if (selectedPanel() != LoginPanel) return;
  // Raising the counter here, and not just when the timer fires, makes an answer for the previous
  // name stale at once. Otherwise it could arrive within the 100 ms.
  ++mPasswordRead;
  mPasswordTimer.start();
}

// Fills the password field for a name. The request number, the name and the field's text are
// captured now and compared in the answer, so the result is used only if nothing has changed. The
// set-up flag tells a panel being filled from a user changing the name, which decides what happens
// when no password is found.
void LoginWindowController::readLoginPassword(const QString& name, bool fromSetup) {
  const quint64 request = ++mPasswordRead;
  const QString before = mPasswordField->text();
  mKeychain->read(AccountKeychain::loginItem(mOptions.processName, name), this,
                  [this, request, name, fromSetup, before](const KeychainRead& read) {
                    // With two reads out, numbered 4 and 5, only the answer to 5 passes, whichever
                    // comes first.
                    if (request != mPasswordRead || mNameField->currentText() != name) return;
                    // What the user typed meanwhile stays.
                    if (mPasswordField->text() != before) return;
                    if (read.status == KeychainStatus::ok && !read.password.isEmpty()) {
                      mPasswordField->setText(read.password);
                      mPasswordFromKeychain = true;
                    } else {
                      // Another name's remembered password goes; a typed one stays.
                      if (!fromSetup && mPasswordFromKeychain) mPasswordField->clear();
                      mPasswordFromKeychain = false;
                      // No password kept: not remembered. A locked or refusing
                      // keychain says nothing about that, so the box stays.
                      if (fromSetup && read.status == KeychainStatus::notFound) mRememberBox->setChecked(false);
                      if (read.status != KeychainStatus::ok && read.status != KeychainStatus::notFound)
                        CLogger::Log(QStringLiteral("keychain: no password read for the login: %1")
                                         .arg(QString::fromUtf8(keychainStatusText(read.status))));
                    }
                    // Reached after failures too, since the field may have been cleared. An
                    // automatic login that was waiting for the password goes on from here.
                    validateAcceptButton();
                    maybeAutoAccept();
                  });
}

// --- busy state and the accept button ---

void LoginWindowController::setBusy(bool busy) {
  mOperationInProgress = busy;
  if (busy) {
    // Disabling the focused field would make Qt pass the focus on to the next enabled widget.
    // Dropping it first avoids that.
    if (QWidget* focus = focusWidget()) focus->clearFocus();
  }
  const bool idle = !busy;
  mSelector->setEnabled(idle);
  for (QWidget* w : std::initializer_list<QWidget*>{
           mNameField, mPasswordField, mRememberBox, mAutoLaunchBox, mForgotPassword, mSecondaryBox,
           mSecondaryOptions, mCreateName, mCreatePassword, mCreateConfirm, mCreateEmail, mCreateCode, mCreateAgreed,
           mShowLicense, mPrivacyLink, mCreateRemember, mCreateAutoLaunch, mSecurityReload})
    w->setEnabled(idle);
  mProgress->setVisible(busy);
  // Going idle wipes the progress text, so a text that is to stay has to be set after this call,
  // as loginComplete does for its retry message.
  if (idle) mProgressText->clear();
  validateAcceptButton();
}

// Decides whether there is enough to send. Account creation also needs the identifier that came
// with the security image, so the button stays off until that has arrived, however complete the
// fields are. The confirmation field is not looked at here.
void LoginWindowController::validateAcceptButton() {
  bool enabled = false;
  if (selectedPanel() == CreatePanel) {
    enabled = !mCreateName->text().isEmpty() && !mCreatePassword->text().isEmpty() &&
              !mCreateEmail->text().isEmpty() && !mCreateCode->text().isEmpty() && !mSessionID.isEmpty() &&
              mCreateAgreed->isChecked();
  } else {
    enabled = !mNameField->currentText().isEmpty() && !mPasswordField->text().isEmpty();
  }
  mAcceptButton->setEnabled(enabled && !mOperationInProgress);
}

// --- accept and cancel ---

void LoginWindowController::accept() {
  // The button's state doubles as the test for usable input, because calls also come from
  // maybeAutoAccept and not from clicks alone.
  if (!mAcceptButton->isEnabled()) {
    // Nothing to log in with, or busy.
    QApplication::beep();
    return;
  }
  // The current user has to be logged out first, so this call only starts the logout and leaves
  // the window busy.
  if (mLoggingAgain) {
    mActions.logOutForNewLogin();
    mProgressText->setText(ellipsis(tr("Logging out")));
    setBusy(true);
    return;
  }
  doAcceptLogin();
}

void LoginWindowController::doAcceptLogin() {
  mLoggingAgain = false;
  closeSheets();
  stopSecurityImageTimer();

  // No login is sent on this path. The agents are told to stop, and the flags record which
  // cleanups are still awaited; the secondary one counts only if a secondary user name is set.
  // They are set before endSession so that a report cannot arrive ahead of them.
  if (mSession.isLoggedIn()) {
    CLogger::Log(QStringLiteral("ASSERT!! accept while logged in; stopping the agents first"));
    setBusy(true);
    mProgressText->setText(ellipsis(tr("Stopping agent")));
    mSession.setClientStatus(ClientStatus::Stopping);
    mWaitingForPrimaryCleanup = true;
    mWaitingForXMPPPrimaryCleanup = true;
    mWaitingForSecondaryCleanup = mSession.secondaryUserName() && !mSession.secondaryUserName()->isEmpty();
    mActions.endSession();
    return;
  }

  if (selectedPanel() == CreatePanel) {
    if (validateCreateFields()) checkVersionThenStart(CreatePanel);
    return;
  }
  checkVersionThenStart(LoginPanel);
}

void LoginWindowController::checkVersionThenStart(Panel panel) {
  setBusy(true);
  mProgressText->setText(ellipsis(tr("Checking version")));
  mVersionCheckFor = panel;
  // The answer must carry the latest number and find the check still wanted. If the user cancels
  // check 1 and logs in again as check 2, the late answer to 1 has the wrong number and cannot
  // start the login a second time.
  const quint64 serial = ++mVersionCheck;
  mActions.checkVersion(mOptions.builtInVersion, this,
                        [this, serial](bool answered, const VersionAdvisory& advisory, const QString& error) {
                          if (serial != mVersionCheck || !mVersionCheckFor) return;
                          if (answered) {
                            checkVersionComplete(advisory);
                            return;
                          }
                          // The login says for itself what is wrong with the service.
                          CLogger::Log(QStringLiteral("failed to get korvane update advisory, %1").arg(error));
                          // A failed check does not block the login; it goes on as if there were
                          // no advisory.
                          startAfterVersionCheck();
                        });
}

void LoginWindowController::startAfterVersionCheck() {
  if (!mVersionCheckFor) return;
  const Panel panel = *mVersionCheckFor;
  // Cleared before starting, so that one check leads to one start and cancel no longer takes the
  // window to be checking the version.
  mVersionCheckFor.reset();
  if (panel == CreatePanel) {
    startAccountCreation();
  } else {
    // The fields can be read this late because setBusy has kept them disabled since the check
    // began.
    startLogin(mNameField->currentText(), mPasswordField->text(), LoginPanel);
  }
}

void LoginWindowController::startLogin(const QString& name, const QString& password, Panel from) {
  mProgressText->setText(ellipsis(tr("Authenticating")));
  mSession.setClientStatus(ClientStatus::Authenticating);
  mSession.setPassword(password);
  // Kept as members because the reply arrives later and does not say which attempt it belongs to.
  // loginComplete needs the panel, and syncLoginInformation stores the name and password from here
  // and not from the fields.
  mLoginName = name;
  mLoginPassword = password;
  mLoginPanel = from;
  if (from == LoginPanel) mLoginTypedName = name;
  mActions.logIn(name, password, this, [this](const ProvisioningReply& reply, const std::optional<QString>& profileEdit) {
    loginComplete(reply, profileEdit);
  });
}

// Runs on each tick of the retry timer. Conditions that end the attempt, such as a hidden window,
// another panel or an emptied field, stop the timer; a running operation or an unreachable network
// only skips this tick, and the next one tries again.
void LoginWindowController::retryLogin() {
  if (!isVisible() || selectedPanel() != LoginPanel || mNameField->currentText().isEmpty() ||
      mPasswordField->text().isEmpty() || mLoggingAgain || mSession.isLoggedIn()) {
    mRetryTimer.stop();
    mProgressText->clear();
    return;
  }
  if (mOperationInProgress || !mActions.isInternetReachable()) return;
  mRetryTimer.stop();
  // The timer has just been stopped, so this flag is what tells loginComplete that the reply
  // belongs to a retry.
  mRetryPending = true;
  CLogger::Log(QStringLiteral("Trying the login again: the service gave no answer"));
  // The sheet stays up until the service answers or the user closes it.
  checkVersionThenStart(LoginPanel);
}

void LoginWindowController::cancel() {
  mRetryTimer.stop();
  stopSecurityImageTimer();
  mLoggingAgain = false;
  mPendingAutoAccept = false;
  // Remembered before the reset, because during the version check no login request is out yet and
  // cancelLogin must be left out.
  const bool checkingVersion = mVersionCheckFor.has_value();
  mVersionCheckFor.reset();
  // Only these phases are undone. During a logout or while the agents stop, the window hides but
  // stays busy.
  if (mOperationInProgress && (checkingVersion || mSession.clientStatus() == ClientStatus::Authenticating ||
                               mSession.clientStatus() == ClientStatus::CreatingAccount)) {
    if (!checkingVersion) mActions.cancelLogin();
    mSession.setClientStatus(ClientStatus::Offline);
    mSession.setPassword(std::nullopt);
    setBusy(false);
  }
  hide();
  emit cancelled();
}

// QDialog calls this for the Escape key, which therefore does the same as the Cancel button.
void LoginWindowController::reject() { cancel(); }

void LoginWindowController::closeEvent(QCloseEvent* event) {
  // The window is hidden, never destroyed: it lives until the program quits.
  mRetryTimer.stop();
  stopSecurityImageTimer();
  // Unlike cancel, closing withdraws no request and does not emit cancelled, so a login under way
  // continues with the window hidden.
  event->ignore();
  hide();
}

// Saving here covers cancel, closing and a successful login alike, as all of them hide the window.
void LoginWindowController::hideEvent(QHideEvent* event) {
  saveGeometry();
  QDialog::hideEvent(event);
}

void LoginWindowController::saveGeometry() {
  // The class name is needed: this method hides QWidget's method of the same name, and an
  // unqualified call would call itself.
  mSettings.setFrame(kFrameKey, QDialog::saveGeometry());
}

// --- login completion ---

void LoginWindowController::loginComplete(const ProvisioningReply& reply, const std::optional<QString>& edit) {
  if (!replySucceeded(reply)) {
    // Must come first: the password field is disabled while busy and could not take the focus, and
    // the message set further down would be wiped.
    setBusy(false);
    // Once the sheet is gone, the password is what the user mends.
    mPasswordField->setFocus();
    mPasswordField->selectAll();
    mSession.setClientStatus(ClientStatus::Offline);
    mSession.setPassword(std::nullopt);
    mLoginPassword.clear();
    const QString failure = reply.value(QStringLiteral("Failure"));
    // No answer is no verdict on the name and password: tried again once the service is back.
    const bool noAnswer = reply.value(QStringLiteral("NoAnswer")) == QStringLiteral("1") && mLoginPanel == LoginPanel;
    // Read before the flag is cleared and the timer restarted, or a first failure would look like
    // a retry. On a first failure both are false and the sheet is shown; on a retry the pending
    // flag is true.
    const bool retrying = mRetryTimer.isActive() || mRetryPending;
    mRetryPending = false;
    if (noAnswer) {
      mRetryTimer.start();
      mProgressText->setText(ellipsis(tr("No answer from the service; trying again")));
    } else {
      mRetryTimer.stop();
    }
    // A retry that meets the same silence leaves the first sheet as it is.
    if (!(noAnswer && retrying && mSheet)) {
      showSheet(tr("Account authorization failed"),
                failure.isEmpty()
                    ? tr("Account authorization failed.  Verify your username and password and please try again.")
                : noAnswer ? failure + QStringLiteral("\n\n") + tr("The login is tried again as soon as the service answers.")
                           : failure);
    }
    mLoginAfterLogoff = true;
    return;
  }

  mRetryTimer.stop();
  if (mSheet) mSheet->close();
  mProgressText->setText(ellipsis(tr("Starting agent")));
  mSession.setClientStatus(ClientStatus::Starting);
  // Has to run while the attempt's password is still held; it is cleared at the end of this
  // method.
  syncLoginInformation();
  // Keeps a missing key apart from an empty value: the first gives nothing, the second an empty
  // text.
  auto value = [&reply](const char* key) -> std::optional<QString> {
    const auto it = reply.find(QString::fromLatin1(key));
    if (it == reply.end()) return std::nullopt;
    return *it;
  };
  mSession.setSipUserName(value("memory:string:Username"));
  mSession.setVeltoUserName(value("memory:string:UsernameString"));
  mSession.setIPV4Address(value("memory:string:ipv4_address"));
  mSession.setSipDomain(value("memory:string:Realm"));
  mSession.setXmppDomain(value("memory:string:XMPPRealm"));
  // Only an explicit "0" turns profile editing off. A missing value or any other text leaves it
  // on.
  mSession.setEnableProfileEdit(!edit || *edit != QLatin1String("0"));
  mSession.setShowZTLUserInterface(mOptions.partnerID == 0);

  // The secondary account starts once the main account has registered.
  const QString server = mSecondarySheet->serverField()->text();
  const QString name = mSecondarySheet->nameField()->text();
  const QString password = mSecondarySheet->passwordField()->text();
  // All three sheet fields must be filled as well as the box checked. With a server and a name but
  // no password, the main login goes ahead and the session's secondary values are cleared.
  mSecondaryPending = mLoginPanel == LoginPanel && mSecondaryBox->isChecked() && !server.isEmpty() &&
                      !name.isEmpty() && !password.isEmpty();
  mSecondaryStarting = false;
  if (!mSecondaryPending) {
    mSession.setSecondaryUserName(std::nullopt);
    mSession.setSecondaryServer(std::nullopt);
  }

  hide();
  setBusy(false);
  mSession.setClientStatus(ClientStatus::LoggedIn);
  mActions.beginSession();
  mLoginAfterLogoff = true;
  mLoginPassword.clear();
}

// Brings the saved accounts, the last-login settings and the keychain in line with the user's
// remember choice. It runs after a successful login only, so a mistyped password is never stored.
void LoginWindowController::syncLoginInformation() {
  const bool createPanel = mLoginPanel == CreatePanel;
  const bool remember = createPanel ? mCreateRemember->isChecked() : mRememberBox->isChecked();
  const bool autoLaunch = createPanel ? mCreateAutoLaunch->isChecked() : mAutoLaunchBox->isChecked();
  // The name the login was made with: on the create panel the one the
  // service handed back, which is the account's.
  const QString name = createPanel ? mLoginName : mLoginTypedName;
  const QString password = mLoginPassword;
  const bool secondary = !createPanel && mSecondaryBox->isChecked();
  const QString server = mSecondarySheet->serverField()->text();
  const QString secondaryName = mSecondarySheet->nameField()->text();
  const QString secondaryPassword = mSecondarySheet->passwordField()->text();

  std::vector<SavedAccount> all = loadSavedAccounts(mSettings);
  std::vector<SavedAccount> kept;
  bool droppedByName = false;
  for (const SavedAccount& a : all) {
    // Incomplete entries are left out of the copy, but the stored list is rewritten only when an
    // entry is added or dropped below.
    if (a.name.isEmpty() || a.description.isEmpty()) continue;
    // Forgetting a name drops each entry that has it, including those saved with a secondary
    // account, because they share one login password in the keychain.
    if (!remember && a.name == name) {
      droppedByName = true;
      continue;
    }
    kept.push_back(a);
  }

  if (remember) {
    const bool withSecondary = secondary && !server.isEmpty() && !secondaryName.isEmpty();
    bool found = false;
    for (const SavedAccount& a : kept) {
      if (a.name != name) continue;
      // With a secondary account, only an entry with the same server and account counts as
      // present. If "ann" is saved and logs in with secondary "bob", a second entry "ann/bob" is
      // added; a later login as "ann" without a secondary finds an entry by name and adds nothing.
      if (withSecondary &&
          !(a.secondaryAccountEnabled && a.secondaryServer == server && a.secondaryName == secondaryName))
        continue;
      found = true;
      break;
    }
    if (!found) {
      SavedAccount entry;
      entry.description = name;
      entry.name = name;
      if (withSecondary) {
        entry.description = QStringLiteral("%1/%2").arg(name, secondaryName);
        entry.secondaryAccountEnabled = true;
        entry.secondaryServer = server;
        entry.secondaryName = secondaryName;
      }
      kept.push_back(entry);
      storeSavedAccounts(mSettings, kept);
      emit accountsChanged();
    }
    mSettings.setString(keys::kLastLoginName, name);
    // Stored even when the account was already in the list, so a changed password replaces the old
    // one.
    mKeychain->store(AccountKeychain::loginItem(mOptions.processName, name), password);
    // The create panel offers no secondary account, so the values of the last one are left
    // untouched.
    if (!createPanel) {
      mSettings.setBool(keys::kLastSecondaryEnabled, mSecondaryBox->isChecked());
      mSettings.setString(keys::kLastSecondaryServer, server);
      mSettings.setString(keys::kLastSecondaryName, secondaryName);
      // An empty password field is no instruction to forget, so a secondary password already kept
      // is not overwritten.
      if (!server.isEmpty() && !secondaryName.isEmpty() && !secondaryPassword.isEmpty())
        mKeychain->store(AccountKeychain::secondaryItem(server, secondaryName), secondaryPassword);
    }
  } else {
    if (droppedByName) {
      storeSavedAccounts(mSettings, kept);
      emit accountsChanged();
    }
    mSettings.remove(keys::kLastLoginName);
    mKeychain->remove(AccountKeychain::loginItem(mOptions.processName, name));
    if (!createPanel) {
      mSettings.remove(keys::kLastSecondaryEnabled);
      mSettings.remove(keys::kLastSecondaryServer);
      mSettings.remove(keys::kLastSecondaryName);
      if (!server.isEmpty() && !secondaryName.isEmpty())
        mKeychain->remove(AccountKeychain::secondaryItem(server, secondaryName));
    }
  }
  // Set whether or not the login is remembered; it keeps later showings from opening on account
  // creation.
  mSettings.setBool(keys::kHasLoggedIn, true);
  mActions.setAutoLaunch(autoLaunch);
  mSession.resetContactsPresence();
}

// Forgets the passwords of the session that ended and calls off a secondary account still waiting
// to start.
void LoginWindowController::sessionEnded() {
  mSession.setPassword(std::nullopt);
  mSession.setSecondaryPassword(std::nullopt);
  mLoginPassword.clear();
  mSecondaryPending = false;
  mSecondaryStarting = false;
  // While the window is on screen the fields are left alone, since the user may be typing the next
  // login into them.
  if (!isVisible()) {
    // Typed passwords do not outlive the session; a remembered one comes
    // back from the keychain at the next showing.
    mPasswordField->clear();
    mCreatePassword->clear();
    mCreateConfirm->clear();
    mSecondarySheet->passwordField()->clear();
    mTempPassword.clear();
  }
}

// --- version advisory ---

void LoginWindowController::checkVersionComplete(const VersionAdvisory& advisory) {
  CLogger::Log(QStringLiteral("version advisory: %1, %2, %3 %4")
                   .arg(advisory.advisory)
                   .arg(advisory.version, advisory.url, advisory.releaseNotesURL));
  // effectiveAdvisory weighs the service's advice against this build's version; a differing result
  // means the advice is not followed.
  const int effective = effectiveAdvisory(mOptions.builtInVersion, advisory);
  if (effective != advisory.advisory) CLogger::Log(QStringLiteral("server version is not new, ignoring update"));
  // The login is blocked only if the advisory also names a version and a valid address. An
  // advisory of 1 with an empty version lets the login go ahead.
  if (effective == 1 && !advisory.version.isEmpty() && QUrl(advisory.url, QUrl::StrictMode).isValid() &&
      !advisory.url.isEmpty()) {
    // Without this reset cancel would still take a version check to be running.
    mVersionCheckFor.reset();
    setBusy(false);
    showSheet(tr("Version Upgrade Required"), tr("This version of %1 is too old to login.  Please visit our "
                                                 "website and download the new version.")
                                                  .arg(mOptions.processName));
    return;
  }
  startAfterVersionCheck();
}

// --- sheets ---

void LoginWindowController::showSheet(const QString& title, const QString& message) {
  // Closing the others first means a new message replaces the old one and does not stack on top of
  // it.
  closeSheets();
  mSheet = openSheet(this, title, message);
}

void LoginWindowController::closeSheets() {
  if (mSheet) mSheet->close();
  if (mLicenseSheet) mLicenseSheet->reject();
  // QDialog::reject emits finished even for a dialog that is not shown, which would run
  // secondarySheetFinished for a sheet nobody opened. Hence the visibility check.
  if (mSecondarySheet->isVisible()) mSecondarySheet->reject();
}

}  // namespace velto
