// The application core on the real facade and engine, against the service
// simulator on 127.0.0.1: a login through the request runner, web downloads
// with and without the service's faults, a logout during a stalled download,
// and a quit that ends at its deadline while the engine is still stalled.
#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/AppEvents.h"
#include "app/core/FindFriends.h"
#include "app/core/KorvaneEngineFacade.h"
#include "app/core/NetworkIconFetcher.h"
#include "app/core/SIPController.h"
#include "base/Clock.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/support/EngineSimulator.h"

namespace velto {
namespace {

using test::processEventsUntil;

WebReply balance(EngineFacade& facade) { return facade.downloadBalance(); }

class AppEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // HTTPS time-out 2 s: a stalled request ends with the client's error.
    ASSERT_NO_FATAL_FAILURE(testsupport::startEngineSimulator("account alice alice-pw\n", sim, 2));
    EngineIdentity identity;
    identity.applicationName = "Velto5";
    identity.version = "5.0.0";
    auto facade = KorvaneEngineFacade::create(identity);
    ASSERT_TRUE(facade->hasEngine());
    RequestRunner::Options options;
    options.poolThreads = 1;  // one worker: completions in request order
    controller = std::make_unique<SIPController>(std::move(facade), base::SteadyClock::instance(), options);
  }
  void TearDown() override {
    if (controller) {
      if (!controller->Cleanup(std::chrono::seconds(30))) {
        ADD_FAILURE() << "a worker outlived the drain";
      }
      // Let the stalled worker, if any, return and free the facade.
      EXPECT_TRUE(controller->runner().waitForWorkers(std::chrono::seconds(30)));
      controller.reset();
    }
    testsupport::stopEngineSimulator(sim);
  }

  RequestResult logIn() {
    std::optional<RequestResult> result;
    controller->beginLogin();
    controller->login("alice", "alice-pw", korvane::Value(), &receiver, [&](const RequestResult& r) { result = r; });
    EXPECT_TRUE(processEventsUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
    return result.value_or(RequestResult());
  }

  std::optional<RequestResult> downloadBalance() {
    std::optional<RequestResult> result;
    controller->download(RequestRunner::Lane::Pool, &receiver, balance, [&](const RequestResult& r) { result = r; });
    EXPECT_TRUE(processEventsUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
    return result;
  }

  // A command behind everything on the one worker: once it completed, every
  // earlier completion has run or been dropped.
  bool barrier() {
    bool done = false;
    controller->runner().runCommand(RequestRunner::Lane::Pool, &receiver,
                                    [](EngineFacade&) { return RequestResult(); },
                                    [&](const RequestResult&) { done = true; });
    return processEventsUntil([&] { return done; }, std::chrono::seconds(30));
  }

  bool waitForBalanceRequest() {
    return sim->waitForRequest([](const testbed::LoggedRequest& r) { return r.operation == "balance/getBalance"; },
                               std::chrono::seconds(20));
  }

  std::unique_ptr<testbed::ServiceSimulator> sim;
  std::unique_ptr<SIPController> controller;
  QObject receiver;
};

TEST_F(AppEngineTest, LogInAndDownloadThroughTheRunner) {
  RequestResult login = logIn();
  ASSERT_TRUE(login.success) << login.error.toStdString();
  ASSERT_TRUE(login.response.has_value());
  EXPECT_EQ((*login.response)["Success"], korvane::Value("1"));

  auto ok = downloadBalance();
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->success);
  EXPECT_EQ(ok->responseError(), 0) << ok->responseMessage().toStdString();

  sim->setFault("balance/getBalance", testbed::SimFault::kServiceError);
  auto refused = downloadBalance();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->responseError(), 9);
  EXPECT_EQ(refused->responseMessage(), "Simulated refusal");

  sim->setFault("balance/getBalance", testbed::SimFault::kStall);
  auto stalled = downloadBalance();
  sim->clearFault("balance/getBalance");
  ASSERT_TRUE(stalled.has_value());
  EXPECT_EQ(stalled->responseError(), 2003) << stalled->responseMessage().toStdString();
}

TEST_F(AppEngineTest, ALogoutDuringAStallDropsItsResult) {
  ASSERT_TRUE(logIn().success);
  // The stall lasts until the test ends it, not until a time-out.
  korvane::HttpsClient::setTimeoutSeconds(120);
  sim->setFault("balance/getBalance", testbed::SimFault::kStall);
  bool delivered = false;
  controller->download(RequestRunner::Lane::Pool, &receiver, balance, [&](const RequestResult&) { delivered = true; });
  ASSERT_TRUE(waitForBalanceRequest());
  controller->endSession();
  sim->clearFault("balance/getBalance");
  ASSERT_TRUE(barrier());
  EXPECT_FALSE(delivered);

  // A new login of the same user gets its own answers.
  ASSERT_TRUE(logIn().success);
  auto fresh = downloadBalance();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->responseError(), 0);
}

