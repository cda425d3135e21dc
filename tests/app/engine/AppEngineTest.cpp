// The application core on the real facade and engine, against the service
// simulator on 127.0.0.1: a login through the request runner, web downloads
// with and without the service's faults, a logout during a stalled download,
// a quit that ends at its deadline while the engine is still stalled, and the
// find-friends work (networks, registrations, searches, invitations, cancel).
#include <QCoreApplication>
#include <QImage>
#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/transfers/AppEvents.h"
#include "app/core/transfers/FindFriends.h"
#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/transfers/NetworkIconFetcher.h"
#include "app/core/bridge/SIPController.h"
#include "base/Clock.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/KorvaneXML.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/support/EngineSimulator.h"

namespace velto {
namespace {

using test::processEventsUntil;

// Passed to download() as the request itself. It works only through the facade it is given and
// captures nothing from the test, so the runner can call it on its worker.
WebReply balance(EngineFacade& facade) { return facade.downloadBalance(); }

// Each test gets its own simulator, facade and controller. The seed is read when the simulator
// starts, so a derived fixture has to change it before calling this SetUp.
class AppEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // HTTPS time-out 2 s: a stalled request ends with the client's error.
    ASSERT_NO_FATAL_FAILURE(testsupport::startEngineSimulator(seed, sim, 2));
    EngineIdentity identity;
    identity.applicationName = "Velto5";
    identity.version = "5.0.0";
    auto facade = KorvaneEngineFacade::create(identity);
    // Checked while the test still owns the facade, because the controller takes it over by move
    // below.
    ASSERT_TRUE(facade->hasEngine());
    RequestRunner::Options options;
    options.poolThreads = 1;  // one worker: completions in request order
    controller = std::make_unique<SIPController>(std::move(facade), base::SteadyClock::instance(), options);
  }
  // TearDown also runs after a SetUp that stopped at a fatal assertion, hence the test for a null
  // controller. The order matters: drain the runner, wait for its workers, destroy the controller,
  // and only then stop the simulator that a worker may still be talking to.
  void TearDown() override {
    if (controller) {
      // This has to succeed even after the quit test, which has already called Cleanup once with a
      // deadline too short for its stalled download.
      if (!controller->Cleanup(std::chrono::seconds(30))) {
        ADD_FAILURE() << "a worker outlived the drain";
      }
      // Let the stalled worker, if any, return and free the facade.
      EXPECT_TRUE(controller->runner().waitForWorkers(std::chrono::seconds(30)));
      controller.reset();
    }
    testsupport::stopEngineSimulator(sim);
  }

  // Turns the asynchronous login into a blocking call: beginLogin comes before the request, then
  // the event loop runs until the completion has filled the result. If none comes within 30
  // seconds, the failure is recorded here and the caller gets a default-constructed result.
  RequestResult logIn() {
    std::optional<RequestResult> result;
    controller->beginLogin();
    controller->login("alice", "alice-pw", korvane::Value(), &receiver, [&](const RequestResult& r) { result = r; });
    EXPECT_TRUE(processEventsUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
    return result.value_or(RequestResult());
  }

  // Blocks like logIn, but hands back the optional itself. It is empty when no completion came in
  // time, so callers assert has_value() before they look inside.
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
    // The command leaves the facade alone; only its place in the queue matters. This holds because
    // SetUp asks for a single pool thread: with two, the barrier could overtake a stalled download
    // and prove nothing.
    controller->runner().runCommand(RequestRunner::Lane::Pool, &receiver,
                                    [](EngineFacade&) { return RequestResult(); },
                                    [&](const RequestResult&) { done = true; });
    return processEventsUntil([&] { return done; }, std::chrono::seconds(30));
  }

  // Watches the simulator's log rather than the runner, so a test goes on only when the download
  // has really reached the service and is not merely queued.
  bool waitForBalanceRequest() {
    return sim->waitForRequest([](const testbed::LoggedRequest& r) { return r.operation == "balance/getBalance"; },
                               std::chrono::seconds(20));
  }

  // One record per line; this one gives the account that logIn uses.
  std::string seed = "account alice alice-pw\n";
  std::unique_ptr<testbed::ServiceSimulator> sim;
  std::unique_ptr<SIPController> controller;
  // The context object for the completions and signal connections of the tests.
  QObject receiver;
};

