#pragma once

#include <QString>
#include <QWidget>

#include "app/core/services/SettingKeys.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace velto {

class SessionState;
class Settings;

// The welcome window: five short texts and four buttons for a new user's
// first steps (import contacts, search for members, edit the profile, call
// the echo test) and a check box stored, inverted, under
// "showGettingStarted" (absent: ticked). Its box follows the setting's every
// change, its own included. The shell offers it in the Help menu and shows it
// at an account's first login while "showGettingStarted" is not YES. A
// per-login window (the session's end deletes it). Main thread only.
class GettingStartedWindowController : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kShowKey = keys::kShowGettingStarted;

  struct Parts {
    Settings* settings = nullptr;
    QString processName = QStringLiteral("Velto5");
    const SessionState* session = nullptr;  // borrowed; the test call only while logged in
  };

  explicit GettingStartedWindowController(Parts parts, QWidget* parent = nullptr);

  // Whether an account's first login shows the window.
  static bool showsAtFirstLogin(const Settings& settings);

  // Centres the window when hidden, then brings it to the front.
  void showWindow();

  void importContacts();
  void search();
  void editProfile();
  // Only while logged in (client status 1).
  void makeTestCall();
  // Stores the opposite of the box's state.
  void toggleShowWindow();
  // The box shows the opposite of the stored value.
  void setupShowWindow();

  QLabel* titleLabel() const { return mTitle; }
  QLabel* text(int i) const { return mTexts[i - 1]; }  // 1 to 5
  QCheckBox* showButton() const { return mShowButton; }
  QPushButton* testCallButton() const { return mTestCall; }

 signals:
  // The buttons' next steps, done by the program.
  void importContactsRequested();  // the main window's import assistant
  void searchRequested();          // the member search window
  void editProfileRequested();     // the profile editor
  // The main window up and a call to "echo" (no subject, not to voicemail,
  // user agent 0, no video); only while logged in.
  void testCallRequested();

 private:
  Parts mParts;
  QLabel* mTitle = nullptr;
  QLabel* mTexts[5] = {};
  QCheckBox* mShowButton = nullptr;
  QPushButton* mTestCall = nullptr;
};

}  // namespace velto
