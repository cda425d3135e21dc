#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

#include <vector>

#include "app/core/services/SettingKeys.h"

namespace platform {
class Preferences;
}

namespace velto {

// The kinds of the registered defaults.
enum class SettingType { Int, Bool, Float, String };

struct SettingDefault {
  const char* key;
  SettingType type;
  QVariant value;
};

// The application's one settings path: typed reads and writes over platform/'s
// preferences (its backend only), with the registered defaults that hold
// until the user sets a value. Every write that changes a value emits
// changed(key). Main thread.
class Settings : public QObject {
  Q_OBJECT

 public:
  explicit Settings(platform::Preferences& preferences, QObject* parent = nullptr);

  // The 62 registered defaults; "saveLocation" is the home folder of the
  // user who runs the program followed by "/Desktop".
  static std::vector<SettingDefault> registeredDefaults();
  // Registers them with the preferences (launch step one).
  void registerDefaults();

  bool has(const QString& key) const;
  // The stored value, else the registered default, else `fallback`.
  int intValue(const QString& key, int fallback = 0) const;
  bool boolValue(const QString& key, bool fallback = false) const;
  double floatValue(const QString& key, double fallback = 0.0) const;
  QString stringValue(const QString& key, const QString& fallback = {}) const;

  // False when the value could not be saved (it still holds for this run).
  bool setInt(const QString& key, int value);
  bool setBool(const QString& key, bool value);
  bool setFloat(const QString& key, double value);
  bool setString(const QString& key, const QString& value);
  bool remove(const QString& key);

  // A window's saved place or layout (saveGeometry, saveState), stored as
  // Base64 text; empty when none is saved.
  QByteArray frame(const QString& key) const;
  bool setFrame(const QString& key, const QByteArray& geometry);

 signals:
  void changed(const QString& key);

 private:
  bool store(const QString& key, const QString& text);

  platform::Preferences& mPreferences;
};

}  // namespace velto
