#include "app/shell/SystemTray.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "app/core/services/CLogger.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/desktop/TrayWatch.h"
#include "app/shell/ShellArtwork.h"
#include "app/widgets/Artwork.h"

namespace velto {

SystemTray::SystemTray(Settings& settings, QMenu& menu, TrayAvailable available, QObject* parent)
    : QObject(parent), mSettings(settings), mMenu(menu), mAvailable(std::move(available)) {
  registerShellArtwork();
  if (!mAvailable) {
    mUsesDefaultProbe = true;
    mAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  }
  connect(&mSettings, &Settings::changed, this, [this](const QString& key) {
    if (key != QLatin1String(keys::kShowSystemMenu)) return;
    mProbeWanted = true;
    setupSystemMenu();
  });
}

SystemTray::~SystemTray() = default;

QString SystemTray::imageName() const {
  return mAlert ? QStringLiteral("SystemMenuAlert") : QStringLiteral("SystemMenu");
}

void SystemTray::setupSystemMenu() {
  const bool wanted = mSettings.boolValue(keys::kShowSystemMenu);
  if (wanted && !mIcon) {
    // The application timer calls this every 2 s; on X11 each probe is a
    // round trip to the server.
    // The watch is up before the probe, so a tray that comes up between the
    // two is not missed.
    if (mUsesDefaultProbe) watchForTray();
    if (mWatchingTray && !mProbeWanted) return;
    mProbeWanted = false;
    if (!mAvailable()) {
      if (!mToldNoTray) CLogger::Log(QStringLiteral("No system tray on this desktop: the tray menu is not shown"));
      mToldNoTray = true;
      return;
    }
    mToldNoTray = false;
    // The icon follows the tray by itself from here on.
    mTrayWatch.reset();
    mWatchingTray = false;
    mIcon = std::make_unique<QSystemTrayIcon>();
    mIcon->setContextMenu(&mMenu);
    mIcon->setToolTip(mToolTip);
    applyImage();
    connect(mIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit activated();
    });
    mIcon->show();
  } else if (!wanted && mIcon) {
    mIcon->hide();
    mIcon.reset();
  }
}

void SystemTray::setSystemMenuAlert(bool alert) {
  if (alert == mAlert) return;
  mAlert = alert;
  applyImage();
}

void SystemTray::setToolTip(const QString& text) {
  // Each set is a round to the tray; the unread count is set again unchanged.
  if (text == mToolTip) return;
  mToolTip = text;
  if (mIcon) mIcon->setToolTip(text);
}

void SystemTray::watchForTray() {
  if (mTrayWatch) return;
  mTrayWatch = std::make_unique<TrayWatch>();
  if (!mTrayWatch->watching()) return;
  mWatchingTray = true;
  connect(mTrayWatch.get(), &TrayWatch::trayAppeared, this, &SystemTray::trayWindowChanged);
}

void SystemTray::trayWindowChanged() {
  mProbeWanted = true;
  setupSystemMenu();
}

void SystemTray::applyImage() {
  if (mIcon) mIcon->setIcon(Artwork::shared().icon(imageName()));
}

}  // namespace velto
