/*
 * Builds the form for a new account, checks what was typed, sends the creation request and, when
 * it succeeds, logs in with the new account. A security image takes two steps: a provisioning
 * reply gives a session identifier and an address, then the image loader fetches the picture. The
 * identifier is kept in mSessionID and sent along with the typed code, so image, code and
 * identifier belong together. A numbered request lets late answers be recognised and dropped. A
 * failed creation clears the code and fetches a new image before the user tries again.
 */
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/account/LoginWindowController.h"
#include "app/account/SecurityImageLoader.h"
#include "app/core/services/CLogger.h"
#include "app/core/session/LoginSession.h"
#include "app/widgets/Formatters.h"

// The login window's account-creation panel: its fields and checks, the
// creation request, the security image and its refresh.
namespace velto {

namespace {
// Logical pixels, shared by the label's fixed size, the placeholder frame and the limit above
// which a received picture is scaled down.
constexpr int kSecurityImageWidth = 200;
constexpr int kSecurityImageHeight = 45;
QString ellipsis(const QString& text) { return text + QChar(0x2026); }
}  // namespace

// Widgets are children of the panel and each validator is a child of its field, so all of them are
// destroyed with the panel. The signals are connected at the end, once every widget they touch
// exists.
QWidget* LoginWindowController::buildCreatePanel() {
  auto* panel = new QWidget(this);
  auto* form = new QFormLayout(panel);
  mCreateName = new QLineEdit(panel);
  mCreateName->setValidator(new widgets::LoginNameFormatter(mCreateName));
  mCreateName->setAccessibleName(tr("New account name"));
  mCreatePassword = new QLineEdit(panel);
  mCreatePassword->setEchoMode(QLineEdit::Password);
  mCreatePassword->setValidator(new widgets::StringLengthFormatter(32, mCreatePassword));
  mCreatePassword->setAccessibleName(tr("Password"));
  mCreateConfirm = new QLineEdit(panel);
  mCreateConfirm->setEchoMode(QLineEdit::Password);
  mCreateConfirm->setValidator(new widgets::StringLengthFormatter(32, mCreateConfirm));
  mCreateConfirm->setAccessibleName(tr("Confirm password"));
  mCreateEmail = new QLineEdit(panel);
  mCreateEmail->setValidator(new widgets::StringLengthFormatter(255, mCreateEmail));
  mCreateEmail->setAccessibleName(tr("Email address"));
  form->addRow(tr("Velto5 Name:"), mCreateName);
  form->addRow(tr("Password:"), mCreatePassword);
  form->addRow(tr("Confirm:"), mCreateConfirm);
  form->addRow(tr("Email:"), mCreateEmail);
  auto* note = new QHBoxLayout;
  auto* noteText = new QLabel(tr("A valid email address is needed for password recovery."), panel);
  noteText->setTextFormat(Qt::PlainText);
  QFont small = noteText->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  noteText->setFont(small);
  mPrivacyLink = new QPushButton(tr("Privacy Policy"), panel);
  mPrivacyLink->setFlat(true);
  mPrivacyLink->setFont(small);
  mPrivacyLink->setCursor(Qt::PointingHandCursor);
  mPrivacyLink->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline; border: none;"));
  note->addWidget(noteText);
  note->addWidget(mPrivacyLink);
  note->addStretch(1);
  form->addRow(QString(), note);

  mSecurityImage = new QLabel(panel);
  // The fixed size keeps the rows from moving when the placeholder gives way to a picture or a
  // smaller picture arrives.
  mSecurityImage->setFixedSize(kSecurityImageWidth, kSecurityImageHeight);
  mSecurityImage->setAccessibleName(tr("Security code image"));
  auto* imageRow = new QHBoxLayout;
  imageRow->addWidget(mSecurityImage);
  auto* imageSide = new QVBoxLayout;
  mSecurityProgress = new QProgressBar(panel);
  // A range of 0 to 0 makes Qt show a busy indicator, as the progress of the fetch isn't known.
  mSecurityProgress->setRange(0, 0);
  mSecurityProgress->setMaximumWidth(60);
  mSecurityProgress->setAccessibleName(tr("Loading the security image"));
  mSecurityProgress->hide();
  mSecurityLabel = new QLabel(panel);
  mSecurityLabel->setTextFormat(Qt::PlainText);
  mSecurityReload = new QPushButton(tr("Reload"), panel);
  mSecurityReload->setAccessibleName(tr("Load another security image"));
  // Stays hidden until a fetch fails; securityImageDone shows it then and hides it again once a
  // picture arrives.
  mSecurityReload->hide();
  imageSide->addWidget(mSecurityProgress);
  imageSide->addWidget(mSecurityLabel);
  imageSide->addWidget(mSecurityReload);
  imageRow->addLayout(imageSide);
  imageRow->addStretch(1);
  form->addRow(tr("Security Code:"), imageRow);
  mCreateCode = new QLineEdit(panel);
  mCreateCode->setValidator(new widgets::StringLengthFormatter(32, mCreateCode));
  mCreateCode->setAccessibleName(tr("Security code"));
  form->addRow(tr("Type the code:"), mCreateCode);

  auto* agreeRow = new QHBoxLayout;
  mCreateAgreed = new QCheckBox(tr("I agree to the"), panel);
  mShowLicense = new QPushButton(tr("Terms of Service"), panel);
  mShowLicense->setFlat(true);
  mShowLicense->setCursor(Qt::PointingHandCursor);
  agreeRow->addWidget(mCreateAgreed);
  agreeRow->addWidget(mShowLicense);
  agreeRow->addStretch(1);
  form->addRow(QString(), agreeRow);
  mCreateRemember = new QCheckBox(tr("Remember my login"), panel);
  mCreateAutoLaunch = new QCheckBox(tr("Start Velto5 when I log in to my computer"), panel);
  form->addRow(QString(), mCreateRemember);
  form->addRow(QString(), mCreateAutoLaunch);

  for (QLineEdit* field : {mCreateName, mCreatePassword, mCreateConfirm, mCreateEmail, mCreateCode})
    connect(field, &QLineEdit::textChanged, this, &LoginWindowController::validateAcceptButton);
  connect(mCreateAgreed, &QCheckBox::toggled, this, &LoginWindowController::validateAcceptButton);
  // The lambda is needed: clicked carries a checked flag, false for this button, which would
  // arrive as showLoading if the method were connected directly.
  connect(mSecurityReload, &QPushButton::clicked, this, [this] { fetchSecurityImage(true); });
  connect(mPrivacyLink, &QPushButton::clicked, this, [this] {
    if (!mOptions.privacyPolicyURL.isEmpty()) emit openLinkRequested(mOptions.privacyPolicyURL);
  });
  connect(mShowLicense, &QPushButton::clicked, this, [this] {
    auto* sheet = new QDialog(this);
    // The sheet deletes itself when closed; mLicenseSheet is a QPointer and so turns null instead
    // of dangling.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(tr("Terms of Service"));
    auto* layout = new QVBoxLayout(sheet);
    auto* text = new QTextBrowser(sheet);
    // Set as plain text, so any markup characters in the agreement appear literally.
    text->setPlainText(mOptions.agreementText);
    text->setAccessibleName(tr("Terms of Service"));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(sheet);
    buttons->addButton(tr("Accept"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(tr("Decline"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    connect(sheet, &QDialog::finished, this, [this](int result) {
      // The box follows the sheet's result: Accept ticks it, while Decline or Escape unticks it
      // even if it was ticked before. The button is validated explicitly as well, since toggled
      // isn't emitted when the state stays the same.
      mCreateAgreed->setChecked(result == QDialog::Accepted);
      validateAcceptButton();
    });
    mLicenseSheet = sheet;
    sheet->resize(460, 360);
    // Returns at once, without a nested event loop; the answer comes later through finished.
    sheet->open();
  });
  return panel;
}

// --- account creation ---

bool LoginWindowController::validateCreateFields() {
  // Stops at the first field that fails, so at most one error sheet is shown per attempt. The
  // texts are compared as typed, without trimming.
  const QString name = mCreateName->text();
  const QString password = mCreatePassword->text();
  const QString email = mCreateEmail->text();
  if (name.isEmpty()) {
    showSheet(tr("Name is too short"), tr("The name you have entered is too short, it must contain at least one "
                                          "character.  Please re-enter a name."));
    return false;
  }
  if (password.size() < 3) {
    showSheet(tr("Password is too short"), tr("The password you have entered is too short, it must contain at "
                                              "least three characters.  Please re-enter a password."));
    return false;
  }
  // Exactly: a confirmation that differs in letter case is a different password.
  if (mCreateConfirm->text() != password) {
    showSheet(tr("Passwords do not match"), tr("The password you have entered does not match the confirmation "
                                               "password.  Please re-enter both passwords."));
    return false;
  }
  const QStringList atParts = email.split(QLatin1Char('@'));
  const bool formatted = atParts.size() == 2 && !atParts[0].isEmpty() && !atParts[1].isEmpty() &&
                         atParts[1].split(QLatin1Char('.')).size() >= 2;
  if (!formatted) {
    showSheet(tr("Invalid email address"), tr("The email address you have entered is formatted incorrectly."));
    return false;
  }
  if (email.size() < 5 || email.size() > 100) {
    showSheet(tr("Invalid email address"), tr("The email address you have entered is out of range.  It must be "
                                              "between 5 and 100 characters."));
    return false;
  }
  return true;
}

// Expects the fields to have been checked already, as it sends them as they are. The window stays
// busy until accountCreateComplete runs.
void LoginWindowController::startAccountCreation() {
  setBusy(true);
  mProgressText->setText(ellipsis(tr("Creating account")));
  mSession.setClientStatus(ClientStatus::CreatingAccount);
  // Set before the request is sent; accountCreateComplete takes it back if the creation fails.
  mSession.setPassword(mCreatePassword->text());
  AccountRequest request;
  request.name = mCreateName->text();
  request.password = mCreatePassword->text();
  request.email = mCreateEmail->text();
  request.securityCode = mCreateCode->text();
  // Identifies the image the typed code was read from; it must be the one from the latest image
  // reply.
  request.sessionID = mSessionID;
  mLoginPassword = request.password;
  mActions.createAccount(request, this, [this](const ProvisioningReply& reply) { accountCreateComplete(reply); });
}

void LoginWindowController::accountCreateComplete(const ProvisioningReply& reply) {
  // Cleared on success and failure alike, since the image was spent on this attempt.
  mGotSecurityImage = false;
  if (replySucceeded(reply)) {
    // The reply's password is not handed on: the account has the one typed.
    QString name = reply.value(QStringLiteral("memory:string:Username"));
    // The service may answer with a name other than the typed one, and its name wins; the typed
    // one serves when the reply has none.
    if (name.isEmpty()) name = mCreateName->text();
    // The window is left busy on purpose: the login takes over from here, and the panel argument
    // tells it where the login came from.
    startLogin(name, mCreatePassword->text(), CreatePanel);
    return;
  }
  // Undoes what startAccountCreation set: the busy state, the client status and both held copies
  // of the password.
  setBusy(false);
  mSession.setClientStatus(ClientStatus::Offline);
  mSession.setPassword(std::nullopt);
  mLoginPassword.clear();
  const QString suggested = reply.value(QStringLiteral("SuggestedUsernameString"));
  // Puts the service's suggestion in the name field, so the user can accept it by trying again.
  if (!suggested.isEmpty()) mCreateName->setText(suggested);
  const QString failure = reply.value(QStringLiteral("Failure"));
  showSheet(tr("Account creation failed"),
            failure.isEmpty() ? tr("Account creation failed due to an unknown error.") : failure);
  // The code is used up: a new image and a new identifier.
  mCreateCode->clear();
  fetchSecurityImage(false);
  // Gives the new image a full interval, by default 300 * 1000 ms or five minutes, instead of what
  // was left of the old one.
  restartSecurityImageTimer();
}

// --- the security image ---

void LoginWindowController::showPlaceholderImage() {
  const qreal dpr = devicePixelRatioF();
  // Sized in device pixels to stay sharp on dense screens: at a ratio of 2 it is 400 by 90, while
  // drawing still uses 200 by 45 coordinates.
  QPixmap pixmap(QSize(kSecurityImageWidth, kSecurityImageHeight) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(QPen(QColor(204, 204, 204), 1));
  // The half-pixel offset centres the one-pixel pen on a pixel row, so the frame is crisp; the
  // right edge falls at 199.5, just inside the 200 width.
  painter.drawRect(QRectF(0.5, 0.5, kSecurityImageWidth - 1, kSecurityImageHeight - 1));
  painter.end();
  mSecurityImage->setPixmap(pixmap);
}

void LoginWindowController::restartSecurityImageTimer() {
  mSecurityImageTimer.start(mOptions.securityImageRefreshMs);
}

void LoginWindowController::stopSecurityImageTimer() { mSecurityImageTimer.stop(); }

void LoginWindowController::securityImageTimerFired() {
  // Someone is typing the shown code: swapping the picture now would make
  // what they type wrong. The next firing tries again.
  if (!mCreateCode->text().isEmpty()) return;
  fetchSecurityImage(true);
}

void LoginWindowController::fetchSecurityImage(bool showLoading) {
  mSecurityProgress->show();
  if (showLoading) mSecurityLabel->setText(ellipsis(tr("Loading")));
  mSecurityReload->setEnabled(false);
  // Makes earlier requests stale: if number 4 is still pending when Reload starts number 5, the
  // answer to 4 no longer matches and is dropped. The abort below stops a picture still loading
  // for the older request.
  const quint64 request = ++mImageRequest;
  mImageLoader->abort();
  mActions.fetchSecurityImageInfo(this, [this, request](const ProvisioningReply& reply) {
    if (request == mImageRequest) securityImageInfoComplete(reply);
  });
}

// Second step of the fetch. A failed reply ends in securityImageDone with a null image, so the
// progress bar and the Reload button are handled in one place.
void LoginWindowController::securityImageInfoComplete(const ProvisioningReply& reply) {
  if (!replySucceeded(reply)) {
    CLogger::Log(QStringLiteral("failed to retrieve security image, %1").arg(reply.value(QStringLiteral("Failure"))));
    securityImageDone({}, QStringLiteral("no security image"));
    return;
  }
  const auto session = reply.find(QStringLiteral("memory:string:SessionId"));
  // A reply without an identifier leaves the previous one in place.
  if (session != reply.end()) mSessionID = *session;
  validateAcceptButton();
  // Strict parsing turns a malformed address into an invalid URL instead of letting Qt repair it.
  const QUrl url(reply.value(QStringLiteral("registry:string:SecurityJPGURL")), QUrl::StrictMode);
  if (!mImageLoader->load(url))
    CLogger::Log(QStringLiteral("security image address refused: %1")
                     .arg(SecurityImageLoader::refusalFor(url, mOptions.serviceHost)));
}

// A null image means failure; the reason is logged if there is one, and the user sees the same
// short text either way.
void LoginWindowController::securityImageDone(const QImage& image, const QString& failure) {
  mSecurityProgress->hide();
  if (image.isNull()) {
    if (!failure.isEmpty()) CLogger::Log(QStringLiteral("security image not shown: %1").arg(failure));
    mSecurityReload->show();
    // While a login or creation is under way the button is shown but can't be pressed.
    mSecurityReload->setEnabled(!mOperationInProgress);
    mSecurityLabel->setText(tr("Code unavailable."));
  } else {
    QImage scaled = image;
    // Only shrinks, keeping the proportions: 400 by 60 becomes 200 by 30, and a picture that
    // already fits is shown at its own size.
    if (image.width() > kSecurityImageWidth || image.height() > kSecurityImageHeight)
      scaled = image.scaled(kSecurityImageWidth, kSecurityImageHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    mSecurityImage->setPixmap(QPixmap::fromImage(scaled));
    mGotSecurityImage = true;
    mSecurityReload->hide();
    mSecurityLabel->clear();
  }
  validateAcceptButton();
}

void LoginWindowController::setService(const QString& serviceHost, const std::optional<QList<QSslCertificate>>& caCertificates) {
  // The host is kept in two places, here for the refusal text in the log and in the loader for its
  // requests, so both must change together. No fetch is started here.
  mOptions.serviceHost = serviceHost;
  mImageLoader->setService(serviceHost, caCertificates);
}

}  // namespace velto
