/*
 * Times the contact list model with its display proxy, and the merge of call records into a
 * history, on generated data. Two contact benchmarks load the roster in the timed loop; the others
 * load it once and time a change to it. The proxy is asked for displayedChatIds in the same pass
 * as the load or the change, so the making of the display list falls within the time. Where a
 * result is checked after the loop, a wrong one is reported as an error instead of a figure.
 */
#include <benchmark/benchmark.h>


#include "app/core/calls/CallHistory.h"
#include "app/core/session/ContactDisplayProxy.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"

// The contact list of a large account (5,000 contacts in 50 groups) and its
// history: what the main window waits for after login and on each presence.

namespace {

using velto::CallHistory;
using velto::CallListItem;
using velto::CallRecordType;
using velto::ContactDisplayProxy;
using velto::ContactEntry;
using velto::ContactListModel;
using velto::ContactPresence;

// Has to share no factor with the multiplier 7919 in roster(), or two contacts would get the same
// id.
constexpr int kContacts = 5000;
constexpr int kGroups = 50;

// Gives the same list on each call. Ids are a permutation of 0 to 4999: i = 1 gives n = 2919, i =
// 2 gives 838. Groups go by i and not by n, so each of the 50 gets 100 contacts.
QList<ContactEntry> roster() {
  QList<ContactEntry> out;
  out.reserve(kContacts);
  using P = ContactPresence;
  // Three of the six places are Offline, so about half the roster (2,499 of 5,000) is.
  const ContactPresence states[] = {P::Available, P::Idle, P::Away, P::Offline, P::Offline, P::Offline};
  for (int i = 0; i < kContacts; ++i) {
    ContactEntry e;
    // Spread the ids so insertion order is not the sorted order.
    const int n = (i * 7919) % kContacts;
    e.jabberId = QStringLiteral("user%1@chat.example.net").arg(n);
    e.nameSort = QStringLiteral("Person %1 %2").arg(QChar(u'A' + n % 26)).arg(n);
    e.groups = QStringList{QStringLiteral("Group %1").arg(i % kGroups)};
    e.state = states[i % 6];
    e.statusSort = e.state;
    e.contactType = i % 3 ? 0 : 5;
    out.append(std::move(e));
  }
  return out;
}

// The order of the members matters: each is built from the one before it, and the proxy, declared
// last, is destroyed before the model it points to.
struct Models {
  Models() : model(settings) { proxy.setContactModel(&model); }
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  ContactListModel model;
  ContactDisplayProxy proxy;
};

void BM_ContactRosterLoadAndDisplay(benchmark::State& state) {
  const QList<ContactEntry> contacts = roster();
  Models m;
  for (auto _ : state) {
    m.model.resetContacts(contacts);
    benchmark::DoNotOptimize(m.proxy.displayedChatIds());
  }
  // Expects all 5,000 back, the offline ones too, so default settings that hide contacts would
  // fail here as well.
  if (m.proxy.displayedChatIds().size() != kContacts) state.SkipWithError("display list lost contacts");
}
BENCHMARK(BM_ContactRosterLoadAndDisplay)->Unit(benchmark::kMillisecond);

// The model alone, without a display list asked for.
void BM_ContactRosterLoadOnly(benchmark::State& state) {
  const QList<ContactEntry> contacts = roster();
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  ContactListModel model(settings);
  for (auto _ : state) model.resetContacts(contacts);
}
BENCHMARK(BM_ContactRosterLoadOnly)->Unit(benchmark::kMillisecond);

// The rebuild after a filter change or a preference change.
void BM_ContactDisplayRebuild(benchmark::State& state) {
  Models m;
  m.model.resetContacts(roster());
  // The first pass sets 7, the next 15, so no two passes in a row ask for the same mode.
  int mode = 15;
  for (auto _ : state) {
    mode = mode == 15 ? 7 : 15;
    m.proxy.setDisplayMode(mode);
    benchmark::DoNotOptimize(m.proxy.displayedChatIds());
  }
}
BENCHMARK(BM_ContactDisplayRebuild)->Unit(benchmark::kMillisecond);

// Flips the order on each pass, starting with false, so that a pass never asks for the order the
// one before it set.
void BM_ContactResort(benchmark::State& state) {
  Models m;
  m.model.resetContacts(roster());
  bool byStatus = true;
  for (auto _ : state) {
    byStatus = !byStatus;
    m.proxy.setSortByStatus(byStatus);
    benchmark::DoNotOptimize(m.proxy.displayedChatIds());
  }
}
BENCHMARK(BM_ContactResort)->Unit(benchmark::kMillisecond);

// One contact changes presence: one dataChanged in the model, the proxy moves
// that row within its group.
void BM_ContactPresenceChange(benchmark::State& state) {
  Models m;
  // Loaded before the signals are connected, or the reset of the load itself would count in other.
  m.model.resetContacts(roster());
  int changed = 0;
  int other = 0;
  QObject::connect(&m.model, &QAbstractItemModel::dataChanged, [&changed] { ++changed; });
  QObject::connect(&m.model, &QAbstractItemModel::modelReset, [&other] { ++other; });
  QObject::connect(&m.model, &QAbstractItemModel::layoutChanged, [&other] { ++other; });
  QObject::connect(&m.proxy, &QAbstractItemModel::modelReset, [&other] { ++other; });
  int i = 0;
  for (auto _ : state) {
    const QString id = QStringLiteral("user%1@chat.example.net").arg(i % kContacts);
    m.model.updateContact(id, [](ContactEntry& e) {
      // Flips between two states, so each update is a real change, also when i wraps round to a
      // contact already changed.
      e.state = e.state == ContactPresence::Offline ? ContactPresence::Available : ContactPresence::Offline;
      e.statusSort = e.state;
    });
    ++i;
  }
  if (changed != i || other != 0) {
    state.SkipWithError("a presence change did more than one dataChanged");
  }
}
BENCHMARK(BM_ContactPresenceChange)->Unit(benchmark::kMicrosecond);

// The offset moves the ids only. With offset 2500, dialog-2500 is i = 0, and without it i = 2500,
// so a record in both lists keeps its id and type but has another start time and number.
QList<CallListItem> callRecords(int count, int offset) {
  QList<CallListItem> out;
  out.reserve(count);
  const QDateTime start(QDate(2026, 11, 1), QTime(0, 0), Qt::UTC);
  for (int i = 0; i < count; ++i) {
    CallListItem item;
    item.dialogId = QStringLiteral("dialog-%1").arg(i + offset);
    static constexpr CallRecordType kTypes[] = {CallRecordType::Missed, CallRecordType::Received, CallRecordType::Toll,
                                                CallRecordType::Sms};
    item.type = kTypes[i % 4];
    // Start times lie 97 seconds apart in shuffled order. For 5,000 records the latest is 4999 *
    // 97 = 484,903 seconds after the start, on 6 November, before the fixed clock of the merge
    // benchmark.
    item.startTime = start.addSecs(qint64((i * 7919) % count) * 97).toString(QStringLiteral("yyyyMMddHHmmss"));
    item.durationString = QStringLiteral("00:01:00");
    item.remoteNumber = QStringLiteral("+1555%1").arg(i % 300, 4, 10, QLatin1Char('0'));
    out.append(std::move(item));
  }
  return out;
}

// 5,000 downloaded records merged into a history of 5,000 (half of them
// already known).
void BM_CallListMerge5000(benchmark::State& state) {
  const QList<CallListItem> first = callRecords(5000, 0);
  const QList<CallListItem> second = callRecords(5000, 2500);
  const QDateTime now(QDate(2026, 11, 20), QTime(0, 0), Qt::UTC);
  for (auto _ : state) {
    // The merge changes the history, so each pass needs a new one, filled with the first list
    // while the clock stands.
    state.PauseTiming();
    CallHistory history([now] { return now; });
    history.updateCallList(first);
    state.ResumeTiming();
    history.updateCallList(second);
    benchmark::DoNotOptimize(history.callList().size());
  }
}
BENCHMARK(BM_CallListMerge5000)->Unit(benchmark::kMillisecond);

}  // namespace
