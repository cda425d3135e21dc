// The session's lifecycle over the fake facade and a test clock: the login
// data chain and its order, failures that keep the stored data, the refresh
// timers (and their end with the session), the session end that deletes the
// login's windows so that the next user sees nothing of the first, the
// session's requests, default avatars and safe file names.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/services/CallRatesCache.h"
#include "app/core/session/ContactDisplayProxy.h"
#include "tests/app/core/SessionCoreFixture.h"

namespace velto {
namespace {

using korvane::Value;
using test::processEventsUntil;
using test::SessionCore;

// The filter for webOrder(). An operation missing here drops out of the recorded order without a
// word, so a new step of the login chain has to be added to this list as well as to kLoginChain,
// or the comparison can't notice it.
const std::vector<std::string> kWebOperations = {
    "downloadWebLinks",   "downloadProfile",  "downloadBalance",           "downloadCallInNumbers",
    "downloadAlerts",     "getIsUserActive",  "downloadCallList",          "downloadBlockedCallerList",
    "downloadSmsHistory", "setLanguage",      "downloadWhitePagesWithSearch"};

// The web operations the facade saw, in order.
std::vector<std::string> webOrder(const test::FakeEngineFacade& facade) {
  std::vector<std::string> out;
  for (const std::string& op : facade.order()) {
    if (std::find(kWebOperations.begin(), kWebOperations.end(), op) != kWebOperations.end()) out.push_back(op);
  }
  return out;
}

// Compared as a whole with webOrder(), so a step that is missing, doubled or out of place fails
// the test.
const std::vector<std::string> kLoginChain = {
    "setLanguage",      "downloadWebLinks", "downloadProfile",           "downloadBalance",
    "downloadCallInNumbers", "downloadAlerts", "getIsUserActive", "downloadCallList",
    "downloadBlockedCallerList", "downloadSmsHistory"};

// An accepted answer with a list of one entry. The same shape serves for the list's download and
// for the answer to addBlockedCaller, which brings the changed list back with it.
Value blocked(const char* name) {
  return Value::Dict{{"response_err", 0}, {"response_msg", ""},
                     {"list", Value::List{Value::Dict{{"velto_name", name}}}}};
}

TEST(LoginDataChain, SlotZeroRegistrationRunsTheChainInOrder) {
  SessionCore c;
  c.logIn("alice");
  c.facade->reply("downloadBalance", Value::Dict{{"response_err", 0}, {"response_msg", ""}, {"balance_string", "$4.20"}});
  c.facade->reply("getIsUserActive", Value::Dict{{"response_err", 0}, {"response_msg", ""}, {"isActive", true}});
  c.facade->reply("downloadBlockedCallerList", blocked("mallory"));
  QSignalSpy complete(c.retrieval.get(), &LoginDataRetrieval::loginDownloadComplete);
  // The test calls nothing on retrieval itself. The fixture connects primarySipRegistered to
  // startDataRetrieval() with the one language "en", so this event for slot 0 has to travel
  // through the agents to start the chain. The spy above must exist before that.
  c.post(5, 0);
  ASSERT_TRUE(processEventsUntil([&] { return complete.count() == 1; }));
  EXPECT_EQ(webOrder(*c.facade), kLoginChain);
  EXPECT_EQ(c.facade->arguments("setLanguage")[0]["language"], Value("en"));
  // The two requests name the same user by different domains: the profile takes the XMPP one, the
  // plan status the SIP one. The fixture sets the domains apart so that a mix-up shows here.
  EXPECT_EQ(c.facade->arguments("downloadProfile")[0]["jid"], Value("alice@velto.test"));
  EXPECT_EQ(c.facade->arguments("getIsUserActive")[0]["userId"], Value("alice@sip.velto.test"));
  EXPECT_EQ(c.session->balance(), QStringLiteral("$4.20"));
  EXPECT_TRUE(c.session->ztlStatus());
  ASSERT_EQ(c.session->blockedCallers().size(), 1);
  EXPECT_TRUE(c.session->downloadedContacts());
  // The refresh timers run from their first requests on.
  EXPECT_EQ(c.retrieval->timerDueMs(LoginDataRetrieval::QuickUpdate), LoginDataRetrieval::kQuickUpdateMs);
  // The manual clock has not been moved in this test, so a due time is equal to the bare interval.
  EXPECT_EQ(c.retrieval->timerDueMs(LoginDataRetrieval::Update), LoginDataRetrieval::kUpdateMs);
  EXPECT_EQ(c.retrieval->timerDueMs(LoginDataRetrieval::AfterCall), LoginDataRetrieval::kHourlyMs);
  EXPECT_EQ(c.retrieval->timerDueMs(LoginDataRetrieval::AfterSms), LoginDataRetrieval::kHourlyMs);
}

// Upper and lower case don't matter on the way in, but the result has the service's own spelling:
// "zh_tw" becomes "zh_TW". A language's name can be given in place of its code, as "German" for
// "de". What isn't recognized gives no value instead of a default language.
TEST(LoginDataChain, ServiceLanguages) {
  EXPECT_EQ(LoginDataRetrieval::serviceLanguage("EN"), QStringLiteral("en"));
  EXPECT_EQ(LoginDataRetrieval::serviceLanguage("German"), QStringLiteral("de"));
  EXPECT_EQ(LoginDataRetrieval::serviceLanguage("zh_tw"), QStringLiteral("zh_TW"));
  EXPECT_EQ(LoginDataRetrieval::serviceLanguage("pt"), QStringLiteral("pt"));
  EXPECT_EQ(LoginDataRetrieval::serviceLanguage("Portuguese"), std::nullopt);
}

// Every step failing: the chain still walks to its end, one failure text per
// step with an error code, the plan status NO; and a failed blocked-caller
// download keeps the stored list (it used to store an empty one).
TEST(LoginDataChain, FailuresGoOnAndKeepTheStoredData) {
  SessionCore c;
  c.logIn("alice");
  c.session->updateBlockedCallers({QVariantMap{{"velto_name", "mallory"}}});
  // Set to true first, so that the false at the end can come from nowhere but the failed plan
  // status request. The stored blocked caller above serves the same way: a list that was empty
  // from the start could not show that it was kept.
  c.session->updateZTLStatus(true);
  const Value refused = Value::Dict{{"response_err", 9}, {"response_msg", "Simulated refusal"}};
  for (const char* op : {"downloadWebLinks", "downloadBalance", "downloadCallInNumbers", "downloadAlerts",
                         "getIsUserActive", "downloadCallList", "downloadBlockedCallerList"}) {
    c.facade->reply(op, refused);
  }
  c.facade->reply("downloadSmsHistory", Value());  // no usable answer
  QSignalSpy failures(c.retrieval.get(), &LoginDataRetrieval::stepFailed);
  QSignalSpy complete(c.retrieval.get(), &LoginDataRetrieval::loginDownloadComplete);
  // No service language belongs to this name, so setLanguage is left out and the chain begins with
  // the web links.
  c.retrieval->startDataRetrieval(QStringList{QStringLiteral("Klingon")});
  ASSERT_TRUE(processEventsUntil([&] { return complete.count() == 1; }));
  EXPECT_EQ(c.facade->calls("setLanguage"), 0);
  // Seven refused steps and the SMS history make eight. The profile is not among them, since no
  // failing reply was set for it, and the skipped language doesn't count as a failure either.
  ASSERT_EQ(failures.count(), 8);
  // The failures are in the order of the chain, so index 0 is the web links and index 7 the SMS
  // history. The refused step gives its code and the service's text; the step without a usable
  // answer has neither, which leaves "(null)" and nothing after the two blanks.
  EXPECT_EQ(failures[0][0].toString(), "Failed to download web links, err = 9.  Simulated refusal");
  EXPECT_EQ(failures[7][0].toString(), "Failed to download sms history, err = (null).  ");
  EXPECT_FALSE(c.session->ztlStatus());
  ASSERT_EQ(c.session->blockedCallers().size(), 1);
  EXPECT_EQ(c.session->blockedCallers()[0].value("velto_name"), "mallory");
}

TEST(LoginDataChain, TheNewestCallDateGoesWithTheRequest) {
  SessionCore c;
  c.logIn("alice");
  // Built from the system's time in UTC, not from the test's manual clock, which knows nothing of
  // calendar dates.
  const QString anHourAgo =
      QDateTime::currentDateTimeUtc().addSecs(-3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  c.session->updateCallList({QVariantMap{{"dialog_id", "d1"},
                                         {"type", 1},
                                         {"start_time", anHourAgo},
                                         {"duration_string", "00:01:00"},
                                         {"remote_number", "+15550100"}}});
  const QDateTime newest = c.session->mostRecentCallListDate();
  // Proves that start_time was understood. With an invalid date the comparison of seconds below
  // would say nothing about the request.
  ASSERT_TRUE(newest.isValid());
  c.retrieval->continueLoginDataRetrieval(13);
  ASSERT_TRUE(c.waitForCalls("downloadCallList", 1));
  EXPECT_EQ(c.facade->arguments("downloadCallList")[0]["after"],
            Value(static_cast<int64_t>(newest.toSecsSinceEpoch())));
}

TEST(LoginDataChain, ResultsOfAnEndedSessionEndTheChain) {
  SessionCore c;
  c.logIn("alice");
  // Keeps alice's request open inside the facade, so that its answer can be let go after bob has
  // logged in.
  c.facade->hold("downloadBalance");
  c.retrieval->continueLoginDataRetrieval(15);
  ASSERT_TRUE(c.waitForCalls("downloadBalance", 1));
  c.session->setClientStatus(velto::ClientStatus::Offline);
  c.core->endSession();
  c.logIn("bob");
  c.facade->release("downloadBalance");
  // Needed before the two checks: settle() queues behind the released request on the one worker,
  // so once it returns, the late answer has been handled or dropped. Without it a count of 0 could
  // just mean that the answer had not come yet.
  ASSERT_TRUE(c.settle());
  // The plan status comes after the balance in the chain, so a request for it would show that the
  // old chain went on in bob's session.
  EXPECT_EQ(c.facade->calls("getIsUserActive"), 0);
  EXPECT_TRUE(c.session->balance().value_or(QString()).isEmpty());
}

TEST(RefreshTimers, FireOnTheClockAndStopAtSessionEnd) {
  SessionCore c;
  c.logIn("alice");
  c.retrieval->continueLoginDataRetrieval(15);  // arms the 900-s timer
  ASSERT_TRUE(c.settle());
  // The step entered above has already downloaded the balance, so the timer's own download is
  // counted from this number on.
  const int balances = c.facade->calls("downloadBalance");
  c.clock.advanceMs(LoginDataRetrieval::kQuickUpdateMs - 1);
  // The manual clock moves without real time passing, so the timers are polled by hand after each
  // step of the clock. One millisecond before the due time nothing may happen; the next
  // millisecond brings the download.
  c.retrieval->pollTimers();
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.facade->calls("downloadBalance"), balances);
  c.clock.advanceMs(1);
  c.retrieval->pollTimers();
  ASSERT_TRUE(c.waitForCalls("downloadBalance", balances + 1));
  ASSERT_TRUE(c.settle());

  // Two calls ending 3 s apart: one refresh, 5 s after the second.
  c.retrieval->startAfterCallRetrieval();
  c.clock.advanceMs(3000);
  c.retrieval->startAfterCallRetrieval();
  c.clock.advanceMs(4999);
  c.retrieval->pollTimers();
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.facade->calls("downloadCallList"), 0);
  c.clock.advanceMs(1);
  c.retrieval->pollTimers();
  ASSERT_TRUE(c.waitForCalls("downloadCallList", 1));
  ASSERT_TRUE(c.settle());
  // The call-history download armed the hourly refresh.
  EXPECT_EQ(c.retrieval->timerDueMs(LoginDataRetrieval::AfterCall),
            c.clock.nowMs() + LoginDataRetrieval::kHourlyMs);

