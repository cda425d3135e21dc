// The main window's outline roster: made on first use over the session's
// contact list, its requests joined to the window's own; the roster window
// holds a second one.
#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QMenu>
#include <QStackedWidget>
#include <QToolButton>

#include "app/core/session/ContactListModel.h"
#include "app/core/session/LoginSession.h"
#include "app/core/rules/RosterModel.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/RosterViewController.h"
#include "app/mainwindow/RosterWindowController.h"
#include "app/core/services/Settings.h"

namespace velto {

// Serves both places a roster appears, the window's view stack and the separate roster window, so
// the two behave alike. Requests that need no work here are passed on signal to signal; the rest
// go through a lambda into this window's own methods. With a null parent the caller has to give
// the view an owner.
RosterViewController* MainWindowController::makeRosterView(QWidget* parent) {
  auto* view = new RosterViewController(session().contactModel(), contacts(), session(), mParts.program, settings(),
                              mParts.processName, parent);
  connect(view, &RosterViewController::chatRequested, this, &MainWindowController::chatRequested);
  connect(view, &RosterViewController::viewProfileRequested, this, &MainWindowController::viewProfileRequested);
  connect(view, &RosterViewController::visibleContactsChanged, this, &MainWindowController::visibleContactsChanged);
  // Only a number arrives, so the other fields keep their defaults: no subject, no voicemail, user
  // agent 0. callNumber may still refuse the call, and its result is dropped here.
  connect(view, &RosterViewController::callRequested, this, [this](const QString& number) {
    CallRequest request;
    request.number = number;
    callNumber(request);
  });
  connect(view, &RosterViewController::contactCallRequested, this,
          [this](const QString& number, bool toVoicemail, bool fromPrimaryAgent) {
            // Designated initializers must follow the field order of CallRequest. The user agent
            // is chosen when the request comes, not when the view is made: 0 for the primary one,
            // else what the session names at that moment.
            callNumber(CallRequest{.number = number,
                                   .directToVoicemail = toVoicemail,
                                   .userAgentId = fromPrimaryAgent ? 0 : session().callOutUserAgent()});
          });
  connect(view, &RosterViewController::groupChatInviteRequested, this, &MainWindowController::groupChatInviteRequested);
  // Only the chat is known here, so a file has to be chosen first; fileSendRequested below goes
  // straight on to the transfer.
  connect(view, &RosterViewController::sendFileRequested, this, [this](const QString& chatId) { chooseFileFor(chatId); });
  connect(view, &RosterViewController::contactMoveRequested, this, &MainWindowController::contactGroupsChangeRequested);
  connect(view, &RosterViewController::fileSendRequested, this, &MainWindowController::fileTransferRequested);
  connect(view, &RosterViewController::dropRefused, this,
          [this](const QString& reason) { openSheet(tr("The file cannot be sent"), reason, false, {}); });
  return view;
}

// The roster joins the stack behind whatever it already holds and is shown by pointer, so it needs
// no number in the View enum.
void MainWindowController::switchToRosterView() {
  if (!mRoster) {
    mRoster = makeRosterView(mStack);
    mStack->addWidget(mRoster);
  }
  // None of the five views is the one shown.
  if (QAbstractButton* shown = mSwitcher->checkedButton()) {
    // An exclusive group does not let its checked button be unchecked, so the rule is lifted for
    // that one step. Without this the last view's button would stay lit beside the roster.
    mSwitcher->setExclusive(false);
    shown->setChecked(false);
    mSwitcher->setExclusive(true);
  }
  mStack->setCurrentWidget(mRoster);
}

RosterWindowController* MainWindowController::openRosterWindow() {
  // The guarded pointer turns null if the window is destroyed, so a later call builds a new one.
  if (!mRosterWindow) {
    // A window of the session: it goes with the main window.
    mRosterWindow = new RosterWindowController(makeRosterView(nullptr), settings(), this);
    mRosterWindow->setWindowFlag(Qt::Window);
    // Closing only hides the window; the next call shows the same one with its view.
    mRosterWindow->setAttribute(Qt::WA_DeleteOnClose, false);
  }
  mRosterWindow->show();
  mRosterWindow->raise();
  mRosterWindow->activateWindow();
  return mRosterWindow;
}

RosterWindowController* MainWindowController::rosterWindow() const { return mRosterWindow.data(); }

// The bar must already have a box layout, as the cast below is unchecked.
void MainWindowController::buildRosterButton(QWidget* bar) {
  auto* button = new QToolButton(bar);
  button->setObjectName(QStringLiteral("rosterButton"));
  // Narrow, so the switcher keeps the window's width: an arrow opening the
  // roster's menu (the view itself is also Ctrl+6).
  button->setArrowType(Qt::DownArrow);
  button->setAccessibleName(tr("Roster"));
  button->setToolTip(tr("Roster"));
  button->setFocusPolicy(Qt::TabFocus);
  button->setPopupMode(QToolButton::InstantPopup);
  button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  static_cast<QBoxLayout*>(bar->layout())->addWidget(button);

  mRosterMenu = new QMenu(button);
  mRosterMenu->setObjectName(QStringLiteral("rosterMenu"));
  QAction* show = mRosterMenu->addAction(tr("Show Roster"), this, [this] { switchToRosterView(); });
  show->setObjectName(QStringLiteral("showRosterAction"));
  show->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_6));
  show->setShortcutContext(Qt::WindowShortcut);
  // Also added to the main window, so the shortcut does not depend on the menu being open.
  addAction(show);
  QAction* window = mRosterMenu->addAction(tr("Roster Window"), this, [this] { openRosterWindow(); });
  window->setObjectName(QStringLiteral("rosterWindowAction"));
  mRosterMenu->addSeparator();
  // The settings are written once; every open roster follows their changed(key).
  const auto toggle = [this](const QString& title, const char* key, const char* name) {
    QAction* action = mRosterMenu->addAction(title);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(true);
    // Read again at each opening, as the setting can change elsewhere; an unset key counts as on.
    connect(mRosterMenu, &QMenu::aboutToShow, action, [this, action, key] {
      action->setChecked(settings().boolValue(key, true));
    });
    // triggered comes from the user's choice, not from setChecked, so refreshing the tick writes
    // nothing back. With an unset key the item starts ticked, and the first click stores false.
    connect(action, &QAction::triggered, this, [this, key](bool on) { settings().setBool(key, on); });
    action->setChecked(settings().boolValue(key, true));
  };
  toggle(tr("Show Offline Contacts"), RosterModel::kShowOfflineKey, "showOfflineContactsAction");
  toggle(tr("Group Contacts"), RosterModel::kGroupContactsKey, "groupContactsAction");
  button->setMenu(mRosterMenu);
}

}  // namespace velto
