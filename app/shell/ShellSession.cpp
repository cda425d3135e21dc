/*
 * Joins the login window, the engine's bridge and the windows of one login. The constructor builds
 * what outlives a login; the core's sessionBegan and sessionEnded signals then create and drop the
 * contact services, transfers, main window, calls, chats and assistants. These are handed to each
 * other as plain pointers, so the order of creation and of teardown matters throughout. The
 * application controller and the menus come in later through attach() and attachMenus(), and code
 * that uses them tests for them first. A logout sets the status to Stopping, ends the core's
 * session and waits for the agents' clean-up signal before the login window returns.
 */
#include "app/shell/ShellSession.h"

#include <QApplication>
#include <QIcon>
#include <QTreeView>
#include <QPixmap>
#include <QTimer>

#include "app/account/AccountKeychain.h"
#include "app/account/ChangePasswordWindowController.h"
#include "app/account/BlockedCallersWindowController.h"
#include "app/account/AlertsWindowController.h"
#include "app/account/EditProfileWindowController.h"
#include "app/account/AddContactWindowController.h"
#include "app/account/SearchWindowController.h"
#include "app/chat/HistoryWindowController.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/mainwindow/ContactListController.h"
#include "app/chat/TranscriptScheme.h"
#include "app/chat/TranscriptView.h"
#include "app/core/session/ContactEntry.h"
#include "app/core/services/ContactNames.h"
#include "app/core/chat/HistoryStore.h"
#include "app/core/transfers/AppEvents.h"
#include "app/core/services/CLogger.h"
#include "app/core/session/ContactServices.h"
#include "app/core/transfers/FileTransfers.h"
#include "app/shell/SessionFileWindows.h"
#include "app/chat/SMSChatObject.h"
#include "app/shell/SessionSms.h"
#include "app/shell/SessionGroupChats.h"
#include "app/shell/ChatWindowWiring.h"
#include "app/transfers/ChatWithWindowController.h"
#include "app/mainwindow/ContactActions.h"
#include "app/core/transfers/FindFriends.h"
#include "app/core/transfers/NetworkIconFetcher.h"
#include "app/core/session/ProfileCache.h"
#include "app/core/bridge/RequestRunner.h"
#include "app/core/bridge/EngineNotificationHandlers.h"
#include "app/core/lifecycle/LoginDataRetrieval.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/lifecycle/SessionAppRequests.h"
#include "app/core/lifecycle/SessionPrefsRequests.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/lifecycle/BaseConnectionController.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "app/core/bridge/ValueVariant.h"
#include "app/desktop/DesktopNotificationController.h"
#include "app/shell/SystemIdleInhibitor.h"
#include "app/desktop/DesktopSounds.h"
#include "app/desktop/MusicPlayer.h"
#include "app/calls/CallNotifyWindowController.h"
#include "app/mainwindow/DialPadView.h"
#include "app/shell/CallSession.h"
#include "app/core/services/CallRatesCache.h"
#include "app/core/rules/BusinessCard.h"
#include "app/desktop/DockController.h"
#include "app/core/services/Settings.h"
#include "app/desktop/SpellChecker.h"
#include "app/desktop/SpellChecking.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/prefs/AccountsPrefsPane.h"
#include "app/prefs/CallsPrefsViewController.h"
#include "app/prefs/PrefsPanes.h"
#include "app/prefs/chat/ChatPrefsPane.h"
#include "app/shell/ContactWiring.h"
#include "app/shell/PresenceWiring.h"
#include "app/mainwindow/StatusMenuController.h"
#include "app/shell/DesktopAdapters.h"
#include "app/shell/CoreLoginActions.h"
#include "app/shell/AppMenus.h"
#include "app/shell/CoreUserAgents.h"
#include "app/shell/MainWindowMenus.h"
#include "app/shell/Dialogs.h"
#include "app/shell/SessionAssistants.h"
#include "app/shell/SessionVideoWindows.h"
#include "app/shell/ShellArtwork.h"
#include "app/widgets/Artwork.h"
#include "base/Clock.h"
#include "app/prefs/AudioPrefsPane.h"
#include "engine/facade/Korvane.h"

