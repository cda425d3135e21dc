#include "app/shell/SystemTray.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "app/core/services/CLogger.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/shell/ShellArtwork.h"
#include "app/widgets/Artwork.h"

namespace velto {

SystemTray::SystemTray(Settings& settings, QMenu& menu, TrayAvailable available, QObject* parent)
    : QObject(parent), mSettings(settings), mMenu(menu), mAvailable(std::move(available)) {
  registerShellArtwork();
  if (!mAvailable) mAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  connect(&mSettings, &Settings::changed, this, [this](const QString& key) {
    if (key == QLatin1String(keys::kShowSystemMenu)) setupSystemMenu();
  });
}

SystemTray::~SystemTray() = default;

QString SystemTray::imageName() const {
  return mAlert ? QStringLiteral("SystemMenuAlert") : QStringLiteral("SystemMenu");
}

void SystemTray::setupSystemMenu() {
  const bool wanted = mSettings.boolValue(keys::kShowSystemMenu);
  if (wanted && !mIcon) {
    if (!mAvailable()) {
      if (!mToldNoTray) CLogger::Log(QStringLiteral("No system tray on this desktop: the tray menu is not shown"));
      mToldNoTray = true;
      return;
    }
    mToldNoTray = false;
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
  mToolTip = text;
  if (mIcon) mIcon->setToolTip(text);
}

void SystemTray::applyImage() {
  if (mIcon) mIcon->setIcon(Artwork::shared().icon(imageName()));
}

}  // namespace velto
