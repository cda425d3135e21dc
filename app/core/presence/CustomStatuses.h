#pragma once

#include <QString>

#include <vector>

#include "app/core/services/SettingKeys.h"

namespace velto {

class Settings;

// One custom presence status of the preference "customStatus" (a JSON array
// of {"title", "statusNote", "state", "uuid"}): kept by the Status pane,
// offered by the main window's status menu and the tray. "state" is 0
// (available) or 3 (away); any other stored value reads as available.
struct CustomStatus {
  static constexpr int kAvailable = 0;
  static constexpr int kAway = 3;
  QString title;
  QString statusNote;
  int state = kAvailable;
  QString uuid;

  bool isAway() const { return state == kAway; }
};

inline constexpr const char* kCustomStatusKey = keys::kCustomStatus;

// The stored list, sorted by title (case-insensitive); an entry stored
// without a uuid gets a new one, an unreadable value reads as none. Any thread.
std::vector<CustomStatus> customStatusesFromJson(const QString& text);
QString customStatusesToJson(const std::vector<CustomStatus>& statuses);
std::vector<CustomStatus> loadCustomStatuses(const Settings& settings);
void sortCustomStatuses(std::vector<CustomStatus>& statuses);

}  // namespace velto
