#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "app/core/services/MenuRules.h"
#include "app/shell/SystemTray.h"
#include "app/shell/VeltoAboutWindowController.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace velto {

class AppController;
class LoginSession;
class SafeOpener;
class Settings;

// The application's menus as actions: the menu bar's menus (the account menu
// at index 4 with its dual-login items), the tray menu (calls at item 0,
// status at item 1) and what each command does. The enable and check rules
// (menuItemState) run on every state change the shell reports (refresh())
// and whenever a menu is about to show. A command whose window is carried
// out elsewhere goes to the AppController's menu target; without one its
// items are disabled. Once adoptWindows() ran, every window of the program
// takes the menu bar and the keys as it first shows. Main thread.
class AppMenus : public QObject {
  Q_OBJECT

 public:
  static constexpr int kAccountMenu = 4;

  struct Dependencies {
    AppController* controller = nullptr;
    LoginSession* session = nullptr;
    Settings* settings = nullptr;
    SafeOpener* opener = nullptr;
    std::function<void()> logOut;          // asks, then logs out (the main window's Log Out)
    std::function<void()> changePassword;  // the session's change-password window
    SystemTray::TrayAvailable trayAvailable;
  };

  struct Options {
    QString processName = QStringLiteral("Velto5");
    QString homepageUrl;
    QString supportUrl;
    bool allowPasswordChange = true;
    VeltoAboutWindowController::Options about;
  };

  // The build's links and password-change choice; the settings "HomepageURL",
  // "SupportURL" and "AllowPasswordChange" replace them when set.
  static Options buildOptions(const Settings& settings);
  // The title with the process name in place of "%@".
  static QString withProcessName(const QString& title, const QString& name);
  // The preference key of the outgoing call account.
  static QString callOutUserAgentKey(const LoginSession& session);

  AppMenus(Dependencies dependencies, Options options, QObject* parent = nullptr);
  ~AppMenus() override;

  // A menu bar over the shared menus, for a window (the window owns it).
  QMenuBar* createMenuBar(QWidget* window);
  // From now on every window of the program takes the menus when it is
  // first shown (adopt()); the ones already up take them now.
  void adoptWindows();
  // Once per window: a main window gets the menu bar (its own menus kept,
  // before Window and Help), every window the quit, preferences, close
  // (Ctrl+W) and help keys, a plain window Escape to close. A key the
  // window already takes stays the window's; the main and chat windows and
  // the full-screen video keep Escape to themselves.
  void adopt(QWidget* window);
  static bool adopted(const QWidget* window);

  const QList<QMenu*>& menus() const { return mMenuList; }
  QMenu* accountMenu() const { return mMenuList.value(kAccountMenu); }
  QMenu* systemMenu() const { return mSystemMenu.get(); }
  QMenu* systemCallsMenu() const { return mCallsMenu; }
  QMenu* systemStatusMenu() const { return mStatusMenu; }
  SystemTray& tray() { return *mTray; }
  VeltoAboutWindowController& aboutWindow();
  bool hasAboutWindow() const { return mAbout != nullptr; }

  // The first item carrying the command, or null.
  QAction* action(MenuCommand command) const;
  // The items built by setupDualLoginMenus (separator included).
  QList<QAction*> dualLoginActions() const { return mDualLogin; }

  MenuState currentState() const;
  // Whether the command has somewhere to go now.
  bool commandAvailable(MenuCommand command) const;
  // What choosing the command does.
  void perform(MenuCommand command);

 public slots:
  // The rules over every item.
  void refresh();
  // At session begin and end: the account menu's dual-login items.
  void setupDualLoginMenus();
  // Session end: the tray's calls and status submenus hold one disabled
  // "Not logged in" item.
  void resetSystemSubmenus();
  // Session begin: they are emptied for the main window to fill.
  void clearSystemSubmenus();
  void setSystemMenuAlert(bool alert) { mTray->setSystemMenuAlert(alert); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // "updateSpellingCheckingPreference": the windows that spell-check re-read
  // "checkSpellingAsYouType".
  void updateSpellingCheckingPreference();

 private:
  QAction* addItem(QMenu* menu, const QString& title, MenuCommand command);
  QMenu* addMenu(const QString& title);
  void buildMenus();
  void buildSystemMenu();
  void validateMenu(QMenu* menu, const MenuState& state);
  void selectCallAccount(int value);
  void openLink(const QString& url);
  QWidget* dialogParent() const;

  Dependencies mDeps;
  Options mOptions;
  QList<QMenu*> mMenuList;
  std::vector<std::unique_ptr<QMenu>> mOwnedMenus;
  std::unique_ptr<QMenu> mSystemMenu;
  QMenu* mCallsMenu = nullptr;
  QMenu* mStatusMenu = nullptr;
  QList<QAction*> mDualLogin;
  std::unique_ptr<SystemTray> mTray;
  std::unique_ptr<VeltoAboutWindowController> mAbout;
};

}  // namespace velto
