#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace velto {

// Tells when an X11 tray comes up: a tray takes the screen's
// "_NET_SYSTEM_TRAY_S<n>" selection and announces it with a MANAGER message
// on the root window. Its own connection to $DISPLAY, read only when the
// server sends something, so waiting for a tray costs no wake-ups. Without an
// X server it never signals (watching() says so). Main thread.
class TrayWatch : public QObject {
  Q_OBJECT

 public:
  explicit TrayWatch(QObject* parent = nullptr);
  ~TrayWatch() override;

  bool watching() const;

 signals:
  void trayAppeared();

 private:
  void readEvents();

  struct Connection;
  std::unique_ptr<Connection> mConnection;
  QSocketNotifier* mNotifier = nullptr;
};

}  // namespace velto