namespace velto {

// An empty host is refused before anything changes, with the reason written to error when the
// caller passed one. Otherwise the engine gets the host, the optional CA file and a host for its
// reachability test, which is the service host itself unless the options named another.
bool FacadeServiceEndpoint::setServiceHost(const QString& host, const QString& caFile, QString* error) {
  if (host.isEmpty()) {
    if (error) *error = QStringLiteral("no service host");
    return false;
  }
  // An empty CA file keeps the one in force (the system's store by default).
  korvane::Korvane::setServiceHost(host.toStdString(),
                                   caFile.isEmpty() ? std::nullopt : std::optional<std::string>(caFile.toStdString()),
                                   mReachabilityHost.isEmpty() ? host.toStdString() : mReachabilityHost.toStdString());
  // Told after the engine, so the login window follows a host the engine already has.
  if (mApplied) mApplied(host, caFile);
  return true;
}

// Builds in the order of need: the bridge takes the engine facade, the agents, retrieval and
// requests take the bridge, the core takes pointers to these, and the login window takes the
// actions made from them. The endpoint's callback captures this object while it is still being
// built, which is why serviceApplied() tests for the login window.
ShellSession::ShellSession(Settings& settings, LoginSession& session,
                           std::unique_ptr<EngineFacade> facade, std::shared_ptr<Keychain> keychain,
                           SafeOpener& opener, Options options, QObject* parent)
    : QObject(parent),
      mSettings(settings),
      mSession(session),
      mOpener(opener),
      mOptions(std::move(options)),
      mEndpoint(mOptions.reachabilityHost,
                [this](const QString& host, const QString& caFile) { serviceApplied(host, caFile); }),
      mAutostart(settings, mOptions.autostart) {
  const base::Clock& clock = base::SteadyClock::instance();
  mController = std::make_unique<SIPController>(std::move(facade), clock);
  mAgents = std::make_unique<UserAgentManager>(*mController, mSession, mSettings);
  mRetrieval = std::make_unique<LoginDataRetrieval>(*mController, mSession, clock);
  mRequests = std::make_unique<SessionRequests>(*mController, mSession);
  mAppRequests = std::make_unique<SessionAppRequests>(mController->runner());
  mHandlers = std::make_unique<EngineNotificationHandlers>(mController->events(), mSession, mController->runner());
  mDesktopNotices = std::make_unique<DesktopNotificationController>();
  mDesktopSounds = std::make_unique<DesktopSounds>(mSettings);
  mNotifier = std::make_unique<DesktopNotifier>(*mDesktopNotices);
  mSounds = std::make_unique<DesktopSoundPlayer>(*mDesktopSounds);
  // The core gets plain pointers, so the objects behind them have to outlive it. The destructor
  // resets the core by hand while they still stand.
  VeltoCore::Parts parts;
  parts.controller = mController.get();
  parts.session = &mSession;
  parts.userAgents = mAgents.get();
  parts.retrieval = mRetrieval.get();
  parts.settings = &mSettings;
  parts.sounds = mSounds.get();
  parts.soundsFolder = mOptions.soundsFolder;
  parts.updateCrashUserName = mOptions.updateCrashUserName;
  mCore = std::make_unique<VeltoCore>(parts);
  mAgentControl = std::make_unique<CoreUserAgents>(*mAgents);
  mMusic = std::make_unique<MusicPlayer>();
  mAppEvents = std::make_unique<AppEvents>();
  // Handed over as a factory, so SpellChecking decides when a checker is made; the languages come
  // from the system locale's name at that moment.
  mSpelling = std::make_unique<SpellChecking>(mSettings, [] {
    return std::make_unique<SpellChecker>(SpellChecker::languagesForLocale(QLocale::system().name()));
  });
  mIcons = std::make_unique<NetworkIconFetcher>();
  // The unread chats: a count painted on the windows' icon and their urgency.
  registerShellArtwork();
  // Needs the artwork registered just above, since the picture is looked up by its name.
  mUnreadChats = std::make_unique<DockController>(Artwork::shared().image(QStringLiteral("Velto5"), 1.0, QSizeF(64, 64)));
  QApplication::setWindowIcon(Artwork::shared().icon(QStringLiteral("Velto5")));
  connect(mUnreadChats.get(), &DockController::windowIconChanged, this,
          [](const QImage& icon) { QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon))); });
  connect(mUnreadChats.get(), &DockController::attentionRequested, this, [] {
    // Asks for attention on each visible top-level window, as it isn't known here which one the
    // user would look for. Qt raises no alert for the window that is already active.
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->isVisible() && window->isWindow()) QApplication::alert(window);
  });

  CoreLoginActions::Parts actions;
  actions.controller = mController.get();
  actions.session = &mSession;
  actions.userAgents = mAgents.get();
  actions.retrieval = mRetrieval.get();
  actions.requests = mRequests.get();
  actions.core = mCore.get();
  actions.autostart = &mAutostart;
  // Evaluated at each call, not now: the controller arrives later, in attach(). Until then the
  // network counts as reachable, so that a missing controller does not hold back a login.
  actions.internetReachable = [this] { return !mAppController || mAppController->isInternetReachable(); };
  // The same path as the user's logout, so a login that replaces a running session goes through
  // the Stopping status as well.
  actions.logOutForNewLogin = [this] { logOut(); };
  mActions = std::make_unique<CoreLoginActions>(std::move(actions));

  mKeychain = std::make_shared<AccountKeychain>(std::move(keychain), mOptions.login.processName);
  mLoginWindow = std::make_unique<LoginWindowController>(*mActions, mSession, mSettings, mKeychain, mNetwork, mOptions.login);

  // The login's data is asked for once the primary account has registered, not at the login
  // itself. The interface languages are read at that moment, so a later registration passes the
  // current ones.
  connect(mAgents.get(), &UserAgentManager::primarySipRegistered, mRetrieval.get(),
          [this] { mRetrieval->startDataRetrieval(QLocale().uiLanguages()); });
  connect(mAgents.get(), &UserAgentManager::sipCleanupDone, this, &ShellSession::sipCleanupDone);
  // The login's own start of the agents failed: the user is told why.
  connect(mAgents.get(), &UserAgentManager::startFailureAlert, this, [this](const QString& title, const QString& text) {
    CLogger::Log(QStringLiteral("%1: %2").arg(title, text));
    // Over the login window when the session's window is gone: it owns the box.
    Dialogs::showAlert(mMainWindow ? static_cast<QWidget*>(mMainWindow) : mLoginWindow.get(), title, text);
  });
  // Slots run in the order they were connected. This one builds the session's windows, so it has
  // to stay ahead of the audio push below and of the connections attach() and attachMenus() add to
  // the same signal, which count on the main window and the filled menus.
  connect(mCore.get(), &VeltoCore::sessionBegan, this, &ShellSession::sessionBegan);
  connect(mCore.get(), &VeltoCore::sessionEnded, this, &ShellSession::sessionEnded);
  // Every login pushes the stored audio settings, also those changed while logged out.
  connect(mCore.get(), &VeltoCore::sessionBegan, this, &ShellSession::pushStoredAudioSettings);
  connect(mLoginWindow.get(), &LoginWindowController::openLinkRequested, this, [this](const QUrl& url) { mOpener.open(url); });
  // The login window can also be opened over a running session to log in again; cancelling it
  // there must leave the program running.
  connect(mLoginWindow.get(), &LoginWindowController::cancelled, this, [this] {
    if (!mCore->inSession()) emit quitRequested();
  });
}

// Made on first use and kept. The preference panes and the audio push at login both send through
// this one object, which is what keeps their changes in order.
SessionPrefsRequests& ShellSession::prefsRequests() {
  if (!mPrefsRequests) mPrefsRequests = std::make_unique<SessionPrefsRequests>(mController->runner());
  return *mPrefsRequests;
}

// On the panes' lane: a change made in a pane after the login goes after it.
void ShellSession::pushStoredAudioSettings() {
  // Lives for this call alone: the device list is a snapshot taken at login, and later changes of
  // the hardware do not reach it.
  platform::PulseDevices devices(mOptions.login.processName.toStdString());
  devices.start();
  // Compares the stored settings with the devices present and returns what the engine has to be
  // told. An empty list ends here, without a request being made.
  const QList<AudioPush> pushes = AudioPrefsPane::synchronize(mSettings, AudioPrefsPane::Devices::of(devices));
  if (pushes.isEmpty()) return;
  // Each refusal is logged with the engine's text on the lane; the summary says what the login did not apply.
  prefsRequests().pushAudio(pushes, this, [](const QStringList& failed) {
    // The names of the refused settings are joined into one log line, so two of them read "first;
    // second"; a login with no refusals logs nothing.
    if (!failed.isEmpty())
      CLogger::Log(QStringLiteral("audio settings at login: not applied: %1").arg(failed.join(QStringLiteral("; "))));
  });
}

// Null until the first login opens its main window, and also when the options supplied an
// inhibitor, since then no own one is made.
LogindIdle* ShellSession::idleInhibitor() const { return mIdle ? &mIdle->logind() : nullptr; }

// Runs after a finished logout as well as on a quit with a session still open. In the first case
// sessionEnded() has already dropped many of these, and resetting an empty pointer does nothing.
// The core comes last because the assistants were given its session windows.
ShellSession::~ShellSession() {
  // The windows and the session's objects go before the engine's bridge.
  mPreferencesWindow.reset();
  // The windows and the session's objects go before the engine's bridge;
  // the chat window's transcripts before their browser profile, and so do
  // the history browser's and the SMS chats' (a quit with one open).
  delete mChatWindow;
  delete mHistoryWindow;
  mSms.reset();
  mTranscripts.reset();
  mLoginWindow.reset();
  mAssistants.reset();
  mFindFriends.reset();
  mFileWindows.reset();
  mTransfers.reset();
  mContacts.reset();
  mCore.reset();
}

UserAgentControl& ShellSession::userAgentControl() { return *mAgentControl; }

