// A flood from a peer in the program as it ships: another resource of
// alice's own account (a slixmpp client on the testbed's prosody) pushes
// roster items to her while she is logged in. A second velto5 started during
// the push hands its command to her instance and ends, never logging in
// beside it; her main thread is measured meanwhile.
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/core/session/ContactListModel.h"
#include "app/core/bridge/EngineNotificationHandlers.h"
#include "app/desktop/InstanceLock.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/app/program/ProgramTestbed.h"

namespace velto::programtest {
namespace {

constexpr qint64 kLongestStallMs = 50;
// The push as a whole: prosody, the peer and our client on two loaded cores.
constexpr auto kPushDeadline = std::chrono::seconds(240);

// The longest time between two turns of the main thread's event loop that
// the thread spent working or blocked. The time it waited, ready, for a core
// (the kernel's run delay) is left out: on two cores shared with the servers
// and peers that told of the scheduler, not of the program.
class StallMeter {
 public:
  StallMeter() {
    mTimer.setInterval(5);
    QObject::connect(&mTimer, &QTimer::timeout, [this] {
      const qint64 wall = mSince.restart();
      const qint64 delay = runDelayNs();
      const qint64 waited = (delay - mDelay) / 1000000;
      mDelay = delay;
      mLongestWall = std::max(mLongestWall, wall);
      mLongest = std::max(mLongest, wall - waited);
    });
    mDelay = runDelayNs();
    mSince.start();
    mTimer.start();
  }
  qint64 longestMs() const { return mLongest; }
  qint64 longestWallMs() const { return mLongestWall; }

 private:
  // The second field of the thread's schedstat: nanoseconds spent runnable
  // but not running. 0 where the kernel does not tell it.
  static qint64 runDelayNs() {
    std::ifstream stat("/proc/thread-self/schedstat");
    long long onCpu = 0, waiting = 0;
    stat >> onCpu >> waiting;
    return stat ? waiting : 0;
  }
  QTimer mTimer;
  QElapsedTimer mSince;
  qint64 mDelay = 0;
  qint64 mLongest = 0;
  qint64 mLongestWall = 0;
};

class ProgramFloods : public ProgramTestbed {
 protected:
  void SetUp() override {
    if (!testbed::SlixPeer::installed()) GTEST_SKIP() << "python3-slixmpp is not installed";
    ProgramTestbed::SetUp();
    // As main() does before the program starts: this process is the instance.
    instance = std::make_unique<InstanceLock>(InstanceLock::acquire(InstanceLock::pathFor(controlPath())));
    ASSERT_TRUE(instance->ours()) << instance->error().toStdString();
  }
  void prepareServers(testbed::FacadeTestbed& testbed) override { testbed.setProsodyRosterInMemory(true); }
  void TearDown() override {
    if (pusher.joinable()) pusher.join();
    ProgramTestbed::TearDown();
  }

  std::string realm() const { return servers->prosody()->realm(); }

  void push(int items);
  bool allApplied(int items, int before);

