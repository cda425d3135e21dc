/*
 * Gives typed access to a preference store that holds only text. Setters turn their value into
 * text and go through store(), which writes it and emits changed() when the text differs from
 * before. Getters read through the same store and convert back. registerDefaults() hands the store
 * a table of defaults written in the same text forms as the setters use, so both read back alike.
 */
#include "app/desktop/Settings.h"

#include <map>
#include <string>

#include "platform/Folders.h"
#include "platform/Preferences.h"

namespace velto {

namespace {

// Keys are QString on this side and UTF-8 std::string in the store; each access converts here.
std::string key8(const QString& key) { return key.toStdString(); }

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
  // Reached only by a type without a case above. Leaving out a default label lets the compiler
  // warn about a forgotten one.
  return {};
}

}  // namespace

Settings::Settings(platform::Preferences& preferences, QObject* parent) : QObject(parent), mPreferences(preferences) {}

// The table is built anew at each call, and saveLocation takes the home folder as it is then. A
// row's type picks the conversion in defaultText(), so it has to fit the row's value.
std::vector<SettingDefault> Settings::registeredDefaults() {
  using T = SettingType;
  // Prefix of the event sounds, giving for instance "Default.veltoSoundSet/Ring.wav". holdMusic
  // and the soundEmoticon rows carry a bare file name instead.
  const QString set = QStringLiteral("Default.veltoSoundSet/");
  return {
      {"mainWindowHeight", T::Int, 403},
      {"showSubject", T::Bool, false},
      {"autoAnswer", T::Bool, false},
      {"showIdleStatus", T::Bool, true},
      {"showIdleStatusMinutes", T::Int, 10},
      {"autoAwayStatus", T::Bool, true},
      {"autoAwayStatusMinutes", T::Int, 30},
      {"kOnPhoneStatus", T::Bool, true},
      {"echoCancel", T::Int, 1},
      {"automaticGainControl", T::Bool, true},
      {"inputVolume", T::Int, 50},
      {"outputVolume", T::Int, 50},
      {"autoLogin", T::Bool, true},
      {"forceZavZur", T::Bool, false},
      {"enableCustomTransport", T::Bool, false},
      {"sipPort", T::Int, 64064},
      {"audioRTPPort", T::Int, 5004},
      {"videoRTPPort", T::Int, 8004},
      {"collapseRecentCalls", T::Bool, false},
      {"collapseBusinessCard", T::Bool, false},
      {"autoLaunchConfirmed", T::Bool, false},
      {"mainWindowSelectedTab", T::Int, 0},
      {"dtmfTonesType", T::Int, 0},
      {"sortContactsByStatus", T::Bool, true},
      {"showContactTooltips", T::Bool, true},
      {"showEmoticons", T::Bool, true},
      {"chatFontSize", T::Float, 12.0},
      {"contactsDisplayMode", T::Int, 15},
      {"showSystemMenu", T::Bool, true},
      {"pauseiTunesForCall", T::Bool, true},
      {"checkSpellingAsYouType", T::Bool, true},
      {"hasLoggedIn", T::Bool, false},
      {"preferChatOverVoice", T::Bool, false},
      {"saveChatHistory", T::Bool, true},
      {"showHistoryLines", T::Bool, true},
      {"historyLinesCount", T::Int, 5},
      {"alert_sound", T::String, set + QStringLiteral("Alert.wav")},
      {"ring_sound", T::String, set + QStringLiteral("Ring.wav")},
      {"call_sound", T::String, set + QStringLiteral("Call.wav")},
      {"hangup_sound", T::String, set + QStringLiteral("Hangup.wav")},
      {"login_sound", T::String, set + QStringLiteral("Login.wav")},
      {"toggle_dialpad_sound", T::String, set + QStringLiteral("ToggleDialpad.wav")},
      {"message_in_sound", T::String, set + QStringLiteral("MessageIn.wav")},
      {"message_out_sound", T::String, set + QStringLiteral("MessageOut.wav")},
      {"contact_login_sound", T::String, QString()},
      {"contact_logout_sound", T::String, QString()},
      {"holdMusic", T::String, QStringLiteral("Piano Happy.wav")},
      {"soundEmoticon1", T::String, QStringLiteral("alarm.wav")},
      {"soundEmoticon2", T::String, QStringLiteral("boing.wav")},
      {"soundEmoticon3", T::String, QStringLiteral("boo.wav")},
      {"soundEmoticon4", T::String, QStringLiteral("gong.wav")},
      {"soundEmoticon5", T::String, QStringLiteral("horse.wav")},
      {"soundEmoticon6", T::String, QStringLiteral("laughing.wav")},
      {"soundEmoticon7", T::String, QStringLiteral("tires.wav")},
      {"chatMessageStyle", T::String, QStringLiteral("Bezier")},
      {"chatFontName", T::String, QStringLiteral("Lucida Grande")},
      {"saveLocation", T::String, QString::fromStdString(platform::homeFolder()) + QStringLiteral("/Desktop")},
      {"kGroupContacts", T::Bool, true},
      {"showOfflineContacts", T::Bool, true},
      {"kShowAvatars", T::Bool, true},
      {"showFindFriends", T::Bool, false},
      {"kVideoSize", T::Int, 1},
      {"acceptVideoPrefs", T::Int, 2},
  };
}

