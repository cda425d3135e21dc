#pragma once

// The program's core over a testbed controller (tests/app/engine/
// TestbedController.h), wired as the program wires it, and the login
// window's part of a login without the window.
#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "app/core/lifecycle/LoginDataRetrieval.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "platform/Preferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "tests/app/core/EventLoopWait.h"

namespace testbedcontroller {

inline std::unique_ptr<velto::VeltoCore> makeCore(velto::SIPController& controller, velto::LoginSession& session,
                                                  velto::UserAgentManager& agents,
                                                  velto::LoginDataRetrieval& retrieval,
                                                  velto::Settings& settings) {
  velto::VeltoCore::Parts parts;
  parts.controller = &controller;
  parts.session = &session;
  parts.userAgents = &agents;
  parts.retrieval = &retrieval;
  parts.settings = &settings;
  parts.updateCrashUserName = [](const std::optional<QString>&) {};
  return std::make_unique<velto::VeltoCore>(parts);
}

// The login through the runner, then the session's names and domains and
// status 1, as the login window leaves them; the core's session not begun.
inline void logInThroughRunner(velto::SIPController& controller, velto::LoginSession& session,
                               const testbed::FacadeTestbed& servers, const testbed::FacadeTestbed::Account& account,
                               QObject& receiver, std::chrono::seconds deadline) {
  std::optional<velto::RequestResult> result;
  controller.beginLogin();
  session.setClientStatus(velto::ClientStatus::Authenticating);
  controller.login(QString::fromStdString(account.user), QString::fromStdString(account.password), korvane::Value(),
                   &receiver, [&](const velto::RequestResult& r) { result = r; });
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return result.has_value(); }, deadline));
  ASSERT_TRUE(result->success) << result->error.toStdString();
  const QString user = QString::fromStdString(account.user);
  session.setSipUserName(user);
  session.setVeltoUserName(user);
  session.setSipDomain(QString::fromStdString(servers.sipRealm()));
  session.setXmppDomain(QString::fromStdString(servers.realm()));
  session.initUserData();
  session.setClientStatus(velto::ClientStatus::LoggedIn);
}

}  // namespace testbedcontroller
