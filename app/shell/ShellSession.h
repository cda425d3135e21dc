#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "app/account/LoginWindowController.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/core/bridge/EngineFacade.h"
#include "app/core/session/Notifier.h"
#include "app/core/session/ProgramState.h"
#include "app/desktop/Autostart.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/prefs/PreferencesWindowController.h"
#include "app/shell/AppController.h"

namespace velto {

class AccountKeychain;
class HistoryStore;
class HistoryWindowController;
class SessionSms;
class TranscriptProfile;
class AppEvents;
class SpellChecking;
class AppMenus;
class FileTransfers;
class SessionFileWindows;
class SessionGroupChats;
class FindFriends;
class MusicPlayer;
class CallSession;
class LogindIdle;
class SystemIdleInhibitor;
class IdleInhibitor;
class NetworkIconFetcher;
class DockController;
class ChangePasswordWindowController;
class BlockedCallersWindowController;
class AlertsWindowController;
class EditProfileWindowController;
class AddContactWindowController;
class SearchWindowController;
class ContactServices;
class CoreLoginActions;
class CoreUserAgents;
class DesktopNotificationController;
class DesktopSounds;
class EngineNotificationHandlers;
class Keychain;
class LoginDataRetrieval;
class LoginSession;
class SIPController;
class SafeOpener;
class SessionAssistants;
class SessionVideoWindows;
class StatusMenuController;
class SessionRequests;
class SessionPrefsRequests;
class SessionAppRequests;
class Settings;
class UserAgentManager;
class VeltoCore;

// The service's place through the facade's process-wide operation; the
// reachability host goes with it. `applied` hears of each accepted place
// (the windows that reach the service themselves follow it).
class FacadeServiceEndpoint : public ServiceEndpoint {
 public:
  using Applied = std::function<void(const QString& host, const QString& caFile)>;
  FacadeServiceEndpoint(QString reachabilityHost, Applied applied)
      : mReachabilityHost(std::move(reachabilityHost)), mApplied(std::move(applied)) {}
  bool setServiceHost(const QString& host, const QString& caFile, QString* error) override;

 private:
  QString mReachabilityHost;
  Applied mApplied;
};

// The program's run: the engine's bridge (SIPController with its events),
// the user agents, the data chain, the session's requests and frame, the
// engine handlers, made once; the contact services made at each session's
// begin and gone at its end; the login window over all of it. The shell's
// main() and the window tests build the same object. It answers the main
// window's questions about the program (ProgramState). Main thread.
class ShellSession : public QObject, public ProgramState {
  Q_OBJECT

 public:
  struct Options {
    QString reachabilityHost;
    LoginWindowController::Options login;
    Autostart::Options autostart;
    QString soundsFolder;
    std::function<void(const std::optional<QString>&)> updateCrashUserName;
    // The assistants at each login (the find-friends wizard, the getting-
    // started window at an account's first login), as the program shows them.
    bool assistantsAtLogin = false;
    // The chat window's steady clock (milliseconds) for its typing timers;
    // empty: the process's own. Tests drive it.
    std::function<qint64()> chatClockMs;
    // Held while a call runs (borrowed; outlives the session); empty:
    // logind's idle block on the system bus.
    IdleInhibitor* idleInhibitor = nullptr;
  };

  ShellSession(Settings& settings, LoginSession& session,
               std::unique_ptr<EngineFacade> facade, std::shared_ptr<Keychain> keychain, SafeOpener& opener,
               Options options, QObject* parent = nullptr);
  ~ShellSession() override;

  // The controller's seams over this run's engine and agents; `exit` and
  // `confirm` are the caller's.
  AppController::Dependencies dependencies();
  // The controller's signals that reach the session (quit, login again, a
  // message asked for from outside).
  void attach(AppController& controller);
  // The login window when not logged in.
  void start();
  // Logs the user out: the session ends, the agents stop; once SIP slot 0
  // finished its clean-up the status is 0 and the login window is back.
  void logOut();

