/*
 * Lets the user choose the WAV file for each event, for the hold music and for the dial pad's
 * sound buttons. The menus are filled from the sound folder and the stored settings, and their
 * entries carry a value and an action as item data. A single choice goes through pickSound() to
 * store(), which writes the setting and hands a ring sound on to the engine; then the menus are
 * filled again. A file from the dialog is checked first, and mChoices numbers the choices per key
 * so that a late answer cannot replace a newer choice.
 */
#include "app/prefs/SoundsPrefsPane.h"

#include <algorithm>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/core/services/CLogger.h"
#include "app/core/lifecycle/PrefsRequests.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/widgets/Artwork.h"
#include "platform/PulseSoundPlayer.h"

namespace velto {
namespace {

// store() compares against this key: of the sounds here, only the ring sound is also sent to the
// engine.
const QString kSoundsRingKey = keys::kRingSound;
const QString kSoundsHoldMusicKey = keys::kHoldMusic;
// The hold music's own word for none, stored as it is.
const QString kSoundsNoHoldMusic = QStringLiteral("None");
const QString kSoundsSetSuffix = QStringLiteral(".veltoSoundSet");
// Item data roles: what an item stores, and what it does.
constexpr int kSoundsValueRole = Qt::UserRole;
constexpr int kSoundsActionRole = Qt::UserRole + 1;
// The values start at 1 because an entry without an action reads back as 0 through toInt(). Set
// headings and the "Custom" entry of the set menu thus do nothing when activated.
enum SoundsItemAction { kSoundsPick = 1, kSoundsCustom = 2, kSoundsApplySet = 3 };

// Only the last extension is cut: "Old.Phone.veltoSoundSet" becomes "Old.Phone", and
// "/music/ding.wav" becomes "ding".
QString soundsTitleOf(const QString& file) { return QFileInfo(file).completeBaseName(); }

void registerSoundsPaneArtwork() {
  Artwork& art = Artwork::shared();
  if (art.contains(QStringLiteral("SoundsPrefsPane"))) return;
  // A note on an orange tile.
  art.add(QStringLiteral("SoundsPrefsPane"), QSizeF(32, 32), [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    // Sizes are fractions of the width, so the image scales with a square rect. At 32 points the
    // left note head is centred at 11.52 with radius 3.52 and ends at 15.04, so the stem at 14.4
    // overlaps it and leaves no gap.
    const qreal w = r.width();
    QLinearGradient tile(r.topLeft(), r.bottomLeft());
    tile.setColorAt(0, QColor(250, 170, 90));
    tile.setColorAt(1, QColor(215, 100, 30));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(r.adjusted(w * 0.04, w * 0.04, -w * 0.04, -w * 0.04), w * 0.2, w * 0.2);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(r.left() + w * 0.36, r.top() + w * 0.7), w * 0.11, w * 0.085);
    p.drawEllipse(QPointF(r.left() + w * 0.66, r.top() + w * 0.62), w * 0.11, w * 0.085);
    p.setPen(QPen(Qt::white, w * 0.06));
    p.drawLine(QPointF(r.left() + w * 0.45, r.top() + w * 0.7), QPointF(r.left() + w * 0.45, r.top() + w * 0.26));
    p.drawLine(QPointF(r.left() + w * 0.75, r.top() + w * 0.62), QPointF(r.left() + w * 0.75, r.top() + w * 0.2));
    p.drawLine(QPointF(r.left() + w * 0.45, r.top() + w * 0.26), QPointF(r.left() + w * 0.75, r.top() + w * 0.2));
  });
}

}  // namespace

