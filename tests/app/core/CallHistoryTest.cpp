/*
 * Follows calls and SMS from the service's text to the lists on display. updateCallList merges
 * items by dialog id, drops old ones and splits the rest into dialed, received and missed; SMS are
 * kept in a history of their own until syncSmsList puts them among the calls. LoginSession adds
 * storage per user and deletion that takes effect only with the service's answer. The clock is
 * passed in throughout, so the age limit falls on fixed dates. Session tests set up a private data
 * home first and name the user before loadUserData.
 */
#include "app/core/calls/CallHistory.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/core/calls/CallListModel.h"
#include "app/core/calls/CallListText.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/PrivateDataHome.h"

using velto::CallHistory;
using velto::CallListItem;
using velto::CallRecordType;
using velto::LoginSession;
using velto::parseServiceTime;

namespace {

// The present for most tests here. Items of 12 October, 29 days back, are still listed, and those
// of 10 October, 31 days back, are not.
const QDateTime kNow(QDate(2026, 11, 10), QTime(12, 0), Qt::UTC);

QDateTime utc(int y, int mo, int d, int h, int mi = 0, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

CallListItem call(const QString& id, CallRecordType type, const QString& start, const QString& duration = "00:01:00") {
  CallListItem item;
  item.dialogId = id;
  item.type = type;
  item.startTime = start;
  item.durationString = duration;
  return item;
}

// Carries both send times: the UTC text decides the order and the age, the local text becomes the
// start time on display. The dialog id, type and remote fields stay unset, as updateSmsHistory has
// to fill them.
CallListItem sms(const QString& id, const QString& utcText, const QString& localText, const QString& to = "+15550100") {
  CallListItem item;
  item.smsId = id;
  item.smsSendtimeUtc = utcText;
  item.smsSendtimeLocal = localText;
  item.smsToNumber = to;
  return item;
}

// Works for SMS too, because the history gives them their SMS id as the dialog id.
QStringList ids(const QList<CallListItem>& items) {
  QStringList out;
  for (const CallListItem& item : items) out << item.dialogId;
  return out;
}

CallHistory::SmsContext smsContext() {
  CallHistory::SmsContext context;
  context.xmppDomain = "chat.example.net";
  return context;
}

}  // namespace

// The service writes times in a compact and in a dashed layout, each with an optional zone. A text
// without a zone is UTC already. Text that can't be read must give an invalid QDateTime, which is
// what the default-constructed ones in the table stand for.
TEST(CallHistoryTest, ServiceTimesAreReadAsUtc) {
  struct Case {
    const char* name;
    QString text;
    QDateTime expected;
  };
  // A zone is subtracted to reach UTC: 09:30 at +0100 is 08:30, and 23:30 on the 9th at -0500 is
  // 04:30 on the 10th.
  const Case cases[] = {
      {"compact", "20261110093000", utc(2026, 11, 10, 9, 30)},
      {"dashed", "2026-11-10 09:30:00", utc(2026, 11, 10, 9, 30)},
      {"compact with the zero zone", "20261110093000 0000", utc(2026, 11, 10, 9, 30)},
      {"dashed with a zone", "2026-11-10 09:30:00 +0100", utc(2026, 11, 10, 8, 30)},
      {"negative zone across midnight", "2026-11-09 23:30:00 -0500", utc(2026, 11, 10, 4, 30)},
      // 02:30 on the day New York skips it still is a time in UTC.
      {"hour a DST change skips locally", "20260308023000", utc(2026, 3, 8, 2, 30)},
      {"empty", "", QDateTime()},
      {"garbage", "yesterday", QDateTime()},
      {"bad month", "20261310093000", QDateTime()},
      {"bad zone", "20261110093000 +99", QDateTime()},
  };
  for (const Case& c : cases) {
    const QDateTime t = parseServiceTime(c.text);
    EXPECT_EQ(t, c.expected) << c.name;
    if (t.isValid()) {
      // Comparing two QDateTime values compares instants, so the same moment held as local time
      // would pass the check above. The time spec needs its own check.
      EXPECT_EQ(t.timeSpec(), Qt::UTC) << c.name;
    }
  }
}

// Each row feeds one or two updates into a new history and compares the four lists, newest first,
// and the date of the most recent call.
TEST(CallHistoryTest, MergeTable) {
  struct Case {
    const char* name;
    QList<CallListItem> first;
    QList<CallListItem> second;
    QStringList calls;
    QStringList dialed;
    QStringList received;
    QStringList missed;
    QDateTime mostRecent;
  };
  // Starts at 09:00 and is still marked as changing, so the most recent date must be 08:59:59, one
  // second before it, although call "f" of 10:00 is newer. Taking 10:00 would put the date past an
  // item that is not final.
  CallListItem refreshing = call("r", CallRecordType::Dialed, "20261110090000");
  refreshing.needsRefreshing = true;
  // Has the same dialog id as an entry of the first update that had no duration. With nine minutes
  // in its place the call must move from missed to received, and must not be listed twice.
  CallListItem replaced = call("a", CallRecordType::Received, "20261110080000", "00:09:00");
  const Case cases[] = {
      {"received without a duration is missed",
       {call("a", CallRecordType::Received, "20261110080000", "??:??:??"),
        call("b", CallRecordType::Received, "20261110070000", ""),
        call("c", CallRecordType::Received, "20261110060000", "00:00:10")},
       {},
       {"a", "b", "c"},
       {},
       {"c"},
       {"a", "b"},
       utc(2026, 11, 10, 8)},
      {"a known dialog id is replaced in place and re-split",
       {call("a", CallRecordType::Received, "20261110080000", "??:??:??"),
        call("b", CallRecordType::Dialed, "20261110070000")},
       {replaced},
       {"a", "b"},
       {"b"},
       {"a"},
       {},
       utc(2026, 11, 10, 8)},
      {"29 days stay, 31 days go",
       {call("old", CallRecordType::Dialed, "20261010115959"), call("kept", CallRecordType::Dialed, "20261012120000"),
        call("undated", CallRecordType::Dialed, "")},
       {},
       {"kept", "undated"},
       {"kept", "undated"},
       {},
       {},
       utc(2026, 10, 12, 12)},
      {"an item the service still changes holds the date before it",
       {call("f", CallRecordType::Dialed, "20261110100000"), refreshing},
       {},
       {"f", "r"},
       {"f", "r"},
       {},
       {},
       utc(2026, 11, 10, 8, 59, 59)},
      {"newest first by UTC across midnight and formats",
       {call("late", CallRecordType::Dialed, "2026-11-09 23:59:59"),
        call("early", CallRecordType::Dialed, "20261110000001"), call("mid", CallRecordType::Dialed, "20261109120000")},
       {},
       {"early", "late", "mid"},
       {"early", "late", "mid"},
       {},
       {},
       utc(2026, 11, 10, 0, 0, 1)},
  };
  for (const Case& c : cases) {
    // A history of its own for each row, since updates add to what is already there.
    CallHistory history([] { return kNow; });
    history.updateCallList(c.first);
    // An empty second list means that the row has only one update.
    if (!c.second.isEmpty()) history.updateCallList(c.second);
    EXPECT_EQ(ids(history.callList()), c.calls) << c.name;
    EXPECT_EQ(ids(history.dialedCallList()), c.dialed) << c.name;
    EXPECT_EQ(ids(history.receivedCallList()), c.received) << c.name;
    EXPECT_EQ(ids(history.missedCallList()), c.missed) << c.name;
    EXPECT_EQ(history.mostRecentCallListDate(), c.mostRecent) << c.name;
  }
}

// SMS items carry their local send time as "start_time"; ordered as text they
// land among calls by the sender's clock. Ordered by UTC they do not.
TEST(CallHistoryTest, SmsSortByUtcAcrossMidnightAndDstAndSyncOnce) {
  CallHistory history([] { return kNow; });
  history.updateCallList({call("call-2300", CallRecordType::Dialed, "20261109230000")});
  // Sent 00:30 UTC on the 10th from New York (19:30 local on the 9th).
  // Then the fall-back night of 1 November: 01:50 EDT (05:50 UTC) comes
  // before 01:10 EST (06:10 UTC).
  history.updateSmsHistory({sms("s-ny", "20261110003000", "2026-11-09 19:30:00"),
                            sms("s-edt", "2026-11-01 05:50:00", "2026-11-01 01:50:00"),
                            sms("s-est", "2026-11-01 06:10:00", "2026-11-01 01:10:00"),
                            sms("s-old", "2026-10-01 06:10:00", "2026-10-01 02:10:00"), CallListItem()},
                           smsContext());
  // Two of the five items are gone: "s-old" was sent 40 days before kNow, and the last one is an
  // empty item with neither id nor time.
  EXPECT_EQ(ids(history.smsHistoryList()), (QStringList{"s-ny", "s-est", "s-edt"}));
  EXPECT_EQ(history.mostRecentSmsListDate(), utc(2026, 11, 10, 0, 30));
  const CallListItem first = *history.smsHistoryAt(0);
  EXPECT_EQ(first.type, CallRecordType::Sms);
  EXPECT_EQ(first.startTime, "2026-11-09 19:30:00");
  EXPECT_EQ(first.remoteNumber, "+15550100");
  // The address is the number at the "sms." host of the context's domain. Nothing else is set in
  // the context, so the number also has to serve as the remote name and the display name.
  EXPECT_EQ(first.smsToJid, "+15550100@sms.chat.example.net");
  EXPECT_EQ(first.remoteVelto, "+15550100");
  EXPECT_EQ(first.displayName, "+15550100");
  // Index 3 is one past the end of the three items and gives an empty optional.
  EXPECT_FALSE(history.smsHistoryAt(3));

  // Repeated to show that syncing replaces the SMS already in the call list instead of adding them
  // again. In the result "s-ny" stands above "call-2300": 00:30 UTC on the 10th is later than
  // 23:00 on the 9th, even though its local start time reads 19:30.
  for (int i = 0; i < 3; ++i) history.syncSmsList();
  EXPECT_EQ(ids(history.callList()), (QStringList{"s-ny", "call-2300", "s-est", "s-edt"}));
}

TEST(CallHistoryTest, ConnectedUserListMatchesCleanedNumbers) {
  CallHistory history([] { return kNow; });
  CallListItem a = call("a", CallRecordType::Dialed, "20261110100000");
  a.remoteNumber = "+15550100";
  CallListItem b = call("b", CallRecordType::Received, "20261110090000");
  b.remoteVelto = "kim";
  CallListItem c = call("c", CallRecordType::Dialed, "20261110080000");
  c.remoteNumber = "15550100";
  history.updateCallList({a, b, c});
  // Cleaning turns this into "+15550100", which equals the number of "a". The number of "c" lacks
  // the plus and must not match, as the cleaned texts are compared whole.
  history.buildConnectedUserCallList("+1 (555) 0100");
  EXPECT_EQ(ids(history.connectedUserCallList()), QStringList{"a"});
  // A user name is looked up in the same way and finds "b" by its remoteVelto.
  history.buildConnectedUserCallList("kim");
  EXPECT_EQ(ids(history.connectedUserCallList()), QStringList{"b"});
  // Nothing is left of this text after cleaning. It must not match the empty number of "b" or the
  // empty names of the others, so an empty search gives an empty list.
  history.buildConnectedUserCallList("()");
  EXPECT_TRUE(history.connectedUserCallList().isEmpty());
}

// Deleting asks the service through the request the session is given; the
// lists change when it answers, and only for the user data it was asked for.
TEST(CallHistoryTest, DeleteCallsGoesThroughTheRequestAndDropsLateAnswers) {
  // Declared first, so it is in place before the session's data store is made and goes away only
  // after the session.
  PrivateDataHome home;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  LoginSession session(settings, velto::UserDataStore(), [] { return kNow; });
  // The user name has to be set before loadUserData, which loads the lists belonging to it.
  session.setSipUserName(QStringLiteral("alice"));
  session.setXmppDomain(QStringLiteral("chat.example.net"));
  session.loadUserData();
  // Selects whose calls the connected-user list holds. Both records below have this number and the
  // SMS has another, hence the two rows expected there against three in the whole list.
  session.setCallNumber(QStringLiteral("+15550100"));
  auto record = [](const QString& id, const QString& number) {
    return QVariantMap{{"dialog_id", id}, {"type", 3}, {"start_time", "20261110100000"}, {"remote_number", number}};
  };
  session.updateCallList({record("kept", "+15550100"), record("gone", "+15550100")});
  session.updateSmsHistory({QVariantMap{{"sms_id", "s1"},
                                        {"sms_sendtime_utc", "20261110110000"},
                                        {"sms_sendtime_local", "2026-11-10 06:00:00"},
                                        {"sms_to_number", "+15550199"}}});
  // A downloaded SMS history reaches the All list by itself.
  EXPECT_EQ(session.callListModel().rowCount(), 3);
  // The SMS is in the list already, so another sync must leave the count at three.
  session.syncSmsList();
  ASSERT_EQ(session.callListModel().rowCount(), 3);
  ASSERT_EQ(session.connectedUserCallListModel().rowCount(), 2);
  // The kind of each row as the record's type, SMS among the calls.
  QList<CallRecordType> kinds;
  const velto::CallListModel& all = session.callListModel();
  for (int r = 0; r < all.rowCount(); ++r) {
    kinds << all.index(r).data(velto::CallListModel::TypeRole).value<CallRecordType>();
  }
  EXPECT_EQ(kinds.count(CallRecordType::Toll), 2);
  EXPECT_EQ(kinds.count(CallRecordType::Sms), 1);

  QList<QList<CallListItem>> asked;
  // Keeps the session's callback, so the test decides when the service answers and can look at the
  // lists before that.
  std::function<void(const QList<bool>&)> answer;
  session.setCallDeleteRequest([&](const QList<CallListItem>& items, std::function<void(const QList<bool>&)> done) {
    asked << items;
    answer = std::move(done);
  });
  QSignalSpy callList(&session, &LoginSession::callListChanged);
  // The call panel's recent-calls table reloads from its model.
  QSignalSpy connected(&session.connectedUserCallListModel(), &QAbstractItemModel::modelReset);
  // Copies of the rows, taken while they exist, because the deletion removes them from the model
  // before the test is done with them.
  const QList<CallListItem> chosen{*session.callListModel().itemAt(0), *session.callListModel().itemAt(1),
                                   *session.callListModel().itemAt(2)};
  session.deleteCalls(chosen);
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(session.callListModel().rowCount(), 3);  // nothing changes before the answer
  EXPECT_EQ(callList.size(), 0);

  // The SMS and "gone" are deleted, "kept" is refused.
  QList<bool> deleted;
  // One answer for each item, in the order of the request; true means that the service deleted it.
  for (const CallListItem& item : chosen) deleted << (item.dialogId != "kept");
  answer(deleted);
  EXPECT_EQ(ids(session.callListModel().items()), QStringList{"kept"});
  EXPECT_EQ(session.history().smsHistoryCount(), 0);
  EXPECT_EQ(session.connectedUserCallListModel().rowCount(), 1);
  // One signal and one model reset for the whole answer, although two items were removed.
  EXPECT_EQ(callList.size(), 1);
  EXPECT_EQ(connected.size(), 1);

  // A refused SMS deletion keeps it in the call list but not in the SMS history.
  session.updateSmsHistory({QVariantMap{{"sms_id", "s2"},
                                        {"sms_sendtime_utc", "20261110113000"},
                                        {"sms_sendtime_local", "2026-11-10 06:30:00"},
                                        {"sms_to_number", "+15550199"}}});
  session.syncSmsList();
  // Sent at 11:30, later than the call of 10:00, so the SMS is in the first row.
  const CallListItem s2 = *session.callListModel().itemAt(0);
  ASSERT_EQ(s2.smsId, "s2");
  session.deleteCalls({s2});
  answer({false});
  EXPECT_EQ(ids(session.callListModel().items()), (QStringList{"s2", "kept"}));
  EXPECT_EQ(session.history().smsHistoryCount(), 0);

  // An answer after the user data was loaded again is dropped.
  session.deleteCalls({*session.callListModel().itemAt(1)});
  session.loadUserData();
  // Counted after the reload, since the late answer is what must change nothing. It reports "kept"
  // as deleted, yet the row has to stay, because the request belonged to the data loaded before.
  const int before = session.callListModel().rowCount();
  answer({true});
  EXPECT_EQ(session.callListModel().rowCount(), before);
  EXPECT_EQ(ids(session.callListModel().items()), (QStringList{"s2", "kept"}));
}

TEST(CallHistoryTest, LoadAppliesTheWindowAndTheSplit) {
  PrivateDataHome home;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  {
    // The clock of this first session stands at 1 October, so "m" is two hours old and is stored.
    // "x" lies in the future for it and is kept too. The inner block ends the session before the
    // next one opens the same user's data.
    LoginSession session(settings, velto::UserDataStore(), [] { return utc(2026, 10, 1, 12); });
    session.setSipUserName(QStringLiteral("alice"));
    session.loadUserData();
    session.updateCallList({QVariantMap{{"dialog_id", "m"}, {"type", 1}, {"start_time", "20261001100000"}},
                            QVariantMap{{"dialog_id", "x"}, {"type", 3}, {"start_time", "20261012100000"}}});
  }
  // Forty days later "m" is too old; "x" (29 days) stays.
  LoginSession session(settings, velto::UserDataStore(), [] { return utc(2026, 11, 10, 10); });
  // The same name as before, so that this session finds what the first one stored.
  session.setSipUserName(QStringLiteral("alice"));
  session.loadUserData();
  EXPECT_EQ(ids(session.callListModel().items()), QStringList{"x"});
  // "m" was the one missed call, so the missed list must be empty after the load. "x" has type 3,
  // toll, which is listed with the dialed calls. The most recent date also has to be worked out
  // again from what remains.
  EXPECT_EQ(session.missedCallListModel().rowCount(), 0);
  EXPECT_EQ(session.dialedCallListModel().rowCount(), 1);
  EXPECT_EQ(session.mostRecentCallListDate(), utc(2026, 10, 12, 10));
}

// The "type" number is read once, where the record comes in; a number no
// record type has lists as dialed (and is stored as dialed), never as
// another kind.
TEST(CallHistoryTest, RecordTypesAreReadOnceAndUnknownOnesListAsDialedKeepingTheirValue) {
  // None is for SMS records, which belong to none of the three call lists.
  enum class List { Dialed, Received, Missed, None };
  struct Case {
    const char* name;
    QVariant type;  // invalid: no "type" field
    CallRecordType read;
    QVariant stored;  // what the saved record holds: an unknown type as it came
    List listed;
    const char* picture;
  };
  // For a known type the value read and the value stored agree. Number 7 shows the difference: it
  // reads as Dialed and is listed and drawn that way, but the record written back still holds 7. A
  // record without a type is written back with 0.
  const Case cases[] = {
      {"dialed", 0, CallRecordType::Dialed, 0, List::Dialed, "call-arrow-out"},
      {"missed", 1, CallRecordType::Missed, 1, List::Missed, "call-arrow-missed"},
      {"received", 2, CallRecordType::Received, 2, List::Received, "call-arrow-in"},
      {"toll, kept as toll", 3, CallRecordType::Toll, 3, List::Dialed, "call-arrow-out"},
      {"SMS", 4, CallRecordType::Sms, 4, List::None, "sms_icon_16"},
      {"a number as text", QStringLiteral("1"), CallRecordType::Missed, 1, List::Missed, "call-arrow-missed"},
      {"unknown number", 7, CallRecordType::Dialed, 7, List::Dialed, "call-arrow-out"},
      {"negative number", -1, CallRecordType::Dialed, -1, List::Dialed, "call-arrow-out"},
      {"not a number", QStringLiteral("missed"), CallRecordType::Dialed, QStringLiteral("missed"), List::Dialed,
       "call-arrow-out"},
      {"no type", QVariant(), CallRecordType::Dialed, 0, List::Dialed, "call-arrow-out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The duration is needed for the received row, which without one would be listed as missed.
    QVariantMap record{{"dialog_id", "d"}, {"start_time", "20261110100000"}, {"duration_string", "00:01:00"}};
    // An invalid variant leaves the field out altogether, which is not the same as inserting an
    // empty value.
    if (c.type.isValid()) record.insert("type", c.type);
    const CallListItem item = CallListItem::fromRecord(record);
    EXPECT_EQ(item.type, c.read);
    // The type has a member of its own, and a second copy among the other fields could disagree
    // with it.
    EXPECT_FALSE(item.other.contains("type"));
    // Compared as text, because a number and the same number as text are different QVariant
    // values.
    EXPECT_EQ(item.toRecord().value("type").toString(), c.stored.toString());
    const std::optional<CallListItem> back = CallListItem::fromCbor(item.toCbor());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, c.read);
    EXPECT_EQ(back->toRecord().value("type").toString(), c.stored.toString()) << "kept through the stored list";
    EXPECT_EQ(velto::calllist::typePicture(item.type), QString::fromLatin1(c.picture));
    // Built from the written record, where an unknown type still has its own value, so the row
    // text must reach the same picture from 7 as the item does from Dialed.
    EXPECT_EQ(velto::calllist::rowText(item.toRecord()).picture, QString::fromLatin1(c.picture));

    CallHistory history([] { return kNow; });
    history.updateCallList({item});
    EXPECT_EQ(history.dialedCallList().size(), c.listed == List::Dialed ? 1 : 0);
    EXPECT_EQ(history.receivedCallList().size(), c.listed == List::Received ? 1 : 0);
    EXPECT_EQ(history.missedCallList().size(), c.listed == List::Missed ? 1 : 0);
  }
}