TEST_F(AppEngineTest, QuitEndsAtItsDeadlineWhileADownloadStalls) {
  ASSERT_TRUE(logIn().success);
  // The stall lasts until the test ends it, not until a time-out.
  korvane::HttpsClient::setTimeoutSeconds(120);
  sim->setFault("balance/getBalance", testbed::SimFault::kStall);
  bool delivered = false;
  controller->download(RequestRunner::Lane::Pool, &receiver, balance, [&](const RequestResult&) { delivered = true; });
  ASSERT_TRUE(waitForBalanceRequest());
  EXPECT_FALSE(controller->Cleanup(std::chrono::milliseconds(200))) << "the stalled download was still running";
  EXPECT_EQ(controller->korvane(), nullptr);
  std::optional<RequestResult> late;
  EXPECT_FALSE(controller->download(RequestRunner::Lane::Pool, &receiver, balance,
                                    [&](const RequestResult& r) { late = r; }));
  ASSERT_TRUE(processEventsUntil([&] { return late.has_value(); }));
  EXPECT_TRUE(late->refused);
  EXPECT_EQ(late->error, RequestRunner::kRefusedQuitting);
  // Once the service answers, the worker returns and frees the facade;
  // nothing is delivered after quit.
  sim->clearFault("balance/getBalance");
  EXPECT_TRUE(controller->runner().waitForWorkers(std::chrono::seconds(60)));
  QCoreApplication::processEvents();
  EXPECT_FALSE(delivered);
}

TEST_F(AppEngineTest, TheAdapterAnswersSuccessForTheAudioProcessingGroup) {
  EngineFacade* facade = controller->korvane();
  EngineReply on = facade->setAcousticEchoCancellation(2);
  EXPECT_TRUE(on.success) << on.error.toStdString();
  int mode = -1;
  EXPECT_TRUE(facade->acousticEchoCancellationStatus(mode).success);
  EXPECT_EQ(mode, 2);
  EngineReply refused = facade->setAcousticEchoCancellation(5);
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.error, "invalid aec mode!");
}

// Find friends against the simulator: the network list as it serves it, and
// a batch registration on one network with its report.
TEST_F(AppEngineTest, FindFriendsNetworksAndARegistration) {
  ASSERT_TRUE(logIn().success);
  AppEvents events;
  NetworkIconFetcher icons;
  FindFriends findFriends(controller->runner(), events, icons);
  std::optional<QVariant> networks;
  QObject::connect(&events, &AppEvents::findFriendsNetworksDidChange, &receiver,
                   [&](const QVariant& list) { networks = list; });
  findFriends.startFindFriendsNetworksRetrieval();
  ASSERT_TRUE(processEventsUntil([&] { return networks.has_value(); }, std::chrono::seconds(30)));
  ASSERT_EQ(networks->typeId(), QMetaType::QVariantList);
  QStringList names;
  for (const QVariant& n : networks->toList()) names << n.toMap().value("kNetwork").toString();
  names.sort();
  EXPECT_EQ(names, (QStringList{"icq", "msn"}));

  QList<QVariantMap> reports;
  bool batchDone = false;
  int searchesDone = 0;
  QObject::connect(&events, &AppEvents::registerMetaImAccountDidFinish, &receiver,
                   [&](const QVariantMap& r) { reports.append(r); });
  QObject::connect(&events, &AppEvents::registerMetaImAccountsDidFinish, &receiver, [&] { batchDone = true; });
  QObject::connect(&events, &AppEvents::findFriendsOnNetworkStatusDidFinish, &receiver, [&](bool) { ++searchesDone; });
  findFriends.startRegisterMetaImAccounts(QVariantList{
      QVariantMap{{"kNetwork", "msn"}, {"kNetworkUsername", "alice@hotmail.test"}, {"kPassword", "msn-pw"}}});
  ASSERT_TRUE(processEventsUntil([&] { return batchDone && searchesDone == 1; }, std::chrono::seconds(30)));
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0].value("kNetwork").toString(), QStringLiteral("msn"));
  EXPECT_TRUE(reports[0].contains("kResponseCode"));
  std::vector<std::string> ops;
  for (const auto& r : sim->requests()) ops.push_back(r.operation);
  EXPECT_NE(std::find(ops.begin(), ops.end(), "metaIM/unregisterNetwork"), ops.end());
  EXPECT_NE(std::find(ops.begin(), ops.end(), "metaIM/registerNetwork"), ops.end());
}

}  // namespace
}  // namespace velto