// Each entry holds the setting's key, the file stem looked up in a set folder ("Ring" means
// Ring.wav) and a title that tr() translates on use. The order fixes both the form's rows and the
// index into mPopUps, which popUpButton() relies on.
const std::array<SoundsPrefsPane::EventSound, 10>& SoundsPrefsPane::eventSounds() {
  static const std::array<EventSound, 10> sounds = {{
      {keys::kAlertSound, "Alert", QT_TR_NOOP("Alert:")},
      {keys::kRingSound, "Ring", QT_TR_NOOP("Incoming call:")},
      {keys::kCallSound, "Call", QT_TR_NOOP("Call connected:")},
      {keys::kHangupSound, "Hangup", QT_TR_NOOP("Call ended:")},
      {keys::kLoginSound, "Login", QT_TR_NOOP("Logged in:")},
      {keys::kToggleDialpadSound, "ToggleDialpad", QT_TR_NOOP("Dial pad:")},
      {keys::kContactLoginSound, "ContactLogin", QT_TR_NOOP("Contact online:")},
      {keys::kContactLogoutSound, "ContactLogout", QT_TR_NOOP("Contact offline:")},
      {keys::kMessageInSound, "MessageIn", QT_TR_NOOP("Message received:")},
      {keys::kMessageOutSound, "MessageOut", QT_TR_NOOP("Message sent:")},
  }};
  return sounds;
}

SoundsPrefsPane::SoundsPrefsPane(PrefsContext context, QString soundFolder, QObject* parent)
    : PrefsPaneBase(std::move(context), QStringLiteral("SoundsPrefsPane"), parent), mFolder(std::move(soundFolder)) {
  // Registering after the base constructor is early enough, since paneIcon() looks the image up by
  // name only when asked.
  registerSoundsPaneArtwork();
}

SoundsPrefsPane::~SoundsPrefsPane() = default;

