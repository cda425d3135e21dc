// The Status, Advanced, Transfers and Dialing panes: what each stores, and
// the input each refuses at the field with the stored value kept.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include "app/core/presence/CustomStatuses.h"
#include "app/core/transfers/FileTransfers.h"
#include "app/prefs/AdvancedPrefsPane.h"
#include "app/prefs/DialingPrefsPane.h"
#include "app/desktop/SpellCheckedLine.h"
#include "app/prefs/StatusPrefsPane.h"
#include "app/prefs/TransfersPrefsPane.h"
#include "app/widgets/VeltoTableView.h"
#include "tests/app/prefs/PrefsFixture.h"

namespace velto::test {
namespace {

// Drives the Status pane through its sheet as a user would and reads the results back from the
// settings.
class StatusPaneTest : public PrefsFixture {
 protected:
  // The pane loads the settings when it is shown, so a test that wants a stored value on display
  // writes it before calling this.
  StatusPrefsPane* open() {
    shownWindow(QStringLiteral("Status"));
    return pane<StatusPrefsPane>("Status");
  }
  // Goes through the add button and accepts the sheet. The title must not be empty, since accept
  // would then leave the sheet open and store nothing. Index 1 of the state pop-up is away, 0
  // available.
  void add(StatusPrefsPane* status, const QString& title, const QString& note, bool away) {
    status->addButton()->click();
    status->sheet()->titleField()->setText(title);
    status->sheet()->messageField()->setText(note);
    status->sheet()->statePopUpButton()->setCurrentIndex(away ? 1 : 0);
    status->sheet()->accept();
  }
  // Parses the stored JSON instead of asking the pane, which proves that a change was saved and in
  // which order.
  QStringList storedTitles() {
    QStringList titles;
    for (const CustomStatus& s : customStatusesFromJson(settings.stringValue(kCustomStatusKey))) titles << s.title;
    return titles;
  }
};

TEST_F(StatusPaneTest, AddEditDeleteSortedByTitleAndAnnounced) {
  StatusPrefsPane* status = open();
  QSignalSpy changed(status, &StatusPrefsPane::customStatusChanged);
  QSignalSpy announced(window.get(), &PreferencesWindowController::customStatusChangedNotification);
  QSignalSpy settingChanged(&settings, &Settings::changed);
  add(status, "Alpha", "first", false);
  add(status, "Gamma", "", true);
  add(status, "beta", "in a meeting", true);
  // "beta" was added last but lands between the others, so the order ignores case; comparing
  // character codes would put it after "Gamma".
  EXPECT_EQ(storedTitles(), QStringList({"Alpha", "beta", "Gamma"}));
  // The selection follows the entry just added, "beta", to its sorted place in row 1.
  EXPECT_EQ(status->tableView()->selectionModel()->selectedRows().value(0).row(), 1);
  EXPECT_EQ(changed.count(), 3);
  // The window passes the pane's signal on, one announcement for each of the three adds.
  EXPECT_EQ(announced.count(), 3);
  EXPECT_TRUE(settingChanged.contains(QVariantList{QString(kCustomStatusKey)}));
  prefsShot(window.get(), "status-three");

  // Editing keeps the uuid while the entry moves.
  const QString uuid = status->statuses()[1].uuid;
  status->tableView()->selectRow(1);
  status->editButton()->click();
  // "beta" was stored as away, so the sheet must open with index 1 instead of its default.
  EXPECT_EQ(status->sheet()->statePopUpButton()->currentIndex(), 1);
  prefsShot(status->sheet(), "status-edit-sheet");
  status->sheet()->titleField()->setText("zeta");
  status->sheet()->accept();
  // Renaming "beta" to "zeta" moves the entry from row 1 to row 2. The uuid is therefore looked up
  // at the new place, and it identifies the entry where title and row cannot.
  EXPECT_EQ(storedTitles(), QStringList({"Alpha", "Gamma", "zeta"}));
  EXPECT_EQ(status->statuses()[2].uuid, uuid);

  // Delete with nothing selected changes nothing; with a row it goes.
  status->tableView()->clearSelection();
  EXPECT_FALSE(status->deleteSelection());
  status->editItem();
  EXPECT_FALSE(status->sheet()->isVisible());
  status->tableView()->selectRow(0);
  // The key goes to the table itself, so this covers the keyboard path and not deleteSelection
  // called directly.
  QTest::keyClick(status->tableView(), Qt::Key_Delete);
  EXPECT_EQ(storedTitles(), QStringList({"Gamma", "zeta"}));
  // Three adds, one edit and one delete make five; the delete and the edit tried without a
  // selection announced nothing.
  EXPECT_EQ(changed.count(), 5);
}

TEST_F(StatusPaneTest, UnknownStateShowsAvailableAndEmptyTitleIsRefused) {
  // State 5 matches neither entry of the pop-up. Such a value can stand in stored data, and the
  // sheet has to open on a valid choice, index 0, instead of a blank one.
  settings.setString(kCustomStatusKey, R"([{"title":"Odd","statusNote":"n","state":5,"uuid":"U-9"}])");
  StatusPrefsPane* status = open();
  status->tableView()->selectRow(0);
  status->editItem();
  EXPECT_EQ(status->sheet()->statePopUpButton()->currentIndex(), 0);
  status->sheet()->reject();
  status->addItem();
  // The sheet is accepted with its title still empty, so it must stay open and say why.
  status->sheet()->accept();
  EXPECT_TRUE(status->sheet()->isVisible());
  EXPECT_FALSE(status->sheet()->messageLine()->text().isEmpty());
  prefsShot(status->sheet(), "status-sheet-refused");
  QTest::keyClick(status->sheet(), Qt::Key_Escape);
  EXPECT_FALSE(status->sheet()->isVisible());
  // The stored entry is still the only one, so neither the refused accept nor Escape added a
  // half-filled status.
  EXPECT_EQ(status->statuses().size(), 1u);
}

TEST_F(StatusPaneTest, NoteLimitedTo255BytesOfUtf8) {
  StatusPrefsPane* status = open();
  status->addItem();
  QLineEdit* note = status->sheet()->messageField();
  note->setFocus();
  const QString threeBytes = QString::fromUtf8("€");
  // The euro sign takes three bytes in UTF-8, so 85 of them fill the 255 bytes exactly and the
  // 86th, which would make 258, is refused whole. It is sent as event text because no Qt key
  // stands for it here.
  for (int i = 0; i < 86; ++i) QTest::sendKeyEvent(QTest::Click, note, Qt::Key_unknown, threeBytes, Qt::NoModifier);
  EXPECT_EQ(note->text(), threeBytes.repeated(85));
  EXPECT_EQ(note->text().toUtf8().size(), 255);
  // At the limit even a one-byte letter is refused. The count is of bytes: a limit of 255
  // characters would have let far more through.
  QTest::keyClicks(note, QStringLiteral("a"));
  EXPECT_EQ(note->text().toUtf8().size(), 255);
  status->sheet()->reject();
}

// The sheet's fields follow "checkSpellingAsYouType" as the other text fields do.
TEST_F(StatusPaneTest, TheSheetsTitleAndNoteAreSpellChecked) {
  StatusPrefsPane* status = open();
  status->addItem();
  for (QLineEdit* field : {status->sheet()->titleField(), status->sheet()->messageField()}) {
    // Null means that no checker is attached to the field, which is asserted before its marks are
    // read.
    SpellCheckedLine* spell = SpellCheckedLine::of(field);
    ASSERT_NE(spell, nullptr) << field->accessibleName().toStdString();
    QTest::keyClicks(field, QStringLiteral("back aftr lunch"));
    // Lets a check that waits in the event loop run before the marks are read.
    QApplication::processEvents();
    ASSERT_EQ(spell->marks().size(), 1u) << field->accessibleName().toStdString();
    // Exactly one mark, on "aftr" at position 5 with length 4, shows that the correct words around
    // it are left alone.
    EXPECT_EQ(field->text().mid(spell->marks()[0].start, spell->marks()[0].length), QStringLiteral("aftr"));
  }
  status->sheet()->reject();
}

TEST_F(StatusPaneTest, MinutesAreNumbersFrom1To999StoredAsTyped) {
  // Stored below the allowed range before the pane opens, to show that the field lifts it to its
  // minimum of 1.
  settings.setInt("autoAwayStatusMinutes", 0);
  StatusPrefsPane* status = open();
  QSpinBox* away = status->autoAwayMinutes();
  EXPECT_EQ(away->value(), 1);
  away->selectAll();
  QTest::keyClicks(away, "45");
  // Stored while typing, with no Return and no change of focus.
  EXPECT_EQ(settings.intValue("autoAwayStatusMinutes"), 45);
  away->selectAll();
  QTest::keyClicks(away, "abc");
  // The spin box takes no letters, so the last valid number stays stored.
  EXPECT_EQ(settings.intValue("autoAwayStatusMinutes"), 45);
  away->selectAll();
  QTest::keyClicks(away, "5000");
  // The field stops taking digits once they would pass 999. The test checks the bound and not the
  // exact number, which depends on how many digits got in.
  EXPECT_LE(settings.intValue("autoAwayStatusMinutes"), 999);
  EXPECT_EQ(away->maximum(), 999);
  status->autoIdleButton()->click();
  // One click turns it off, so the setting is on by default.
  EXPECT_FALSE(settings.boolValue("showIdleStatus"));
}

class AdvancedPaneTest : public PrefsFixture {
 protected:
  AdvancedPrefsPane* open() {
    shownWindow(QStringLiteral("Advanced"));
    return pane<AdvancedPrefsPane>("Advanced");
  }
  // Replaces the field's content and commits it with Return. Backspace clears the selection first
  // because an empty text sends no keys: without it the old port would still be there for the case
  // that types nothing.
  void typePort(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  }
};

TEST_F(AdvancedPaneTest, PortsInRangeAndDistinctElseRefusedAndKept) {
  AdvancedPrefsPane* advanced = open();
  // Automatic transport is the default, and the port fields stay locked until custom is chosen.
  EXPECT_FALSE(advanced->sipPortTextField()->isEnabled());
  prefsShot(window.get(), "advanced-automatic");
  advanced->transportTypePopUpButton()->setCurrentIndex(1);
  // setCurrentIndex does not send activated, so the choice is announced by hand as a user's pick
  // would be.
  emit advanced->transportTypePopUpButton()->activated(1);
  EXPECT_TRUE(settings.boolValue("enableCustomTransport"));
  ASSERT_TRUE(advanced->sipPortTextField()->isEnabled());

  // Stores a known port first, so that each refusal below can be checked against 40000 and not
  // against the default.
  typePort(advanced->sipPortTextField(), "40000");
  EXPECT_EQ(settings.intValue("sipPort"), 40000);
  struct Case {
    const char* typed;
    bool audio;
  };
  // For the SIP port, 80 and 0 are too low, 70000 is beyond the 16-bit port range, empty is no
  // number, and 5004 is already the audio port. The audio port may not repeat the SIP port's
  // 40000, and 8004 is refused too, though neither of the two settings checked here holds it.
  for (const Case& c : {Case{"80", false}, Case{"0", false}, Case{"70000", false}, Case{"", false},
                        Case{"40000", true}, Case{"8004", true}, Case{"5004", false}}) {
    SCOPED_TRACE(c.typed);
    QLineEdit* field = c.audio ? advanced->audioPortTextField() : advanced->sipPortTextField();
    typePort(field, c.typed);
    EXPECT_EQ(settings.intValue("sipPort"), 40000);
    EXPECT_EQ(settings.intValue("audioRTPPort"), 5004);
    EXPECT_FALSE(advanced->messageLine()->text().isEmpty());
    // After a refusal the field shows the stored port again, so what is on display and what is in
    // use do not part.
    EXPECT_EQ(field->text(), c.audio ? "5004" : "40000");
  }
  prefsShot(window.get(), "advanced-refused-port");
  typePort(advanced->audioPortTextField(), "41000");
  EXPECT_EQ(settings.intValue("audioRTPPort"), 41000);
  // An accepted port also clears the message left by the last refused one.
  EXPECT_TRUE(advanced->messageLine()->text().isEmpty());
  prefsShot(window.get(), "advanced-custom");

  // Automatic stores the standard ports, shown again when switched back.
  emit advanced->transportTypePopUpButton()->activated(0);
  EXPECT_FALSE(settings.boolValue("enableCustomTransport"));
  EXPECT_EQ(settings.intValue("sipPort"), 64064);
  // The combo box index was not changed here, so the pane goes by the signal's argument. The
  // custom 40000 and 41000 are gone: switching to automatic overwrote them.
  emit advanced->transportTypePopUpButton()->activated(1);
  EXPECT_EQ(advanced->sipPortTextField()->text(), "64064");
  EXPECT_EQ(advanced->audioPortTextField()->text(), "5004");
}

TEST_F(AdvancedPaneTest, DebugDtmfAndTray) {
  settings.setInt("debugLevel", 3);
  settings.setInt("dtmfTonesType", 2);
  AdvancedPrefsPane* advanced = open();
  // A non-zero debug level, here 3, shows as ticked.
  EXPECT_TRUE(advanced->debuggingButton()->isChecked());
  EXPECT_EQ(advanced->dtmfTonesButton()->currentIndex(), 2);
  advanced->debuggingButton()->click();
  EXPECT_EQ(settings.intValue("debugLevel"), 0);
  advanced->debuggingButton()->click();
  // Ticking again stores 8 and not the earlier 3, as the pane does not remember a level it
  // switched off.
  EXPECT_EQ(settings.intValue("debugLevel"), 8);
  advanced->showSystemMenuButton()->click();
  EXPECT_FALSE(settings.boolValue("showSystemMenu"));
}

// The Transfers pane on the plain fixture; tests change the settings before open() when the pane
// has to load them.
class TransfersPaneTest : public PrefsFixture {
 protected:
  TransfersPrefsPane* open() {
    shownWindow(QStringLiteral("Transfers"));
    return pane<TransfersPrefsPane>("Transfers");
  }
};

TEST_F(TransfersPaneTest, AutoAcceptDefaultsToAskAndUnknownValuesAsk) {
  struct Case {
    const char* stored;  // nullptr: absent
    int shown;
    FileTransfers::AutoAccept read;
  };
  for (const Case& c : {Case{nullptr, 2, FileTransfers::AlwaysAsk}, Case{"7", 2, FileTransfers::AlwaysAsk},
                        Case{"-1", 2, FileTransfers::AlwaysAsk}, Case{"x", 2, FileTransfers::AlwaysAsk},
                        Case{"1", 1, FileTransfers::AcceptFromContacts}, Case{"0", 0, FileTransfers::AcceptAll}}) {
    SCOPED_TRACE(c.stored ? c.stored : "absent");
    // Drops the window of the previous case, so that open() builds a pane that loads the value
    // stored for this one.
    window.reset();
    // Written as raw text to the underlying preferences, because a typed integer setter could not
    // store "x".
    if (c.stored) preferences.setValue("kFTAutoAcceptType", c.stored);
    else preferences.remove("kFTAutoAcceptType");
    TransfersPrefsPane* transfers = open();
    // The item data is compared, not the row. Absent, out-of-range and non-numeric values all end
    // at 2, so a damaged setting asks the user instead of accepting files.
    EXPECT_EQ(transfers->autoAcceptPopUpButton()->currentData().toInt(), c.shown);
    // The policy read by the transfer code has to agree with what the pane shows for the same
    // stored value.
    EXPECT_EQ(FileTransfers::autoAcceptPolicy(settings), c.read);
  }
  // The last case stored 0, so the 1 found after the choice below can come only from the pop-up.
  TransfersPrefsPane* transfers = open();
  EXPECT_EQ(transfers->removeItemsPopUpButton()->itemText(0), "When Velto5 Quits");
  transfers->autoAcceptPopUpButton()->setCurrentIndex(1);
  emit transfers->autoAcceptPopUpButton()->activated(1);
  EXPECT_EQ(settings.intValue("kFTAutoAcceptType"), 1);
  prefsShot(window.get(), "transfers");
}

TEST_F(TransfersPaneTest, RemovedFolderFallsBackAtUseAndTheSettingStays) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/downloads";
  ASSERT_TRUE(QDir().mkpath(folder));
  settings.setString("kFileTransferDownloadPath", folder);
  TransfersPrefsPane* transfers = open();
  EXPECT_EQ(transfers->pathButton()->path(), folder);
  EXPECT_EQ(transfers->pathButton()->itemText(0), "downloads");
  // The folder disappears while its path is still stored, as happens with a drive that is taken
  // out.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  // Shown again: Desktop is shown, the setting is kept for when it comes back.
  transfers->postLoad();
  EXPECT_EQ(transfers->pathButton()->path(), TransferPathPopUpButton::fallbackFolder());
  EXPECT_EQ(settings.stringValue("kFileTransferDownloadPath"), folder);
  // A "~" path is the home folder's.
  EXPECT_EQ(TransferPathPopUpButton::expandTilde("~/Pictures"), QDir::homePath() + "/Pictures");
  // Choosing a folder stores it; one that is no folder is refused with a message.
  EXPECT_TRUE(transfers->pathButton()->setSelectedPath(dir.path()));
  EXPECT_EQ(settings.stringValue("kFileTransferDownloadPath"), dir.path());
  EXPECT_EQ(transfers->pathButton()->itemText(0), QFileInfo(dir.path()).fileName());
  // This is the folder removed above. The refusal returns false, keeps the last good path and
  // explains itself in the message line.
  EXPECT_FALSE(transfers->pathButton()->setSelectedPath(folder));
  EXPECT_EQ(settings.stringValue("kFileTransferDownloadPath"), dir.path());
  EXPECT_FALSE(transfers->messageLine()->text().isEmpty());
  prefsShot(window.get(), "transfers-refused-folder");