  // What the main window reads of the program.
  AgentsReport agents() const override;
  bool internetReachable() const override;
  bool incomingCallRinging() const override;
  bool callInProgress() const override;
  QList<rostermenu::OpenGroupChat> openGroupChats() const override;
  // The change-password window of this login (deleted at its end), made
  // with the name typed at login.
  ChangePasswordWindowController* openChangePasswordWindow();
  // The account windows of this login (each deleted at its end); null while
  // no session is open.
  BlockedCallersWindowController* openBlockedCallersWindow();
  AlertsWindowController* openAlertsWindow();
  EditProfileWindowController* openEditProfileWindow();
  AddContactWindowController* openAddContactWindow();
  // Preset from a chat id (a card, a search result).
  AddContactWindowController* openAddContactWindowForJabberId(const QString& jabberId);
  // The member search, searching `text` when it is not empty. Call on a
  // result goes out as the main window's callRequested.
  SearchWindowController* openSearchWindow(const QString& text = QString());
  // Ends the engine: stops the events, drains the runner, lets the facade go.
  bool cleanup(std::chrono::milliseconds deadline);

  SIPController& controller() { return *mController; }
  UserAgentManager& userAgents() { return *mAgents; }
  LoginDataRetrieval& retrieval() { return *mRetrieval; }
  SessionRequests& requests() { return *mRequests; }
  VeltoCore& core() { return *mCore; }
  LoginWindowController& loginWindow() { return *mLoginWindow; }
  ServiceEndpoint& endpoint() { return mEndpoint; }
  ContactServices* contactServices() { return mContacts.get(); }
  // The run's desktop services, and the login's transfers and find-friends
  // work (null while no session is open).
  DockController& unreadChats() { return *mUnreadChats; }
  MusicPlayer& musicPlayer() { return *mMusic; }
  AppEvents& appEvents() { return *mAppEvents; }
  // What the text fields' spell checking follows.
  SpellChecking& spelling() { return *mSpelling; }
  FileTransfers* fileTransfers() { return mTransfers.get(); }
  FindFriends* findFriends() { return mFindFriends.get(); }
  // The login's assistants (null while no session is open).
  SessionAssistants* assistants() { return mAssistants.get(); }
  SessionFileWindows* fileWindows() { return mFileWindows.get(); }
  SessionGroupChats* groupChats() { return mGroupChats.get(); }
  // The menus follow the session: the dual-login items and the tray's
  // submenus at its begin and end, the rules on the agents' state; the
  // unread chats reach the tray.
  void attachMenus(AppMenus& menus);
  // The main window of the running login (made at its begin, gone at its end).
  MainWindowController* mainWindow() const { return mMainWindow; }
  // The login's calls (null while no session is open).
  CallSession* calls() const { return mCalls.get(); }
  // logind's idle block the calls hold (none before the first login, nor
  // when the options gave another).
  LogindIdle* idleInhibitor() const;
  SessionVideoWindows* videoWindows() const { return mVideoWindows.get(); }
  EngineNotificationHandlers& handlers() { return *mHandlers; }
  // The chat window of the running login (made at its begin, gone at its end).
  TabbedChatWindowController* chatWindow() const { return mChatWindow; }
  // The chat history browser of this login (made on first use; the menu's "Chat History").
  HistoryWindowController* openHistoryWindow();
  SessionSms* sms() const { return mSms.get(); }
  // The transcripts' browser profile (none before the first chat window).
  TranscriptProfile* transcripts() const { return mTranscripts.get(); }
  UserAgentControl& userAgentControl();
  // The preferences window, made on first use and kept until the run ends;
  // shown on a pane (by English key) and sub-pane when one is named. The
  // menu's Preferences command (Ctrl+,) reaches it once attach() ran.
  PreferencesWindowController& preferencesWindow();
  void showPreferences(const QString& pane = QString(), int subPane = 0);
  // The quit's first step: the preferences and call windows close.
  void closeWindowsBeforeQuit();

 signals:
  // The login window was cancelled while no session runs: the program ends.
  void quitRequested();