// One session goes through three outcomes of the same download: an answer (code 0), a refusal by
// the service (code 9 with its message) and a stall that the client itself gives up on (code
// 2003).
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
  // The client's time-out of 2 seconds ends the stalled request well inside the 30 seconds that
  // downloadBalance waits, so an error arrives as an ordinary completion. The fault is cleared
  // before the assertions, which could leave the test early.
  auto stalled = downloadBalance();
  sim->clearFault("balance/getBalance");
  ASSERT_TRUE(stalled.has_value());
  EXPECT_EQ(stalled->responseError(), 2003) << stalled->responseMessage().toStdString();
}

// The session ends while the worker is inside the service call, so the answer arrives for a
// session that no longer exists and its completion must not run.
TEST_F(AppEngineTest, ALogoutDuringAStallDropsItsResult) {
  ASSERT_TRUE(logIn().success);
  // The stall lasts until the test ends it, not until a time-out.
  korvane::HttpsClient::setTimeoutSeconds(120);
  sim->setFault("balance/getBalance", testbed::SimFault::kStall);
  bool delivered = false;
  controller->download(RequestRunner::Lane::Pool, &receiver, balance, [&](const RequestResult&) { delivered = true; });
  // Without this wait the logout could come while the download was still queued, which is a
  // different case from a request already with the service.
  ASSERT_TRUE(waitForBalanceRequest());
  // The session has to end before the fault is cleared; the other way round the answer could be
  // delivered legitimately and the test would fail by chance.
  controller->endSession();
  sim->clearFault("balance/getBalance");
  // Gives the dropped completion its chance to run. Checking delivered straight away could pass
  // merely because the worker had not returned yet.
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
  // The deadline of 200 ms is far below the 120 second time-out, so the worker cannot have
  // finished and Cleanup has to report false instead of waiting for it.
  EXPECT_FALSE(controller->Cleanup(std::chrono::milliseconds(200))) << "the stalled download was still running";
  // After quit the controller no longer hands out the facade, although the stalled worker still
  // keeps it in use.
  EXPECT_EQ(controller->korvane(), nullptr);
  std::optional<RequestResult> late;
  // A request made after quit is turned down twice over: download() returns false, and the
  // callback still gets a result marked as refused, so a caller waiting for its completion is not
  // left hanging.
  EXPECT_FALSE(controller->download(RequestRunner::Lane::Pool, &receiver, balance,
                                    [&](const RequestResult& r) { late = r; }));
  ASSERT_TRUE(processEventsUntil([&] { return late.has_value(); }));
  EXPECT_TRUE(late->refused);
  EXPECT_EQ(late->error, RequestRunner::kRefusedQuitting);
  // Once the service answers, the worker returns and frees the facade;
  // nothing is delivered after quit.
  sim->clearFault("balance/getBalance");
  EXPECT_TRUE(controller->runner().waitForWorkers(std::chrono::seconds(60)));
  // The worker may have posted a completion just before it returned. Running the loop once more
  // would deliver it, which gives the check below its meaning.
  QCoreApplication::processEvents();
  EXPECT_FALSE(delivered);
}

