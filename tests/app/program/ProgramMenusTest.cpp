// Every item of the composed program's menus, logged in as alice with SIP and
// XMPP registered: the menu bar's menus (the account menu's dual-login items
// included) and the tray menu, each triggered from a fresh state (what the
// one before opened closed, logged in again when it logged out), each with an
// effect to see: the window it opens (by class), the link it opens, the
// setting it flips, the session it ends, or its rule keeping it disabled in
// this state. One picture of each menu open goes to screenshots/program-e2e.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QMap>

#include <functional>
#include <iostream>
#include <map>
#include <vector>

#include "app/account/SecondaryAccountSheet.h"
#include "app/core/session/ContactDisplayProxy.h"
#include "app/core/services/MenuRules.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/StatusMenuController.h"
#include "tests/app/program/ProgramTestbed.h"

namespace velto::programtest {
namespace {

// What choosing an item must bring about while logged in and registered.
enum class Effect {
  Window,        // a window of this class became visible
  EmailGated,    // that window, or, while the own profile has no e-mail
                 // address (alice's has none), the main window's sheet asking for one
  AboutWindow,   // the about window (a plain widget) became visible
  Link,          // the safe opener was asked for this link
  FlipSetting,   // the boolean setting changed, the item's mark with it
  SheetLogout,   // the main window's sheet with this question; Yes ends the session
  LoginAgain,    // the login window shows, logging in again
  CloseActive,   // the active window closes
  ShowMain,      // the closed main window shows again
  Front,         // the windows come to the front; none opens or closes
  NeedsCall,     // disabled by its rule: no call is active
  CallAccount,   // stores this outgoing call account (preference and session), marked
  FilterBit,     // flips the contact list's filter bit, the item's mark with it
  QuitFlow,      // quits the program: triggered in its own flow
};

struct Expected {
  Effect effect;
  const char* what = "";
};

const std::map<MenuCommand, Expected>& expectations() {
  using C = MenuCommand;
  using E = Effect;
  static const std::map<MenuCommand, Expected> table = {
      {C::About, {E::AboutWindow}},
      {C::Preferences, {E::Window, "velto::PreferencesWindowController"}},
      {C::Quit, {E::QuitFlow}},
      {C::CloseWindow, {E::CloseActive}},
      {C::ShowMainWindow, {E::ShowMain}},
      {C::BringToFront, {E::Front}},
      {C::AlertsWindow, {E::Window, "velto::AlertsWindowController"}},
      {C::MyProfile, {E::Window, "velto::EditProfileWindowController"}},
      {C::BlockedCallers, {E::Window, "velto::BlockedCallersWindowController"}},
      {C::Logout, {E::SheetLogout, "Are you sure you want to logout of your current session?"}},
      {C::LoginAgain, {E::LoginAgain}},
      {C::Homepage, {E::Link, kHomepage}},
      {C::ReportBug, {E::Link, kSupport}},
      {C::InviteFriend, {E::EmailGated, "velto::TellFriendsWindowController"}},
      {C::AddContact, {E::Window, "velto::AddContactWindowController"}},
      {C::ImportAssistant, {E::EmailGated, "velto::ImportAssistantWindowController"}},
      {C::ImportAddressBook, {E::Window, "velto::ImportWindowController"}},
      {C::SearchMember, {E::Window, "velto::SearchWindowController"}},
      {C::ChangePassword, {E::Window, "velto::ChangePasswordWindowController"}},
      {C::ToggleSpelling, {E::FlipSetting, "checkSpellingAsYouType"}},
      {C::FileTransfers, {E::Window, "velto::FileTransferWindowController"}},
      {C::GroupChat, {E::Window, "velto::GroupChatInviteWindowController"}},
      {C::ChatWith, {E::Window, "velto::ChatWithWindowController"}},
      {C::History, {E::Window, "velto::HistoryWindowController"}},
      // No contact selected: the SMS invitation window with no one in it.
      {C::SendSms, {E::Window, "velto::SMSInviteWindowController"}},
      {C::FindFriends, {E::Window, "velto::FindFriendsWindowController"}},
      {C::HangUp, {E::NeedsCall}},
      {C::RecordCall, {E::NeedsCall}},
      {C::HoldCall, {E::NeedsCall}},
      {C::MuteCall, {E::NeedsCall}},
      {C::ConfigureDualLogin,
       {E::SheetLogout,
        "To setup Velto5 to login to your office phone system or other voice service, you have to logout.  Would "
        "you like to do this now?"}},
      {C::CallAccountPrimary, {E::CallAccount, "0"}},
      {C::CallAccountSecondary, {E::CallAccount, "1"}},
      {C::CallAccountPrompt, {E::CallAccount, "-1"}},
      {C::GettingStarted, {E::Window, "velto::GettingStartedWindowController"}},
      {C::CallQuality, {E::Window, "CallQualityWindowController"}},
      {C::ShowAvailableContacts, {E::FilterBit}},
      {C::ShowAwayContacts, {E::FilterBit}},
      {C::ShowSmsContacts, {E::FilterBit}},
      {C::ShowOfflineContacts, {E::FilterBit}},
  };
  return table;
}

std::optional<MenuCommand> commandOf(const QAction* action) {
  const QVariant value = action->property("veltoMenuCommand");
  if (!value.isValid()) return std::nullopt;
  return static_cast<MenuCommand>(value.toInt());
}

QString plain(QString title) {
  title.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  return title.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// An item by its titles from a root menu: re-found before each use, as the
// dual-login items are made anew at every session begin.
struct ItemPath {
  bool tray = false;
  QStringList titles;  // raw titles, root menu's first (none for the tray's root)
  QString text() const {
    QStringList shown;
    for (const QString& t : titles) shown << plain(t);
    return (tray ? QStringLiteral("Tray › ") : QString()) + shown.join(QStringLiteral(" › "));
  }
};

QString describe(const QWidget* w) {
  return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), w->windowTitle());
}

class ProgramMenus : public ProgramTestbed {
 protected:
  QMenu* root(const ItemPath& path) {
    if (path.tray) return program->menus().systemMenu();
    for (QMenu* menu : program->menus().menus())
      if (menu->title() == path.titles.value(0)) return menu;
    return nullptr;
  }
  QAction* resolve(const ItemPath& path) {
    QMenu* menu = root(path);
    QAction* found = nullptr;
    for (qsizetype i = path.tray ? 0 : 1; menu && i < path.titles.size(); ++i) {
      found = nullptr;
      for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->text() == path.titles[i]) found = a;
      if (!found) return nullptr;
      menu = found->menu();
    }
    return found;
  }
  void collect(QMenu* menu, ItemPath prefix, std::vector<ItemPath>& out) {
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      ItemPath path = prefix;
      path.titles << a->text();
      if (a->menu()) {
        if (a->menu()->actions().isEmpty()) out.push_back(path);  // an empty submenu is itself checked
        collect(a->menu(), path, out);
      } else {
        out.push_back(path);
      }
    }
  }
  std::vector<ItemPath> allItems() {
    std::vector<ItemPath> out;
    for (QMenu* menu : program->menus().menus()) collect(menu, ItemPath{false, {menu->title()}}, out);
    collect(program->menus().systemMenu(), ItemPath{true, {}}, out);
    return out;
  }

  static QList<QWidget*> visibleWindows() {
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->isWindow() && !qobject_cast<QMenu*>(w) && w->windowType() != Qt::ToolTip &&
          w->windowType() != Qt::Popup)
        out << w;
    return out;
  }

  // Logged in and registered, the main window alone on screen and active.
  void freshState() {
    LoginWindowController& login = loginWindow();
    if (login.isVisible() && session->clientStatus() == velto::ClientStatus::LoggedIn) {
      // Logging in again: the new login replaces the session.
      typeAliceLogin();
      processEventsUntil([&] { return session->clientStatus() != velto::ClientStatus::LoggedIn; }, std::chrono::seconds(20));
      ASSERT_TRUE(processEventsUntil([&] { return !login.isVisible() && loggedInAndRegistered(); }, kDeadline))
          << servers->logs();
    } else if (session->clientStatus() != velto::ClientStatus::LoggedIn) {
      ASSERT_TRUE(processEventsUntil([&] { return login.isVisible(); }, kDeadline));
      if (login.secondaryBox()->isChecked()) login.secondaryBox()->setChecked(false);
      ASSERT_NO_FATAL_FAILURE(logInAgainAtTheLoginWindow());
    }
    ASSERT_TRUE(processEventsUntil([&] { return loggedInAndRegistered() && mainWindow(); }, kDeadline))
        << servers->logs();
    MainWindowController* main = mainWindow();
    for (int round = 0; round < 3; ++round) {
      for (QWidget* w : visibleWindows()) {
        if (w == main) continue;
        if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
        else w->close();
      }
      if (processEventsUntil([&] { return visibleWindows().size() == 1 && visibleWindows()[0] == main; },
                             std::chrono::seconds(5)))
        break;
      if (!main->isVisible()) main->show();
    }
    if (!main->isVisible()) main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    main->activateWindow();
    (void)QTest::qWaitForWindowActive(main, 3000);
  }

  // The opened window's menu bar: the application's menus on every top-level window.
  // Main windows carry the menu bar; dialogs and small windows, as on any
  // Linux desktop, only the application's keys.
  void checkMenuBar(QWidget* window, const QString& item) {
    if (window->parentWidget()) return;  // a sheet of another window
    bool hasMenus = false;
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
      const auto* bar = qobject_cast<QMenuBar*>(main->menuWidget());
      hasMenus = bar && bar->actions().contains(program->menus().menus().value(0)->menuAction());
    } else {
      hasMenus = window->actions().contains(program->menus().action(MenuCommand::Quit));
    }
    const QString name = program->menus().hasAboutWindow() && window == program->menus().aboutWindow().window()
                             ? QStringLiteral("the about window")
                             : QString::fromLatin1(window->metaObject()->className());
    if (!hasMenus && !noMenuBar.contains(name)) noMenuBar.insert(name, item);
  }

  // One item; empty when it did what it must, else why not.
  QString check(const ItemPath& path) {
    QAction* action = resolve(path);
    if (!action) return QStringLiteral("the item is gone");
    program->menus().refresh();  // the rules, as when its menu opens
    const MenuState state = program->menus().currentState();
    const std::optional<MenuCommand> command = commandOf(action);

    // A submenu without items: the tray's status entries are the main
    // window's while a session is open; its calls are the recent numbers
    // (alice has none yet).
    if (action->menu()) {
      if (action->menu() == program->menus().systemStatusMenu())
        return QStringLiteral("empty while logged in: the main window's status entries are not in it");
      return action->isEnabled() ? QStringLiteral("an empty submenu is enabled") : QString();
    }
    // The tray's recent numbers: with none, one disabled mark says so.
    if (!command && program->menus().systemCallsMenu()->actions().contains(action)) {
      if (action->isEnabled()) return QStringLiteral("an entry of the recent numbers is enabled, yet alice has none");
      return action->text() == QStringLiteral("No Recent Calls or Favorites")
                 ? QString()
                 : QStringLiteral("the recent numbers show \"%1\" with no calls made").arg(action->text());
    }
    // The tray's status entries (the main window's status menu).
    if (!command) return checkStatusEntry(action, path);

    const MenuItemState rule = menuItemState(*command, state);
    const auto found = expectations().find(*command);
    if (found == expectations().end())
      return QStringLiteral("no expectation for command %1").arg(menuCommandName(*command));
    const Expected expected = found->second;
    if (expected.effect == Effect::NeedsCall) {
      if (rule.enabled) return QStringLiteral("its rule enables it with no call active");
      return action->isEnabled() ? QStringLiteral("enabled while no call is active") : QString();
    }
    if (!rule.enabled) return QStringLiteral("its rule disables it while logged in and registered");
    if (!action->isEnabled())
      return QStringLiteral("disabled, though its rule enables it while logged in and registered "
                            "(no handler for %1?)")
          .arg(menuCommandName(*command));
    if (expected.effect == Effect::QuitFlow) return QString();  // ProgramFlows.QuitFromTheMenu...

    // The session's end deletes its main window.
    QPointer<MainWindowController> main = mainWindow();
    const QList<QWidget*> before = visibleWindows();
    auto newlyVisible = [&] {
      QList<QWidget*> out;
      for (QWidget* w : visibleWindows())
        if (!before.contains(w)) out << w;
      return out;
    };
    auto opened = [&] {
      QStringList names;
      for (QWidget* w : newlyVisible()) names << describe(w);
      return names.isEmpty() ? QStringLiteral("nothing opened") : QStringLiteral("opened ") + names.join(", ");
    };

    switch (expected.effect) {
      case Effect::Window:
      case Effect::EmailGated:
      case Effect::AboutWindow: {
        auto matches = [&](QWidget* w) {
          if (expected.effect == Effect::AboutWindow)
            return program->menus().hasAboutWindow() && w == program->menus().aboutWindow().window();
          if (expected.effect == Effect::EmailGated && main && w == main->sheet())
            return w->windowTitle() == QStringLiteral("Email Address Required");
          return qstrcmp(w->metaObject()->className(), expected.what) == 0;
        };
        action->trigger();
        QWidget* shown = nullptr;
        processEventsUntil(
            [&] {
              for (QWidget* w : newlyVisible())
                if (matches(w)) shown = w;
              return shown != nullptr;
            },
            kEffectDeadline);
        if (!shown) {
          return QStringLiteral("expected %1 to show; %2")
              .arg(expected.effect == Effect::AboutWindow ? QStringLiteral("the about window")
                                                          : QString::fromLatin1(expected.what),
                   opened());
        }
        (void)QTest::qWaitForWindowExposed(shown);
        screenshots::save(shown, kGroup, QStringLiteral("item-") + QString::fromLatin1(menuCommandName(*command)));
        checkMenuBar(shown, path.text());
        return QString();
      }
      case Effect::Link: {
        const qsizetype count = opener.opened().size();
        action->trigger();
        if (!processEventsUntil([&] { return opener.opened().size() > count; }, kEffectDeadline))
          return QStringLiteral("no link opened; %1").arg(opened());
        const QString url = opener.opened().constLast().toString();
        return url == QLatin1String(expected.what) ? QString() : QStringLiteral("opened %1").arg(url);
      }
      case Effect::FlipSetting: {
        const QString key = QString::fromLatin1(expected.what);
        const bool was = settings->boolValue(key);
        action->trigger();
        processEventsUntil([&] { return settings->boolValue(key) != was; }, kEffectDeadline);
        program->menus().refresh();
        QString why;
        if (settings->boolValue(key) == was) why = QStringLiteral("%1 did not change").arg(key);
        else if (!action->isCheckable() || action->isChecked() == was) why = QStringLiteral("its mark does not follow %1").arg(key);
        settings->setBool(key, was);
        return why;
      }
      case Effect::SheetLogout: {
        action->trigger();
        QMessageBox* sheet = nullptr;
        processEventsUntil(
            [&] {
              sheet = main ? main->sheet() : nullptr;
              return (sheet && sheet->isVisible()) || session->clientStatus() != velto::ClientStatus::LoggedIn;
            },
            kEffectDeadline);
        QString why;
        if (sheet && sheet->isVisible()) {
          if (sheet->text() != QStringLiteral("Velto5")) why = QStringLiteral("the sheet is titled \"%1\"").arg(sheet->text());
          if (sheet->informativeText() != QLatin1String(expected.what))
            why += QStringLiteral("the sheet asks \"%1\"").arg(sheet->informativeText());
          screenshots::save(main, kGroup, QStringLiteral("item-%1-sheet").arg(menuCommandName(*command)));
          QAbstractButton* yes = sheet->defaultButton();
          if (!yes) return QStringLiteral("the sheet has no default button");
          yes->click();
        } else if (session->clientStatus() != velto::ClientStatus::LoggedIn) {
          why = QStringLiteral("ended the session without the main window's question");
        } else {
          return QStringLiteral("neither asked nor logged out; %1").arg(opened());
        }
        LoginWindowController& login = loginWindow();
        if (!processEventsUntil([&] { return session->clientStatus() == velto::ClientStatus::Offline && login.isVisible(); }, kDeadline))
          return why + QStringLiteral("; the login window did not come back (status %1)").arg(int(session->clientStatus()));
        if (*command == MenuCommand::ConfigureDualLogin && !login.secondaryBox()->isChecked())
          why += QStringLiteral("; the login window does not show the dual-login settings");
        screenshots::save(&login, kGroup, QStringLiteral("item-%1-login").arg(menuCommandName(*command)));
        return why;
      }
      case Effect::LoginAgain: {
        LoginWindowController& login = loginWindow();
        action->trigger();
        if (!processEventsUntil([&] { return login.isVisible(); }, kEffectDeadline))
          return QStringLiteral("the login window did not show; %1").arg(opened());
        return login.isLoggingAgain() ? QString() : QStringLiteral("the login window is not logging in again");
      }
      case Effect::CloseActive: {
        QWidget* about = program->menus().aboutWindow().window();
        program->menus().aboutWindow().showWindow();
        if (!QTest::qWaitForWindowExposed(about)) return QStringLiteral("(set-up) the about window did not show");
        about->activateWindow();
        if (!QTest::qWaitForWindowActive(about, 5000)) return QStringLiteral("(set-up) the about window is not active");
        action->trigger();
        return processEventsUntil([&] { return !about->isVisible(); }, kEffectDeadline)
                   ? QString()
                   : QStringLiteral("the active window (the about window) stayed open");
      }
      case Effect::ShowMain: {
        if (!main) return QStringLiteral("(set-up) no main window");
        main->close();
        processEventsUntil([&] { return !main->isVisible(); }, kEffectDeadline);
        if (session->clientStatus() != velto::ClientStatus::LoggedIn) return QStringLiteral("closing the main window ended the session");
        action->trigger();
        QPointer<MainWindowController> guard(main);
        return processEventsUntil([&] { return guard && guard->isVisible(); }, kEffectDeadline)
                   ? QString()
                   : QStringLiteral("the closed main window did not show again; %1").arg(opened());
      }
      case Effect::Front: {
        // Raising is done when the trigger returns.
        action->trigger();
        QCoreApplication::processEvents();
        if (!newlyVisible().isEmpty()) return opened();
        return visibleWindows().size() == before.size() ? QString() : QStringLiteral("a window closed");
      }
      case Effect::CallAccount: {
        const int value = QByteArray(expected.what).toInt();
        const QString key = AppMenus::callOutUserAgentKey(*session);
        action->trigger();
        program->menus().refresh();
        QString why;
        if (settings->intValue(key) != value) why = QStringLiteral("\"%1\" holds %2").arg(key).arg(settings->intValue(key));
        if (session->callOutUserAgent() != value)
          why += QStringLiteral(" the session's call account is %1").arg(session->callOutUserAgent());
        if (!action->isChecked()) why += QStringLiteral(" no check mark once chosen");
        return why.trimmed();
      }
      case Effect::FilterBit: {
        const int bit = contactsFilterBit(*command);
        const bool was = session->displayModel().contactsDisplayMode().isBitOn(bit);
        action->trigger();
        program->menus().refresh();
        QString why;
        if (session->displayModel().contactsDisplayMode().isBitOn(bit) == was)
          why = QStringLiteral("the contact list's filter bit %1 did not change").arg(bit);
        else if (!action->isCheckable() || action->isChecked() == was)
          why = QStringLiteral("its mark does not follow the filter");
        if (session->displayModel().contactsDisplayMode().isBitOn(bit) != was) action->trigger();
        return why;
      }
      case Effect::NeedsCall:
      case Effect::QuitFlow:
        break;
    }
    return QString();
  }

  // A status entry of the tray chooses that status in the main window (an
  // entry that asks for a note opens its sheet).
  QString checkStatusEntry(QAction* action, const ItemPath& path) {
    if (!action->isEnabled()) return QStringLiteral("disabled while logged in (an entry of no command: always enabled)");
    MainWindowController* main = mainWindow();
    StatusMenuController* status = main ? main->findChild<StatusMenuController*>() : nullptr;
    if (!status || !status->attachedMenu()->actions().contains(action))
      return QStringLiteral("an item of no command that is no status entry (%1)").arg(path.text());
    const int index = action->data().toInt();
    action->trigger();
    const bool done = processEventsUntil(
        [&] {
          return status->statusPopup()->currentData().toInt() == index ||
                 (status->customSheet() && status->customSheet()->isVisible());
        },
        kEffectDeadline);
    if (!done) return QStringLiteral("the main window's status did not follow");
    if (!action->isChecked() && !(status->customSheet() && status->customSheet()->isVisible()))
      return QStringLiteral("the entry carries no check mark once chosen");
    return QString();
  }

  QMap<QString, QString> noMenuBar;  // class: the item that opened it
};

