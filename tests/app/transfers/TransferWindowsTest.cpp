// The transfers window, the incoming file request and the chat-with dialog
// under scripts/ci-env's Xvfb, over FileTransfers on the fake facade.
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/session/ContactListModel.h"
#include "app/transfers/ChatWithWindowController.h"
#include "app/transfers/FileTransferRequestWindowController.h"
#include "app/transfers/FileTransferTableModel.h"
#include "app/transfers/FileTransferTexts.h"
#include "app/transfers/FileTransferWindowController.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/support/FakeContactDirectory.h"
#include "tests/app/transfers/TransferFixture.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using transfertest::TransferFixture;
const QString kTransferShots = QStringLiteral("transfers");

// A file manager on the session bus that records what it was asked to show.
class RecordingFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QStringList shown;
 public slots:
  // The slot is scriptable because the object is registered with ExportScriptableSlots, which
  // exports no others. The unused second string has to stay: D-Bus calls are matched by signature
  // as well as by name.
  Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

// Creates the file or replaces its content; it is flushed and closed when f goes out of scope. A
// failed ASSERT leaves only this helper, and the calling test runs on.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Puts the transfers window on top of the fixture, with hooks that record paths and names instead
// of reaching the desktop. The hooks capture this, and the window is declared last so that it goes
// first, before the lists they write to and the FileTransfers it refers to.
struct WindowFixture : TransferFixture {
  WindowFixture() {
    FileTransferWindowController::Hooks hooks;
    hooks.reveal = [this](const QString& path) {
      revealed << path;
      return true;
    };
    hooks.open = [this](const QString& path) {
      opened << path;
      return true;
    };
    // The answer is read from confirm at each question, so a test can refuse first and agree later
    // with the same window.
    hooks.confirmOpen = [this](QWidget*, const QString& name) {
      asked << name;
      return confirm;
    };
    window = std::make_unique<FileTransferWindowController>(*transfers, &settings, hooks);
  }
  // Gives -1 when no row has the id. Rows come and go, so tests look the position up again before
  // each use.
  int rowOf(const QString& tid) {
    for (int r = 0; r < window->model()->rowCount(); ++r)
      if (window->model()->transferAt(r)->transferId == tid) return r;
    return -1;
  }
  // A received file, complete, saved as `name` in the folder.
  QString completeReceived(const QString& tid, const QString& name, const QByteArray& bytes) {
    // Takes an offer through to Complete in the order the engine reports it: accepted, bytes,
    // complete. The file is written here because no engine does it, and after acceptOffer so that
    // the name is still free when it is accepted. The description of the accepted event carries
    // the full size as text and that of the bytes event the amount so far; here both are the whole
    // file.
    offer(tid, name);
    transfers->acceptOffer(tid, folder.path() + "/" + name);
    writeBytes(folder.path() + "/" + name, bytes);
    transfers->handleEvent(event(korvane::KORVFT_ACCEPTED, tid, {}, {}, QString::number(bytes.size())));
    transfers->handleEvent(event(korvane::KORVFT_BYTES_SENT, tid, {}, {}, QString::number(bytes.size())));
    transfers->handleEvent(event(korvane::KORVFT_COMPLETE, tid));
    return folder.path() + "/" + name;
  }

  QStringList revealed, opened, asked;
  bool confirm = false;
  std::unique_ptr<FileTransferWindowController> window;
};