// Returns folder names with their suffix, sorted by name, because stored values begin with that
// full name. A folder that does not exist gives an empty list.
QStringList SoundsPrefsPane::soundSets() const {
  QStringList sets;
  for (const QFileInfo& entry : QDir(mFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    if (entry.fileName().endsWith(kSoundsSetSuffix, Qt::CaseInsensitive)) sets << entry.fileName();
  }
  return sets;
}

// Takes only files lying directly in the sound folder, not those inside sets. They are the choices
// for hold music and emoticons.
QStringList SoundsPrefsPane::topLevelSounds() const {
  QStringList sounds;
  for (const QFileInfo& entry : QDir(mFolder).entryInfoList(QDir::Files, QDir::Name)) {
    if (entry.suffix().compare(QStringLiteral("wav"), Qt::CaseInsensitive) == 0) sounds << entry.fileName();
  }
  return sounds;
}

// Gives null for an unknown key, which pickSound() and chooseFile() test for. The set-up methods
// use the result directly, so they must be called with a known key.
QComboBox* SoundsPrefsPane::popUpButton(const QString& key) const {
  for (std::size_t i = 0; i < eventSounds().size(); ++i) {
    if (key == QLatin1String(eventSounds()[i].key)) return mPopUps[i];
  }
  if (key == kSoundsHoldMusicKey) return mHoldMusic;
  for (int n = 1; n <= kEmoticonCount; ++n) {
    if (key == emoticonKey(n)) return mEmoticons[n - 1];
  }
  return nullptr;
}

void SoundsPrefsPane::selectSubPane(int subPane) {
  // Builds the view if nobody has asked for it yet; mTabs is created there.
  paneView();
  if (subPane >= 0 && subPane < mTabs->count()) mTabs->setCurrentIndex(subPane);
}

QComboBox* SoundsPrefsPane::makePopUp(QWidget* parent, const QString& key, const QString& name) {
  auto* popUp = new QComboBox(parent);
  popUp->setAccessibleName(name);
  popUp->setMinimumContentsLength(24);
  // `activated` fires only for the user's choice, not when code changes the index, so refilling a
  // menu stores nothing. The action is read into a local first because pickSound() clears and
  // refills this same menu.
  connect(popUp, &QComboBox::activated, this, [this, popUp, key](int index) {
    const int action = popUp->itemData(index, kSoundsActionRole).toInt();
    if (action == kSoundsPick) pickSound(key, popUp->itemData(index, kSoundsValueRole).toString());
    if (action == kSoundsCustom) openFileSheet(key);
  });
  return popUp;
}

void SoundsPrefsPane::buildView(QWidget* view) {
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(20, 16, 20, 12);
  mTabs = new QTabWidget(view);
  mTabs->setAccessibleName(tr("Sound settings"));
  mTabs->tabBar()->setAccessibleName(tr("Sounds or sound emoticons"));
  // Tab reaches the tab bar itself (the tab widget only hands focus on to it).
  mTabs->setFocusPolicy(Qt::NoFocus);
  mTabs->tabBar()->setFocusPolicy(Qt::TabFocus);
  column->addWidget(mTabs);

  auto* soundsTab = new QWidget(mTabs);
  auto* form = new QFormLayout(soundsTab);
  form->setContentsMargins(12, 12, 12, 12);
  form->setVerticalSpacing(8);
  mSetPopUp = new QComboBox(soundsTab);
  mSetPopUp->setAccessibleName(tr("Sound set"));
  mSetPopUp->setMinimumContentsLength(24);
  connect(mSetPopUp, &QComboBox::activated, this, [this](int index) {
    if (mSetPopUp->itemData(index, kSoundsActionRole).toInt() == kSoundsApplySet) {
      applySoundSet(mSetPopUp->itemData(index, kSoundsValueRole).toString());
    }
  });
  form->addRow(tr("Sound set:"), mSetPopUp);
  for (std::size_t i = 0; i < eventSounds().size(); ++i) {
    const QString key = QLatin1String(eventSounds()[i].key);
    // The accessible name is the title without its last character, "Incoming call:" giving
    // "Incoming call", so a translated title has to end in its colon too.
    mPopUps[i] = makePopUp(soundsTab, key, tr(eventSounds()[i].title).chopped(1));
    form->addRow(tr(eventSounds()[i].title), mPopUps[i]);
  }
  mHoldMusic = makePopUp(soundsTab, kSoundsHoldMusicKey, tr("Hold music"));
  form->addRow(tr("Hold music:"), mHoldMusic);
  mTabs->addTab(soundsTab, tr("Sounds"));

  auto* emoticonsTab = new QWidget(mTabs);
  auto* emoticonsForm = new QFormLayout(emoticonsTab);
  emoticonsForm->setContentsMargins(12, 12, 12, 12);
  emoticonsForm->setVerticalSpacing(8);
  auto* about = new QLabel(tr("The dial pad's sound buttons play these into a call."), emoticonsTab);
  about->setWordWrap(true);
  emoticonsForm->addRow(about);
  for (int n = 1; n <= kEmoticonCount; ++n) {
    mEmoticons[n - 1] = makePopUp(emoticonsTab, emoticonKey(n), tr("Sound emoticon %1").arg(n));
    emoticonsForm->addRow(tr("Sound %1:").arg(n), mEmoticons[n - 1]);
  }
  mTabs->addTab(emoticonsTab, tr("Sound Emoticons"));

  mMessage = makeMessageLine(view);
  column->addWidget(mMessage);
  // Filling comes last, since the set-up methods reach the menus through members assigned above.
  setupSoundSet();
  for (const EventSound& e : eventSounds()) setupSoundPopUp(QLatin1String(e.key));
  setupHoldMusic();
  for (int n = 1; n <= kEmoticonCount; ++n) setupEmoticonPopUp(emoticonKey(n));
}

// Turns a stored value into a path: "Soft.veltoSoundSet/Ring.wav" gets the sound folder in front,
// while an absolute path stays as it is. The values for no sound pass unchanged, so that they do
// not turn into a path.
QString SoundsPrefsPane::resolved(const QString& value) const {
  if (value.isEmpty() || value.startsWith(u'/') || value == kSoundsNoHoldMusic) return value;
  return mFolder + u'/' + value;
}

// The chosen set is not stored anywhere; it is worked out from the event settings. This must
// therefore run again after an event sound changes.
void SoundsPrefsPane::setupSoundSet() {
  const Settings& settings = *context().settings;
  mSetPopUp->clear();
  int selected = -1;
  for (const QString& set : soundSets()) {
    mSetPopUp->addItem(soundsTitleOf(set));
    const int item = mSetPopUp->count() - 1;
    mSetPopUp->setItemData(item, set, kSoundsValueRole);
    mSetPopUp->setItemData(item, kSoundsApplySet, kSoundsActionRole);
    // A set matches when every event holds its file, or nothing where it has none.
    bool matches = true;
    for (const EventSound& e : eventSounds()) {
      const QString file = QStringLiteral("%1.wav").arg(QLatin1String(e.setKey));
      // A file the set lacks is expected to be stored as empty, which is just what applySoundSet()
      // writes, so a freshly applied set matches itself.
      const QString expected = QFileInfo::exists(mFolder + u'/' + set + u'/' + file) ? set + u'/' + file : QString();
      if (settings.stringValue(QLatin1String(e.key)).compare(expected, Qt::CaseInsensitive) != 0) {
        matches = false;
        break;
      }
    }
    if (matches) selected = item;
  }
  // "Custom" is present only while no set matches. With two sets the separator takes index 2 and
  // "Custom" index 3, which is then selected.
  if (selected < 0) {
    mSetPopUp->insertSeparator(mSetPopUp->count());
    mSetPopUp->addItem(tr("Custom"));
    selected = mSetPopUp->count() - 1;
  }
  mSetPopUp->setCurrentIndex(selected);
}

void SoundsPrefsPane::setupSoundPopUp(const QString& key) {
  QComboBox* popUp = popUpButton(key);
  const QString stored = context().settings->stringValue(key);
  popUp->clear();
  auto addPick = [popUp](const QString& title, const QString& value) {
    popUp->addItem(title);
    popUp->setItemData(popUp->count() - 1, value, kSoundsValueRole);
    popUp->setItemData(popUp->count() - 1, kSoundsPick, kSoundsActionRole);
    popUp->setItemData(popUp->count() - 1, value, Qt::ToolTipRole);
  };
  addPick(tr("None"), QString());
  // -1 means not found yet. Index 0 is the "None" entry added just above, which is also the
  // fallback at the end.
  int selected = stored.isEmpty() ? 0 : -1;
  auto* model = qobject_cast<QStandardItemModel*>(popUp->model());
  for (const QString& set : soundSets()) {
    popUp->insertSeparator(popUp->count());
    popUp->addItem(soundsTitleOf(set));
    // The set's name serves as a heading, disabled so that it cannot be chosen. This works through
    // the standard item model a combo box has by default.
    if (model) model->item(popUp->count() - 1)->setEnabled(false);
    const QDir folder(mFolder + u'/' + set);
    for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name)) {
      const QString value = set + u'/' + file.fileName();
      addPick(file.completeBaseName(), value);
      if (value.compare(stored, Qt::CaseInsensitive) == 0) selected = popUp->count() - 1;
    }
  }
  popUp->insertSeparator(popUp->count());
  // An absolute path comes from the file dialog and is in no set, so it gets an entry of its own;
  // otherwise the menu could not show it as selected.
  if (stored.startsWith(u'/')) {
    addPick(soundsTitleOf(stored), stored);
    selected = popUp->count() - 1;
    popUp->insertSeparator(popUp->count());
  }
  popUp->addItem(tr("Custom…"));
  popUp->setItemData(popUp->count() - 1, kSoundsCustom, kSoundsActionRole);
  // A stored sound that is no longer listed shows as none; the setting stays.
  popUp->setCurrentIndex(selected < 0 ? 0 : selected);
}

