#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace velto {

class Settings;

// One remembered login of the preference "accounts" (shared with the
// accounts pane and the account menu). Kept as a JSON array of objects with
// the keys "description", "name", "secondaryAccountEnabled",
// "secondaryServer", "secondaryName" and "uuid".
struct SavedAccount {
  QString description;
  QString name;
  bool secondaryAccountEnabled = false;
  QString secondaryServer;
  QString secondaryName;
  QString uuid;
};

// The stored entries in their order; an unreadable value reads as none.
std::vector<SavedAccount> loadSavedAccounts(const Settings& settings);
bool storeSavedAccounts(Settings& settings, const std::vector<SavedAccount>& accounts);
// The distinct names, in stored order.
QStringList savedAccountNames(const std::vector<SavedAccount>& accounts);

}  // namespace velto
