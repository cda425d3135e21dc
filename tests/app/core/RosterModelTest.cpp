/*
 * Exercises the roster model on top of a real contact list and in-memory preferences, and then the
 * plain rules for moving contacts, sizing cards and showing plan status. The model tests fill the
 * contact list, build the roster over it, change contacts, settings or the filter, and read the
 * rows back as text. Drops do not change the rows: the model answers them with signals, which the
 * tests record. A model tester is attached to the roster in each fixture and ends the run at the
 * first inconsistent change, so even steps without a check of their own are tested.
 */
#include "app/core/rules/RosterModel.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/rules/ContactDrop.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/rules/RosterRules.h"
#include "app/core/services/ZTLStatusCache.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"

using velto::ContactEntry;
using velto::ContactListModel;
using velto::RosterModel;

namespace {

// Builds a contact without a display name, so that rows are ordered and found by chat id. In these
// tests state 6 is hidden along with the offline contacts, while 0 and 3 stay visible.
ContactEntry rosterContact(const QString& jid, QStringList groups, std::optional<int> state, const QString& nick = {}) {
  ContactEntry e;
  e.jabberId = jid;
  e.groups = std::move(groups);
  // Presence and sort key are set together; without a state both keep the defaults of
  // ContactEntry.
  if (state) e.state = e.statusSort = velto::ContactPresence(*state);
  e.contactType = 0;
  e.nickName = nick;
  return e;
}

// The order of the members matters: each is built on the ones above it, and they are destroyed
// from the bottom up, so the tester goes before the roster and the roster before the contacts.
struct RosterFixture {
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  ContactListModel contacts{settings};
  std::unique_ptr<RosterModel> roster;
  std::unique_ptr<QAbstractItemModelTester> tester;

