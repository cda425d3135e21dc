/*
 * Builds one set of menus and shares it among the windows' menu bars and the tray's system menu.
 * Items carry their MenuCommand as a property; a click goes to perform, which acts directly or
 * passes the command to the controller's menu targets. The enabled states and check marks come
 * from one path: currentState takes a snapshot of session, settings and controller, and
 * validateMenu writes it into the items, on refresh and when a menu is about to open. An
 * application-wide event filter gives newly shown windows the menus and shortcuts. The fixed menus
 * must be built before the system menu, which borrows their actions.
 */
#include "app/shell/AppMenus.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QWidget>

#include <algorithm>

#include "app/core/services/CLogger.h"
#include "app/core/session/ContactDisplayProxy.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/AppController.h"
#include "app/shell/Dialogs.h"
#include "app/video/FullScreenVideoWindow.h"

#ifndef VELTO_HOMEPAGE_URL
// A build may define these values itself; buildOptions then lets the settings override them at run
// time.
#define VELTO_HOMEPAGE_URL ""
#endif
#ifndef VELTO_SUPPORT_URL
#define VELTO_SUPPORT_URL ""
#endif
#ifndef VELTO_ALLOW_PASSWORD_CHANGE
#define VELTO_ALLOW_PASSWORD_CHANGE 1
#endif

