// File transfers of the application core on the real facade against the
// facade testbed: alice is this process (its session, user agents and
// FileTransfers), bob a velto-facade-peer. Only alice listens on the fixed
// file-transfer port, so bob's offers go through prosody's proxy.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tests/app/engine/TransfersTestbed.h"

namespace velto {
namespace {

using test::processEventsUntil;
using transfertestbed::kBigDeadline;
using transfertestbed::kDeadline;
using transfertestbed::kTenMegabytes;
using transfertestbed::TransfersTestbed;

// Ten megabytes from us to the peer through prosody's proxy, byte for byte;
// the row follows to "Complete".
TEST_F(TransfersTestbed, TenMegabytesToThePeer) {
  ASSERT_NO_FATAL_FAILURE(bothOnline());
  const QString outPath = QString::fromStdString(dir.path()) + "/alice-out.bin";
  ASSERT_TRUE(bob->ok("make-file " + outPath.toStdString() + " " + std::to_string(kTenMegabytes))) << why();
  std::optional<RequestResult> offered;
  transfers->initiateFileTransfer(outPath, QStringLiteral("ten"), QString::fromStdString(bobId), &receiver,
                                  [&](const RequestResult& r) { offered = r; });
  ASSERT_TRUE(processEventsUntil([&] { return offered.has_value(); }, kDeadline));
  ASSERT_TRUE(offered->success) << offered->error.toStdString();
  const std::string got = dir.path() + "/bob-got.bin";
  ASSERT_TRUE(bob->ok("wait KorvaneFileTransferNotification status=1 --save=tid:file")) << why();
  ASSERT_TRUE(bob->ok("accept-file $file " + got)) << why();
  ASSERT_TRUE(bob->ok("wait KorvaneFileTransferNotification status=11 tid=$file --timeout=180000", 190000)) << why();
  ASSERT_TRUE(rowState(offered->id, FileTransferObject::Complete, kBigDeadline)) << why();
  EXPECT_EQ(transfers->transfer(offered->id)->type, FileTransferObject::Finished);
  EXPECT_TRUE(bob->ok("same-file " + outPath.toStdString() + " " + got)) << why();
}

// Our cancel of an offer ends our row cancelled and nothing reaches the
// peer's disk; the peer's cancel of our offer ends our row too, and the
// prompt-closing signal comes in both cases.
TEST_F(TransfersTestbed, CancelOnEitherSide) {
  ASSERT_NO_FATAL_FAILURE(bothOnline());
  QSignalSpy closed(transfers.get(), &FileTransfers::transferRequestWasCancelled);
  const QString outPath = QString::fromStdString(dir.path()) + "/alice-out.txt";
  ASSERT_TRUE(bob->ok("make-file " + outPath.toStdString() + " 1000")) << why();
  auto offer = [&]() -> QString {
    std::optional<RequestResult> offered;
    transfers->initiateFileTransfer(outPath, std::nullopt, QString::fromStdString(bobId), &receiver,
                                    [&](const RequestResult& r) { offered = r; });
    EXPECT_TRUE(processEventsUntil([&] { return offered.has_value(); }, kDeadline));
    EXPECT_TRUE(offered && offered->success) << (offered ? offered->error.toStdString() : "");
    EXPECT_TRUE(bob->ok("wait KorvaneFileTransferNotification status=1 --save=tid:file")) << why();
    return offered ? offered->id : QString();
  };

  const QString ours = offer();
  std::optional<RequestResult> cancelled;
  transfers->cancelFileTransfer(ours, &receiver, [&](const RequestResult& r) { cancelled = r; });
  ASSERT_TRUE(processEventsUntil([&] { return cancelled.has_value(); }, kDeadline));
  EXPECT_TRUE(cancelled->success) << cancelled->error.toStdString();
  ASSERT_TRUE(rowState(ours, FileTransferObject::Cancelled)) << why();
  EXPECT_EQ(closed.count(), 1);
  // The engine tells the peer nothing before it accepted; its late accept
  // brings no bytes.
  const std::string late = dir.path() + "/bob-late.txt";
  bob->ok("accept-file $file " + late);
  EXPECT_TRUE(bob->ok("pause 1000")) << why();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(late)));

