#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/calls/CallPanel.h"
#include "app/calls/CallWindowController.h"
#include "app/calls/ConferenceViewController.h"
#include "app/calls/CallNotifyWindowController.h"
#include "app/calls/SearchCallField.h"
#include "app/calls/SoundEmoticonBar.h"
#include "app/core/calls/CallServices.h"
#include "app/core/calls/CallStateMachine.h"
#include "app/shell/CallSettings.h"

namespace velto {

class LoginDataRetrieval;
class SessionRequests;
class LoginSession;
class MainWindowController;
class MusicPlayer;
class ProfileCache;
class ProgramState;
class SIPController;
class Settings;
class SoundPlayer;

// The calls of one login: CallStateMachine with its real windows (the
// incoming-call window, the call window, the main window's call panel), the
// MPRIS player and the logind idle inhibitor; the main window's call
// requests go to it, the record goes back into LoginSession for the
// windows that read it there. Made when the main window is, gone at the
// session's end (the windows with it). Main thread.
class CallSession : public QObject, private CallWindows {
  Q_OBJECT

 public:
  struct Parts {
    SIPController* sip = nullptr;
    LoginSession* session = nullptr;
    Settings* settings = nullptr;
    MainWindowController* mainWindow = nullptr;
    // Required: whether the internet is reachable (calls need it) and a call
    // is under way (the dial field's finder then only fills the field).
    const ProgramState* program = nullptr;
    SoundPlayer* sounds = nullptr;
    MusicPlayer* music = nullptr;
    ProfileCache* profiles = nullptr;  // may be absent
    // Refreshes the balance and the call list soon after a call ends.
    LoginDataRetrieval* retrieval = nullptr;
    QString processName = QStringLiteral("Velto5");
    QString soundFolder;      // hold music and sound emoticons
    QString recordingFolder;  // the default when "saveLocation" names no folder
    // The service's call-out rates, for the toll mark; absent: the engine's
    // mark stands.
    SessionRequests* requests = nullptr;
    // Held while a call runs (the shell's is logind's); absent: nothing is held.
    IdleInhibitor* inhibitor = nullptr;
  };

  explicit CallSession(Parts parts, QObject* parent = nullptr);
  ~CallSession() override;

  CallStateMachine& machine() { return *mMachine; }
  // The windows while they exist (null otherwise); a video path uses these
  // and never makes a window of its own.
  CallNotifyWindowController* incomingCallWindow() const { return mIncoming; }
  CallWindowController* callWindow() const { return mCallWindow; }
  CallPanel* callPanel() const { return mPanel; }
  SearchCallField* searchField() const { return mSearch; }
  ConferenceViewController* conferenceView() const { return mConference; }
  // The call window's file chooser while it is open.
  QFileDialog* sendFileDialog() const { return mSendFileDialog; }
  // The dial field's recent-numbers menu while it is open.
  QMenu* recentsMenu() const { return mRecentsMenu; }

  // Sound emoticon 1..7 ("soundEmoticon%1") into the running call; a beep
  // when there is no call or no such file.
  bool playSoundEmoticon(int number);
  // The dial pad's sound-emoticon buttons (null before the main window's).
  SoundEmoticonBar* dialPadSoundEmoticons() const { return mDialPadEmoticons; }
  // "soundEmoticonsChangedNotification": the buttons retitled from the settings.
  void soundEmoticonsChanged() { fillSoundEmoticons(); }

  // The entry every window uses to place a call (the account sheet when asked).
  void callNumber(const QString& number, const std::optional<QString>& subject, bool directToVoicemail, int userAgentId,
                  bool isVideoCall);

  // The quit closes the call window before the agents shut down.
  void closeCallWindow() { disposeCallWindow(); }

 signals:
  // An answered call from a caller whose profile is known has ended: the
  // contact windows may offer to add the caller.
  void addCallerOffered(const QString& chatId);
  // A call window was made (the video windows wire themselves into it).
  void callWindowCreated(CallWindowController* window);
  // The call panel's map button: the call map window.
  void mapRequested();
  // The call panel's own-quality indicator: the call quality window.
  void qualityWindowRequested();

 private:
  // CallWindows
  void showIncomingCall(const CurrentCall& call) override;
  void incomingCallChanged(const CurrentCall& call) override;
  void disposeIncomingCall() override;
  void showCallWindow(const CurrentCall& call) override;
  void callConnected(const CurrentCall& call) override;
  void callChanged(const CurrentCall& call) override;
  void disposeCallWindow() override;

  void ensureCallWindow(const CurrentCall& call);
  void fillIncomingProfile();
  void mirror(const CurrentCall& call);
  void tick();
  void chooseAccount();
  void toneKey(const QString& key);
  void showRecentsMenu(const QPoint& where);
  void chooseFileToSend(const QString& chatId);
  void setCallWindowContact();
  void fillSoundEmoticons();
  // The quality readings, on the runner: the own network's whenever it may
  // have changed, the peer's once it announced one.
  void refreshOwnQuality();
  void refreshPeerQuality();
  void showCallFailure(const QString& reason);

  Parts mParts;
  QPointer<MainWindowController> mMain;
  std::unique_ptr<CallMusic> mMusicAdapter;
  std::unique_ptr<CallSettings> mCallSettings;
  std::unique_ptr<CallStateMachine> mMachine;
  QPointer<CallNotifyWindowController> mIncoming;
  QPointer<CallWindowController> mCallWindow;
  QPointer<CallPanel> mPanel;
  QPointer<ConferenceViewController> mConference;
  QPointer<SearchCallField> mSearch;
  QPointer<SoundEmoticonBar> mDialPadEmoticons;
  QPointer<QMenu> mRecentsMenu;
  QPointer<QDialog> mAccountSheet;
  QPointer<QFileDialog> mSendFileDialog;
  // The chat id whose profile the incoming-call window waits for.
  QString mAwaitedProfileId;
  QTimer mDuration;
  quint64 mOwnQualityRead = 0;  // only the newest reading is shown
  // The peer's reading of the current call, for a call window made later.
  std::optional<std::pair<long, bool>> mPeerQuality;
};

}  // namespace velto
