/*
 * Runs the application from launch to exit. launch applies the settings and starts a timer; after
 * that, timer ticks, network reports, sleep and wake, and user-agent signals act on the session's
 * client status and a few flags kept here. Ticks start the agents again while the user is logged
 * in, and they complete a quit that had to wait. Such a quit ends in doShutDownApp, reached from a
 * tick, from handleSipCleanup or from the deadline timer, whichever comes first. The controller
 * also screens commands from outside, judges update advisories and holds the handlers behind menu
 * commands.
 */
#include "app/shell/AppController.h"

#include <QUrl>

#include "app/core/services/CLogger.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SettingKeys.h"
#include "app/desktop/LogindSleep.h"
#include "app/desktop/Reachability.h"
#include "app/core/services/Settings.h"
#include "app/shell/UserAgentControl.h"

namespace velto {

namespace {


// Missing numbers count as zero, so "1.2" becomes {1, 2, 0, 0} and equals "1.2.0". Unreadable text
// gives nullopt, which isNewerVersion treats as not newer.
std::optional<std::array<long long, 4>> parseVersion(const QString& text) {
  const QStringList parts = text.split(u'.');
  if (parts.isEmpty() || parts.size() > 4) return std::nullopt;
  std::array<long long, 4> numbers{};
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    // Nine digits at most keep toLongLong from overflowing. Empty text splits into one empty part,
    // so it is refused here too.
    if (part.isEmpty() || part.size() > 9) return std::nullopt;
    for (const QChar c : part) {
      // toLongLong by itself would also take a sign or surrounding spaces.
      if (c < u'0' || c > u'9') return std::nullopt;
    }
    numbers[size_t(i)] = part.toLongLong();
  }
  return numbers;
}

}  // namespace

AppController::AppController(Dependencies dependencies, Options options, QObject* parent)
    : QObject(parent), mDeps(std::move(dependencies)), mOptions(std::move(options)) {
  mQuitDeadline.setSingleShot(true);
  // The deadline goes straight to doShutDownApp, which checks the agents again and forces the exit
  // if they are still up.
  connect(&mQuitDeadline, &QTimer::timeout, this, [this] {
    CLogger::Log(QStringLiteral("Shutdown deadline passed"));
    doShutDownApp();
  });
  if (mDeps.agents) {
    connect(mDeps.agents, &UserAgentControl::sipCleanupFinished, this, &AppController::handleSipCleanup);
    // Any change of an agent's state may be the one a pending sleep is waiting for.
    connect(mDeps.agents, &UserAgentControl::stateChanged, this, &AppController::checkSleepReady);
  }
}

// Defined here because deleting the unique_ptr's Reachability needs the complete type, and the
// header only declares it.
AppController::~AppController() = default;

void AppController::launch(LogindSleep* sleep) {
  // The defaults must be registered before the reads further down.
  mDeps.settings->registerDefaults();
  if (mDeps.endpoint && !mOptions.serviceHost.isEmpty()) {
    QString error;
    // A host that cannot be used is logged and the launch goes on.
    if (!mDeps.endpoint->setServiceHost(mOptions.serviceHost, mOptions.caFile, &error)) {
      CLogger::Log(QStringLiteral("Cannot use the service host %1: %2").arg(mOptions.serviceHost, error));
    }
  }
  // The engine's launch settings, in this order on one lane, ahead of any login.
  const Settings& settings = *mDeps.settings;
  if (AppRequests* requests = mDeps.requests) {
    if (!mOptions.chatCaFile.isEmpty()) {
      requests->setChatCAFile(mOptions.chatCaFile, this, [file = mOptions.chatCaFile](bool ok, const QString& error) {
        if (!ok) CLogger::Log(QStringLiteral("Cannot use the chat CA file %1: %2").arg(file, error));
      });
    }
    if (settings.boolValue(keys::kForceZavZur)) requests->forceUseZavZur(0);
    if (settings.boolValue(keys::kForceSymmNatType)) requests->forceSymmNatType(0);
    requests->setVideoSize(videoSize(settings.intValue(keys::kVideoSize)));
  }
  // Made now, so agents lost before the network was ever reported come back.
  createAppTimer(false);

  // With neither host given, no watcher is made and the network counts as reachable from the
  // start.
  const QString host = mOptions.reachabilityHost.isEmpty() ? mOptions.serviceHost : mOptions.reachabilityHost;
  if (!host.isEmpty()) {
    mReachability = std::make_unique<Reachability>(host);
    connect(mReachability.get(), &Reachability::reachabilityChanged, this, &AppController::onReachability);
    if (mReachability->start()) CLogger::Log(QStringLiteral("Installed reachability callback"));
  }
  if (sleep) {
    // Held by a QPointer and not owned: if the watcher is deleted first, checkSleepReady finds
    // null and does nothing.
    mSleep = sleep;
    connect(sleep, &LogindSleep::willSleep, this, &AppController::systemWillSleep);
    connect(sleep, &LogindSleep::wokeUp, this, &AppController::systemWokeUp);
  }
}