  const QString theirs = offer();
  ASSERT_TRUE(bob->ok("cancel-file $file")) << why();
  ASSERT_TRUE(processEventsUntil(
      [&] {
        const FileTransferObject* r = transfers->transfer(theirs);
        return r && r->type == FileTransferObject::Finished;
      },
      kDeadline))
      << why();
  EXPECT_NE(transfers->transfer(theirs)->state, FileTransferObject::Complete);
  EXPECT_EQ(closed.count(), 2);
}

// Ten megabytes from the peer to us through prosody's proxy, accepted by the
// preference into the download folder, byte for byte.
TEST_F(TransfersTestbed, TenMegabytesFromThePeer) {
  ASSERT_NO_FATAL_FAILURE(bothOnline());
  const std::string out = dir.path() + "/bob-ten.bin";
  ASSERT_TRUE(bob->ok("make-file " + out + " " + std::to_string(kTenMegabytes))) << why();
  const QString tid = QString::fromStdString(bobOffers(out));
  ASSERT_FALSE(tid.isEmpty());
  ASSERT_EQ(rowEnd(tid, kBigDeadline), FileTransferObject::Complete) << why();
  const FileTransferObject* row = transfers->transfer(tid);
  EXPECT_EQ(row->fileName, QStringLiteral("bob-ten.bin"));
  EXPECT_EQ(row->filePath, downloads + "/bob-ten.bin");
  EXPECT_EQ(row->fileSize, static_cast<quint64>(kTenMegabytes));
  EXPECT_EQ(row->percentComplete, 100);
  EXPECT_TRUE(bob->ok("same-file " + out + " " + row->filePath.toStdString())) << why();
  EXPECT_TRUE(bob->ok("wait KorvaneFileTransferNotification status=11 tid=" + tid.toStdString())) << why();
  EXPECT_EQ(downloaded(), QStringList{QStringLiteral("bob-ten.bin")});
}

// Names the engine reduces (another system's separators, leading dots and
// spaces, a length cut before the extension) land inside the download folder under the
// name the row shows; a name already there gets the next free one, and the
// file that was there keeps its bytes.
TEST_F(TransfersTestbed, OfferedNamesLandInsideTheFolderUnderTheNameShown) {
  ASSERT_NO_FATAL_FAILURE(bothOnline());
  const QString outside = QString::fromStdString(dir.path()) + "/outside";
  ASSERT_TRUE(QDir().mkpath(outside));
  const QString kept = downloads + "/taken.txt";
  {
    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("already here");
  }
  const struct {
    std::string offered;  // the sender's own file name
    QString shown;
  } cases[] = {
      {"..\\..\\outside\\evil.txt", "evil.txt"},
      {"...hidden", "hidden"},
      {" . spaced.txt", "spaced.txt"},
      {std::string(230, 'l') + ".txt", QString(196, QLatin1Char('l')) + ".txt"},
      {"taken.txt", "taken 1.txt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown.toStdString());
    const std::string folder = dir.path() + "/bob-" + std::to_string(++n);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string path = folder + "/" + c.offered;
    {
      QFile f(QString::fromStdString(path));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray::number(n).repeated(1000));
    }
    const QString tid = QString::fromStdString(bobOffers(path));
    ASSERT_FALSE(tid.isEmpty());
    ASSERT_EQ(rowEnd(tid), FileTransferObject::Complete) << why();
    const FileTransferObject* row = transfers->transfer(tid);
    EXPECT_EQ(row->fileName, c.shown);
    EXPECT_EQ(row->filePath, downloads + "/" + c.shown);
    EXPECT_EQ(contents(row->filePath), QByteArray::number(n).repeated(1000));
  }
  EXPECT_EQ(contents(kept), QByteArray("already here"));
  EXPECT_TRUE(QDir(outside).entryList(QDir::Files | QDir::Hidden).isEmpty());
  QStringList expected;
  for (const auto& c : cases) expected << c.shown;
  expected << QStringLiteral("taken.txt");
  expected.sort();
  EXPECT_EQ(downloaded(), expected);
}