TEST(TransfersWindow, RowsActionsAndClear) {
  VELTO_REQUIRE_WINDOWS();
  WindowFixture f;
  f.window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
  EXPECT_EQ(f.window->statusText(), "0 Transfers");
  // With no rows there is nothing to clear, and nothing is running that would need the periodic
  // refresh.
  EXPECT_FALSE(f.window->clearButton()->isEnabled());
  EXPECT_FALSE(f.window->refreshing());
  screenshots::save(f.window.get(), kTransferShots, QStringLiteral("window-empty"));

  // Waiting (0), running (1), complete (5), failed (4), and an executable.
  f.offer("wait", "question.txt");
  f.offer("run", "movie.mkv");
  f.transfers->acceptOffer("run", f.folder.path() + "/movie.mkv");
  f.transfers->handleEvent(f.event(korvane::KORVFT_ACCEPTED, "run", {}, {}, "10485760"));
  f.transfers->handleEvent(f.event(korvane::KORVFT_SENDING, "run"));
  // 4000000 of the 10485760 bytes announced by the accepted event, so the row stays running.
  f.transfers->handleEvent(f.event(korvane::KORVFT_BYTES_SENT, "run", {}, {}, "4000000"));
  // Its rate and time left move: the window refreshes each second.
  EXPECT_TRUE(f.window->refreshing());
  const QString photo = f.completeReceived("done", "photo.jpg", "picture bytes");
  f.offer("bad", "broken.zip");
  f.transfers->acceptOffer("bad", f.folder.path() + "/broken.zip");
  // An error after the accept moves the row to Failed, which gives the later steps an ended
  // transfer without a usable file.
  f.transfers->handleEvent(f.event(korvane::KORVFT_ERROR, "bad"));
  const QString tool = f.completeReceived("exe", "launcher.desktop", "[Desktop Entry]\nExec=sh\n");
  // A peer's name with markup stays text.
  f.offer("markup", "<b>bold.txt");
  f.window->update();
  EXPECT_EQ(f.window->statusText(), "6 Transfers");
  EXPECT_TRUE(f.window->clearButton()->isEnabled());
  // The title is read through the model's index, as the table reads it, so this covers the text
  // that is really displayed.
  const QModelIndex markupTitle = f.window->model()->index(f.rowOf("markup"), FileTransferTableModel::TitleColumn);
  EXPECT_TRUE(markupTitle.data().toString().contains("\u201C\u2068<b>bold.txt\u2069\u201D"));
  EXPECT_EQ(f.window->model()->index(f.rowOf("wait"), FileTransferTableModel::StateColumn).data().toString(), "Waiting");
  screenshots::save(f.window.get(), kTransferShots, QStringLiteral("window-rows"));

  // Open: nothing for a failed or running transfer; a complete file opens;
  // a desktop entry asks first and opens only when agreed.
  for (const char* tid : {"bad", "run", "wait"}) {
    // A double click does not pass through the button, so a disabled button alone would not stop
    // it. Both the direct call and the table's signal are tried for each row and must open
    // nothing.
    f.window->selectRow(f.rowOf(tid));
    EXPECT_FALSE(f.window->openButton()->isEnabled()) << tid;
    f.window->openSelection();
    emit f.window->table()->doubleClicked(f.window->model()->index(f.rowOf(tid), 0));
  }
  EXPECT_TRUE(f.opened.isEmpty());
  f.window->selectRow(f.rowOf("done"));
  emit f.window->table()->doubleClicked(f.window->model()->index(f.rowOf("done"), 0));
  // The photo opens without a question: further down, asked holds only the desktop entry.
  EXPECT_EQ(f.opened, QStringList{photo});
  f.window->selectRow(f.rowOf("exe"));
  f.window->openSelection();
  EXPECT_EQ(f.asked, QStringList{"launcher.desktop"});
  // The hook answered false, so the count still stands at the one photo.
  EXPECT_EQ(f.opened.size(), 1);
  f.confirm = true;
  f.window->openSelection();
  EXPECT_EQ(f.opened.last(), tool);

  // Reveal the complete file.
  f.window->selectRow(f.rowOf("done"));
  f.window->revealSelection();
  EXPECT_EQ(f.revealed, QStringList{photo});

  // Cancel: a waiting offer is declined, a running one cancelled.
  f.window->selectRow(f.rowOf("wait"));
  f.window->cancelSelection();
  // The request reaches the facade through the runner, so it has to be awaited before its
  // arguments are read.
  ASSERT_TRUE(f.waitCalls("rejectFileTransfer", 1));
  EXPECT_EQ(f.lastArg("rejectFileTransfer", "transferId"), "wait");
  f.window->selectRow(f.rowOf("run"));
  f.window->cancelSelection();
  ASSERT_TRUE(f.waitCalls("cancelFileTransfer", 1));
  EXPECT_EQ(f.lastArg("cancelFileTransfer", "transferId"), "run");

  // Clear keeps the running and waiting rows.
  f.window->clearTransfers();
  QStringList left;
  for (int r = 0; r < f.window->model()->rowCount(); ++r) left << f.window->model()->transferAt(r)->transferId;
  // Of six rows the three that ended, "done", "bad" and "exe", are gone. "wait" and "run" have
  // been asked to stop, but a request does not end a row; only the engine's event does, so both
  // are kept.
  EXPECT_EQ(left, (QStringList{"wait", "run", "markup"}));
  EXPECT_EQ(f.window->statusText(), "3 Transfers");
  screenshots::save(f.window.get(), kTransferShots, QStringLiteral("window-cleared"));

  // None runs any more: no refresh between events.
  EXPECT_TRUE(f.window->refreshing());
  // Now the engine confirms the cancel. Two offers still wait, but they have no rate or time left
  // to update, so the refresh stops.
  f.transfers->handleEvent(f.event(korvane::KORVFT_CANCELLED, "run"));
  EXPECT_FALSE(f.window->refreshing());
}

