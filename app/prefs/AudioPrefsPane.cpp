/*
 * Lets the user choose sound devices, volumes and voice processing, stores each choice and hands
 * it to the engine while a login is active. The sync functions turn stored settings into AudioPush
 * entries; they change nothing themselves, so a handler must store its value before it calls
 * pushWhileLoggedIn. Device lists come from PulseDevices, and fillDevicePopUps redraws both menus
 * and remembers which devices are in use. That memory, mShownInput and mShownOutput, decides which
 * microphone the level meter follows and whether a hot-plug needs a push. Device notices and meter
 * peaks start on other threads and are queued to the pane's thread before they touch a widget.
 */
#include "app/prefs/AudioPrefsPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "app/core/services/CLogger.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/widgets/Artwork.h"

namespace velto {
namespace {

const QString kAudioInputDeviceKey = keys::kAudioInputDevice;
const QString kAudioInputSourceKey = keys::kAudioInputSource;
const QString kAudioOutputDeviceKey = keys::kAudioOutputDevice;
const QString kAudioOutputSourceKey = keys::kAudioOutputSource;
const QString kAudioEchoKey = keys::kEchoCancel;
const QString kAudioGainKey = keys::kAutomaticGainControl;
const QString kAudioNoiseKey = keys::kNoiseSuppression;
const QString kAudioInputVolumeKey = keys::kInputVolume;
const QString kAudioOutputVolumeKey = keys::kOutputVolume;
const QString kAudioPauseMusicKey = keys::kPauseMusicForCall;
// Slider moves are gathered for this long, so a steady drag stores and pushes about four times a
// second rather than at every step.
constexpr int kAudioVolumeCommitMs = 250;
// The device numbers a volume push carries to say which side it sets.
constexpr int kAudioSpeaker = 0;
constexpr int kAudioMicrophone = 1;

// Fills what all pushes share; the caller sets the fields its setting needs and the others keep
// their defaults.
AudioPush audioPush(AudioPush::Setting setting, const QString& label) {
  AudioPush push;
  push.setting = setting;
  push.label = label;
  return push;
}

// A stored volume (percent) for one device, scaled for the engine.
QList<AudioPush> volumePush(const Settings& settings, const QString& key, int device, const QString& label) {
  // A volume that was never stored yields no push, so the pane does not impose a level the user
  // has not chosen.
  if (!settings.has(key)) return {};
  AudioPush push = audioPush(AudioPush::Setting::Volume, label);
  push.device = device;
  // The percentage is limited before scaling: a stored 140 is scaled as 100 and a stored -5 as 0.
  push.value = SessionRequests::scaledVolume(std::clamp(settings.intValue(key), 0, 100));
  return {push};
}

// A speaker with two sound waves on a blue tile.
void registerAudioPaneArtwork() {
  Artwork& art = Artwork::shared();
  // Artwork is shared, so a second pane finds the picture already there and does not add it again.
  if (art.contains(QStringLiteral("AudioPrefsPane"))) return;
  art.add(QStringLiteral("AudioPrefsPane"), QSizeF(32, 32), [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    // All measures are fractions of the width, so the picture scales with the rectangle it is
    // given.
    const qreal w = r.width();
    QLinearGradient tile(r.topLeft(), r.bottomLeft());
    tile.setColorAt(0, QColor(110, 190, 240));
    tile.setColorAt(1, QColor(30, 110, 190));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(r.adjusted(w * 0.04, w * 0.04, -w * 0.04, -w * 0.04), w * 0.2, w * 0.2);
    QPolygonF speaker;
    speaker << QPointF(r.left() + w * 0.2, r.top() + w * 0.4) << QPointF(r.left() + w * 0.32, r.top() + w * 0.4)
            << QPointF(r.left() + w * 0.5, r.top() + w * 0.24) << QPointF(r.left() + w * 0.5, r.top() + w * 0.76)
            << QPointF(r.left() + w * 0.32, r.top() + w * 0.6) << QPointF(r.left() + w * 0.2, r.top() + w * 0.6);
    p.setBrush(Qt::white);
    p.drawPolygon(speaker);
    p.setPen(QPen(Qt::white, w * 0.06, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    for (int i = 1; i <= 2; ++i) {
      const qreal rad = w * 0.12 * i;
      // Qt counts arc angles in sixteenths of a degree. From -45 degrees over 90 degrees the wave
      // opens to the right; at a width of 32 the two radii are 3.84 and 7.68.
      p.drawArc(QRectF(r.left() + w * 0.5 - rad, r.center().y() - rad, 2 * rad, 2 * rad), -45 * 16, 90 * 16);
    }
  });
}

}  // namespace

// Collects lists and defaults into one plain value, so the functions that take Devices need no
// running sound server object.
AudioPrefsPane::Devices AudioPrefsPane::Devices::of(const platform::PulseDevices& pulse) {
  return Devices{pulse.sources(), pulse.sinks(), pulse.defaultSource(), pulse.defaultSink()};
}

// Prefers the stored device while it is in the list, then the server's default, then nothing. With
// "usb" stored but only "pci" present and default, the answer is "pci". The stored name is left as
// it is, so "usb" is used again once it is back.
std::optional<QString> AudioPrefsPane::currentDevice(const Settings& settings, const Devices& devices, bool input) {
  const auto& list = input ? devices.sources : devices.sinks;
  const QString stored = settings.stringValue(input ? kAudioInputDeviceKey : kAudioOutputDeviceKey);
  if (!stored.isEmpty()) {
    for (const auto& d : list) {
      if (QString::fromStdString(d.name) == stored) return stored;
    }
  }
  const std::string& fallback = input ? devices.defaultSource : devices.defaultSink;
  if (!fallback.empty()) return QString::fromStdString(fallback);
  return std::nullopt;
}

QList<AudioPush> AudioPrefsPane::syncInputOutputDevice(const Settings& settings, const Devices& devices) {
  const auto in = currentDevice(settings, devices, true);
  const auto out = currentDevice(settings, devices, false);
  // The push names both devices, so with either side unknown nothing is sent, not even the side
  // that is known.
  if (!in || !out) return {};
  AudioPush push = audioPush(AudioPush::Setting::SoundDevices, tr("Selecting the sound devices"));
  push.inDevice = *in;
  push.outDevice = *out;
  return {push};
}

// Translates the stored number into the engine's: 0 stays 0, 1 becomes 2 and any other value
// becomes 1. The check box stores 0 or 1, so a click here sends 0 or 2.
QList<AudioPush> AudioPrefsPane::syncEchoCancellation(const Settings& settings) {
  if (!settings.has(kAudioEchoKey)) return {};
  const int stored = settings.intValue(kAudioEchoKey);
  AudioPush push = audioPush(AudioPush::Setting::EchoCancellation, tr("Echo cancellation"));
  push.value = stored == 0 ? 0 : stored == 1 ? 2 : 1;
  return {push};
}

QList<AudioPush> AudioPrefsPane::syncAutomaticGainControl(const Settings& settings) {
  if (!settings.has(kAudioGainKey)) return {};
  AudioPush push = audioPush(AudioPush::Setting::AutomaticGainControl, tr("Automatic gain control"));
  push.on = settings.boolValue(kAudioGainKey);
  return {push};
}

QList<AudioPush> AudioPrefsPane::syncNoiseSuppression(const Settings& settings) {
  if (!settings.has(kAudioNoiseKey)) return {};
  const int level = settings.intValue(kAudioNoiseKey);
  // A level outside 0 to 3 is ignored rather than rounded to a neighbour. Within the range, 0
  // sends off and 2, for example, sends on with value 2.
  if (level < 0 || level > 3) return {};
  AudioPush push = audioPush(AudioPush::Setting::NoiseSuppression, tr("Noise suppression"));
  push.on = level != 0;
  push.value = level;
  return {push};
}

QList<AudioPush> AudioPrefsPane::syncInputVolume(const Settings& settings) {
  return volumePush(settings, kAudioInputVolumeKey, kAudioMicrophone, tr("Microphone volume"));
}

QList<AudioPush> AudioPrefsPane::syncOutputVolume(const Settings& settings) {
  return volumePush(settings, kAudioOutputVolumeKey, kAudioSpeaker, tr("Speaker volume"));
}

// Builds the full set of pushes from the settings, leaving out whatever has no usable stored
// value. The devices come before the volumes and the gain control before the microphone volume,
// the same order the single handlers use.
QList<AudioPush> AudioPrefsPane::synchronize(const Settings& settings, const Devices& devices) {
  QList<AudioPush> pushes = syncInputOutputDevice(settings, devices);
  pushes += syncEchoCancellation(settings);
  pushes += syncAutomaticGainControl(settings);
  pushes += syncNoiseSuppression(settings);
  pushes += syncInputVolume(settings);
  pushes += syncOutputVolume(settings);
  return pushes;
}

AudioPrefsPane::AudioPrefsPane(PrefsContext context, QObject* parent)
    : PrefsPaneBase(std::move(context), QStringLiteral("AudioPrefsPane"), parent) {
  registerAudioPaneArtwork();
}

// The device list's thread is joined before the widgets go.
AudioPrefsPane::~AudioPrefsPane() { mPulse.reset(); }

// Without mPulse, that is before buildView has made it, the lists and defaults are empty and
// callers need no check of their own.
AudioPrefsPane::Devices AudioPrefsPane::devices() const { return mPulse ? Devices::of(*mPulse) : Devices{}; }

void AudioPrefsPane::buildView(QWidget* view) {
  Settings& settings = *context().settings;
  auto* form = new QFormLayout(view);
  form->setContentsMargins(20, 20, 20, 20);
  form->setVerticalSpacing(10);

  mInputDevices = new QComboBox(view);
  mInputDevices->setAccessibleName(tr("Microphone"));
  mInputDevices->setMinimumContentsLength(28);
  // The width follows the 28 characters set above and not the longest entry, so a long device name
  // does not widen the pane.
  mInputDevices->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  mOutputDevices = new QComboBox(view);
  mOutputDevices->setAccessibleName(tr("Speaker"));
  mOutputDevices->setMinimumContentsLength(28);
  mOutputDevices->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  connect(mInputDevices, &QComboBox::activated, this, [this](int index) { changeDevice(true, index); });
  connect(mOutputDevices, &QComboBox::activated, this, [this](int index) { changeDevice(false, index); });

  // The slider, label and timer arrive as references to the member pointers, which are filled in
  // here. The inner handler copies the pointers instead, because the references end with this call
  // while the handler lives on.
  auto makeVolume = [&](const QString& name, QSlider*& slider, QLabel*& text, QTimer*& timer, const QString& key) {
    slider = new QSlider(Qt::Horizontal, view);
    slider->setRange(0, 100);
    slider->setAccessibleName(name);
    slider->setMinimumWidth(200);
    text = new QLabel(view);
    text->setTextFormat(Qt::PlainText);
    text->setMinimumWidth(text->fontMetrics().horizontalAdvance(QStringLiteral("100")) + 4);
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    text->setAccessibleName(tr("%1 value").arg(name));
    if (settings.has(key)) {
      // Set before valueChanged is connected, so loading the stored volume does not start a
      // commit.
      slider->setValue(settings.intValue(key));
      text->setNum(slider->value());
    }
    timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(kAudioVolumeCommitMs);
    // The first move starts the commit; later moves ride on it.
    connect(slider, &QSlider::valueChanged, this, [text, timer](int value) {
      text->setNum(value);
      // A running timer is not restarted, or a long drag would put off the commit until the slider
      // rests. Moves at 0, 100 and 200 ms give one commit at 250 ms, with the slider's value at
      // that moment.
      if (!timer->isActive()) timer->start();
    });
    auto* row = new QHBoxLayout;
    row->addWidget(slider, 1);
    row->addWidget(text);
    return row;
  };
  form->addRow(tr("Microphone:"), mInputDevices);
  form->addRow(tr("Microphone volume:"),
               makeVolume(tr("Microphone volume"), mInputSlider, mInputText, mInputTimer, kAudioInputVolumeKey));
  mInputLevel = new QProgressBar(view);
  mInputLevel->setRange(0, 100);
  mInputLevel->setValue(0);
  mInputLevel->setTextVisible(false);
  mInputLevel->setMaximumHeight(mInputLevel->fontMetrics().height() * 2 / 3);
  mInputLevel->setAccessibleName(tr("Microphone level"));
  form->addRow(tr("Input level:"), mInputLevel);
  form->addRow(tr("Speaker:"), mOutputDevices);
  form->addRow(tr("Speaker volume:"),
               makeVolume(tr("Speaker volume"), mOutputSlider, mOutputText, mOutputTimer, kAudioOutputVolumeKey));
  // Connected after both makeVolume calls, since the timers do not exist before them.
  connect(mInputTimer, &QTimer::timeout, this, &AudioPrefsPane::commitInputVolume);
  connect(mOutputTimer, &QTimer::timeout, this, &AudioPrefsPane::commitOutputVolume);

  mEcho = new QCheckBox(tr("Cancel echo"), view);
  mEcho->setAccessibleName(tr("Echo cancellation"));
  // Any stored number other than 0 shows as ticked; without a stored value the box stays unticked
  // and nothing is written.
  if (settings.has(kAudioEchoKey)) mEcho->setChecked(settings.intValue(kAudioEchoKey) != 0);
  connect(mEcho, &QCheckBox::clicked, this, [this](bool on) {
    context().settings->setInt(kAudioEchoKey, on ? 1 : 0);
    pushWhileLoggedIn([this] { return syncEchoCancellation(*context().settings); });
  });
  mGain = new QCheckBox(tr("Adjust the microphone volume automatically"), view);
  mGain->setAccessibleName(tr("Automatic gain control"));
  if (settings.has(kAudioGainKey)) mGain->setChecked(settings.boolValue(kAudioGainKey));
  connect(mGain, &QCheckBox::clicked, this, [this](bool on) {
    context().settings->setBool(kAudioGainKey, on);
    pushWhileLoggedIn([this, on] {
      QList<AudioPush> pushes = syncAutomaticGainControl(*context().settings);
      // Without the automatic control the stored volume holds again.
      if (!on) pushes += syncInputVolume(*context().settings);
      return pushes;
    });
  });
  mPauseMusic = new QCheckBox(tr("Pause music during calls"), view);
  mPauseMusic->setAccessibleName(mPauseMusic->text());
  if (settings.has(kAudioPauseMusicKey)) mPauseMusic->setChecked(settings.boolValue(kAudioPauseMusicKey));
  // Only stored: this choice is not part of synchronize and sends nothing to the engine.
  connect(mPauseMusic, &QCheckBox::clicked, this,
          [this](bool on) { context().settings->setBool(kAudioPauseMusicKey, on); });
  auto* boxes = new QVBoxLayout;
  boxes->addWidget(mEcho);
  boxes->addWidget(mGain);
  boxes->addWidget(mPauseMusic);
  form->addRow(tr("Processing:"), boxes);

  auto* note = new QLabel(tr("For the best sound use a headset or a speakerphone rather than the "
                             "built-in microphone and speakers."),
                          view);
  note->setTextFormat(Qt::PlainText);
  note->setWordWrap(true);
  QFont small = note->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  note->setFont(small);
  form->addRow(note);
  mMessage = makeMessageLine(view);
  form->addRow(mMessage);

  // Hot-plug arrives on libpulse's thread; the pane handles it on its own.
  mPulse = std::make_unique<platform::PulseDevices>(context().processName.toStdString(), [this] {
    // Queued with the pane as receiver, so Qt drops a call that is still waiting when the pane is
    // destroyed.
    QMetaObject::invokeMethod(this, &AudioPrefsPane::audioDevicesChanged, Qt::QueuedConnection);
  });
  std::string error;
  // A missing sound server is logged and the pane still opens; empty lists then show as disabled
  // menus.
  if (!mPulse->start(&error)) CLogger::Log(QStringLiteral("audio settings: no sound server: %1").arg(error.c_str()));
  fillDevicePopUps();
}

// Rebuilds one menu from scratch and selects the device in use by its name, since positions may
// shift between two calls. Selecting from code does not emit activated, so a refill does not end
// up in changeDevice.
void AudioPrefsPane::fillDevicePopUp(QComboBox* popUp, const std::vector<platform::SoundDevice>& list, bool input) {
  popUp->clear();
  const Devices all = devices();
  const auto current = currentDevice(*context().settings, all, input);
  std::map<std::string, int> sameDescription;
  // Counted in a pass of its own, because the first of two equal units must already know about the
  // second. Two entries described as "USB Audio" both get their names added in brackets.
  for (const auto& d : list) ++sameDescription[d.description];
  for (const auto& d : list) {
    // An entry without a name cannot be chosen or stored: skipped.
    if (d.name.empty()) continue;
    const QString name = QString::fromStdString(d.name);
    QString title = QString::fromStdString(d.description.empty() ? d.name : d.description);
    // Two identical units are told apart by their unique names.
    if (!d.description.empty() && sameDescription[d.description] > 1) title += QStringLiteral(" (%1)").arg(name);
    // The unique name travels as item data; changeDevice stores that and not the title.
    popUp->addItem(title, name);
    popUp->setItemData(popUp->count() - 1, name, Qt::ToolTipRole);
    if (current && *current == name) popUp->setCurrentIndex(popUp->count() - 1);
  }
  if (popUp->count() == 0) {
    // The placeholder has no item data, so even if it were chosen changeDevice would find an empty
    // name and stop.
    popUp->addItem(tr("No devices available"));
    popUp->setEnabled(false);
  } else {
    popUp->setEnabled(true);
  }
}

void AudioPrefsPane::fillDevicePopUps() {
  const Devices all = devices();
  fillDevicePopUp(mInputDevices, all.sources, true);
  fillDevicePopUp(mOutputDevices, all.sinks, false);
  // Remembered after each refill for audioDevicesChanged to compare with, and as the source for
  // the meter, so both must be set before startInputMeter runs.
  mShownInput = currentDevice(*context().settings, all, true);
  mShownOutput = currentDevice(*context().settings, all, false);
  if (mOnShow) startInputMeter();
}

// Maps a linear peak to a bar position over a 60 dB range: 1.0 is 0 dB and gives 100, 0.1 is -20
// dB and gives 67, and 0.001 is -60 dB and gives 0. Peaks above 1.0 count as 1.0.
int AudioPrefsPane::levelPercent(float peak) {
  // Written as a negated comparison so that NaN ends here too; it also keeps zero and negative
  // peaks away from the logarithm.
  if (!(peak > 0.001f)) return 0;
  const double db = 20.0 * std::log10(std::min(1.0f, peak));
  return std::clamp(static_cast<int>(std::lround((db + 60.0) * 100.0 / 60.0)), 0, 100);
}

std::optional<QString> AudioPrefsPane::meteredInput() const {
  if (!mMeter || !mMeter->running()) return std::nullopt;
  return QString::fromStdString(mMeter->source());
}

void AudioPrefsPane::postLoad() {
  mOnShow = true;
  startInputMeter();
}

// Clearing mOnShow makes peaks that are still queued drop out when they arrive, so the bar stays
// at the zero that stopInputMeter sets.
void AudioPrefsPane::preUnload(bool) {
  mOnShow = false;
  stopInputMeter();
}

// Brings the meter in line with mShownInput and may be called at any time: it stops without a view
// or microphone, does nothing when the right source is already metered, and otherwise starts on
// the new one.
void AudioPrefsPane::startInputMeter() {
  if (!view() || !mShownInput) {
    stopInputMeter();
    return;
  }
  const std::string source = mShownInput->toStdString();
  // Refills also happen when a speaker changes; the meter then keeps running without a gap.
  if (mMeter && mMeter->running() && mMeter->source() == source) return;
  if (!mMeter) {
    // The peaks arrive on the meter's thread; the bar moves on ours.
    mMeter = std::make_unique<platform::PulseInputMeter>(context().processName.toStdString(), [this](float peak) {
      // The percentage is worked out on the meter's thread, which is fine because levelPercent
      // uses nothing but its argument; the widget and mOnShow are left to the pane's thread.
      QMetaObject::invokeMethod(this, [this, percent = levelPercent(peak)] {
        if (!mOnShow) return;
        mInputLevel->setValue(percent);
        emit inputLevelShown(percent);
      }, Qt::QueuedConnection);
    });
  }
  std::string error;
  if (!mMeter->start(source, &error)) {
    CLogger::Log(QStringLiteral("audio settings: %1").arg(QString::fromStdString(error)));
    // A failed start leaves no peaks to move the bar, so the last level of the former source is
    // cleared by hand.
    mInputLevel->setValue(0);
  }
}

void AudioPrefsPane::stopInputMeter() {
  // The meter is made at the first start and the bar in buildView, so either can still be missing
  // here.
  if (mMeter) mMeter->stop();
  if (mInputLevel) mInputLevel->setValue(0);
}

void AudioPrefsPane::audioDevicesChanged() {
  if (!view()) return;
  // Copied first, because fillDevicePopUps overwrites both members. With no device stored, a new
  // server default counts as a change and is pushed; an extra, unused device is not.
  const auto input = mShownInput;
  const auto output = mShownOutput;
  fillDevicePopUps();
  // Another device coming or going leaves the one in use alone.
  if (input == mShownInput && output == mShownOutput) return;
  pushWhileLoggedIn([this] { return syncInputOutputDevice(*context().settings, devices()); });
}

// Stores the chosen name, redraws the menus and pushes the device pair followed by the volume of
// the side that changed, so the stored level is sent again for the new device.
void AudioPrefsPane::changeDevice(bool input, int index) {
  QComboBox* popUp = input ? mInputDevices : mOutputDevices;
  const QString name = popUp->itemData(index).toString();
  if (name.isEmpty()) return;
  Settings& settings = *context().settings;
  settings.setString(input ? kAudioInputDeviceKey : kAudioOutputDeviceKey, name);
  // The sound server has no data sources: the keys go.
  settings.remove(input ? kAudioInputSourceKey : kAudioOutputSourceKey);
  // Updates the remembered devices at once, so a later hot-plug notice does not take this choice
  // for a change, and moves the meter to a newly chosen microphone.
  fillDevicePopUps();
  pushWhileLoggedIn([this, input] {
    QList<AudioPush> pushes = syncInputOutputDevice(*context().settings, devices());
    pushes += input ? syncInputVolume(*context().settings) : syncOutputVolume(*context().settings);
    return pushes;
  });
}

void AudioPrefsPane::commitInputVolume() {
  // The single-shot timer has already stopped when it calls this itself; the stop covers a direct
  // call, which would otherwise be followed by a second commit.
  mInputTimer->stop();
  context().settings->setInt(kAudioInputVolumeKey, mInputSlider->value());
  pushWhileLoggedIn([this] { return syncInputVolume(*context().settings); });
}

void AudioPrefsPane::commitOutputVolume() {
  mOutputTimer->stop();
  context().settings->setInt(kAudioOutputVolumeKey, mOutputSlider->value());
  pushWhileLoggedIn([this] { return syncOutputVolume(*context().settings); });
}

// Takes a function rather than a finished list, so the pushes are built from the settings only
// when they can be sent. The caller must have stored its change by then.
void AudioPrefsPane::pushWhileLoggedIn(const std::function<QList<AudioPush>()>& pushes) {
  // Logged out only the stored values change; the next login pushes them.
  if (!context().loggedIn() || !context().requests) return;
  const QList<AudioPush> list = pushes();
  // With nothing to send, a message left by an earlier failure is cleared, as it no longer belongs
  // to the latest change.
  if (list.isEmpty()) {
    showMessage(mMessage, QString());
    return;
  }
  context().requests->pushAudio(list, this, [this](const QStringList& failed) {
    // The engine's reasons are in the log; the user learns what did not take.
    showMessage(mMessage, failed.isEmpty() ? QString()
                                           : tr("Not applied now: %1. The setting is kept and applied at the next login.")
                                                 .arg(failed.join(QStringLiteral("; "))));
  });
}

}  // namespace velto
