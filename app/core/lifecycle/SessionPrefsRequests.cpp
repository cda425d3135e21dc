/*
 * Turns each request of the preferences panes into a job for the runner: one lambda makes the
 * facade calls, a second takes the RequestResult and calls done if one was given. Facade calls
 * that belong together share one job, so their order and their joint outcome are settled before
 * anything is answered. Results that do not fit a RequestResult, such as labels or device names,
 * travel in a shared list that the job fills before the completion reads it. Engine error texts
 * stop at the log, while the service's replies are handed on to done.
 */
#include "app/core/lifecycle/SessionPrefsRequests.h"

#include <utility>

#include "app/core/services/CLogger.h"
#include "app/core/bridge/EngineFacade.h"
#include "app/core/bridge/RequestRunner.h"

namespace velto {
namespace {

using korvane::Value;

const QString kRingSoundProperty = QStringLiteral("audio::event::ringing");

// Only the fields that belong to the setting are read. NoiseSuppression with on = true and value =
// 2 becomes setNoiseSuppression(true, 2), while AutomaticGainControl would ignore that value.
EngineReply applyOne(EngineFacade& facade, const AudioPush& push) {
  switch (push.setting) {
    case AudioPush::Setting::SoundDevices:
      return facade.setSoundDevicesByName(push.inDevice, push.outDevice);
    case AudioPush::Setting::EchoCancellation:
      return facade.setAcousticEchoCancellation(push.value);
    case AudioPush::Setting::AutomaticGainControl:
      return facade.setAutomaticGainControl(push.on);
    case AudioPush::Setting::NoiseSuppression:
      return facade.setNoiseSuppression(push.on, push.value);
    case AudioPush::Setting::Volume:
      return facade.setVolume(push.device, push.value);
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // a new setting missing above. This return is reached only by a value outside the listed ones.
  return {};
}

// A command whose answer is the success flag alone; the engine's text is logged.
RequestResult logged(const EngineReply& reply, const QString& what) {
  if (!reply.success) CLogger::Log(QStringLiteral("%1 failed: %2").arg(what, reply.error));
  return RequestResult::from(reply);
}

// Taken: a dictionary whose "response_err" is 0 or missing.
bool taken(const WebReply& answer) {
  // No reply at all and a reply of another kind, such as a list, both count as not taken.
  if (!answer || !answer->isDict()) return false;
  const Value* err = answer->find("response_err");
  return !err || err->toInt() == 0;
}

}  // namespace

// A failure does not stop the loop, because the settings are independent of each other. With three
// pushes of which the second is refused, the third is still made and the result holds the second's
// label alone. An empty result means that every push was taken, or that there were none.
QStringList SessionPrefsRequests::applyAudio(EngineFacade& facade, const QList<AudioPush>& pushes) {
  QStringList failed;
  for (const AudioPush& push : pushes) {
    const EngineReply reply = applyOne(facade, push);
    if (reply.success) continue;
    // The engine's text is joined to the label for the log line only; the returned list gets the
    // bare label, which is what the user is shown.
    const QString text = reply.error.isEmpty() ? push.label : QStringLiteral("%1: %2").arg(push.label, reply.error);
    CLogger::Log(QStringLiteral("audio settings: %1 failed").arg(text));
    failed.append(push.label);
  }
  return failed;
}

void SessionPrefsRequests::pushAudio(const QList<AudioPush>& pushes, QObject* receiver,
                                     std::function<void(const QStringList& failed)> done) {
  // Both lambdas hold this list, because the RequestResult has no field for the labels.
  auto failed = std::make_shared<QStringList>();
  mRunner.runCommand(
      RequestRunner::Lane::Preferences, receiver,
      [pushes, failed](EngineFacade& facade) {
        *failed = applyAudio(facade, pushes);
        RequestResult r;
        r.success = failed->isEmpty();
        return r;
      },
      [pushes, failed, done = std::move(done)](const RequestResult& r) {
        if (!done) return;
        // A refused job leaves the shared list empty, which would read as everything taken. So the
        // labels are rebuilt from the pushes in that case: three refused pushes give three labels.
        QStringList labels = *failed;
        // Refused at quit: none of them reached the engine.
        if (r.refused) {
          labels.clear();
          for (const AudioPush& push : pushes) labels.append(push.label);
        }
        done(labels);
      });
}

// There is no receiver and no completion, so a refusal by the engine is visible only in the log.
void SessionPrefsRequests::setAutoAnswer(bool on) {
  mRunner.runCommand(RequestRunner::Lane::Preferences, nullptr,
                     [on](EngineFacade& facade) { return logged(facade.setAutoAnswer(on, 0), QStringLiteral("auto answer")); },
                     {});
}

void SessionPrefsRequests::setRingSound(const QString& path, QObject* receiver, Done done) {
  mRunner.runCommand(
      RequestRunner::Lane::Preferences, receiver,
      [path](EngineFacade& facade) {
        return logged(facade.setPropertyValue(kRingSoundProperty, path), QStringLiteral("sounds: the ring sound"));
      },
      [done = std::move(done)](const RequestResult& r) {
        if (done) done(r.success);
      });
}

// The verdict on the file travels as the success flag. A false is an answer about the file rather
// than a failed command, so nothing is logged for it.
void SessionPrefsRequests::validateWaveFile(const QString& path, QObject* receiver, Done done) {
  mRunner.runCommand(
      RequestRunner::Lane::Preferences, receiver,
      [path](EngineFacade& facade) {
        RequestResult r;
        r.success = facade.validateWaveFile(path);
        return r;
      },
      [done = std::move(done)](const RequestResult& r) {
        if (done) done(r.success);
      });
}

void SessionPrefsRequests::videoCaptureDevices(QObject* receiver, std::function<void(const QStringList& names)> done) {
  // The list starts empty and stays so if the job is refused, so done cannot tell that case from a
  // machine without capture devices.
  auto names = std::make_shared<QStringList>();
  mRunner.runCommand(
      RequestRunner::Lane::Preferences, receiver,
      [names](EngineFacade& facade) {
        *names = facade.videoCaptureDevices();
        RequestResult r;
        r.success = true;
        return r;
      },
      [names, done = std::move(done)](const RequestResult&) {
        if (done) done(*names);
      });
}

// done takes no argument: it reports that the request is over, not that the engine accepted the
// size.
void SessionPrefsRequests::setVideoSize(QSize size, QObject* receiver, std::function<void()> done) {
  mRunner.runCommand(
      RequestRunner::Lane::Preferences, receiver,
      [size](EngineFacade& facade) {
        facade.setVideoSize(size.width(), size.height());
        RequestResult r;
        r.success = true;
        return r;
      },
      [done = std::move(done)](const RequestResult&) {
        if (done) done();
      });
}

void SessionPrefsRequests::setVideoCaptureDevice(const QString& name, QObject* receiver, Done done) {
  mRunner.runCommand(
      RequestRunner::Lane::Preferences, receiver,
      [name](EngineFacade& facade) {
        return logged(facade.setVideoCaptureDevice(name), QStringLiteral("camera %1").arg(name));
      },
      [done = std::move(done)](const RequestResult& r) {
        if (done) done(r.success);
      });
}

// Start and stop must stay on the same lane, since a stop that overtook its start would leave the
// camera running.
void SessionPrefsRequests::startLocalVideo() {
  mRunner.runCommand(RequestRunner::Lane::Preferences, nullptr,
                     [](EngineFacade& facade) {
                       facade.startLocalVideo();
                       return RequestResult{true, {}, {}, {}, false};
                     },
                     {});
}

void SessionPrefsRequests::stopLocalVideo() {
  mRunner.runCommand(RequestRunner::Lane::Preferences, nullptr,
                     [](EngineFacade& facade) {
                       facade.stopLocalVideo();
                       return RequestResult{true, {}, {}, {}, false};
                     },
                     {});
}

void SessionPrefsRequests::downloadVoicemail(QObject* receiver, WebDone done) {
  mRunner.runSession(
      RequestRunner::Lane::Pool, receiver,
      [](EngineFacade& facade) {
        // The greetings and the settings travel together: one without the other is no answer.
        WebReply files = facade.downloadVoicemailFileList();
        // Without a file list the job ends before the settings are requested, and done receives an
        // empty reply.
        if (!files) return RequestResult::from(WebReply());
        WebReply settings = facade.downloadVoicemailSettings();
        if (!settings) return RequestResult::from(WebReply());
        // Only the "files" entry of the first reply is kept, while the second reply goes in whole.
        // A first reply {"files": F, ...} and a second reply S give {"files": F, "settings": S}.
        return RequestResult::from(WebReply(Value::Dict{{"files", (*files)["files"]}, {"settings", *settings}}));
      },
      [done = std::move(done)](const RequestResult& r) {
        if (done) done(r.response);
      });
}

void SessionPrefsRequests::downloadForwarding(QObject* receiver, WebDone done) {
  mRunner.runSession(
      RequestRunner::Lane::Pool, receiver,
      [](EngineFacade& facade) {
        // Unlike the voicemail download, both requests are made before either reply is checked; if
        // one is missing, the other is discarded.
        WebReply forwarding = facade.downloadCallForwardingSettings();
        WebReply hunting = facade.downloadCallHuntingSettings();
        if (!forwarding || !hunting) return RequestResult::from(WebReply());
        return RequestResult::from(
            WebReply(Value::Dict{{"forwardingSettings", *forwarding}, {"huntingSettings", *hunting}}));
      },
      [done = std::move(done)](const RequestResult& r) {
        if (done) done(r.response);
      });
}

void SessionPrefsRequests::updateVoicemailSettings(const Value& settings, QObject* receiver, WebDone done) {
  mRunner.runSession(
      RequestRunner::Lane::Pool, receiver,
      [settings](EngineFacade& facade) { return RequestResult::from(facade.updateVoicemailSettings(settings)); },
      [done = std::move(done)](const RequestResult& r) {
        // The service's reply is passed on without a look at "response_err", so the receiver has
        // to judge whether the update was taken.
        if (done) done(r.response);
      });
}

void SessionPrefsRequests::updateForwarding(const ForwardingChange& change, QObject* receiver,
                                            std::function<void(bool taken, const WebReply& refusal)> done) {
  mRunner.runSession(
      RequestRunner::Lane::Pool, receiver,
      [change](EngineFacade& facade) {
        RequestResult out;
        // Starting from success means that a change with neither pair marked for sending ends as
        // taken without any request to the service.
        out.success = true;
        // Sends one pair, forwarding or hunting by the second argument. It does nothing when the
        // pair is not marked, or when an earlier send has already cleared out.success. A pair that
        // is off goes out with an empty target, whatever change.target holds.
        auto send = [&](bool pair, bool forwarding) {
          if (!pair || !out.success) return;
          WebReply r = forwarding ? facade.updateCallForwardingSettings(change.forwardingOn,
                                                                        change.forwardingOn ? change.target : QString())
                                  : facade.updateCallHuntingSettings(change.huntingOn,
                                                                     change.huntingOn ? change.target : QString());
          if (taken(r)) return;
          out.success = false;
          // The refused reply is kept for done; it is empty when the service gave no answer.
          out.response = std::move(r);
        };
        // With forwardingOn true, huntingOn false and both pairs marked, hunting is switched off
        // first and forwarding then goes out with the target. If the service refuses the first,
        // forwarding is not sent. In the opposite case the else branch switches forwarding off
        // before hunting goes on. When both are off, either order would do.
        if (change.forwardingOn) {
          send(change.sendHunting, false);
          send(change.sendForwarding, true);
        } else {
          send(change.sendForwarding, true);
          send(change.sendHunting, false);
        }
        return out;
      },
      [done = std::move(done)](const RequestResult& r) {
        // A job refused by the runner counts as not taken as well, whatever its success flag says.
        if (done) done(r.success && !r.refused, r.response);
      });
}

}  // namespace velto
