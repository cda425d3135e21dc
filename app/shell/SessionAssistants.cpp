#include "app/shell/SessionAssistants.h"

#include "app/assistants/AddressBookFiles.h"
#include "app/assistants/FindFriendsWindowController.h"
#include "app/assistants/GettingStartedWindowController.h"
#include "app/core/ContactListModel.h"
#include "app/core/LoginSession.h"
#include "app/core/SafeOpener.h"
#include "app/core/SessionRequests.h"
#include "app/core/SessionWindows.h"
#include "app/desktop/Settings.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/AppController.h"

namespace velto {

QString SessionAssistants::firstLoginKey(const QString& sipUserName) {
  return QStringLiteral("gettingStartedShown ") + sipUserName;
}

SessionAssistants::SessionAssistants(Parts parts, QObject* parent)
    : QObject(parent), mParts(std::move(parts)), mAddressBook(std::make_unique<AddressBookFiles>()) {
  if (MainWindowController* main = mParts.mainWindow) {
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

void SessionAssistants::showAtLogin() {
  Settings* settings = mParts.settings;
  if (!settings) return;
  if (!settings->boolValue(QStringLiteral("showFindFriends"))) showFindFriends();
  const QString user = mParts.session ? mParts.session->sipUserName().value_or(QString()) : QString();
  if (user.isEmpty() || settings->boolValue(firstLoginKey(user))) return;
  if (!GettingStartedWindowController::showsAtFirstLogin(*settings)) return;
  settings->setBool(firstLoginKey(user), true);
  showGettingStarted();
}

void SessionAssistants::performTarget(int command) {
  if (mParts.controller) mParts.controller->performMenuTarget(static_cast<MenuCommand>(command));
}

void SessionAssistants::makeTestCall() {
  MainWindowController* window = mParts.mainWindow;
  if (!window) return;
  window->showWindow();
  window->callNumber(CallRequest{QStringLiteral("echo"), std::nullopt, false, 0, false});
}

FindFriendsWindowController* SessionAssistants::showFindFriends() {
  if (!mFindFriends) {
    FindFriendsWindowController::Parts parts;
    parts.findFriends = mParts.findFriends;
    parts.events = mParts.events;
    parts.facade = mParts.facade;
    parts.preferences = mParts.preferences;
    parts.settings = mParts.settings;
    parts.processName = mParts.processName;
    LoginSession* session = mParts.session;
    parts.contactIds = [session] {
      QStringList ids;
      if (session)
        for (const ContactEntry& entry : session->contactModel().contacts()) ids.append(entry.jabberId);
      return ids;
    };
    SessionRequests* requests = mParts.requests;
    parts.addContact = [requests](const QString& id, const QStringList& groups, QObject* receiver,
                                  std::function<void(bool, const QString&)> done) {
      if (requests) requests->addContact(id, std::nullopt, groups, false, receiver, std::move(done));
    };
    parts.session = session;
    parts.editProfile = [this] { performTarget(int(MenuCommand::MyProfile)); };
    SafeOpener* opener = mParts.opener;
    parts.purchaseCallOutCredit = [session, opener] {
      if (session && opener && session->buyCallOutURL()) opener->open(*session->buyCallOutURL());
    };
    parts.makeTestCall = [this] { makeTestCall(); };
    AddressBookFiles* book = mAddressBook.get();
    parts.addressBookPeople = [book] { return book->people(); };
    QPointer<MainWindowController> main = mParts.mainWindow;
    // The main window's own road to a profile window.
    parts.viewProfile = [main](const QString& id) {
      if (main) emit main->viewProfileRequested(id);
    };
    mFindFriends = new FindFriendsWindowController(std::move(parts));
    connect(mFindFriends, &FindFriendsWindowController::addressBookRequested, this, [this] {
      QWidget* parent = mFindFriends;
      const QStringList paths = mPickFiles ? mPickFiles(parent) : AddressBookFiles::pickFiles(parent);
      if (!paths.isEmpty()) mAddressBook->addFiles(paths);
    });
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
    QPointer<MainWindowController> main = mParts.mainWindow;
    parts.importContacts = [main] {
      if (main) main->showImportAssistant();
    };
    parts.search = [this] { performTarget(int(MenuCommand::SearchMember)); };
    parts.editProfile = [this] { performTarget(int(MenuCommand::MyProfile)); };
    LoginSession* session = mParts.session;
    parts.session = session;
    parts.makeTestCall = [this] { makeTestCall(); };
    mGettingStarted = new GettingStartedWindowController(std::move(parts));
    mGettingStarted->setAttribute(Qt::WA_DeleteOnClose);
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
    parts.preferences = mParts.preferences;
    parts.processName = mParts.processName;
    parts.pickFiles = mPickFiles;
    QPointer<MainWindowController> main = mParts.mainWindow;
    parts.viewProfile = [main](const QString& id) {
      if (main) emit main->viewProfileRequested(id);
    };
    mImportAssistant = new ImportAssistantWindowController(std::move(parts));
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
    parts.addressBook = mAddressBook.get();
    parts.preferences = mParts.preferences;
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
