#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace velto {

// The X server's idle time (MIT-SCREEN-SAVER, through xcb-screensaver): the
// seconds since the last keyboard or pointer input of any client. Its own
// connection to $DISPLAY, made at construction; without an X server (no
// DISPLAY, Wayland without Xwayland, the extension missing) it answers
// nothing. Main thread (one query at a time).
//
// The user's return is an event too where the server has the SYNC
// extension's IDLETIME counter (xcb-sync): watchIdleBelow() sets an alarm
// that calls onIdleFellBelow once the idle time is below the given seconds.
class ScreenSaverIdle {
 public:
  ScreenSaverIdle();
  ~ScreenSaverIdle();
  ScreenSaverIdle(const ScreenSaverIdle&) = delete;
  ScreenSaverIdle& operator=(const ScreenSaverIdle&) = delete;

  bool available() const;
  std::optional<qint64> idleSeconds();
  // False without the IDLETIME counter: then nothing is told.
  bool watchIdleBelow(qint64 seconds);
  std::function<void()> onIdleFellBelow;

 private:
  void readEvents(bool queuedOnly);

  struct Connection;
  std::unique_ptr<Connection> mConnection;
  std::unique_ptr<QSocketNotifier> mNotifier;
};

}  // namespace velto
