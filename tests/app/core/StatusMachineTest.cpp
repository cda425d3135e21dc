#include "app/core/presence/StatusMachine.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <deque>

#include "app/core/presence/IdleClock.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/support/FakeNowPlaying.h"
#include "tests/app/support/FakePresenceRequests.h"
#include "tests/app/support/FakeSessionState.h"

namespace velto {
namespace {

using namespace status;

using Sent = FakePresenceRequests::Sent;

const QVariantList kCustom{
    QVariantMap{{"title", "at my desk"}, {"statusNote", "desk"}, {"state", 0}, {"uuid", "U-DESK"}},
    QVariantMap{{"title", "Lunch"}, {"statusNote", "eating"}, {"state", 3}, {"uuid", "U-LUNCH"}},
    QVariantMap{{"title", "Coding"}, {"statusNote", "code"}, {"state", 0}, {"uuid", "U-CODE"}},
    QVariantMap{{"title", "Broken"}, {"statusNote", "x"}, {"state", 5}, {"uuid", "U-BAD"}},
};

// The machine over fake preferences and idle time; presence answers are
// held until the test gives them (answerAll), as the runner's would come.
struct StatusFixture {
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  FakeIdleClock idle;
  FakeSessionState session;
  FakeNowPlaying music;
  FakePresenceRequests requests;
  std::unique_ptr<StatusMachine> machine;