// Reveal goes to the desktop's file manager over the session bus.
TEST(TransfersWindow, RevealAsksTheFileManagerOnTheSessionBus) {
  VELTO_REQUIRE_WINDOWS();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
  // A running file manager already owns the name and would receive the call in place of the
  // recorder, so the test cannot run beside one.
  if (bus.interface()->isServiceRegistered("org.freedesktop.FileManager1")) GTEST_SKIP() << "a file manager runs";
  RecordingFileManager manager;
  // The object is exported before the name is claimed, so whoever finds the service also finds the
  // object behind it.
  ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportScriptableSlots));
  ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
  QTemporaryDir dir;
  // The space and the "#" test the URI encoding: an unescaped "#" would start a fragment, and the
  // path read back would end at "a file ".
  const QString path = dir.path() + "/a file #1.txt";
  writeBytes(path, "x");
  // The call blocks until answered; this thread's loop answers it.
  std::optional<bool> result;
  // Started from the event loop so that the wait below is already running. The optional tells a
  // call that has not returned from one that returned false.
  QTimer::singleShot(0, [&] { result = FileTransferWindowController::revealWithFileManager(path); });
  EXPECT_TRUE(test::processEventsUntil([&] { return result.has_value() && !manager.shown.isEmpty(); },
                                       std::chrono::seconds(20)));
  // Unregistered before the asserts, because a failed ASSERT returns at once and would leave the
  // name taken for later tests.
  bus.unregisterService("org.freedesktop.FileManager1");
  bus.unregisterObject("/org/freedesktop/FileManager1");
  ASSERT_EQ(manager.shown.size(), 1);
  // The recorder receives URIs, so the path is compared after decoding.
  EXPECT_EQ(QUrl(manager.shown.first()).toLocalFile(), path);
  EXPECT_TRUE(result.value_or(false));
}

// Builds request windows for single offers, with the free space, the alert and the save panel all
// replaced. An unset freeBytes stands for space that could not be determined.
struct RequestFixture : TransferFixture {
  RequestFixture() {
    transfers->setFreeSpace([this](const QString& folder) {
      spaceAsked << folder;
      return freeBytes;
    });
  }
  FileTransferRequestWindowController* request(const QString& tid, const QString& name,
                                               const QString& sender = QStringLiteral("bob"),
                                               std::optional<quint64> size = std::nullopt) {
    // The event is made here and not by offer(), which has no way to pass a size.
    FileTransferEvent e = event(korvane::KORVFT_OFFER_RECEIVED, tid, QStringLiteral("bob@example.org/pc"), name);
    e.size = size;
    transfers->handleEvent(e);
    FileTransferRequestWindowController::Hooks hooks;
    hooks.playAlert = [this] { ++alerts; };
    // An empty chosen acts as a cancelled panel. The suggested path is recorded so a test can
    // check what the panel would start from.
    hooks.chooseSaveFile = [this](QWidget*, const QString& suggested) {
      suggestions << suggested;
      return chosen;
    };
    // The file name is taken from the row, after the event was handled, so the window gets the
    // cleaned name and not the raw offer. The window deletes itself when closed, so tests keep it
    // in a QPointer and wait for that to become null.
    auto* w = new FileTransferRequestWindowController(*transfers, tid, transfers->transfer(tid)->fileName, sender,
                                                      hooks);
    w->present();
    return w;
  }
  int alerts = 0;
  QString chosen;
  QStringList suggestions;
  std::optional<quint64> freeBytes;
  QStringList spaceAsked;
};

