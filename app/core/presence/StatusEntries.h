#pragma once

#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

#include "engine/core/KorvaneEventTypes.h"

namespace velto {

// One item of the status menus (the main window's pop-up, the tray's status
// submenu): the presence state sent for it (the facade's numbering: 1
// available, 3 away, 5 do not disturb, 6 idle, 7 on the phone, 8 invisible),
// its picture's name, title, note and identity. A separator has neither
// title nor picture.
struct StatusEntry {
  std::optional<int> state;
  QString icon;
  QString title;
  QString statusNote;
  QString uuid;
  bool isSeparator() const { return title.isEmpty() || icon.isEmpty(); }
  bool operator==(const StatusEntry&) const = default;
};

namespace status {

// The own presence as the engine is sent it.
inline constexpr int kAvailable = korvane::KORVPS_ONLINE;
inline constexpr int kAway = korvane::KORVPS_AWAY;
inline constexpr int kDoNotDisturb = korvane::KORVPS_DO_NOT_DISTURB;
inline constexpr int kIdle = korvane::KORVPS_IDLE;
inline constexpr int kOnThePhone = korvane::KORVPS_ON_THE_PHONE;
inline constexpr int kInvisible = korvane::KORVPS_INVISIBLE;

inline const QString kAvailableId = QStringLiteral("AVAILABLE");
inline const QString kAvailableCustomId = QStringLiteral("AVAILABLE CUSTOM");
inline const QString kMusicId = QStringLiteral("iTUNES");
inline const QString kAwayId = QStringLiteral("AWAY");
inline const QString kDndId = QStringLiteral("DND");
inline const QString kAwayCustomId = QStringLiteral("AWAY CUSTOM");
inline const QString kInvisibleId = QStringLiteral("INVISIBLE");
inline const QString kIdleId = QStringLiteral("IDLE");

// The entries in menu order from the user's own ({"title", "statusNote",
// "state" 0 or 3, "uuid"}; others left out), sorted by title without case
// within their group. The separator and Idle come last.
std::vector<StatusEntry> buildStatusArray(const QVariantList& customStatus);
// The number of entries the menus offer: all while idle, else all but the
// last two.
size_t offeredCount(const std::vector<StatusEntry>& entries, bool idle);
// The user's entries as the Status preferences keep them under
// "customStatus": a JSON array of those dictionaries (anything else: none).
QVariantList customStatusFromText(const QString& text);

}  // namespace status

}  // namespace velto
