/*
 * Builds the fixed order of the status menus around the user's own entries and reads those entries
 * from their stored JSON text. A caller turns the text into a list with customStatusFromText(),
 * passes it to buildStatusArray() and asks offeredCount() how much of the result to show. That
 * last step relies on the array ending in a separator and Idle.
 */
#include "app/core/presence/StatusEntries.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVariantMap>

#include <algorithm>

namespace velto::status {

namespace {

QString statusEntriesTr(const char* text) { return QCoreApplication::translate("MainWindowController", text); }

const QString kOnlineIcon = QStringLiteral("presence-online-small");
const QString kAwayIcon = QStringLiteral("presence-away-small");

std::vector<StatusEntry> userEntries(const QVariantList& custom, int storedState, int state, const QString& icon) {
  std::vector<StatusEntry> out;
  for (const QVariant& v : custom) {
    const QVariantMap m = v.toMap();
    const QVariant s = m.value(QStringLiteral("state"));
    // A missing state has to be ruled out first: an invalid QVariant converts to 0 and would land
    // in the Available group.
    if (!s.isValid() || s.toInt() != storedState) continue;
    out.push_back(StatusEntry{state, icon, m.value(QStringLiteral("title")).toString(),
                              m.value(QStringLiteral("statusNote")).toString(), m.value(QStringLiteral("uuid")).toString()});
  }
  // Stable, so entries whose titles differ only by case keep their stored order.
  std::stable_sort(out.begin(), out.end(), [](const StatusEntry& a, const StatusEntry& b) {
    return a.title.compare(b.title, Qt::CaseInsensitive) < 0;
  });
  return out;
}

}  // namespace

std::vector<StatusEntry> buildStatusArray(const QVariantList& customStatus) {
  std::vector<StatusEntry> e;
  const StatusEntry separator;
  e.push_back({kAvailable, kOnlineIcon, statusEntriesTr("Available"), QString(), kAvailableId});
  for (StatusEntry& u : userEntries(customStatus, 0, kAvailable, kOnlineIcon)) e.push_back(std::move(u));
  e.push_back({kAvailable, kOnlineIcon, statusEntriesTr("Custom\u2026"), QString(), kAvailableCustomId});
  e.push_back(separator);
  e.push_back({kAvailable, kOnlineIcon, statusEntriesTr("iTunes"), QString(), kMusicId});
  e.push_back(separator);
  e.push_back({kAway, kAwayIcon, statusEntriesTr("Away"), QString(), kAwayId});
  for (StatusEntry& u : userEntries(customStatus, 3, kAway, kAwayIcon)) e.push_back(std::move(u));
  e.push_back({kDoNotDisturb, kAwayIcon, statusEntriesTr("Do Not Disturb"), QStringLiteral("Do Not Disturb"), kDndId});
  e.push_back({kAway, kAwayIcon, statusEntriesTr("Custom\u2026"), QString(), kAwayCustomId});
  e.push_back(separator);
  e.push_back({kInvisible, QStringLiteral("presence-invisible-small"), statusEntriesTr("Invisible"), QString(), kInvisibleId});
  e.push_back(separator);
  e.push_back({kIdle, QStringLiteral("presence-idle-small"), statusEntriesTr("Idle"), QString(), kIdleId});
  return e;
}

size_t offeredCount(const std::vector<StatusEntry>& entries, bool idle) {
  // Without user entries the array has 12 items, so 10 are offered unless idle. The size check
  // keeps the unsigned subtraction below from wrapping.
  if (idle || entries.size() < 2) return entries.size();
  return entries.size() - 2;
}

QVariantList customStatusFromText(const QString& text) {
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  // Empty or malformed text gives a null document, which is no array.
  if (!doc.isArray()) return {};
  return doc.array().toVariantList();
}

}  // namespace velto::status