// The controller gets plain pointers to members of this object and a callback that captures it, so
// they may be used only while this object lives. The clean-up goes through cleanup() and not
// straight to the bridge, because the session's objects have to be gone first.
AppController::Dependencies ShellSession::dependencies() {
  AppController::Dependencies deps;
  deps.settings = &mSettings;
  deps.session = &mSession;
  deps.agents = mAgentControl.get();
  deps.endpoint = &mEndpoint;
  deps.engineCleanup = [this](std::chrono::milliseconds deadline) { return cleanup(deadline); };
  deps.requests = mAppRequests.get();
  return deps;
}

// Connects the application controller once it exists: its menu commands open this session's
// windows, and its quit and status signals act on the running login. Every handler looks up the
// window or session when it runs, because these come and go with each login while the connections
// stay.
void ShellSession::attach(AppController& controller) {
  mAppController = &controller;
  // Each session asks for the update advisory once its main window is up.
  connect(mCore.get(), &VeltoCore::sessionBegan, &controller, &AppController::checkVersion);
  // A version the service no longer takes: once the user read why, the program ends.
  connect(&controller, &AppController::upgradeRequired, this, [this](const QString& message) {
    // Queued: the quit ends the session, whose windows are still in their handlers.
    auto quit = [this] {
      // Tested here and again through the context object: Qt drops the queued call if the
      // controller is destroyed before the event loop gets to it.
      if (mAppController)
        QMetaObject::invokeMethod(mAppController, [this] { mAppController->requestQuit(); }, Qt::QueuedConnection);
    };
    // The message needs a parent window. With a session it is the main window, otherwise the login
    // window. Both ways call quit after the user has answered, so the text can be read before the
    // program ends.
    if (mMainWindow) {
      mMainWindow->showUpgradeRequired(message, quit);
    } else {
      Dialogs::showAlert(mLoginWindow.get(), mOptions.login.processName, message, [quit](int) { quit(); });
    }
  });
  controller.setMenuTarget(MenuCommand::Preferences, this, [this] { showPreferences(); });
  connect(&controller, &AppController::closeAllWindowsRequested, this, &ShellSession::closeWindowsBeforeQuit);
  connect(&controller, &AppController::endSessionRequested, this, [this] {
    // Without a session there is nothing to end, and the quit goes on.
    if (mCore->inSession()) mCore->endSession();
  });
  connect(&controller, &AppController::statusRefreshRequested, this, [this] {
    // A refresh may be asked for while no login runs; the next main window sets itself up when it
    // opens.
    if (!mMainWindow) return;
    mMainWindow->setupForClientStatus();
    mMainWindow->setupWindowControls();
  });
  connect(&controller, &AppController::loggingOnAgainReady, this, [this] {
    // Tells a waiting login that the old session is out of its way. Without the test, the signal
    // would submit a login window that the user has merely left open.
    if (mLoginWindow->isLoggingAgain()) mLoginWindow->doAcceptLogin();
  });
  controller.setMenuTarget(MenuCommand::BlockedCallers, this, [this] { openBlockedCallersWindow(); });
  controller.setMenuTarget(MenuCommand::AlertsWindow, this, [this] { openAlertsWindow(); });
  controller.setMenuTarget(MenuCommand::MyProfile, this, [this] { openEditProfileWindow(); });
  controller.setMenuTarget(MenuCommand::AddContact, this, [this] { openAddContactWindow(); });
  controller.setMenuTarget(MenuCommand::SearchMember, this, [this] { openSearchWindow(); });
  // The tray's icon and its Main Window item: the login's window, closed or
  // not, or the login window while no session runs.
  controller.setMenuTarget(MenuCommand::ShowMainWindow, this, [this] {
    if (mMainWindow && mSession.isLoggedIn())
      mMainWindow->showWindow();
    else
      mLoginWindow->showWindow();
  });
}

// A session that is already logged in when the program starts needs no login window.
void ShellSession::start() {
  if (!mSession.isLoggedIn()) mLoginWindow->showWindow();
}

// Sums up the agents' state for the caller. When no agent has the id 0, the registration is
// reported as not lost, since there is none that could have been lost.
AgentsReport ShellSession::agents() const {
  const SIPConnectionController* sip = mAgents->GetSipUAById(0);
  return AgentsReport{mAgents->AreAllUserAgentsShutDown(), mAgents->AreUserAgentsStarting(),
                      sip && sip->registrationLost()};
}

bool ShellSession::internetReachable() const { return !mAppController || mAppController->isInternetReachable(); }

// Three conditions in turn: a call session, a window for an incoming call, and that window on
// screen. A window that exists but is hidden does not count as ringing.
bool ShellSession::incomingCallRinging() const {
  return mCalls && mCalls->incomingCallWindow() && mCalls->incomingCallWindow()->isVisible();
}

// Either sign is enough: a call the machine follows, or one marked active. Between logins there is
// no call session and the answer is no.
bool ShellSession::callInProgress() const {
  if (!mCalls) return false;
  const CurrentCall& call = mCalls->machine().call();
  return call.followsCall() || call.isCallActive;
}

QList<rostermenu::OpenGroupChat> ShellSession::openGroupChats() const {
  return mGroupChats ? mGroupChats->openGroupChats() : QList<rostermenu::OpenGroupChat>();
}

// The status has to be Stopping before the session ends, because sipCleanupDone() recognises a
// plain logout by it. Set afterwards, a clean-up that finished quickly would be taken for
// something else and the login window would stay away. Calling this while logged out does nothing.
void ShellSession::logOut() {
  if (!mSession.isLoggedIn()) return;
  mSession.setClientStatus(ClientStatus::Stopping);
  mCore->endSession();
}

// The last step of a logout, run when the agents have finished cleaning up. With the status at
// Stopping and the login window idle, the status becomes Offline and the window appears. In the
// other cases it returns without touching the status, because a login in progress is setting it.
void ShellSession::sipCleanupDone() {
  // A plain logout; a login on its way (the window busy, or logging in
  // again) goes on from the clean-up by itself.
  if (mSession.clientStatus() != ClientStatus::Stopping || mLoginWindow->isBusy() || mLoginWindow->isLoggingAgain()) return;
  mSession.setClientStatus(ClientStatus::Offline);
  mLoginWindow->showWindow();
}