TEST(FileRequest, SaveTakesTheNextFreeName) {
  VELTO_REQUIRE_WINDOWS();
  RequestFixture f;
  // With both "photo.jpg" and "photo 1.jpg" taken, Save has to go on to "photo 2.jpg". The number
  // goes before the extension; "README" has none and becomes "README 1".
  writeBytes(f.folder.path() + "/photo.jpg", "first");
  writeBytes(f.folder.path() + "/photo 1.jpg", "second");
  QPointer<FileTransferRequestWindowController> w = f.request("t1", "photo.jpg");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
  EXPECT_EQ(f.alerts, 1);
  EXPECT_EQ(w->questionText(),
            "\u2068bob\u2069 wants to send you a file named \u201C\u2068photo.jpg\u2069\u201D.  Would you like to accept?");
  EXPECT_EQ(f.transfers->transfer("t1")->state, FileTransferObject::WaitingForAnswer);
  screenshots::save(w.data(), kTransferShots, QStringLiteral("request"));
  // Return takes Save.
  QTest::keyClick(w.data(), Qt::Key_Return);
  ASSERT_TRUE(f.waitCalls("acceptFileTransfer", 1));
  EXPECT_EQ(f.lastArg("acceptFileTransfer", "savePath"), (f.folder.path() + "/photo 2.jpg").toStdString());
  // The row takes over the name that was really used, not the offered one.
  EXPECT_EQ(f.transfers->transfer("t1")->fileName, "photo 2.jpg");
  EXPECT_TRUE(test::processEventsUntil([&] { return w.isNull(); }, std::chrono::seconds(10)));

  // The file that takes the name is written after the window opens, so the free name has to be
  // looked for at Save and not when the offer arrives.
  QPointer<FileTransferRequestWindowController> w2 = f.request("t2", "README");
  writeBytes(f.folder.path() + "/README", "here");
  w2->save();
  ASSERT_TRUE(f.waitCalls("acceptFileTransfer", 2));
  EXPECT_EQ(f.lastArg("acceptFileTransfer", "savePath"), (f.folder.path() + "/README 1").toStdString());
}

// A peer's name and file name cannot reorder the question around them, hide
// characters or pass for someone else: the file is saved, and asked about,
// under the name it shows.
TEST(FileRequest, ReorderingAndHiddenCharactersNeitherShowNorSave) {
  VELTO_REQUIRE_WINDOWS();
  RequestFixture f;
  // Drawn as given, the name would seem to end in "exe.png". Without its hidden characters it is
  // plainly "invoicegnp.exe", and that is also the name on disk.
  const QString offered = QString::fromUcs4(U"invoice\u202Egnp.exe\u200B");
  // The line separator turns into a space, so the words stay apart as "alice boss", while the
  // other special characters vanish. The id follows the name, so the chosen profile name cannot
  // stand alone.
  const QString shownName = FileTransferTexts::senderShown(
      QStringLiteral("mallory@elsewhere.net/pc"), QString::fromUcs4(U"\u202Eal\u200Bice\u2028boss\u2067"),
      QStringLiteral("example.org"));
  QPointer<FileTransferRequestWindowController> w = f.request("t1", offered, shownName);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
  // The row itself already holds the cleaned name, before anything is saved.
  EXPECT_EQ(f.transfers->transfer("t1")->fileName, "invoicegnp.exe");
  // Only the characters from the peer are ruled out; the question still contains the isolates that
  // it puts around each name.
  EXPECT_FALSE(w->questionText().contains(QChar(0x202E)));
  EXPECT_FALSE(w->questionText().contains(QChar(0x200B)));
  EXPECT_EQ(shownName, "alice boss (mallory@elsewhere.net)");
  screenshots::save(w.data(), kTransferShots, QStringLiteral("request-reordering-name"));
  QTest::keyClick(w.data(), Qt::Key_Return);
  ASSERT_TRUE(f.waitCalls("acceptFileTransfer", 1));
  EXPECT_EQ(f.lastArg("acceptFileTransfer", "savePath"), (f.folder.path() + "/invoicegnp.exe").toStdString());
}

