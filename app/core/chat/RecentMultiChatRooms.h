#pragma once

#include <QString>
#include <QStringList>

#include "app/core/services/SettingKeys.h"

namespace velto {

class Settings;

// The group chats the user joined lately, offered by the create/join
// window's room box: stored under "recentMultiChatRooms" as a JSON array of
// {"name": ...}, most recent first, each name once (without regard to
// case), at most kMaxRooms. Unreadable entries are skipped; an unreadable
// value reads as no rooms.
class RecentMultiChatRooms {
 public:
  static constexpr int kMaxRooms = 10;
  static constexpr const char* kKey = keys::kRecentMultiChatRooms;

  static QStringList fromJson(const QString& text);
  static QString toJson(const QStringList& names);
  // The list with `name` in front, older copies of it gone, cut to the bound.
  static QStringList remember(QStringList names, const QString& name);

  static QStringList load(const Settings& settings);
  // A room was joined under `name`: it goes first.
  static void rememberJoined(Settings& settings, const QString& name);
};

}  // namespace velto
