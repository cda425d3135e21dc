#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include "app/desktop/DockController.h"
#include "app/shell/VeltoAboutWindowController.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/menus/MenuFixture.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using C = MenuCommand;
using test::MenuFixture;
using test::titles;
using velto::test::processEventsUntil;

// A real tray host (trayer) on the test's display, stopped by its own pid.
class TrayHost {
 public:
  bool start() {
    const QString trayer = QStandardPaths::findExecutable("trayer");
    if (trayer.isEmpty()) return false;
    mProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    mProcess.start(trayer, {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "96",
                            "--heighttype", "pixel", "--height", "32", "--transparent", "false", "--tint", "0x303030",
                            "--SetDockType", "false"});
    return mProcess.waitForStarted(10000);
  }
  ~TrayHost() {
    if (mProcess.state() == QProcess::NotRunning) return;
    mProcess.terminate();
    if (!mProcess.waitForFinished(5000)) {
      mProcess.kill();
      mProcess.waitForFinished(5000);
    }
  }
  QProcess mProcess;
};

TEST(SystemTray, WithoutATrayTheApplicationRunsOn) {
  VELTO_REQUIRE_WINDOWS();
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "a tray runs on this display";
  MenuFixture f({}, {});  // QSystemTrayIcon's own answer
  f.menus->tray().setupSystemMenu();
  EXPECT_EQ(f.menus->tray().statusItem(), nullptr);
  f.menus->setSystemMenuAlert(true);  // only the flag
  EXPECT_TRUE(f.menus->tray().systemMenuAlert());
  // The menus and their commands go on without it.
  f.session.setClientStatus(velto::ClientStatus::LoggedIn);
  f.menus->refresh();
  EXPECT_TRUE(f.menus->action(C::Logout)->isEnabled());
  f.menus->action(C::About)->trigger();
  EXPECT_TRUE(f.menus->aboutWindow().window()->isVisible());
  f.menus->aboutWindow().window()->hide();
}

TEST(SystemTray, TrayMenuIconAlertAndToolTipWithARealTrayHost) {
  VELTO_REQUIRE_WINDOWS();
  MenuFixture f({}, {});
  // Made before the tray host runs: no icon yet.
  const bool trayBefore = QSystemTrayIcon::isSystemTrayAvailable();
  f.menus->tray().setupSystemMenu();
  if (!trayBefore) {
    EXPECT_EQ(f.menus->tray().statusItem(), nullptr);
  }
  TrayHost host;
  if (!host.start()) GTEST_SKIP() << "trayer is not installed (scripts/deps/app-desktop.txt)";
  ASSERT_TRUE(processEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(30)))
      << "trayer did not take the tray";
  if (!trayBefore) {
    // The tray host's announcement brings the icon, with no tick of the application timer.
    EXPECT_TRUE(processEventsUntil([&f] { return f.menus->tray().statusItem() != nullptr; }, std::chrono::seconds(30)))
        << "the icon waited for a tick";
  }

  // The tray menu: calls at item 0, status at item 1, "Not logged in" while no session.
  QMenu* tray = f.menus->systemMenu();
  ASSERT_GE(tray->actions().size(), 2);
  EXPECT_EQ(tray->actions()[0]->menu(), f.menus->systemCallsMenu());
  EXPECT_EQ(tray->actions()[1]->menu(), f.menus->systemStatusMenu());
  for (QMenu* sub : {f.menus->systemCallsMenu(), f.menus->systemStatusMenu()}) {
    EXPECT_EQ(titles(sub), std::vector<std::string>{"Not logged in"});
    EXPECT_FALSE(sub->actions()[0]->isEnabled());
  }
  f.openAndSave(tray, "tray-menu-logged-out");
  // Session begin: emptied for the main window, the items disabled while empty.
  f.session.setClientStatus(velto::ClientStatus::LoggedIn);
  f.menus->clearSystemSubmenus();
  EXPECT_FALSE(tray->actions()[0]->isEnabled());
  f.menus->systemCallsMenu()->addAction("555 0100");
  f.menus->refresh();
  EXPECT_TRUE(tray->actions()[0]->isEnabled());
  f.openAndSave(tray, "tray-menu-logged-in");
  f.menus->resetSystemSubmenus();
  EXPECT_EQ(titles(f.menus->systemCallsMenu()), std::vector<std::string>{"Not logged in"});

  // The icon, by the setting, at the application timer's next tick.
  emit f.controller->statusRefreshRequested();
  QSystemTrayIcon* icon = f.menus->tray().statusItem();
  ASSERT_TRUE(icon);
  EXPECT_TRUE(icon->isVisible());
  EXPECT_EQ(icon->contextMenu(), tray);
  EXPECT_EQ(f.menus->tray().imageName(), "SystemMenu");
  EXPECT_TRUE(processEventsUntil([icon] { return icon->geometry().isValid(); }, std::chrono::seconds(20)))
      << "the tray never embedded the icon";

  // The unread chats reach the tooltip and the alert.
  DockController unread{QImage()};
  QObject::connect(&unread, &DockController::tooltipChanged, f.menus.get(),
                   [&f](const QString& text) { f.menus->tray().setToolTip(text); });
  QObject::connect(&unread, &DockController::alertChanged, f.menus.get(), &AppMenus::setSystemMenuAlert);
  unread.beginMessageNotification("bob@chat.test", "Bob <b>");
  EXPECT_TRUE(icon->toolTip().contains("Bob <b>"));
  EXPECT_TRUE(f.menus->tray().systemMenuAlert());
  EXPECT_EQ(f.menus->tray().imageName(), "SystemMenuAlert");
  QTest::qWait(300);  // a paint of the tray for the picture only; nothing is decided by it
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = icon->geometry().adjusted(-60, -8, 60, 8);
    QDir().mkpath(screenshots::folder("menus"));
    screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(screenshots::folder("menus") + "/tray-icon-alert.png", "PNG");
  }

  // Off and on again: a new icon that shows the alert still pending.
  f.settings.setBool("showSystemMenu", false);
  EXPECT_EQ(f.menus->tray().statusItem(), nullptr);
  f.settings.setBool("showSystemMenu", true);
  ASSERT_TRUE(f.menus->tray().statusItem());
  EXPECT_EQ(f.menus->tray().imageName(), "SystemMenuAlert");
  EXPECT_TRUE(f.menus->tray().statusItem()->toolTip().contains("Bob"));
  unread.endMessageNotification("bob@chat.test");
  EXPECT_FALSE(f.menus->tray().systemMenuAlert());
}

}  // namespace
}  // namespace velto