// --- timer ---

void AppController::createAppTimer(bool quitting) {
  // A running timer is kept with its present interval, so requestQuit has to remove it before
  // asking for the quitting one.
  if (mTimer) return;
  mTimer = std::make_unique<QTimer>();
  mTimerQuitting = quitting;
  connect(mTimer.get(), &QTimer::timeout, this, [this] {
    appTimerTick();
    // The tick may have ended the application and reset mTimer, hence the check. Otherwise this
    // moves the timer from its first delay to the regular interval.
    if (mTimer) mTimer->setInterval(int(mOptions.timerInterval.count()));
  });
  // The first tick comes later than the rest (sooner when quitting).
  const auto first = quitting ? std::chrono::milliseconds(1000) : mOptions.firstTick;
  // With the default options the first tick comes after 3000 ms at launch and after min(1000,
  // 3000) = 1000 ms when quitting, then every 2000 ms. A firstTick under a second shortens the
  // quitting case as well.
  mTimer->start(int(std::min(first, mOptions.firstTick).count()));
}

void AppController::removeAppTimer() { mTimer.reset(); }

void AppController::appTimerTick() {
  const ClientStatus status = mDeps.session->clientStatus();
  if (status == ClientStatus::Stopping) {
    // Sent again on each tick for as long as the status stays Stopping, so a receiver has to cope
    // with repeats.
    if (mDeps.agents->allUserAgentsShutDown()) emit loggingOnAgainReady();
  } else if (status == ClientStatus::Quitting) {
    if (mDeps.agents->allUserAgentsShutDown()) {
      shutdownApp(QStringLiteral("***Shutting down from the timer!***"));
      // The timer is gone by now, and no status refresh should follow the exit.
      return;
    }
    CLogger::Log(QStringLiteral("Delaying shutdown due to UA not shut down..."));
  } else if (status == ClientStatus::LoggedIn && mInternetReachable) {
    // This is how agents return after a network loss: adaptToNetworkGoingUp only raises the flag
    // and makes sure a timer exists.
    mDeps.agents->startPrimaryUserAgents(false, false);
  }
  emit statusRefreshRequested();
}

// --- reachability and sleep ---

void AppController::onReachability(bool reachable) {
  CLogger::Log(QStringLiteral("_networkReachabilityChangedCallback %1").arg(reachable ? "reachable" : "unreachable"));
  // A loss reported while the system is going to sleep is ignored, because systemWillSleep has
  // already run the same steps.
  if (reachable) {
    adaptToNetworkGoingUp();
  } else if (!mSystemWillSleep) {
    adaptToNetworkGoingDown();
  }
}

void AppController::adaptToNetworkGoingUp() {
  CLogger::Log(QStringLiteral("adaptToNetworkGoingUp"));
  mInternetReachable = true;
  createAppTimer(false);
}

void AppController::adaptToNetworkGoingDown() {
  CLogger::Log(QStringLiteral("adaptToNetworkGoingDown"));
  mInternetReachable = false;
  if (mDeps.session->isLoggedIn()) {
    mDeps.session->loadOfflineUserData();
    mDeps.agents->shutdownXmppUserAgent(0);
  }
}

