#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/core/lifecycle/AppRequests.h"
#include "app/core/services/MenuRules.h"
#include "app/desktop/AppCommand.h"

namespace velto {

class LoginSession;
class LogindSleep;
class Reachability;
class Settings;
class UserAgentControl;

// The service's place, applied through the facade's operation for it.
class ServiceEndpoint {
 public:
  virtual ~ServiceEndpoint() = default;
  virtual bool setServiceHost(const QString& host, const QString& caFile, QString* error) = 0;
};

// The application's controller: the settings and the service's place at
// launch, the application timer, reachability, sleep and wake, the quit and
// the update advisory. Main thread.
class AppController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kForcedExitStatus = 3;

  struct Dependencies {
    Settings* settings = nullptr;
    LoginSession* session = nullptr;
    UserAgentControl* agents = nullptr;
    ServiceEndpoint* endpoint = nullptr;  // null: the engine's own service
    // The launch settings and the update advisory; null: none is made.
    AppRequests* requests = nullptr;
    // Drains the engine's requests and lets the facade go; false when a
    // request was still in the engine at the deadline.
    std::function<bool(std::chrono::milliseconds)> engineCleanup;
    // Asks the user before a command from outside acts; the text is plain.
    std::function<bool(const QString& text)> confirm;
    // Ends the process with a status (the event loop's exit in the program).
    std::function<void(int status)> exit;
  };

  struct Options {
    QString serviceHost;
    QString caFile;
    QString reachabilityHost;
    QString chatCaFile;  // empty: the system's store
    QString version = QStringLiteral(VELTO_VERSION);
    std::chrono::milliseconds quitDeadline{10000};
    std::chrono::milliseconds timerInterval{2000};
    std::chrono::milliseconds firstTick{3000};
  };

  AppController(Dependencies dependencies, Options options, QObject* parent = nullptr);
  ~AppController() override;

  // Registers the defaults, applies the service's place, makes the timer
  // and starts watching reachability (and sleep, when given a watcher).
  void launch(LogindSleep* sleep = nullptr);

  // --- timer ---
  void createAppTimer(bool quitting);
  void removeAppTimer();
  void appTimerTick();
  const QTimer* appTimer() const { return mTimer.get(); }

  // --- reachability, sleep ---
  bool isInternetReachable() const { return mInternetReachable; }
  void adaptToNetworkGoingUp();
  void adaptToNetworkGoingDown();
  void systemWillSleep();
  void systemWokeUp();
  bool systemWillSleepFlag() const { return mSystemWillSleep; }

  // --- quit ---
  enum class QuitAnswer { Now, Later };
  QuitAnswer requestQuit();
  void handleSipCleanup();
  bool quitting() const { return mQuitRequested; }

  // --- commands from outside ---
  // Checks a command from outside (login, the user's consent, asked as plain
  // text) and hands it on to the signal that acts on it, with `reply`; a
  // refusal is logged and answered at once. "PING" is answered here.
  void handleCommand(const AppCommand& command, const CommandReply& reply = {});
  // The group an add link names none of: the add-contact window's own.
  static QString defaultContactGroup() { return QStringLiteral("Contacts"); }

  // --- update advisory ---
  void checkVersion();
  void checkVersionComplete(const UpdateAdvisory& advisory);
  // Versions of one to four dot-separated numbers; anything else is never
  // newer.
  static bool isNewerVersion(const QString& ours, const QString& theirs);
  // "kVideoSize": 0 is 352 x 288, 2 is 128 x 96, anything else 176 x 144.
  static QSize videoSize(int setting);

  // --- menu targets ---
  // The windows that carry out a menu command (main window, alerts, profile,
  // preferences, chats...) connect a handler here; until one is connected the
  // command's items stay disabled. A handler goes with its context object.
  void setMenuTarget(MenuCommand command, QObject* context, std::function<void()> handler);
  void clearMenuTarget(MenuCommand command);
  bool hasMenuTarget(MenuCommand command) const;
  // Runs the handler; false (nothing done) when none is connected.
  bool performMenuTarget(MenuCommand command);
  // The main window's own answer for its call items (record, hold, mute).
  void setCallItemValidator(QObject* context, std::function<bool(MenuCommand)> validator);
  bool mainWindowValidates(MenuCommand command) const;

 signals:
  void statusRefreshRequested();
  void closeAllWindowsRequested();
  void loggingOnAgainReady();
  void endSessionRequested();
  void willCheckVersion(const QString& text);
  void didCheckVersion();
  void upgradeRequired(const QString& message);
  // A command from outside that passed the checks; its receiver acts and
  // answers `reply` with what came of it.
  void showRequested(const velto::CommandReply& reply);
  void chatRequested(const velto::CommandReply& reply);
  void callRequested(const QString& number, const QString& subject, int agent, const velto::CommandReply& reply);
  void addContactRequested(const QString& id, const QString& group, const velto::CommandReply& reply);
  void sendMessageRequested(const QString& id, const QString& message, const velto::CommandReply& reply);
  // A menu target or the call item validator came or went.
  void menuTargetsChanged();

 private:
  void shutdownApp(const QString& reason);
  void doShutDownApp();
  void forceQuit();
  void finish(int status);
  void onReachability(bool reachable);
  void checkSleepReady();

  Dependencies mDeps;
  Options mOptions;
  std::unique_ptr<QTimer> mTimer;
  bool mTimerQuitting = false;
  std::unique_ptr<Reachability> mReachability;
  QPointer<LogindSleep> mSleep;
  QTimer mQuitDeadline;
  bool mInternetReachable = true;
  bool mSystemWillSleep = false;
  bool mQuitRequested = false;
  bool mFinished = false;
  struct MenuTarget {
    QPointer<QObject> context;
    std::function<void()> handler;
  };
  std::map<MenuCommand, MenuTarget> mMenuTargets;
  QPointer<QObject> mValidatorContext;
  std::function<bool(MenuCommand)> mCallItemValidator;
};

}  // namespace velto
