/*
 * Keeps settings as text in the preferences and converts between that text and typed values on the
 * way in and out. The typed setters, and setFrame for window geometry, turn their value into one
 * text form and pass it to store, which writes it and decides whether changed is emitted. The
 * default table goes through defaultText into the same text forms, so a registered default and a
 * written value can be compared as plain text. registerDefaults has to run before any read that
 * relies on a default, since the constructor does not call it.
 */
#include "app/core/services/Settings.h"

#include <map>
#include <string>

#include "app/core/services/SettingKeys.h"
#include "platform/Folders.h"
#include "platform/Preferences.h"

namespace velto {

namespace {

// The preferences take their keys as UTF-8 std::string, while callers use QString.
std::string key8(const QString& key) { return key.toStdString(); }

// Writes a default in the form the setters use: Bool true becomes "1", Int 403 becomes "403" and
// Float 12.0 becomes "12". The row's type picks the conversion, not the kind of value the QVariant
// happens to hold, so the two must agree in the table.
QString defaultText(const SettingDefault& row) {
  switch (row.type) {
    case SettingType::Bool:
      return row.value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case SettingType::Int:
      return QString::number(row.value.toInt());
    case SettingType::Float:
      return QString::number(row.value.toDouble());
    case SettingType::String:
      return row.value.toString();
  }
  // Reached only by a value outside the enum. The switch has no default label, so a compiler can
  // still warn when a new SettingType is not handled.
  return {};
}

}  // namespace

// Holds only a reference, so the preferences must outlive this object.
Settings::Settings(platform::Preferences& preferences, QObject* parent) : QObject(parent), mPreferences(preferences) {}

std::vector<SettingDefault> Settings::registeredDefaults() {
  using T = SettingType;
  // Prefix of the sound set's files, so the alert sound becomes "Default.veltoSoundSet/Alert.wav".
  // The hold music and the emoticon sounds further down are bare file names without it.
  const QString set = QStringLiteral("Default.veltoSoundSet/");
  return {
      {keys::kMainWindowHeight, T::Int, 403},
      {keys::kShowSubject, T::Bool, false},
      {keys::kAutoAnswer, T::Bool, false},
      {keys::kShowIdleStatus, T::Bool, true},
      {keys::kShowIdleStatusMinutes, T::Int, 10},
      {keys::kAutoAwayStatus, T::Bool, true},
      {keys::kAutoAwayStatusMinutes, T::Int, 30},
      {keys::kOnPhoneStatus, T::Bool, true},
      {keys::kEchoCancel, T::Int, 1},
      {keys::kAutomaticGainControl, T::Bool, true},
      {keys::kInputVolume, T::Int, 50},
      {keys::kOutputVolume, T::Int, 50},
      {keys::kAutoLogin, T::Bool, true},
      {keys::kForceZavZur, T::Bool, false},
      {keys::kEnableCustomTransport, T::Bool, false},
      {keys::kSipPort, T::Int, 64064},
      {keys::kAudioRTPPort, T::Int, 5004},
      {keys::kVideoRTPPort, T::Int, 8004},
      {keys::kCollapseRecentCalls, T::Bool, false},
      {keys::kCollapseBusinessCard, T::Bool, false},
      {keys::kAutoLaunchConfirmed, T::Bool, false},
      {keys::kMainWindowSelectedTab, T::Int, 0},
      {keys::kDtmfTonesType, T::Int, 0},
      {keys::kSortContactsByStatus, T::Bool, true},
      {keys::kShowContactTooltips, T::Bool, true},
      {keys::kShowEmoticons, T::Bool, true},
      {keys::kChatFontSize, T::Float, 12.0},
      {keys::kContactsDisplayMode, T::Int, 15},
      {keys::kShowSystemMenu, T::Bool, true},
      {keys::kPauseMusicForCall, T::Bool, true},
      {keys::kCheckSpellingAsYouType, T::Bool, true},
      {keys::kHasLoggedIn, T::Bool, false},
      {keys::kPreferChatOverVoice, T::Bool, false},
      {keys::kSaveChatHistory, T::Bool, true},
      {keys::kShowHistoryLines, T::Bool, true},
      {keys::kHistoryLinesCount, T::Int, 5},
      {keys::kAlertSound, T::String, set + QStringLiteral("Alert.wav")},
      {keys::kRingSound, T::String, set + QStringLiteral("Ring.wav")},
      {keys::kCallSound, T::String, set + QStringLiteral("Call.wav")},
      {keys::kHangupSound, T::String, set + QStringLiteral("Hangup.wav")},
      {keys::kLoginSound, T::String, set + QStringLiteral("Login.wav")},
      {keys::kToggleDialpadSound, T::String, set + QStringLiteral("ToggleDialpad.wav")},
      {keys::kMessageInSound, T::String, set + QStringLiteral("MessageIn.wav")},
      {keys::kMessageOutSound, T::String, set + QStringLiteral("MessageOut.wav")},
      {keys::kContactLoginSound, T::String, QString()},
      {keys::kContactLogoutSound, T::String, QString()},
      {keys::kHoldMusic, T::String, QStringLiteral("Piano Happy.wav")},
      {"soundEmoticon1", T::String, QStringLiteral("alarm.wav")},
      {"soundEmoticon2", T::String, QStringLiteral("boing.wav")},
      {"soundEmoticon3", T::String, QStringLiteral("boo.wav")},
      {"soundEmoticon4", T::String, QStringLiteral("gong.wav")},
      {"soundEmoticon5", T::String, QStringLiteral("horse.wav")},
      {"soundEmoticon6", T::String, QStringLiteral("laughing.wav")},
      {"soundEmoticon7", T::String, QStringLiteral("tires.wav")},
      {keys::kChatMessageStyle, T::String, QStringLiteral("Bezier")},
      {keys::kChatFontName, T::String, QStringLiteral("Lucida Grande")},
      {keys::kSaveLocation, T::String, QString::fromStdString(platform::homeFolder()) + QStringLiteral("/Desktop")},
      {keys::kGroupContacts, T::Bool, true},
      {keys::kShowOfflineContacts, T::Bool, true},
      {keys::kShowAvatars, T::Bool, true},
      {keys::kShowFindFriends, T::Bool, false},
      {keys::kVideoSize, T::Int, 1},
      {keys::kAcceptVideoPrefs, T::Int, 2},
  };
}

void Settings::registerDefaults() {
  std::map<std::string, std::string> defaults;
  // The map is keyed by name, so the order of the rows has no effect, and if a key were listed
  // twice the later row would win.
  for (const SettingDefault& row : registeredDefaults()) defaults[row.key] = defaultText(row).toStdString();
  mPreferences.registerDefaults(defaults);
}

// Asks only whether there is a text, not what it says: a bool stored as "0" still counts as
// present.
bool Settings::has(const QString& key) const { return mPreferences.value(key8(key)).has_value(); }

int Settings::intValue(const QString& key, int fallback) const {
  return mPreferences.integerValue(key8(key), fallback);
}

bool Settings::boolValue(const QString& key, bool fallback) const {
  return mPreferences.boolValue(key8(key), fallback);
}

// The fallback serves only a key without any text. A text that is no number, such as "12pt", gives
// 0.0 even when the caller passed another fallback.
double Settings::floatValue(const QString& key, double fallback) const {
  const std::optional<std::string> text = mPreferences.value(key8(key));
  if (!text) return fallback;
  bool ok = false;
  const double value = QString::fromStdString(*text).trimmed().toDouble(&ok);
  return ok ? value : 0.0;
}

QString Settings::stringValue(const QString& key, const QString& fallback) const {
  return QString::fromStdString(mPreferences.stringValue(key8(key), fallback.toStdString()));
}

// The single write path behind the setters. The old text is read before the write, because
// afterwards it could no longer be compared.
bool Settings::store(const QString& key, const QString& text) {
  const std::optional<std::string> before = mPreferences.value(key8(key));
  const std::string after = text.toStdString();
  const bool saved = mPreferences.setValue(key8(key), after);
  // Emitted after the write, so a slot that reads the key gets the new value. It does not depend
  // on saved: a value that could not be saved still holds for this run, and listeners must follow
  // it. Writing "50" over "50" emits nothing.
  if (!before || *before != after) emit changed(key);
  return saved;
}

bool Settings::setInt(const QString& key, int value) { return store(key, QString::number(value)); }

// Uses the same two texts as defaultText, so store sees an unchanged bool as equal.
bool Settings::setBool(const QString& key, bool value) {
  return store(key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

// QString::number keeps six significant digits by default: 12.5 is stored as "12.5", but
// 12.3456789 as "12.3457", which is what floatValue then returns.
bool Settings::setFloat(const QString& key, double value) { return store(key, QString::number(value)); }

bool Settings::setString(const QString& key, const QString& value) { return store(key, value); }

bool Settings::remove(const QString& key) {
  const std::optional<std::string> before = mPreferences.value(key8(key));
  const bool saved = mPreferences.remove(key8(key));
  // Compares what the key yields before and after instead of assuming a change, so removing a key
  // that had no value, or whose value reads the same afterwards, emits nothing.
  if (before != mPreferences.value(key8(key))) emit changed(key);
  return saved;
}

QByteArray Settings::frame(const QString& key) const {
  return QByteArray::fromBase64(QByteArray::fromStdString(mPreferences.stringValue(key8(key))));
}

// Geometry is binary and the preferences hold text, hence Base64, whose characters all fit
// Latin-1. An empty geometry is stored as an empty text, which frame turns back into an empty
// array.
bool Settings::setFrame(const QString& key, const QByteArray& geometry) {
  return store(key, QString::fromLatin1(geometry.toBase64()));
}

}  // namespace velto
