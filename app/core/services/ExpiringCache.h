#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace velto {

// A map from text keys to values that each expire a fixed time after they were
// stored: an entry older than the lifetime (strictly) is removed when it is next
// read. Keys are compared exactly. Main thread only; no lock.
template <typename Value>
class ExpiringCache {
 public:
  using Clock = std::function<QDateTime()>;

  explicit ExpiringCache(qint64 lifetimeSeconds, Clock now = &QDateTime::currentDateTimeUtc)
      : mLifetimeSeconds(lifetimeSeconds), mNow(std::move(now)) {}

  // The value, or nothing when there is none, it expired (then it is removed),
  // or nothing was stored for the key.
  std::optional<Value> value(const QString& key) {
    const auto it = mEntries.find(key);
    if (it == mEntries.end()) return std::nullopt;
    if (it->storedAt.secsTo(mNow()) > mLifetimeSeconds) {
      mEntries.erase(it);
      return std::nullopt;
    }
    return it->value;
  }
  // Stores the value (or an entry that reads as nothing) with the current time.
  void setValue(const QString& key, std::optional<Value> value) { mEntries.insert(key, Entry{std::move(value), mNow()}); }
  void clear() { mEntries.clear(); }
  qsizetype size() const { return mEntries.size(); }

 private:
  struct Entry {
    std::optional<Value> value;
    QDateTime storedAt;
  };
  const qint64 mLifetimeSeconds;
  const Clock mNow;
  QHash<QString, Entry> mEntries;
};

}  // namespace velto
