#pragma once

#include <QList>
#include <QStringList>

#include "app/core/lifecycle/PrefsRequests.h"

namespace velto {

class EngineFacade;
class RequestRunner;

// The preferences panes' requests on the request runner: the engine settings
// and all the camera work (its list, size, device, start and stop) one at a
// time on the preferences lane, in the order they were made; the service's
// voicemail and forwarding settings as session jobs on the pool. The login's
// push of the stored audio settings comes through pushAudio too, so a pane's
// later change is never overtaken by it. Main thread.
class SessionPrefsRequests : public PrefsRequests {
 public:
  explicit SessionPrefsRequests(RequestRunner& runner) : mRunner(runner) {}

  // The pushes made on the calling thread (pushAudio's worker), each failure
  // logged with the engine's text: the labels of those the engine did not take.
  static QStringList applyAudio(EngineFacade& facade, const QList<AudioPush>& pushes);

  void pushAudio(const QList<AudioPush>& pushes, QObject* receiver,
                 std::function<void(const QStringList& failed)> done) override;
  void setAutoAnswer(bool on) override;
  void setRingSound(const QString& path, QObject* receiver, Done done) override;
  void validateWaveFile(const QString& path, QObject* receiver, Done done) override;

  void videoCaptureDevices(QObject* receiver, std::function<void(const QStringList& names)> done) override;
  void setVideoSize(QSize size, QObject* receiver, std::function<void()> done) override;
  void setVideoCaptureDevice(const QString& name, QObject* receiver, Done done) override;
  void startLocalVideo() override;
  void stopLocalVideo() override;

  void downloadVoicemail(QObject* receiver, WebDone done) override;
  void downloadForwarding(QObject* receiver, WebDone done) override;
  void updateVoicemailSettings(const korvane::Value& settings, QObject* receiver, WebDone done) override;
  void updateForwarding(const ForwardingChange& change, QObject* receiver,
                        std::function<void(bool taken, const WebReply& refusal)> done) override;

 private:
  RequestRunner& mRunner;
};

}  // namespace velto