namespace velto {

namespace {

// The first property ties an action to its command, and the second marks a window that adopt has
// already handled.
constexpr const char* kCommandProperty = "veltoMenuCommand";
constexpr const char* kAdoptedProperty = "veltoMenusAdopted";

// Whether a shortcut or an action inside the window already takes the key
// (the chat window's Ctrl+W closes a tab; the getting-started window's
// Escape is its own).
bool windowTakesKey(QWidget* window, const QKeySequence& key) {
  // findChildren searches the whole tree below the window, so a shortcut on a deeply nested widget
  // counts as well.
  for (const QShortcut* shortcut : window->findChildren<QShortcut*>())
    if (shortcut->keys().contains(key)) return true;
  auto takes = [&key](const QList<QAction*>& actions) {
    return std::any_of(actions.begin(), actions.end(), [&key](const QAction* a) { return a->shortcuts().contains(key); });
  };
  // Two searches are needed: findChildren finds actions owned inside the window, while actions()
  // also lists those that were added to it but belong to another object, such as the shared Quit.
  if (takes(window->findChildren<QAction*>()) || takes(window->actions())) return true;
  for (const QWidget* child : window->findChildren<QWidget*>())
    if (takes(child->actions())) return true;
  return false;
}

// Windows of ours that take the application's keys: ordinary windows and
// dialogs, never popups, tooltips or tool panels (the incoming-call panel).
bool takesMenus(const QWidget* widget) {
  if (!widget->isWindow() || qobject_cast<const QMenu*>(widget)) return false;
  const Qt::WindowType type = widget->windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
}

// Escape would end more than a window there: closing the main window may
// quit, the chat window ends its conversations; the full-screen video
// reads Escape itself.
bool keepsEscape(const QWidget* window) {
  // A QDialog already answers Escape by rejecting itself, so it needs no closing action either.
  return qobject_cast<const QDialog*>(window) || qobject_cast<const MainWindowController*>(window) ||
         qobject_cast<const TabbedChatWindowController*>(window) || qobject_cast<const FullScreenVideoWindow*>(window);
}

// A menu title shows '&' as a mnemonic marker; a name must show as written.
QString menuText(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return out;
}

// Commands another window carries out (AppController's menu targets).
bool isTargetCommand(MenuCommand command) {
  using C = MenuCommand;
  // A command listed here is enabled only while a window has connected a handler for it. One that
  // is left out counts as available in commandAvailable, yet perform would still send it to the
  // controller, where without a handler it does nothing but log.
  switch (command) {
    case C::Preferences:
    case C::ShowMainWindow:
    case C::AlertsWindow:
    case C::MyProfile:
    case C::BlockedCallers:
    case C::LoginAgain:
    case C::InviteFriend:
    case C::AddContact:
    case C::ImportAssistant:
    case C::ImportAddressBook:
    case C::SearchMember:
    case C::FileTransfers:
    case C::GroupChat:
    case C::ChatWith:
    case C::History:
    case C::SendSms:
    case C::FindFriends:
    case C::GettingStarted:
    case C::CallQuality:
    case C::HangUp:
    case C::RecordCall:
    case C::HoldCall:
    case C::MuteCall:
    case C::ShowAvailableContacts:
    case C::ShowAwayContacts:
    case C::ShowSmsContacts:
    case C::ShowOfflineContacts:
      return true;
    default:
      return false;
  }
}

std::optional<MenuCommand> commandOf(const QAction* action) {
  const QVariant value = action->property(kCommandProperty);
  // An unset property tells separators, submenu items and a window's own actions apart from
  // commands; testing validity rather than the number keeps a command numbered 0 usable.
  if (!value.isValid()) return std::nullopt;
  return static_cast<MenuCommand>(value.toInt());
}

}  // namespace

AppMenus::Options AppMenus::buildOptions(const Settings& settings) {
  Options options;
  options.homepageUrl = QStringLiteral(VELTO_HOMEPAGE_URL);
  options.supportUrl = QStringLiteral(VELTO_SUPPORT_URL);
  options.allowPasswordChange = VELTO_ALLOW_PASSWORD_CHANGE != 0;
  // Settings win over the values built in. A blank address set here leaves its menu item disabled,
  // see commandAvailable.
  if (settings.has(keys::kHomepageURL)) options.homepageUrl = settings.stringValue(keys::kHomepageURL);
  if (settings.has(keys::kSupportURL)) options.supportUrl = settings.stringValue(keys::kSupportURL);
  if (settings.has(keys::kAllowPasswordChange))
    options.allowPasswordChange = settings.boolValue(keys::kAllowPasswordChange);
  return options;
}

QString AppMenus::withProcessName(const QString& title, const QString& name) {
  QString out = title;
  // Only the name is escaped, not the title: "&About %@" with the name "A&B" gives "&About A&&B",
  // which keeps the title's mnemonic and shows the name as A&B.
  out.replace(QStringLiteral("%@"), menuText(name));
  return out;
}

QString AppMenus::callOutUserAgentKey(const LoginSession& session) {
  // The choice of outgoing account is stored per combination of user, secondary server and
  // secondary user, for example "callOutUserAgent u1 s1 u2", so another login does not inherit it.
  // The three values are filled in by one arg call, so a "%1" inside a name is not replaced in
  // turn. Missing values become empty text.
  return QStringLiteral("callOutUserAgent %1 %2 %3")
      .arg(session.veltoUserName().value_or(QString()), session.secondaryServer().value_or(QString()),
           session.secondaryUserName().value_or(QString()));
}

AppMenus::AppMenus(Dependencies dependencies, Options options, QObject* parent)
    : QObject(parent), mDeps(std::move(dependencies)), mOptions(std::move(options)) {
  // The order matters: the system menu looks up actions made by buildMenus, the tray takes the
  // system menu, and resetSystemSubmenus fills submenus that buildSystemMenu creates.
  buildMenus();
  buildSystemMenu();
  mTray = std::make_unique<SystemTray>(*mDeps.settings, *mSystemMenu, mDeps.trayAvailable);
  connect(mTray.get(), &SystemTray::activated, this, [this] {
    // Checked first, so a click on the tray icon before any main window has connected does nothing
    // instead of logging a failed command.
    if (commandAvailable(MenuCommand::ShowMainWindow)) perform(MenuCommand::ShowMainWindow);
  });
  connect(mDeps.controller, &AppController::menuTargetsChanged, this, &AppMenus::refresh);
  connect(mDeps.controller, &AppController::statusRefreshRequested, this, [this] {
    refresh();
    // A tray that came up after the program did gets the icon too.
    mTray->setupSystemMenu();
  });
  connect(mDeps.settings, &Settings::changed, this, &AppMenus::refresh);
  resetSystemSubmenus();
  refresh();
}

AppMenus::~AppMenus() {
  // The tray's icon lets go of its menu before the menu goes.
  mTray.reset();
}

QMenu* AppMenus::addMenu(const QString& title) {
  // The menu gets no parent, as it is shown in the bars of many windows; mOwnedMenus keeps it
  // alive when any of them closes. mMenuList holds the same menus in bar order.
  auto menu = std::make_unique<QMenu>(withProcessName(title, mOptions.processName));
  QMenu* raw = menu.get();
  // Validated again just before it opens, so the user sees the present state even if no signal
  // announced a change.
  connect(raw, &QMenu::aboutToShow, this, [this, raw] { validateMenu(raw, currentState()); });
  mOwnedMenus.push_back(std::move(menu));
  mMenuList.append(raw);
  return raw;
}

QAction* AppMenus::addItem(QMenu* menu, const QString& title, MenuCommand command) {
  // Owned by this object and not by the menu, because the same action also appears in the system
  // menu, in windows' own menus and on windows. One change of its state therefore shows
  // everywhere.
  auto* action = new QAction(withProcessName(title, mOptions.processName), this);
  // validateMenu and action find the item by this property; without it the item would never be
  // enabled, disabled or looked up.
  action->setProperty(kCommandProperty, static_cast<int>(command));
  connect(action, &QAction::triggered, this, [this, command] { perform(command); });
  menu->addAction(action);
  return action;
}

void AppMenus::buildMenus() {
  using C = MenuCommand;
  QMenu* app = addMenu(QStringLiteral("%@"));
  addItem(app, QStringLiteral("About %@"), C::About);
  app->addSeparator();
  QAction* preferences = addItem(app, QStringLiteral("Preferences…"), C::Preferences);
  preferences->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
  // The application context lets the key work whichever of the program's windows is active; adopt
  // also puts this action on the windows themselves.
  preferences->setShortcutContext(Qt::ApplicationShortcut);
  app->addSeparator();
  QAction* quit = addItem(app, QStringLiteral("Quit %@"), C::Quit);
  quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
  quit->setShortcutContext(Qt::ApplicationShortcut);
  quit->setMenuRole(QAction::QuitRole);

  QMenu* file = addMenu(QStringLiteral("&File"));
  addItem(file, QStringLiteral("Add Contact…"), C::AddContact);
  addItem(file, QStringLiteral("Search for Member…"), C::SearchMember);
  addItem(file, QStringLiteral("Invite a Friend…"), C::InviteFriend);
  addItem(file, QStringLiteral("Find Friends…"), C::FindFriends);
  file->addSeparator();
  addItem(file, QStringLiteral("Import Assistant…"), C::ImportAssistant);
  addItem(file, QStringLiteral("Import from Address Book…"), C::ImportAddressBook);
  file->addSeparator();
  QAction* close = addItem(file, QStringLiteral("Close Window"), C::CloseWindow);
  // Shown only: each window gets a Ctrl+W of its own (adopt()), so a window
  // with its own Ctrl+W never sees two.
  close->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
  close->setShortcutContext(Qt::WidgetShortcut);

  QMenu* edit = addMenu(QStringLiteral("&Edit"));
  // The mark is not the source of truth: perform flips the stored setting, and validateMenu then
  // sets the mark.
  addItem(edit, QStringLiteral("Check Spelling While Typing"), C::ToggleSpelling)->setCheckable(true);

  QMenu* chat = addMenu(QStringLiteral("&Chat"));
  addItem(chat, QStringLiteral("Chat With…"), C::ChatWith);
  addItem(chat, QStringLiteral("Group Chat…"), C::GroupChat);
  addItem(chat, QStringLiteral("Send SMS…"), C::SendSms);
  chat->addSeparator();
  addItem(chat, QStringLiteral("Chat History"), C::History);
  addItem(chat, QStringLiteral("File Transfers"), C::FileTransfers);

  // The account menu: five fixed items, the password change at index 1.
  QMenu* account = addMenu(QStringLiteral("&Account"));
  addItem(account, QStringLiteral("My Profile…"), C::MyProfile);
  QAction* password = addItem(account, QStringLiteral("Change Password…"), C::ChangePassword);
  addItem(account, QStringLiteral("Blocked Callers"), C::BlockedCallers);
  addItem(account, QStringLiteral("Log In Again"), C::LoginAgain);
  addItem(account, QStringLiteral("Log Out"), C::Logout);
  // Taken out altogether rather than disabled. From then on action(ChangePassword) returns null,
  // and the items after it move up by one.
  if (!mOptions.allowPasswordChange) {
    account->removeAction(password);
    delete password;
  }

  // The contact list's filter (after the account menu, which keeps its place).
  QMenu* view = addMenu(QStringLiteral("&View"));
  addItem(view, QStringLiteral("Show Available Contacts"), C::ShowAvailableContacts)->setCheckable(true);
  addItem(view, QStringLiteral("Show Away Contacts"), C::ShowAwayContacts)->setCheckable(true);
  addItem(view, QStringLiteral("Show Offline Contacts Taking Messages"), C::ShowSmsContacts)->setCheckable(true);
  addItem(view, QStringLiteral("Show Other Offline Contacts"), C::ShowOfflineContacts)->setCheckable(true);

  QMenu* call = addMenu(QStringLiteral("C&all"));
  addItem(call, QStringLiteral("Hang Up"), C::HangUp);
  addItem(call, QStringLiteral("Record"), C::RecordCall);
  addItem(call, QStringLiteral("Hold"), C::HoldCall);
  addItem(call, QStringLiteral("Mute"), C::MuteCall);

  // Window and Help must stay the last two menus: adopt counts them from the end of mMenuList to
  // place them after a window's own menus. A new menu belongs above this line.
  QMenu* window = addMenu(QStringLiteral("&Window"));
  addItem(window, QStringLiteral("Main Window"), C::ShowMainWindow);
  addItem(window, QStringLiteral("Alerts"), C::AlertsWindow);
  addItem(window, QStringLiteral("Call Quality"), C::CallQuality);
  window->addSeparator();
  addItem(window, QStringLiteral("Bring All to Front"), C::BringToFront);

  QMenu* help = addMenu(QStringLiteral("&Help"));
  QAction* support = addItem(help, QStringLiteral("%@ Help"), C::ReportBug);
  support->setShortcut(QKeySequence(QStringLiteral("F1")));
  support->setShortcutContext(Qt::ApplicationShortcut);
  addItem(help, QStringLiteral("%@ Homepage"), C::Homepage);
  help->addSeparator();
  addItem(help, QStringLiteral("Getting Started"), C::GettingStarted);
}

void AppMenus::buildSystemMenu() {
  using C = MenuCommand;
  mSystemMenu = std::make_unique<QMenu>();
  // These two have no commands of their own. resetSystemSubmenus and clearSystemSubmenus manage
  // their content, and validateMenu enables their entries only while they hold something.
  mCallsMenu = mSystemMenu->addMenu(QStringLiteral("Calls"));
  mStatusMenu = mSystemMenu->addMenu(QStringLiteral("Status"));
  mSystemMenu->addSeparator();
  // The very actions of the menu bar are reused, so the tray's items share their state and their
  // handlers. This relies on buildMenus having run, since action returns null for a command it
  // cannot find.
  for (QAction* action : {this->action(C::ShowMainWindow), this->action(C::Preferences), this->action(C::About)})
    mSystemMenu->addAction(action);
  mSystemMenu->addSeparator();
  mSystemMenu->addAction(this->action(C::Quit));
  QMenu* system = mSystemMenu.get();
  connect(system, &QMenu::aboutToShow, this, [this, system] { validateMenu(system, currentState()); });
}

QMenuBar* AppMenus::createMenuBar(QWidget* window) {
  auto* bar = new QMenuBar(window);
  bar->setAccessibleName(QStringLiteral("Menu bar"));
  // The bar belongs to the window, but addMenu does not take ownership of the menus, so closing
  // the window leaves them intact for the others.
  for (QMenu* menu : std::as_const(mMenuList)) bar->addMenu(menu);
  return bar;
}

void AppMenus::adoptWindows() {
  // The filter catches windows shown from now on. Those already visible may not send another Show
  // event, so the loop takes them in directly.
  qApp->installEventFilter(this);
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible()) adopt(window);
}

