#pragma once

#include "app/prefs/PrefsPaneBase.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QRadioButton;

namespace velto {

// The "General" pane: start at login, log in automatically, answer calls
// automatically (pushed to the engine only while logged in; the next
// login pushes it otherwise), the folder for recorded calls ("saveLocation")
// and what a double click on a contact does ("preferChatOverVoice").
// Main thread only.
class GeneralPrefsPane : public PrefsPaneBase {
  Q_OBJECT

 public:
  explicit GeneralPrefsPane(PrefsContext context, QObject* parent = nullptr);

  QString paneName() const override { return QStringLiteral("General"); }
  QString paneTitle() const override { return tr("General"); }
  QString paneToolTip() const override { return tr("Change general settings"); }

  QCheckBox* autoLaunchButton() const { return mAutoLaunch; }
  QCheckBox* autoLoginButton() const { return mAutoLogin; }
  QCheckBox* autoAnswerButton() const { return mAutoAnswer; }
  QComboBox* saveToPopupButton() const { return mSaveTo; }
  QRadioButton* preferCallButton() const { return mPreferCall; }
  QRadioButton* preferChatButton() const { return mPreferChat; }

  // The save folder as shown: the stored one, or the Desktop folder when the
  // stored path is not a folder (that fallback is not stored).
  QString shownSaveLocation() const;
  // The folder chooser (a sheet on the pane's window); its end.
  void chooseSaveLocation();
  void saveLocationChosen(const QString& folder);
  QWidget* folderSheet() const { return mSheet; }
  QLabel* messageLine() const { return mMessage; }

 signals:
  // "contactsChangedNotification": the double-click rule changed.
  void contactsChanged();

 protected:
  void buildView(QWidget* view) override;
  void postLoad() override;

 private:
  void setupSaveToLocation();

  QCheckBox* mAutoLaunch = nullptr;
  QCheckBox* mAutoLogin = nullptr;
  QCheckBox* mAutoAnswer = nullptr;
  QComboBox* mSaveTo = nullptr;
  QRadioButton* mPreferCall = nullptr;
  QRadioButton* mPreferChat = nullptr;
  QButtonGroup* mPreferGroup = nullptr;
  QLabel* mMessage = nullptr;
  QPointer<QWidget> mSheet;
};

}  // namespace velto
