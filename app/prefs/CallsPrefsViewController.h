#pragma once

#include <QPointer>
#include <QString>

#include <array>

#include "app/core/rules/ServerSettingsGroup.h"
#include "app/prefs/PrefsPaneBase.h"
#include "engine/facade/Value.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace velto {

class PreferencesWindowController;

// The "Calls" pane: the account's voicemail (on or off, SMS notice, the
// greeting) and its call forwarding or call hunting, which live on the
// service. A tab downloads its group on the runner the first time it is shown
// for the logged-in user; closing the window uploads a group only when it was
// downloaded for that user and then changed (ServerSettingsGroup). Shown
// values are kept under the "kActivateVoicemail" .. "kCallForwardingNumber"
// keys. Failures are shown under the tab's controls; the service's values
// stay as they were. Main thread only.
class CallsPrefsViewController : public PrefsPaneBase {
  Q_OBJECT

 public:
  enum Tab { kVoicemailTab = 1, kForwardingTab = 2 };
  enum ForwardingType { kNoForwarding = 0, kHunting = 1, kForwarding = 2 };

  explicit CallsPrefsViewController(PrefsContext context, QObject* parent = nullptr);

  QString paneName() const override { return QStringLiteral("Calls"); }
  QString paneTitle() const override { return tr("Calls"); }
  QString paneToolTip() const override { return tr("Calls settings"); }
  void postLoad() override { setupForTabSelection(); }
  void selectSubPane(int subPane) override;

  // Downloads the shown tab's group when it is not held for the logged-in user.
  void setupForTabSelection();
  // Login or logout: shown values cleared, answers on their way dropped.
  void reset();
  // The window closes: each group that needs it is uploaded.
  void syncAllToServer();

  QTabWidget* tabView() const { return mTabs; }
  QCheckBox* voicemailBox() const { return mVoicemailOn; }
  QComboBox* greetingsPopUp() const { return mGreetings; }
  QCheckBox* smsBox() const { return mSmsOn; }
  QLineEdit* smsAddressField() const { return mSmsAddress; }
  QRadioButton* forwardingChoice(ForwardingType type) const { return mTypeButtons.at(type); }
  QLineEdit* forwardingNumberField() const { return mNumber; }
  QLabel* voicemailMessageLine() const { return mVoicemailMessage; }
  QLabel* forwardingMessageLine() const { return mForwardingMessage; }
  const ServerSettingsGroup& voicemailGroup() const { return mVoicemail; }
  const ServerSettingsGroup& forwardingGroup() const { return mForwarding; }
  // Uploads sent and not yet answered.
  int uploadsInFlight() const { return mUploadsInFlight; }

 signals:
  // Preview or record of a greeting: the number to call (the main window places it).
  void callNumberRequested(const QString& number);
  // A download's answer was taken (applied or failed) or an upload answered.
  void voicemailDownloadFinished(bool ok);
  void forwardingDownloadFinished(bool ok);
  void uploadFinished(int tab, bool ok);

 protected:
  void buildView(QWidget* view) override;

 private:
  QString loggedInUser() const;
  void startVoicemailDownload(const QString& user);
  void startForwardingDownload(const QString& user);
  // A group's download answered (`reported`: the answer that decides): the
  // progress hidden and a failure logged and shown as `shown` (%1: why),
  // unless the answer is dropped.
  ServerSettingsGroup::Arrival downloadArrived(ServerSettingsGroup& group, quint64 generation,
                                               const korvane::Value& reported, QProgressBar* progress,
                                               QLabel* message, const QString& logName, const QString& shown);
  void applyVoicemail(const korvane::Value& files, const korvane::Value& settings);
  void applyForwarding(const korvane::Value& forwarding, const korvane::Value& hunting);
  void selectGreeting(int index);
  void syncVoicemailSettings();
  void syncCallForwardingSettings();
  void setVoicemailEnabled(bool enabled);
  void setForwardingEnabled(bool enabled);
  void forwardingEdited();
  int shownForwardingType() const;

  ServerSettingsGroup mVoicemail;
  ServerSettingsGroup mForwarding;
  korvane::Value mGreetingList;
  // As downloaded: each pair's switch and its raw "alt_number".
  bool mDownloadedForwardingOn = false, mDownloadedHuntingOn = false;
  QString mDownloadedForwardingNumber, mDownloadedHuntingNumber;
  QString mShownNumber;     // the number as shown after the download
  QString mShownRawNumber;  // and as the service stores it
  QString mEmailAddress;
  int mUploadsInFlight = 0;

  QTabWidget* mTabs = nullptr;
  QCheckBox* mVoicemailOn = nullptr;
  QComboBox* mGreetings = nullptr;
  QLabel* mDescription = nullptr;
  QPushButton* mPreview = nullptr;
  QPushButton* mRecord = nullptr;
  QCheckBox* mSmsOn = nullptr;
  QLineEdit* mSmsAddress = nullptr;
  QLabel* mEmail = nullptr;
  QProgressBar* mVoicemailProgress = nullptr;
  QLabel* mVoicemailMessage = nullptr;
  std::array<QRadioButton*, 3> mTypeButtons{};
  QLineEdit* mNumber = nullptr;
  QProgressBar* mForwardingProgress = nullptr;
  QLabel* mForwardingMessage = nullptr;
};

// Installs the Calls pane and has the window's close upload through it.
void installCallsPrefsPane(PreferencesWindowController& window, const PrefsContext& context);

}  // namespace velto
