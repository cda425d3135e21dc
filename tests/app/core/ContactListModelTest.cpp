/*
 * Tests the two layers of the contact list: ContactListModel, which holds contacts as rows under
 * groups, and ContactDisplayProxy, which filters and sorts those rows for display. Changes go into
 * the model and reach the proxy through Qt's model signals, so the tests look at both the
 * resulting rows and the signals sent on the way. A random run checks that the two stay in step,
 * while tables fix the order, the filter and the group rules case by case. The order and filter
 * functions are also called directly on a proxy without a model.
 */
#include "app/core/session/ContactListModel.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/core/session/ContactDisplayProxy.h"
#include "app/core/session/ContactsDisplayMode.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"

using velto::ContactDisplayProxy;
using velto::ContactEntry;
using velto::ContactListModel;
using velto::ContactsDisplayMode;

namespace {

// The two presence arguments serve different purposes: statusSort is what the order compares, and
// state is what the filter looks at. Both stay unset unless given, so a test can cover missing
// values. The default type 0 is one that takes offline messages, which matters for both order and
// filter once a contact is offline.
ContactEntry contact(const QString& jid, const QString& name, std::optional<int> statusSort = {},
                     std::optional<int> state = {}, std::optional<int> type = 0, QStringList groups = {}) {
  ContactEntry e;
  e.jabberId = jid;
  e.nameSort = name;
  if (statusSort) e.statusSort = velto::ContactPresence(*statusSort);
  if (state) e.state = velto::ContactPresence(*state);
  e.contactType = type;
  e.groups = std::move(groups);
  return e;
}

// The member order matters. Members are built in the order they are declared, and settings needs
// prefs while the model needs settings. The proxy comes last, so it is destroyed before the model
// it points to.
struct Models {
  Models() : model(settings) { proxy.setContactModel(&model); }
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  ContactListModel model;
  ContactDisplayProxy proxy;
};

// Everything the display list promises, checked from the outside.
void expectDisplayConsistent(const Models& m) {
  const ContactDisplayProxy& p = m.proxy;
  // Groups are not filtered: each one in the model has a row in the proxy, even if none of its
  // contacts pass.
  ASSERT_EQ(p.rowCount(), m.model.rowCount());
  for (int g = 0; g < p.rowCount(); ++g) {
    const QModelIndex group = p.index(g, 0);
    if (g > 0) {
      // Asks whether this group should have come before the previous one, so two groups that rank
      // equal are accepted next to each other.
      EXPECT_FALSE(ContactDisplayProxy::groupBefore(group.data().toString(), p.index(g - 1, 0).data().toString()));
    }
    const QModelIndex source = p.mapToSource(group);
    // The expected number is counted from the model's own rows with the proxy's filter function,
    // independently of the rows the proxy has built.
    int passing = 0;
    for (int c = 0; c < m.model.rowCount(source); ++c) {
      if (p.shouldDisplayContact(*m.model.contactAt(m.model.index(c, 0, source)))) ++passing;
    }
    // A wrong count ends the check here, before the loop below compares rows that may not belong
    // together.
    ASSERT_EQ(p.rowCount(group), passing);
    EXPECT_EQ(group.data(ContactListModel::VisibleCountRole).toInt(), passing);
    for (int c = 1; c < p.rowCount(group); ++c) {
      const ContactEntry* before = m.model.contactAt(p.mapToSource(p.index(c - 1, 0, group)));
      const ContactEntry* after = m.model.contactAt(p.mapToSource(p.index(c, 0, group)));
      // Neighbours must be strictly ordered; a tie would fail. This works because the chat id
      // breaks ties and a contact has at most one row within a group.
      EXPECT_TRUE(p.contactBefore(*before, *after))
          << before->jabberId.toStdString() << " / " << after->jabberId.toStdString();
    }
  }
}

}  // namespace