  // Makes sure the SMS timer is armed when the session ends; otherwise its check in the loop below
  // could pass because nothing had started it.
  c.retrieval->StartAterSMSRetrieval();
  c.session->setClientStatus(velto::ClientStatus::Offline);
  c.core->endSession();
  for (auto t : {LoginDataRetrieval::QuickUpdate, LoginDataRetrieval::Update, LoginDataRetrieval::AfterCall,
                 LoginDataRetrieval::AfterSms}) {
    EXPECT_FALSE(c.retrieval->isTimerArmed(t));
  }
  // Counts the facade's operations of whatever kind, so that a request from a timer not thought of
  // here is noticed as well.
  const int before = static_cast<int>(c.facade->order().size());
  // Twice the Update interval: a timer of that length that had survived the session's end would be
  // long overdue at the poll.
  c.clock.advanceMs(LoginDataRetrieval::kUpdateMs * 2);
  c.retrieval->pollTimers();
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(static_cast<int>(c.facade->order().size()), before);
}

TEST(RefreshTimers, TheMainThreadWakesOnlyAtTheSoonestDueTime) {
  SessionCore c;
  c.logIn("alice");
  // No armed timer gives no wake-up time at all, which is different from 0, the value for a timer
  // that is already due.
  EXPECT_FALSE(c.retrieval->wakeInMs());
  c.retrieval->continueLoginDataRetrieval(15);  // arms the 900-s timer
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.retrieval->wakeInMs(), std::optional<int>(int(LoginDataRetrieval::kQuickUpdateMs)));
  // A call ends 100 s later: the wake-up moves to its refresh, 5 s on.
  c.clock.advanceMs(100'000);
  c.retrieval->startAfterCallRetrieval();
  // After 100 s the quick refresh still has 900 - 100 = 800 s to go, while the call's refresh is
  // due in 5 s; the smaller one decides.
  EXPECT_EQ(c.retrieval->wakeInMs(), std::optional<int>(int(LoginDataRetrieval::kSoonMs)));
  c.clock.advanceMs(LoginDataRetrieval::kSoonMs);
  c.retrieval->pollTimers();
  ASSERT_TRUE(c.waitForCalls("downloadCallList", 1));
  ASSERT_TRUE(c.settle());
  // That refresh re-armed the 900-s timer and the hourly one: the soonest is 900 s away.
  EXPECT_EQ(c.retrieval->wakeInMs(), std::optional<int>(int(LoginDataRetrieval::kQuickUpdateMs)));

  // The wake-up itself fires the timers: one already due wakes at once.
  const int balances = c.facade->calls("downloadBalance");
  // Brings the quick refresh exactly to its due time without polling, so it is still waiting to
  // fire when the SMS timer is armed on the next line.
  c.clock.advanceMs(LoginDataRetrieval::kQuickUpdateMs);
  c.retrieval->StartAterSMSRetrieval();
  // The overdue timer wins over the SMS refresh 5 s away.
  EXPECT_EQ(c.retrieval->wakeInMs(), std::optional<int>(0));
  // There is no pollTimers() here on purpose. The wait runs the event loop, and the wake-up of 0
  // ms has to fire the refresh from there.
  ASSERT_TRUE(c.waitForCalls("downloadBalance", balances + 1));
  ASSERT_TRUE(c.settle());
  // The clock has stood still while the event loop ran, so the SMS refresh still has its full 5 s.
  // The quick refresh is armed anew for 900 s and the hourly one has 3600 - 900 = 2700 s left,
  // which makes the SMS timer the soonest.
  EXPECT_EQ(c.retrieval->wakeInMs(), std::optional<int>(int(LoginDataRetrieval::kSoonMs)));

  c.retrieval->stopTimers();
  EXPECT_FALSE(c.retrieval->wakeInMs());
}

TEST(Session, BeginSessionSetsUpAndStartsTheAgents) {
  SessionCore c;
  c.logIn("alice");
  // A sound inside a sound set is relative to the sounds folder. The fixture's folder is
  // "/res/Sounds", which gives the full path expected below.
  c.prefs.setValue("ring_sound", "Default.veltoSoundSet/Ring.wav");
  c.prefs.setValue("autoAnswer", "1");
  c.prefs.setValue("contactsSelectedItem", "3");
  // Left over from an earlier session, like the selected contact above; both have to be gone after
  // the begin.
  c.session->setCallID(QStringLiteral("old-call"));
  QSignalSpy began(c.core.get(), &VeltoCore::sessionBegan);
  // The log-in sound comes once the session's windows are up.
  QStringList soundsAtBegin{QStringLiteral("none yet")};
  // The list starts with a dummy entry, so finding it empty later proves two things: this slot has
  // run, and no sound had been played by then.
  QObject::connect(c.core.get(), &VeltoCore::sessionBegan, [&] { soundsAtBegin = c.sounds.played; });
  c.core->beginSession();
  EXPECT_EQ(began.count(), 1);
  EXPECT_TRUE(soundsAtBegin.isEmpty());
  EXPECT_EQ(c.sounds.played, QStringList{QStringLiteral("login_sound")});
  // On the engine settings' lane, never on the main thread.
  ASSERT_TRUE(c.facade->waitForCalls("setAutoAnswer", 1));
  // The wait above was for setAutoAnswer, yet the ring sound is read here without a wait of its
  // own. That relies on beginSession() sending the ring sound first.
  EXPECT_EQ(c.facade->arguments("setPropertyValue")[0]["key"], Value("audio::event::ringing"));
  EXPECT_EQ(c.facade->arguments("setPropertyValue")[0]["value"],
            Value("/res/Sounds/Default.veltoSoundSet/Ring.wav"));
  EXPECT_EQ(c.facade->arguments("setAutoAnswer")[0]["on"], Value(true));
  // The facade notes the thread of each call; asked for this thread's calls, it must name neither
  // setting.
  const std::vector<std::string> onMain = c.facade->orderOn(std::this_thread::get_id());
  for (const char* op : {"setPropertyValue", "setAutoAnswer"})
    EXPECT_EQ(std::count(onMain.begin(), onMain.end(), op), 0) << op << " blocked the main thread";
  EXPECT_FALSE(c.prefs.value("contactsSelectedItem").has_value());
  EXPECT_FALSE(c.session->callID().has_value());
  EXPECT_TRUE(c.agents->AreUserAgentsStarting());
  ASSERT_TRUE(c.waitForCalls("startSipUserAgent", 1));
  ASSERT_TRUE(c.waitForCalls("startXmppUserAgent", 1));
  // A ring sound with a folder goes as it is.
  c.prefs.setValue("ring_sound", "/usr/share/sounds/ring.wav");
  c.core->beginSession();
  // The facade's counts go on across sessions, so the second begin is call number 2 and its
  // arguments are at index 1.
  ASSERT_TRUE(c.facade->waitForCalls("setPropertyValue", 2));
  EXPECT_EQ(c.facade->arguments("setPropertyValue").at(1)["value"], Value("/usr/share/sounds/ring.wav"));
}

// The session end deletes the login's windows and everything of the user;
// a second user in the same process finds nothing of the first.
TEST(Session, EndDeletesTheWindowsAndTheNextUserSeesNothing) {
  SessionCore c;
  c.logIn("alice");
  c.core->beginSession();
  ASSERT_NE(c.core->sessionWindows(), nullptr);
  // A QPointer turns null when its object is destroyed, which is how the test sees the deletion.
  // The objects have no parent, so after registering them the test leaves it to the session's end
  // to delete them.
  QPointer<QObject> mainWindow = new QObject;
  QPointer<QObject> chatWindow = new QObject;
  c.core->sessionWindows()->registerWindow(mainWindow);
  c.core->sessionWindows()->registerWindow(chatWindow);
  delete chatWindow.data();  // closed by the user before
  // A window that was closed earlier drops out of the count by itself, and the session's end must
  // cope with its being gone.
  EXPECT_EQ(c.core->sessionWindows()->count(), 1);
  c.session->updateBalance(QStringLiteral("$9.99"));
  c.session->updateBlockedCallers({QVariantMap{{"velto_name", "mallory"}}});
  // Lets the requests started by beginSession() pass through the one worker before the alerts are
  // held, so that what is held next is the chain's download.
  ASSERT_TRUE(c.settle());

  // A slow download of alice's still on its way.
  c.facade->hold("downloadAlerts");
  c.retrieval->continueLoginDataRetrieval(12);
  ASSERT_TRUE(c.waitForCalls("downloadAlerts", 1));

  c.session->setClientStatus(velto::ClientStatus::Stopping);  // logging out
  QSignalSpy ended(c.core.get(), &VeltoCore::sessionEnded);
  c.core->endSession();
  EXPECT_EQ(ended.count(), 1);
  EXPECT_TRUE(mainWindow.isNull());
  EXPECT_EQ(c.core->sessionWindows(), nullptr);
  // The end while logging out drops the user data. Compare the test that ends the session while
  // quitting, where they stay.
  EXPECT_FALSE(c.session->hasUserData());

  c.session->setClientStatus(velto::ClientStatus::Offline);
  c.logIn("bob");
  c.core->beginSession();
  c.facade->reply("downloadAlerts",
                  Value::Dict{{"response_err", 0}, {"response_msg", ""},
                              {"alerts", Value::List{Value::Dict{{"md5", "alice-alert"}}}}});
  // From here on alice's answer can land, with bob logged in and his session begun. The checks
  // come after settle(), when the answer has been either taken or dropped.
  c.facade->release("downloadAlerts");
  ASSERT_TRUE(c.settle());
  EXPECT_TRUE(c.session->balance().value_or(QString()).isEmpty());
  EXPECT_TRUE(c.session->blockedCallers().isEmpty());
  EXPECT_TRUE(c.session->alerts().isEmpty());
  // Bob's session has a window list of its own, made at its begin; after alice's end there was
  // none.
  EXPECT_EQ(c.core->sessionWindows()->count(), 0);
  // Alice's stalled chain ended there: nothing after her alerts was asked.
  EXPECT_EQ(c.facade->calls("downloadCallList"), 0);
}

// The contact-list filter lives across sessions in "contactsDisplayMode":
// read at the begin (an absent key keeps the filter as it is), written at
// the end.
TEST(Session, TheContactFilterIsReadAtTheBeginAndWrittenAtTheEnd) {
  SessionCore c;
  ContactDisplayProxy& display = c.session->displayModel();
  // Set before the login and with no stored key, so the value has to survive the begin unchanged.
  // Available is 1 and Away is 2, hence the 3 below.
  display.setDisplayMode(ContactsDisplayMode::Available | ContactsDisplayMode::Away);
  c.logIn("alice");
  ASSERT_FALSE(c.prefs.value("contactsDisplayMode").has_value());
  c.core->beginSession();
  EXPECT_EQ(display.displayMode(), 3);
  display.setDisplayMode(ContactsDisplayMode::Available | ContactsDisplayMode::OfflineSms);
  c.session->setClientStatus(velto::ClientStatus::Stopping);
  c.core->endSession();
  // Available is 1 and OfflineSms is 4, which makes 5. The value written is the filter as it
  // stands at the end of the session, not the 3 it began with.
  EXPECT_EQ(c.prefs.integerValue("contactsDisplayMode"), 5);

  // Changed between sessions (another copy of the program, by hand): the
  // next begin takes the stored value.
  display.setDisplayMode(ContactsDisplayMode::All);
  // Differs from the 5 written at the last end, so the check after the begin passes if the key is
  // really read again.
  c.prefs.setInteger("contactsDisplayMode", 2);
  c.session->setClientStatus(velto::ClientStatus::Offline);
  c.logIn("alice");
  c.core->beginSession();
  EXPECT_EQ(display.displayMode(), ContactsDisplayMode::Away);
  display.setDisplayMode(0);
  c.session->setClientStatus(velto::ClientStatus::Stopping);
  c.core->endSession();
  // An empty filter is a value like others and has to be written. The default of -1 tells a stored
  // 0 from a key that is missing.
  EXPECT_EQ(c.prefs.integerValue("contactsDisplayMode", -1), 0);
}

TEST(Session, EndWhileQuittingKeepsTheUserData) {
  SessionCore c;
  c.logIn("alice");
  c.core->beginSession();
  // The client status decides what endSession() does with the user data: Stopping drops them in
  // the tests above, Quitting leaves them in place. The status therefore has to be set before the
  // call.
  c.session->setClientStatus(velto::ClientStatus::Quitting);
  c.core->endSession();
  EXPECT_TRUE(c.session->hasUserData());
}

TEST(SessionRequests, ARateFailureCompletes) {
  SessionCore c;
  c.logIn("alice");
  QObject window;
  std::optional<SessionRequests::WebAnswer> answer;
  c.facade->reply("downloadCallOutRates", Value::Dict{{"response_err", 5}, {"response_msg", "no rates"}});
  c.requests->downloadCallOutRates({QStringLiteral("+15550100")}, &window,
                                   [&](const SessionRequests::WebAnswer& a) { answer = a; });
  ASSERT_TRUE(processEventsUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer->responseError, 5);
  EXPECT_EQ(answer->responseMessage, "no rates");
  // No answer at all completes as well.
  answer.reset();
  c.facade->reply("downloadCallOutRates", Value());
  c.requests->downloadCallOutRates({QStringLiteral("+15550100")}, &window,
                                   [&](const SessionRequests::WebAnswer& a) { answer = a; });
  // Depends on answer having been emptied above; the value left by the first request would end
  // this wait at once.
  ASSERT_TRUE(processEventsUntil([&] { return answer.has_value(); }));
  // An answer without an error code of its own is given -1, which keeps it apart from the
  // service's codes such as the 5 above, and from 0 for success.
  EXPECT_EQ(answer->responseError, -1);
}

// A number's rate: every rate given goes to the program's cache, the asked
// number's comes back; a failure or a rate for other numbers gives none.
TEST(SessionRequests, ARateIsCachedAndTheAskedNumbersComesBack) {
  SessionCore c;
  c.logIn("alice");
  QObject window;
  // One cache serves the whole process, so it is emptied before the test and again at its end.
  // Rates from here would otherwise be found by other tests, and theirs by this one.
  CallRatesCache::sharedInstance().clear();
  // In the second row the number offered, "+1555", is the beginning of the number asked for. It
  // must not be taken for it, so the row expects no rate.
  const struct {
    const char* name;
    Value reply;
    std::optional<QString> rate;
  } cases[] = {
      {"the number's and another's",
       Value::Dict{{"response_err", 0},
                   {"entries", Value::List{Value::Dict{{"number", "+15550100"}, {"cost_per_min", "0.02"}},
                                           Value::Dict{{"number", "+15550199"}, {"cost_per_min", "0"}}}}},
       QStringLiteral("0.02")},
      {"another's only", Value::Dict{{"response_err", 0}, {"entries", Value::List{Value::Dict{{"number", "+1555"}, {"cost_per_min", "1"}}}}},
       std::nullopt},
      {"refused", Value::Dict{{"response_err", 5}, {"response_msg", "no rates"}}, std::nullopt},
      {"no answer", Value(), std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    bool answered = false;
    std::optional<QString> rate;
    c.facade->reply("downloadCallOutRates", k.reply);
    c.requests->downloadCallOutRate(QStringLiteral("+15550100"), &window, [&](std::optional<QString> r) {
      // The rate alone can't show that an answer has come, since no rate is a proper answer in
      // three of the four rows; hence the separate flag.
      rate = r;
      answered = true;
    });
    ASSERT_TRUE(processEventsUntil([&] { return answered; }));
    // The first row's 0.02 has gone to the cache by the time the later rows run. Their missing
    // rate shows that an answer is made from its own reply, not from what an earlier one left in
    // the cache.
    EXPECT_EQ(rate, k.rate);
  }
  // Both rates came with replies to a question about another number. The first arrived beside the
  // number asked for, the second in a reply that gave its caller nothing, and both are kept all
  // the same.
  EXPECT_EQ(CallRatesCache::sharedInstance().callOutRateForNumber("+15550199"), QString("0"));
  EXPECT_EQ(CallRatesCache::sharedInstance().callOutRateForNumber("+1555"), QString("1"));
  CallRatesCache::sharedInstance().clear();
}

// The edit-contact save sends the notes and the group and answers once,
// after both, with the first failure.
TEST(SessionRequests, AContactSaveAnswersOnceAfterItsTwoRequests) {
  SessionCore c;
  c.logIn("alice");
  QObject window;
  const struct {
    const char* name;
    bool profileStored;
    bool groupStored;
    bool ok;
    const char* error;
  } cases[] = {
      {"both stored", true, true, true, ""},
      {"the notes refused", false, true, false, "no notes"},
      {"the group refused", true, false, false, "no group"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c.facade->reply("updateProfile", Value::Dict{{"success", k.profileStored}, {"error", k.profileStored ? "" : "no notes"}});
    c.facade->reply("updateContact", Value::Dict{{"success", k.groupStored}, {"error", k.groupStored ? "" : "no group"}});
    // The rows share one facade whose counts keep growing, so each row compares with the counts it
    // started from.
    const int profiles = c.facade->calls("updateProfile");
    const int contacts = c.facade->calls("updateContact");
    int answers = 0;
    bool ok = false;
    QString error;
    c.requests->saveContact(QVariantMap{{"jabber_id", "bob@velto.test"}, {"notes", "chess on Fridays"}},
                            QStringLiteral("Friends"), &window, [&](bool success, const QString& why) {
                              ++answers;
                              ok = success;
                              error = why;
                            });
    ASSERT_TRUE(processEventsUntil([&] { return answers > 0; }));
    // The wait above ends with the first answer. Running the worker empty gives a second one the
    // time to arrive; without this the count of 1 would prove little.
    ASSERT_TRUE(c.settle());
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(ok, k.ok);
    EXPECT_EQ(error, QString::fromLatin1(k.error));
    EXPECT_EQ(c.facade->calls("updateProfile"), profiles + 1);
    // Holds for the refused notes too: a failure of the one request doesn't keep the other from
    // being sent. Fatal, because back() below should read this row's call and not an earlier
    // row's.
    ASSERT_EQ(c.facade->calls("updateContact"), contacts + 1);
    EXPECT_EQ(c.facade->arguments("updateContact").back()["groups"], Value(Value::List{Value("Friends")}));
  }
}

TEST(SessionRequests, DroppedAfterLogoutButThePasswordChange) {
  SessionCore c;
  c.logIn("alice");
  QObject window;
  bool searched = false;
  // Empty until the answer comes, so that no answer and a refused change can be told apart.
  std::optional<bool> changed;
  c.facade->hold("downloadWhitePagesWithSearch");
  c.facade->hold("changePassword");
  c.requests->downloadWhitePagesWithSearch("bob", false, &window, [&](const auto&) { searched = true; });
  c.requests->changePassword("new-pw", &window, [&](bool ok, const QString&) { changed = ok; });
  // Waits for the search alone. It blocks the one worker while it is held, so the password change
  // may still be queued behind it, and the session ends with both requests unanswered.
  ASSERT_TRUE(c.waitForCalls("downloadWhitePagesWithSearch", 1));
  c.session->setClientStatus(velto::ClientStatus::Offline);
  c.core->endSession();
  c.facade->release("downloadWhitePagesWithSearch");
  c.facade->release("changePassword");
  ASSERT_TRUE(processEventsUntil([&] { return changed.has_value(); }));
  // The search's answer has had its chance to arrive after this, so a false flag means that it was
  // dropped and isn't merely late.
  ASSERT_TRUE(c.settle());
  EXPECT_TRUE(*changed);
  EXPECT_FALSE(searched);
}

TEST(SessionRequests, BlockedCallersAndContacts) {
  SessionCore c;
  c.logIn("alice");
  c.facade->reply("addBlockedCaller", blocked("mallory"));
  c.requests->addBlockedCaller("mallory");
  // Nothing but the answer to addBlockedCaller can fill the list here: no download has been asked
  // for yet.
  ASSERT_TRUE(processEventsUntil([&] { return c.session->blockedCallers().size() == 1; }));
  // Blocking was switched on first, for the first entry only.
  std::vector<std::string> order = c.facade->order();
  auto enable = std::find(order.begin(), order.end(), "setBlockedCallerListEnabled");
  ASSERT_NE(enable, order.end());
  // Compares the places of the first occurrences in the facade's record. The check above makes
  // sure that the switch is in the record at all, since end() would otherwise compare as the last
  // place.
  EXPECT_LT(enable - order.begin(), std::find(order.begin(), order.end(), "addBlockedCaller") - order.begin());
  c.facade->reply("deleteBlockedCaller", Value::Dict{{"response_err", 3}, {"response_msg", "down"}});
  // After a refused removal the service's list is fetched again (a window
  // has already shown the entry gone); here the service still has it.
  c.facade->reply("downloadBlockedCallerList", blocked("mallory"));
  QSignalSpy refused(c.requests.get(), &SessionRequests::blockedCallerChangeFailed);
  c.requests->deleteBlockedCaller("mallory");
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.session->blockedCallers().size(), 1);  // a failure keeps the list
  ASSERT_EQ(refused.size(), 1);
  EXPECT_EQ(refused.first().first().toString(), "down");
  // The list is fetched again once the refusal is handled, after the runner went idle.
  ASSERT_TRUE(processEventsUntil([&] { return c.facade->calls("downloadBlockedCallerList") >= 1; }));
  ASSERT_TRUE(c.settle());
  EXPECT_EQ(c.session->blockedCallers().size(), 1);
  EXPECT_EQ(c.facade->calls("downloadBlockedCallerList"), 1);
  // Neither the refused removal nor the fetch after it has switched blocking on again.
  EXPECT_EQ(c.facade->calls("setBlockedCallerListEnabled"), 1);

  QObject window;
  std::optional<bool> added;
  c.requests->addContact(std::nullopt, QStringLiteral("Pizza"), {}, false, &window,
                         [&](bool ok, const QString&) { added = ok; });
  ASSERT_TRUE(processEventsUntil([&] { return added.has_value(); }));
  // A contact given without a Jabber id still needs one for the engine, so a made-up id with a
  // running number takes its place.
  EXPECT_EQ(c.facade->arguments("addContact")[0]["jid"], Value("nonjabber-1"));
}

// A chat message the engine refuses is never lost unseen: it is reported by
// messageNotSent with the engine's reason, also when the window that asked
// is gone, and it keeps its place among the chat states on their lane.
TEST(SessionRequests, AMessageTheEngineRefusesIsReportedAlsoWhenItsWindowIsGone) {
  SessionCore c;
  c.logIn("alice");
  QSignalSpy unsent(c.requests.get(), &SessionRequests::messageNotSent);

  c.facade->reply("sendMessage", Value::Dict{{"success", false}, {"error", "cannot send message while disconnected"}});
  c.facade->hold("sendMessage");
  auto window = std::make_unique<QObject>();
  bool answered = false;
  c.requests->sendChatState(korvane::KORVCS_COMPOSING, QStringLiteral("bob@velto.test"), {});
  // Held inside the facade, the message can lose its window before the engine refuses it. One chat
  // state is sent before it and one after, to see whether the order on the lane survives both the
  // delay and the refusal.
  c.requests->sendMessage(QStringLiteral("hello"), QStringLiteral("bob@velto.test"), std::nullopt, window.get(),
                          [&](bool, const QString&) { answered = true; });
  c.requests->sendChatState(korvane::KORVCS_PAUSED, QStringLiteral("bob@velto.test"), {});
  ASSERT_TRUE(c.waitForCalls("sendMessage", 1));
  window.reset();
  c.facade->release("sendMessage");
  ASSERT_TRUE(processEventsUntil([&] { return unsent.count() == 1; }));
  EXPECT_EQ(unsent.at(0).at(0).toString(), "bob@velto.test");
  EXPECT_EQ(unsent.at(0).at(1).toString(), "hello");
  EXPECT_EQ(unsent.at(0).at(2).toString(), "cannot send message while disconnected");
  // The callback goes with its window and is not run. That is why the refusal also has to go out
  // through the signal, which doesn't depend on the window.
  EXPECT_FALSE(answered);
  ASSERT_TRUE(c.waitForCalls("sendChatState", 2));
  std::vector<std::string> order = c.facade->order();
  // Leaves just the two operations of the chat lane, since other calls of the facade may lie
  // between them.
  order.erase(std::remove_if(order.begin(), order.end(),
                             [](const std::string& op) { return op != "sendMessage" && op != "sendChatState"; }),
              order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"sendChatState", "sendMessage", "sendChatState"}));

