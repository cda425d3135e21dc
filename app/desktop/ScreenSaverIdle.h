#pragma once

#include <QtGlobal>

#include <memory>
#include <optional>

namespace velto {

// The X server's idle time (MIT-SCREEN-SAVER, through xcb-screensaver): the
// seconds since the last keyboard or pointer input of any client. Its own
// connection to $DISPLAY, made at construction; without an X server (no
// DISPLAY, Wayland without Xwayland, the extension missing) it answers
// nothing. Main thread (one query at a time).
class ScreenSaverIdle {
 public:
  ScreenSaverIdle();
  ~ScreenSaverIdle();
  ScreenSaverIdle(const ScreenSaverIdle&) = delete;
  ScreenSaverIdle& operator=(const ScreenSaverIdle&) = delete;

  bool available() const;
  std::optional<qint64> idleSeconds();

 private:
  struct Connection;
  std::unique_ptr<Connection> mConnection;
};

}  // namespace velto
