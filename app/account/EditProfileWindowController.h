#pragma once

#include <QByteArray>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace velto {

class LoginSession;
class SessionRequests;
class Settings;
class SpellChecking;
struct OwnProfileForm;

// "My Profile": the own public profile (names, birthday, numbers, place,
// e-mail, home page, language, gender, description, picture, whether the
// member directory finds it). Save checks the e-mail address, sends the
// whole record and replaces the session's copy only once the service took
// it; a refusal keeps the window open with the reason and the local profile
// unchanged. A picture file is decoded under a size limit, brought to 64 by
// 64 and re-encoded as PNG, so nothing of the file but its pixels is sent.
// When the login does not allow profile editing the reduced form shows the
// numbers, e-mail and directory choice read-only, with Close alone. Owned by
// the login's SessionWindows; its place is remembered
// ("EditProfileWindow Frame").
//
// Threads: main thread only; the upload runs on the runner.
class EditProfileWindowController : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPictureSide = 64;

  // `spelling`, the description's spell checking, outlives the window (none: no checking).
  EditProfileWindowController(LoginSession& session, SessionRequests& requests, Settings& settings,
                    SpellChecking* spelling = nullptr, QWidget* parent = nullptr);
  ~EditProfileWindowController() override;

  // Fills the fields from the session's profile when the window is not on
  // screen, then brings it up.
  void showWindow();
  void apply();
  void cancel();
  // The file dialog for a picture.
  void changeAvatar();
  // A picture file becomes the pending picture; false with the reason shown
  // below the picture when it does not decode.
  bool selectAvatarAtPath(const QString& path);
  // 64 by 64 PNG bytes of a decoded picture: stretched to the square, drawn
  // on a fresh image so no text or colour metadata of the source remains.
  static QByteArray pictureAsPng(const QImage& image);

  bool isReduced() const { return mReduced; }
  bool isSaving() const { return mSaving; }
  QLineEdit* firstNameField() const { return mFirstName; }
  QLineEdit* lastNameField() const { return mLastName; }
  QLineEdit* birthdayField() const { return mBirthday; }
  QLineEdit* sipNumberField() const { return mSipNumber; }
  QLineEdit* homePhoneField() const { return mHomePhone; }
  QLineEdit* mobilePhoneField() const { return mMobilePhone; }
  QLineEdit* cityField() const { return mCity; }
  QLineEdit* stateField() const { return mState; }
  QComboBox* countryBox() const { return mCountry; }
  QLineEdit* emailField() const { return mEmail; }
  QLineEdit* homepageField() const { return mHomepage; }
  QComboBox* languageBox() const { return mLanguage; }
  QComboBox* genderBox() const { return mGender; }
  QPlainTextEdit* descriptionField() const { return mDescription; }
  QCheckBox* searchableBox() const { return mSearchable; }
  QLabel* pictureView() const { return mPicture; }
  QLabel* pictureError() const { return mPictureError; }
  QLabel* statusText() const { return mStatus; }
  QPushButton* saveButton() const { return mSave; }
  QPushButton* cancelButton() const { return mCancel; }
  QMessageBox* sheet() const { return mSheet; }
  const QByteArray& pendingPicture() const { return mPendingPicture; }

 protected:
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fill();
  void useReducedForm();
  void showPicture(const QImage& image);
  OwnProfileForm readForm() const;
  void setSaving(bool saving);
  void saved(bool success, const QString& error, const QVariantMap& record);
  void showSheet(const QString& title, const QString& message);

  LoginSession& mSession;
  SessionRequests& mRequests;
  Settings& mSettings;
  QLineEdit* mFirstName;
  QLineEdit* mLastName;
  QLineEdit* mBirthday;
  QLineEdit* mSipNumber;
  QLineEdit* mHomePhone;
  QLineEdit* mMobilePhone;
  QLineEdit* mCity;
  QLineEdit* mState;
  QComboBox* mCountry;
  QLineEdit* mEmail;
  QLineEdit* mHomepage;
  QComboBox* mLanguage;
  QComboBox* mGender;
  QPlainTextEdit* mDescription;
  QCheckBox* mSearchable;
  QLabel* mPicture;
  QLabel* mPictureError;
  QPushButton* mChangePicture;
  QProgressBar* mProgress;
  QLabel* mStatus;
  QPushButton* mSave;
  QPushButton* mCancel;
  QFormLayout* mForm;
  QList<QWidget*> mFullOnly;  // rows the reduced form hides
  QPointer<QMessageBox> mSheet;
  QByteArray mPendingPicture;
  bool mReduced = false;
  bool mSaving = false;
};

}  // namespace velto
