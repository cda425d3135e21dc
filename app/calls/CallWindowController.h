#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>

#include "app/core/calls/CurrentCall.h"
#include "app/core/bridge/EngineEventTypes.h"
#include "app/core/services/SettingKeys.h"
#include "app/widgets/VXToolbarItem.h"

class QAction;
class QLabel;
class QProgressBar;
class QMenu;
class QSlider;
class QToolButton;
class QToolBar;

namespace velto {
class CallRequests;
class Settings;
class SessionState;
class SoundEmoticonBar;
}

namespace velto {

// The window of the running call: number, subject, duration, the toll and
// lock marks, the peer's quality, the volume sliders, and a toolbar (chat,
// video, options, record and hold) whose items check themselves against the
// call each time they are shown. Everything it cannot do itself it asks for
// through its signals. One per call: CallSession makes it when a call is
// placed or connects and deletes it when the call ends; nothing else makes
// one (video frames use the existing window only). Its frame is kept under
// "CallWindow Frame" and brought back onto a visible screen. The video view
// goes into videoArea() (the video windows' own work). Main thread.
class CallWindowController : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* kFrameKey = keys::kCallWindowFrame;
  static constexpr int kVolumeDebounceMs = 250;

  // The options menu's items.
  enum class Option {
    Record, Hold, HangUp, Mute, VideoCall, FullScreen, Chat, Map, GroupChat, SendFile, DialPad, Profile
  };
  struct OptionState {
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    // Hides the item after it too (a separator).
    bool hideNext = false;
    bool operator==(const OptionState&) const = default;
  };
  struct CallState {
    bool active = false;
    bool recording = false;
    bool onHold = false;
    bool muted = false;
    bool videoSupported = false;
    bool inVideoMode = false;
  };
  static OptionState validateOption(Option option, const CallState& state);

  struct Parts {
    Settings* settings = nullptr;  // required
    // Borrowed; only while it is logged in a stored volume reaches the engine.
    const SessionState* session = nullptr;
    // Borrowed; takes "inputVolume" and "outputVolume" to the engine.
    CallRequests* requests = nullptr;
  };

  explicit CallWindowController(Parts parts, QWidget* parent = nullptr);
  ~CallWindowController() override;

  // The call's details (number, subject, marks, controls).
  void setCall(const CurrentCall& call);
  void setCallDuration(const QString& duration);
  // CurrentCall::MediaState: the line under the duration.
  void setMediaState(int state);
  // 75, 50, 25 or 0 and the transport.
  void setPeerQuality(long quality, bool transportIsUdp);
  // The call's sound levels, 0 to 9.
  void setSpeakerLevel(int level);
  void setMicLevel(int level);
  // The engine's level notification: the microphone's meter or the speaker's.
  void showAudioLevel(const AudioLevelEvent& event);
  QProgressBar* speakerLevelIndicator() const { return mSpeakerLevel; }
  QProgressBar* micLevelIndicator() const { return mMicLevel; }
  // Speaker off: the engine plays at volume 0 until it is switched on again,
  // which brings back the stored "outputVolume".
  QToolButton* speakerButton() const { return mSpeakerButton; }
  bool speakerOff() const;
  void setInVideoMode(bool on) { mState.inVideoMode = on; }
  // The chat id of the contact called (a found contact), used where the
  // call itself names none (an outgoing call); empty for none.
  void setCallContact(const QString& chatId);
  std::optional<QString> chatId() const { return mChatId ? mChatId : mContactChatId; }

  // Where a video view goes (hidden while empty).
  QWidget* videoArea() const { return mVideoArea; }
  QMenu* optionsMenu() const { return mOptions; }
  QAction* action(Option option) const;
  QAction* videoToolbarAction() const { return mVideoAction; }
  QAction* recordToolbarAction() const { return mRecordAction; }
  QAction* holdToolbarAction() const { return mHoldAction; }
  // The sound-emoticon buttons (their files set by the session).
  SoundEmoticonBar* soundEmoticons() const { return mSoundEmoticons; }
  QSlider* inputVolumeSlider() const { return mInputSlider; }
  QSlider* outputVolumeSlider() const { return mOutputSlider; }
  QString numberText() const;
  QString subjectText() const;
  // The media line: "" while the sound arrives.
  QString mediaStateText() const;
  QLabel* mediaStateLabel() const { return mMediaState; }
  QString durationText() const;
  QString tollToolTip() const;
  bool lockShown() const;
  QString peerQualityToolTip() const;
  // Re-checks the toolbar against the call.
  void validateToolbar();

 signals:
  void hangUpRequested();
  void holdRequested();
  void muteRequested();
  void recordRequested();
  void chatRequested(const QString& chatId);
  void sendFileRequested(const QString& chatId);
  void viewProfileRequested(const QString& chatId);
  void mapRequested();
  void dialPadRequested();
  void videoRequested();
  void fullScreenRequested();
  // Sound emoticon 1..7 into the call.
  void soundEmoticonRequested(int number);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void buildToolbar();
  void buildOptions();
  void refreshOptions();
  void volumeMoved(bool input, int value);
  void storeVolume(bool input);
  // Only while logged in; `percent` 0 to 100.
  void pushVolume(bool input, int percent);
  void saveFrame();

  Parts mParts;
  CallState mState;
  std::optional<QString> mChatId;
  std::optional<QString> mContactChatId;
  QLabel* mNumber = nullptr;
  QLabel* mSubject = nullptr;
  QLabel* mDuration = nullptr;
  QLabel* mToll = nullptr;
  QLabel* mLock = nullptr;
  QLabel* mPeerQuality = nullptr;
  QLabel* mMediaState = nullptr;
  QProgressBar* mSpeakerLevel = nullptr;
  QProgressBar* mMicLevel = nullptr;
  QToolButton* mSpeakerButton = nullptr;
  QWidget* mVideoArea = nullptr;
  SoundEmoticonBar* mSoundEmoticons = nullptr;
  QSlider* mInputSlider = nullptr;
  QSlider* mOutputSlider = nullptr;
  QLabel* mInputValue = nullptr;
  QLabel* mOutputValue = nullptr;
  QTimer mInputTimer;
  QTimer mOutputTimer;
  QToolBar* mToolbar = nullptr;
  VXToolbarItem* mChatAction = nullptr;
  VXToolbarItem* mVideoAction = nullptr;
  VXToolbarItem* mRecordAction = nullptr;
  VXToolbarItem* mHoldAction = nullptr;
  VXToolbarItem* mOptionsItem = nullptr;
  QToolButton* mOptionsButton = nullptr;
  QMenu* mOptions = nullptr;
  std::vector<std::pair<Option, QAction*>> mOptionActions;
};

}  // namespace velto