// Each menu open (its rules run as it shows), saved as a picture.
TEST_F(ProgramMenus, EachMenuOpenLoggedIn) {
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  ASSERT_NO_FATAL_FAILURE(freshState());
  MainWindowController* main = mainWindow();
  screenshots::save(main, kGroup, QStringLiteral("main-window"));
  std::vector<QMenu*> menus(program->menus().menus().begin(), program->menus().menus().end());
  menus.push_back(program->menus().systemMenu());
  int shown = 0;
  for (QMenu* menu : menus) {
    const bool tray = menu == program->menus().systemMenu();
    const QString name = tray ? QStringLiteral("tray") : plain(menu->title()).toLower();
    menu->popup(main->geometry().topLeft() + QPoint(20, 20));
    if (QTest::qWaitForWindowExposed(menu)) {
      ++shown;
      screenshots::save(menu, kGroup, QStringLiteral("menu-%1").arg(name));
    }
    // Its submenus beside it (the account menu's outgoing call account, the tray's calls and status).
    for (QAction* a : menu->actions()) {
      QMenu* sub = a->menu();
      if (!sub || sub->isEmpty()) continue;
      sub->popup(menu->geometry().topRight());
      if (QTest::qWaitForWindowExposed(sub))
        screenshots::save(sub, kGroup, QStringLiteral("menu-%1-%2").arg(name, plain(sub->title()).toLower()));
      sub->hide();
    }
    menu->hide();
  }
  EXPECT_EQ(shown, int(menus.size()));
  // The main window carries the application's menus.
  const QMenuBar* bar = main->findChild<QMenuBar*>();
  EXPECT_TRUE(bar && bar->actions().contains(program->menus().menus().value(0)->menuAction()))
      << "the main window has no menu bar with the application's menus";
}

