#pragma once

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

#include "app/core/bridge/EngineReplies.h"

namespace velto {

// One audio setting for the engine, as the Audio pane's stored values give it.
struct AudioPush {
  enum class Setting { SoundDevices, EchoCancellation, AutomaticGainControl, NoiseSuppression, Volume };
  Setting setting = Setting::SoundDevices;
  QString label;  // the user's name for it, shown when the engine did not take it
  QString inDevice;   // SoundDevices: the sound server's names
  QString outDevice;
  bool on = false;    // AutomaticGainControl, NoiseSuppression
  int value = 0;      // the echo mode, the suppression level or the volume (0 to 255)
  int device = 0;     // Volume: 0 speaker, 1 microphone
};

// The call forwarding and hunting pairs the Calls pane sends: only those
// that differ from the service's (`sendForwarding`, `sendHunting`).
struct ForwardingChange {
  bool forwardingOn = false;
  bool huntingOn = false;
  QString target;  // the number or member name, "" when both are off
  bool sendForwarding = false;
  bool sendHunting = false;
};

// What the preferences panes ask of the engine and the service. The session's
// implementation runs each on the request runner (the engine settings and the
// camera in the order made, on one lane of their own); window tests give a
// fake that holds them. Answers come on
// the main thread while `receiver` lives; the service's downloads and updates
// are dropped when the login changed meanwhile. Engine and service texts go to
// the log, never to `done`. Main thread.
class PrefsRequests {
 public:
  using Done = std::function<void(bool success)>;
  using WebDone = std::function<void(const WebReply& answer)>;

  virtual ~PrefsRequests() = default;

  // `done` gets the labels of the pushes the engine did not take.
  virtual void pushAudio(const QList<AudioPush>& pushes, QObject* receiver,
                         std::function<void(const QStringList& failed)> done) = 0;
  virtual void setAutoAnswer(bool on) = 0;
  // The engine plays the ring sound itself; "" is none.
  virtual void setRingSound(const QString& path, QObject* receiver, Done done) = 0;
  // Whether the engine can play the file (a WAV it reads).
  virtual void validateWaveFile(const QString& path, QObject* receiver, Done done) = 0;

  virtual void videoCaptureDevices(QObject* receiver, std::function<void(const QStringList& names)> done) = 0;
  virtual void setVideoSize(QSize size, QObject* receiver, std::function<void()> done) = 0;
  virtual void setVideoCaptureDevice(const QString& name, QObject* receiver, Done done) = 0;
  // The engine's own camera for the self-view, its frames back through the window.
  virtual void startLocalVideo() = 0;
  virtual void stopLocalVideo() = 0;

  // {"files", "settings"}: the greetings and the settings, both or nothing.
  virtual void downloadVoicemail(QObject* receiver, WebDone done) = 0;
  // {"forwardingSettings", "huntingSettings"}: both or nothing.
  virtual void downloadForwarding(QObject* receiver, WebDone done) = 0;
  virtual void updateVoicemailSettings(const korvane::Value& settings, QObject* receiver, WebDone done) = 0;
  // The pair turned off goes first, so the service never has both on; the
  // first answer not taken stops the rest and is handed to `done`
  // (`taken` false; no answer when the service gave none).
  virtual void updateForwarding(const ForwardingChange& change, QObject* receiver,
                                std::function<void(bool taken, const WebReply& refusal)> done) = 0;

 protected:
  PrefsRequests() = default;
  PrefsRequests(const PrefsRequests&) = default;
  PrefsRequests& operator=(const PrefsRequests&) = default;
};

}  // namespace velto