 private:
  void sessionBegan();
  void readVideoCamera();
  // The engine's settings, one lane for the panes, the login's push and the launch.
  SessionPrefsRequests& prefsRequests();
  void pushStoredAudioSettings();
  void sessionEnded();
  void sipCleanupDone();
  void serviceApplied(const QString& host, const QString& caFile);
  void openMainWindow();
  void openAssistants();
  AddContactWindowController* addContactWindow();
  void openFileWindows();
  void openGroupChats();
  void openChatWindow();

  Settings& mSettings;
  LoginSession& mSession;
  SafeOpener& mOpener;
  Options mOptions;
  // Before every window: the text fields follow it to their end.
  std::unique_ptr<SpellChecking> mSpelling;
  FacadeServiceEndpoint mEndpoint;
  std::unique_ptr<SIPController> mController;
  std::unique_ptr<UserAgentManager> mAgents;
  std::unique_ptr<LoginDataRetrieval> mRetrieval;
  std::unique_ptr<SessionRequests> mRequests;
  std::unique_ptr<SessionAppRequests> mAppRequests;
  std::unique_ptr<EngineNotificationHandlers> mHandlers;
  std::unique_ptr<VeltoCore> mCore;
  std::unique_ptr<CoreUserAgents> mAgentControl;
  Autostart mAutostart;
  std::unique_ptr<CoreLoginActions> mActions;
  QNetworkAccessManager mNetwork;
  std::optional<QList<QSslCertificate>> mServiceCertificates;  // none: the system's store
  std::shared_ptr<AccountKeychain> mKeychain;
  std::unique_ptr<LoginWindowController> mLoginWindow;
  std::unique_ptr<DesktopNotificationController> mDesktopNotices;  // before the adapters that use them
  std::unique_ptr<DesktopSounds> mDesktopSounds;
  std::unique_ptr<Notifier> mNotifier;
  std::unique_ptr<SoundPlayer> mSounds;
  std::unique_ptr<ContactServices> mContacts;
  std::unique_ptr<DockController> mUnreadChats;
  std::unique_ptr<MusicPlayer> mMusic;
  std::unique_ptr<AppEvents> mAppEvents;
  std::unique_ptr<NetworkIconFetcher> mIcons;
  std::unique_ptr<FileTransfers> mTransfers;  // per login
  std::unique_ptr<FindFriends> mFindFriends;  // per login
  std::unique_ptr<SessionAssistants> mAssistants;  // per login, before mFindFriends goes
  std::unique_ptr<SystemIdleInhibitor> mIdle;  // outlives the calls that hold it
  std::unique_ptr<CallSession> mCalls;        // per login
  std::unique_ptr<SessionFileWindows> mFileWindows;  // per login, before mTransfers goes
  std::unique_ptr<SessionVideoWindows> mVideoWindows;  // per login, before mCalls goes
  std::unique_ptr<SessionGroupChats> mGroupChats;    // per login, before mFileWindows goes
  QPointer<AppController> mAppController;
  QPointer<ChangePasswordWindowController> mPasswordWindow;
  QPointer<BlockedCallersWindowController> mBlockedCallersWindow;
  QPointer<AlertsWindowController> mAlertsWindow;
  QPointer<EditProfileWindowController> mEditProfileWindow;
  QPointer<AddContactWindowController> mAddContactWindow;
  QPointer<SearchWindowController> mSearchWindow;
  QPointer<MainWindowController> mMainWindow;
  QPointer<StatusMenuController> mStatusMenu;  // the main window's
  std::unique_ptr<SessionPrefsRequests> mPrefsRequests;  // the preferences window's and the login's, outlives it
  std::unique_ptr<PreferencesWindowController> mPreferencesWindow;
  QPointer<AppMenus> mMenus;
  std::unique_ptr<TranscriptProfile> mTranscripts;  // the run's; outlives the chat windows
  std::unique_ptr<HistoryStore> mHistory;           // per login
  QPointer<TabbedChatWindowController> mChatWindow;  // per login
  QPointer<HistoryWindowController> mHistoryWindow;  // per login
  std::unique_ptr<SessionSms> mSms;                  // per login
};

}  // namespace velto