  // A refusal without a text still says why; a sent one answers its window.
  c.facade->reply("sendMessage", Value::Dict{{"success", false}, {"error", ""}});
  std::optional<std::pair<bool, QString>> refused;
  // A message to a room: the contact is absent, the room's id is given, and there is no window.
  // Without a window the callback still has to be run.
  c.requests->sendMessage(QStringLiteral("again"), std::nullopt, QStringLiteral("room1"), nullptr,
                          [&](bool ok, const QString& e) { refused = {ok, e}; });
  ASSERT_TRUE(processEventsUntil([&] { return refused.has_value(); }));
  EXPECT_FALSE(refused->first);
  EXPECT_FALSE(refused->second.isEmpty());
  ASSERT_EQ(unsent.count(), 2);
  // For a room the signal's first argument is the room's id, where a message to a person has the
  // contact's address.
  EXPECT_EQ(unsent.at(1).at(0).toString(), "room1");

  c.facade->reply("sendMessage", Value::Dict{{"success", true}, {"error", ""}});
  QObject open;
  std::optional<bool> sent;
  c.requests->sendMessage(QStringLiteral("hi"), QStringLiteral("bob@velto.test"), std::nullopt, &open,
                          [&](bool ok, const QString&) { sent = ok; });
  ASSERT_TRUE(processEventsUntil([&] { return sent.has_value(); }));
  EXPECT_TRUE(*sent);
  // Still the two refusals from before; a message that was sent reports nothing through the
  // signal.
  EXPECT_EQ(unsent.count(), 2);
  const auto args = c.facade->arguments("sendMessage");
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[1]["groupChatId"], Value("room1"));
}

