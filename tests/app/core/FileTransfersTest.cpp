// File transfers against the fake facade: the four requests, the rows built
// from the engine's transfer events, and the answer to an offer by the
// user's auto-accept preference.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/core/transfers/FileTransfers.h"
#include "app/core/bridge/RequestRunner.h"
#include "base/Clock.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/FakeEngineFacade.h"

namespace velto {
namespace {

using korvane::Value;
using test::FakeEngineFacade;
using test::processEventsUntil;

constexpr const char* kContact = "anna@example.org";

struct Fixture {
  explicit Fixture(std::optional<std::string> autoAccept = std::nullopt) {
    EXPECT_TRUE(folder.isValid());
    if (autoAccept) prefs.setValue("kFTAutoAcceptType", *autoAccept);
    prefs.setValue("kFileTransferDownloadPath", folder.path().toStdString());
    transfers = std::make_unique<FileTransfers>(
        runner, settings, [](const QString& jid) { return jid == QLatin1String(kContact); });
  }

  FileTransferEvent offer(const QString& tid, const QString& jid, const QString& name) {
    FileTransferEvent e;
    e.status = korvane::KORVFT_OFFER_RECEIVED;
    e.transferId = tid;
    e.jid = jid;
    e.filename = name;
    return e;
  }
  FileTransferEvent step(korvane::KORV_FILETRANSFER_STATUS status, const QString& tid, const QString& desc = {}) {
    FileTransferEvent e;
    e.status = status;
    e.transferId = tid;
    e.description = desc;
    return e;
  }
  QString readFile(const QString& name) {
    QFile f(folder.path() + QLatin1Char('/') + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  void writeFile(const QString& name, const QByteArray& bytes) {
    QFile f(folder.path() + QLatin1Char('/') + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  QTemporaryDir folder;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  base::ManualClock clock;
  std::shared_ptr<FakeEngineFacade> fake = std::make_shared<FakeEngineFacade>();
  RequestRunner runner{fake, clock};
  std::unique_ptr<FileTransfers> transfers;
};

// The preference decides, for a contact and for a stranger, whether an offer
// is accepted into the download folder or the user is asked.
TEST(FileTransfers, AutoAcceptPolicyTable) {
  struct Case {
    const char* name;
    std::optional<std::string> preference;
    const char* from;
    bool acceptsAtOnce;
  };
  const Case cases[] = {
      {"accept all, stranger", "0", "eve@elsewhere.net", true},
      {"accept all, contact", "0", kContact, true},
      {"contacts only, stranger", "1", "eve@elsewhere.net", false},
      {"contacts only, contact (with resource)", "1", "anna@example.org/laptop", true},
      {"always ask, contact", "2", kContact, false},
      {"always ask, stranger", "2", "eve@elsewhere.net", false},
      {"absent, stranger", std::nullopt, "eve@elsewhere.net", false},
      {"absent, contact", std::nullopt, kContact, false},
      {"unknown value, contact", "7", kContact, false},
      {"not a number, stranger", "yes", "eve@elsewhere.net", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.preference);
    QSignalSpy asked(f.transfers.get(), &FileTransfers::offerNeedsAnswer);
    f.transfers->handleEvent(f.offer("t1", QString::fromLatin1(c.from), "notes.txt"));
    if (c.acceptsAtOnce) {
      ASSERT_TRUE(f.fake->waitForCalls("acceptFileTransfer", 1));
      EXPECT_EQ(asked.count(), 0);
      const auto args = f.fake->arguments("acceptFileTransfer").at(0);
      EXPECT_EQ(args["savePath"].toString(), (f.folder.path() + "/notes.txt").toStdString());
      EXPECT_EQ(f.transfers->transfer("t1")->state, FileTransferObject::Running);
    } else {
      ASSERT_EQ(asked.count(), 1);
      EXPECT_EQ(asked.at(0).at(1).toString(), QStringLiteral("notes.txt"));
      EXPECT_EQ(f.transfers->transfer("t1")->state, FileTransferObject::WaitingForAnswer);
      EXPECT_EQ(f.fake->calls("acceptFileTransfer"), 0);
    }
  }
}

// An offer accepted at once needs room for the size the peer gave in the
// download folder's file system: without it the offer is declined before
// anything is written and the user is told why; the prompt's offers are
// checked when the user answers.
TEST(FileTransfers, AnOfferAcceptedAtOnceNeedsRoomForItsSize) {
  constexpr quint64 kPetabyte = 1000000000000000;
  const struct {
    const char* name;
    const char* preference;
    std::optional<quint64> size;
    std::optional<quint64> free;
    bool askedForSpace;
    bool accepted;
  } cases[] = {
      {"huge offer, little room", "0", kPetabyte, quint64{50} << 30, true, false},
      {"huge offer from a contact, contacts only", "1", kPetabyte, 1000, true, false},
      {"exactly enough room", "0", 5000, 5000, true, true},
      {"room unknown", "0", kPetabyte, std::nullopt, true, true},
      {"no size offered", "0", std::nullopt, 0, false, true},
      {"asked for: checked at the answer", "2", kPetabyte, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.preference);
    QStringList spaceAsked;
    f.transfers->setFreeSpace([&](const QString& folder) {
      spaceAsked << folder;
      return c.free;
    });
    QSignalSpy errors(f.transfers.get(), &FileTransfers::transferError);
    QSignalSpy asked(f.transfers.get(), &FileTransfers::offerNeedsAnswer);
    QSignalSpy closed(f.transfers.get(), &FileTransfers::transferRequestWasCancelled);
    FileTransferEvent e = f.offer("t", QStringLiteral("anna@example.org/laptop"), QString::fromUcs4(U"disk‮osi.iso"));
    e.size = c.size;
    f.transfers->handleEvent(e);
    const QString folder = QFileInfo(f.folder.path()).canonicalFilePath();
    EXPECT_EQ(spaceAsked, c.askedForSpace ? QStringList{folder} : QStringList{});
    if (c.accepted) {
      ASSERT_TRUE(f.fake->waitForCalls("acceptFileTransfer", 1));
      EXPECT_EQ(errors.count(), 0);
      EXPECT_EQ(f.transfers->transfer("t")->state, FileTransferObject::Running);
      continue;
    }
    if (asked.count() == 1) {
      EXPECT_EQ(f.transfers->transfer("t")->state, FileTransferObject::WaitingForAnswer);
      EXPECT_EQ(errors.count(), 0);
      EXPECT_EQ(f.fake->calls("rejectFileTransfer"), 0);
      continue;
    }
    ASSERT_TRUE(f.fake->waitForCalls("rejectFileTransfer", 1));
    EXPECT_EQ(f.fake->arguments("rejectFileTransfer").at(0)["transferId"].toString(), "t");
    EXPECT_EQ(f.fake->calls("acceptFileTransfer"), 0);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(),
              "Not enough free space in " + folder + " for \u2068diskosi.iso\u2069 (" +
                  QLocale().formattedDataSize(static_cast<qint64>(*c.size)) +
                  "). The file from \u2068anna@example.org\u2069 was declined.");
    const FileTransferObject* row = f.transfers->transfer("t");
    EXPECT_EQ(row->state, FileTransferObject::Rejected);
    EXPECT_EQ(row->type, FileTransferObject::Finished);
    EXPECT_EQ(closed.count(), 1);
    // The engine's word for our decline changes nothing.
    f.transfers->handleEvent(f.step(korvane::KORVFT_REJECTED, "t"));
    EXPECT_EQ(f.transfers->transfer("t")->state, FileTransferObject::Rejected);
    EXPECT_TRUE(QDir(f.folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
  }
}

TEST(FileTransfers, FreeNamesCountUpAndKeepTheExtension) {
  Fixture f("0");
  f.writeFile("notes.txt", "a");
  f.writeFile("notes 1.txt", "b");
  f.writeFile("README", "c");
  const QString dir = f.folder.path();
  EXPECT_EQ(FileTransfers::freePath(dir, "notes.txt"), dir + "/notes 2.txt");
  EXPECT_EQ(FileTransfers::freePath(dir, "README"), dir + "/README 1");
  // A "%2" in the peer's name is text, not a place holder.
  f.writeFile("a%2b.txt", "d");
  EXPECT_EQ(FileTransfers::freePath(dir, "a%2b.txt"), dir + "/a%2b 1.txt");
}

// Offered names that would leave the folder or hide are shown and saved as
// the safe name, inside the download folder.
TEST(FileTransfers, OfferedNamesAreSanitizedAndStayInTheFolder) {
  struct Case {
    const char* offered;
    const char* shown;
  };
  const Case cases[] = {
      {"../../etc/passwd", "_._.._etc_passwd"},
      {".bashrc", "_bashrc"},
      {"a\nb\tc.txt", "a_b_c.txt"},
      {"<b>bold</b>.html", "<b>bold<_b>.html"},
      {"", "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    Fixture f("0");
    f.transfers->handleEvent(f.offer("t", kContact, QString::fromUtf8(c.offered)));
    ASSERT_TRUE(f.fake->waitForCalls("acceptFileTransfer", 1));
    const FileTransferObject* row = f.transfers->transfer("t");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->fileName, QString::fromUtf8(c.shown));
    const QString saved = QString::fromStdString(f.fake->arguments("acceptFileTransfer").at(0)["savePath"].toString());
    EXPECT_EQ(QFileInfo(saved).dir().canonicalPath(), QDir(f.folder.path()).canonicalPath());
    EXPECT_EQ(QFileInfo(saved).fileName(), row->fileName);
  }
}

TEST(FileTransfers, PercentWithSizeZeroStaysZeroAndNeverPassesHundred) {
  Fixture f("2");
  f.transfers->handleEvent(f.offer("t", kContact, "x.bin"));
  f.transfers->handleEvent(f.step(korvane::KORVFT_BYTES_RECEIVED, "t", "4096"));  // size still unknown
  EXPECT_EQ(f.transfers->transfer("t")->percentComplete, 0.0);
  EXPECT_EQ(f.transfers->transfer("t")->bytesTransferred, 4096u);
  f.transfers->handleEvent(f.step(korvane::KORVFT_ACCEPTED, "t", "5000000000"));  // over 4 GB keeps 64 bits
  EXPECT_EQ(f.transfers->transfer("t")->fileSize, 5000000000ull);
  f.transfers->handleEvent(f.step(korvane::KORVFT_BYTES_RECEIVED, "t", "-5"));
  f.transfers->handleEvent(f.step(korvane::KORVFT_BYTES_RECEIVED, "t", "junk"));
  EXPECT_EQ(f.transfers->transfer("t")->bytesTransferred, 4096u);
  f.transfers->handleEvent(f.step(korvane::KORVFT_ACCEPTED, "t", "1000"));
  f.transfers->handleEvent(f.step(korvane::KORVFT_BYTES_RECEIVED, "t", "100"));
  EXPECT_EQ(f.transfers->transfer("t")->percentComplete, 100.0);
  f.transfers->handleEvent(f.step(korvane::KORVFT_COMPLETE, "t", "done"));
  EXPECT_EQ(f.transfers->transfer("t")->state, FileTransferObject::Complete);
  EXPECT_EQ(f.transfers->transfer("t")->finalStateText, QStringLiteral("Complete"));
}

// The name chosen at the offer is taken by another file before the bytes
// arrive: the engine refuses to replace it (event 10); the row shows the
// failure and the other file keeps its bytes.
TEST(FileTransfers, ANameTakenMeanwhileEndsFailedAndIsNotOverwritten) {
  Fixture f("0");
  QSignalSpy closed(f.transfers.get(), &FileTransfers::transferRequestWasCancelled);
  f.transfers->handleEvent(f.offer("t", kContact, "report.pdf"));
  ASSERT_TRUE(f.fake->waitForCalls("acceptFileTransfer", 1));
  f.writeFile("report.pdf", "someone else's");
  f.transfers->handleEvent(f.step(korvane::KORVFT_SENDING, "t"));
  f.transfers->handleEvent(f.step(korvane::KORVFT_ERROR, "t", "error"));
  const FileTransferObject* row = f.transfers->transfer("t");
  EXPECT_EQ(row->state, FileTransferObject::Failed);
  EXPECT_EQ(row->finalStateText, QStringLiteral("Failed"));
  EXPECT_EQ(row->type, FileTransferObject::Finished);
  EXPECT_FALSE(row->revealShown);
  EXPECT_FALSE(row->cancelShown);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(f.readFile("report.pdf"), QStringLiteral("someone else's"));
}

// The name is taken after it was chosen and before the engine accepts: the
// engine refuses (it never replaces a file), the row ends failed, the offer
// is declined toward the peer, and the other file keeps its bytes.
TEST(FileTransfers, ARefusedAcceptEndsTheRowAndDeclinesTheOffer) {
  Fixture f("0");
  f.fake->reply("acceptFileTransfer", Value::Dict{{"success", false}, {"error", "33000:file exists"}});
  QSignalSpy closed(f.transfers.get(), &FileTransfers::transferRequestWasCancelled);
  QObject::connect(f.transfers.get(), &FileTransfers::transferChanged, [&](const QString& tid) {
    const FileTransferObject* r = f.transfers->transfer(tid);
    if (r && !r->filePath.isEmpty() && !QFileInfo::exists(r->filePath)) f.writeFile(r->fileName, "someone else's");
  });
  f.transfers->handleEvent(f.offer("t", kContact, "notes.txt"));
  ASSERT_TRUE(processEventsUntil([&] { return f.fake->calls("rejectFileTransfer") >= 1; }));
  EXPECT_EQ(f.fake->arguments("rejectFileTransfer").at(0)["transferId"].toString(), "t");
  // The engine's event for our own decline does not change how the row ended.
  f.transfers->handleEvent(f.step(korvane::KORVFT_REJECTED, "t"));
  const FileTransferObject* row = f.transfers->transfer("t");
  EXPECT_EQ(row->state, FileTransferObject::Failed);
  EXPECT_EQ(row->type, FileTransferObject::Finished);
  EXPECT_EQ(closed.count(), 2);
  EXPECT_EQ(f.readFile("notes.txt"), QStringLiteral("someone else's"));
}

TEST(FileTransfers, RowsFollowTheEvents) {
  Fixture f("2");
  QTemporaryDir src;
  QFile file(src.path() + "/send.bin");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(1234, 'x'));
  file.close();
  QSignalSpy added(f.transfers.get(), &FileTransfers::transferAdded);
  FileTransferEvent sent = f.step(korvane::KORVFT_OFFERED, "s");
  sent.filename = file.fileName();
  sent.jid = kContact;
  f.transfers->handleEvent(sent);
  f.transfers->handleEvent(sent);  // listed already: no second row
  EXPECT_EQ(added.count(), 1);
  EXPECT_EQ(f.transfers->transfer("s")->fileSize, 1234u);
  EXPECT_EQ(f.transfers->transfer("s")->type, FileTransferObject::Sending);
  f.transfers->handleEvent(f.step(korvane::KORVFT_REJECTED, "s"));
  EXPECT_EQ(f.transfers->transfer("s")->state, FileTransferObject::Rejected);
  EXPECT_TRUE(f.transfers->transfer("s")->revealShown);

  QSignalSpy closed(f.transfers.get(), &FileTransfers::transferRequestWasCancelled);
  f.transfers->handleEvent(f.step(korvane::KORVFT_CANCELLED, "unknown"));  // no row, still announced
  EXPECT_EQ(closed.count(), 1);
  f.transfers->clearTransfers();
  EXPECT_TRUE(f.transfers->transfers().isEmpty());
}

TEST(FileTransfers, RequestsRunOnTheRunnerAndAFailedOfferIsExplained) {
  Fixture f;
  f.fake->reply("initiateFileTransfer", Value::Dict{{"success", false}, {"error", "30001: no such resource"}});
  QSignalSpy errors(f.transfers.get(), &FileTransfers::transferError);
  QObject sender;
  std::optional<RequestResult> result;
  f.transfers->initiateFileTransfer("/tmp/x", std::nullopt, kContact, &sender,
                                    [&](const RequestResult& r) { result = r; });
  ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(result->success);
  EXPECT_EQ(result->error, FileTransfers::offerErrorMessage("30001"));
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(f.fake->arguments("initiateFileTransfer").at(0)["description"].toString(), "");

  int answered = 0;
  f.transfers->cancelFileTransfer("t9", &sender, [&](const RequestResult& r) { answered += r.success; });
  f.transfers->rejectFileTransfer("t8", &sender, [&](const RequestResult& r) { answered += r.success; });
  ASSERT_TRUE(processEventsUntil([&] { return answered == 2; }));
  EXPECT_EQ(f.fake->arguments("cancelFileTransfer").at(0)["transferId"].toString(), "t9");
  EXPECT_EQ(FileTransfers::offerErrorMessage("33000: other"), QStringLiteral("33000: other"));
}

// The desktop's download folder, from a private user-dirs.dirs.
class DownloadDirs {
 public:
  explicit DownloadDirs(const QString& downloads) : mOld(qgetenv("XDG_CONFIG_HOME")) {
    QFile dirs(mConfig.path() + "/user-dirs.dirs");
    EXPECT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOWNLOAD_DIR=\"" + downloads.toUtf8() + "\"\n");
    dirs.close();
    qputenv("XDG_CONFIG_HOME", mConfig.path().toUtf8());
  }
  ~DownloadDirs() { qputenv("XDG_CONFIG_HOME", mOld); }

 private:
  QTemporaryDir mConfig;
  QByteArray mOld;
};

TEST(FileTransfers, TheDownloadFolderIsTheSettingElseTheDesktopsAndIsResolvedOnce) {
  Fixture f("0");
  QTemporaryDir downloads;
  DownloadDirs dirs(downloads.path());
  f.prefs.setValue("kFileTransferDownloadPath", "/nonexistent/velto");
  FileTransfers transfers(f.runner, f.settings, {});
  EXPECT_EQ(transfers.downloadFolder(), QFileInfo(downloads.path()).canonicalFilePath());
  f.prefs.setValue("kFileTransferDownloadPath", f.folder.path().toStdString());
  EXPECT_EQ(transfers.downloadFolder(), QFileInfo(downloads.path()).canonicalFilePath());
  FileTransfers fresh(f.runner, f.settings, {});
  EXPECT_EQ(fresh.downloadFolder(), QFileInfo(f.folder.path()).canonicalFilePath());
}

TEST(FileTransfers, WithoutAWritableFolderTheUserIsAskedAndToldWhy) {
  Fixture f("0");
  DownloadDirs dirs("/nonexistent/downloads");
  f.prefs.setValue("kFileTransferDownloadPath", "/nonexistent/velto");
  FileTransfers transfers(f.runner, f.settings, {});
  QSignalSpy errors(&transfers, &FileTransfers::transferError);
  QSignalSpy asked(&transfers, &FileTransfers::offerNeedsAnswer);
  transfers.handleEvent(f.offer("t", kContact, "a.txt"));
  EXPECT_EQ(errors.count(), 1);
  EXPECT_EQ(asked.count(), 1);
  EXPECT_EQ(transfers.transfer("t")->state, FileTransferObject::WaitingForAnswer);
  EXPECT_EQ(f.fake->calls("acceptFileTransfer"), 0);
}

}  // namespace
}  // namespace velto
