/*
 * Keeps a short most-recent-first list of room names as JSON in the settings. rememberJoined loads
 * the list, lets remember reorder it, and stores the result.
 */
#include "app/core/chat/RecentMultiChatRooms.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/core/services/Settings.h"

namespace velto {

QStringList RecentMultiChatRooms::fromJson(const QString& text) {
  QStringList names;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  if (!document.isArray()) return names;
  for (const QJsonValue& value : document.array()) {
    // An element that is not an object, or has no text under "name", gives an empty string here
    // and is skipped. Of two spellings the first, more recent one stays.
    const QString name = value.toObject().value(QStringLiteral("name")).toString().trimmed();
    if (name.isEmpty() || names.contains(name, Qt::CaseInsensitive)) continue;
    names.append(name);
    if (names.size() == kMaxRooms) break;
  }
  return names;
}

QString RecentMultiChatRooms::toJson(const QStringList& names) {
  QJsonArray array;
  for (const QString& name : names) array.append(QJsonObject{{QStringLiteral("name"), name}});
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QStringList RecentMultiChatRooms::remember(QStringList names, const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return names;
  // Removing before prepending moves a known room to the front and adopts the new spelling.
  names.removeIf([&](const QString& n) { return n.compare(trimmed, Qt::CaseInsensitive) == 0; });
  names.prepend(trimmed);
  if (names.size() > kMaxRooms) names.resize(kMaxRooms);
  return names;
}

QStringList RecentMultiChatRooms::load(const Settings& settings) {
  return fromJson(settings.stringValue(kKey));
}

void RecentMultiChatRooms::rememberJoined(Settings& settings, const QString& name) {
  const QStringList before = load(settings);
  const QStringList after = remember(before, name);
  // Rejoining the room already in front under the same spelling writes nothing, unless the key
  // does not exist yet.
  if (after != before || !settings.has(kKey)) settings.setString(kKey, toJson(after));
}

}  // namespace velto