  StatusFixture() {
    StatusMachine::Parts parts;
    parts.settings = &settings;
    parts.idle = &idle;
    parts.session = &session;
    music.track = QStringLiteral("\u266B Song - Band");
    parts.music = &music;
    parts.requests = &requests;
    machine = std::make_unique<StatusMachine>(std::move(parts));
  }
  void answerAll(bool success = true, const QString& error = {}) { requests.answerAll(success, error); }
  void choose(const QString& uuid) {
    machine->changeStatus(machine->indexOf(uuid));
    answerAll();
  }
  QString selectedId() const { return machine->selected() ? machine->selected()->uuid : QString(); }
  QStringList offeredTitles() const {
    QStringList out;
    for (size_t i = 0; i < machine->offered(); ++i) {
      const StatusEntry& e = machine->entries()[i];
      out << (e.isSeparator() ? QStringLiteral("-") : e.title);
    }
    return out;
  }
  std::optional<std::string> pref(const char* key) const { return prefs.value(key); }
};

TEST(StatusEntries, DefaultMenuOrderWithoutIdle) {
  StatusFixture f;
  EXPECT_EQ(f.offeredTitles(), (QStringList{"Available", "Custom\u2026", "-", "iTunes", "-", "Away", "Do Not Disturb",
                                            "Custom\u2026", "-", "Invisible"}));
}

TEST(StatusEntries, UserEntriesSortedWithoutCaseAndOtherStatesLeftOut) {
  StatusFixture f;
  f.machine->rebuild(kCustom);
  EXPECT_EQ(f.offeredTitles(), (QStringList{"Available", "at my desk", "Coding", "Custom\u2026", "-", "iTunes", "-",
                                            "Away", "Lunch", "Do Not Disturb", "Custom\u2026", "-", "Invisible"}));
  EXPECT_EQ(f.machine->entries().back().uuid, kIdleId);
}

TEST(StatusEntries, CustomStatusFromPreferencesText) {
  EXPECT_EQ(customStatusFromText(R"([{"title":"A","state":0,"uuid":"1","statusNote":"n"}])").size(), 1);
  EXPECT_TRUE(customStatusFromText("not json").isEmpty());
  EXPECT_TRUE(customStatusFromText(R"({"title":"A"})").isEmpty());
}

// The automatic rules as steps on the fake idle time and call state: what
// the menu shows and what went to the engine after each tick.
struct AutoStep {
  const char* what;
  qint64 idleSeconds;
  bool call;
  QString selected;
  int dynamic;
  std::optional<Sent> sent;  // none: nothing sent at this tick
  bool idleOffered;
  std::optional<qint64> due;  // secondsUntilDue() after the tick
};

TEST(StatusMachine, AutomaticIdleAwayOnThePhoneAndBack) {
  StatusFixture f;
  f.machine->rebuild(kCustom);
  f.choose("U-DESK");
  ASSERT_EQ(f.requests.sent.back(), (Sent{kAvailable, "desk"}));
  const AutoStep steps[] = {
      // Due: the idle limit's rest while none applies; every tick while idle
      // or away by itself; nothing during a call.
      {"input a moment ago", 5, false, "U-DESK", StatusMachine::None, std::nullopt, false, 595},
      {"nine minutes", 540, false, "U-DESK", StatusMachine::None, std::nullopt, false, 60},
      {"ten minutes: idle with the desk note", 600, false, kIdleId, StatusMachine::Idle, Sent{kIdle, "desk"}, true, 0},
      {"still idle", 900, false, kIdleId, StatusMachine::Idle, std::nullopt, true, 0},
      {"thirty minutes: away, idle withdrawn", 1800, false, kAwayId, StatusMachine::AutoAway, Sent{kAway, ""}, false,
       0},
      {"input again: the desk entry back", 0, false, "U-DESK", StatusMachine::None, Sent{kAvailable, "desk"}, false,
       600},
      {"a call: on the phone, menu kept", 0, true, "U-DESK", StatusMachine::OnThePhone, Sent{kOnThePhone, "desk"},
       false, std::nullopt},
      {"idle during the call changes nothing", 700, true, "U-DESK", StatusMachine::OnThePhone, std::nullopt, false,
       std::nullopt},
      {"call ended: the entry again", 0, false, "U-DESK", StatusMachine::None, Sent{kAvailable, "desk"}, false, 600},
  };
  for (const AutoStep& step : steps) {
    SCOPED_TRACE(step.what);
    f.idle.seconds = step.idleSeconds;
    f.session.callActive = step.call;
    const size_t before = f.requests.sent.size();
    f.machine->tick();
    f.answerAll();
    EXPECT_EQ(f.selectedId(), step.selected);
    EXPECT_EQ(f.machine->dynamicState(), step.dynamic);
    if (step.sent) {
      ASSERT_EQ(f.requests.sent.size(), before + 1);
      EXPECT_EQ(f.requests.sent.back(), *step.sent);
    } else {
      EXPECT_EQ(f.requests.sent.size(), before);
    }
    EXPECT_EQ(f.machine->offered() == f.machine->entries().size(), step.idleOffered);
    EXPECT_EQ(f.machine->secondsUntilDue(), step.due);
  }
  // The timer never writes the saved keys.
  EXPECT_EQ(f.pref("savedState"), "U-DESK");
}

TEST(StatusMachine, AwayChosenByHandStaysAway) {
  StatusFixture f;
  f.choose(kAwayId);
  f.requests.sent.clear();
  for (qint64 idle : {600, 1800, 0}) {
    f.idle.seconds = idle;
    f.machine->tick();
  }
  f.session.callActive = true;
  f.machine->tick();
  EXPECT_EQ(f.selectedId(), kAwayId);
  EXPECT_TRUE(f.requests.sent.empty());
  // No rule can apply to it: nothing is due.
  EXPECT_EQ(f.machine->secondsUntilDue(), std::nullopt);
}

// When the next tick may act by itself, by the state the machine reads.
TEST(StatusMachine, SecondsUntilDueFollowsTheLimitsThatCanApply) {
  struct Case {
    const char* what;
    bool loggedIn;
    bool call;
    bool showIdle;
    bool autoAway;
    std::optional<qint64> idle;
    std::optional<qint64> due;
  };
  const Case cases[] = {
      {"the idle limit first", true, false, true, true, 100, 500},
      {"the idle limit reached", true, false, true, true, 700, 0},
      {"no idle status: the away limit", true, false, false, true, 100, 1700},
      {"neither limit on", true, false, false, false, 100, std::nullopt},
      {"a call: on the phone now", true, true, true, true, 100, 0},
      {"no idle source: the whole limit", true, false, true, true, std::nullopt, 600},
      {"logged out", false, false, true, true, 700, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatusFixture f;
    f.session.loggedIn = c.loggedIn;
    f.session.callActive = c.call;
    f.prefs.setBool("showIdleStatus", c.showIdle);
    f.prefs.setBool("autoAwayStatus", c.autoAway);
    f.idle.seconds = c.idle;
    EXPECT_EQ(f.machine->secondsUntilDue(), c.due);
  }
  // Shorter minutes (a test's) say so: the window's timer is set again.
  StatusFixture f;
  QSignalSpy changed(f.machine.get(), &StatusMachine::rulesChanged);
  f.idle.seconds = 1;
  f.machine->setSecondsPerMinute(1);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(f.machine->secondsUntilDue(), std::optional<qint64>(9));
}

// With a clock that tells input as it comes, idle or away by itself waits
// for that input (or the away limit while idle) instead of every tick; the
// input makes the next tick bring the user back.
TEST(StatusMachine, AClockThatTellsInputSparesTheLookWhileIdleOrAway) {
  StatusFixture f;
  f.idle.tellsInput = true;
  QSignalSpy rules(f.machine.get(), &StatusMachine::rulesChanged);
  f.idle.seconds = 600;
  f.machine->tick();
  f.answerAll();
  ASSERT_EQ(f.machine->dynamicState(), StatusMachine::Idle);
  EXPECT_EQ(f.machine->secondsUntilDue(), std::optional<qint64>(1200));  // the away limit
  EXPECT_EQ(f.idle.watchedBelow, std::optional<qint64>(600));            // back below the idle limit
  f.idle.seconds = 1800;
  f.machine->tick();
  f.answerAll();
  ASSERT_EQ(f.machine->dynamicState(), StatusMachine::AutoAway);
  EXPECT_EQ(f.selectedId(), kAwayId);
  EXPECT_EQ(f.machine->secondsUntilDue(), std::nullopt);
  EXPECT_EQ(f.idle.watchedBelow, std::optional<qint64>(1800));
  ASSERT_EQ(rules.count(), 0);
  // Input: told, and the next tick acts.
  f.idle.setSeconds(0);
  EXPECT_EQ(rules.count(), 1);
  EXPECT_EQ(f.machine->secondsUntilDue(), std::optional<qint64>(0));
  // No new watch while the user is back: it would be told at once, again and again.
  EXPECT_EQ(f.idle.watchedBelow, std::nullopt);
  f.machine->tick();
  f.answerAll();
  EXPECT_EQ(f.machine->dynamicState(), StatusMachine::None);
  EXPECT_EQ(f.selectedId(), kAvailableId);
  // Input that came before the watch was set: seen when it is read after.
  f.idle.seconds = 1800;
  f.machine->tick();
  f.answerAll();
  ASSERT_EQ(f.machine->dynamicState(), StatusMachine::AutoAway);
  f.idle.seconds = 3;
  EXPECT_EQ(f.machine->secondsUntilDue(), std::optional<qint64>(0));
  // A clock that cannot tell: every tick, as before.
  f.idle.tellsInput = false;
  f.idle.seconds = 1800;
  EXPECT_EQ(f.machine->secondsUntilDue(), std::optional<qint64>(0));
  // The automatic status's settings may change what is due, and say so.
  f.idle.tellsInput = true;
  const int before = rules.count();
  f.settings.setBool("autoAwayStatus", false);
  EXPECT_EQ(rules.count(), before + 1);
  EXPECT_EQ(f.machine->secondsUntilDue(), std::optional<qint64>(0));  // rule e: away off brings the user back
}

TEST(StatusMachine, NothingWhileLoggedOutOrWithoutIdleSource) {
  StatusFixture f;
  f.session.loggedIn = false;
  f.idle.seconds = 4000;
  f.machine->tick();
  EXPECT_TRUE(f.requests.sent.empty());
  f.session.loggedIn = true;
  f.idle.seconds = std::nullopt;  // no idle source (Wayland)
  f.machine->tick();
  EXPECT_TRUE(f.requests.sent.empty());
  EXPECT_EQ(f.selectedId(), kAvailableId);
}

TEST(StatusMachine, CustomSheetCancelledKeepsTheChoiceAndAcceptedStoresAnEmptyNote) {
  StatusFixture f;
  f.choose(kDndId);
  EXPECT_EQ(f.requests.dnd.back(), (std::pair<bool, unsigned>{true, 0}));
  QSignalSpy sheet(f.machine.get(), &StatusMachine::customSheetRequested);
  const size_t sentBefore = f.requests.sent.size();
  f.machine->changeStatus(f.machine->indexOf(kAwayCustomId));
  ASSERT_EQ(sheet.count(), 1);
  EXPECT_TRUE(sheet.first().at(0).toBool());
  EXPECT_EQ(f.selectedId(), kDndId);  // cancelled: nothing else happens
  EXPECT_EQ(f.requests.sent.size(), sentBefore);
  f.machine->acceptCustomStatus(false, QString());
  f.answerAll();
  EXPECT_EQ(f.requests.sent.back(), (Sent{kAvailable, ""}));
  EXPECT_EQ(f.selectedId(), kAvailableCustomId);
  EXPECT_EQ(f.pref("savedState"), "AVAILABLE CUSTOM");
  EXPECT_EQ(f.pref("savedNote"), "");
  EXPECT_EQ(f.requests.dnd.back(), (std::pair<bool, unsigned>{false, 0}));
  // An ordinary entry with an empty note removes the saved note.
  f.choose(kAvailableId);
  EXPECT_FALSE(f.pref("savedNote").has_value());
  EXPECT_EQ(f.pref("savedXmppState"), "1");
}

TEST(StatusMachine, RefusedPresenceReturnsTheMenuAndSaysWhy) {
  StatusFixture f;
  f.choose(kAvailableId);
  QSignalSpy failed(f.machine.get(), &StatusMachine::presenceFailed);
  f.machine->changeStatus(f.machine->indexOf(kAwayId));
  EXPECT_EQ(f.selectedId(), kAwayId);  // shown at once
  f.answerAll(false, "not connected");
  EXPECT_EQ(f.selectedId(), kAvailableId);
  EXPECT_EQ(f.machine->statusIndex(), f.machine->indexOf(kAvailableId));
  // The engine keeps a refused state for its next connection: the one in
  // force goes after it.
  ASSERT_GE(f.requests.sent.size(), 2u);
  EXPECT_EQ(f.requests.sent[f.requests.sent.size() - 2], (Sent{kAway, ""}));
  EXPECT_EQ(f.requests.sent.back(), (Sent{kAvailable, ""}));
  ASSERT_EQ(failed.count(), 1);
  EXPECT_EQ(failed.first().first().toString(), "not connected");
  EXPECT_EQ(f.pref("savedState"), "AVAILABLE");
  EXPECT_EQ(f.pref("savedXmppState"), "1");
}

TEST(StatusMachine, RefusedAutomaticIdleReturnsTheEntryInForce) {
  StatusFixture f;
  f.choose(kAvailableId);
  f.idle.seconds = 600;
  f.machine->tick();
  EXPECT_EQ(f.selectedId(), kIdleId);
  f.answerAll(false, "not connected");
  EXPECT_EQ(f.selectedId(), kAvailableId);
  EXPECT_EQ(f.machine->dynamicState(), StatusMachine::None);
  EXPECT_LT(f.machine->offered(), f.machine->entries().size());
}

// Do-not-disturb goes to the second account's agent too while the session
// names one, on the menu's entry and on a custom status alike.
TEST(StatusMachine, DoNotDisturbReachesTheSecondAgentOnlyWithASecondAccount) {
  using Dnd = std::vector<std::pair<bool, unsigned>>;
  const struct {
    const char* name;
    std::optional<SecondaryAccount> secondary;
    Dnd onChoice;
    Dnd onCustom;
  } cases[] = {
      {"none", std::nullopt, {{true, 0}}, {{false, 0}}},
      {"named", SecondaryAccount{"bob", "sip.example.net"}, {{true, 0}, {true, 1}}, {{false, 0}, {false, 1}}},
      {"no user name", SecondaryAccount{"", "sip.example.net"}, {{true, 0}}, {{false, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusFixture f;
    f.session.secondary = c.secondary;
    f.choose(kDndId);
    EXPECT_EQ(f.requests.dnd, c.onChoice);
    f.requests.dnd.clear();
    f.machine->acceptCustomStatus(false, QStringLiteral("back"));
    f.answerAll();
    EXPECT_EQ(f.requests.dnd, c.onCustom);
  }
}

TEST(StatusMachine, RestoreSendsOnlyWhatTheAgentDidNotStartWith) {
  {
    StatusFixture f;
    f.prefs.setValue("savedState", "iTUNES");
    f.prefs.setInteger("savedXmppState", 1);
    f.machine->restoreSavedStatus();
    EXPECT_EQ(f.selectedId(), kMusicId);
    ASSERT_EQ(f.requests.sent.size(), 1u);
    EXPECT_EQ(f.requests.sent.back(), (Sent{kAvailable, "\u266B Song - Band"}));
  }
  {
    StatusFixture f;
    f.prefs.setValue("savedState", "AWAY CUSTOM");
    f.prefs.setInteger("savedXmppState", 3);
    f.prefs.setValue("savedNote", "back soon");
    f.machine->restoreSavedStatus();
    EXPECT_EQ(f.selectedId(), kAwayCustomId);
    EXPECT_TRUE(f.requests.sent.empty());
    ASSERT_FALSE(f.requests.dnd.empty());
    EXPECT_FALSE(f.requests.dnd.back().first);
  }
}

TEST(StatusMachine, DeletedUserEntryFallsBackToItsGroupsDefault) {
  StatusFixture f;
  f.machine->rebuild(kCustom);
  f.choose("U-LUNCH");
  QVariantList without = kCustom;
  without.removeAt(1);
  f.machine->customStatusChanged(without);
  f.answerAll();
  EXPECT_EQ(f.selectedId(), kAwayId);
  EXPECT_EQ(f.requests.sent.back(), (Sent{kAway, ""}));
  EXPECT_EQ(f.pref("savedState"), "AWAY");
}

TEST(StatusMachine, ChoiceDuringACallStaysOnThePhone) {
  StatusFixture f;
  f.session.callActive = true;
  f.machine->tick();
  f.answerAll();
  ASSERT_EQ(f.machine->dynamicState(), StatusMachine::OnThePhone);
  f.machine->rebuild(kCustom);
  f.choose("U-CODE");
  EXPECT_EQ(f.requests.sent.back(), (Sent{kOnThePhone, "code"}));
  EXPECT_EQ(f.pref("savedXmppState"), "1");
}

}  // namespace
}  // namespace velto