bool AppMenus::adopted(const QWidget* window) { return window->property(kAdoptedProperty).toBool(); }

bool AppMenus::eventFilter(QObject* watched, QEvent* event) {
  // The filter is on the application object and sees the events of all its main-thread objects, so
  // the cheap type test comes first. isWidgetType is also what makes the cast valid.
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->isWindow() && !adopted(widget)) adopt(widget);
  }
  // The base class returns false, so the window still receives its Show event.
  return QObject::eventFilter(watched, event);
}

void AppMenus::adopt(QWidget* window) {
  using C = MenuCommand;
  // A window can be shown many times. Without the mark, every showing would add the menus and the
  // closing actions once more.
  if (!window || adopted(window) || !takesMenus(window)) return;
  window->setProperty(kAdoptedProperty, true);

  if (auto* main = qobject_cast<QMainWindow*>(window)) {
    // menuWidget only reports what is there, whereas menuBar would create an empty bar when the
    // window has none.
    auto* bar = qobject_cast<QMenuBar*>(main->menuWidget());
    if (!bar || bar->actions().isEmpty()) {
      main->setMenuBar(createMenuBar(main));
    } else {
      // The window's own menus stay, after the shared ones and before the
      // Window and Help menus. A shared menu with the title of one of the
      // window's own ends that menu instead: one "Chat" in the bar.
      auto plainTitle = [](QString title) { return title.remove(QLatin1Char('&')); };
      // A copy taken before anything is inserted, so the title comparison looks at the window's
      // own menus and not at shared ones added by this loop.
      const QList<QAction*> ownMenus = bar->actions();
      auto ownNamed = [&](const QMenu* shared) -> QMenu* {
        for (QAction* a : ownMenus)
          if (a->menu() && plainTitle(a->menu()->title()) == plainTitle(shared->title())) return a->menu();
        return nullptr;
      };
      QAction* own = ownMenus.constFirst();
      // With nine shared menus this is 7, the index of Window; indexes 0 to 6 go before the
      // window's own menus, 7 and 8 after them.
      const int windowMenu = int(mMenuList.size()) - 2;
      for (int i = 0; i < mMenuList.size(); ++i) {
        QMenu* shared = mMenuList[i];
        // Example: a window with its own Chat and Room menus ends up with the application menu,
        // File, Edit, Account, View, Call, Chat, Room, Window, Help. The shared Chat items follow
        // a separator at the end of the window's Chat menu.
        if (QMenu* same = ownNamed(shared)) {
          same->addSeparator();
          same->addActions(shared->actions());
          // The shared menu is not what opens here, so its own aboutToShow never fires for this
          // bar. The window's own items carry no command and are left alone by the validation.
          connect(same, &QMenu::aboutToShow, this, [this, same] { validateMenu(same, currentState()); });
        } else if (i < windowMenu) {
          // Inserting before the same first own menu each time keeps the shared menus in their
          // order.
          bar->insertMenu(own, shared);
        } else {
          bar->addMenu(shared);
        }
      }
      if (bar->accessibleName().isEmpty()) bar->setAccessibleName(QStringLiteral("Menu bar"));
    }
  }

  // Quit, preferences and help are application keys: on the window too, so
  // they work while it is a modal dialog over the others.
  for (C command : {C::Quit, C::Preferences, C::ReportBug}) {
    QAction* a = action(command);
    // A window that uses the key itself keeps it: two active shortcuts with the same key are
    // ambiguous in Qt, and neither would be triggered.
    if (a && !windowTakesKey(window, a->shortcut())) window->addAction(a);
  }
  const QKeySequence closeKey(QStringLiteral("Ctrl+W"));
  if (!windowTakesKey(window, closeKey)) {
    // The window is the parent, so the action goes away with it. It closes exactly this window,
    // while the menu's Close Window item closes whichever window is active.
    auto* close = new QAction(QStringLiteral("Close Window"), window);
    close->setShortcut(closeKey);
    connect(close, &QAction::triggered, window, &QWidget::close);
    window->addAction(close);
  }
  const QKeySequence escape(Qt::Key_Escape);
  // Tested after the steps above, so an Escape that the window already handles, itself or through
  // a child, stays its own.
  if (!keepsEscape(window) && !windowTakesKey(window, escape)) {
    auto* close = new QAction(QStringLiteral("Close"), window);
    close->setShortcut(escape);
    connect(close, &QAction::triggered, window, &QWidget::close);
    window->addAction(close);
  }
}

