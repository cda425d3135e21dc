#pragma once

#include <QObject>

#include <optional>

namespace velto {

// Whether to ask before showing a peer's video, by the "acceptVideoPrefs"
// setting: absent, 2 or any other value ask; 0 never asks; 1 asks only when
// the other party is not in the contact list.
bool ShouldPromptToAcceptVideo(std::optional<int> acceptVideoPrefs, bool contactInList);

// The remote-video decision of one call: whether the peer's picture may be
// shown (hasAcceptedRemoteVideo, for the frame path's hook), whether the
// prompt is up, and when the call's video (which also sends the user's own
// camera) is to be started or stopped. The call's video starts only on a
// user action: Accept, the video control, or the user's standing choice in
// the preferences that needs no prompt; arriving video alone only raises the
// prompt. Reject stops the call's video when it runs, and the prompt is not
// shown again for this call. Main thread only; the call window owns it and
// connects the signals to the engine requests.
class RemoteVideoPrompt : public QObject {
  Q_OBJECT

 public:
  explicit RemoteVideoPrompt(QObject* parent = nullptr);

  // A new call: nothing accepted, no prompt, no video.
  void reset();

  // The peer's video packets arrived (session event 37).
  void videoPacketsArrived(std::optional<int> acceptVideoPrefs, bool contactInList);
  // The prompt's buttons.
  void accept();
  void reject();
  // The user's video control: switching on accepts the peer's picture too.
  void userStartedVideo();
  void userStoppedVideo();

  bool hasAcceptedRemoteVideo() const { return mAccepted; }
  bool isPromptShown() const { return mPromptShown; }
  bool isCallVideoRunning() const { return mVideoRunning; }

 signals:
  void promptShownChanged(bool shown);
  void acceptedChanged(bool accepted);
  // Ask the engine to start or stop the call's video.
  void startCallVideo();
  void stopCallVideo();

 private:
  void setPrompt(bool shown);
  void setAccepted(bool accepted);
  void startVideo();
  void stopVideo();

  bool mAccepted = false;
  bool mAnswered = false;  // the prompt was answered (or not needed) for this call
  bool mPromptShown = false;
  bool mVideoRunning = false;
};

}  // namespace velto
