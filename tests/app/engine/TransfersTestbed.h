/*
 * Runs file transfers between the application core in this process and a second engine in a child
 * process, on servers started for each test. SetUp builds alice's core but logs nobody in, so a
 * test calls bothOnline() first and makes its offers after that. Bob is driven by text commands,
 * while alice's side moves only as the event loop runs, which is why the row helpers poll through
 * processEventsUntil. TearDown takes the pieces down in dependency order and also copes with a
 * SetUp that stopped early.
 */
#pragma once

// The facade testbed for file transfers: alice is this process (its session,
// user agents and FileTransfers), bob a velto-facade-peer. Only alice listens
// on the fixed file-transfer port, so bob's offers go through prosody's proxy.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/core/transfers/FileTransfers.h"
#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/lifecycle/LoginDataRetrieval.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "base/Clock.h"
#include "engine/net/TransportUtils.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/SslOpsHelper.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/engine/CoreTestbed.h"
#include "tests/app/engine/TestbedController.h"
#include "tests/platform/TempFolder.h"

namespace velto::transfertestbed {

using test::processEventsUntil;
inline constexpr auto kDeadline = std::chrono::seconds(60);
inline constexpr auto kBigDeadline = std::chrono::seconds(180);
// Decimal megabytes: 10,000,000 bytes, the exact size the tests compare with the row's fileSize.
inline constexpr int kTenMegabytes = 10 * 1000 * 1000;

class TransfersTestbed : public ::testing::Test {
 protected:
  // A skip or failed assertion returns from here at once, and gtest still calls TearDown, so later
  // members may be null there.
  void SetUp() override {
    if (const std::string missing = testbedcontroller::missingServers(); !missing.empty()) GTEST_SKIP() << missing;
    servers = std::make_unique<testbed::FacadeTestbed>(dir.path());
    std::string error;
    ASSERT_TRUE(servers->start(error)) << error;
    aliceId = QString::fromStdString(servers->alice().user + "@" + servers->realm());
    bobId = servers->bob().user + "@" + servers->realm();

    // Besides building the controller, make() writes the port settings into prefs and points the
    // engine's static host and CA settings at these servers, so the servers must have started
    // already.
    controller = testbedcontroller::make(*servers, prefs);
    ASSERT_TRUE(controller) << "the engine did not start";
    downloads = QString::fromStdString(dir.path()) + "/downloads";
    ASSERT_TRUE(QDir().mkpath(downloads));
    prefs.setValue("kFileTransferDownloadPath", downloads.toStdString());
    // "0" accepts offers from contacts and strangers alike, so bob's offers proceed without an
    // answer; a test of another policy overwrites it.
    prefs.setValue("kFTAutoAcceptType", "0");
    session = std::make_unique<LoginSession>(settings);
    agents = std::make_unique<UserAgentManager>(*controller, *session, settings);
    retrieval = std::make_unique<LoginDataRetrieval>(*controller, *session, base::SteadyClock::instance());
    core = testbedcontroller::makeCore(*controller, *session, *agents, *retrieval, settings);
    transfers = std::make_unique<FileTransfers>(controller->runner(), settings, FileTransfers::ContactLookup());
    transfers->observe(controller->events());
    // Matched by prefix because a presence id may carry a resource after the bare address, as in
    // bob@realm/resource. The flag is only ever set, so it means bob has been seen online, not
    // that he still is.
    QObject::connect(&controller->events(), &EngineEvents::presenceEvent, &receiver, [this](const PresenceEvent& e) {
      if (e.userId.startsWith(QString::fromStdString(bobId)) && e.state == 1) bobOnline = true;
    });
  }
  void TearDown() override {
    if (bob) {
      bob->ok("quit");
      bob->finish(10000);
      bob->stop();
    }
    // FileTransfers listens to the controller's events and the core was built over agents and
    // retrieval, so both go first. The controller goes last, since the others were built on it.
    if (controller) {
      transfers.reset();
      core.reset();
      EXPECT_TRUE(controller->Cleanup(std::chrono::seconds(30)));
      agents.reset();
      retrieval.reset();
      controller.reset();
    }
    // The CA file is a static setting of the engine and would otherwise outlast this fixture into
    // the next test of the process.
    korvane::HttpsClient::setCaFile("");
    if (servers) servers->stop();
  }
  std::string logOf(const std::string& name) const { return dir.path() + "/" + name + ".log"; }
  // Streamed into assertions, so it is built only when one fails. It needs servers, but works
  // before bob or his log exists.
  std::string why() const {
    std::string out = bob ? bob->transcript() : std::string();
    QFile log(QString::fromStdString(logOf("bob")));
    if (log.open(QIODevice::ReadOnly)) out += "--- bob stderr\n" + log.readAll().toStdString();
    return out + servers->logs();
  }