VeltoAboutWindowController& AppMenus::aboutWindow() {
  // Made on first use and then kept, so opening it again shows the same window. The process name
  // comes from the menu options and replaces any name given in the about options.
  if (!mAbout) {
    VeltoAboutWindowController::Options about = mOptions.about;
    about.processName = mOptions.processName;
    mAbout = std::make_unique<VeltoAboutWindowController>(std::move(about));
  }
  return *mAbout;
}

QAction* AppMenus::action(MenuCommand command) const {
  // A std::function, because the search calls itself for submenus, which a plain lambda cannot do
  // by name.
  std::function<QAction*(const QMenu*)> find = [&](const QMenu* menu) -> QAction* {
    for (QAction* a : menu->actions()) {
      if (commandOf(a) == command) return a;
      if (a->menu())
        if (QAction* inner = find(a->menu())) return inner;
    }
    return nullptr;
  };
  // Covers the shared menus, including the dual login items now in the account menu, but not the
  // system menu. The result is looked up each time because those items come and go; callers must
  // expect null for a command that has no item.
  for (const QMenu* menu : mMenuList)
    if (QAction* a = find(menu)) return a;
  return nullptr;
}

MenuState AppMenus::currentState() const {
  // One snapshot serves a whole validation pass, so the items agree with each other and the main
  // window's validator is asked once per command instead of once per item.
  MenuState s;
  const LoginSession& session = *mDeps.session;
  s.clientStatus = session.clientStatus();
  s.xmppClientRegistered = session.xmppClientRegistered();
  s.sipClientRegistered = session.sipClientRegistered();
  s.callActive = session.isCallActive();
  s.mainWindowAllowsRecord = mDeps.controller->mainWindowValidates(MenuCommand::RecordCall);
  s.mainWindowAllowsHold = mDeps.controller->mainWindowValidates(MenuCommand::HoldCall);
  s.mainWindowAllowsMute = mDeps.controller->mainWindowValidates(MenuCommand::MuteCall);
  s.checkSpellingAsYouType = mDeps.settings->boolValue(keys::kCheckSpellingAsYouType);
  s.callOutUserAgent = session.callOutUserAgent();
  s.contactsDisplayMode = session.displayModel().displayMode();
  return s;
}

