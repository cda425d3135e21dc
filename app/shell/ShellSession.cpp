#include "app/shell/ShellSession.h"

#include "app/account/AccountKeychain.h"
#include "app/account/ChangePasswordWindow.h"
#include "app/core/ContactServices.h"
#include "app/core/EngineNotificationHandlers.h"
#include "app/core/KorvaneEngineFacade.h"
#include "app/core/LoginDataRetrieval.h"
#include "app/core/LoginSession.h"
#include "app/core/SIPController.h"
#include "app/core/SafeOpener.h"
#include "app/core/SessionRequests.h"
#include "app/core/UserAgentManager.h"
#include "app/core/VeltoCore.h"
#include "app/core/ValueVariant.h"
#include "app/desktop/DesktopNotices.h"
#include "app/desktop/DesktopSounds.h"
#include "app/desktop/Settings.h"
#include "app/shell/DesktopAdapters.h"
#include "app/shell/CoreLoginActions.h"
#include "app/shell/CoreUserAgents.h"
#include "base/Clock.h"
#include "engine/facade/Korvane.h"

namespace velto {

namespace {

// The facade's quick engine settings (main thread, at launch).
korvane::Korvane* engineOf(SIPController& controller) {
  auto* facade = dynamic_cast<KorvaneEngineFacade*>(controller.korvane());
  return facade ? &facade->korvane() : nullptr;
}

}  // namespace

bool FacadeServiceEndpoint::setServiceHost(const QString& host, const QString& caFile, QString* error) {
  if (host.isEmpty()) {
    if (error) *error = QStringLiteral("no service host");
    return false;
  }
  // An empty CA file keeps the one in force (the system's store by default).
  korvane::Korvane::setServiceHost(host.toStdString(),
                                   caFile.isEmpty() ? std::nullopt : std::optional<std::string>(caFile.toStdString()),
                                   mReachabilityHost.isEmpty() ? host.toStdString() : mReachabilityHost.toStdString());
  return true;
}

ShellSession::ShellSession(Settings& settings, platform::Preferences& preferences, LoginSession& session,
                           std::unique_ptr<EngineFacade> facade, std::shared_ptr<Keychain> keychain,
                           SafeOpener& opener, Options options, QObject* parent)
    : QObject(parent),
      mSettings(settings),
      mPreferences(preferences),
      mSession(session),
      mOpener(opener),
      mOptions(std::move(options)),
      mEndpoint(mOptions.reachabilityHost),
      mAutostart(settings, mOptions.autostart) {
  const base::Clock& clock = base::SteadyClock::instance();
  mController = std::make_unique<SIPController>(std::move(facade), clock);
  mAgents = std::make_unique<UserAgentManager>(*mController, mSession, mPreferences);
  mRetrieval = std::make_unique<LoginDataRetrieval>(*mController, mSession, clock);
  mRequests = std::make_unique<SessionRequests>(*mController, mSession);
  mHandlers = std::make_unique<EngineNotificationHandlers>(mController->events(), mSession, mController->runner());
  VeltoCore::Parts parts;
  parts.controller = mController.get();
  parts.session = &mSession;
  parts.userAgents = mAgents.get();
  parts.retrieval = mRetrieval.get();
  parts.preferences = &mPreferences;
  parts.soundsFolder = mOptions.soundsFolder;
  parts.updateCrashUserName = mOptions.updateCrashUserName;
  mCore = std::make_unique<VeltoCore>(parts);
  mAgentControl = std::make_unique<CoreUserAgents>(*mAgents);
  mDesktopNotices = std::make_unique<DesktopNotices>();
  mDesktopSounds = std::make_unique<DesktopSounds>(mSettings);
  mNotifier = std::make_unique<DesktopNotifier>(*mDesktopNotices);
  mSounds = std::make_unique<DesktopSoundPlayer>(*mDesktopSounds);

  CoreLoginActions::Parts actions;
  actions.controller = mController.get();
  actions.session = &mSession;
  actions.userAgents = mAgents.get();
  actions.retrieval = mRetrieval.get();
  actions.requests = mRequests.get();
  actions.core = mCore.get();
  actions.autostart = &mAutostart;
  actions.internetReachable = [this] { return !mAppController || mAppController->isInternetReachable(); };
  actions.logOutForNewLogin = [this] { logOut(); };
  mActions = std::make_unique<CoreLoginActions>(std::move(actions));

  mKeychain = std::make_shared<AccountKeychain>(std::move(keychain), mOptions.login.processName);
  mLoginWindow = std::make_unique<LoginWindow>(*mActions, mSession, mPreferences, mKeychain, mNetwork, mOptions.login);

  connect(mAgents.get(), &UserAgentManager::primarySipRegistered, mRetrieval.get(),
          [this] { mRetrieval->startDataRetrieval(QLocale().uiLanguages()); });
  connect(mAgents.get(), &UserAgentManager::sipCleanupDone, this, &ShellSession::sipCleanupDone);
  connect(mCore.get(), &VeltoCore::sessionBegan, this, &ShellSession::sessionBegan);
  connect(mCore.get(), &VeltoCore::sessionEnded, this, &ShellSession::sessionEnded);
  connect(mLoginWindow.get(), &LoginWindow::openLinkRequested, this, [this](const QUrl& url) { mOpener.open(url); });
  connect(mLoginWindow.get(), &LoginWindow::cancelled, this, [this] {
    if (!mCore->inSession()) emit quitRequested();
  });
}

ShellSession::~ShellSession() {
  // The windows and the session's objects go before the engine's bridge.
  mLoginWindow.reset();
  mContacts.reset();
  mCore.reset();
}

UserAgentControl& ShellSession::userAgentControl() { return *mAgentControl; }

AppController::Dependencies ShellSession::dependencies() {
  AppController::Dependencies deps;
  deps.settings = &mSettings;
  deps.session = &mSession;
  deps.agents = mAgentControl.get();
  deps.endpoint = &mEndpoint;
  deps.engineCleanup = [this](std::chrono::milliseconds deadline) { return cleanup(deadline); };
  deps.fetchAdvisory = [this](const QString& version, std::function<void(const UpdateAdvisory&)> done) {
    mController->runner().runCommand(
        RequestRunner::Lane::Pool, this,
        [version](EngineFacade& facade) {
          RequestResult result;
          auto* engine = dynamic_cast<KorvaneEngineFacade*>(&facade);
          if (!engine) return result;
          int advisory = 0;
          korvane::Korvane::ErrorOut available, download, notes, error;
          result.success = engine->korvane().getUpdateAdvisoryForVersion(version.toStdString(), advisory, &available,
                                                                         &download, &notes, &error);
          result.error = QString::fromStdString(error.value_or(""));
          result.response = korvane::Value(korvane::Value::Dict{{"code", advisory},
                                                                {"version", available.value_or("")},
                                                                {"download", download.value_or("")},
                                                                {"notes", notes.value_or("")}});
          return result;
        },
        [done = std::move(done)](const RequestResult& result) {
          UpdateAdvisory advisory;
          advisory.success = result.success;
          advisory.error = result.error;
          if (result.response) {
            const QVariantMap map = toVariant(*result.response).toMap();
            advisory.code = map.value(QStringLiteral("code")).toInt();
            advisory.availableVersion = map.value(QStringLiteral("version")).toString();
            advisory.downloadUrl = map.value(QStringLiteral("download")).toString();
            advisory.releaseNotesUrl = map.value(QStringLiteral("notes")).toString();
          }
          done(advisory);
        });
  };
  deps.forceUseZavZur = [this](unsigned agent) {
    {
      korvane::Korvane::ErrorOut error;
      if (auto* engine = engineOf(*mController)) engine->setForceUseZavZur(true, agent, &error);
    }
  };
  deps.forceSymmNatType = [this](unsigned agent) {
    {
      korvane::Korvane::ErrorOut error;
      if (auto* engine = engineOf(*mController)) engine->setForceSymmNatType(true, agent, &error);
    }
  };
  deps.setVideoSize = [this](int width, int height) {
    if (auto* engine = engineOf(*mController)) engine->setVideoSize(width, height);
  };
  return deps;
}

void ShellSession::attach(AppController& controller) {
  mAppController = &controller;
  connect(&controller, &AppController::endSessionRequested, this, [this] {
    if (mCore->inSession()) mCore->endSession();
  });
  connect(&controller, &AppController::loggingOnAgainReady, this, [this] {
    if (mLoginWindow->isLoggingAgain()) mLoginWindow->doAcceptLogin();
  });
}

void ShellSession::start() {
  if (mSession.clientStatus() != 1) mLoginWindow->showWindow();
}

void ShellSession::logOut() {
  if (mSession.clientStatus() != 1) return;
  mSession.setClientStatus(6);
  mCore->endSession();
}

void ShellSession::sipCleanupDone() {
  // A plain logout; a login on its way (the window busy, or logging in
  // again) goes on from the clean-up by itself.
  if (mSession.clientStatus() != 6 || mLoginWindow->isBusy() || mLoginWindow->isLoggingAgain()) return;
  mSession.setClientStatus(0);
  mLoginWindow->showWindow();
}

ChangePasswordWindow* ShellSession::openChangePasswordWindow() {
  if (!mCore->inSession()) return nullptr;
  if (!mPasswordWindow) {
    mPasswordWindow = new ChangePasswordWindow(*mActions, mSession, mPreferences, mKeychain, mLoginWindow->loginName());
    mCore->sessionWindows()->registerWindow(mPasswordWindow);
  }
  mPasswordWindow->showWindow();
  return mPasswordWindow;
}

bool ShellSession::cleanup(std::chrono::milliseconds deadline) {
  mContacts.reset();
  return mController->Cleanup(deadline);
}

void ShellSession::sessionBegan() {
  mContacts = std::make_unique<ContactServices>(mSession, mController->runner(), *mHandlers, mPreferences, *mNotifier,
                                                *mSounds, ContactServices::Options());
  mContacts->begin();
}

void ShellSession::sessionEnded() {
  if (mContacts) {
    mContacts->end();
    mContacts.reset();
  }
  mLoginWindow->sessionEnded();
}

}  // namespace velto