// A name taken after the application chose it, before the engine accepts:
// the engine never replaces a file, so the row ends failed, the peer's offer
// is declined, and the file that took the name keeps its bytes.
TEST_F(TransfersTestbed, ANameTakenAfterItWasChosenIsNeverOverwritten) {
  ASSERT_NO_FATAL_FAILURE(bothOnline());
  QObject::connect(transfers.get(), &FileTransfers::transferChanged, &receiver, [this](const QString& tid) {
    const FileTransferObject* r = transfers->transfer(tid);
    if (!r || r->filePath.isEmpty() || QFileInfo::exists(r->filePath) || r->type != FileTransferObject::Receiving)
      return;
    QFile f(r->filePath);
    if (f.open(QIODevice::NewOnly)) f.write("someone else's");
  });
  QSignalSpy closed(transfers.get(), &FileTransfers::transferRequestWasCancelled);
  const std::string out = dir.path() + "/report.txt";
  ASSERT_TRUE(bob->ok("make-file " + out + " 5000")) << why();
  const QString tid = QString::fromStdString(bobOffers(out));
  ASSERT_FALSE(tid.isEmpty());
  ASSERT_EQ(rowEnd(tid), FileTransferObject::Failed) << why();
  EXPECT_TRUE(bob->ok("wait KorvaneFileTransferNotification status=4 tid=" + tid.toStdString())) << why();
  // Our engine's own event for the decline came too, and changed nothing.
  ASSERT_TRUE(processEventsUntil([&] { return closed.count() >= 2; }, kDeadline)) << why();
  EXPECT_EQ(transfers->transfer(tid)->state, FileTransferObject::Failed);
  EXPECT_EQ(contents(downloads + "/report.txt"), QByteArray("someone else's"));
  EXPECT_EQ(downloaded(), QStringList{QStringLiteral("report.txt")});
}

// The auto-accept preference with the peer as a contact and, once removed
// from the roster, as a stranger: accepted offers arrive whole, the others
// wait for the user (here declined, which the peer sees).
TEST_F(TransfersTestbed, TheAutoAcceptPreferenceForAContactAndAStranger) {
  ASSERT_NO_FATAL_FAILURE(bothOnline());
  const struct {
    const char* name;
    std::optional<std::string> preference;
    bool stranger;
    bool acceptsAtOnce;
  } cases[] = {
      {"contacts, from a contact", "1", false, true},
      {"ask, from a contact", "2", false, false},
      {"absent, from a contact", std::nullopt, false, false},
      {"contacts, from a stranger", "1", true, false},
      {"absent, from a stranger", std::nullopt, true, false},
      {"all, from a stranger", "0", true, true},
  };
  QSignalSpy asked(transfers.get(), &FileTransfers::offerNeedsAnswer);
  bool removed = false;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stranger && !removed) {
      std::optional<RosterEvent> gone;
      QObject::connect(&controller->events(), &EngineEvents::rosterEvent, &receiver,
                       [&](const RosterEvent& e) { gone = e; });
      ASSERT_TRUE(controller->korvane()->removeContact(QString::fromStdString(bobId)).success);
      ASSERT_TRUE(processEventsUntil([&] { return gone.has_value(); }, kDeadline)) << why();
      removed = true;
    }
    if (c.preference) prefs.setValue("kFTAutoAcceptType", *c.preference);
    else prefs.remove("kFTAutoAcceptType");
    const std::string out = dir.path() + "/policy-" + std::to_string(++n) + ".bin";
    ASSERT_TRUE(bob->ok("make-file " + out + " 3000")) << why();
    const int askedBefore = asked.count();
    const QString tid = QString::fromStdString(bobOffers(out, c.stranger));
    ASSERT_FALSE(tid.isEmpty());
    if (c.acceptsAtOnce) {
      ASSERT_EQ(rowEnd(tid), FileTransferObject::Complete) << why();
      EXPECT_TRUE(bob->ok("same-file " + out + " " + transfers->transfer(tid)->filePath.toStdString())) << why();
      EXPECT_EQ(asked.count(), askedBefore);
    } else {
      ASSERT_TRUE(processEventsUntil([&] { return asked.count() > askedBefore; }, kDeadline)) << why();
      EXPECT_EQ(asked.last()[0].toString(), tid);
      EXPECT_EQ(transfers->transfer(tid)->state, FileTransferObject::WaitingForAnswer);
      std::optional<RequestResult> declined;
      transfers->rejectFileTransfer(tid, &receiver, [&](const RequestResult& r) { declined = r; });
      ASSERT_TRUE(processEventsUntil([&] { return declined.has_value(); }, kDeadline));
      EXPECT_TRUE(declined->success) << declined->error.toStdString();
      EXPECT_TRUE(bob->ok("wait KorvaneFileTransferNotification status=4 tid=" + tid.toStdString())) << why();
      EXPECT_FALSE(QFileInfo::exists(downloads + "/policy-" + QString::number(n) + ".bin"));
    }
  }
}