// Needs no login: the calls go straight to the facade on the test's thread, without the runner.
// Mode 2 is accepted and read back, mode 5 is refused with the engine's own text.
TEST_F(AppEngineTest, TheAdapterAnswersSuccessForTheAudioProcessingGroup) {
  EngineFacade* facade = controller->korvane();
  EngineReply on = facade->setAcousticEchoCancellation(2);
  EXPECT_TRUE(on.success) << on.error.toStdString();
  // Starts at a value that was never set, so the 2 expected below can only come from the status
  // call.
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
  // Stays empty until the signal arrives, which keeps "no signal yet" apart from an empty list.
  std::optional<QVariant> networks;
  QObject::connect(&events, &AppEvents::findFriendsNetworksDidChange, &receiver,
                   [&](const QVariant& list) { networks = list; });
  findFriends.startFindFriendsNetworksRetrieval();
  ASSERT_TRUE(processEventsUntil([&] { return networks.has_value(); }, std::chrono::seconds(30)));
  ASSERT_EQ(networks->typeId(), QMetaType::QVariantList);
  QStringList names;
  for (const QVariant& n : networks->toList()) names << n.toMap().value("kNetwork").toString();
  // Sorted because the order in which the networks are listed is not what is tested here.
  names.sort();
  EXPECT_EQ(names, (QStringList{"icq", "msn"}));

  QList<QVariantMap> reports;
  bool batchDone = false;
  int searchesDone = 0;
  QObject::connect(&events, &AppEvents::registerMetaImAccountDidFinish, &receiver,
                   [&](const QVariantMap& r) { reports.append(r); });
  QObject::connect(&events, &AppEvents::registerMetaImAccountsDidFinish, &receiver, [&] { batchDone = true; });
  // A registration is followed by a search of its network, so the wait below needs this count as
  // well as the end of the batch.
  QObject::connect(&events, &AppEvents::findFriendsOnNetworkStatusDidFinish, &receiver, [&](bool) { ++searchesDone; });
  findFriends.startRegisterMetaImAccounts(QVariantList{
      QVariantMap{{"kNetwork", "msn"}, {"kNetworkUsername", "alice@hotmail.test"}, {"kPassword", "msn-pw"}}});
  ASSERT_TRUE(processEventsUntil([&] { return batchDone && searchesDone == 1; }, std::chrono::seconds(30)));
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0].value("kNetwork").toString(), QStringLiteral("msn"));
  // Only the presence of a code is checked. This fixture's seed has no captcha-skip token; the
  // codes themselves are checked in RegistrationWithTheCaptchaSkipToken.
  EXPECT_TRUE(reports[0].contains("kResponseCode"));
  std::vector<std::string> ops;
  for (const auto& r : sim->requests()) ops.push_back(r.operation);
  // Both operations must be in the log, as registering a network also unregisters it. Their order
  // is not checked.
  EXPECT_NE(std::find(ops.begin(), ops.end(), "metaIM/unregisterNetwork"), ops.end());
  EXPECT_NE(std::find(ops.begin(), ops.end(), "metaIM/registerNetwork"), ops.end());
}

// The find-friends assistant's side, recorded.
class RecordingAssistant : public FindFriendsAssistant {
 public:
  // Together with the false below, this answer makes the search include its address-book step.
  bool shouldSearchAddressBook() const override { return true; }
  bool didSearchAddressBook() const override { return false; }
  // Ignores the lookup and returns one fixed friend, whose jabberId is that of the member bob in
  // the seed. This single entry is the source of the "Found 1" text in SearchAndInvitations.
  QVariantList addressBookFriends(const DirectoryLookup&) const override {
    return {QVariantMap{{"jabberId", "bob@velto.test"}, {"account", "bob@example.com"}, {"name", "Bob Example"}}};
  }
  void addCompletedActions(const QVariantList& a) override { actions += a; }
  void addFoundFriends(const QVariantList& f) override { found += f; }
  QVariantList actions;
  QVariantList found;
};

// The simulator with a captcha-skip token, a member and friends of alice's on
// both networks.
class FindFriendsEngineTest : public AppEngineTest {
 protected:
  // Written into the simulator's seed and later set as an engine property; the registration
  // succeeds only when both sides hold the same token.
  static constexpr const char* kToken = "AbCdEfGhIjKlMnOpQrStUvWxYz";
  void SetUp() override {
    // Replaced before the base SetUp runs, since that is where the simulator reads it. Frank's
    // record ends in bob, the member expected among his kConnections; Ida's record leaves that
    // field empty.
    seed = std::string("account alice alice-pw\n") +
           "member bob|Bob|Example|bob@example.com|Boston|MA|US|||bob@velto.test|15559001|velto.test\n"
           "friend alice msn|frank@hotmail.com|frank@hotmail.com|Frankie|bob\n"
           "friend alice icq|123456|123456|Ida|\n"
           "captcha-skip " + kToken + "\n";
    AppEngineTest::SetUp();
  }
  // Called by each test after its login. It connects every signal to a list or counter of the
  // fixture, so a test can start work, wait for a count and then read what was collected.
  void SetUpFindFriends() {
    findFriends = std::make_unique<FindFriends>(controller->runner(), events, icons);
    findFriends->setAssistant(assistant);
    QObject::connect(&events, &AppEvents::registerMetaImAccountDidFinish, &receiver,
                     [this](const QVariantMap& r) { reports.append(r); });
    QObject::connect(&events, &AppEvents::registerMetaImAccountsDidFinish, &receiver, [this] { ++batches; });
    QObject::connect(&events, &AppEvents::findFriendsOnNetworkStatusDidChange, &receiver,
                     [this](const QVariantMap& r) { results.append(r); });
    QObject::connect(&events, &AppEvents::findFriendsOnNetworkStatusDidFinish, &receiver, [this](bool) { ++searches; });
    QObject::connect(&events, &AppEvents::inviteFriendsDidFinish, &receiver, [this] { ++invitations; });
  }
  int requestsOf(const std::string& operation, const std::string& network) const {
    int n = 0;
    // The comparisons and && bind tighter than +=, so each logged request adds 1 when both
    // operation and network match and 0 otherwise.
    for (const auto& r : sim->requests()) n += r.operation == operation && r.param("network") == network;
    return n;
  }
  // Gives an empty map when the user is not among the entries, or when the result has none. Tests
  // use isEmpty() on it to tell which network a result belongs to.
  static QVariantMap entryOf(const QVariantMap& result, const QString& user) {
    for (const QVariant& e : result.value("entries").toList()) {
      if (e.toMap().value("kNetworkUsername").toString() == user) return e.toMap();
    }
    return {};
  }

