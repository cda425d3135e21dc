#pragma once

#include <QDialog>
#include <QList>
#include <QSslCertificate>
#include <QMessageBox>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

#include "app/account/LoginActions.h"
#include "app/account/VersionCheck.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace velto {

class Settings;

class AccountKeychain;
class LoginSession;
class SecondaryAccountSheet;
class SecurityImageLoader;

// The login window: the login panel (name, password, remember, start at
// login, secondary account), the account-creation panel with its security
// image and agreement sheet, and the secondary-account sheet. It logs in
// through LoginActions, keeps the saved accounts in the settings and the
// passwords in the keychain (read asynchronously), fills LoginSession from
// the login reply and begins the session. Return accepts, Escape cancels;
// the window's place is remembered ("LoginWindow Frame").
//
// Threads: main thread only.
class LoginWindowController : public QDialog {
  Q_OBJECT

 public:
  struct Options {
    QString processName = QStringLiteral("Velto5");  // the login item's service name, texts' "%1"
    QString shortVersion;                             // "Version: %1"
    QString bundleVersion;                            // shown for alpha and beta versions
    QString builtInVersion = QStringLiteral("4.0.0.266");
    bool allowAccountCreate = true;
    int partnerID = 0;
    QUrl recoverPasswordURL;
    QUrl privacyPolicyURL;
    QString serviceHost;  // the only host the security image comes from
    QString agreementText;
    int securityImageRefreshMs = 300 * 1000;
  };

  enum Panel { LoginPanel = 0, CreatePanel = 1 };

  LoginWindowController(LoginActions& actions, LoginSession& session, Settings& settings,
              std::shared_ptr<AccountKeychain> keychain, QNetworkAccessManager& network, Options options,
              QWidget* parent = nullptr);
  ~LoginWindowController() override;

  // Shows the window (for a saved account when a name is given) and logs in
  // when asked to: a name given, resume from sleep, or the first showing
  // with automatic login on. A window already on screen takes a given
  // account's fields when it is not busy.
  void showWindow();
  void showWindowAndLogin(const std::optional<QString>& name, bool secondaryEnabled, const QString& secondaryServer,
                          const QString& secondaryName);

  void setLoggingAgain(bool on) { mLoggingAgain = on; }
  bool isLoggingAgain() const { return mLoggingAgain; }
  void setLoginAfterLogout(bool on) { mLoginAfterLogoff = on; }
  void setSessionInterrupted(bool on) { mSessionInterrupted = on; }
  void resumeFromSleep();
  void doAcceptLogin();
  // The session ended: the passwords held for it are wiped (the window's
  // fields too while it is not on screen).
  void sessionEnded();
  // The service's place once the shell knows it: the host the security
  // image may come from ("host" or "host:port") and the certificates its
  // https is checked against (the system's store when none are given).
  void setService(const QString& serviceHost, const std::optional<QList<QSslCertificate>>& caCertificates);
  // The service's update advisory, asked for before every login and account
  // creation: a required upgrade stops it with the "Version Upgrade
  // Required" sheet; any other answer lets it go on.
  void checkVersionComplete(const VersionAdvisory& advisory);

  bool isBusy() const { return mOperationInProgress; }
  // The name the last login was made with: as typed on the login panel, the
  // service's on the creation panel (the keychain items are kept under it).
  QString loginName() const { return mLoginPanel == CreatePanel ? mLoginName : mLoginTypedName; }
  Panel selectedPanel() const;
  void selectPanel(Panel panel);

  // Widgets, for the shell's menus and for tests.
  QComboBox* nameField() const { return mNameField; }
  QLineEdit* passwordField() const { return mPasswordField; }
  QCheckBox* rememberBox() const { return mRememberBox; }
  QCheckBox* autoLaunchBox() const { return mAutoLaunchBox; }
  QCheckBox* secondaryBox() const { return mSecondaryBox; }
  QPushButton* secondaryOptionsButton() const { return mSecondaryOptions; }
  SecondaryAccountSheet* secondarySheet() const { return mSecondarySheet; }
  QLineEdit* createNameField() const { return mCreateName; }
  QLineEdit* createPasswordField() const { return mCreatePassword; }
  QLineEdit* createConfirmField() const { return mCreateConfirm; }
  QLineEdit* createEmailField() const { return mCreateEmail; }
  QLineEdit* createCodeField() const { return mCreateCode; }
  QCheckBox* createAgreedBox() const { return mCreateAgreed; }
  QCheckBox* createRememberBox() const { return mCreateRemember; }
  QLabel* securityImageView() const { return mSecurityImage; }
  QLabel* securityCodeLabel() const { return mSecurityLabel; }
  QPushButton* securityReloadButton() const { return mSecurityReload; }
  QPushButton* acceptButton() const { return mAcceptButton; }
  QPushButton* cancelButton() const { return mCancelButton; }
  QLabel* progressText() const { return mProgressText; }
  QLabel* versionText() const { return mVersionText; }
  // The open error sheet, if any.
  QMessageBox* sheet() const { return mSheet; }
  bool hasSecurityImage() const { return mGotSecurityImage; }
  const QString& sessionID() const { return mSessionID; }

  // A login that got no answer (the service unreachable or timed out) is
  // tried again on this tick, the application timer's, while the window is
  // open on the login panel and the network is reachable.
  static constexpr int kLoginRetryMs = 2000;
  bool loginRetryActive() const { return mRetryTimer.isActive(); }
  void retryLogin();

  // The refresh timer's firing (public for tests).
  void securityImageTimerFired();
  bool securityImageTimerActive() const { return mSecurityImageTimer.isActive(); }