// A cancel while bytes flow, by either side in either direction: the
// canceller's side cancels at its first counted bytes, so the file (256 MB)
// is far from through; our row ends without completing, and nothing lands
// under the final name on the receiving side.
TEST_F(TransfersTestbed, ACancelWhileBytesFlowOnEitherSide) {
  ASSERT_NO_FATAL_FAILURE(bothOnline());
  constexpr int kSize = 256 * 1000 * 1000;
  const std::string big = dir.path() + "/big.bin";
  // A quarter of a gigabyte: given time on a slow machine.
  ASSERT_TRUE(bob->ok("make-file " + big + " " + std::to_string(kSize), 180000)) << why();
  const struct {
    const char* name;
    bool weSend;
    bool weCancel;
  } cases[] = {
      {"we send, we cancel", true, true},
      {"we send, the peer cancels", true, false},
      {"the peer sends, we cancel", false, true},
      {"the peer sends, the peer cancels", false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bobFolder = dir.path() + "/bob-in-" + std::to_string(++n);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(bobFolder)));
    QString tid;
    if (c.weSend) {
      std::optional<RequestResult> offered;
      transfers->initiateFileTransfer(QString::fromStdString(big), std::nullopt, QString::fromStdString(bobId),
                                      &receiver, [&](const RequestResult& r) { offered = r; });
      ASSERT_TRUE(processEventsUntil([&] { return offered.has_value(); }, kDeadline));
      ASSERT_TRUE(offered->success) << offered->error.toStdString();
      tid = offered->id;
      ASSERT_TRUE(bob->ok("wait KorvaneFileTransferNotification status=1 tid=" + tid.toStdString())) << why();
      ASSERT_TRUE(bob->ok("accept-file " + tid.toStdString() + " " + bobFolder + "/big.bin")) << why();
    } else {
      tid = QString::fromStdString(bobOffers(big));
      ASSERT_FALSE(tid.isEmpty());
    }
    const std::string id = tid.toStdString();
    // Bytes flow once we counted some (our accept of the peer's offer runs on
    // this thread's event loop).
    if (c.weCancel || !c.weSend) {
      ASSERT_TRUE(processEventsUntil(
          [&] {
            const FileTransferObject* r = transfers->transfer(tid);
            return r && r->bytesTransferred > 0;
          },
          kDeadline))
          << why();
    }
    if (c.weCancel) {
      std::optional<RequestResult> cancelled;
      transfers->cancelFileTransfer(tid, &receiver, [&](const RequestResult& r) { cancelled = r; });
      ASSERT_TRUE(processEventsUntil([&] { return cancelled.has_value(); }, kDeadline));
      EXPECT_TRUE(cancelled->success) << cancelled->error.toStdString();
    } else {
      // The peer's own counted bytes: 8 sent, 9 received.
      const std::string counted = c.weSend ? "9" : "8";
      ASSERT_TRUE(bob->ok("wait KorvaneFileTransferNotification status=" + counted + " tid=" + id)) << why();
      ASSERT_TRUE(bob->ok("cancel-file " + id)) << why();
    }
    const std::optional<FileTransferObject::State> ended = rowEnd(tid);
    EXPECT_TRUE(ended == FileTransferObject::Cancelled || ended == FileTransferObject::Failed)
        << (ended ? int(*ended) : -1) << why();
    EXPECT_LT(transfers->transfer(tid)->bytesTransferred, static_cast<quint64>(kSize));
    // Our cancel of a file we send: the peer's receiving end sees the stream
    // close early and ends cancelled, its part file removed.
    if (c.weSend && c.weCancel) {
      ASSERT_TRUE(bob->ok("wait KorvaneFileTransferNotification status=3 tid=" + id)) << why();
      EXPECT_TRUE(QDir(QString::fromStdString(bobFolder)).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    // Nothing under the final name on the receiving side.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(bobFolder + "/big.bin")));
    EXPECT_FALSE(QFileInfo::exists(downloads + "/big.bin"));
  }
}

}  // namespace
}  // namespace velto