bool AppMenus::commandAvailable(MenuCommand command) const {
  using C = MenuCommand;
  // Answers whether anything could carry the command out. Whether the session's state permits it
  // is a separate question, settled by menuItemState; validateMenu needs both answers to be yes.
  if (command == C::Homepage) return !mOptions.homepageUrl.trimmed().isEmpty();
  if (command == C::ReportBug) return !mOptions.supportUrl.trimmed().isEmpty();
  // Setting up the secondary account works by logging out first, see perform, so it needs the same
  // function as Logout.
  if (command == C::Logout || command == C::ConfigureDualLogin) return bool(mDeps.logOut);
  if (command == C::ChangePassword) return bool(mDeps.changePassword);
  // Follows the windows as they connect and go: the controller's menuTargetsChanged leads to
  // refresh, which asks again here.
  if (isTargetCommand(command)) return mDeps.controller->hasMenuTarget(command);
  return true;
}

void AppMenus::validateMenu(QMenu* menu, const MenuState& state) {
  // The application timer revalidates every 2 s: only a state that changed is
  // written, so an unchanged menu makes no traffic.
  auto enable = [](QAction* a, bool enabled) {
    if (a->isEnabled() != enabled) a->setEnabled(enabled);
  };
  for (QAction* a : menu->actions()) {
    if (QMenu* sub = a->menu()) {
      validateMenu(sub, state);
      // An empty submenu would open to nothing, so these two entries are greyed out while they
      // have no items. Entries of other submenus keep their state.
      if (sub == mCallsMenu || sub == mStatusMenu) enable(a, !sub->isEmpty());
      continue;
    }
    const std::optional<MenuCommand> command = commandOf(a);
    // Separators, placeholders and a window's own actions keep whatever state they have.
    if (!command) continue;
    const MenuItemState item = menuItemState(*command, state);
    enable(a, item.enabled && commandAvailable(*command));
    // An unset value means the command has no mark to write. setChecked has no effect on an action
    // that is not checkable, hence the order, and it emits no triggered signal, so writing a mark
    // never runs the command.
    if (item.checked) {
      if (!a->isCheckable()) a->setCheckable(true);
      if (a->isChecked() != *item.checked) a->setChecked(*item.checked);
    }
  }
}

