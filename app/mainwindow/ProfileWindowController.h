#pragma once

#include <QLabel>
#include <QPushButton>
#include <QVariantMap>
#include <QWidget>

#include <optional>

class VeltoLinkButton;

namespace velto {

class ContactDirectory;
class LoginSession;
class SafeOpener;
class Settings;
class URLTextView;

// Another user's profile, read-only: picture, name and id, location,
// homepage, the SIP, home and mobile numbers as buttons that call them, sex,
// language, birthday and description. Every text from the profile is plain;
// the homepage and the description's addresses are links only for http,
// https and mailto, opened through the SafeOpener. Until the profile is
// there the window says "Fetching profile…" and fills itself when it
// arrives. A number's button asks for the call (callRequested). One window
// per user id (WindowRegistry); main thread.
class ProfileWindowController : public QWidget {
  Q_OBJECT

 public:
  struct Parts {
    LoginSession* session = nullptr;
    Settings* settings = nullptr;
    SafeOpener* opener = nullptr;
    // The profile shown (asking for an unknown id starts its download); must
    // outlive the window.
    const ContactDirectory* contacts = nullptr;
    QString processName = QStringLiteral("Velto5");
  };

  ProfileWindowController(Parts parts, const QString& userId, QWidget* parent = nullptr);
  ~ProfileWindowController() override;

  const QString& userId() const { return mUserId; }
  void setupProfile(const QVariantMap& profile);
  // A profile was stored for `chatId`: refills when it is this window's.
  void profileReceived(const QString& chatId);
  // The homepage as it is linked; empty when there is none or it may not be opened.
  const QUrl& homepage() const { return mHomepage; }

  QLabel* nameLabel() const { return mName; }
  QLabel* locationLabel() const { return mLocation; }
  QLabel* avatarLabel() const { return mAvatar; }
  VeltoLinkButton* homepageButton() const { return mHomepageButton; }
  QLabel* homepageText() const { return mHomepageText; }
  QLabel* numberLabel(int line) const { return line >= 0 && line < 3 ? mNumberLabels[line] : nullptr; }
  VeltoLinkButton* numberButton(int line) const { return line >= 0 && line < 3 ? mNumberButtons[line] : nullptr; }
  QLabel* languageLabel() const { return mLanguage; }
  QLabel* sexLabel() const { return mSex; }
  QLabel* birthdayLabel() const { return mBirthday; }
  URLTextView* descriptionView() const { return mDescription; }
  QLabel* progressLabel() const { return mProgress; }

 signals:
  // A number's button: the main window calls it.
  void callRequested(const QString& number);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void setupLine(int line, const QString& label, const QString& shown, const QString& number, const QString& tip,
                 bool bold);

  Parts mParts;
  QString mUserId;
  QUrl mHomepage;
  QLabel* mAvatar = nullptr;
  QLabel* mName = nullptr;
  QLabel* mLocation = nullptr;
  VeltoLinkButton* mHomepageButton = nullptr;
  QLabel* mHomepageText = nullptr;
  QLabel* mNumberLabels[3] = {};
  VeltoLinkButton* mNumberButtons[3] = {};
  QString mNumbers[3];
  QLabel* mLanguage = nullptr;
  QLabel* mSex = nullptr;
  QLabel* mBirthday = nullptr;
  URLTextView* mDescription = nullptr;
  QLabel* mProgress = nullptr;
};

}  // namespace velto
