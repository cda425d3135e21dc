/*
 * Keeps the state of one call's remote-video decision and signals its changes. Arriving packets,
 * the prompt's buttons and the user's video control all pass through four private setters, which
 * emit only on a real change, so repeated events are harmless. reset() has to run between calls,
 * since an answer otherwise carries over.
 */
#include "app/core/calls/RemoteVideoPrompt.h"

namespace velto {

bool ShouldPromptToAcceptVideo(std::optional<int> acceptVideoPrefs, bool contactInList) {
  if (!acceptVideoPrefs) return true;
  switch (*acceptVideoPrefs) {
    case 0: return false;
    case 1: return !contactInList;
    default: return true;
  }
}

RemoteVideoPrompt::RemoteVideoPrompt(QObject* parent) : QObject(parent) {}

void RemoteVideoPrompt::reset() {
  setPrompt(false);
  setAccepted(false);
  mAnswered = false;
  // Cleared directly, so unlike stopVideo() a reset emits no stopCallVideo.
  mVideoRunning = false;
}

void RemoteVideoPrompt::videoPacketsArrived(std::optional<int> acceptVideoPrefs, bool contactInList) {
  if (mAccepted || mAnswered) return;
  if (ShouldPromptToAcceptVideo(acceptVideoPrefs, contactInList)) {
    setPrompt(true);
    return;
  }
  // The user chose in the preferences to see such video at once.
  mAnswered = true;
  setAccepted(true);
  startVideo();
}

void RemoteVideoPrompt::accept() {
  mAnswered = true;
  setPrompt(false);
  setAccepted(true);
  startVideo();
}

void RemoteVideoPrompt::reject() {
  mAnswered = true;
  setPrompt(false);
  setAccepted(false);
  stopVideo();
}

void RemoteVideoPrompt::userStartedVideo() {
  mAnswered = true;
  setPrompt(false);
  setAccepted(true);
  startVideo();
}

void RemoteVideoPrompt::userStoppedVideo() {
  // Acceptance stays as it was: after accept() and a stop, the peer's picture may still be shown.
  setPrompt(false);
  stopVideo();
}

void RemoteVideoPrompt::setPrompt(bool shown) {
  if (mPromptShown == shown) return;
  // Stored before the signal, so a slot that reads the state back sees the new value.
  mPromptShown = shown;
  emit promptShownChanged(shown);
}

void RemoteVideoPrompt::setAccepted(bool accepted) {
  if (mAccepted == accepted) return;
  mAccepted = accepted;
  emit acceptedChanged(accepted);
}

void RemoteVideoPrompt::startVideo() {
  if (mVideoRunning) return;
  mVideoRunning = true;
  emit startCallVideo();
}

void RemoteVideoPrompt::stopVideo() {
  if (!mVideoRunning) return;
  mVideoRunning = false;
  emit stopCallVideo();
}

}  // namespace velto