namespace {
// Appends one entry for the hold music and emoticon menus. Only a pick gets a tooltip, as
// "Custom…" has no value to show.
void soundsAddItem(QComboBox* popUp, const QString& title, const QString& value, int action) {
  popUp->addItem(title);
  popUp->setItemData(popUp->count() - 1, value, kSoundsValueRole);
  popUp->setItemData(popUp->count() - 1, action, kSoundsActionRole);
  if (action == kSoundsPick) popUp->setItemData(popUp->count() - 1, value, Qt::ToolTipRole);
}
}  // namespace

void SoundsPrefsPane::setupHoldMusic() {
  const QString stored = context().settings->stringValue(kSoundsHoldMusicKey);
  mHoldMusic->clear();
  // Here none is stored as the word "None", not as an empty string as for the events. It has to
  // stay the first entry, because the fallback below selects index 0.
  soundsAddItem(mHoldMusic, tr("None"), kSoundsNoHoldMusic, kSoundsPick);
  mHoldMusic->insertSeparator(mHoldMusic->count());
  // Empty or "None": no music.
  int selected = stored.isEmpty() || stored == kSoundsNoHoldMusic ? 0 : -1;
  for (const QString& file : topLevelSounds()) {
    soundsAddItem(mHoldMusic, soundsTitleOf(file), file, kSoundsPick);
    if (file.compare(stored, Qt::CaseInsensitive) == 0) selected = mHoldMusic->count() - 1;
  }
  mHoldMusic->insertSeparator(mHoldMusic->count());
  if (stored.startsWith(u'/')) {
    soundsAddItem(mHoldMusic, soundsTitleOf(stored), stored, kSoundsPick);
    selected = mHoldMusic->count() - 1;
    mHoldMusic->insertSeparator(mHoldMusic->count());
  }
  soundsAddItem(mHoldMusic, tr("Custom…"), QString(), kSoundsCustom);
  // A stored file that is no longer listed shows as none; the setting stays.
  mHoldMusic->setCurrentIndex(selected < 0 ? 0 : selected);
}