  // Alice (this process) logged in with her agents running; bob logged in,
  // chatting, and both on each other's roster.
  void bothOnline() {
    ASSERT_NO_FATAL_FAILURE(
        testbedcontroller::logInThroughRunner(*controller, *session, *servers, servers->alice(), receiver, kDeadline));
    // Optional, so the wait below can tell "not finished yet" from "finished with failure". The
    // signal is connected before beginSession() so the result cannot be missed.
    std::optional<bool> serviceStarted;
    QObject::connect(agents.get(), &UserAgentManager::fileTransferStartFinished, &receiver,
                     [&](bool success, const QString&) { serviceStarted = success; });
    core->beginSession();
    ASSERT_TRUE(processEventsUntil([&] { return agents->ArePrimaryUserAgentsRunning() && session->xmppClientRegistered(); },
                                   kDeadline))
        << servers->logs();
    // The session itself starts the file-transfer service once the chat agent
    // started and connected.
    ASSERT_TRUE(processEventsUntil([&] { return serviceStarted.has_value(); }, kDeadline));
    ASSERT_TRUE(*serviceStarted);
    bob = std::make_unique<testbed::PeerChild>();
    std::vector<std::string> argv = {VELTO_FACADE_PEER};
    for (const auto& o : servers->peerOptions()) argv.push_back(o);
    ASSERT_TRUE(bob->start(argv, logOf("bob"), true, servers->peerEnvironment("bob")));
    ASSERT_TRUE(bob->ok("quiet KorvaneAudioDeviceIntensityNotification KorvaneRenderFrameNotification")) << why();
    // The same engine properties makeFacade() gives alice, set before bob logs in.
    for (const auto& [key, value] : servers->peerProperties()) {
      ASSERT_TRUE(bob->ok("set-property " + key + " " + value)) << why();
    }
    ASSERT_TRUE(bob->ok("login " + servers->bob().user + " " + servers->bob().password)) << why();
    ASSERT_TRUE(bob->ok("start-xmpp 1")) << why();
    ASSERT_TRUE(bob->ok("wait KorvaneClientEventNotification event=4")) << why();
    ASSERT_TRUE(bob->ok("init-files")) << why();

    // Alice asks first, and bob adds her back only after his engine has reported her, so his add
    // is a response and not a second request. Then each side waits for the other's presence.
    ASSERT_TRUE(controller->korvane()->addContact(QString::fromStdString(bobId), std::nullopt,
                                                  korvane::Value::List(), false).success);
    ASSERT_TRUE(bob->ok("wait KorvaneBuddyListNotification userId=" + aliceId.toStdString() + " state=11")) << why();
    ASSERT_TRUE(bob->ok("add-contact " + aliceId.toStdString() + " --in-response")) << why();
    ASSERT_TRUE(processEventsUntil([&] { return bobOnline; }, kDeadline)) << why();
    // Saves alice's resource in bob's process as aliceResource, which bobOffers() uses for her
    // full address.
    ASSERT_TRUE(bob->ok("wait KorvaneBuddyListNotification userId=" + aliceId.toStdString() +
                        " state=1 --save=resourceId:aliceResource"))
        << why();
    // The proxy's address comes back from the chat server after a moment.
    ASSERT_TRUE(bob->ok("pause 1000")) << why();
  }

  // Bob offers `path` to alice (her full address when `full`); the transfer id.
  std::string bobOffers(const std::string& path, bool full = false) {
    // $aliceResource is sent literally; bob's process puts in the value saved by bothOnline().
    const std::string to = aliceId.toStdString() + (full ? "/$aliceResource" : "");
    // Quoted so that a file name with spaces, such as " . spaced.txt", stays one argument.
    const auto answer = bob->command("send-file " + to + " \"" + path + "\"");
    const std::string prefix = "OK send-file ";
    // rfind at position 0 is a starts-with test: "OK send-file 17" gives "17". A failure is
    // recorded without aborting, since this function returns a value, so callers check for an
    // empty id.
    if (!answer || answer->rfind(prefix, 0) != 0) {
      ADD_FAILURE() << (answer ? *answer : "no answer") << why();
      return "";
    }
    return answer->substr(prefix.size());
  }
  // Waits until our row of `tid` ends (type Finished); its state then.
  std::optional<FileTransferObject::State> rowEnd(const QString& tid, std::chrono::seconds deadline = kDeadline) {
    // The row may not exist yet, so it is looked up afresh on each pass. A timeout gives nullopt,
    // which equals no state and so fails a caller's ASSERT_EQ.
    const bool ended = processEventsUntil(
        [&] {
          const FileTransferObject* r = transfers->transfer(tid);
          return r && r->type == FileTransferObject::Finished;
        },
        deadline);
    if (!ended) return std::nullopt;
    return transfers->transfer(tid)->state;
  }
  // An unreadable file and an empty one both give an empty array.
  static QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Hidden files count too, so a leftover dot file would show up in a comparison.
  QStringList downloaded() const { return QDir(downloads).entryList(QDir::Files | QDir::Hidden); }

  // Waits for this one state; a row that ends in another keeps it waiting until the deadline,
  // where rowEnd() would return.
  bool rowState(const QString& tid, FileTransferObject::State state, std::chrono::seconds deadline = kDeadline) {
    return processEventsUntil(
        [&] {
          const FileTransferObject* r = transfers->transfer(tid);
          return r && r->state == state;
        },
        deadline);
  }

  PrivateDataHome home;
  TempFolder dir;
  std::unique_ptr<testbed::FacadeTestbed> servers;
  platform::FakePreferences prefs;
  // Built over prefs, so it must stay declared after it.
  velto::Settings settings{prefs};
  std::unique_ptr<SIPController> controller;
  std::unique_ptr<LoginSession> session;
  std::unique_ptr<UserAgentManager> agents;
  std::unique_ptr<LoginDataRetrieval> retrieval;
  std::unique_ptr<VeltoCore> core;
  std::unique_ptr<FileTransfers> transfers;
  std::unique_ptr<testbed::PeerChild> bob;
  QString aliceId;
  std::string bobId;
  QString downloads;
  bool bobOnline = false;
  // Context object of the signal connections; declared last, it is destroyed first, which
  // disconnects the lambdas before the members they use go away.
  QObject receiver;
};

}  // namespace velto::transfertestbed