 signals:
  // Links the shell opens through its SafeOpener.
  void openLinkRequested(const QUrl& url);
  void accountsChanged();
  // Cancel: the shell quits when the main window is not on screen.
  void cancelled();
  // The secondary account will not be used this session (text for the main window).
  void secondaryLoginFailed(const QString& text);
  // The session's secondary account was set or let go (the account menu's
  // outgoing-call items follow it).
  void secondaryAccountChanged();

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void buildInterface();
  QWidget* buildLoginPanel();
  QWidget* buildCreatePanel();
  void setupSelectedPanel(Panel panel, const std::optional<QString>& name, std::optional<bool> secondaryEnabled,
                          const QString& secondaryServer, const QString& secondaryName);
  void fillLoginPanel(const std::optional<QString>& name, std::optional<bool> secondaryEnabled,
                      const QString& secondaryServer, const QString& secondaryName);
  void setBusy(bool busy);
  void validateAcceptButton();
  void accept() override;
  void cancel();
  void startLogin(const QString& name, const QString& password, Panel from);
  // Busy: the advisory first, then the panel's login or creation.
  void checkVersionThenStart(Panel panel);
  void startAfterVersionCheck();
  // `edit`: the profile-editing property read after a successful login.
  void loginComplete(const ProvisioningReply& reply, const std::optional<QString>& edit);
  void syncLoginInformation();
  bool validateCreateFields();
  void startAccountCreation();
  void accountCreateComplete(const ProvisioningReply& reply);
  void fetchSecurityImage(bool showLoading);
  void securityImageInfoComplete(const ProvisioningReply& reply);
  void securityImageDone(const QImage& image, const QString& failure);
  void restartSecurityImageTimer();
  void stopSecurityImageTimer();
  void nameChanged();
  void readLoginPassword(const QString& name, bool fromSetup);
  void maybeAutoAccept();
  void toggleSecondary(bool on);
  void changeSecondaryOptions();
  void secondarySheetFinished(int result);
  void clientEventHandle(korvane::KORV_CLIENT_EVENT_TYPE event, int userAgentId);
  void startSecondaryUserAgent();
  void secondaryStartFinished(bool success, const QString& failure);
  void secondaryFailed(const QString& text);
  void showSheet(const QString& title, const QString& message);
  void closeSheets();
  void saveGeometry();
  void showPlaceholderImage();

  LoginActions& mActions;
  LoginSession& mSession;
  Settings& mSettings;
  std::shared_ptr<AccountKeychain> mKeychain;
  Options mOptions;
  SecurityImageLoader* mImageLoader;

  QTabBar* mSelector = nullptr;
  QStackedWidget* mPanels = nullptr;
  QComboBox* mNameField = nullptr;
  QLineEdit* mPasswordField = nullptr;
  QCheckBox* mRememberBox = nullptr;
  QCheckBox* mAutoLaunchBox = nullptr;
  QPushButton* mForgotPassword = nullptr;
  QCheckBox* mSecondaryBox = nullptr;
  QPushButton* mSecondaryOptions = nullptr;
  QLineEdit* mCreateName = nullptr;
  QLineEdit* mCreatePassword = nullptr;
  QLineEdit* mCreateConfirm = nullptr;
  QLineEdit* mCreateEmail = nullptr;
  QLineEdit* mCreateCode = nullptr;
  QLabel* mSecurityImage = nullptr;
  QProgressBar* mSecurityProgress = nullptr;
  QLabel* mSecurityLabel = nullptr;
  QPushButton* mSecurityReload = nullptr;
  QCheckBox* mCreateAgreed = nullptr;
  QPushButton* mShowLicense = nullptr;
  QPushButton* mPrivacyLink = nullptr;
  QCheckBox* mCreateRemember = nullptr;
  QCheckBox* mCreateAutoLaunch = nullptr;
  QPushButton* mAcceptButton = nullptr;
  QPushButton* mCancelButton = nullptr;
  QProgressBar* mProgress = nullptr;
  QLabel* mProgressText = nullptr;
  QLabel* mVersionText = nullptr;
  SecondaryAccountSheet* mSecondarySheet = nullptr;
  QPointer<QMessageBox> mSheet;
  QPointer<QDialog> mLicenseSheet;

  QTimer mPasswordTimer;
  QTimer mSecurityImageTimer;
  bool mRetryPending = false;  // a retried login is under way
  QTimer mRetryTimer;  // runs while a login the service gave no answer to waits to be tried again
  QString mSessionID;
  bool mGotSecurityImage = false;
  quint64 mImageRequest = 0;       // the security-image fetch whose answer counts
  quint64 mPasswordRead = 0;       // the keychain read whose answer counts
  bool mOperationInProgress = false;
  bool mSessionInterrupted = false;
  bool mResumeFromSleep = false;
  bool mLoginAfterLogoff = false;
  bool mWaitingForPrimaryCleanup = false;
  bool mWaitingForSecondaryCleanup = false;
  bool mWaitingForXMPPPrimaryCleanup = false;
  bool mSecondaryTempEnabled = false;
  QString mTempServer, mTempName, mTempPassword;
  bool mLoggingAgain = false;
  bool mAllowAutoLogin = true;
  bool mPendingAutoAccept = false;
  bool mPasswordFromKeychain = false;  // the password field holds what the keychain gave

  // The login on its way: the name and password it was made with and the panel.
  QString mLoginName;
  QString mLoginPassword;
  Panel mLoginPanel = LoginPanel;
  QString mLoginTypedName;  // the name the user typed (the saved entry's)
  // The secondary account waits for the main account's registration.
  bool mSecondaryPending = false;
  bool mSecondaryStarting = false;
  // The advisory asked for before the login or creation of this panel.
  std::optional<Panel> mVersionCheckFor;
  quint64 mVersionCheck = 0;  // the advisory whose answer counts
};

}  // namespace velto
