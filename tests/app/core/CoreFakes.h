#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>

#include "app/core/session/Notifier.h"

namespace velto::test {

// Records the notices; shows each (builds its picture) when `show` is set.
class FakeNotifier : public Notifier {
 public:
  void post(const Notice& notice) override {
    notices.append(notice);
    if (show && notice.image) notice.image();
  }
  QList<Notice> notices;
  bool show = true;
};

class FakeSoundPlayer : public SoundPlayer {
 public:
  void playSoundWithPrefsKey(const QString& prefsKey) override { played.append(prefsKey); }
  QStringList played;
};

// Collects Qt's log messages while it lives.
class LogCapture {
 public:
  LogCapture() {
    {
      // Lines are static and outlive a capture, so each one starts by dropping what the last one
      // left.
      std::lock_guard<std::mutex> lock(mutex());
      lines().clear();
    }
    sPrevious = qInstallMessageHandler(&LogCapture::handle);
  }
  ~LogCapture() { qInstallMessageHandler(sPrevious); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool contains(const QString& text) const {
    std::lock_guard<std::mutex> lock(mutex());
    for (const QString& line : lines()) {
      if (line.contains(text)) return true;
    }
    return false;
  }
  QStringList all() const {
    std::lock_guard<std::mutex> lock(mutex());
    return lines();
  }

 private:
  // Qt takes a plain function pointer, hence the static state: keep one capture alive at a time.
  // Messages can come from other threads, hence the mutex.
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
      std::lock_guard<std::mutex> lock(mutex());
      // A plain qWarning("x") is stored as "default: x".
      lines().append(QString::fromLatin1(context.category ? context.category : "") + QLatin1String(": ") + message);
    }
    // Forwarded after the lock is released, so the earlier handler never runs under the
    // non-recursive mutex.
    if (sPrevious) sPrevious(type, context, message);
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static QStringList& lines() {
    static QStringList l;
    return l;
  }
  static inline QtMessageHandler sPrevious = nullptr;
};

}  // namespace velto::test