void AppController::systemWillSleep() {
  CLogger::Log(QStringLiteral("  kIOMessageSystemWillSleep"));
  // Raised before the agent is told to shut down, so that a stateChanged sent during that very
  // call already counts towards the sleep.
  mSystemWillSleep = true;
  adaptToNetworkGoingDown();
  if (mReachability) {
    mReachability->stop();
    CLogger::Log(QStringLiteral("De-installed reachability callback"));
  }
  // If the agent was down already, no state change would follow to let the system sleep, so the
  // check is made once directly.
  checkSleepReady();
}

void AppController::checkSleepReady() {
  if (!mSystemWillSleep || !mSleep) return;
  if (mDeps.agents->xmppUserAgentShutDown(0)) mSleep->readyToSleep();
}

void AppController::systemWokeUp() {
  CLogger::Log(QStringLiteral("  kIOMessageSystemHasPoweredOn"));
  // Waking starts no agents itself. The restarted watcher's report of a reachable network raises
  // mInternetReachable, and a later tick starts them.
  mSystemWillSleep = false;
  if (mReachability && mReachability->start()) CLogger::Log(QStringLiteral("Installed reachability callback"));
}

// --- quit ---

AppController::QuitAnswer AppController::requestQuit() {
  // A repeated request must not restart the sequence or the deadline. Later means the exit is
  // still to come through the first request.
  if (mQuitRequested) return QuitAnswer::Later;
  mQuitRequested = true;
  emit closeAllWindowsRequested();
  QuitAnswer answer = QuitAnswer::Now;
  if (mDeps.session->isLoggedIn()) {
    // The status has to be Quitting before the agents stop, since handleSipCleanup and the timer
    // tick both look for it before ending the application.
    mDeps.session->setClientStatus(ClientStatus::Quitting);
    if (!mDeps.agents->allUserAgentsShutDown()) {
      removeAppTimer();
      createAppTimer(true);
      mDeps.agents->shutdownAllUserAgents();
      answer = QuitAnswer::Later;
    }
  }
  emit statusRefreshRequested();
  if (answer == QuitAnswer::Now) {
    shutdownApp(QStringLiteral("Quit with no user agent up"));
  } else {
    // An agent that never reaches its shut-down state does not keep the
    // application alive for ever.
    mQuitDeadline.start(int(mOptions.quitDeadline.count()));
  }
  return answer;
}

void AppController::handleSipCleanup() {
  mDeps.session->updateSipRegisteredState(false);
  // Read once, before the signal below: a receiver of endSessionRequested that changes the client
  // status does not keep the quit from completing.
  const ClientStatus status = mDeps.session->clientStatus();
  if (status == ClientStatus::Stopping || status == ClientStatus::Quitting) emit endSessionRequested();
  if (mDeps.agents->allUserAgentsShutDown() && status == ClientStatus::Quitting) {
    shutdownApp(QStringLiteral("***Shutting down from HandleSIPCleanup!***"));
  }
}

void AppController::shutdownApp(const QString& reason) {
  // A tick and a SIP cleanup can both arrive here; the later one must not log a second reason.
  if (mFinished) return;
  CLogger::Log(reason);
  doShutDownApp();
}

// Has three outcomes. Agents still up lead to forceQuit, without the engine cleanup; a cleanup
// that returns false gives kForcedExitStatus; anything else ends with status 0. With no cleanup
// function the engine counts as drained.
void AppController::doShutDownApp() {
  if (mFinished) return;
  mQuitDeadline.stop();
  const bool normally = mDeps.agents->allUserAgentsShutDown();
  CLogger::Log(QStringLiteral("DoShutdownApp, shuttingDownNormally = %1").arg(normally ? 1 : 0));
  removeAppTimer();
  if (mReachability) mReachability->stop();
  if (!normally) {
    forceQuit();
    return;
  }
  bool drained = true;
  if (mDeps.engineCleanup) {
    // What is left of the quit's time goes to the engine's requests.
    const auto left = std::chrono::milliseconds(std::max(mQuitDeadline.remainingTime(), 0));
    drained = mDeps.engineCleanup(mQuitRequested && left.count() > 0 ? left : mOptions.quitDeadline);
  }
  if (!drained) {
    CLogger::Log(QStringLiteral("Force quitting: an engine request did not return in time"));
    finish(kForcedExitStatus);
    return;
  }
  finish(0);
}

