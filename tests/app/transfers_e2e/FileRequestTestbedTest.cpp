// The incoming file request end to end: bob (a velto-facade-peer) offers
// files through prosody's proxy, the session's file windows ask, and Save,
// a name already taken and Decline are decided by the bytes on disk and the
// peer's transfer events.
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/session/Notifier.h"
#include "app/shell/SessionFileWindows.h"
#include "app/transfers/FileTransferRequestWindowController.h"
#include "app/transfers/FileTransferTableModel.h"
#include "app/transfers/FileTransferWindowController.h"
#include "tests/app/engine/TransfersTestbed.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using test::processEventsUntil;
using transfertestbed::kDeadline;
using transfertestbed::TransfersTestbed;

class CountingSounds : public SoundPlayer {
 public:
  void playSoundWithPrefsKey(const QString& key) override { played << key; }
  QStringList played;
};

class FileRequestTestbed : public TransfersTestbed {
 protected:
  void SetUp() override {
    if (!windowtests::haveWindows()) GTEST_SKIP() << "no X display (run under scripts/ci-env)";
    TransfersTestbed::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // No stored policy: every offer asks.
    prefs.remove("kFTAutoAcceptType");
    SessionFileWindows::Parts parts;
    parts.transfers = transfers.get();
    parts.session = session.get();
    parts.settings = &settings;
    parts.sounds = &sounds;
    windows = std::make_unique<SessionFileWindows>(parts);
  }
  void TearDown() override {
    windows.reset();
    TransfersTestbed::TearDown();
  }
  // Bob offers a file of `bytes` named `name`; the request window that comes up.
  FileTransferRequestWindowController* offered(const std::string& name, const std::string& bytes, QString& tid) {
    const std::string folder = dir.path() + "/bob-" + std::to_string(++mOffers);
    EXPECT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string path = folder + "/" + name;
    QFile f(QString::fromStdString(path));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(bytes));
    f.close();
    tid = QString::fromStdString(bobOffers(path));
    const bool shown = processEventsUntil(
        [&] {
          for (auto* w : FileTransferRequestWindowController::openWindows())
            if (w->transferId() == tid && w->isVisible()) return true;
          return false;
        },
        kDeadline);
    if (!shown) return nullptr;
    for (auto* w : FileTransferRequestWindowController::openWindows())
      if (w->transferId() == tid) return w;
    return nullptr;
  }

  CountingSounds sounds;
  std::unique_ptr<SessionFileWindows> windows;
  int mOffers = 0;
};

// Save writes the peer's bytes into the download folder; a name already
// there gets the next free name and the file that was there keeps its bytes.
TEST_F(FileRequestTestbed, SaveWritesTheFileAndATakenNameIsKept) {
  ASSERT_NO_FATAL_FAILURE(bothOnline());
  QString tid;
  QPointer<FileTransferRequestWindowController> w = offered("report.txt", std::string(50000, 'r'), tid);
  ASSERT_TRUE(w) << why();
  EXPECT_EQ(transfers->transfer(tid)->state, FileTransferObject::WaitingForAnswer);
  EXPECT_TRUE(w->questionText().contains("\u201C\u2068report.txt\u2069\u201D")) << w->questionText().toStdString();
  EXPECT_EQ(sounds.played, QStringList{"alert_sound"});
  screenshots::save(w.data(), QStringLiteral("transfers_e2e"), QStringLiteral("request-from-bob"));
  w->saveButton()->click();
  ASSERT_EQ(rowEnd(tid), FileTransferObject::Complete) << why();
  EXPECT_EQ(contents(downloads + "/report.txt"), QByteArray(50000, 'r'));
  EXPECT_TRUE(bob->ok("wait KorvaneFileTransferNotification status=11 tid=" + tid.toStdString())) << why();

  const QString kept = downloads + "/taken.txt";
  {
    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("my own bytes");
  }
  QPointer<FileTransferRequestWindowController> w2 = offered("taken.txt", "the peer's bytes", tid);
  ASSERT_TRUE(w2) << why();
  QTest::keyClick(w2.data(), Qt::Key_Return);  // Return saves
  ASSERT_EQ(rowEnd(tid), FileTransferObject::Complete) << why();
  EXPECT_EQ(transfers->transfer(tid)->fileName, "taken 1.txt");
  EXPECT_EQ(contents(downloads + "/taken 1.txt"), QByteArray("the peer's bytes"));
  EXPECT_EQ(contents(kept), QByteArray("my own bytes"));
  EXPECT_EQ(downloaded(), (QStringList{"report.txt", "taken 1.txt", "taken.txt"}));

  // The transfers window lists both, complete; the received file opens.
  FileTransferWindowController& list = windows->transfersWindow();
  list.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  EXPECT_EQ(list.statusText(), "2 Transfers");
  EXPECT_EQ(list.model()->index(1, FileTransferTableModel::StateColumn).data().toString(), "Complete");
  list.selectRow(1);
  EXPECT_TRUE(list.openButton()->isEnabled());
  screenshots::save(&list, QStringLiteral("transfers_e2e"), QStringLiteral("transfers-window"));
}

// Decline (and Escape) refuse toward the peer, which sees its offer
// rejected; nothing is saved.
TEST_F(FileRequestTestbed, DeclineReachesThePeer) {
  ASSERT_NO_FATAL_FAILURE(bothOnline());
  QString tid;
  QPointer<FileTransferRequestWindowController> w = offered("unwanted.bin", "no thanks", tid);
  ASSERT_TRUE(w) << why();
  w->declineButton()->click();
  EXPECT_TRUE(bob->ok("wait KorvaneFileTransferNotification status=4 tid=" + tid.toStdString())) << why();
  QPointer<FileTransferRequestWindowController> w2 = offered("also.bin", "no", tid);
  ASSERT_TRUE(w2) << why();
  QTest::keyClick(w2.data(), Qt::Key_Escape);
  EXPECT_TRUE(bob->ok("wait KorvaneFileTransferNotification status=4 tid=" + tid.toStdString())) << why();
  EXPECT_TRUE(processEventsUntil([&] { return w.isNull() && w2.isNull(); }, kDeadline));
  EXPECT_TRUE(downloaded().isEmpty()) << downloaded().join(",").toStdString();
}

}  // namespace
}  // namespace velto