void SoundsPrefsPane::setupEmoticonPopUp(const QString& key) {
  QComboBox* popUp = popUpButton(key);
  const QString stored = context().settings->stringValue(key);
  popUp->clear();
  // Stays -1 when nothing matches, and setCurrentIndex(-1) leaves the menu without a selection.
  int selected = -1;
  for (const QString& file : topLevelSounds()) {
    soundsAddItem(popUp, soundsTitleOf(file), file, kSoundsPick);
    if (file.compare(stored, Qt::CaseInsensitive) == 0) selected = popUp->count() - 1;
  }
  popUp->insertSeparator(popUp->count());
  if (stored.startsWith(u'/')) {
    soundsAddItem(popUp, soundsTitleOf(stored), stored, kSoundsPick);
    selected = popUp->count() - 1;
    popUp->insertSeparator(popUp->count());
  }
  soundsAddItem(popUp, tr("Custom…"), QString(), kSoundsCustom);
  // No "none" here: a stored sound that is gone shows blank.
  popUp->setCurrentIndex(selected);
}

// Refills the one menu that belongs to `key`. Keys are told apart by name, so emoticon keys must
// start with "soundEmoticon"; whatever is left has to be an event key.
void SoundsPrefsPane::setupPopUp(const QString& key) {
  if (key == kSoundsHoldMusicKey) {
    setupHoldMusic();
  } else if (key.startsWith(QStringLiteral("soundEmoticon"))) {
    setupEmoticonPopUp(key);
  } else {
    setupSoundPopUp(key);
  }
}

void SoundsPrefsPane::store(const QString& key, const QString& value) {
  // The setting is written before the engine is asked, so it holds the new sound even if the
  // engine refuses it.
  context().settings->setString(key, value);
  if (key != kSoundsRingKey || !context().requests) return;
  // The engine plays the ring sound itself: it gets each change, none included.
  // Its reason for a refusal is in the log.
  context().requests->setRingSound(resolved(value), this, [this](bool set) {
    if (!set) showMessage(mMessage, tr("The ring sound could not be set now; the next login sets it."));
  });
}

void SoundsPrefsPane::preview(const QString& value) {
  if (value.isEmpty() || value == kSoundsNoHoldMusic) return;
  // The player is made at the first preview and then reused; stopping it first keeps a new preview
  // from playing over the previous one. A failure is only logged, and the choice stays stored.
  if (!mPlayer) mPlayer = std::make_unique<platform::PulseSoundPlayer>(context().processName.toStdString());
  mPlayer->stop();
  std::string error;
  if (!mPlayer->play(resolved(value).toStdString(), &error)) {
    CLogger::Log(QStringLiteral("sounds: no preview: %1").arg(QString::fromStdString(error)));
  }
}