void AppController::forceQuit() {
  CLogger::Log(QStringLiteral("\n*******Force quitting due to one of the UA in wrong state:SIP =%1, XMPP=%2")
                   .arg(mDeps.agents->sipStateName(0), mDeps.agents->xmppStateName(0)));
  finish(kForcedExitStatus);
}

void AppController::finish(int status) {
  if (mFinished) return;
  // Set before exit is called, so whatever exit sets off finds the shutdown done, and the first
  // status stands.
  mFinished = true;
  if (mDeps.exit) mDeps.exit(status);
}

// --- commands from outside ---

void AppController::handleCommand(const AppCommand& command, const CommandReply& reply) {
  const auto answer = [&](const QString& text) {
    if (reply) reply(text);
  };
  const auto refuse = [&](const QString& reason) {
    CLogger::Log(QStringLiteral("A command from outside was refused: %1").arg(reason));
    answer(QStringLiteral("refused ") + reason);
  };
  // Ping and Show work without a login and Chat needs one; none of the three is put to the user.
  // Every other kind needs a login and the user's consent.
  if (!command.ok()) return refuse(command.error);
  switch (command.kind) {
    case AppCommand::Kind::Ping:
      return answer(QStringLiteral("ok PONG"));
    case AppCommand::Kind::Show:
      emit showRequested(reply);
      return;
    case AppCommand::Kind::Chat:
      if (!mDeps.session->isLoggedIn()) return refuse(QStringLiteral("not logged in"));
      emit chatRequested(reply);
      return;
    default:
      break;
  }
  if (!mDeps.session->isLoggedIn()) return refuse(QStringLiteral("not logged in"));
  // The chat domain and the default group are filled in before the question, so the user agrees to
  // the same values that the signals below carry.
  AppCommand full = command.withChatDomain(mDeps.session->xmppDomain().value_or(QString()));
  if (full.kind == AppCommand::Kind::AddContact && full.group.isEmpty()) full.group = defaultContactGroup();
  // With no confirm function there is nobody to consent, and the command is refused.
  if (!(mDeps.confirm && mDeps.confirm(full.describe()))) return refuse(QStringLiteral("the user declined"));
  // The question may have been open while the session ended.
  if (!mDeps.session->isLoggedIn()) return refuse(QStringLiteral("not logged in"));
  switch (full.kind) {
    case AppCommand::Kind::Call:
    case AppCommand::Kind::Dial:
      emit callRequested(full.number, full.subject, full.agent, reply);
      break;
    case AppCommand::Kind::AddContact:
      emit addContactRequested(full.id, full.group, reply);
      break;
    case AppCommand::Kind::SendMessage:
      emit sendMessageRequested(full.id, full.message, reply);
      break;
    default:
      // A kind without a case above still gets an answer, though only after the login check and
      // the question.
      refuse(QStringLiteral("unknown request"));
      break;
  }
}

// --- update advisory ---

void AppController::checkVersion() {
  emit willCheckVersion(tr("Checking version\u2026"));
  if (!mDeps.requests) {
    // Goes through the normal completion, so didCheckVersion follows willCheckVersion even when
    // there is no service to ask.
    checkVersionComplete(UpdateAdvisory{false, QStringLiteral("no advisory service"), 0, {}, {}, {}});
    return;
  }
  mDeps.requests->fetchAdvisory(mOptions.version, this,
                                [this](const UpdateAdvisory& advisory) { checkVersionComplete(advisory); });
}