void AppMenus::refresh() {
  // The shared menus come first and the system menu last, all from the same snapshot. Items that a
  // window merged into its own menu need no pass of their own, being the same actions.
  const MenuState state = currentState();
  for (QMenu* menu : std::as_const(mMenuList)) validateMenu(menu, state);
  validateMenu(mSystemMenu.get(), state);
}

void AppMenus::setupDualLoginMenus() {
  QMenu* account = accountMenu();
  // Starts from nothing on each call, so it can be repeated after any login, logout or change of
  // the secondary account without piling up items.
  for (QAction* a : std::as_const(mDualLogin)) {
    account->removeAction(a);
    // A submenu's item is the submenu's own action and goes with it.
    if (QMenu* sub = a->menu())
      sub->deleteLater();
    else
      a->deleteLater();
  }
  mDualLogin.clear();
  const LoginSession& session = *mDeps.session;
  // Logged out, the account menu keeps just its fixed items.
  if (!session.isLoggedIn()) {
    refresh();
    return;
  }
  using C = MenuCommand;
  // The separator is recorded like the other items, or it would stay behind at the next rebuild.
  mDualLogin.append(account->addSeparator());
  const QString secondary = session.secondaryUserName().value_or(QString());
  // With a secondary user name the menu offers the choice between the accounts; without one it
  // offers a single item for setting such an account up.
  if (!secondary.isEmpty()) {
    auto* sub = new QMenu(QStringLiteral("Outgoing Call Account"), account);
    auto add = [&](const QString& title, C command) {
      auto* a = new QAction(title, sub);
      a->setProperty(kCommandProperty, static_cast<int>(command));
      // Clicking a checkable action flips its own mark. The refresh in selectCallAccount then sets
      // the marks by the session's value, so clicking the present choice does not leave it
      // unmarked.
      a->setCheckable(true);
      connect(a, &QAction::triggered, this, [this, command] { perform(command); });
      sub->addAction(a);
    };
    add(QStringLiteral("%1 Network").arg(menuText(mOptions.processName)), C::CallAccountPrimary);
    add(QStringLiteral("Secondary (%1)").arg(menuText(secondary)), C::CallAccountSecondary);
    sub->addSeparator();
    add(QStringLiteral("Ask Each Time"), C::CallAccountPrompt);
    QAction* item = account->addMenu(sub);
    mDualLogin.append(item);
  } else {
    auto* a = new QAction(QStringLiteral("Set Up Secondary Account…"), account);
    a->setProperty(kCommandProperty, static_cast<int>(C::ConfigureDualLogin));
    connect(a, &QAction::triggered, this, [this] { perform(C::ConfigureDualLogin); });
    account->addAction(a);
    mDualLogin.append(a);
  }
  // New actions start enabled and unmarked; this brings them in line with the session.
  refresh();
}