  // "Other…" opens the folder sheet; Escape leaves the stored folder.
  TransferPathPopUpButton* button = transfers->pathButton();
  // "Other…" is the last entry, hence count() - 1; entry 0 is the current folder.
  emit button->activated(button->count() - 1);
  ASSERT_NE(button->folderSheet(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(button->folderSheet()));
  prefsShot(button->folderSheet(), "transfers-folder-sheet");
  QTest::keyClick(button->folderSheet(), Qt::Key_Escape);
  // The sheet goes away through the event loop, so the wait processes events until the button no
  // longer holds one.
  ASSERT_TRUE(processEventsUntil([&] { return button->folderSheet() == nullptr; }));
  EXPECT_EQ(settings.stringValue("kFileTransferDownloadPath"), dir.path());
  // Cancelling must bring the button back to the folder entry, or it would go on showing "Other…"
  // as if that were the choice.
  EXPECT_EQ(button->currentIndex(), 0);
}

// Needs no helpers of its own; one test covers storing and expanding.
class DialingPaneTest : public PrefsFixture {};

TEST_F(DialingPaneTest, TypedTextIsStoredAtOnceAndExpands) {
  shownWindow(QStringLiteral("Dialing"));
  auto* dialing = pane<DialingPrefsPane>("Dialing");
  // Fields count from 0 and setting names from 1, so field 2 is stored as "shortcut3".
  QLineEdit* third = dialing->shortcutField(2);
  third->setFocus();
  QTest::keyClicks(third, "0044");
  EXPECT_EQ(settings.stringValue("shortcut3"), "0044");
  QTest::keyClicks(dialing->shortcutField(0), "411");
  // "%" stands for the third shortcut and "!" for the first, while other characters are kept:
  // "0044", then "20", then "411".
  EXPECT_EQ(DialingPrefsPane::expandDialString("%20!", settings), "004420411");
  // An address with an "@" comes back unchanged, its "%" included, although the third shortcut is
  // set.
  EXPECT_EQ(DialingPrefsPane::expandDialString("bob%@velto.test", settings), "bob%@velto.test");
  prefsShot(window.get(), "dialing-filled");
}

}  // namespace
}  // namespace velto::test