// Passes a newly applied service on to the login window. An empty CA file leaves the certificates
// of an earlier call as they are, so a change of host alone keeps the trust already chosen.
void ShellSession::serviceApplied(const QString& host, const QString& caFile) {
  // The security image comes from the service over https checked as the
  // engine checks it: against the CA file when one is given (an unreadable
  // one trusts nothing), the one in force when none is.
  if (!caFile.isEmpty()) {
    // Taken as a fixed string, because fromPath could otherwise read characters such as * or [ in
    // the file's path as a pattern.
    mServiceCertificates = QSslCertificate::fromPath(caFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    // The empty list is kept on purpose: it is a value, unlike the unset state that stands for no
    // file given, so a broken file does not fall back to wider trust.
    if (mServiceCertificates->isEmpty()) {
      CLogger::Log(QStringLiteral("No certificates in the service's CA file %1").arg(caFile));
    }
  }
  // Not there yet while the constructor runs, and gone once the destructor has reset it.
  if (mLoginWindow) mLoginWindow->setService(host, mServiceCertificates);
}

// Returns null when no session runs. Otherwise the window is made at the first call, registered
// with the core's session windows, and shown again at later calls instead of being made twice. The
// blocked callers, alerts and profile windows below follow the same steps.
ChangePasswordWindowController* ShellSession::openChangePasswordWindow() {
  if (!mCore->inSession()) return nullptr;
  if (!mPasswordWindow) {
    // Takes the login name from the login window as it stands now; a window that is already open
    // keeps the one it was made with.
    mPasswordWindow = new ChangePasswordWindowController(*mActions, mSession, mSettings, mKeychain, mLoginWindow->loginName());
    mCore->sessionWindows()->registerWindow(mPasswordWindow);
  }
  mPasswordWindow->showWindow();
  return mPasswordWindow;
}

BlockedCallersWindowController* ShellSession::openBlockedCallersWindow() {
  if (!mCore->inSession()) return nullptr;
  if (!mBlockedCallersWindow) {
    mBlockedCallersWindow = new BlockedCallersWindowController(mSession, *mRequests, mSettings);
    mCore->sessionWindows()->registerWindow(mBlockedCallersWindow);
  }
  mBlockedCallersWindow->showWindow();
  return mBlockedCallersWindow;
}

AlertsWindowController* ShellSession::openAlertsWindow() {
  if (!mCore->inSession()) return nullptr;
  if (!mAlertsWindow) {
    mAlertsWindow = new AlertsWindowController(mSession, *mRequests, mOpener, mSettings);
    mCore->sessionWindows()->registerWindow(mAlertsWindow);
  }
  mAlertsWindow->showWindow();
  return mAlertsWindow;
}

EditProfileWindowController* ShellSession::openEditProfileWindow() {
  if (!mCore->inSession()) return nullptr;
  if (!mEditProfileWindow) {
    mEditProfileWindow = new EditProfileWindowController(mSession, *mRequests, mSettings, mSpelling.get());
    mCore->sessionWindows()->registerWindow(mEditProfileWindow);
  }
  mEditProfileWindow->showWindow();
  return mEditProfileWindow;
}

// Makes the window without showing it, because the caller picks between three ways to show it:
// empty, filled from a call's row, or for a given id.
AddContactWindowController* ShellSession::addContactWindow() {
  if (!mCore->inSession()) return nullptr;
  if (!mAddContactWindow) {
    mAddContactWindow = new AddContactWindowController(mSession, *mRequests, mSettings, mOptions.login.processName);
    mCore->sessionWindows()->registerWindow(mAddContactWindow);
  }
  return mAddContactWindow;
}

// With an id, the window opens for that contact. Without one, the main window is asked what it can
// fill in: a selected call gives name, number and full name, and an empty answer opens a blank
// window. With no main window the prefill counts as empty too.
AddContactWindowController* ShellSession::openAddContactWindowForJabberId(const QString& jabberId) {
  if (!addContactWindow()) return nullptr;
  if (jabberId.isEmpty()) {
    // Opened on a call's row, the window takes that peer.
    const MainWindowController::AddContactPrefill prefill =
        mMainWindow ? mMainWindow->prefetchAddContact() : MainWindowController::AddContactPrefill();
    if (prefill.isEmpty())
      mAddContactWindow->showWindow();
    else
      mAddContactWindow->showWindowForEntry(prefill.veltoName, prefill.number, prefill.fullName);
  } else {
    mAddContactWindow->showWindowForJabberId(jabberId);
  }
  return mAddContactWindow;
}

AddContactWindowController* ShellSession::openAddContactWindow() { return openAddContactWindowForJabberId(QString()); }

// Opens the member search, optionally running a search at once. The connections are made together
// with the window, inside the branch for a new one; made at each call, they would place a call or
// open a window several times for one click.
SearchWindowController* ShellSession::openSearchWindow(const QString& text) {
  if (!mCore->inSession()) return nullptr;
  if (!mSearchWindow) {
    mSearchWindow = new SearchWindowController(mSession, *mRequests, mSettings);
    mCore->sessionWindows()->registerWindow(mSearchWindow);
    connect(mSearchWindow, &SearchWindowController::addContactRequested, this,
            [this](const QString& jid) { openAddContactWindowForJabberId(jid); });
    connect(mSearchWindow, &SearchWindowController::profileRequested, this, [this](const QString& jid) {
      // Sent out as the main window's own signal, so a profile chosen here takes the same way as
      // one chosen in the contact list.
      if (mMainWindow) emit mMainWindow->viewProfileRequested(jid);
    });
    connect(mSearchWindow, &SearchWindowController::callRequested, this, [this](const QString& number) {
      if (!mMainWindow) return;
      CallRequest request;
      // The number goes through the main window's call signal as any other call does. The window
      // is then shown and raised, since it may be closed or lie behind the search.
      request.number = number;
      emit mMainWindow->callRequested(request);
      mMainWindow->show();
      mMainWindow->raise();
    });
    // After the call-state handlers ran: the Call item follows the session's call.
    connect(&mController->events(), &EngineEvents::sessionStateEvent, mSearchWindow, &SearchWindowController::refreshCallState,
            Qt::QueuedConnection);
  }
  // Text of blanks alone counts as none and just opens the window. A real text is searched for as
  // it was passed, not trimmed.
  if (!text.trimmed().isEmpty()) mSearchWindow->searchMembers(text);
  mSearchWindow->showWindow();
  return mSearchWindow;
}

// Shuts the engine's bridge down for a quit. The objects reset first hold the bridge's request
// runner or were made from it, so they must not be left to use it during the shutdown. The result
// and the deadline are the bridge's own; running this after sessionEnded() is harmless, as the
// pointers are then empty.
bool ShellSession::cleanup(std::chrono::milliseconds deadline) {
  mAssistants.reset();
  mFindFriends.reset();
  mFileWindows.reset();
  mTransfers.reset();
  mContacts.reset();
  return mController->Cleanup(deadline);
}

// Made on first use and kept across logins, so the connections below are made once. Their handlers
// test the main window, calls and status menu each time, because those belong to a single login
// and may be missing when a pane changes something.
PreferencesWindowController& ShellSession::preferencesWindow() {
  if (!mPreferencesWindow) {
    PrefsContext context;
    context.settings = &mSettings;
    context.session = &mSession;
    // Settings the engine uses are pushed only while logged in.
    context.requests = &prefsRequests();
    context.autostart = &mAutostart;
    context.keychain = mKeychain;
    context.processName = mOptions.login.processName;
    context.opener = &mOpener;
    context.spelling = mSpelling.get();
    mPreferencesWindow = std::make_unique<PreferencesWindowController>(context);
    // The panes have to be installed before the lookups by name below, which would otherwise find
    // nothing to connect.
    installPreferencePanes(*mPreferencesWindow, context);
    installChatPrefsPane(*mPreferencesWindow, context, chatResourcesFolder());
    // The login window's saved accounts and the pane's are one list.
    if (auto* accounts = dynamic_cast<AccountsPrefsPane*>(mPreferencesWindow->pane(QStringLiteral("Accounts")))) {
      // The cast yields null for a pane that is absent or of another type, and the connection is
      // then simply left out.
      connect(mLoginWindow.get(), &LoginWindowController::accountsChanged, accounts,
              &AccountsPrefsPane::accountsChangedElsewhere);
    }
    // Listen and Record call the greeting lines the service names, as any call is placed.
    if (auto* calls = dynamic_cast<CallsPrefsViewController*>(mPreferencesWindow->pane(QStringLiteral("Calls")))) {
      connect(calls, &CallsPrefsViewController::callNumberRequested, this, [this](const QString& number) {
        // Without a login there is no window to place the call, and the request is dropped.
        if (!mMainWindow) return;
        CallRequest request;
        request.number = number;
        emit mMainWindow->callRequested(request);
      });
    }
    // The engine's own camera frames reach the pane on show (the Video pane's preview).
    connect(mHandlers.get(), &EngineNotificationHandlers::localVideoFrame, mPreferencesWindow.get(),
            &PreferencesWindowController::renderLocalVideoFrame);
    connect(mCore.get(), &VeltoCore::sessionBegan, mPreferencesWindow.get(),
            &PreferencesWindowController::clientStatusChanged);
    connect(mCore.get(), &VeltoCore::sessionEnded, mPreferencesWindow.get(),
            &PreferencesWindowController::clientStatusChanged);
    // The sound-emoticon buttons of the login's windows follow the Sounds pane.
    connect(mPreferencesWindow.get(), &PreferencesWindowController::soundEmoticonsChangedNotification, this, [this] {
      if (mCalls) mCalls->soundEmoticonsChanged();
    });
    // The panes' stored lists reach the running login's main window and tray
    // (the preferences window outlives the logins).
    connect(mPreferencesWindow.get(), &PreferencesWindowController::accountsChangedNotification, this, [this] {
      // The tray's list is rebuilt from the stored accounts; with no login there is no status
      // menu, and the next one is set up at its own login.
      if (mStatusMenu) mStatusMenu->buildAccountsMenu();
    });
    connect(mPreferencesWindow.get(), &PreferencesWindowController::customStatusChangedNotification, this, [this] {
      if (mStatusMenu) customStatusChanged(*mStatusMenu, mSettings);
    });
  }
  return *mPreferencesWindow;
}

// The preferences window saves its panes as it closes; it goes with the
// call window before the quit shuts the agents down. Deleted from the event
// loop (the quit may have come from a key pressed in it), but still owned
// here: its panes read this session's settings and must not outlive them.
void ShellSession::closeWindowsBeforeQuit() {
  if (mPreferencesWindow) {
    mPreferencesWindow->close();
    // Tied to this object: if it is destroyed before the event loop comes round, the timer is
    // cancelled and the destructor resets the window instead.
    QTimer::singleShot(0, this, [this] { mPreferencesWindow.reset(); });
  }
  if (mCalls) mCalls->closeCallWindow();
}

void ShellSession::showPreferences(const QString& pane, int subPane) {
  preferencesWindow().showPreferencesWindow(pane, subPane);
}

// Connects the tray and the menus to state that changes over the program's life. Called after
// construction, so that its sessionBegan slot comes behind this object's own and finds the windows
// already open.
void ShellSession::attachMenus(AppMenus& menus) {
  mMenus = &menus;
  // The tray's submenus are emptied in sessionBegan(), before the main
  // window fills them.
  connect(mCore.get(), &VeltoCore::sessionBegan, &menus, [&menus] { menus.setupDualLoginMenus(); });
  connect(mCore.get(), &VeltoCore::sessionEnded, &menus, [&menus] {
    menus.setupDualLoginMenus();
    menus.resetSystemSubmenus();
  });
  connect(mAgentControl.get(), &UserAgentControl::stateChanged, &menus, &AppMenus::refresh);
  connect(mLoginWindow.get(), &LoginWindowController::secondaryAccountChanged, &menus, &AppMenus::setupDualLoginMenus);
  connect(mUnreadChats.get(), &DockController::tooltipChanged, &menus,
          [&menus](const QString& text) { menus.tray().setToolTip(text); });
  connect(mUnreadChats.get(), &DockController::alertChanged, &menus, &AppMenus::setSystemMenuAlert);
  // The spelling item's notification reaches every spell-checked field.
  connect(&menus, &AppMenus::updateSpellingCheckingPreference, mSpelling.get(), &SpellChecking::post);
  // The connection above carries later changes only, so the present text is set by hand.
  menus.tray().setToolTip(mUnreadChats->tooltip());
}

// Sets up one login, in an order that the steps depend on. The contact services come first,
// because the main window and the chats take their directory and profiles. Transfers and the
// friend finder precede the windows that show them. The main window precedes the rest, which get a
// pointer to it, and the chat window precedes the group chats, which share its transcripts and
// history. The camera is read last, as its answer updates these windows.
void ShellSession::sessionBegan() {
  if (mMenus) mMenus->clearSystemSubmenus();
  mContacts = std::make_unique<ContactServices>(mSession, mController->runner(), *mHandlers, mSettings, *mNotifier,
                                                *mSounds, ContactServices::Options());
  mContacts->begin();
  mTransfers = std::make_unique<FileTransfers>(mController->runner(), mSettings, [this](const QString& jid) {
    // Lets the transfers ask whether a sender is in the contact list. It is looked up at each
    // question, so a contact added during the session counts from then on.
    return mSession.findContactByJabberId(jid) != nullptr;
  });
  mTransfers->observe(mController->events());
  connect(mTransfers.get(), &FileTransfers::transferError, this,
          [](const QString& message) { Dialogs::showFileTransferError(QApplication::activeWindow(), message); });
  // The transfers window, once one connects to the controller, comes up for a new transfer.
  connect(mTransfers.get(), &FileTransfers::showTransfersWindow, this, [this] {
    // Performed only once the command has a target; before that, a new transfer opens no window.
    if (mAppController && mAppController->hasMenuTarget(MenuCommand::FileTransfers))
      mAppController->performMenuTarget(MenuCommand::FileTransfers);
  });
  mFindFriends = std::make_unique<FindFriends>(mController->runner(), *mAppEvents, *mIcons);
  openMainWindow();
  openAssistants();
  openFileWindows();
  openChatWindow();
  openGroupChats();
  readVideoCamera();
}

// Asks on a pool lane, so that listing the devices does not hold up the windows, and takes the
// answer back in the second function. The windows are tested there because the session may have
// ended in the meantime.
void ShellSession::readVideoCamera() {
  // The engine lists its capture devices afresh on each ask; the video
  // buttons go by what it had at the session's start.
  mController->runner().runSession(
      RequestRunner::Lane::Pool, this,
      [](EngineFacade& facade) {
        RequestResult r;
        // The success flag carries the answer itself: one or more devices give true, an empty list
        // gives false.
        r.success = !facade.videoCaptureDevices().isEmpty();
        return r;
      },
      [this](const RequestResult& result) {
        // A refused request counts as no camera. So two devices give true, while none, or a
        // request that did not run, gives false; afterwards the contact list is repainted and the
        // toolbar checked, since both depend on it.
        mSession.setHasVideoCamera(result.success && !result.refused);
        if (mMainWindow) mMainWindow->contactsView()->tree()->viewport()->update();
        if (mChatWindow) mChatWindow->validateToolbar();
      });
}

// Has to follow openChatWindow(), which makes the transcripts, the history store and the chat
// window passed on here. The objects are passed as plain pointers and stay owned by this session.
void ShellSession::openGroupChats() {
  SessionGroupChats::Parts parts;
  parts.controller = mAppController;
  parts.mainWindow = mMainWindow;
  parts.chatWindow = mChatWindow;
  parts.session = &mSession;
  parts.requests = mRequests.get();
  parts.handlers = mHandlers.get();
  parts.events = &mController->events();
  parts.contacts = &mContacts->directory();
  parts.program = this;
  parts.settings = &mSettings;
  parts.sounds = mSounds.get();
  parts.transcripts = mTranscripts.get();
  parts.opener = &mOpener;
  parts.history = mHistory.get();
  parts.spelling = mSpelling.get();
  parts.processName = mOptions.login.processName;
  mGroupChats = std::make_unique<SessionGroupChats>(std::move(parts));
  // The roster's context menu invites into one of the open rooms.
  connect(mMainWindow, &MainWindowController::groupChatInviteRequested, mGroupChats.get(),
          [this](const QString& roomId, const QStringList& chatIds) {
            if (mGroupChats) mGroupChats->showInviteWindow(chatIds, roomId);
          });
  connect(mGroupChats.get(), &SessionGroupChats::addContactRequested, this,
          [this](const QString& chatId) { openAddContactWindowForJabberId(chatId); });
  connect(mGroupChats.get(), &SessionGroupChats::historyRequested, this, [this](const QString& chatId) {
    // openHistoryWindow() returns null when the session lacks what the browser needs; nothing is
    // then shown.
    if (HistoryWindowController* history = openHistoryWindow()) history->showWindowForJabberId(chatId);
  });
  // The IM command with nothing chosen asks whom to chat with.
  if (ContactActions* actions = mMainWindow->contactActions())
    connect(actions, &ContactActions::chatWithRequested, this, [this] {
      // Looked up when the command comes, so it does nothing once the session's file windows are
      // gone.
      if (mFileWindows) mFileWindows->chatWithWindow().showWindow();
    });
}

// Needs the transfers, the contact directory and the main window, so it runs after these are made
// in sessionBegan().
void ShellSession::openFileWindows() {
  SessionFileWindows::Parts parts;
  parts.controller = mAppController;
  parts.mainWindow = mMainWindow;
  parts.transfers = mTransfers.get();
  parts.session = &mSession;
  parts.settings = &mSettings;
  parts.sounds = mSounds.get();
  parts.contacts = &mContacts->directory();
  mFileWindows = std::make_unique<SessionFileWindows>(parts);
}

void ShellSession::openAssistants() {
  SessionAssistants::Parts parts;
  parts.controller = mAppController;
  parts.mainWindow = mMainWindow;
  parts.findFriends = mFindFriends.get();
  parts.events = mAppEvents.get();
  parts.settings = &mSettings;
  parts.spelling = mSpelling.get();
  parts.session = &mSession;
  parts.requests = mRequests.get();
  parts.opener = &mOpener;
  parts.windows = mCore->sessionWindows();
  parts.processName = mOptions.login.processName;
  mAssistants = std::make_unique<SessionAssistants>(std::move(parts));
  // With the option off the assistants are still made and can be opened, but none appears by
  // itself at login.
  if (mOptions.assistantsAtLogin) mAssistants->showAtLogin();
}

// Builds the chat window, its history store and the SMS chats, and connects them to the engine's
// messages, presence and profiles. Incoming messages go from the engine's handlers to the window;
// commands given in it go out through the main window.
void ShellSession::openChatWindow() {
  // Kept from one login to the next: sessionEnded() drops the history store but not this.
  if (!mTranscripts) mTranscripts = std::make_unique<TranscriptProfile>(chatResourcesFolder());
  const QString ownId = mSession.jabberId().value_or(QString());
  const std::optional<ParsedUserId> own = ContactNames::parseUserId(ownId);
  // The history is filed under the user part of the own id. If the id is missing, cannot be parsed
  // or has an empty user part, the SIP user name takes its place, and an empty string if that is
  // unset too. The store is then opened for this name together with the domain.
  const QString account = own && !own->user.isEmpty() ? own->user : mSession.sipUserName().value_or(QString());
  mHistory = std::make_unique<HistoryStore>(account, mSession.xmppDomain().value_or(QString()));
  TabbedChatWindowController::Parts parts{.settings = mSettings,
                                          .transcripts = *mTranscripts,
                                          .session = mSession,
                                          .contacts = mContacts->directory(),
                                          .requests = *mRequests,
                                          .opener = mOpener};
  parts.history = mHistory.get();
  parts.nowMs = mOptions.chatClockMs;
  // A reply from the SMS gateway that no SMS chat lists opens one with the sender.
  parts.openSmsChat = [this](const QString& senderId, const QString& number) -> SmsChatPort* {
    // Looked up when a reply arrives, because the SMS chats are made at the end of this method,
    // after the window that gets this function. Without them the answer is null.
    return mSms ? mSms->openReplyChat(senderId, number) : nullptr;
  };
  parts.spelling = mSpelling.get();
  mChatWindow = new TabbedChatWindowController(std::move(parts));
  // A local copy for the handlers below. They are connected with the window as receiver or
  // context, so Qt removes them when it is deleted and the pointer they captured is not used
  // afterwards.
  TabbedChatWindowController* window = mChatWindow;
  DockController* unread = mUnreadChats.get();
  connect(window, &TabbedChatWindowController::backgroundMessageArrived, unread,
          [this, unread](const QString& uid, const QString& name, const QString& text) {
            // Two separate signs for one message: the unread state on the icon, which lasts until
            // messageNotificationEnded, and a desktop notice with the sender's name and the text.
            unread->beginMessageNotification(uid, name);
            mDesktopNotices->post(NoticeKind::MessageReceivedBackground, name, text);
          });
  connect(window, &TabbedChatWindowController::messageNotificationEnded, unread, &DockController::endMessageNotification);
  connect(window, &TabbedChatWindowController::unreadChatsChanged, unread, &DockController::setDockCount);
  ChatWindowWiring::connectCommands(*window, mMainWindow);
  // The history browser (an empty uid: the whole history) and the group chat invitation.
  connect(window, &TabbedChatWindowController::historyRequested, this, [this](const QString& uid) {
    // openHistoryWindow() has already shown the whole history, so a uid is needed just to narrow
    // it to one chat.
    if (HistoryWindowController* history = openHistoryWindow(); history && !uid.isEmpty())
      history->showWindowForJabberId(uid);
  });
  connect(window, &TabbedChatWindowController::groupChatRequested, this, [this] {
    if (mGroupChats) mGroupChats->showInviteWindow({}, QString());
  });
  // Registrations and the login move the toolbar's states.
  connect(&mController->events(), &EngineEvents::clientEvent, window, &TabbedChatWindowController::validateToolbar,
          Qt::QueuedConnection);
  // So do the contact list's entries (whom a call can reach).
  connect(&mSession, &LoginSession::contactsChanged, window, &TabbedChatWindowController::validateToolbar,
          Qt::QueuedConnection);
  connect(mMainWindow, &MainWindowController::chatRequested, window,
          [window](const QString& chatId) { window->showChatForUser(chatId); });
  connect(mHandlers.get(), &EngineNotificationHandlers::messageReceived, window, [window](const ChatMessage& m) {
    // An absent room is passed as an empty string, with the last argument telling whether there
    // was one; a direct message therefore arrives with an empty room and false.
    window->receiveMessage(m.text, m.from, m.room.value_or(QString()), m.stamp, m.room.has_value());
  });
  connect(mHandlers.get(), &EngineNotificationHandlers::chatStateChanged, window,
          &TabbedChatWindowController::updateChatState);
  PresenceSync* presence = &mContacts->presence();
  connect(presence, &PresenceSync::contactCameOnline, window, &TabbedChatWindowController::contactCameOnline);
  connect(presence, &PresenceSync::contactWentOffline, window, &TabbedChatWindowController::contactWentOffline);
  connect(presence, &PresenceSync::contactHasStatus, window, &TabbedChatWindowController::contactHasStatus);
  connect(&mContacts->profiles(), &ProfileCache::profileReceived, window, &TabbedChatWindowController::profileChanged);
  // The session's signal names nobody, so the own id is added and the window can treat it like any
  // other contact's change.
  connect(&mSession, &LoginSession::profileChanged, window,
          [this, window] { window->profileChanged(mSession.jabberId().value_or(QString())); });
  // A message that did not go out, also one whose tab is gone by then or
  // that came from outside: the user sees it in its chat. A room's own
  // window marks its messages.
  connect(mRequests.get(), &SessionRequests::messageNotSent, window,
          [this, window](const QString& to, const QString& message, const QString& error) {
            // The recipient may be a room. If one is open under that id its own window marks the
            // message, and showing it here too would open a second chat for it.
            if (mGroupChats && mGroupChats->hasRoom(to)) return;
            window->messageNotSent(to, message, error);
          });
  if (mAppController) mAppController->setMenuTarget(MenuCommand::History, window, [this] { openHistoryWindow(); });
  SessionSms::Parts sms;
  sms.mainWindow = mMainWindow;
  sms.session = &mSession;
  sms.requests = mRequests.get();
  sms.retrieval = mRetrieval.get();
  sms.settings = &mSettings;
  sms.transcripts = mTranscripts.get();
  sms.opener = &mOpener;
  sms.chatWindow = mChatWindow;
  sms.spelling = mSpelling.get();
  // Made last, since it takes both the main window and the chat window. Without a main window
  // there are no SMS chats, and the reply function above returns null.
  if (mMainWindow) mSms = std::make_unique<SessionSms>(sms);
}

// Opens the history browser, or returns null when the store, the transcripts or the main window is
// missing, as between logins. The window holds a pointer to the store of this login, so it has to
// be deleted before that store is.
HistoryWindowController* ShellSession::openHistoryWindow() {
  if (!mHistory || !mTranscripts || !mMainWindow) return nullptr;
  if (!mHistoryWindow) {
    HistoryWindowController::Parts parts;
    parts.settings = &mSettings;
    parts.transcripts = mTranscripts.get();
    parts.store = mHistory.get();
    parts.contacts = &mContacts->directory();
    parts.opener = &mOpener;
    mHistoryWindow = new HistoryWindowController(std::move(parts));
    connect(mHistoryWindow, &HistoryWindowController::viewProfileRequested, mMainWindow,
            &MainWindowController::viewProfileRequested);
    // Signal to signal: the main window sends it on, and whoever handles a chat chosen in the
    // contact list handles this one too.
    connect(mHistoryWindow, &HistoryWindowController::chatRequested, mMainWindow, &MainWindowController::chatRequested);
    connect(mHistoryWindow, &HistoryWindowController::addContactRequested, this,
            [this](const QString& uid) { openAddContactWindowForJabberId(uid); });
  }
  mHistoryWindow->showWindow();
  return mHistoryWindow;
}

// Builds the login's main window and, around it, the calls, the video windows, the status menu and
// the smaller windows opened from it. Most handlers have the main window as sender or receiver, so
// their connections end with it. It is shown at the very end, when its commands all have someone
// to answer them.
void ShellSession::openMainWindow() {
  MainWindowController::Parts parts;
  parts.session = &mSession;
  parts.settings = &mSettings;
  parts.contacts = &mContacts->directory();
  parts.processName = mOptions.login.processName;
  SessionRequests* requests = mRequests.get();
  parts.requests = requests;
  parts.sms = requests;
  parts.program = this;
  mMainWindow = new MainWindowController(std::move(parts));
  mCore->sessionWindows()->registerWindow(mMainWindow);
  if (mAppController) {
    MainWindowController* window = mMainWindow;
    mAppController->setMenuTarget(MenuCommand::SendSms, window, [window] { window->openSMSInviteWindow(); });
    for (MenuCommand filter : {MenuCommand::ShowAvailableContacts, MenuCommand::ShowAwayContacts,
                               MenuCommand::ShowSmsContacts, MenuCommand::ShowOfflineContacts}) {
      // The filter is captured by value, so each menu item keeps its own and not the loop's last
      // one.
      mAppController->setMenuTarget(filter, window, [window, filter] { window->setViewFilter(contactsFilterBit(filter)); });
    }
    // The update advisory runs in the status line.
    connect(mAppController, &AppController::willCheckVersion, window, &MainWindowController::updateStatusBar);
    connect(mAppController, &AppController::didCheckVersion, window, &MainWindowController::setupForClientStatus);
  }
  // The Contacts view's Add and Search buttons, as the File menu's items.
  connect(mMainWindow->contactActions(), &ContactActions::addContactWindowRequested, this,
          [this] { openAddContactWindow(); });
  connect(mMainWindow, &MainWindowController::searchMembersRequested, this,
          [this](const QString& text) { openSearchWindow(text); });
  // A secondary account that failed is told once the login's data is in, or
  // at once when it fails later.
  connect(mRetrieval.get(), &LoginDataRetrieval::loginDownloadComplete, mMainWindow,
          &MainWindowController::showSecondaryLoginFailure);
  connect(mLoginWindow.get(), &LoginWindowController::secondaryLoginFailed, mMainWindow, [this] {
    // Before the contacts are in, nothing is shown here: loginDownloadComplete above reports that
    // failure later. Without the test it would be told twice.
    if (mSession.downloadedContacts()) mMainWindow->showSecondaryLoginFailure();
  });
  // The session's end deletes the window: never from inside its own handler.
  // The confirmed logout stops the file transfers first.
  connect(mMainWindow, &MainWindowController::logoutAccepted, this, [this] {
    if (mTransfers) mTransfers->stopFileTransfers();
    logOut();
  }, Qt::QueuedConnection);
  connect(mMainWindow, &MainWindowController::loginAgainRequested, this, [this] {
    // Marked before the window is shown, because sipCleanupDone() and loggingOnAgainReady read
    // this state to tell a renewed login from a plain logout.
    mLoginWindow->setLoggingAgain(true);
    mLoginWindow->showWindow();
  });
  connect(mAgents.get(), &UserAgentManager::primarySipRegistered, mMainWindow, [this] {
    mMainWindow->setupWindowControls();
    mMainWindow->setupForClientStatus();
  });
  connect(mMainWindow, &MainWindowController::answerRingingCallRequested, this, [this] {
    if (mCalls) mCalls->machine().answer();
  });
  connect(mMainWindow, &MainWindowController::alertsWindowRequested, this, [this] { openAlertsWindow(); });
  connect(mMainWindow, &MainWindowController::editProfileRequested, this, [this] { openEditProfileWindow(); });
  // The card's Block Caller: the service's list changes, the blocked-callers window follows it.
  connect(mMainWindow, &MainWindowController::blockCallerRequested, this,
          [this](const QString& name) { mRequests->addBlockedCaller(name); });
  connect(mMainWindow, &MainWindowController::contactGroupsChangeRequested, this,
          [this](const QString& chatId, const std::optional<QString>& nick, const QStringList& groups) {
            mRequests->updateContactGroups(chatId, nick, groups);
          });
  // Through the transfer core: the offer gets its row in the transfers list
  // and the engine's errors their messages.
  connect(mMainWindow, &MainWindowController::fileTransferRequested, this, [this](const QString& path, const QString& chatId) {
    if (!mTransfers) return;
    // The answer can come after a logout has deleted the window. The guarded pointer is then null
    // and the result is dropped.
    QPointer<MainWindowController> window = mMainWindow;
    mTransfers->initiateFileTransfer(path, std::nullopt, chatId, mMainWindow, [window](const RequestResult& result) {
      if (window && !result.success) window->showMessage(QObject::tr("The file cannot be sent"), result.error);
    });
  });
  connect(mMainWindow, &MainWindowController::planStatusRequested, this, [this](const QString& userId) {
    QPointer<MainWindowController> window = mMainWindow;
    mRequests->getIsUserActive(userId, mMainWindow, [window, userId](const SessionRequests::WebAnswer& answer) {
      // As for the transfers above, the window may be gone by the time the service answers.
      // Otherwise error 0 passes on true or false, and any other code passes on an empty value.
      if (!window) return;
      // An answer with an error leaves the status unknown (shown active).
      window->planStatusAnswered(userId, answer.responseError == 0 ? std::optional<bool>(answer.payload.toBool()) : std::nullopt);
    });
  });
  connect(mMainWindow, &MainWindowController::openUrlRequested, this, [this](const QUrl& url) { mOpener.open(url); });
  CallSession::Parts calls;
  calls.sip = mController.get();
  calls.session = &mSession;
  calls.settings = &mSettings;
  calls.mainWindow = mMainWindow;
  calls.program = this;
  calls.sounds = mSounds.get();
  calls.music = mMusic.get();
  calls.profiles = &mContacts->profiles();
  calls.retrieval = mRetrieval.get();
  calls.processName = mOptions.login.processName;
  calls.soundFolder = soundFolder();
  calls.requests = requests;
  // An inhibitor from the options wins. Otherwise one on the system bus is made at the first login
  // and reused by later ones, as sessionEnded() does not drop it.
  if (!mOptions.idleInhibitor && !mIdle) mIdle = std::make_unique<SystemIdleInhibitor>(QDBusConnection::systemBus());
  calls.inhibitor = mOptions.idleInhibitor ? mOptions.idleInhibitor : mIdle.get();
  mCalls = std::make_unique<CallSession>(std::move(calls));
  // Filled after the call session has been made, since it takes a pointer to it; sessionEnded()
  // drops the two in the opposite order.
  SessionVideoWindows::Parts video;
  video.controller = mAppController;
  video.sip = mController.get();
  video.session = &mSession;
  video.settings = &mSettings;
  video.calls = mCalls.get();
  video.handlers = mHandlers.get();
  video.opener = &mOpener;
  mVideoWindows = std::make_unique<SessionVideoWindows>(std::move(video));
  // Without a controller there are no menu commands to connect, and the window works without them.
  if (mAppController) wireMainWindowMenus(*mMainWindow, *mAppController, mSession, mMenus);
  wireContactActions(*mMainWindow, *mRequests, *mHandlers);
  wireProfileWindows(*mMainWindow, mSession, mContacts->profiles(), mOpener, mSettings);
  connect(mMainWindow, &MainWindowController::visibleContactsChanged, &mContacts->profiles(),
          &ProfileCache::setVisibleContacts);
  wireEditContactWindows(*mMainWindow, mSession, *mRequests, mContacts->directory(), mSettings, mSpelling.get());
  wireContactPrompts(*mMainWindow, mSession, *mRequests, *mHandlers, *mRetrieval, mContacts->profiles(), mSettings);
  connect(mCalls.get(), &CallSession::addCallerOffered, mMainWindow, &MainWindowController::addContactAfterCallRequested);
  connect(mMainWindow->dialPadView(), &DialPadView::customizeSoundEmoticonsRequested, this,
          [this] { showPreferences(QStringLiteral("Sounds"), 1); });
  wireImportWindow(*mMainWindow, mSession, *mRequests, mAppController, mSettings);
  if (StatusMenuController* status = wirePresence(*mMainWindow, mSession, *mRequests, mSettings, mMusic.get(), mMenus)) {
    // Remembered for the preferences window, whose handlers outlive this login and update the menu
    // through this pointer when it is set. If wirePresence() gave no menu, none of the connections
    // here are made.
    mStatusMenu = status;
    // The automatic status's limits and switches.
    connect(&mSettings, &Settings::changed, status, &StatusMenuController::planCheck);
    status->setSpelling(mSpelling.get());
    wireAccountMenu(*status, mSettings, *mLoginWindow);
    connect(status, &StatusMenuController::addAccountRequested, this,
            [this] { showPreferences(QStringLiteral("Accounts")); });
    // A login that added or dropped a saved account.
    connect(mLoginWindow.get(), &LoginWindowController::accountsChanged, status, &StatusMenuController::buildAccountsMenu);
  }
  // Shown after all the wiring, so that no click can come before its handler is connected.
  mMainWindow->showWindow();
}

// Takes apart what sessionBegan() built while the login window and the bridge stay for the next
// login. Objects that hold pointers to others go before them: the video windows before the calls,
// the history window before its store, and the file windows before the transfers.
void ShellSession::sessionEnded() {
  mAssistants.reset();
  mVideoWindows.reset();
  mCalls.reset();
  // Every chat ends with the session.
  if (mChatWindow) {
    // Rooms and tabs are closed while the window is whole, so that each chat can end properly
    // before the window itself is deleted.
    mChatWindow->closeMultiUserChats();
    mChatWindow->closeAllTabs();
    delete mChatWindow;
  }
  // Goes before the history store below, which it reads from.
  delete mHistoryWindow;
  mSms.reset();
  mHistory.reset();
  mFindFriends.reset();
  mGroupChats.reset();
  mFileWindows.reset();
  mTransfers.reset();
  // The unread state belongs to an object that outlives the login; left alone, the icon would
  // carry the old account's count into the next session.
  mUnreadChats->resetMessageNotification();
  mUnreadChats->resetDockCount();
  if (mContacts) {
    // Ended before it is destroyed, and after the calls, chats and file windows, which were given
    // its directory or profiles.
    mContacts->end();
    mContacts.reset();
  }
  // Told last, when the session's own objects are gone, so that a login it starts from here finds
  // no remains of the old one.
  mLoginWindow->sessionEnded();
}

}  // namespace velto