void AppMenus::resetSystemSubmenus() {
  for (QMenu* menu : {mCallsMenu, mStatusMenu}) {
    menu->clear();
    // The placeholder carries no command, so validateMenu leaves it disabled, and its presence
    // keeps the submenu itself open to the user.
    menu->addAction(QStringLiteral("Not logged in"))->setEnabled(false);
  }
  refresh();
}

void AppMenus::clearSystemSubmenus() {
  mCallsMenu->clear();
  mStatusMenu->clear();
  // Both submenus are now empty, so the refresh disables their entries until something is added
  // and the menus are validated again.
  refresh();
}

// Null when none of the program's windows is active; a dialog then has no parent.
QWidget* AppMenus::dialogParent() const { return QApplication::activeWindow(); }

void AppMenus::openLink(const QString& url) {
  // Homepage and support addresses may be blank, and then nothing is opened.
  if (url.trimmed().isEmpty()) return;
  mDeps.opener->open(url.trimmed());
}

void AppMenus::selectCallAccount(int value) {
  // Stored under a key made from the present accounts and also handed to the session, because
  // currentState reads the choice from there. The refresh has to come after both. The values are 0
  // for primary, 1 for secondary and -1 for asking each time.
  mDeps.settings->setInt(callOutUserAgentKey(*mDeps.session), value);
  mDeps.session->setCallOutUserAgent(value);
  refresh();
}