// Random roster bursts (adds, updates, moves, removals, presence, whole
// rosters, groups, filter and order changes) under Qt's model checker.
TEST(ContactListModelTest, RandomRosterBurstsKeepBothModelsConsistent) {
  Models m;
  // In Fatal mode a broken model rule ends the program at the signal that broke it, so the cause
  // is not buried under later operations.
  QAbstractItemModelTester sourceTester(&m.model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester proxyTester(&m.proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // The seed is fixed, so a failing sequence comes up again on the next run.
  QRandomGenerator random(20261218);
  const QStringList groups{"", "Work", "work", "Family", "Zoo", "Contacts"};
  // One time in four the value is missing, so unset presence and contact type are part of the mix.
  auto pick = [&random](const QList<int>& values) -> std::optional<int> {
    return random.bounded(4) ? std::optional<int>(values[random.bounded(int(values.size()))]) : std::nullopt;
  };
  auto randomEntry = [&]() {
    // Only 60 numbers exist and the host follows from the number, so there are 60 possible ids.
    // That makes updates and removals hit contacts that are already there.
    const int n = random.bounded(60);
    ContactEntry e = contact(QStringLiteral("user%1@%2.example.net").arg(n).arg(n % 3 ? "chat" : "aim"),
                             random.bounded(5) ? QStringLiteral("Name %1").arg(random.bounded(20)) : QString(),
                             pick({0, 2, 3, 6}), pick({0, 1, 2, 3, 4, 5, 6}), pick({-1, 0, 4, 5, 8}));
    // The extra value, equal to groups.size(), leaves the contact without a group, which puts it
    // in the default one. The names include "" next to "Contacts" and "Work" next to "work", so
    // different spellings meet in one group.
    const int g = random.bounded(groups.size() + 1);
    if (g < groups.size()) e.groups = QStringList{groups[g]};
    // Some in two groups (the same one in another case now and then).
    if (g < groups.size() && random.bounded(3) == 0) e.groups.append(groups[random.bounded(groups.size())]);
    return e;
  };
  for (int burst = 0; burst < 60; ++burst) {
    const int ops = 1 + random.bounded(40);
    for (int op = 0; op < ops; ++op) {
      switch (random.bounded(10)) {
        case 0:
        case 1:
        case 2:
          m.model.addOrUpdateContact(randomEntry());
          break;
        case 3:
          m.model.removeContact(randomEntry().jabberId);
          break;
        case 4:
        case 5: {
          const int state = QList<int>{0, 1, 2, 3, 4, 6}[random.bounded(6)];
          m.model.updateContact(randomEntry().jabberId, [&](ContactEntry& e) {
            e.state = velto::ContactPresence(state);
            // On the phone (1) sorts like available (0) and do not disturb (4) like away (3), so
            // state and statusSort differ for these two.
            e.statusSort = velto::ContactPresence(state == 1 ? 0 : state == 4 ? 3 : state);
            e.statusNote = QString::number(random.bounded(3));
          });
          break;
        }
        case 6:
          // The added digit gives names such as "Work2" that no random contact uses, so these
          // groups stay empty until they are removed or the roster is replaced.
          m.model.addGroup(groups[random.bounded(groups.size())] + QString::number(random.bounded(3)));
          break;
        case 7:
          // With no groups left, qMax keeps the random range at 1 and value() returns an empty
          // name instead of reading past the list.
          m.model.removeGroup(m.model.groupNames().value(random.bounded(qMax(1, m.model.groupCount()))));
          break;
        case 8:
          // The range includes 0, where every filter bit is cleared and few contacts pass.
          m.proxy.setDisplayMode(random.bounded(16));
          break;
        default:
          m.proxy.setSortByStatus(random.bounded(2) == 0);
          break;
      }
    }
    // Each tenth burst ends with a whole new roster of 0 to 79 entries. One longer than 60 must
    // repeat ids, so duplicates within a roster are covered as well.
    if (burst % 10 == 9) {
      QList<ContactEntry> roster;
      for (int i = random.bounded(80); i > 0; --i) roster.append(randomEntry());
      m.model.resetContacts(roster);
    }
    expectDisplayConsistent(m);
    // A failed ASSERT in the helper returns only from the helper, so the test has to stop itself.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(ContactListModelTest, OnePresenceChangeIsOneDataChangedOfThatRow) {
  Models m;
  QList<ContactEntry> roster;
  for (int i = 0; i < 50; ++i) {
    // All 50 start offline, ten to a group. Contact 17 lands in G2, as 17 % 5 is 2.
    roster.append(contact(QStringLiteral("u%1@chat.example.net").arg(i), QStringLiteral("User %1").arg(i), 6, 6, 0,
                          {QStringLiteral("G%1").arg(i % 5)}));
  }
  m.model.resetContacts(roster);
  // The spies are created after the roster was loaded, so its signals are not counted.
  QSignalSpy changed(&m.model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&m.model, &QAbstractItemModel::modelReset);
  QSignalSpy layout(&m.model, &QAbstractItemModel::layoutChanged);
  QSignalSpy inserted(&m.model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&m.model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy proxyReset(&m.proxy, &QAbstractItemModel::modelReset);
  ASSERT_TRUE(m.model.updateContact("u17@chat.example.net", [](ContactEntry& e) {
    e.state = velto::ContactPresence::Available;
    e.statusSort = velto::ContactPresence::Available;
  }));
  ASSERT_EQ(changed.size(), 1);
  const QModelIndex from = changed[0][0].toModelIndex();
  EXPECT_EQ(from, changed[0][1].toModelIndex());
  EXPECT_EQ(from, m.model.indexOfContact("u17@chat.example.net"));
  // The sum is zero only if none of these signals came. The proxy's own moves are not part of it,
  // since the proxy is expected to reorder its rows.
  EXPECT_EQ(reset.size() + layout.size() + inserted.size() + removed.size() + proxyReset.size(), 0);
  // The proxy put the now available contact first in its group.
  const QModelIndex group = m.proxy.mapFromSource(m.model.indexOfGroup("G2"));
  EXPECT_EQ(m.proxy.index(0, 0, group).data(ContactListModel::ChatIdRole).toString(), "u17@chat.example.net");
  // The same values again change nothing.
  m.model.updateContact("u17@chat.example.net", [](ContactEntry& e) { e.state = velto::ContactPresence::Available; });
  EXPECT_EQ(changed.size(), 1);
}

// Many entries at once: one dataChanged for each run of changed rows, rows
// still right after a removal shifted them, a changed group still a move.
TEST(ContactListModelTest, ManyUpdatesAreOneSignalARunOfRows) {
  Models m;
  QAbstractItemModelTester tester(&m.model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QList<ContactEntry> roster;
  for (int i = 0; i < 8; ++i) roster.append(contact(QStringLiteral("u%1@chat.example.net").arg(i), QStringLiteral("User %1").arg(i)));
  m.model.resetContacts(roster);
  ASSERT_TRUE(m.model.removeContact("u1@chat.example.net"));  // u2..u7 move up a row
  QSignalSpy changed(&m.model, &QAbstractItemModel::dataChanged);
  QList<ContactEntry> updates;
  // Left out are 1, already removed, and 0 and 5, which change group in this same batch.
  for (const int i : {2, 3, 4, 6, 7}) {
    ContactEntry e = contact(QStringLiteral("u%1@chat.example.net").arg(i), QStringLiteral("User %1").arg(i));
    e.statusNote = QStringLiteral("note %1").arg(i);
    updates.append(e);
  }
  ContactEntry moved = contact("u5@chat.example.net", "User 5", {}, {}, 0, {"Elsewhere"});
  updates.append(moved);
  updates.append(contact("nobody@chat.example.net", "Nobody"));  // unknown: skipped
  // u0 changes in place, then moves in the same batch: the move is what stays.
  ContactEntry noted = contact("u0@chat.example.net", "User 0");
  noted.statusNote = "first";
  updates.append(noted);
  updates.append(contact("u0@chat.example.net", "User 0", {}, {}, 0, {"Later"}));
  m.model.updateContacts(updates);

  const QModelIndex group = m.model.indexOfGroup(ContactListModel::defaultGroupName());
  QList<std::pair<int, int>> runs;
  for (const QList<QVariant>& signal : std::as_const(changed)) {
    const QModelIndex from = signal[0].toModelIndex(), to = signal[1].toModelIndex();
    // Signals for rows in the groups the moved contacts went to are left out, so only runs in the
    // default group remain.
    if (from.parent() == group) runs.append({from.row(), to.row()});
  }
  // After u1 went and u5 and u0 moved away: u2 u3 u4 u6 u7 at rows 0..4.
  EXPECT_EQ(runs, (QList<std::pair<int, int>>{{0, 4}}));
  for (int row = 0; row <= 4; ++row) {
    const ContactEntry* entry = m.model.contactAt(m.model.index(row, 0, group));
    ASSERT_NE(entry, nullptr);
    // The digit after the "u" in the id gives the expected note, so a note written to a
    // neighbouring row is noticed.
    EXPECT_EQ(entry->statusNote, QStringLiteral("note ") + entry->jabberId.mid(1, 1)) << row;
    EXPECT_EQ(m.model.indexOfContact(entry->jabberId), m.model.index(row, 0, group));
  }
  EXPECT_TRUE(m.model.indexOfGroup("Elsewhere").isValid());
  const ContactEntry* u0 = m.model.findContact("u0@chat.example.net");
  ASSERT_NE(u0, nullptr);
  // The later entry for u0 replaces the earlier one as a whole, so the note "first" does not
  // survive.
  EXPECT_EQ(u0->statusNote, "");
  EXPECT_EQ(m.model.indexOfContact("u0@chat.example.net").parent(), m.model.indexOfGroup("Later"));
  expectDisplayConsistent(m);
}

TEST(ContactListModelTest, ContactOrderTable) {
  struct Case {
    const char* name;
    bool byStatus;
    ContactEntry a;
    ContactEntry b;  // expected: a before b
  };
  // Many rows set the name or id against the expected result, so only the rule under test can
  // explain it: Zed with status 0 comes before Amy with 3. Among offline contacts the type matters
  // first: 0 and 8 take messages and go ahead of 4, 5 and a missing type.
  const Case cases[] = {
      {"lower status first", true, contact("z@c.net", "Zed", 0), contact("a@c.net", "Amy", 3)},
      {"idle before away", true, contact("z@c.net", "Zed", 2), contact("a@c.net", "Amy", 3)},
      {"same status by name, any case", true, contact("x@c.net", "bob", 0), contact("y@c.net", "Carl", 0)},
      {"offline taking messages first", true, contact("z@c.net", "Zed", 6, 6, 0), contact("a@c.net", "Amy", 6, 6, 5)},
      {"phone book takes no messages", true, contact("z@c.net", "Zed", 6, 6, 8), contact("a@c.net", "Amy", 6, 6, 4)},
      {"no contact type takes no messages", true, contact("z@c.net", "Zed", 6, 6, 0),
       contact("a@c.net", "Amy", 6, 6, std::nullopt)},
      {"missing status counts as offline", true, contact("z@c.net", "Zed", 3), contact("a@c.net", "Amy")},
      {"no name sorts by chat id", true, contact("b@c.net", "", 0), contact("c@c.net", "", 0)},
      {"no name stands in by chat id", true, contact("amy@c.net", "", 0), contact("x@c.net", "Bob", 0)},
      {"equal names by chat id", true, contact("a@c.net", "Sam", 0), contact("b@c.net", "sam", 0)},
      {"by name ignores status", false, contact("a@c.net", "Amy", 6), contact("z@c.net", "Zed", 0)},
      {"by name, equal names by status", false, contact("z@c.net", "Sam", 0), contact("a@c.net", "sam", 3)},
      {"by name, then chat id", false, contact("a@c.net", "Sam", 3), contact("b@c.net", "Sam", 3)},
  };
  for (const Case& c : cases) {
    ContactDisplayProxy proxy;
    proxy.setSortByStatus(c.byStatus);
    EXPECT_TRUE(proxy.contactBefore(c.a, c.b)) << c.name;
    // The reverse must be false too, otherwise a comparator that always says yes would pass.
    EXPECT_FALSE(proxy.contactBefore(c.b, c.a)) << c.name;
  }
  // A system entry never takes offline messages.
  ContactDisplayProxy proxy;
  proxy.setSystemEntryRule([](const QString& id) { return id.startsWith("sys"); });
  // Both are offline with type 0, so Amy would win by name. The rule marks her id as a system
  // entry, which puts her behind Zed.
  EXPECT_TRUE(proxy.contactBefore(contact("z@c.net", "Zed", 6, 6, 0), contact("sys@c.net", "Amy", 6, 6, 0)));
}

// The design's comparator treats an unnamed group as equal to every group,
// which is no order at all; ours is total, so every input order sorts the same.
TEST(ContactListModelTest, GroupOrderIsTotal) {
  const QStringList names{"", "Contacts", "contacts", "Buddies", "Zoo", "work", "Work", "Ärzte"};
  for (const QString& a : names) {
    for (const QString& b : names) {
      // The loops also pair each name with itself, where both calls are the same; the check below
      // then demands that no name comes before itself.
      const bool ab = ContactDisplayProxy::groupBefore(a, b);
      const bool ba = ContactDisplayProxy::groupBefore(b, a);
      EXPECT_FALSE(ab && ba) << a.toStdString() << " / " << b.toStdString();
      for (const QString& c : names) {
        const bool bc = ContactDisplayProxy::groupBefore(b, c);
        const bool cb = ContactDisplayProxy::groupBefore(c, b);
        const bool ac = ContactDisplayProxy::groupBefore(a, c);
        const bool ca = ContactDisplayProxy::groupBefore(c, a);
        if (ab && bc) {
          EXPECT_TRUE(ac);
        }
        // Equal is transitive too: an unnamed group cannot equal two different groups.
        if (!ab && !ba && !bc && !cb) {
          EXPECT_TRUE(!ac && !ca) << a.toStdString() << " / " << c.toStdString();
        }
      }
    }
  }
  EXPECT_TRUE(ContactDisplayProxy::groupBefore("Buddies", ""));  // "" is "Contacts"
  EXPECT_TRUE(ContactDisplayProxy::groupBefore("", "Zoo"));
  EXPECT_TRUE(ContactDisplayProxy::groupBefore("Work", "work"));

  // Sorted models of the same contacts in two orders list the same rows.
  QList<ContactEntry> roster;
  for (int i = 0; i < 30; ++i) {
    // Four names for 30 contacts leave many ties, and a third of them are offline, so status, name
    // and chat id all take part in the order.
    roster.append(contact(QStringLiteral("u%1@c.net").arg(i), QStringLiteral("N%1").arg(i % 4), i % 3 ? 0 : 6, 0, 0,
                          {names[i % names.size()]}));
  }
  Models forward;
  Models backward;
  forward.model.resetContacts(roster);
  // Reversing the input changes the order in which contacts and groups are created; the displayed
  // ids must not depend on that.
  std::reverse(roster.begin(), roster.end());
  backward.model.resetContacts(roster);
  EXPECT_EQ(forward.proxy.displayedChatIds(), backward.proxy.displayedChatIds());
}

TEST(ContactListModelTest, FilterTable) {
  struct Case {
    const char* name;
    std::optional<int> state;
    std::optional<int> type;
    int bits;
    bool shown;
  };
  using M = ContactsDisplayMode;
  // Each row combines a presence state, a contact type and the filter bits. For offline contacts
  // the type picks the bit: type 0 needs OfflineSms, type 5 needs Offline, and the other bit does
  // not help. On the phone and do not disturb have no bit of their own, so they show even with 0.
  const Case cases[] = {
      {"available with its bit", 0, 0, M::Available, true},
      {"available without it", 0, 0, M::All & ~M::Available, false},
      {"missing state counts as available", std::nullopt, 0, M::Available, true},
      {"idle follows available", 2, 0, M::Available, true},
      {"away with its bit", 3, 0, M::Away, true},
      {"away without it", 3, 0, M::All & ~M::Away, false},
      {"offline taking messages", 6, 0, M::OfflineSms, true},
      {"offline taking messages, only offline bit", 6, 0, M::Offline, false},
      {"offline other", 6, 5, M::Offline, true},
      {"offline other, only sms bit", 6, 5, M::OfflineSms, false},
      {"on the phone always", 1, 0, 0, true},
      {"do not disturb always", 4, 0, 0, true},
  };
  for (const Case& c : cases) {
    ContactDisplayProxy proxy;
    proxy.setDisplayMode(c.bits);
    EXPECT_EQ(proxy.shouldDisplayContact(contact("a@c.net", "A", {}, c.state, c.type)), c.shown) << c.name;
  }
  ContactDisplayProxy proxy;
  proxy.setDisplayMode(0);
  proxy.setSystemEntryRule([](const QString&) { return true; });
  // An offline contact of type 5 with all bits cleared would be hidden; being a system entry is
  // enough to show it.
  EXPECT_TRUE(proxy.shouldDisplayContact(contact("a@c.net", "A", 6, 6, 5)));
}

TEST(ContactListModelTest, GroupsOfTheDisplayList) {
  Models m;
  // A has no group and B an empty group name, and both end up in "Contacts". "Work" and "work" are
  // one group that keeps the spelling seen first.
  m.model.resetContacts({contact("a@c.net", "A", 0, 0, 0), contact("b@c.net", "B", 0, 0, 0, {""}),
                         contact("c@c.net", "C", 3, 3, 0, {"Work"}), contact("d@c.net", "D", 0, 0, 0, {"work"}),
                         contact("e@c.net", "E", 6, 6, 5, {"Work"}), contact("bad", "X")});
  EXPECT_EQ(m.model.groupNames(), (QStringList{"Contacts", "Work"}));
  EXPECT_EQ(m.model.contactCount(), 5);  // "bad" has no usable chat id
  EXPECT_TRUE(m.model.addGroup("Empty"));
  EXPECT_FALSE(m.model.addGroup("WORK"));
  EXPECT_FALSE(m.model.addGroup(""));  // the default group exists

  m.proxy.setDisplayMode(ContactsDisplayMode::Available);
  const QModelIndex work = m.proxy.mapFromSource(m.model.indexOfGroup("Work"));
  // Work holds C away, D available and E offline, so the Available bit alone lets only D through.
  EXPECT_EQ(work.data(ContactListModel::VisibleCountRole).toInt(), 1);
  const QModelIndex empty = m.proxy.mapFromSource(m.model.indexOfGroup("Empty"));
  EXPECT_EQ(empty.data(ContactListModel::VisibleCountRole).toInt(), 0);

  // A closed group lists nothing but still counts.
  m.model.setGroupExpanded("Work", false);
  EXPECT_EQ(m.proxy.displayedChatIds(), (QStringList{"a@c.net", "b@c.net"}));
  EXPECT_EQ(work.data(ContactListModel::VisibleCountRole).toInt(), 1);
  // The default passed is true, so a false result proves that closing the group stored a value
  // under its name.
  EXPECT_FALSE(m.prefs.boolValue("Contacts Group Work Expand", true));

  // With every bit cleared only the groups remain.
  m.proxy.setDisplayMode(0);
  EXPECT_EQ(m.proxy.rowCount(), 3);
  EXPECT_TRUE(m.proxy.displayedChatIds().isEmpty());

  // Moving the last contact out takes the group away (no empty band is left
  // behind); a group the user made stays empty, and removing it works; a
  // group with contacts stays.
  m.model.updateContact("a@c.net", [](ContactEntry& e) { e.groups = {"Empty"}; });
  m.model.updateContact("b@c.net", [](ContactEntry& e) { e.groups = {"Empty"}; });
  EXPECT_FALSE(m.model.indexOfGroup("Contacts").isValid());
  EXPECT_EQ(m.model.groupNames(), (QStringList{"Work", "Empty"}));
  m.model.updateContact("a@c.net", [](ContactEntry& e) { e.groups = {"Work"}; });
  m.model.updateContact("b@c.net", [](ContactEntry& e) { e.groups = {"Work"}; });
  // Empty has lost both contacts again but stays, because addGroup() made it; Contacts, which came
  // only from its contacts, went in the same situation.
  EXPECT_EQ(m.model.groupNames(), (QStringList{"Work", "Empty"}));
  EXPECT_FALSE(m.model.removeGroup("Work"));
  EXPECT_TRUE(m.model.removeGroup("Empty"));
  EXPECT_EQ(m.model.groupNames(), (QStringList{"Work"}));
  m.model.removeContact("a@c.net");
  m.model.removeContact("b@c.net");
  m.model.removeContact("c@c.net");
  m.model.removeContact("d@c.net");
  m.model.removeContact("e@c.net");
  EXPECT_TRUE(m.model.groupNames().isEmpty());
}

// A contact in two groups shows under both, its rows sharing one entry; a
// group it leaves loses its row, and an emptied group goes.
TEST(ContactListModelTest, AContactShowsUnderEachOfItsGroups) {
  Models m;
  QAbstractItemModelTester tester(&m.model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // "Friends" and "friends" count as one group, so Bob gets two rows and not three.
  m.model.resetContacts({contact("bob@c.net", "Bob", 0, 0, 0, {"Friends", "Chess", "friends"}),
                         contact("carol@c.net", "Carol", 0, 0, 0, {"Work"})});
  EXPECT_EQ(m.model.groupNames(), (QStringList{"Friends", "Chess", "Work"}));
  // Contacts are counted, not rows: there are three rows here, two of them Bob's.
  EXPECT_EQ(m.model.contactCount(), 2);
  EXPECT_EQ(m.model.contacts().size(), 2);
  const QModelIndexList rows = m.model.indexesOfContact("bob@c.net");
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].data(ContactListModel::GroupNameRole), "Friends");
  EXPECT_EQ(rows[1].data(ContactListModel::GroupNameRole), "Chess");
  // For a contact with several rows, the single-row lookup returns the first one, which is the row
  // in its first group.
  EXPECT_EQ(m.model.indexOfContact("bob@c.net"), rows[0]);
  EXPECT_EQ(m.proxy.displayedChatIds().count("bob@c.net"), 2);

  // A presence change is one dataChanged per row, both rows show it.
  QSignalSpy changed(&m.model, &QAbstractItemModel::dataChanged);
  m.model.updateContact("bob@c.net", [](ContactEntry& e) { e.statusNote = "chess club"; });
  EXPECT_EQ(changed.size(), 2);
  for (const QModelIndex& row : m.model.indexesOfContact("bob@c.net")) {
    EXPECT_EQ(row.data(ContactListModel::StatusNoteRole), "chess club");
  }

  // Moved from Friends to Work, kept in Chess: Friends empties and goes.
  m.model.updateContact("bob@c.net", [](ContactEntry& e) { e.groups = {"Work", "Chess"}; });
  EXPECT_EQ(m.model.groupNames(), (QStringList{"Chess", "Work"}));
  const QModelIndexList moved = m.model.indexesOfContact("bob@c.net");
  ASSERT_EQ(moved.size(), 2);
  // The rows follow the order of the contact's own group list, so Work comes first although Chess
  // is the earlier group in the model.
  EXPECT_EQ(moved[0].data(ContactListModel::GroupNameRole), "Work");
  EXPECT_EQ(moved[1].data(ContactListModel::GroupNameRole), "Chess");
  EXPECT_EQ(m.model.rowCount(m.model.indexOfGroup("Work")), 2);
  expectDisplayConsistent(m);
}