TEST(SessionRequests, GroupChatChatStatesSmsAndVolumes) {
  SessionCore c;
  c.logIn("alice");
  QObject window;
  std::optional<std::pair<bool, QString>> joined;
  c.facade->reply("joinMultiUserChat", Value::Dict{{"success", false}, {"error", "room is locked"}});
  c.requests->joinMultiUserChat("room1", &window, [&](bool ok, const QString& e) { joined = {ok, e}; });
  ASSERT_TRUE(processEventsUntil([&] { return joined.has_value(); }));
  EXPECT_FALSE(joined->first);
  EXPECT_EQ(joined->second, "room is locked");

  int invited = 0;
  c.requests->inviteToMultiUserChat("room1", {"a@velto.test", "b@velto.test", "c@velto.test"}, std::nullopt, &window,
                                    [&] { ++invited; });
  ASSERT_TRUE(processEventsUntil([&] { return invited == 1; }));
  const auto invites = c.facade->arguments("inviteToMultiUserChat");
  // Three invitees make three calls of the facade, in the order given, while the window's callback
  // has run once for the whole group.
  ASSERT_EQ(invites.size(), 3u);
  EXPECT_EQ(invites[2]["invitee"], Value("c@velto.test"));

  // Chat states keep their order on their lane, even behind a slow one.
  c.facade->hold("sendChatState");
  const korvane::KORV_PRESENCE_CHAT_STATE sent[] = {korvane::KORVCS_COMPOSING, korvane::KORVCS_PAUSED,
                                                    korvane::KORVCS_INACTIVE, korvane::KORVCS_GONE};
  // The first state is held in the facade while the other three queue up behind it. After the
  // release the four have to arrive in the order of the array, or a contact would be left looking
  // at an outdated state.
  for (const auto state : sent) c.requests->sendChatState(state, QStringLiteral("bob@velto.test"), {});
  ASSERT_TRUE(c.waitForCalls("sendChatState", 1));
  c.facade->release("sendChatState");
  ASSERT_TRUE(c.waitForCalls("sendChatState", 4));
  const auto states = c.facade->arguments("sendChatState");
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(states[i]["state"], Value(int(sent[i])));

  std::optional<QVariantMap> priced;
  c.facade->reply("retrieveSmsPrice", Value::Dict{{"success", true}, {"price", Value::Dict{{"sms_price", "0.10"}}}});
  c.requests->RetrieveSMSPrice(QVariantMap{{"sms_number", "+15550100"}}, &window,
                               [&](bool, const QVariantMap& filled) { priced = filled; });
  ASSERT_TRUE(processEventsUntil([&] { return priced.has_value(); }));
  // The price is added to the message's own entries. The number that was passed in must still be
  // there, because the window gets back this one map.
  EXPECT_EQ(priced->value("sms_price"), "0.10");
  EXPECT_EQ(priced->value("sms_number"), "+15550100");

  std::optional<bool> deleted;
  c.facade->reply("deleteCallItem", Value::Dict{{"success", false}});
  c.requests->DeleteCallItem(QVariantMap{{"dialog_id", "d1"}}, &window, [&](bool ok) { deleted = ok; });
  ASSERT_TRUE(processEventsUntil([&] { return deleted.has_value(); }));
  EXPECT_FALSE(*deleted);

  // Per cent are scaled to 0 to 255 and the fraction is dropped: 99 * 255 / 100 = 252.45 gives
  // 252, 50 gives 127 from 127.5, and 1 gives 2 from 2.55.
  EXPECT_EQ(SessionRequests::scaledVolume(100), 255);
  EXPECT_EQ(SessionRequests::scaledVolume(99), 252);
  EXPECT_EQ(SessionRequests::scaledVolume(50), 127);
  EXPECT_EQ(SessionRequests::scaledVolume(1), 2);
  // No volume means no request at all, so the first setVolume the facade sees is the microphone's,
  // device 1 with 252 for 99 %.
  c.requests->SetOutputVolume(std::nullopt);
  c.requests->SetInputVolume(99);
  // On the preferences lane (behind the panes' settings), never on this thread.
  ASSERT_TRUE(c.facade->waitForCalls("setVolume", 1));
  EXPECT_EQ(c.facade->arguments("setVolume")[0], Value(Value::Dict{{"device", 1}, {"value", 252}}));
  const std::vector<std::string> onMain = c.facade->orderOn(std::this_thread::get_id());
  EXPECT_EQ(std::count(onMain.begin(), onMain.end(), "setVolume"), 0);
  c.requests->SetOutputVolume(40);
  ASSERT_TRUE(c.facade->waitForCalls("setVolume", 2));
  EXPECT_EQ(c.facade->arguments("setVolume")[1], Value(Value::Dict{{"device", 0}, {"value", 102}}))
      << "nothing pushed nothing: the speaker's 40 % is the second push";
}

