#pragma once

#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/bridge/SIPController.h"
#include "base/Clock.h"
#include "tests/app/core/EventLoopWait.h"

namespace velto::test {

// `controller` made over the real facade and engine and logged in as alice
// against the service simulator the test started; answers come to `receiver`.
inline void logInAliceController(std::unique_ptr<SIPController>& controller, QObject& receiver,
                                 std::chrono::milliseconds wait) {
  EngineIdentity identity;
  identity.applicationName = "Velto5";
  identity.version = "5.0.0";
  auto facade = KorvaneEngineFacade::create(identity);
  ASSERT_TRUE(facade->hasEngine());
  controller = std::make_unique<SIPController>(std::move(facade), base::SteadyClock::instance());
  std::optional<RequestResult> login;
  controller->beginLogin();
  controller->login("alice", "alice-pw", korvane::Value(), &receiver, [&](const RequestResult& r) { login = r; });
  ASSERT_TRUE(processEventsUntil([&] { return login.has_value(); }, wait));
  ASSERT_TRUE(login->success) << login->error.toStdString();
}

}  // namespace velto::test
