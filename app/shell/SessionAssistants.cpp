/*
 * Makes and shows a login's assistant windows on demand and routes what the user asks in them.
 * Each show function builds its window if there is none, registers it with the session's windows,
 * then brings it up, so repeated calls reuse one window. Three of the four work on a single
 * address book owned here, so they draw on the same picked files. Steps outside the assistants go
 * to the main window or through the controller's menu targets.
 */
#include "app/shell/SessionAssistants.h"

#include "app/assistants/AddressBookFiles.h"
#include "app/assistants/FindFriendsWindowController.h"
#include "app/assistants/GettingStartedWindowController.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/lifecycle/SessionWindows.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/AppController.h"

namespace velto {

// The SIP name is part of the key, so each account on the same settings has its own first login.
QString SessionAssistants::firstLoginKey(const QString& sipUserName) {
  return QString::fromLatin1(keys::kGettingStartedShownPrefix) + sipUserName;
}

// mMainWindow is read from mParts, not from the parameter, which has been moved from by then. This
// relies on mParts being declared before it.
SessionAssistants::SessionAssistants(Parts parts, QObject* parent)
    : QObject(parent),
      mParts(std::move(parts)),
      mMainWindow(mParts.mainWindow),
      mAddressBook(std::make_unique<AddressBookFiles>()) {
  if (MainWindowController* main = mParts.mainWindow) {
    // The second half of the menu's road: the Import Assistant item calls the main window, which
    // signals back here once it is ready, and only then is the assistant shown. Inviting a friend
    // goes the same way.
    connect(main, &MainWindowController::importAssistantRequested, this, [this] { showImportAssistant(); });
    connect(main, &MainWindowController::inviteFriendRequested, this, [this] { showTellFriends(); });
  }
  if (AppController* controller = mParts.controller) {
    // The main window's life is the login's: the targets go with it.
    controller->setMenuTarget(MenuCommand::FindFriends, mParts.mainWindow, [this] { showFindFriends(); });
    controller->setMenuTarget(MenuCommand::GettingStarted, mParts.mainWindow, [this] { showGettingStarted(); });
    // Through the main window: it asks for the own e-mail address first.
    if (MainWindowController* main = mParts.mainWindow) {
      controller->setMenuTarget(MenuCommand::ImportAssistant, main, [main] { main->showImportAssistant(); });
      controller->setMenuTarget(MenuCommand::InviteFriend, main, [main] { main->inviteFriend(); });
    }
  }
}

// The targets go first: two of them capture this object but are tied to the main window, which may
// live longer. The windows follow while mAddressBook still exists, since they hold plain pointers
// to it. A window already gone leaves a null QPointer, and deleting null does nothing.
SessionAssistants::~SessionAssistants() {
  if (mParts.controller) {
    mParts.controller->clearMenuTarget(MenuCommand::FindFriends);
    mParts.controller->clearMenuTarget(MenuCommand::GettingStarted);
    mParts.controller->clearMenuTarget(MenuCommand::ImportAssistant);
    mParts.controller->clearMenuTarget(MenuCommand::InviteFriend);
  }
  delete mFindFriends.data();
  delete mGettingStarted.data();
  delete mImportAssistant.data();
  delete mTellFriends.data();
}

// The two windows are decided separately, so one login may show both, one or neither.
void SessionAssistants::showAtLogin() {
  Settings* settings = mParts.settings;
  if (!settings) return;
  if (!settings->boolValue(keys::kShowFindFriends)) showFindFriends();
  // No session, or a session without a SIP name, gives an empty string, and then there is no
  // account to mark.
  const QString user = mParts.session ? mParts.session->sipUserName().value_or(QString()) : QString();
  if (user.isEmpty() || settings->boolValue(firstLoginKey(user))) return;
  if (!GettingStartedWindowController::showsAtFirstLogin(*settings)) return;
  // Marked only when the window is about to show. If showsAtFirstLogin refuses, the key stays
  // unset and a later login can still show it.
  settings->setBool(firstLoginKey(user), true);
  showGettingStarted();
}

// Lets an assistant reach a window it doesn't know, such as the profile editor, through whoever
// registered the command. Without a controller nothing happens.
void SessionAssistants::performTarget(int command) {
  if (mParts.controller) mParts.controller->performMenuTarget(static_cast<MenuCommand>(command));
}

// The main window's own road to a profile window.
void SessionAssistants::viewProfile(const QString& jabberId) {
  if (mMainWindow) emit mMainWindow->viewProfileRequested(jabberId);
}

void SessionAssistants::makeTestCall() {
  MainWindowController* window = mParts.mainWindow;
  if (!window) return;
  window->showWindow();
  window->callNumber(CallRequest{.number = QStringLiteral("echo")});
}

FindFriendsWindowController* SessionAssistants::showFindFriends() {
  // The QPointer turns null when the window is deleted, so the next call builds a new one.
  if (!mFindFriends) {
    FindFriendsWindowController::Parts parts;
    parts.findFriends = mParts.findFriends;
    parts.events = mParts.events;
    parts.settings = mParts.settings;
    parts.processName = mParts.processName;
    LoginSession* session = mParts.session;
    if (session) parts.contacts = &session->contactModel();
    parts.requests = mParts.requests;
    parts.session = session;
    AddressBookFiles* book = mAddressBook.get();
    // Asks the book at each call, so files added while the wizard is open are found too.
    parts.addressBookPeople = [book] { return book->people(); };
    mFindFriends = new FindFriendsWindowController(std::move(parts));
    connect(mFindFriends, &FindFriendsWindowController::addressBookRequested, this, [this] {
      QWidget* parent = mFindFriends;
      // The picker is looked up at the press, so one set after the wizard was made still counts.
      // An empty list, as from a cancelled dialog, adds nothing.
      const QStringList paths = mPickFiles ? mPickFiles(parent) : AddressBookFiles::pickFiles(parent);
      if (!paths.isEmpty()) mAddressBook->addFiles(paths);
    });
    connect(mFindFriends, &FindFriendsWindowController::editProfileRequested, this,
            [this] { performTarget(int(MenuCommand::MyProfile)); });
    connect(mFindFriends, &FindFriendsWindowController::purchaseCallOutCreditRequested, this, [this] {
      LoginSession* session = mParts.session;
      // The address is optional and is asked for at the press; without it, or without an opener,
      // the button has no effect.
      if (session && mParts.opener && session->buyCallOutURL()) mParts.opener->open(*session->buyCallOutURL());
    });
    connect(mFindFriends, &FindFriendsWindowController::testCallRequested, this, &SessionAssistants::makeTestCall);
    connect(mFindFriends, &FindFriendsWindowController::viewProfileRequested, this, &SessionAssistants::viewProfile);
    // Registered inside the creation branch, so a window shown twice is registered once.
    if (mParts.windows) mParts.windows->registerWindow(mFindFriends);
  }
  mFindFriends->showWindow();
  return mFindFriends;
}

GettingStartedWindowController* SessionAssistants::showGettingStarted() {
  if (!mGettingStarted) {
    GettingStartedWindowController::Parts parts;
    parts.settings = mParts.settings;
    parts.processName = mParts.processName;
    parts.session = mParts.session;
    mGettingStarted = new GettingStartedWindowController(std::move(parts));
    // Closing deletes the window and clears the QPointer, so opening it again starts with a fresh
    // one.
    mGettingStarted->setAttribute(Qt::WA_DeleteOnClose);
    connect(mGettingStarted, &GettingStartedWindowController::importContactsRequested, this, [this] {
      // Goes by the main window rather than straight to showImportAssistant() here, so the
      // question for the own e-mail address isn't skipped.
      if (mMainWindow) mMainWindow->showImportAssistant();
    });
    connect(mGettingStarted, &GettingStartedWindowController::searchRequested, this,
            [this] { performTarget(int(MenuCommand::SearchMember)); });
    connect(mGettingStarted, &GettingStartedWindowController::editProfileRequested, this,
            [this] { performTarget(int(MenuCommand::MyProfile)); });
    connect(mGettingStarted, &GettingStartedWindowController::testCallRequested, this,
            &SessionAssistants::makeTestCall);
    if (mParts.windows) mParts.windows->registerWindow(mGettingStarted);
  }
  mGettingStarted->showWindow();
  return mGettingStarted;
}

ImportAssistantWindowController* SessionAssistants::showImportAssistant() {
  if (!mImportAssistant) {
    ImportAssistantWindowController::Parts parts;
    parts.session = mParts.session;
    parts.requests = mParts.requests;
    parts.addressBook = mAddressBook.get();
    parts.settings = mParts.settings;
    parts.processName = mParts.processName;
    // The picker is copied when the window is made, unlike in the find-friends wizard. A
    // setFilePicker() call after that reaches only a later window; the tell-friends window does
    // the same.
    parts.pickFiles = mPickFiles;
    mImportAssistant = new ImportAssistantWindowController(std::move(parts));
    connect(mImportAssistant, &ImportAssistantWindowController::viewProfileRequested, this,
            &SessionAssistants::viewProfile);
    if (mParts.windows) mParts.windows->registerWindow(mImportAssistant);
  }
  mImportAssistant->showWindow();
  return mImportAssistant;
}

TellFriendsWindowController* SessionAssistants::showTellFriends() {
  if (!mTellFriends) {
    TellFriendsWindowController::Parts parts;
    parts.session = mParts.session;
    parts.requests = mParts.requests;
    // The same book as the import assistant's, so files picked there are available for invitations
    // as well.
    parts.addressBook = mAddressBook.get();
    parts.settings = mParts.settings;
    parts.processName = mParts.processName;
    parts.pickFiles = mPickFiles;
    parts.spelling = mParts.spelling;
    mTellFriends = new TellFriendsWindowController(std::move(parts));
    if (mParts.windows) mParts.windows->registerWindow(mTellFriends);
  }
  mTellFriends->showWindow();
  return mTellFriends;
}

}  // namespace velto
