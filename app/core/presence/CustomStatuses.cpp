/*
 * Reads custom statuses from JSON text into a sorted list and writes a list back as compact JSON.
 * Loading takes the text from the settings through customStatusesFromJson, which fills gaps in the
 * entries and sorts at the end; writing keeps the order it is given.
 */
#include "app/core/presence/CustomStatuses.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>

#include "app/core/services/Settings.h"

namespace velto {

void sortCustomStatuses(std::vector<CustomStatus>& statuses) {
  // Stable, so titles that differ in case alone, such as "Lunch" and "lunch", keep their stored
  // order.
  std::stable_sort(statuses.begin(), statuses.end(), [](const CustomStatus& a, const CustomStatus& b) {
    return a.title.compare(b.title, Qt::CaseInsensitive) < 0;
  });
}

std::vector<CustomStatus> loadCustomStatuses(const Settings& settings) {
  return customStatusesFromJson(settings.stringValue(kCustomStatusKey));
}

std::vector<CustomStatus> customStatusesFromJson(const QString& text) {
  std::vector<CustomStatus> statuses;
  // Text that is not JSON, or whose top level is not an array, ends as an empty list.
  const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
  for (const QJsonValue& value : array) {
    if (!value.isObject()) continue;
    const QJsonObject object = value.toObject();
    CustomStatus status;
    status.title = object.value(QStringLiteral("title")).toString();
    status.statusNote = object.value(QStringLiteral("statusNote")).toString();
    // A missing state or the string "3" reads as 0, so available.
    status.state = object.value(QStringLiteral("state")).toInt() == CustomStatus::kAway ? CustomStatus::kAway
                                                                                        : CustomStatus::kAvailable;
    status.uuid = object.value(QStringLiteral("uuid")).toString();
    // The new uuid is not written back here; until the list is saved, each load makes another one.
    if (status.uuid.isEmpty()) status.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    statuses.push_back(std::move(status));
  }
  sortCustomStatuses(statuses);
  return statuses;
}

QString customStatusesToJson(const std::vector<CustomStatus>& statuses) {
  QJsonArray array;
  for (const CustomStatus& status : statuses) {
    array.append(QJsonObject{{QStringLiteral("title"), status.title},
                             {QStringLiteral("statusNote"), status.statusNote},
                             {QStringLiteral("state"), status.state},
                             {QStringLiteral("uuid"), status.uuid}});
  }
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

}  // namespace velto
