#pragma once

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/lifecycle/PrefsRequests.h"
#include "app/prefs/PrefsPaneBase.h"
#include "platform/PulseDevices.h"
#include "platform/PulseInputMeter.h"

class QCheckBox;
class QProgressBar;
class QComboBox;
class QLabel;
class QSlider;
class QTimer;

namespace velto {

class Settings;

// The "Audio" pane: microphone and speaker by the sound server's device
// name, their volumes, echo cancellation, automatic gain control and the
// music pause during calls; while the pane is on show, the live level of
// the microphone in use (read from the sound server, not the engine, which
// measures only during calls). Changes reach the engine only while logged in;
// the next login's `synchronize` pushes what was stored meanwhile.
// Main thread only (the device list's hot-plug arrives queued).
class AudioPrefsPane : public PrefsPaneBase {
  Q_OBJECT

 public:
  // The device lists the pushes choose from.
  struct Devices {
    std::vector<platform::SoundDevice> sources, sinks;
    std::string defaultSource, defaultSink;
    static Devices of(const platform::PulseDevices& pulse);
  };
  // The device to use for one direction: the stored name while that device
  // is attached, else the server's default (the stored name is kept, so the
  // device is used again once it returns); nothing without either.
  static std::optional<QString> currentDevice(const Settings& settings, const Devices& devices, bool input);

  // The pushes of the stored values, none for a value not stored (or out of range).
  static QList<AudioPush> syncInputOutputDevice(const Settings& settings, const Devices& devices);
  static QList<AudioPush> syncEchoCancellation(const Settings& settings);
  static QList<AudioPush> syncAutomaticGainControl(const Settings& settings);
  static QList<AudioPush> syncNoiseSuppression(const Settings& settings);
  static QList<AudioPush> syncInputVolume(const Settings& settings);
  static QList<AudioPush> syncOutputVolume(const Settings& settings);
  // All six, devices first, then echo, gain, noise, microphone and speaker volume.
  static QList<AudioPush> synchronize(const Settings& settings, const Devices& devices);

  explicit AudioPrefsPane(PrefsContext context, QObject* parent = nullptr);
  ~AudioPrefsPane() override;

  QString paneName() const override { return QStringLiteral("Audio"); }
  QString paneTitle() const override { return tr("Audio"); }
  QString paneToolTip() const override { return tr("Change audio input/output settings"); }
  void postLoad() override;
  void preUnload(bool final) override;

  QComboBox* inputDevicePopUpButton() const { return mInputDevices; }
  QComboBox* outputDevicePopUpButton() const { return mOutputDevices; }
  QCheckBox* echoCancellationButton() const { return mEcho; }
  QCheckBox* automaticGainControlButton() const { return mGain; }
  QCheckBox* pauseMusicButton() const { return mPauseMusic; }
  QSlider* inputSlider() const { return mInputSlider; }
  QSlider* outputSlider() const { return mOutputSlider; }
  QLabel* inputVolumeText() const { return mInputText; }
  QLabel* outputVolumeText() const { return mOutputText; }
  QLabel* messageLine() const { return mMessage; }
  QProgressBar* inputLevelMeter() const { return mInputLevel; }
  // The microphone being measured; nothing while the meter is off.
  std::optional<QString> meteredInput() const;
  // 0 .. 100 from a block's peak: 60 dB below full scale up to full scale.
  static int levelPercent(float peak);
  // The pane's own device list (null until the view is built or without a server).
  const platform::PulseDevices* soundDevices() const { return mPulse.get(); }
  // The list changed: refill, keeping the choice by name; logged in, the
  // devices are pushed again when the one to use changed.
  void audioDevicesChanged();

 signals:
  // A level reached the meter (0 .. 100).
  void inputLevelShown(int percent);

 public:
  // Commits a pending volume at once (what the 0.25 s timers do).
  void commitInputVolume();
  void commitOutputVolume();

 protected:
  void buildView(QWidget* view) override;

 private:
  Devices devices() const;
  void fillDevicePopUps();
  void fillDevicePopUp(QComboBox* popUp, const std::vector<platform::SoundDevice>& list, bool input);
  void changeDevice(bool input, int index);
  // Logged in: runs the pushes and shows what failed; logged out: nothing.
  void pushWhileLoggedIn(const std::function<QList<AudioPush>()>& pushes);
  // Measures the microphone in use (again when it changed); off: stops.
  void startInputMeter();
  void stopInputMeter();

  std::unique_ptr<platform::PulseDevices> mPulse;
  QComboBox* mInputDevices = nullptr;
  QComboBox* mOutputDevices = nullptr;
  QCheckBox* mEcho = nullptr;
  QCheckBox* mGain = nullptr;
  QCheckBox* mPauseMusic = nullptr;
  QSlider* mInputSlider = nullptr;
  QSlider* mOutputSlider = nullptr;
  QLabel* mInputText = nullptr;
  QLabel* mOutputText = nullptr;
  QLabel* mMessage = nullptr;
  QTimer* mInputTimer = nullptr;
  QTimer* mOutputTimer = nullptr;
  std::optional<QString> mShownInput, mShownOutput;  // the devices in use when last filled
  QProgressBar* mInputLevel = nullptr;
  bool mOnShow = false;
  // Last: stopped before anything its reports reach goes.
  std::unique_ptr<platform::PulseInputMeter> mMeter;
};

}  // namespace velto