void AppMenus::perform(MenuCommand command) {
  using C = MenuCommand;
  switch (command) {
    case C::About:
      aboutWindow().showWindow();
      return;
    case C::Quit:
      // The answer can be dropped: the controller ends the process itself through its exit
      // function, either during this call or later.
      mDeps.controller->requestQuit();
      return;
    case C::CloseWindow:
      // No window is active while another program has the focus, and then there is nothing to
      // close.
      if (QWidget* window = QApplication::activeWindow()) window->close();
      return;
    case C::BringToFront:
      for (QWidget* w : QApplication::topLevelWidgets()) {
        // Minimized windows stay minimized, and an open menu is no window to bring forward.
        if (w->isVisible() && !w->isMinimized() && w->isWindow() && !qobject_cast<QMenu*>(w)) w->raise();
      }
      // Raising the others may have covered the window in use, so it is brought back on top last.
      if (QWidget* active = QApplication::activeWindow()) active->activateWindow();
      return;
    case C::Logout:
      if (mDeps.logOut) mDeps.logOut();
      return;
    case C::ChangePassword:
      if (mDeps.changePassword) mDeps.changePassword();
      return;
    case C::Homepage:
      openLink(mOptions.homepageUrl);
      return;
    case C::ReportBug:
      openLink(mOptions.supportUrl);
      return;
    case C::ToggleSpelling: {
      const QString key = keys::kCheckSpellingAsYouType;
      // The new value is the opposite of the stored one, not of the item's mark, which the click
      // has already flipped. Listeners are told after the setting is written, so they read the new
      // value.
      mDeps.settings->setBool(key, !mDeps.settings->boolValue(key));
      emit updateSpellingCheckingPreference();
      refresh();
      return;
    }
    case C::CallAccountPrimary:
      selectCallAccount(0);
      return;
    case C::CallAccountSecondary:
      selectCallAccount(1);
      return;
    case C::CallAccountPrompt:
      selectCallAccount(-1);
      return;
    case C::ConfigureDualLogin:
      // The flag is set before the logout starts, so it is already in place for whatever the
      // logout leads to.
      mDeps.session->setShowDualLoginSettingsAfterLogout(true);
      if (mDeps.logOut) mDeps.logOut();
      return;
    case C::MyProfile:
      // The profile needs the XMPP connection and not merely a login, so the user is told why
      // nothing opens.
      if (!mDeps.session->xmppClientRegistered()) {
        Dialogs::showMessage(dialogParent(), QStringLiteral("You must be logged into XMPP to perform this action."));
        return;
      }
      mDeps.controller->performMenuTarget(command);
      return;
    case C::ShowAvailableContacts:
    case C::ShowAwayContacts:
    case C::ShowSmsContacts:
    case C::ShowOfflineContacts:
      mDeps.controller->performMenuTarget(command);
      // The marks follow the flipped bit at once, in every window's bar.
      refresh();
      return;
    default:
      // The remaining commands belong to other windows. If none has connected a handler, the
      // controller logs it and returns false, which needs no further handling here.
      mDeps.controller->performMenuTarget(command);
      return;
  }
}

}  // namespace velto