  AppEvents events;
  NetworkIconFetcher icons;
  std::shared_ptr<RecordingAssistant> assistant = std::make_shared<RecordingAssistant>();
  // Declared after events and icons, which it is built on, so it is destroyed before them.
  std::unique_ptr<FindFriends> findFriends;
  QList<QVariantMap> reports;
  QList<QVariantMap> results;
  // Counters rather than flags, so that a test can wait for the second batch or search without
  // resetting anything.
  int batches = 0;
  int searches = 0;
  int invitations = 0;
};

// A registration the service refuses for want of a captcha, then the same one
// with the deployment's captcha-skip token: each reported with the service's
// code, each followed by a search of its network.
TEST_F(FindFriendsEngineTest, RegistrationWithTheCaptchaSkipToken) {
  ASSERT_TRUE(logIn().success);
  SetUpFindFriends();
  const QVariantList batch{
      QVariantMap{{"kNetwork", "msn"}, {"kNetworkUsername", "alice@hotmail.test"}, {"kPassword", "msn-pw"}}};
  findFriends->startRegisterMetaImAccounts(batch);
  ASSERT_TRUE(processEventsUntil([&] { return batches == 1 && searches == 1; }, std::chrono::seconds(30)));
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0].value("kResponseCode").toInt(), 20);
  EXPECT_EQ(reports[0].value("kMessage").toString(), QStringLiteral("Please solve the captcha"));

  // Set between the two batches, once the first batch and its search have finished, so the only
  // difference between the registrations is the token.
  ASSERT_TRUE(controller->korvane()->setPropertyValue(korvane::KorvaneXML::kCaptchaSkipProperty, kToken).success);
  findFriends->startRegisterMetaImAccounts(batch);
  ASSERT_TRUE(processEventsUntil([&] { return batches == 2 && searches == 2; }, std::chrono::seconds(30)));
  ASSERT_EQ(reports.size(), 2);
  EXPECT_EQ(reports[1].value("kResponseCode").toInt(), 0) << reports[1].value("kMessage").toString().toStdString();
  EXPECT_EQ(reports[1].value("kNetworkUsername").toString(), QStringLiteral("alice@hotmail.test"));
  // The refused attempt counts too: it reached the service and was answered there, and its search
  // ran all the same, so both counts are 2.
  EXPECT_EQ(requestsOf("metaIM/registerNetwork", "msn"), 2);
  EXPECT_EQ(requestsOf("findafriend/findAFriend", "msn"), 2);
  ASSERT_TRUE(controller->korvane()->setPropertyValue(korvane::KorvaneXML::kCaptchaSkipProperty, "").success);
}