// The status machine's requests: presence in the order chosen, behind a
// slow one, each answered with the engine's word; do-not-disturb per agent.
TEST(SessionRequests, PresenceInOrderAndDoNotDisturb) {
  SessionCore c;
  c.logIn("alice");
  QObject window;
  std::vector<std::pair<bool, QString>> answers;
  c.facade->hold("setPresenceState");
  c.requests->setPresenceState(ContactPresence::Away, QStringLiteral("lunch"), &window,
                               [&](bool ok, const QString& e) { answers.emplace_back(ok, e); });
  ASSERT_TRUE(c.waitForCalls("setPresenceState", 1));
  // Set after the first request has reached the facade, so the refusal applies to the second one.
  // The first keeps the successful answer it was going to get, which the checks of answers[0] and
  // answers[1] tell apart.
  c.facade->reply("setPresenceState", Value::Dict{{"success", false}, {"error", "not connected"}});
  c.requests->setPresenceState(ContactPresence::Available, QString(), &window, [&](bool ok, const QString& e) { answers.emplace_back(ok, e); });
  c.facade->release("setPresenceState");
  ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 2; }));
  const auto sent = c.facade->arguments("setPresenceState");
  ASSERT_EQ(sent.size(), 2u);
  // The facade is given the engine's numbers: Away goes out as 3 and Available as 0.
  EXPECT_EQ(sent[0]["state"], Value(3));
  EXPECT_EQ(sent[0]["note"], Value("lunch"));
  EXPECT_EQ(sent[1]["state"], Value(0));
  EXPECT_TRUE(answers[0].first);
  EXPECT_EQ(answers[1], (std::pair<bool, QString>{false, QStringLiteral("not connected")}));

  c.requests->setDoNotDisturb(true, 1);
  ASSERT_TRUE(c.waitForCalls("setDoNotDisturb", 1));
  EXPECT_EQ(c.facade->arguments("setDoNotDisturb")[0], Value(Value::Dict{{"on", true}, {"userAgentId", 1}}));
}

