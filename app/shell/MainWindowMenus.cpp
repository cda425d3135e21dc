#include "app/shell/MainWindowMenus.h"

#include <QCloseEvent>
#include <QMenu>
#include <QPointer>

#include "app/calls/RecentNumbersMenu.h"
#include "app/core/services/CLogger.h"
#include "app/core/calls/CallListModel.h"
#include "app/core/session/LoginSession.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/AppController.h"
#include "app/shell/AppMenus.h"

namespace velto {

namespace {

// The window's close button (or Ctrl+W) while logged in: the session goes on
// behind the tray's icon, or, without one, the program quits as Ctrl+Q does
// (the agents shut down, the session ends) rather than dropping it.
class MainWindowCloseWatch : public QObject {
 public:
  MainWindowCloseWatch(MainWindowController& window, AppController& controller, LoginSession& session, AppMenus* menus)
      : QObject(&window), mController(&controller), mSession(session), mMenus(menus) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close || !mController || mController->quitting() || !mSession.isLoggedIn())
      return QObject::eventFilter(watched, event);
    if (mMenus && mMenus->tray().statusItem()) return QObject::eventFilter(watched, event);
    CLogger::Log(QStringLiteral("Main window closed without a tray: quitting"));
    // After the close has run: the quit may end the session and the window.
    QPointer<AppController> controller = mController;
    QMetaObject::invokeMethod(
        mController.data(), [controller] { if (controller) controller->requestQuit(); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<AppController> mController;
  LoginSession& mSession;
  QPointer<AppMenus> mMenus;
};

MainWindowController::CallMenuItem callItem(MenuCommand command) {
  switch (command) {
    case MenuCommand::RecordCall:
      return MainWindowController::CallMenuItem::Record;
    case MenuCommand::HoldCall:
      return MainWindowController::CallMenuItem::Hold;
    default:
      return MainWindowController::CallMenuItem::Mute;
  }
}

}  // namespace

void wireMainWindowMenus(MainWindowController& window, AppController& controller, LoginSession& session,
                         AppMenus* menus) {
  using C = MenuCommand;
  MainWindowController* w = &window;
  controller.setMenuTarget(C::LoginAgain, w, [w] { w->loginAgain(); });
  controller.setMenuTarget(C::HangUp, w, [w] { w->hangUp(); });
  controller.setMenuTarget(C::RecordCall, w, [w] { w->recordCall(); });
  controller.setMenuTarget(C::HoldCall, w, [w] { w->holdCall(); });
  controller.setMenuTarget(C::MuteCall, w, [w] { w->muteCall(); });
  controller.setCallItemValidator(w, [w](C command) {
    if (command != C::RecordCall && command != C::HoldCall && command != C::MuteCall) return false;
    return w->validateMenuItem(callItem(command)).enabled;
  });
  new MainWindowCloseWatch(window, controller, session, menus);
  if (!menus) return;

  // The tray's recent numbers, rebuilt with the call lists; a choice brings
  // the window up and calls on the primary account.
  QPointer<QMenu> calls = menus->systemCallsMenu();
  QPointer<AppMenus> owner = menus;
  auto fill = [w, calls, owner, &session] {
    if (!calls || !session.isLoggedIn()) return;
    RecentNumbersMenu::fill(*calls,
                            RecentNumbersMenu::items(session.dialedCallListModel().items(),
                                                     session.missedCallListModel().items()),
                            [window = QPointer<MainWindowController>(w)](const QString& address) {
                              if (!window) return;
                              window->showWindow();
                              CallRequest request;
                              request.number = address;
                              request.userAgentId = 0;
                              window->callNumber(request);
                            });
    if (owner) owner->refresh();
  };
  QObject::connect(&session, &LoginSession::callListChanged, w, fill);
  fill();
}

}  // namespace velto
