#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace velto {

class Settings;
class TrayWatch;

// The tray icon with the application's tray menu, where the desktop has a
// tray: it exists while "showSystemMenu" is on, shows "SystemMenuAlert"
// while an alert is pending and "SystemMenu" otherwise, and carries the
// unread chats as its tooltip. Without a tray nothing is made and the
// application runs on without it. Main thread.
class SystemTray : public QObject {
  Q_OBJECT

 public:
  // Whether the desktop has a tray now (QSystemTrayIcon's answer by default).
  using TrayAvailable = std::function<bool()>;

  SystemTray(Settings& settings, QMenu& menu, TrayAvailable available = {}, QObject* parent = nullptr);
  ~SystemTray() override;

  // Makes or removes the icon by the setting (also run when it changes). While
  // there is no tray, a TrayWatch (X11, with the default answer) says when
  // one comes up; until then a call asks nothing of the window system.
  // Without that watch each call asks again.
  void setupSystemMenu();
  // Without an icon only the flag is kept; a new icon shows it.
  void setSystemMenuAlert(bool alert);
  bool systemMenuAlert() const { return mAlert; }
  void setToolTip(const QString& text);

  // The icon, or null when there is none.
  QSystemTrayIcon* statusItem() const { return mIcon.get(); }
  // "SystemMenuAlert" or "SystemMenu".
  QString imageName() const;

 signals:
  // The icon was clicked (not for its menu).
  void activated();

 private:
  void applyImage();
  void watchForTray();
  void trayWindowChanged();

  Settings& mSettings;
  QMenu& mMenu;
  TrayAvailable mAvailable;
  std::unique_ptr<QSystemTrayIcon> mIcon;
  bool mAlert = false;
  bool mToldNoTray = false;
  bool mUsesDefaultProbe = false;
  std::unique_ptr<TrayWatch> mTrayWatch;
  bool mWatchingTray = false;  // the X server tells when a tray comes up
  bool mProbeWanted = true;    // the tray may have changed since it was last asked
  QString mToolTip;
};

}  // namespace velto