// A search of both networks (the last named first) with the address-book
// step; an invitation, which the next search reads back.
TEST_F(FindFriendsEngineTest, SearchAndInvitations) {
  ASSERT_TRUE(logIn().success);
  SetUpFindFriends();
  findFriends->startFindFriendsOnNetworks({"icq", "msn"});
  ASSERT_TRUE(processEventsUntil([&] { return searches == 1; }, std::chrono::seconds(30)));
  // One result for each network searched, in search order: index 0 is msn, named last, and index 1
  // is icq.
  ASSERT_EQ(results.size(), 2);
  const QVariantMap frank = entryOf(results[0], "frank@hotmail.com");
  ASSERT_FALSE(frank.isEmpty()) << "msn was not searched first";
  EXPECT_EQ(frank.value("kNetworkNickname").toString(), QStringLiteral("Frankie"));
  EXPECT_EQ(frank.value("kInvited").toInt(), 0);
  EXPECT_FALSE(frank.value("kAvatar").value<QImage>().isNull());  // the default picture
  const QVariantList connections = frank.value("kConnections").toList();
  ASSERT_EQ(connections.size(), 1);
  EXPECT_EQ(connections[0].toMap().value("jabberId").toString(), QStringLiteral("bob@velto.test"));
  EXPECT_EQ(connections[0].toMap().value("kFullName").toString(), QStringLiteral("Bob Example"));
  EXPECT_FALSE(entryOf(results[1], "123456").isEmpty());
  ASSERT_EQ(assistant->actions.size(), 1);
  EXPECT_EQ(assistant->actions[0].toMap().value("kDescription").toString(),
            QStringLiteral("Found 1 Velto5 contacts in your address book(s)"));
  ASSERT_EQ(assistant->found.size(), 1);
  EXPECT_EQ(assistant->found[0].toMap().value("kNetwork").toString(), QStringLiteral("AB"));

  findFriends->startInviteFriends(QVariantList{QVariantMap{
      {"kNetwork", "msn"}, {"kFriends", QVariantList{"frank@hotmail.com"}}, {"kMessage", "Come and talk"}}});
  ASSERT_TRUE(processEventsUntil([&] { return invitations == 1; }, std::chrono::seconds(30)));
  bool invited = false;
  for (const auto& r : sim->requests()) {
    // An invitation travels as the same operation as a search and is told apart by its invite
    // parameter.
    invited = invited || (r.operation == "findafriend/findAFriend" && r.param("invite") == "frank@hotmail.com");
  }
  EXPECT_TRUE(invited);
  findFriends->startFindFriendsOnNetworks({"msn"});
  ASSERT_TRUE(processEventsUntil([&] { return searches == 2; }, std::chrono::seconds(30)));
  // The results are never cleared: two from the first search plus one from this msn-only search
  // make three, so the new one is at index 2.
  ASSERT_EQ(results.size(), 3);
  EXPECT_EQ(entryOf(results[2], "frank@hotmail.com").value("kInvited").toInt(), 1);
}

// The user cancels while the first network's search is with the service: the
// search ends after it (still with its finish) and the next network is never
// asked.
TEST_F(FindFriendsEngineTest, ACancelStopsBeforeTheNextNetwork) {
  ASSERT_TRUE(logIn().success);
  SetUpFindFriends();
  // The stall lasts until the test ends it, not until a time-out.
  korvane::HttpsClient::setTimeoutSeconds(120);
  sim->setFault("findafriend/findAFriend", testbed::SimFault::kStall);
  findFriends->startFindFriendsOnNetworks({"icq", "msn"});
  // msn is named last and therefore asked first. Waiting for its request places the cancel in the
  // middle of that search.
  ASSERT_TRUE(sim->waitForRequest(
      [](const testbed::LoggedRequest& r) {
        return r.operation == "findafriend/findAFriend" && r.param("network") == "msn";
      },
      std::chrono::seconds(20)));
  // Set before the stall is lifted, so the flag is already there when the worker gets its answer
  // and decides whether to go on.
  assistant->setUserCanceled(true);
  sim->clearFault("findafriend/findAFriend");
  ASSERT_TRUE(processEventsUntil([&] { return searches == 1; }, std::chrono::seconds(30)));
  // Lets work still queued on the worker finish, so that a late request for icq would show up in
  // the counts below.
  ASSERT_TRUE(barrier());
  EXPECT_EQ(requestsOf("findafriend/findAFriend", "msn"), 1);
  EXPECT_EQ(requestsOf("findafriend/findAFriend", "icq"), 0);
  // Whether the interrupted msn search still reports its result is left open; a second result
  // would mean that icq had been searched.
  EXPECT_LE(results.size(), 1);
}

}  // namespace
}  // namespace velto
