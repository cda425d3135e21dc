#pragma once

#include "app/core/bridge/EngineFacade.h"
#include "app/core/lifecycle/PrefsRequests.h"
#include "app/core/lifecycle/SessionPrefsRequests.h"

#include <functional>
#include <vector>

namespace velto::test {

// The panes' requests answered at once, on the main thread, by a scriptable
// facade: a window test sees each request as the facade call it makes, and
// the pane's answer handling runs before the click returns. The service's
// settings get no answer here (the Calls pane is tested on the testbed with
// the session's requests).
class FakePrefsRequests : public PrefsRequests {
 public:
  explicit FakePrefsRequests(EngineFacade& facade) : mFacade(facade) {}

  void pushAudio(const QList<AudioPush>& pushes, QObject*,
                 std::function<void(const QStringList& failed)> done) override {
    const QStringList failed = SessionPrefsRequests::applyAudio(mFacade, pushes);
    if (done) done(failed);
  }
  void setAutoAnswer(bool on) override { mFacade.setAutoAnswer(on, 0); }
  void setRingSound(const QString& path, QObject*, Done done) override {
    const bool set = mFacade.setPropertyValue(QStringLiteral("audio::event::ringing"), path).success;
    if (done) done(set);
  }
  void validateWaveFile(const QString& path, QObject*, Done done) override {
    const bool playable = mFacade.validateWaveFile(path);
    if (!done) return;
    if (holdWaveChecks) {
      heldWaveChecks.push_back([done, playable] { done(playable); });
    } else {
      done(playable);
    }
  }
  // Set: the verdicts on WAV files wait in heldWaveChecks, answered when the test says.
  bool holdWaveChecks = false;
  std::vector<std::function<void()>> heldWaveChecks;
  void videoCaptureDevices(QObject*, std::function<void(const QStringList& names)> done) override {
    const QStringList names = mFacade.videoCaptureDevices();
    if (done) done(names);
  }
  void setVideoSize(QSize size, QObject*, std::function<void()> done) override {
    mFacade.setVideoSize(size.width(), size.height());
    if (done) done();
  }
  void setVideoCaptureDevice(const QString& name, QObject*, Done done) override {
    const bool chosen = mFacade.setVideoCaptureDevice(name).success;
    if (done) done(chosen);
  }
  void startLocalVideo() override { mFacade.startLocalVideo(); }
  void stopLocalVideo() override { mFacade.stopLocalVideo(); }
  void downloadVoicemail(QObject*, WebDone done) override {
    if (done) done(WebReply());
  }
  void downloadForwarding(QObject*, WebDone done) override {
    if (done) done(WebReply());
  }
  void updateVoicemailSettings(const korvane::Value&, QObject*, WebDone done) override {
    if (done) done(WebReply());
  }
  void updateForwarding(const ForwardingChange&, QObject*,
                        std::function<void(bool taken, const WebReply& refusal)> done) override {
    if (done) done(false, WebReply());
  }

 private:
  EngineFacade& mFacade;
};

}  // namespace velto::test