// The keyboard reaches the request as a person's (or the demo's xdotool)
// does: the window is activated and the key goes to its focus widget, which
// is Save, named for assistive tools.
TEST(FileRequest, ReturnAtTheFocusWidgetSaves) {
  VELTO_REQUIRE_WINDOWS();
  RequestFixture f;
  QPointer<FileTransferRequestWindowController> w = f.request("t1", "note.txt");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
  // Without an active window QApplication::focusWidget() is null, so the activation is awaited
  // before the focus is read.
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.data()));
  QWidget* focus = QApplication::focusWidget();
  ASSERT_EQ(focus, w->saveButton());
  EXPECT_EQ(focus->accessibleName(), "Save");
  EXPECT_TRUE(w->saveButton()->isDefault());
  // Sent to the focus widget and not to the window as in the first test, so a wrong initial focus
  // would show.
  QTest::keyClick(focus, Qt::Key_Return);
  ASSERT_TRUE(f.waitCalls("acceptFileTransfer", 1));
  EXPECT_EQ(f.lastArg("acceptFileTransfer", "savePath"), (f.folder.path() + "/note.txt").toStdString());
  // Closing after Save must not count as a decline too.
  EXPECT_EQ(f.fake->calls("rejectFileTransfer"), 0);
  EXPECT_TRUE(test::processEventsUntil([&] { return w.isNull(); }, std::chrono::seconds(10)));
}

TEST(FileRequest, DeclineEscapeAndWithdrawnOffers) {
  VELTO_REQUIRE_WINDOWS();
  RequestFixture f;
  QPointer<FileTransferRequestWindowController> a = f.request("a", "a.txt");
  QPointer<FileTransferRequestWindowController> b = f.request("b", "<i>b.txt");
  QPointer<FileTransferRequestWindowController> c = f.request("c", "c.txt");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c.data()));
  // openWindows() is static and not tied to this fixture, so the count holds only if earlier tests
  // closed their windows.
  EXPECT_EQ(FileTransferRequestWindowController::openWindows().size(), 3);
  EXPECT_NE(a->pos(), b->pos());  // one window per offer, moved off each other
  EXPECT_TRUE(b->questionText().contains("\u201C\u2068<i>b.txt\u2069\u201D"));
  screenshots::save(b.data(), kTransferShots, QStringLiteral("request-markup-name"));
  a->declineButton()->click();
  ASSERT_TRUE(f.waitCalls("rejectFileTransfer", 1));
  EXPECT_EQ(f.lastArg("rejectFileTransfer", "transferId"), "a");
  // Escape has to answer the peer just as the Decline button does, not merely hide the window.
  QTest::keyClick(b.data(), Qt::Key_Escape);
  ASSERT_TRUE(f.waitCalls("rejectFileTransfer", 2));
  EXPECT_EQ(f.lastArg("rejectFileTransfer", "transferId"), "b");
  // The peer withdraws: the window closes without a word to the engine.
  f.transfers->handleEvent(f.event(korvane::KORVFT_CANCELLED, "c"));
  EXPECT_TRUE(test::processEventsUntil([&] { return a.isNull() && b.isNull() && c.isNull(); }, std::chrono::seconds(10)));
  // Checked after all three windows are gone, so a late answer for "c" would be counted: the two
  // rejects belong to "a" and "b".
  EXPECT_EQ(f.fake->calls("rejectFileTransfer"), 2);
  EXPECT_EQ(f.fake->calls("acceptFileTransfer"), 0);
  EXPECT_TRUE(FileTransferRequestWindowController::openWindows().isEmpty());
}

