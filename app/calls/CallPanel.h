#pragma once

#include <QWidget>

#include "app/core/calls/CurrentCall.h"
#include "app/core/calls/NetworkQualityLevel.h"

class QAbstractItemView;
class QLabel;
class QToolButton;

namespace velto {

// The main window's in-call controls: status, duration, hold, mute, record,
// sound emoticons and hang up. Shown only while a call is followed; every
// control has an accessible name. It asks for everything through its
// signals. Main thread.
class CallPanel : public QWidget {
  Q_OBJECT

 public:
  explicit CallPanel(QWidget* parent = nullptr);

  void setCall(const CurrentCall& call);
  void setDuration(const QString& duration);
  // The own network quality (shown whatever the call) and the peer's
  // (shown from its first reading until the call ends).
  void setOwnQuality(const NetworkQualityLevel& level);
  void setPeerQuality(const NetworkQualityLevel& level);
  // The table of past calls with the current peer, under the controls
  // (taken over by the panel; shown while it has rows), below a title bar
  // whose disclosure button folds it away.
  void setRecentCalls(QAbstractItemView* table, bool collapsed = false);
  QAbstractItemView* recentCalls() const { return mRecentCalls; }
  void setRecentCallsCollapsed(bool collapsed);
  bool recentCallsCollapsed() const;
  QToolButton* recentCallsDisclosureButton() const { return mRecentCallsButton; }
  QWidget* recentCallsTitleBar() const { return mRecentCallsTitle; }

  QToolButton* holdButton() const { return mHold; }
  QToolButton* muteButton() const { return mMute; }
  QToolButton* recordButton() const { return mRecord; }
  QToolButton* hangUpButton() const { return mHangUp; }
  QToolButton* answerButton() const { return mAnswer; }
  QToolButton* qualityButton() const { return mQuality; }
  QLabel* peerQualityImage() const { return mPeerQuality; }
  // Shown while the connected call has a call map.
  QToolButton* callMapButton() const { return mMap; }
  NetworkQualityLevel ownQuality() const { return mOwnLevel; }
  std::optional<NetworkQualityLevel> peerQuality() const { return mPeerLevel; }
  QString statusText() const;
  QString durationText() const;

 signals:
  void holdClicked();
  void muteClicked();
  void recordClicked();
  void hangUpClicked();
  void answerClicked();
  // The own-quality indicator: the call quality window.
  void qualityClicked();
  void mapClicked();
  // The user folded or unfolded the recent calls.
  void recentCallsCollapsedChanged(bool collapsed);

 private:
  QLabel* mStatus = nullptr;
  QLabel* mDuration = nullptr;
  QToolButton* mHold = nullptr;
  QToolButton* mMute = nullptr;
  QToolButton* mRecord = nullptr;
  QToolButton* mHangUp = nullptr;
  QToolButton* mAnswer = nullptr;
  QToolButton* mQuality = nullptr;
  QLabel* mPeerQuality = nullptr;
  QToolButton* mMap = nullptr;
  NetworkQualityLevel mOwnLevel;
  std::optional<NetworkQualityLevel> mPeerLevel;
  QAbstractItemView* mRecentCalls = nullptr;
  QWidget* mRecentCallsTitle = nullptr;
  QToolButton* mRecentCallsButton = nullptr;
  void followRecentCalls();
};

}  // namespace velto
