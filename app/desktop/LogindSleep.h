#pragma once

#include <QDBusConnection>
#include <QObject>

namespace velto {

// Sleep and wake from logind: PrepareForSleep(true) before the system
// sleeps, PrepareForSleep(false) after it woke. A delay inhibitor is held
// while awake, so the system waits (up to logind's own limit) until the
// application has taken its agents down and called readyToSleep(). Every
// call is asynchronous: the main thread never waits for the bus.
class LogindSleep : public QObject {
  Q_OBJECT

 public:
  explicit LogindSleep(QDBusConnection systemBus, QObject* parent = nullptr);
  ~LogindSleep() override;

  // Subscribes and asks for the inhibitor; false when the bus is not
  // connected (no sleep handling, the application runs on).
  bool start();
  bool holdsInhibitor() const { return mInhibitor >= 0; }
  bool sleeping() const { return mSleeping; }

  // The agents are down: let the system sleep.
  void readyToSleep();

 signals:
  void willSleep();
  void wokeUp();
  // The inhibitor was granted (tests and the log).
  void inhibitorTaken();

 private slots:
  void onPrepareForSleep(bool start);

 private:
  void takeInhibitor();
  void releaseInhibitor();

  QDBusConnection mBus;
  int mInhibitor = -1;
  bool mAsking = false;
  bool mSleeping = false;
};

}  // namespace velto