void SoundsPrefsPane::applySoundSet(const QString& setFolder) {
  showMessage(mMessage, QString());
  for (const EventSound& e : eventSounds()) {
    // Outdates a file check still running for this event, whose answer would otherwise overwrite
    // the set's sound.
    ++mChoices[QLatin1String(e.key)];
    const QString file = QStringLiteral("%1.wav").arg(QLatin1String(e.setKey));
    const bool has = QFileInfo::exists(mFolder + u'/' + setFolder + u'/' + file);
    // An event the set has no file for is cleared, not left as it was: without a Login.wav in the
    // set, logging in becomes silent.
    store(QLatin1String(e.key), has ? setFolder + u'/' + file : QString());
  }
  setupSoundSet();
  for (const EventSound& e : eventSounds()) setupSoundPopUp(QLatin1String(e.key));
}

void SoundsPrefsPane::pickSound(const QString& key, const QString& value) {
  QComboBox* popUp = popUpButton(key);
  if (!popUp) return;
  // Counts as a newer choice, so the answer to an earlier file check for this key is dropped.
  ++mChoices[key];
  // The old message is cleared before store(), which may show a new one about the ring sound.
  showMessage(mMessage, QString());
  store(key, value);
  // Only event sounds are part of a set. Hold music and emoticons cannot change which set matches,
  // so the set menu is left alone for them.
  const bool event = popUp != mHoldMusic && !std::count(mEmoticons.begin(), mEmoticons.end(), popUp);
  if (event) setupSoundSet();
  // Refilling gives a file chosen from elsewhere its own entry and drops the entry of the one it
  // replaces.
  setupPopUp(key);
  preview(value);
  if (key.startsWith(QStringLiteral("soundEmoticon"))) emit soundEmoticonsChanged();
}

// False means refused at once. True means stored or still being checked; the outcome then comes
// with fileChecked().
bool SoundsPrefsPane::chooseFile(const QString& key, const QString& path) {
  if (!popUpButton(key)) return false;
  const QFileInfo info(path);
  // Only WAV files the engine can play: anything else would ring silently.
  const bool wav = info.isFile() && info.suffix().compare(QStringLiteral("wav"), Qt::CaseInsensitive) == 0;
  if (!wav) {
    refuseFile(key, info.fileName());
    return false;
  }
  const QString file = info.absoluteFilePath();
  // With no requests to ask, an existing file with the right extension is accepted without a test
  // of its contents.
  if (!context().requests) {
    pickSound(key, file);
    emit fileChecked(key, true);
    return true;
  }
  // The number identifies this request. If the first file gets 1 and the user then picks a menu
  // entry, the count becomes 2; the answer for 1 no longer matches and is ignored, without a
  // fileChecked().
  const quint64 asked = ++mChoices[key];
  context().requests->validateWaveFile(file, this, [this, key, file, asked](bool playable) {
    if (mChoices.value(key) != asked) return;  // chosen again since: this file is no longer wanted
    if (!playable) {
      refuseFile(key, QFileInfo(file).fileName());
      return;
    }
    pickSound(key, file);
    emit fileChecked(key, true);
  });
  return true;
}

// The setting is untouched by a refusal. The menu is refilled because it may still stand on
// "Custom…", and so shows the stored sound again.
void SoundsPrefsPane::refuseFile(const QString& key, const QString& fileName) {
  showMessage(mMessage, tr("“%1” is not a WAV sound that can be played: choose a WAV file.").arg(fileName));
  setupPopUp(key);
  emit fileChecked(key, false);
}

// Returns right after opening; the dialog is modal to the pane's window, reports through its
// signals and deletes itself on closing. Choosing "Custom…" has already made that the current
// entry, so both outcomes have to lead to a refill of the menu.
void SoundsPrefsPane::openFileSheet(const QString& key) {
  auto* dialog = new QFileDialog(view()->window(), tr("Select"), QDir::homePath(), tr("WAV sounds (*.wav *.WAV)"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setLabelText(QFileDialog::Accept, tr("Select"));
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::fileSelected, this, [this, key](const QString& file) { chooseFile(key, file); });
  // Cancelled: the menu shows the stored value again.
  connect(dialog, &QFileDialog::rejected, this, [this, key] { setupPopUp(key); });
  dialog->open();
}

}  // namespace velto