  std::unique_ptr<InstanceLock> instance;
  std::thread pusher;
  std::atomic<bool> pushed{false};
  std::string pushError;  // written by the pusher before `pushed`
};

// The other resource pushes `items` roster items from a thread of its own:
// its reads and writes block, and this thread is the one measured.
void ProgramFloods::push(int items) {
  const std::string alice = "alice@" + realm();
  const int port = servers->prosody()->port();
  const std::string ca = servers->prosody()->caFile();
  const std::string password = servers->alice().password;
  const std::string domain = realm();
  pusher = std::thread([this, items, alice, port, ca, password, domain] {
    testbed::SlixPeer other;
    if (!other.start(alice + "/other", password, port, ca)) {
      pushError = "peer: " + other.error();
      pushed = true;
      return;
    }
    // In batches, each answered before the next: the peer prints every
    // stanza it gets, and unread its output pipe fills, the peer stops
    // reading its input and both ends wait on each other.
    constexpr int kBatch = 100;
    for (int first = 0; first < items && pushError.empty(); first += kBatch) {
      const int end = std::min(items, first + kBatch);
      for (int i = first; i < end; ++i) {
        const std::string n = std::to_string(i);
        other.send("<iq type='set' id='flood-" + n + "'><query xmlns='jabber:iq:roster'><item jid='flood" + n + "@" +
                   domain + "' name='Flood " + n + "'><group>Flood</group></item></query></iq>");
      }
      // Prosody answers in order: the batch's last answer says all of it is stored and pushed.
      if (other.waitFor({"flood-" + std::to_string(end - 1), "result"}, 200000).empty()) {
        pushError = "prosody did not answer roster item " + std::to_string(end - 1);
      }
    }
    other.stop();
    pushed = true;
  });
}

bool ProgramFloods::allApplied(int items, int before) {
  ContactListModel& contacts = session->contactModel();
  RosterChangeQueue& queue = program->shell().handlers().rosterChanges();
  return processEventsUntil(
      [&] { return pushed && contacts.contactCount() >= before + items && queue.pending() == 0; }, kPushDeadline);
}

TEST_F(ProgramFloods, ASecondStartDuringARosterPushOnlyHandsItsCommandOver) {
  constexpr int kItems = 800;
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  ContactListModel& contacts = session->contactModel();
  const int before = contacts.contactCount();
  push(kItems);
  // Under way: the second start finds the instance busy with the push.
  ASSERT_TRUE(processEventsUntil([&] { return contacts.contactCount() > before + 100 || pushed; }, kPushDeadline));
  ASSERT_TRUE(pushError.empty()) << pushError;
  QProcess second;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir.path()));
  // Its leaks are not this test's matter; its exit status is.
  environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
  second.setProcessEnvironment(environment);
  second.start(QStringLiteral(VELTO5_PROGRAM), {});
  ASSERT_TRUE(second.waitForStarted(10000));
  const int stillToCome = kItems - (contacts.contactCount() - before);
  ASSERT_TRUE(processEventsUntil([&] { return second.state() == QProcess::NotRunning; }, kDeadline))
      << "the second start did not end";
  const QString out = QString::fromUtf8(second.readAllStandardOutput());
  const QString err = QString::fromUtf8(second.readAllStandardError());
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << err.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("velto5: ok"))) << out.toStdString() << err.toStdString();
  std::cout << "the second start ended with " << stillToCome << " items still to come" << std::endl;

  ASSERT_TRUE(allApplied(kItems, before)) << pushError << " contacts " << contacts.contactCount();
  ASSERT_TRUE(pushError.empty()) << pushError;
  EXPECT_NE(contacts.findContact(QString::fromStdString("flood" + std::to_string(kItems - 1) + "@" + realm())),
            nullptr);
  // Still the one session of alice's resource: nobody replaced it.
  EXPECT_TRUE(loggedInAndRegistered());
  const std::string log = servers->prosody()->log();
  EXPECT_EQ(log.find("Replaced by new connection"), std::string::npos);
  EXPECT_EQ(log.find("conflict"), std::string::npos);
}

// The whole push of a large account: applied, settled, saved and
// synchronised while the main thread keeps turning.
TEST_F(ProgramFloods, AFifteenThousandItemRosterPushNeverStallsTheMainThread) {
  constexpr int kItems = 15000;
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  const int before = session->contactModel().contactCount();
  StallMeter meter;
  push(kItems);
  ASSERT_TRUE(allApplied(kItems, before)) << pushError;
  ASSERT_TRUE(pushError.empty()) << pushError;
  std::cout << "longest stall " << meter.longestMs() << " ms (" << meter.longestWallMs() << " ms with the waits for a core)"
            << std::endl;
  EXPECT_LT(meter.longestMs(), kLongestStallMs);
}

}  // namespace
}  // namespace velto::programtest