// Three kinds of characters are treated differently. Slashes, control characters and line or
// paragraph separators become "_"; invisible and direction-changing characters are taken out; a
// dot is replaced at the very beginning, so ".." becomes "_.". Removal comes before the look at
// the first dot: a zero-width space followed by ".hidden" must not end up as a hidden file.
TEST(SanitizeFilename, Table) {
  struct Row {
    const char* name;
    std::optional<QString> in;
    QString out;
  };
  // The limit of 255 counts UTF-8 bytes, not characters. 254 letters and this one make 256 bytes,
  // and a cut at 255 would split it, so it goes entirely and 254 remain. With 252 letters and a
  // four-byte character the cut goes back to 252 in the same way.
  const QString e = QString::fromUtf8("\xc3\xa9");  // two bytes
  // In the row of control characters the literal is written in pieces because a hexadecimal escape
  // takes in the hex digits that follow it: "\x01b" would be read as one character.
  const std::vector<Row> rows = {
      {"none", std::nullopt, "_"},
      {"empty", QString(), "_"},
      {"dot, slash and tab", QStringLiteral(".a/b\tc"), "_a_b_c"},
      {"newline and return", QStringLiteral("a\nb\rc"), "a_b_c"},
      {"other controls", QString::fromUtf8("a\x01" "b\x7f" "c") + QChar(0x85), "a_b_c_"},
      {"dot dot", QStringLiteral(".."), "_."},
      {"plain", QStringLiteral("report 1.txt"), "report 1.txt"},
      {"direction override", QStringLiteral("invoice\u202Egnp.exe"), "invoicegnp.exe"},
      {"isolates and marks", QStringLiteral("\u2067a\u200F\u2069.pdf"), "a.pdf"},
      {"zero-width and soft hyphen", QStringLiteral("al\u200Bi\u00ADce\uFEFF.png"), "alice.png"},
      {"a tag character (a pair)", QStringLiteral("a") + QString::fromUcs4(U"\U000E0041") + QStringLiteral("b"), "ab"},
      {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c"), "a_b_c"},
      {"invisible before a dot", QStringLiteral("\u200B.hidden"), "_hidden"},
      {"Hebrew kept", QStringLiteral("\u05E7\u05D5\u05D1\u05E5.txt"), QStringLiteral("\u05E7\u05D5\u05D1\u05E5.txt")},
      {"255 bytes stay", QString(255, QLatin1Char('x')), QString(255, QLatin1Char('x'))},
      {"256 bytes are cut", QString(256, QLatin1Char('x')), QString(255, QLatin1Char('x'))},
      {"never half a character", QString(254, QLatin1Char('x')) + e, QString(254, QLatin1Char('x'))},
      {"nor half a pair", QString(252, QLatin1Char('x')) + QString::fromUtf8("\xf0\x9f\x98\x80"),
       QString(252, QLatin1Char('x'))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString got = VeltoCore::sanitizeFilename(row.in);
    EXPECT_EQ(got, row.out);
    // Checked for each row, as the comparison of characters above doesn't show the length in
    // bytes.
    EXPECT_LE(got.toUtf8().size(), 255);
  }
  // The second argument takes the place of "_" when there is no name to work with.
  EXPECT_EQ(VeltoCore::sanitizeFilename(QString(), QStringLiteral("untitled")), "untitled");
}

TEST(Avatars, NamesFilesDefaultsAndCache) {
  QTemporaryDir res;
  ASSERT_TRUE(QDir(res.path()).mkpath("avatars"));
  ASSERT_TRUE(QDir(res.path()).mkpath("system_avatars"));
  QImage wide(200, 100, QImage::Format_ARGB32);
  wide.fill(Qt::red);
  ASSERT_TRUE(wide.save(res.path() + "/system_avatars/cat.png"));
  QImage small(20, 20, QImage::Format_ARGB32);
  small.fill(Qt::blue);
  ASSERT_TRUE(small.save(res.path() + "/avatars/dog.png"));
  ASSERT_TRUE(small.save(res.path() + "/secret.png"));  // outside both folders
  // The pictures are spread over the two folders, the cat in one and the dog in the other, so
  // finding both shows that both are searched.
  Avatars avatars(res.path() + "/avatars", res.path() + "/system_avatars");

  EXPECT_EQ(avatars.getAvatarURL(QStringLiteral("cat.png"), false), "file://" + res.path() + "/system_avatars/cat.png");
  // A name from the service is a base name: no way out of the folders.
  EXPECT_FALSE(avatars.avatarPath(QStringLiteral("../secret.png")).has_value());
  EXPECT_EQ(avatars.avatarPath(QStringLiteral("../../avatars/dog.png")), res.path() + "/avatars/dog.png");
  // Nothing usable as a file name is left of this one, so it gives no path.
  EXPECT_FALSE(avatars.avatarPath(QStringLiteral("..")).has_value());

  QString path;
  QImage scaled = avatars.getAvatarImage(QStringLiteral("cat.png"), false, 32.7, &path);
  // The size 32.7 is cut to 32 and limits the longer side. The proportions stay, so 200 x 100
  // becomes 32 x 16.
  EXPECT_EQ(scaled.size(), QSize(32, 16));
  EXPECT_EQ(path, res.path() + "/system_avatars/cat.png");
  // The same key (32) from the cache, the path too, though the file is gone.
  ASSERT_TRUE(QFile::remove(res.path() + "/system_avatars/cat.png"));
  path.clear();
  // With the file removed and path emptied, both the picture and its path have to come from the
  // cache. 32.0 finds the entry made for 32.7 because both are cut to the same whole number.
  EXPECT_EQ(avatars.getAvatarImage(QStringLiteral("cat.png"), false, 32.0, &path).size(), QSize(32, 16));
  EXPECT_EQ(path, res.path() + "/system_avatars/cat.png");
  // A picture smaller than the size asked for is not enlarged: 20 x 20 stays as it is under a
  // limit of 64.
  EXPECT_EQ(avatars.getAvatarImage(QStringLiteral("dog.png"), false, 64).size(), QSize(20, 20));

  // No default files: one is drawn, different for women and men.
  const QImage male = avatars.getAvatarImage(std::nullopt, false, 48, &path);
  EXPECT_EQ(male.size(), QSize(48, 48));
  // A drawn picture has no file. path still held the cat's path from before, so this also shows
  // that it is cleared.
  EXPECT_TRUE(path.isEmpty());
  const QImage female = avatars.GetAvatarImage(QVariantMap{{"gender", 2}});
  EXPECT_FALSE(female.isNull());
  // Not compared with the picture of 48 pixels above: images of different sizes are unequal
  // whatever they show, which would say nothing about the drawing.
  EXPECT_NE(female, avatars.getAvatarImage(std::nullopt, false, 0));
  // No contact at all gives a null image, while a contact without a usable picture gets the
  // default.
  EXPECT_TRUE(avatars.GetAvatarImage(std::nullopt).isNull());
  // Picture data that is no image falls back to the default.
  EXPECT_FALSE(avatars.GetAvatarImage(QVariantMap{{"avatar_binvalue", QByteArray("nope")}}).isNull());
}

}  // namespace
}  // namespace velto
