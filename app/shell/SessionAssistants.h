#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "app/assistants/FindFriendsWindowController.h"
#include "app/assistants/GettingStartedWindowController.h"
#include "app/assistants/ImportAssistantWindowController.h"
#include "app/assistants/TellFriendsWindowController.h"
#include "app/shell/AppController.h"

namespace velto {

class AddressBookFiles;
class AppEvents;
class FindFriends;
class LoginSession;
class MainWindowController;
class SafeOpener;
class SessionRequests;
class SessionWindows;
class Settings;
class SpellChecking;

// One login's assistants: the find-friends wizard (the File menu's "Find
// Friends…") and the getting-started window (the Help menu's "Getting
// Started"), each made on first use and deleted at the session's end or when
// closed. At the login, when asked: the wizard unless "showFindFriends" is
// YES, and the getting-started window at the account's first login (marked
// under "gettingStartedShown <SIP name>") unless "showGettingStarted" is YES.
// Their next steps go to the main window and to the other windows' menu
// targets. Main thread only; made at the session's begin, after the main
// window, and gone at its end.
class SessionAssistants : public QObject {
  Q_OBJECT

 public:
  struct Parts {
    QPointer<AppController> controller;  // may be absent (no menu targets)
    MainWindowController* mainWindow = nullptr;
    FindFriends* findFriends = nullptr;
    AppEvents* events = nullptr;
    Settings* settings = nullptr;
    LoginSession* session = nullptr;
    SessionRequests* requests = nullptr;
    SafeOpener* opener = nullptr;
    SessionWindows* windows = nullptr;
    SpellChecking* spelling = nullptr;  // the invitation text's
    QString processName = QStringLiteral("Velto5");
  };

  static QString firstLoginKey(const QString& sipUserName);

  explicit SessionAssistants(Parts parts, QObject* parent = nullptr);
  ~SessionAssistants() override;

  // The login's own showing of the two.
  void showAtLogin();
  FindFriendsWindowController* showFindFriends();
  GettingStartedWindowController* showGettingStarted();
  FindFriendsWindowController* findFriendsWindow() const { return mFindFriends; }
  GettingStartedWindowController* gettingStartedWindow() const { return mGettingStarted; }
  // The import assistant and the tell-friends window; the main window asks
  // for the own e-mail address first and then signals for them.
  ImportAssistantWindowController* showImportAssistant();
  TellFriendsWindowController* showTellFriends();
  ImportAssistantWindowController* importAssistantWindow() const { return mImportAssistant; }
  TellFriendsWindowController* tellFriendsWindow() const { return mTellFriends; }
  // The login's address book (the vCard files the user picked).
  AddressBookFiles* addressBook() const { return mAddressBook.get(); }
  // The file dialog the address-book buttons open (tests give their own).
  void setFilePicker(std::function<QStringList(QWidget*)> picker) { mPickFiles = std::move(picker); }

 private:
  void performTarget(int command);
  void makeTestCall();
  void viewProfile(const QString& jabberId);

  Parts mParts;
  QPointer<MainWindowController> mMainWindow;  // the windows' next steps may come after it went
  QPointer<FindFriendsWindowController> mFindFriends;
  QPointer<GettingStartedWindowController> mGettingStarted;
  std::unique_ptr<AddressBookFiles> mAddressBook;
  QPointer<ImportAssistantWindowController> mImportAssistant;
  QPointer<TellFriendsWindowController> mTellFriends;
  std::function<QStringList(QWidget*)> mPickFiles;
};

}  // namespace velto