TEST_F(ProgramMenus, EveryItemDoesWhatItMustLoggedIn) {
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  ASSERT_NO_FATAL_FAILURE(freshState());
  const std::vector<ItemPath> items = allItems();
  // The account menu's dual-login items are among them.
  bool dualLogin = false;
  for (const ItemPath& p : items)
    if (QAction* a = resolve(p); a && program->menus().dualLoginActions().contains(a)) dualLogin = true;
  EXPECT_TRUE(dualLogin) << "no dual-login item in the account menu";

  QStringList failures;
  QStringList report;
  for (const ItemPath& path : items) {
    ASSERT_NO_FATAL_FAILURE(freshState()) << "before " << path.text().toStdString();
    const QString why = check(path);
    report << QStringLiteral("%1 %2%3").arg(why.isEmpty() ? QStringLiteral("ok  ") : QStringLiteral("FAIL"), path.text(),
                                            why.isEmpty() ? QString() : QStringLiteral(": ") + why);
    std::cout << report.constLast().toStdString() << std::endl;
    if (!why.isEmpty()) failures << path.text() + QStringLiteral(": ") + why;
  }
  EXPECT_TRUE(failures.isEmpty()) << failures.size() << " of " << items.size() << " items failed:\n  "
                                  << failures.join("\n  ").toStdString();
  QStringList bars;
  for (auto it = noMenuBar.cbegin(); it != noMenuBar.cend(); ++it) bars << it.key() + " (from " + it.value() + ")";
  EXPECT_TRUE(bars.isEmpty()) << "windows without the application's menu bar or keys:\n  " << bars.join("\n  ").toStdString();
}