bool AppController::isNewerVersion(const QString& ours, const QString& theirs) {
  const auto a = parseVersion(ours);
  const auto b = parseVersion(theirs);
  // Compares number by number from the left: 2.9 against 2.10 is {2, 9, 0, 0} < {2, 10, 0, 0}, so
  // 2.10 is newer, although as text it would sort first.
  return a && b && *a < *b;
}

QSize AppController::videoSize(int setting) {
  if (setting == 0) return {352, 288};
  if (setting == 2) return {128, 96};
  return {176, 144};
}

void AppController::checkVersionComplete(const UpdateAdvisory& advisory) {
  // Sent before the result is looked at, so a failed check ends the "checking" notice too.
  emit didCheckVersion();
  if (!advisory.success) {
    CLogger::Log(QStringLiteral("failed to get korvane update advisory, %1").arg(advisory.error));
    return;
  }
  CLogger::Log(QStringLiteral("version advisory: %1, %2, %3 %4")
                   .arg(QString::number(advisory.code), advisory.availableVersion, advisory.downloadUrl,
                        advisory.releaseNotesUrl));
  int code = advisory.code;
  // The service's code counts only when the version it names is newer: 1.2 offered to a running
  // 1.2.0 turns the code into 0.
  if (code != 0 && !isNewerVersion(mOptions.version, advisory.availableVersion)) {
    CLogger::Log(QStringLiteral("server version is not new, ignoring update"));
    code = 0;
  }
  const QUrl url(advisory.downloadUrl, QUrl::StrictMode);
  // Only code 1 leads to a message; other codes stop at the log line. The download address must be
  // present and valid, but the signal does not carry it.
  if (code == 1 && !advisory.availableVersion.isEmpty() && !advisory.downloadUrl.isEmpty() && url.isValid()) {
    emit upgradeRequired(tr("Version Upgrade Required.  Please visit our website and download the new version."));
  }
}

void AppController::setMenuTarget(MenuCommand command, QObject* context, std::function<void()> handler) {
  if (!context || !handler) {
    clearMenuTarget(command);
    return;
  }
  mMenuTargets[command] = MenuTarget{context, std::move(handler)};
  // Replacing a target leaves the old context's connection in place. QPointer is already null when
  // destroyed is emitted, so the entry is erased if its own context went, and kept if an older one
  // did while the new one lives.
  connect(context, &QObject::destroyed, this, [this, command] {
    auto found = mMenuTargets.find(command);
    if (found != mMenuTargets.end() && !found->second.context) {
      mMenuTargets.erase(found);
      emit menuTargetsChanged();
    }
  });
  emit menuTargetsChanged();
}

void AppController::clearMenuTarget(MenuCommand command) {
  if (mMenuTargets.erase(command)) emit menuTargetsChanged();
}

bool AppController::hasMenuTarget(MenuCommand command) const {
  const auto found = mMenuTargets.find(command);
  // The context is tested as well, so a handler whose window is gone is never offered or run.
  return found != mMenuTargets.end() && found->second.context;
}

bool AppController::performMenuTarget(MenuCommand command) {
  if (!hasMenuTarget(command)) {
    CLogger::Log(QStringLiteral("Menu command %1 has no window to carry it out").arg(menuCommandName(command)));
    return false;
  }
  // A copy: the handler may replace its own target.
  const std::function<void()> handler = mMenuTargets[command].handler;
  handler();
  return true;
}

void AppController::setCallItemValidator(QObject* context, std::function<bool(MenuCommand)> validator) {
  mValidatorContext = context;
  mCallItemValidator = context ? std::move(validator) : nullptr;
  if (context) {
    connect(context, &QObject::destroyed, this, [this] {
      // As with menu targets, an earlier context may die after a new one took over; the validator
      // is dropped only when the current one is gone.
      if (!mValidatorContext) {
        mCallItemValidator = nullptr;
        emit menuTargetsChanged();
      }
    });
  }
  emit menuTargetsChanged();
}

bool AppController::mainWindowValidates(MenuCommand command) const {
  // Without a living validator the answer is false.
  return mValidatorContext && mCallItemValidator && mCallItemValidator(command);
}

}  // namespace velto
