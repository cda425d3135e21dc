#pragma once

// The application's session core over the fake facade and a test clock:
// SIPController, LoginSession (own data folder), UserAgentManager,
// LoginDataRetrieval, SessionRequests and VeltoCore, wired as the shell wires
// them.

#include <QObject>

#include <memory>

#include "app/core/lifecycle/LoginDataRetrieval.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "base/Clock.h"
#include "engine/facade/KorvaneNotifications.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/CoreFakes.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/core/PrivateDataHome.h"

namespace velto::test {

struct SessionCore {
  // One worker by default: completions in request order.
  explicit SessionCore(int poolThreads = 1) {
    auto owned = std::make_unique<FakeEngineFacade>();
    facade = owned.get();
    RequestRunner::Options options;
    options.poolThreads = poolThreads;
    controller = std::make_unique<SIPController>(std::move(owned), clock, options);
    session = std::make_unique<LoginSession>(settings);
    agents = std::make_unique<UserAgentManager>(*controller, *session, settings);
    retrieval = std::make_unique<LoginDataRetrieval>(*controller, *session, clock);
    requests = std::make_unique<SessionRequests>(*controller, *session);
    VeltoCore::Parts parts;
    parts.controller = controller.get();
    parts.session = session.get();
    parts.userAgents = agents.get();
    parts.retrieval = retrieval.get();
    parts.settings = &settings;
    parts.sounds = &sounds;
    parts.soundsFolder = QStringLiteral("/res/Sounds");
    parts.updateCrashUserName = [](const std::optional<QString>&) {};
    core = std::make_unique<VeltoCore>(parts);
    QObject::connect(agents.get(), &UserAgentManager::primarySipRegistered, retrieval.get(),
                     [this] { retrieval->startDataRetrieval(QStringList{QStringLiteral("en")}); });
  }
  ~SessionCore() {
    core.reset();
    controller->Cleanup(std::chrono::seconds(20));
  }

  // The login window's part: the identity, the user data and status 1.
  void logIn(const QString& user) {
    controller->beginLogin();
    session->setSipUserName(user);
    session->setVeltoUserName(user);
    session->setSipDomain(QStringLiteral("sip.velto.test"));
    session->setXmppDomain(QStringLiteral("velto.test"));
    session->initUserData();
    session->setClientStatus(velto::ClientStatus::LoggedIn);
  }

  // An engine client event as the facade posts it (on this thread; the
  // signal follows on the main thread's event loop).
  void post(int event, int slot) {
    facade->notificationCenter().post(korvane::KorvaneClientEventNotification, facade->notificationSender(),
                                      korvane::Value::Dict{{"event", event}, {"userAgentId", slot}});
  }
  // Runs the event loop until the facade saw `count` calls of `operation`.
  bool waitForCalls(const std::string& operation, int count) {
    return processEventsUntil([&] { return facade->calls(operation) >= count; });
  }
  // A command behind everything on the one worker: once it completed, every
  // earlier completion has run (or been dropped).
  bool settle() {
    bool done = false;
    QObject receiver;
    controller->runner().runCommand(
        RequestRunner::Lane::Pool, &receiver, [](EngineFacade&) { return RequestResult(); },
        [&](const RequestResult&) { done = true; });
    return processEventsUntil([&] { return done; });
  }

  PrivateDataHome home;
  base::ManualClock clock;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  FakeSoundPlayer sounds;
  FakeEngineFacade* facade = nullptr;
  std::unique_ptr<SIPController> controller;
  std::unique_ptr<LoginSession> session;
  std::unique_ptr<UserAgentManager> agents;
  std::unique_ptr<LoginDataRetrieval> retrieval;
  std::unique_ptr<SessionRequests> requests;
  std::unique_ptr<VeltoCore> core;
};

}  // namespace velto::test