// With a secondary account (carol at kamailio's second realm) the account
// menu offers the outgoing call account instead of the set-up item.
TEST_F(ProgramMenus, TheOutgoingCallAccountItemsWithASecondaryAccount) {
  program->start();
  LoginWindowController& login = loginWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
  const auto second = servers->secondAccount();
  login.secondaryBox()->click();
  SecondaryAccountSheet* sheet = login.secondarySheet();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  sheet->serverField()->setText(QString::fromStdString(servers->secondRealm()));
  sheet->nameField()->setText(QString::fromStdString(second.user));
  sheet->passwordField()->setText(QString::fromStdString(second.password));
  sheet->acceptButton()->click();
  ASSERT_NO_FATAL_FAILURE(logInAgainAtTheLoginWindow());
  ASSERT_EQ(session->secondaryUserName().value_or(QString()), QString::fromStdString(second.user));

  QMenu* account = program->menus().accountMenu();
  std::vector<ItemPath> items;
  collect(account, ItemPath{false, {account->title()}}, items);
  QStringList failures;
  int callAccountItems = 0;
  for (const ItemPath& path : items) {
    QAction* a = resolve(path);
    const std::optional<MenuCommand> c = a ? commandOf(a) : std::nullopt;
    if (!c) continue;
    if (*c == MenuCommand::ConfigureDualLogin) {
      failures << path.text() + ": the set-up item shows with a secondary account";
      continue;
    }
    if (*c != MenuCommand::CallAccountPrimary && *c != MenuCommand::CallAccountSecondary &&
        *c != MenuCommand::CallAccountPrompt)
      continue;
    ++callAccountItems;
    ASSERT_NO_FATAL_FAILURE(freshState());
    const QString why = check(path);
    std::cout << (why.isEmpty() ? "ok   " : "FAIL ") << path.text().toStdString()
              << (why.isEmpty() ? std::string() : ": " + why.toStdString()) << std::endl;
    if (!why.isEmpty()) failures << path.text() + ": " + why;
  }
  EXPECT_EQ(callAccountItems, 3) << "the Outgoing Call Account submenu's three entries";
  const ItemPath outgoing{false, {account->title(), QStringLiteral("Outgoing Call Account")}};
  if (resolve(outgoing)) {
    account->popup(mainWindow()->geometry().topLeft() + QPoint(20, 20));
    if (QTest::qWaitForWindowExposed(account)) screenshots::save(account, kGroup, QStringLiteral("menu-account-secondary"));
    // The menu rebuilds its account items as it opens: the item is looked up again.
    QAction* sub = resolve(outgoing);
    ASSERT_NE(sub, nullptr);
    sub->menu()->popup(account->geometry().topRight());
    if (QTest::qWaitForWindowExposed(sub->menu()))
      screenshots::save(sub->menu(), kGroup, QStringLiteral("menu-account-outgoing-call-account"));
    sub->menu()->hide();
    account->hide();
  } else {
    QStringList titles;
    for (const QAction* a : account->actions()) titles << (a->isSeparator() ? QStringLiteral("-") : plain(a->text()));
    failures << QStringLiteral("Account: no \"Outgoing Call Account\" item; the menu holds: ") + titles.join(" | ");
  }
  EXPECT_TRUE(failures.isEmpty()) << failures.join("\n  ").toStdString();
}

}  // namespace
}  // namespace velto::programtest
