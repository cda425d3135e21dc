/*
 * Holds add-contact prompts in arrival order and hands them out one at a time. An id passes
 * enqueue, then takeNext makes it current, and it blocks further ones until finishCurrent or
 * declineCurrent clears it. Declined ids live only in the settings, as a JSON array read anew for
 * each check, so a changed context takes effect at once.
 */
#include "app/core/rules/ContactPromptQueue.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {

ContactPromptQueue::ContactPromptQueue(Settings& settings, Context context)
    : mSettings(settings), mContext(std::move(context)) {}

QString ContactPromptQueue::rejectedKey() const {
  return QString::fromLatin1(keys::kRejectedContactsPrefix) + mContext.sipUserName;
}

QStringList ContactPromptQueue::rejected() const {
  // Missing or malformed text parses to an empty array, so nothing counts as declined then.
  const QJsonDocument doc = QJsonDocument::fromJson(mSettings.stringValue(rejectedKey()).toUtf8());
  QStringList out;
  for (const QJsonValue& v : doc.array()) {
    if (v.isString()) out.append(v.toString());
  }
  return out;
}

void ContactPromptQueue::storeRejected(const QStringList& ids) {
  QJsonArray array;
  for (const QString& id : ids) array.append(id);
  mSettings.setString(rejectedKey(), QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

bool ContactPromptQueue::isRejected(const QString& userId) const {
  for (const QString& entry : rejected()) {
    const QString full = entry.contains(QLatin1Char('@')) ? entry : entry + QLatin1Char('@') + mContext.xmppDomain;
    if (full.compare(userId, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

bool ContactPromptQueue::enqueue(const QString& userId, Type type) {
  if (userId.isEmpty() || isRejected(userId)) return false;
  // A second request for an id is refused even when its type differs; the first type stays.
  if (mCurrent && mCurrent->userId.compare(userId, Qt::CaseInsensitive) == 0) return false;
  for (const Item& item : mQueue) {
    if (item.userId.compare(userId, Qt::CaseInsensitive) == 0) return false;
  }
  if (mQueue.size() >= kMaxQueued) {
    ++mDropped;
    return false;
  }
  mQueue.append(Item{userId, type});
  return true;
}

ContactPromptQueue::Next ContactPromptQueue::takeNext() {
  Next next;
  if (mCurrent) return next;
  while (!mQueue.isEmpty()) {
    const Item item = mQueue.takeFirst();
    if (item.userId.isEmpty() || item.userId.compare(mContext.ownJabberId, Qt::CaseInsensitive) == 0) continue;
    // Checked here and not on entry, because the person may have become a contact while waiting.
    // An add request is then passed on for acceptance, an after-call prompt just vanishes. The
    // result can therefore carry acceptances with no prompt to show.
    if (mContext.isContact && mContext.isContact(item.userId)) {
      if (item.type == Type::AddRequest) next.acceptAtOnce.append(item.userId);
      continue;
    }
    mCurrent = item;
    next.show = item;
    return next;
  }
  return next;
}

std::optional<QString> ContactPromptQueue::declineCurrent() {
  if (!mCurrent) return std::nullopt;
  const QString id = mCurrent->userId;
  mCurrent.reset();
  QStringList ids = rejected();
  // The newest id goes last, so trimming from the front drops the oldest: with 500 stored, the
  // 501st pushes out the first.
  ids.append(id);
  while (ids.size() > kMaxRejected) ids.removeFirst();
  storeRejected(ids);
  return id;
}

}  // namespace velto