  // Kept apart from construction so that a test can fill the contact list first; what it changes
  // afterwards then reaches the roster as updates.
  void make() {
    roster = std::make_unique<RosterModel>(contacts, settings);
    // Fatal mode aborts at the first broken model rule, such as rows that change without the
    // matching signals.
    tester = std::make_unique<QAbstractItemModelTester>(roster.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }
  // "Group (shown/total): ids..." for each group, or the flat list.
  QStringList dump() const { return dumpOf(*roster); }
  // Static, so that a second roster over the same contacts can be dumped in the same form.
  static QStringList dumpOf(const RosterModel& model) {
    const RosterModel* roster = &model;
    QStringList out;
    // Without grouping there is no group level, and the contacts themselves are the top rows.
    if (!roster->groupContacts()) {
      for (int r = 0; r < roster->rowCount(); ++r) out << roster->index(r, 0).data(RosterModel::ChatIdRole).toString();
      return out;
    }
    for (int g = 0; g < roster->rowCount(); ++g) {
      const QModelIndex group = roster->index(g, 0);
      QStringList ids;
      for (int c = 0; c < roster->rowCount(group); ++c) ids << roster->index(c, 0, group).data(RosterModel::ChatIdRole).toString();
      // Three contacts of which one is hidden read "Work (2/3): amy@x Bob@x": the first number
      // counts the rows shown, the second all members of the group.
      out << QStringLiteral("%1 (%2/%3): %4")
                 .arg(group.data().toString())
                 .arg(group.data(RosterModel::ShownCountRole).toInt())
                 .arg(group.data(RosterModel::TotalCountRole).toInt())
                 .arg(ids.join(' '));
    }
    return out;
  }
};

}  // namespace

TEST(RosterModelTest, GroupsListEveryGroupOfAContactAndFollowThePreferences) {
  RosterFixture f;
  // Covers the awkward memberships at once: dave in two groups, Bob in a group spelled "work", and
  // carl in none, who lands in the default group.
  f.contacts.resetContacts({rosterContact("dave@x", {"Work", "Family"}, 6), rosterContact("Bob@x", {"work"}, 0),
                            rosterContact("amy@x", {"Work"}, 0), rosterContact("carl@x", {}, 3)});
  f.make();
  const QString def = ContactListModel::defaultGroupName();
  // Same presence: chat id ignoring case; "work" joins "Work".
  EXPECT_EQ(f.dump(), (QStringList{def + " (1/1): carl@x", "Family (1/1): dave@x", "Work (3/3): amy@x Bob@x dave@x"}));

  // The setter stores the choice as "0" as well as applying it. Family keeps its row although its
  // only member is hidden, so it reads 0/1.
  f.roster->setShowOfflineContacts(false);
  EXPECT_EQ(f.prefs.value(RosterModel::kShowOfflineKey), "0");
  EXPECT_EQ(f.dump(), (QStringList{def + " (1/1): carl@x", "Family (0/1): ", "Work (2/3): amy@x Bob@x"}));

  f.roster->setShowOfflineContacts(true);
  f.roster->setGroupContacts(false);
  // Flat: every group's contacts, a contact in two groups twice.
  EXPECT_EQ(f.dump(), (QStringList{"amy@x", "Bob@x", "carl@x", "dave@x", "dave@x"}));
  // A contact row has no children, in the flat list too.
  EXPECT_EQ(f.roster->rowCount(f.roster->index(0, 0)), 0);

  // These values are written straight to the preference store and not through Settings, so the
  // roster is told to read them again.
  f.prefs.setValue(RosterModel::kGroupContactsKey, "1");
  f.prefs.setValue(RosterModel::kShowOfflineKey, "0");
  f.roster->reloadPreferences();
  EXPECT_EQ(f.dump().last(), "Work (2/3): amy@x Bob@x");

  // The search ignores case and adds to the hiding of offline contacts. The total stays 3, since
  // it counts members and not matches.
  f.roster->setFilterText("BO");
  EXPECT_EQ(f.dump().last(), "Work (1/3): Bob@x");
}

// The main window's roster and the roster window share the settings: a write
// by either, or by anyone else through Settings, rebuilds both.
TEST(RosterModelTest, EveryRosterOverTheSettingsFollowsAWriteByAnyOfThem) {
  RosterFixture f;
  f.contacts.resetContacts({rosterContact("amy@x", {"Work"}, 0), rosterContact("dave@x", {"Work"}, 6)});
  f.make();
  RosterModel other(f.contacts, f.settings);
  // The fixture's tester watches only its own roster, so the second one gets its own.
  QAbstractItemModelTester otherTester(&other, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(RosterFixture::dumpOf(other), QStringList{"Work (2/2): amy@x dave@x"});

  // The first roster writes and the second follows; further down the roles are swapped, and then
  // Settings is written without going through a roster.
  f.roster->setShowOfflineContacts(false);
  EXPECT_EQ(f.prefs.value(RosterModel::kShowOfflineKey), "0");
  EXPECT_EQ(RosterFixture::dumpOf(other), QStringList{"Work (1/2): amy@x"});
  EXPECT_FALSE(other.showOfflineContacts());

  other.setGroupContacts(false);
  EXPECT_EQ(f.dump(), QStringList{"amy@x"});

  f.settings.setBool(RosterModel::kShowOfflineKey, true);
  f.settings.setBool(RosterModel::kGroupContactsKey, true);
  for (const RosterModel* model : {static_cast<const RosterModel*>(f.roster.get()), static_cast<const RosterModel*>(&other)}) {
    EXPECT_TRUE(model->showOfflineContacts());
    EXPECT_EQ(RosterFixture::dumpOf(*model), QStringList{"Work (2/2): amy@x dave@x"});
  }
}

TEST(RosterModelTest, APresenceChangeThatKeepsTheRowsIsNoReset) {
  RosterFixture f;
  f.contacts.resetContacts({rosterContact("amy@x", {"Work"}, 0), rosterContact("bob@x", {"Work"}, 6)});
  f.make();
  // Connected after the roster was built, so the building itself is not counted.
  QSignalSpy resets(f.roster.get(), &QAbstractItemModel::modelReset);
  QSignalSpy changes(f.roster.get(), &QAbstractItemModel::dataChanged);

  // A note has no part in the order, so the change may only announce new data for the row. A reset
  // would cost a view its selection and scroll position.
  f.contacts.updateContact("amy@x", [](ContactEntry& e) { e.statusNote = "lunch"; });
  EXPECT_EQ(resets.size(), 0);
  // At least one, because a contact has a row in each of its groups and the number of signals is
  // not fixed.
  EXPECT_GE(changes.size(), 1);
  EXPECT_EQ(f.roster->indexOfContact("amy@x").data(RosterModel::StatusNoteRole).toString(), "lunch");

  // bob comes online before amy in order: the rows move.
  f.contacts.updateContact("bob@x", [](ContactEntry& e) { e.state = velto::ContactPresence::Available; });
  EXPECT_EQ(f.dump(), QStringList{"Work (2/2): amy@x bob@x"});
  f.contacts.updateContact("amy@x", [](ContactEntry& e) { e.state = velto::ContactPresence::Away; });
  EXPECT_EQ(f.dump(), QStringList{"Work (2/2): bob@x amy@x"});
  // One reset for two updates: bob coming online left the order amy, bob as it was, and only amy
  // going away put bob first.
  EXPECT_EQ(resets.size(), 1);

  // Contacts coming and going, groups added, all checked by the tester.
  f.contacts.addOrUpdateContact(rosterContact("cat@x", {"Home", "Work"}, 2));
  f.contacts.addGroup("Empty");
  f.contacts.removeContact("bob@x");
  // A contact is added while the list is flat, so going back to groups has to place one that the
  // grouped rows have never held.
  f.roster->setGroupContacts(false);
  f.contacts.addOrUpdateContact(rosterContact("dan@x", {}, 0));
  f.roster->setGroupContacts(true);
  f.contacts.clear();
  // Clearing takes the group added without members along with the rest.
  EXPECT_EQ(f.roster->rowCount(), 0);
}

TEST(RosterModelTest, AContactDraggedToAnotherGroupKeepsNicknameAndOtherGroups) {
  RosterFixture f;
  f.contacts.resetContacts({rosterContact("bob@x", {"Work", "Golf"}, 0, "Bobby"), rosterContact("amy@x", {}, 0)});
  f.contacts.addGroup("Family");
  f.make();
  QSignalSpy moves(f.roster.get(), &RosterModel::contactMoveRequested);

  // Bob has one row in each of his groups, so the row that is dragged decides which group he
  // leaves.
  const QModelIndex bobInGolf = f.roster->indexOfContact("bob@x", "Golf");
  ASSERT_TRUE(bobInGolf.isValid());
  // mimeData() hands over a new object that the caller must delete.
  std::unique_ptr<QMimeData> data(f.roster->mimeData({bobInGolf}));
  ASSERT_TRUE(data);
  EXPECT_EQ(velto::contactdrop::decodeContact(data->data(velto::contactdrop::kContactMimeType)), "bob@x");

  // Onto a group he is in already, onto a contact, between rows: refused.
  EXPECT_FALSE(f.roster->canDropMimeData(data.get(), Qt::MoveAction, -1, 0, f.roster->indexOfGroup("Work")));
  EXPECT_FALSE(f.roster->canDropMimeData(data.get(), Qt::MoveAction, -1, 0, f.roster->indexOfContact("amy@x")));
  // Row 0 under a group is a place between its contacts, while row -1 in the calls above means the
  // item itself. Only a drop on a group itself can move a contact.
  EXPECT_FALSE(f.roster->canDropMimeData(data.get(), Qt::MoveAction, 0, 0, f.roster->indexOfGroup("Family")));

  // Asked for; the roster waits for the server's push, nothing moves here.
  EXPECT_TRUE(f.roster->dropMimeData(data.get(), Qt::MoveAction, -1, 0, f.roster->indexOfGroup("Family")));
  EXPECT_TRUE(f.roster->indexOfContact("bob@x", "Golf").isValid());
  EXPECT_FALSE(f.roster->indexOfContact("bob@x", "Family").isValid());
  // One signal for the accepted drop; the three refused checks before it sent none.
  ASSERT_EQ(moves.size(), 1);
  EXPECT_EQ(moves[0][0].toString(), "bob@x");
  EXPECT_EQ(moves[0][1].value<std::optional<QString>>(), std::optional<QString>("Bobby"));
  // Golf, where the drag started, gives way to Family, and Work stays: {"Work", "Golf"} becomes
  // {"Work", "Family"}.
  EXPECT_EQ(moves[0][2].toStringList(), (QStringList{"Work", "Family"}));

  // A drag of another process names no contact of ours.
  QMimeData foreign;
  foreign.setData(velto::contactdrop::kContactMimeType, QByteArray("other-token\nbob@x"));
  // The source group is filled in properly, so the foreign token is the only thing that can cause
  // the refusal.
  foreign.setData(RosterModel::kSourceGroupMimeType, "Golf");
  EXPECT_FALSE(f.roster->dropMimeData(&foreign, Qt::MoveAction, -1, 0, f.roster->indexOfGroup("Family")));
  EXPECT_EQ(moves.size(), 1);
}

TEST(RosterModelTest, OneReadableFileDroppedOnAContactIsSent) {
  RosterFixture f;
  f.contacts.resetContacts({rosterContact("bob@x", {"Work"}, 0)});
  f.make();
  QTemporaryDir dir;
  QFile file(dir.filePath("notes.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("hi");
  file.close();
  QSignalSpy sends(f.roster.get(), &RosterModel::fileSendRequested);
  QSignalSpy refusals(f.roster.get(), &RosterModel::dropRefused);

  QMimeData one;
  one.setUrls({QUrl::fromLocalFile(file.fileName())});
  // A group is no receiver for a file; it takes contacts only.
  EXPECT_FALSE(f.roster->canDropMimeData(&one, Qt::CopyAction, -1, 0, f.roster->indexOfGroup("Work")));
  // Only as a copy: on a move the file manager could delete the file.
  EXPECT_FALSE(f.roster->canDropMimeData(&one, Qt::MoveAction, -1, 0, f.roster->indexOfContact("bob@x")));
  EXPECT_FALSE(f.roster->dropMimeData(&one, Qt::MoveAction, -1, 0, f.roster->indexOfContact("bob@x")));
  EXPECT_EQ(sends.size(), 0);
  // The same file at the same place as in the refused move: only the action differs.
  EXPECT_TRUE(f.roster->dropMimeData(&one, Qt::CopyAction, -1, 0, f.roster->indexOfContact("bob@x")));
  ASSERT_EQ(sends.size(), 1);
  EXPECT_EQ(sends[0][0].toString(), file.fileName());
  EXPECT_EQ(sends[0][1].toString(), "bob@x");

  QMimeData folder;
  folder.setUrls({QUrl::fromLocalFile(dir.path())});
  EXPECT_FALSE(f.roster->dropMimeData(&folder, Qt::CopyAction, -1, 0, f.roster->indexOfContact("bob@x")));
  // Just the folder is counted: the file dropped as a move above was refused without a signal.
  EXPECT_EQ(refusals.size(), 1);
  EXPECT_EQ(sends.size(), 1);
}

// Files onto the roster by the contact list's rule: any drag of files over a
// contact is taken as a copy, so that the drop says why it cannot be sent.
TEST(RosterModelTest, FilesDroppedOnTheRosterAreRefusedWithTheContactListsReasons) {
  RosterFixture f;
  f.contacts.resetContacts({rosterContact("bob@x", {"Work"}, 0)});
  f.make();
  QTemporaryDir dir;
  QFile file(dir.filePath("notes.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("hi");
  file.close();
  const QUrl url = QUrl::fromLocalFile(file.fileName());
  QSignalSpy sends(f.roster.get(), &RosterModel::fileSendRequested);
  QSignalSpy refusals(f.roster.get(), &RosterModel::dropRefused);
  // The canDrop and refusal columns are separate because a drag may be let in although its drop
  // fails: two files can be dropped, and the drop then explains why they are not sent.
  struct Case {
    const char* what;
    QList<QUrl> urls;
    Qt::DropAction action;
    bool onGroup;
    bool canDrop;
    const char* refusal;  // nullptr: sent; "": refused without a word
  } cases[] = {
      {"a file", {url}, Qt::CopyAction, false, true, nullptr},
      {"a file moved", {url}, Qt::MoveAction, false, false, ""},
      {"two files", {url, url}, Qt::CopyAction, false, true, "Only one file can be sent at a time."},
      {"two files moved", {url, url}, Qt::MoveAction, false, false, ""},
      {"a folder",
       {QUrl::fromLocalFile(dir.path())},
       Qt::CopyAction,
       false,
       true,
       "Only files can be sent, not folders or devices."},
      {"a web page",
       {QUrl("https://example.net/a.png")},
       Qt::CopyAction,
       false,
       true,
       "Only files on this computer can be sent."},
      {"a file on a group", {url}, Qt::CopyAction, true, false, "Files can only be sent to a contact."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The spies are shared by all the cases, so what the one before recorded has to go first.
    sends.clear();
    refusals.clear();
    QMimeData data;
    data.setUrls(c.urls);
    const QModelIndex at = c.onGroup ? f.roster->indexOfGroup("Work") : f.roster->indexOfContact("bob@x");
    EXPECT_EQ(f.roster->canDropMimeData(&data, c.action, -1, 0, at), c.canDrop);
    // True is returned only when the file is sent. The drop is also tried where canDropMimeData()
    // said no, since dropMimeData() must refuse by itself.
    EXPECT_EQ(f.roster->dropMimeData(&data, c.action, -1, 0, at), c.refusal == nullptr);
    if (!c.refusal) {
      ASSERT_EQ(sends.size(), 1);
      EXPECT_EQ(sends[0][0].toString(), file.fileName());
      EXPECT_EQ(sends[0][1].toString(), "bob@x");
      EXPECT_EQ(refusals.size(), 0);
      continue;
    }
    EXPECT_EQ(sends.size(), 0);
    // Looks at the first character, so an empty text, which stands for a silent refusal, takes the
    // other branch.
    if (*c.refusal) {
      ASSERT_EQ(refusals.size(), 1);
      EXPECT_EQ(refusals[0][0].toString(), c.refusal);
    } else {
      EXPECT_EQ(refusals.size(), 0);
    }
  }
}

// Names and notes a peer chose show as one line, and two contacts whose
// names look the same (in any script) show their chat ids; the search finds
// a name by what it shows.
TEST(RosterModelTest, NamesAndNotesShowUnderTheDisplayRuleWithIdsBesideLookalikes) {
  RosterFixture f;
  ContactEntry bob = rosterContact("bob@x", {"Work"}, 0);
  bob.nameSort = "Bob";
  // A right-to-left override, a line break and a line separator. The override vanishes and each
  // break becomes one space, while the markup stays as plain text.
  bob.statusNote = QString::fromUcs4(U"at lunch\u202E\n<b>back</b>\u2028soon");
  // The group name hides a zero-width space and ends in a paragraph separator. Its row shows
  // "Friends", but the raw name remains the key to find it by.
  ContactEntry fake = rosterContact("mallory@evil", {QString::fromUcs4(U"Fr\u200Biends\u2029")}, 0);
  fake.nameSort = QString::fromUcs4(U"\u202EB\u043Eb\n");  // a Cyrillic o
  ContactEntry carol = rosterContact("carol@x", {"Work"}, 3);
  carol.nameSort = QString::fromUcs4(U"\u200B");  // shows nothing: the nickname
  // The soft hyphen is invisible and is left out, so the name shows as "Carol".
  carol.nickName = QString::fromUcs4(U"Car\u00ADol");
  f.contacts.resetContacts({bob, fake, carol});
  f.make();
  // Looks the row up again on each call, because an update may rebuild the rows and leave an older
  // index invalid.
  const auto name = [&](const QString& id) {
    return f.roster->indexOfContact(id).data(RosterModel::NameRole).toString();
  };
  // Both names look like "Bob", so both get their ids. The Cyrillic letter itself stays in the
  // name: only the comparison treats the two as alike.
  EXPECT_EQ(name("bob@x"), "Bob (bob@x)");
  EXPECT_EQ(name("mallory@evil"), QString::fromUcs4(U"B\u043Eb (mallory@evil)"));
  EXPECT_EQ(f.roster->indexOfContact("mallory@evil").data(Qt::DisplayRole).toString(), name("mallory@evil"));
  EXPECT_EQ(name("carol@x"), "Carol");
  const QModelIndex bobRow = f.roster->indexOfContact("bob@x");
  EXPECT_EQ(bobRow.data(RosterModel::StatusNoteRole).toString(), "at lunch <b>back</b> soon");
  // Screen readers get the same cleaned name and note, joined by a comma.
  EXPECT_EQ(bobRow.data(Qt::AccessibleTextRole).toString(), "Bob (bob@x), at lunch <b>back</b> soon");
  const QModelIndex friends = f.roster->indexOfGroup(fake.groups.first());
  EXPECT_EQ(friends.data(Qt::DisplayRole).toString(), "Friends");
  EXPECT_EQ(friends.data(Qt::AccessibleTextRole).toString(), "Friends (1/1)");
  EXPECT_EQ(friends.data(RosterModel::GroupNameRole).toString(), fake.groups.first());  // the group itself

  // Renamed: no longer alike, both show their names alone.
  f.contacts.updateContact("mallory@evil", [](ContactEntry& e) { e.nameSort = "Mallory"; });
  // Bob's own entry did not change; his id disappears because the other contact's new name ended
  // the likeness.
  EXPECT_EQ(name("bob@x"), "Bob");
  EXPECT_EQ(name("mallory@evil"), "Mallory");
  f.roster->setFilterText("carol");
  EXPECT_EQ(f.dump().last(), "Work (1/2): carol@x");
}

// The new group takes the place of the old one, so the order is kept: moving from "work" turns
// {"Work", "Golf"} into {"Family", "Golf"}. Names are compared ignoring case. The last argument
// names the default group, which is why a contact without groups can be dragged out of "Contacts".
TEST(RosterRulesTest, GroupsAfterMove) {
  using velto::roster::groupsAfterMove;
  struct Case {
    QStringList groups;
    QString from, to;
    // No value means that no move is to be requested.
    std::optional<QStringList> want;
  } cases[] = {
      {{"Work", "Golf"}, "Golf", "Family", QStringList{"Work", "Family"}},
      {{"Work", "Golf"}, "work", "Family", QStringList{"Family", "Golf"}},
      {{}, "Contacts", "Family", QStringList{"Family"}},
      {{"Work", "Golf"}, "Golf", "WORK", std::nullopt},   // there already
      {{"Work"}, "Golf", "Family", std::nullopt},         // stale drag
      {{"Work"}, "Work", "  ", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(groupsAfterMove(c.groups, c.from, c.to, "Contacts"), c.want) << c.groups.join(',').toStdString() << " -> " << c.to.toStdString();
  }
}

TEST(RosterRulesTest, CardSizePlacementAndNote) {
  using namespace velto::roster;
  // The height stays at 90 and the width follows the text between two limits: 80 and 110 both give
  // the minimum of 178, 200 gives 268, and 400 is held at 408 with 344 left for the text.
  EXPECT_EQ(cardSize(80).card, QSizeF(178, 90));
  EXPECT_EQ(cardSize(110).card, QSizeF(178, 90));
  EXPECT_EQ(cardSize(200).card, QSizeF(268, 90));
  EXPECT_EQ(cardSize(400).card, QSizeF(408, 90));
  EXPECT_EQ(cardSize(400).textWidth, 344);

  const QRectF screen(0, 0, 1000, 800);
  const QSizeF card(178, 90);
  // The card normally sits 10 to the right of the pointer and 2 below it.
  EXPECT_EQ(cardPlacement(card, {100, 100}, screen), QPointF(110, 102));
  // On the right it would reach 950 + 10 + 178 = 1138 on a screen 1000 wide, so it flips to the
  // left of the pointer, at 770.
  EXPECT_EQ(cardPlacement(card, {950, 100}, screen), QPointF(950 - 2 - 178, 102));  // near the right edge
  // Below it would end at 780 + 2 + 90 = 872, past 800, so it goes above the pointer, at 688.
  EXPECT_EQ(cardPlacement(card, {100, 780}, screen), QPointF(110, 780 - 2 - 90));    // near the bottom
  // This card is taller than the screen: placed above the pointer it would start at 100 - 2 - 900
  // = -802, so it is held at 0.
  EXPECT_EQ(cardPlacement(QSizeF(178, 900), {100, 100}, screen).y(), 0);             // never past the top
  EXPECT_EQ(cardPlacement(card, {100, 100}, screen), cardPlacement(card, {100, 100}, screen));

  // The button is centred in height, 20 + (22 - 12) / 2 = 25, and ends 6 before the right edge,
  // 200 - 6 - 12 = 182.
  EXPECT_EQ(menuButtonRect(QRectF(0, 20, 200, 22), QSizeF(12, 12)), QRectF(182, 25, 12, 12));

  EXPECT_EQ(cardNote(true, true), "ZTL Status: Active");
  EXPECT_EQ(cardNote(true, false), "ZTL Status: Inactive");
  // An unknown status gives no note at all, and so does a false first argument, whatever the
  // status.
  EXPECT_EQ(cardNote(true, std::nullopt), "");
  EXPECT_EQ(cardNote(false, true), "");

  // Only our own domain's users have a plan status, kept by user name.
  velto::ZTLStatusCache cache;
  cache.setZTLStatus(true, QStringLiteral("bob"));
  cache.setZTLStatus(false, QStringLiteral("carol"));
  // A user who is missing from the cache gives no value and not false, so "unknown" stays distinct
  // from "inactive". An id without a user name or without an @ has no status either.
  const struct {
    const char* chatId;
    std::optional<bool> status;
  } plans[] = {
      {"bob@velto.test", true},         {"bob@Velto.Test", true},          {"carol@velto.test", false},
      {"bob@other.test", std::nullopt}, {"dan@velto.test", std::nullopt},  {"@velto.test", std::nullopt},
      {"not an id", std::nullopt},
  };
  for (const auto& c : plans)
    EXPECT_EQ(planStatus(QString::fromUtf8(c.chatId), QStringLiteral("velto.test"), cache), c.status) << c.chatId;
}