void Settings::registerDefaults() {
  std::map<std::string, std::string> defaults;
  // Assigning through operator[] means that if a key stood in the table twice, the later row would
  // win.
  for (const SettingDefault& row : registeredDefaults()) defaults[row.key] = defaultText(row).toStdString();
  mPreferences.registerDefaults(defaults);
}

// Tests presence, not content: an entry holding empty text still counts.
bool Settings::has(const QString& key) const { return mPreferences.value(key8(key)).has_value(); }

// Parsing is the store's work here and in boolValue(), including the answer for missing or
// malformed text; only floatValue() parses for itself.
int Settings::intValue(const QString& key) const { return mPreferences.integerValue(key8(key)); }

bool Settings::boolValue(const QString& key) const { return mPreferences.boolValue(key8(key)); }

double Settings::floatValue(const QString& key) const {
  bool ok = false;
  const double value = QString::fromStdString(mPreferences.stringValue(key8(key))).trimmed().toDouble(&ok);
  return ok ? value : 0.0;
}

QString Settings::stringValue(const QString& key) const {
  return QString::fromStdString(mPreferences.stringValue(key8(key)));
}

// The old text has to be read before the write, or there would be nothing to compare. Writing "50"
// over "50" still reaches the store but emits nothing, while a key that had no value emits even
// for empty text. The signal depends on the texts alone; whether saving worked is told by the
// return value.
bool Settings::store(const QString& key, const QString& text) {
  const std::optional<std::string> before = mPreferences.value(key8(key));
  const std::string after = text.toStdString();
  const bool saved = mPreferences.setValue(key8(key), after);
  if (!before || *before != after) emit changed(key);
  return saved;
}

bool Settings::setInt(const QString& key, int value) { return store(key, QString::number(value)); }

bool Settings::setBool(const QString& key, bool value) {
  return store(key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

// QString::number() keeps six significant digits, so 12.3456789 is stored as "12.3457". Two values
// that differ only beyond that make the same text, and the second emits no change.
bool Settings::setFloat(const QString& key, double value) { return store(key, QString::number(value)); }

bool Settings::setString(const QString& key, const QString& value) { return store(key, value); }

// Removing an entry need not leave the key without a value, so the store is read again afterwards.
// If it answered "50" before and still does, listeners hear nothing.
bool Settings::remove(const QString& key) {
  const std::optional<std::string> before = mPreferences.value(key8(key));
  const bool saved = mPreferences.remove(key8(key));
  if (before != mPreferences.value(key8(key))) emit changed(key);
  return saved;
}

}  // namespace velto
