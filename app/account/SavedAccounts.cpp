/*
 * Converts the remembered logins between one JSON string in the settings and a vector of
 * SavedAccount. Storing replaces the whole list, so a caller loads it, changes the vector and
 * stores it again; keys that SavedAccount does not know are lost on the way.
 */
#include "app/account/SavedAccounts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {
constexpr const char* kKey = keys::kAccounts;
}

std::vector<SavedAccount> loadSavedAccounts(const Settings& settings) {
  std::vector<SavedAccount> accounts;
  const QJsonDocument doc = QJsonDocument::fromJson(settings.stringValue(kKey).toUtf8());
  if (!doc.isArray()) return accounts;
  for (const QJsonValue& value : doc.array()) {
    // A non-object element is skipped alone. Within an object, a missing or wrongly typed key
    // reads as an empty string or false.
    if (!value.isObject()) continue;
    const QJsonObject o = value.toObject();
    SavedAccount a;
    a.description = o.value("description").toString();
    a.name = o.value("name").toString();
    a.secondaryAccountEnabled = o.value("secondaryAccountEnabled").toBool();
    a.secondaryServer = o.value("secondaryServer").toString();
    a.secondaryName = o.value("secondaryName").toString();
    a.uuid = o.value("uuid").toString();
    accounts.push_back(a);
  }
  return accounts;
}

bool storeSavedAccounts(Settings& settings, const std::vector<SavedAccount>& accounts) {
  QJsonArray array;
  for (const SavedAccount& a : accounts) {
    QJsonObject o;
    o.insert("description", a.description);
    o.insert("name", a.name);
    // A disabled secondary account keeps its server and name. When all three are unset the keys
    // are left out, which loads back as the same defaults.
    if (a.secondaryAccountEnabled || !a.secondaryServer.isEmpty() || !a.secondaryName.isEmpty()) {
      o.insert("secondaryAccountEnabled", a.secondaryAccountEnabled);
      o.insert("secondaryServer", a.secondaryServer);
      o.insert("secondaryName", a.secondaryName);
    }
    if (!a.uuid.isEmpty()) o.insert("uuid", a.uuid);
    array.append(o);
  }
  return settings.setString(kKey, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

// Comparison is case-sensitive: "anna", "", "Anna", "anna" gives "anna", "Anna".
QStringList savedAccountNames(const std::vector<SavedAccount>& accounts) {
  QStringList names;
  for (const SavedAccount& a : accounts)
    if (!a.name.isEmpty() && !names.contains(a.name)) names.append(a.name);
  return names;
}

}  // namespace velto
