/*
 * Edits the logged-in user's own profile, moving it from the session into widgets and back into a
 * record for the service. showWindow() fills the form from the session's profile when it opens;
 * apply() checks the e-mail address, builds the record with readForm() and sends it. saved()
 * stores that same record in the session after a success, so a refusal leaves the session
 * unchanged. A newly chosen picture waits in mPendingPicture, as PNG data, until a save succeeds.
 * If the session does not allow profile editing, the window turns into a reduced, read-only form
 * whose apply() just closes it.
 */
#include "app/account/EditProfileWindowController.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/account/Sheets.h"
#include "app/account/WindowFrames.h"
#include "app/core/session/LoginSession.h"
#include "app/core/rules/OwnProfileForm.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "app/core/services/Settings.h"
#include "app/desktop/SpellCheckedField.h"
#include "app/widgets/Fonts.h"
#include "app/widgets/ImageConversions.h"

namespace velto {

namespace {

const char* kEditProfileFrame = keys::kEditProfileWindowFrame;
// Positions in the gender box, where the separator takes an index too: 0 is "Not given", 1 the
// separator, 2 "Male" and 3 "Female". They must match the order in which the constructor adds the
// items. The profile form counts differently, with 1 for male and 2 for female.
constexpr int kGenderMaleIndex = 2;
constexpr int kGenderFemaleIndex = 3;

// The names are not translated, since the chosen text itself goes into the profile. They are
// suggestions: the box is editable, and a country outside the list can be typed or come from a
// stored profile.
QStringList profileCountryNames() {
  QStringList names{"Argentina", "Australia", "Austria",        "Belgium",       "Brazil",  "Canada",
                    "Chile",     "China",     "Czech Republic", "Denmark",       "Finland", "France",
                    "Germany",   "Greece",    "India",          "Ireland",       "Israel",  "Italy",
                    "Japan",     "Mexico",    "Netherlands",    "New Zealand",   "Norway",  "Poland",
                    "Portugal",  "Russia",    "South Africa",   "South Korea",   "Spain",   "Sweden",
                    "Switzerland", "Turkey",  "United Kingdom", "United States"};
  names.sort(Qt::CaseInsensitive);
  return names;
}

// As with the countries, these are untranslated suggestions for an editable box, and the text is
// what gets stored.
QStringList profileLanguageNames() {
  QStringList names{"Chinese", "Czech",   "Danish",     "Dutch",   "English", "Finnish", "French",
                    "German",  "Greek",   "Hebrew",     "Hindi",   "Italian", "Japanese", "Korean",
                    "Norwegian", "Polish", "Portuguese", "Russian", "Spanish", "Swedish", "Turkish"};
  names.sort(Qt::CaseInsensitive);
  return names;
}

}  // namespace

EditProfileWindowController::EditProfileWindowController(LoginSession& session, SessionRequests& requests, Settings& settings,
                                     SpellChecking* spelling, QWidget* parent)
    : QWidget(parent, Qt::Window), mSession(session), mRequests(requests), mSettings(settings) {
  setObjectName(QStringLiteral("EditProfileWindow"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  mForm = new QFormLayout;
  // Makes a one-line field that accepts at most maxLength characters, 100 unless stated; the home
  // page gets 200.
  const auto field = [this](const QString& accessible, int maxLength = 100) {
    auto* f = new QLineEdit(this);
    f->setAccessibleName(accessible);
    f->setMaxLength(maxLength);
    return f;
  };
  mFirstName = field(tr("First name"));
  mLastName = field(tr("Last name"));
  mBirthday = field(tr("Birthday"));
  mSipNumber = field(tr("SIP number"));
  // The number is for display: readForm() does not read it, and apply() passes the session's SIP
  // id to the record instead.
  mSipNumber->setReadOnly(true);
  mHomePhone = field(tr("Home phone"));
  mMobilePhone = field(tr("Mobile phone"));
  mCity = field(tr("City"));
  mState = field(tr("State"));
  mCountry = new QComboBox(this);
  mCountry->setEditable(true);
  mCountry->addItems(profileCountryNames());
  mCountry->setAccessibleName(tr("Country"));
  mEmail = field(tr("E-mail address"), 100);
  mHomepage = field(tr("Home page"), 200);
  mLanguage = new QComboBox(this);
  mLanguage->setEditable(true);
  mLanguage->addItems(profileLanguageNames());
  mLanguage->setAccessibleName(tr("Language"));
  mGender = new QComboBox(this);
  mGender->addItem(tr("Not given"));
  // The separator occupies index 1, which is why the gender constants start at 2.
  mGender->insertSeparator(1);
  mGender->addItems({tr("Male"), tr("Female")});
  mGender->setAccessibleName(tr("Gender"));
  mDescription = new QPlainTextEdit(this);
  mDescription->setAccessibleName(tr("About me"));
  // Tab moves on to the next field instead of inserting a tab character, so the form can be walked
  // through by keyboard.
  mDescription->setTabChangesFocus(true);
  mDescription->setFont(widgets::fonts::smallSystemFont());
  mDescription->setFixedHeight(70);
  // Lets eventFilter() see the key presses of the description before the editor handles them.
  mDescription->installEventFilter(this);
  SpellCheckedField::attach(mDescription, spelling);
  mSearchable = new QCheckBox(tr("Show my profile in the member directory"), this);
  mSearchable->setAccessibleName(tr("Show in member directory"));

  mForm->addRow(tr("First Name:"), mFirstName);
  mForm->addRow(tr("Last Name:"), mLastName);
  mForm->addRow(tr("Birthday:"), mBirthday);
  mForm->addRow(tr("SIP Number:"), mSipNumber);
  mForm->addRow(tr("Home Phone:"), mHomePhone);
  mForm->addRow(tr("Mobile Phone:"), mMobilePhone);
  mForm->addRow(tr("City:"), mCity);
  mForm->addRow(tr("State:"), mState);
  mForm->addRow(tr("Country:"), mCountry);
  mForm->addRow(tr("E-mail:"), mEmail);
  mForm->addRow(tr("Home Page:"), mHomepage);
  mForm->addRow(tr("Language:"), mLanguage);
  mForm->addRow(tr("Gender:"), mGender);
  mForm->addRow(tr("About Me:"), mDescription);
  mForm->addRow(QString(), mSearchable);
  // The widgets whose rows useReducedForm() hides. The phone numbers, e-mail, SIP number and
  // directory box are not in it and stay visible there. A new field that belongs to the full form
  // alone has to be added here as well.
  mFullOnly = {mFirstName, mLastName, mBirthday, mCity, mState, mCountry, mHomepage, mLanguage, mGender, mDescription};
  top->addLayout(mForm, 1);

  auto* pictureColumn = new QVBoxLayout;
  mPicture = new QLabel(this);
  // The 4 extra pixels leave 2 on each side for the frame around a picture of kPictureSide.
  mPicture->setFixedSize(kPictureSide + 4, kPictureSide + 4);
  mPicture->setAlignment(Qt::AlignCenter);
  mPicture->setFrameShape(QFrame::StyledPanel);
  mPicture->setAccessibleName(tr("Picture"));
  mChangePicture = new QPushButton(tr("Change…"), this);
  mChangePicture->setAccessibleName(tr("Change picture"));
  mPictureError = new QLabel(this);
  mPictureError->setTextFormat(Qt::PlainText);
  mPictureError->setWordWrap(true);
  mPictureError->setFixedWidth(130);
  mPictureError->setMinimumHeight(90);
  mPictureError->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  mPictureError->setAccessibleName(tr("Picture problem"));
  pictureColumn->addWidget(mPicture, 0, Qt::AlignHCenter);
  pictureColumn->addWidget(mChangePicture, 0, Qt::AlignHCenter);
  pictureColumn->addWidget(mPictureError);
  pictureColumn->addStretch(1);
  top->addLayout(pictureColumn);
  layout->addLayout(top);
  connect(mChangePicture, &QPushButton::clicked, this, &EditProfileWindowController::changeAvatar);

  auto* bottom = new QHBoxLayout;
  mProgress = new QProgressBar(this);
  mProgress->setRange(0, 0);
  mProgress->setMaximumWidth(60);
  mProgress->setTextVisible(false);
  mProgress->hide();
  mStatus = new QLabel(this);
  mStatus->setTextFormat(Qt::PlainText);
  mStatus->setAccessibleName(tr("Status"));
  mCancel = new QPushButton(tr("Cancel"), this);
  mCancel->setAutoDefault(false);
  mSave = new QPushButton(tr("Save"), this);
  mSave->setDefault(true);
  bottom->addWidget(mProgress);
  bottom->addWidget(mStatus, 1);
  bottom->addWidget(mCancel);
  bottom->addWidget(mSave);
  layout->addLayout(bottom);
  connect(mSave, &QPushButton::clicked, this, &EditProfileWindowController::apply);
  connect(mCancel, &QPushButton::clicked, this, &EditProfileWindowController::cancel);
  // Return in a one-line field saves, as the default button would in a dialog.
  for (QLineEdit* f : findChildren<QLineEdit*>()) connect(f, &QLineEdit::returnPressed, this, &EditProfileWindowController::apply);

  // The default size is set before restoring, so that a remembered frame can take its place.
  resize(520, 520);
  restoreWindowFrame(*this, mSettings, kEditProfileFrame);
}

EditProfileWindowController::~EditProfileWindowController() = default;

void EditProfileWindowController::hideEvent(QHideEvent* event) {
  saveWindowFrame(*this, mSettings, kEditProfileFrame);
  QWidget::hideEvent(event);
}

bool EditProfileWindowController::eventFilter(QObject* watched, QEvent* event) {
  // The keypad's Enter in the description saves; Return adds a line.
  if (watched == mDescription && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Qt reports the keypad's key as Key_Enter and the main one as Key_Return. Returning true
    // consumes the event, so saving adds no line break to the text.
    if (key->key() == Qt::Key_Enter && (key->modifiers() & Qt::KeypadModifier)) {
      apply();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void EditProfileWindowController::showWindow() {
  // The fields are filled only when the window was hidden. Calling this while it is open brings it
  // to the front and keeps unsaved edits.
  if (!isVisible()) {
    // The switch to the reduced form happens at most once and is not undone: mReduced stays set
    // for the life of the window.
    if (!mReduced && !mSession.enableProfileEdit()) useReducedForm();
    const QString name = mSession.veltoUserName().value_or(QString());
    setWindowTitle(name.isEmpty() ? tr("My Profile") : tr("My Profile - %1").arg(name));
    fill();
  }
  show();
  raise();
  activateWindow();
}

void EditProfileWindowController::useReducedForm() {
  mReduced = true;
  // setRowVisible() hides the label together with its field; hiding the widget alone would leave
  // the label standing.
  for (QWidget* w : mFullOnly) mForm->setRowVisible(w, false);
  mPicture->hide();
  mChangePicture->hide();
  mPictureError->hide();
  // Nothing of this form is sent: nothing in it can be changed.
  for (QLineEdit* f : {mHomePhone, mMobilePhone, mEmail}) f->setReadOnly(true);
  mSearchable->setEnabled(false);
  mSave->hide();
  mCancel->setText(tr("Close"));
  // Save is hidden, so the button now labelled "Close" takes over as the default.
  mCancel->setDefault(true);
  // The layout is recalculated first so that the height taken from sizeHint() no longer counts the
  // hidden rows.
  layout()->activate();
  resize(420, sizeHint().height());
}

// Overwrites every field with the session's profile, so call it when no edits need keeping. A
// pending picture is the exception: it is not reset here.
void EditProfileWindowController::fill() {
  const OwnProfileForm f = OwnProfileForm::fromProfile(mSession.profile());
  mFirstName->setText(f.firstName);
  mLastName->setText(f.lastName);
  mBirthday->setText(f.birthday);
  // A profile without its SIP entry yet still shows the account's number.
  mSipNumber->setText(f.sipNumber.isEmpty() ? mSession.sipId().value_or(QString()) : f.sipNumber);
  mHomePhone->setText(f.homePhone);
  mMobilePhone->setText(f.mobilePhone);
  mCity->setText(f.city);
  mState->setText(f.state);
  // setEditText() shows the stored text even if it is not among the suggestions; selecting by
  // index could not.
  mCountry->setEditText(f.country);
  mEmail->setText(f.email);
  mHomepage->setText(f.homepage);
  mLanguage->setEditText(f.language);
  // Translates the profile's value to a box index: 1 gives 2, 2 gives 3, and anything else gives
  // 0, "Not given". readForm() does the reverse.
  mGender->setCurrentIndex(f.gender == 1 ? kGenderMaleIndex : f.gender == 2 ? kGenderFemaleIndex : 0);
  mDescription->setPlainText(f.description);
  mSearchable->setChecked(f.searchable);
  mStatus->clear();
  mPictureError->clear();
  QImage picture;
  // A picture chosen but not yet saved goes before the stored one, so it is still there when the
  // window is opened again.
  const QByteArray bytes = mPendingPicture.isEmpty() ? f.avatar : mPendingPicture;
  if (!bytes.isEmpty()) picture = widgets::images::decodeImage(bytes).image;
  // Covers both a profile without a picture and bytes that cannot be decoded. The first argument
  // is true when the profile's gender is 2.
  if (picture.isNull()) picture = Avatars::drawDefaultAvatar(f.gender == 2, kPictureSide);
  showPicture(picture);
}

void EditProfileWindowController::showPicture(const QImage& image) {
  // Works on a copy, because standardizeResolution() changes the image it is given and the
  // parameter is const. The scaling keeps the proportions, so a picture that is not square fits
  // inside the area without being distorted.
  QImage shown = image;
  widgets::images::standardizeResolution(shown);
  mPicture->setPixmap(QPixmap::fromImage(
      shown.scaled(kPictureSide, kPictureSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// Closes without resetting the fields; the next showWindow() fills them anew from the session.
void EditProfileWindowController::cancel() { close(); }

void EditProfileWindowController::changeAvatar() {
  auto* dialog = new QFileDialog(this, tr("Select"));
  // open() returns at once, so the dialog has to outlive this method and deletes itself when
  // closed. The choice arrives later through fileSelected; if the user cancels, nothing happens.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setLabelText(QFileDialog::Accept, tr("Select"));
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  dialog->setDirectory(pictures.isEmpty() ? QDir::homePath() : pictures);
  QStringList patterns;
  // The filter offers what the installed Qt image plugins can read: formats "png" and "gif" become
  // "*.png *.gif".
  for (const QByteArray& format : QImageReader::supportedImageFormats())
    patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
  dialog->setNameFilter(tr("Images (%1)").arg(patterns.join(QLatin1Char(' '))));
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) { selectAvatarAtPath(path); });
  dialog->open();
}

// Returns the picture as PNG data of exactly kPictureSide by kPictureSide, or an empty array if
// the image is null or cannot be written. The image is stretched to the square: one of 200 by 100
// loses its proportions instead of getting borders.
QByteArray EditProfileWindowController::pictureAsPng(const QImage& image) {
  if (image.isNull()) return {};
  QImage square(kPictureSide, kPictureSide, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined contents. Filling it first keeps the transparent parts of a picture
  // transparent.
  square.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is encoded; the drawing must be finished
    // by then.
    QPainter p(&square);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, kPictureSide, kPictureSide), image);
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(square)) return {};
  return png;
}

// Takes over the file as the pending picture and returns whether that worked. On failure the
// reason appears beside the picture, while the pending data and the picture on show stay as they
// were. An empty path is refused without a message.
bool EditProfileWindowController::selectAvatarAtPath(const QString& path) {
  if (path.isEmpty()) return false;
  const widgets::images::Decoded decoded = widgets::images::decodeImageFile(path);
  if (decoded.image.isNull()) {
    mPictureError->setText(tr("Not a usable picture: %1").arg(decoded.error));
    return false;
  }
  const QByteArray png = pictureAsPng(decoded.image);
  if (png.isEmpty()) {
    mPictureError->setText(tr("This picture could not be converted."));
    return false;
  }
  mPendingPicture = png;
  mPictureError->clear();
  // Shows the converted data rather than the original file, so the user sees the very picture that
  // will be sent.
  showPicture(widgets::images::decodeImage(png).image);
  return true;
}

// Collects the widgets' contents into a form, the counterpart of fill(). The text is taken as
// typed, without trimming.
OwnProfileForm EditProfileWindowController::readForm() const {
  OwnProfileForm f;
  f.firstName = mFirstName->text();
  f.lastName = mLastName->text();
  f.birthday = mBirthday->text();
  f.homePhone = mHomePhone->text();
  f.mobilePhone = mMobilePhone->text();
  f.city = mCity->text();
  f.state = mState->text();
  f.country = mCountry->currentText();
  f.email = mEmail->text();
  f.homepage = mHomepage->text();
  f.language = mLanguage->currentText();
  // Turns the box index back into the profile's value: index 2 gives 1, index 3 gives 2, and the
  // rest give 0.
  f.gender = mGender->currentIndex() == kGenderMaleIndex ? 1 : mGender->currentIndex() == kGenderFemaleIndex ? 2 : 0;
  f.description = mDescription->toPlainText();
  f.searchable = mSearchable->isChecked();
  if (!mPendingPicture.isEmpty()) {
    f.avatar = mPendingPicture;
    f.avatarType = QStringLiteral("image/png");
  } else {
    // Without a new picture the stored one and its type are copied into the form, so that the
    // record sent still carries them.
    const OwnProfileForm stored = OwnProfileForm::fromProfile(mSession.profile());
    f.avatar = stored.avatar;
    f.avatarType = stored.avatarType;
  }
  return f;
}

void EditProfileWindowController::apply() {
  // Disabling the Save button is not enough, as Return in a field and the keypad's Enter call this
  // method directly. The flag stops a second request while one is running.
  if (mSaving) return;
  // The fields' Return key stays connected in the reduced form, where nothing may be sent, so it
  // closes the window like the button.
  if (mReduced) {
    close();
    return;
  }
  // Both refusals return before the busy state is set, leaving the form open for correction.
  switch (OwnProfileForm::checkEmail(mEmail->text())) {
    case OwnProfileForm::EmailCheck::Ok: break;
    case OwnProfileForm::EmailCheck::Malformed:
      showSheet(tr("Invalid email address"), tr("The email address you have entered is formatted incorrectly."));
      return;
    case OwnProfileForm::EmailCheck::OutOfRange:
      showSheet(tr("Invalid email address"),
                tr("The email address you have entered is out of range.  It must be between 5 and 100 characters."));
      return;
  }
  // The record is built once and also captured by the callback. The fields stay editable during
  // the request, and the session must receive what was sent, not what has been typed since.
  const QVariantMap record =
      readForm().toRecord(mSession.jabberId().value_or(QString()), mSession.sipId().value_or(QString()));
  setSaving(true);
  mRequests.updateProfile(record, this,
                          [this, record](bool success, const QString& error) { saved(success, error, record); });
}

void EditProfileWindowController::saved(bool success, const QString& error, const QVariantMap& record) {
  // Ends the busy state for both outcomes, before a sheet is shown or the window closes.
  setSaving(false);
  if (!success) {
    // The service kept the old profile: so does the session.
    showSheet(tr("Profile Not Saved"),
              error.isEmpty() ? tr("The service did not take the profile.") : error);
    return;
  }
  // The session takes the record first; the pending picture can then be dropped, because fill()
  // will find it in the profile. After a refusal neither happens, so another attempt still has the
  // chosen picture.
  mSession.updateProfile(record);
  mPendingPicture.clear();
  close();
}

void EditProfileWindowController::setSaving(bool saving) {
  mSaving = saving;
  mProgress->setVisible(saving);
  mStatus->setText(saving ? tr("Saving profile…") : QString());
  mSave->setEnabled(!saving);
  // The picture cannot be changed by button during a save, since saved() clears mPendingPicture
  // and would discard a newer choice.
  mChangePicture->setEnabled(!saving);
}

void EditProfileWindowController::showSheet(const QString& title, const QString& message) {
  // Closes the previous message, if it still exists, so that sheets do not pile up after repeated
  // attempts.
  if (mSheet) mSheet->close();
  mSheet = openSheet(this, title, message);
}

}  // namespace velto