TEST(FileRequest, ATakenNameIsReportedAndAGoneFolderNamed) {
  VELTO_REQUIRE_WINDOWS();
  RequestFixture f;
  writeBytes(f.folder.path() + "/mine.txt", "my own bytes");
  QPointer<FileTransferRequestWindowController> w = f.request("t", "theirs.txt");
  // Save As onto an existing file: refused in the window, nothing accepted.
  f.chosen = f.folder.path() + "/mine.txt";
  w->saveAs();
  // The panel starts from the download folder and the offered name.
  EXPECT_EQ(f.suggestions, QStringList{f.folder.path() + "/theirs.txt"});
  EXPECT_TRUE(w->problemText().contains("\u201Cmine.txt\u201D already exists")) << w->problemText().toStdString();
  screenshots::save(w.data(), kTransferShots, QStringLiteral("request-name-taken"));
  // Cancelled panel: the window stays.
  f.chosen.clear();
  w->saveAs();
  ASSERT_FALSE(w.isNull());
  EXPECT_EQ(f.fake->calls("acceptFileTransfer"), 0);

  // The download folder removed since the offer came: named, not used.
  ASSERT_TRUE(QDir(f.folder.path()).removeRecursively());
  // Nor a desktop download folder to fall back on.
  QTemporaryDir emptyHome;
  // The old values are kept because the environment belongs to the whole process. A null
  // QByteArray means the variable was not set, which the restore below tells apart from set but
  // empty.
  const QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
  // Both variables are redirected, since the desktop's download folder can be found through either
  // the configuration or the home directory.
  qputenv("HOME", emptyHome.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", emptyHome.path().toLocal8Bit());
  w->save();
  // Restored straight after save(), before any ASSERT could leave the test early.
  qputenv("HOME", home);
  if (config.isNull()) qunsetenv("XDG_CONFIG_HOME"); else qputenv("XDG_CONFIG_HOME", config);
  EXPECT_TRUE(w->problemText().contains("download folder")) << w->problemText().toStdString();
  screenshots::save(w.data(), kTransferShots, QStringLiteral("request-no-folder"));
  ASSERT_FALSE(w.isNull());

  // Save As into a fresh folder works.
  QTemporaryDir other;
  // The preferred folder is still gone at this point, so Save As has to work from the chosen path
  // alone.
  f.chosen = other.path() + "/chosen.txt";
  w->saveAs();
  ASSERT_TRUE(f.waitCalls("acceptFileTransfer", 1));
  EXPECT_EQ(f.lastArg("acceptFileTransfer", "savePath"), f.chosen.toStdString());
  EXPECT_EQ(f.transfers->transfer("t")->filePath, f.chosen);
}

// The offered size is shown, and checked against the chosen folder's free
// space before the offer is taken: too little room is said in the window and
// the offer declined; without a size from the peer nothing is checked.
TEST(FileRequest, TheOfferedSizeIsShownAndNeedsRoomInTheFolder) {
  VELTO_REQUIRE_WINDOWS();
  constexpr quint64 kPetabyte = 1000000000000000;
  // Room is refused only when both numbers are known and the size is larger: 5000 into 5000 fits,
  // unknown space lets the petabyte through, and an offer without a size is saved even with 0
  // bytes free.
  const struct {
    const char* name;
    std::optional<quint64> size;
    std::optional<quint64> free;
    bool saveAs;
    bool saves;
  } cases[] = {
      {"huge offer, little room", kPetabyte, quint64{50} << 30, false, false},
      {"huge offer, little room, Save As", kPetabyte, quint64{50} << 30, true, false},
      {"exactly enough room", 5000, 5000, false, true},
      {"room unknown", kPetabyte, std::nullopt, false, true},
      {"no size offered", std::nullopt, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so call counts and recorded folders start empty.
    RequestFixture f;
    f.freeBytes = c.free;
    QTemporaryDir other;
    // The folder whose space must be checked: for Save As it is the one holding the chosen file,
    // not the download folder.
    const QString folder = c.saveAs ? other.path() : f.folder.path();
    f.chosen = other.path() + "/chosen.iso";
    // The literal holds an invisible U+202E between "disk" and "osi"; take care not to lose it
    // when editing. The message below must show the name without it.
    QPointer<FileTransferRequestWindowController> w =
        f.request("t", QString::fromUcs4(U"disk‮osi.iso"), QStringLiteral("bob"), c.size);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
    // Formatted with the same locale as the window, so the test does not depend on the machine's
    // language.
    const QString sizeShown = c.size ? QLocale().formattedDataSize(static_cast<qint64>(*c.size)) : QString();
    EXPECT_EQ(w->sizeText(), c.size ? "Size: " + sizeShown : QString());
    // True for the first case only: the second uses Save As, and the fourth has no known free
    // space.
    if (c.size == kPetabyte && !c.saveAs && c.free)
      screenshots::save(w.data(), kTransferShots, QStringLiteral("request-with-size"));
    c.saveAs ? w->saveAs() : w->save();
    if (c.saves) {
      ASSERT_TRUE(f.waitCalls("acceptFileTransfer", 1));
      EXPECT_EQ(f.fake->calls("rejectFileTransfer"), 0);
      // Asked exactly once, for the target folder, and not at all when the peer gave no size.
      EXPECT_EQ(f.spaceAsked, c.size ? QStringList{folder} : QStringList{});
      EXPECT_TRUE(test::processEventsUntil([&] { return w.isNull(); }, std::chrono::seconds(10)));
      continue;
    }
    // Too little room: said in the window, declined to the peer, nothing accepted or written.
    ASSERT_TRUE(f.waitCalls("rejectFileTransfer", 1));
    EXPECT_EQ(f.lastArg("rejectFileTransfer", "transferId"), "t");
    EXPECT_EQ(f.fake->calls("acceptFileTransfer"), 0);
    EXPECT_EQ(f.spaceAsked, QStringList{folder});
    // Unlike after an ordinary decline, the window stays, since it is the only place where the
    // user learns the reason.
    ASSERT_FALSE(w.isNull());
    EXPECT_EQ(w->problemText(), "Not enough free space in " + folder + " for \u2068diskosi.iso\u2069 (" + sizeShown + ").");
    // The offer has already been declined, so neither way of saving may be used again.
    EXPECT_FALSE(w->saveButton()->isEnabled());
    EXPECT_FALSE(w->saveAsButton()->isEnabled());
    // The check comes before any writing, so not even an empty file is left behind.
    EXPECT_TRUE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    // The engine's word that the offer ended leaves the reason up; Close
    // then closes without a second answer.
    f.transfers->handleEvent(f.event(korvane::KORVFT_REJECTED, "t"));
    QCoreApplication::processEvents();
    ASSERT_FALSE(w.isNull());
    EXPECT_EQ(f.transfers->transfer("t")->state, FileTransferObject::Rejected);
    if (!c.saveAs) screenshots::save(w.data(), kTransferShots, QStringLiteral("request-no-room"));
    // Called directly, past the disabled button: the ended offer must be neither accepted nor
    // declined again, so both counts below stay as they were.
    w->save();
    w->declineButton()->click();
    EXPECT_TRUE(test::processEventsUntil([&] { return w.isNull(); }, std::chrono::seconds(10)));
    EXPECT_EQ(f.fake->calls("rejectFileTransfer"), 1);
    EXPECT_EQ(f.fake->calls("acceptFileTransfer"), 0);
  }
}

// The name is free when Save picks it and taken before the engine accepts:
// the engine refuses, the row fails, the offer is declined and the user is
// told which name was kept.
TEST(FileRequest, ANameTakenBeforeTheAcceptIsReported) {
  VELTO_REQUIRE_WINDOWS();
  RequestFixture f;
  // Set before Save so that the first accept already gets the refusal.
  f.fake->reply("acceptFileTransfer", korvane::Value::Dict{{"success", false}, {"error", "33000:file exists"}});
  QSignalSpy errors(f.transfers.get(), &FileTransfers::transferError);
  QPointer<FileTransferRequestWindowController> w = f.request("t", "slides.pdf");
  w->save();
  // Written once save() has picked the name as free, so the window's own check cannot catch the
  // clash and only the engine's refusal can.
  writeBytes(f.folder.path() + "/slides.pdf", "someone else's");
  ASSERT_TRUE(f.waitCalls("rejectFileTransfer", 1));
  // The row ends as Failed and not as Rejected, although a reject goes to the peer: it was the
  // save that went wrong, not the user who declined.
  EXPECT_EQ(f.transfers->transfer("t")->state, FileTransferObject::Failed);
  ASSERT_EQ(errors.count(), 1);
  EXPECT_TRUE(errors.at(0).at(0).toString().contains("\u201Cslides.pdf\u201D already exists"));
  QFile kept(f.folder.path() + "/slides.pdf");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  // The file that took the name must keep its content.
  EXPECT_EQ(kept.readAll(), "someone else's");
}

TEST(ChatWith, OfferedIdsAndCompletion) {
  FakeContactDirectory directory;
  directory.contactDomains.ownChatDomain = "example.org";
  directory.domain = "example.org";
  // Ids on the own chat domain are offered by user part alone, as with "anna"; an id on another
  // domain stays whole, since the short form could not be completed back to it.
  const QStringList offered = ChatWithWindowController::offeredIds(
      {"anna@example.org", "carl@msn.example.org", "+15551234@pstn.example.org", "dora@other.net"}, directory);
  EXPECT_TRUE(offered.contains("anna"));
  EXPECT_TRUE(offered.contains("dora@other.net"));
  // Completion is the reverse step: a bare name gets the own domain and a full id passes
  // unchanged. Blank text, or an id lacking either the part before or after the "@", gives an
  // empty string, meaning there is no one to chat with.
  const struct {
    const char* typed;
    const char* id;
  } cases[] = {{"anna", "anna@example.org"}, {"dora@other.net", "dora@other.net"}, {"", ""}, {"  ", ""},
               {"@other.net", ""},           {"x@", ""}};
  for (const auto& c : cases) EXPECT_EQ(ChatWithWindowController::chatIdFor(c.typed, "example.org"), c.id) << c.typed;
}

TEST(ChatWith, DialogEmitsTheChatId) {
  VELTO_REQUIRE_WINDOWS();
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  ContactListModel contacts(settings);
  const auto addContact = [&](const char* id) {
    ContactEntry entry;
    entry.jabberId = QString::fromLatin1(id);
    // ASSERT returns from the lambda only, which is why it returns nothing.
    ASSERT_TRUE(contacts.addOrUpdateContact(entry)) << id;
  };
  addContact("anna@example.org");
  addContact("dora@other.net");
  FakeContactDirectory directory;
  directory.contactDomains.ownChatDomain = "example.org";
  directory.domain = "example.org";
  ChatWithWindowController dialog(contacts, directory);
  QSignalSpy requested(&dialog, &ChatWithWindowController::chatRequested);
  dialog.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_FALSE(dialog.confirmButton()->isEnabled());
  EXPECT_EQ(dialog.comboBox()->count(), 2);
  EXPECT_EQ(dialog.comboBox()->itemText(0), "anna");
  EXPECT_EQ(dialog.comboBox()->itemText(1), "dora@other.net");
  // The validator keeps out what no chat id holds.
  QTest::keyClicks(dialog.comboBox()->lineEdit(), "an<na");
  EXPECT_EQ(dialog.comboBox()->currentText(), "anna");
  EXPECT_TRUE(dialog.confirmButton()->isEnabled());
  screenshots::save(&dialog, kTransferShots, QStringLiteral("chat-with"));
  // Showing it again while visible keeps the text and the list.
  addContact("eve@example.org");
  dialog.showWindow();
  EXPECT_EQ(dialog.comboBox()->currentText(), "anna");
  EXPECT_EQ(dialog.comboBox()->count(), 2);
  QTest::keyClick(dialog.comboBox(), Qt::Key_Return);
  ASSERT_EQ(requested.count(), 1);
  // The box showed the short "anna", but the signal carries the completed id.
  EXPECT_EQ(requested.at(0).at(0).toString(), "anna@example.org");
  EXPECT_FALSE(dialog.isVisible());
  dialog.showWindow();
  EXPECT_EQ(dialog.comboBox()->count(), 3);
  // A fresh opening also starts with empty text, not with the previous choice.
  EXPECT_EQ(dialog.comboBox()->currentText(), "");
  // The added contact did not move the others, so index 1 is still the one from the other domain,
  // and its id is emitted as it stands.
  dialog.comboBox()->setCurrentIndex(1);
  dialog.confirmButton()->click();
  ASSERT_EQ(requested.count(), 2);
  EXPECT_EQ(requested.at(1).at(0).toString(), "dora@other.net");
}

}  // namespace
}  // namespace velto

#include "TransferWindowsTest.moc"
