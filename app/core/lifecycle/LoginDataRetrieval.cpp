/*
 * Downloads the account's data after login as a chain of engine requests and refreshes parts of it
 * by timers. Each step is given the number of the state to go on with: step() runs the request,
 * applies the answer to the session and calls continueLoginDataRetrieval() with that number. The
 * login runs states 1 to 10, and the timers enter the same table at 11, 15, 18 or 22 for shorter
 * chains. Steps arm the timers themselves, and one single-shot QTimer serves all the slots.
 * Session data is read on the main thread and handed to the workers as copies.
 */
#include "app/core/lifecycle/LoginDataRetrieval.h"

#include <QLocale>

#include <algorithm>
#include <limits>
#include <utility>

#include "app/core/services/CLogger.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/bridge/ValueVariant.h"

namespace velto {

using korvane::Value;

namespace {


// A missing key and a value that is not a string both give nullopt, while an empty string stays a
// value.
std::optional<QString> optionalText(const Value& response, const char* key) {
  const Value* v = response.find(key);
  if (!v || !v->isString()) return std::nullopt;
  return QString::fromStdString(v->toString());
}

// Entries that are not dictionaries are skipped, so the result may be shorter than the list
// received. A missing key gives an empty list.
QList<QVariantMap> mapList(const Value& response, const char* key) {
  QList<QVariantMap> out;
  const Value* v = response.find(key);
  if (!v) return out;
  for (const Value& item : v->toList()) {
    if (item.isDict()) out.append(toVariant(item).toMap());
  }
  return out;
}

// An invalid time, as when nothing is stored yet, gives nullopt and the request goes out without a
// date. Fractions are dropped: 12:00:00.900 becomes 12:00:00.
std::optional<korvane::CalendarDate> calendarDate(const QDateTime& time) {
  if (!time.isValid()) return std::nullopt;
  korvane::CalendarDate date;
  date.time = std::chrono::sys_seconds(std::chrono::seconds(time.toSecsSinceEpoch()));
  return date;
}

}  // namespace

LoginDataRetrieval::LoginDataRetrieval(SIPController& controller, LoginSession& session, const base::Clock& clock,
                                       QObject* parent)
    : QObject(parent), mController(controller), mSession(session), mClock(clock) {
  // Single shot, because updateTicker() works out a new wait after each wake.
  mTicker.setSingleShot(true);
  // A coarse timer may come 5 % late: minutes on the hourly refresh.
  mTicker.setTimerType(Qt::PreciseTimer);
  connect(&mTicker, &QTimer::timeout, this, &LoginDataRetrieval::pollTimers);
}

LoginDataRetrieval::~LoginDataRetrieval() = default;

// Takes a language name or its code in any letter case, so "French" and "FR" both give "fr". The
// Chinese variants and "pt" are known by code only. Nullopt means that no language is sent.
std::optional<QString> LoginDataRetrieval::serviceLanguage(const QString& localization) {
  auto is = [&](const char* a, const char* b = nullptr) {
    return localization.compare(QLatin1String(a), Qt::CaseInsensitive) == 0 ||
           (b && localization.compare(QLatin1String(b), Qt::CaseInsensitive) == 0);
  };
  if (is("English", "en")) return QStringLiteral("en");
  if (is("French", "fr")) return QStringLiteral("fr");
  if (is("German", "de")) return QStringLiteral("de");
  if (is("Spanish", "es")) return QStringLiteral("es");
  if (is("Japanese", "ja")) return QStringLiteral("ja");
  if (is("zh_CN")) return QStringLiteral("zh_CN");
  if (is("zh_TW")) return QStringLiteral("zh_TW");
  if (is("Italian", "it")) return QStringLiteral("it");
  if (is("pt")) return QStringLiteral("pt");
  return std::nullopt;
}

void LoginDataRetrieval::startDataRetrieval(const QStringList& preferredLocalizations) {
  QStringList preferred = preferredLocalizations;
  if (preferred.isEmpty()) {
    // "en-US" names the language "en" here.
    for (const QString& name : QLocale::system().uiLanguages()) preferred.append(name.section(QLatin1Char('-'), 0, 0));
  }
  // Only the first entry counts: if it is not a known language, the later ones are not tried and
  // the chain starts without setting one.
  if (!preferred.isEmpty()) {
    if (const std::optional<QString> language = serviceLanguage(preferred.first())) {
      // The facade keeps the text for the next requests, so the chain goes on
      // once it took it (off the main thread, as every engine call).
      step(1, RequestRunner::Lane::Pool,
           [language = *language](EngineFacade& f) {
             f.setLanguage(language);
             return RequestResult{true, {}, {}, {}, false};
           },
           [](const RequestResult&) {});
      return;
    }
  }
  continueLoginDataRetrieval(1);
}

// The table of chains. `state` is the step just finished, and each call passes the state that
// follows. Example: the quick refresh enters at 15, downloads the balance, goes on at 16 with the
// active check, and ends at 17, which has no case. A new step needs numbers that no other chain
// passes through.
void LoginDataRetrieval::continueLoginDataRetrieval(int state) {
  switch (state) {
    case 1: downloadWebLinks(2); break;
    case 2: downloadProfile(3); break;
    case 3: downloadBalance(4); break;
    case 4: downloadCallInNumbers(5); break;
    case 5: downloadAlerts(6); break;
    case 6: getIsUserActive(7); break;
    case 7: downloadCalls(8); break;
    case 8: downloadBlockedCallerList(9); break;
    case 9: DownloadSMSHistory(10); break;
    case 10: loginChainComplete(); break;
    case 11: downloadCallInNumbers(12); break;
    case 12: downloadAlerts(13); break;
    case 13: downloadCalls(14); break;
    case 15: downloadBalance(16); break;
    case 16: getIsUserActive(17); break;
    case 18: downloadBalance(19); break;
    case 19: getIsUserActive(20); break;
    case 20: downloadCalls(21); break;
    case 22: downloadBalance(23); break;
    case 23: getIsUserActive(24); break;
    case 24: DownloadSMSHistory(25); break;
    default: break;  // 0, 14, 17, 21, 25 and above: the chain ends
  }
}

// True while the session is logged in under the same SIP name as when the step was asked. With
// either name missing it is false, so a chain without a SIP user ends after its first answer.
bool LoginDataRetrieval::accepted(const std::optional<QString>& sipUserName) const {
  return mSession.isLoggedIn() && mSession.sipUserName() && sipUserName &&
         *mSession.sipUserName() == *sipUserName;
}

void LoginDataRetrieval::fail(const char* what, const RequestResult& result) {
  // The code is printed only when the response carries one. A response_err of 7 on the balance
  // gives "Failed to download balance, err = 7.", followed by the message.
  const QString err = result.response && result.response->contains("response_err")
                          ? QString::number(result.responseError())
                          : QStringLiteral("(null)");
  const QString text = QStringLiteral("Failed to %1, err = %2.  %3")
                           .arg(QLatin1String(what), err, result.responseMessage());
  CLogger::Log(text);
  emit stepFailed(text);
}

// Runs `work` on the lane, then `apply` and the next state on the answer. A failed download does
// not stop the chain: `apply` reports it and returns, and the next step follows. Only a refused
// request or a changed session ends it.
void LoginDataRetrieval::step(int next, RequestRunner::Lane lane, RequestRunner::Work work,
                              std::function<void(const RequestResult&)> apply) {
  // Remembered before the request leaves, so an answer that arrives after a logout or under
  // another user is not written into the new session.
  const std::optional<QString> user = mSession.sipUserName();
  mController.runner().runSession(lane, this, std::move(work),
                                  [this, next, user, apply = std::move(apply)](const RequestResult& result) {
                                    if (result.refused || !accepted(user)) return;  // the chain ends here
                                    apply(result);
                                    continueLoginDataRetrieval(next);
                                  });
}

void LoginDataRetrieval::downloadWebLinks(int next) {
  step(next, RequestRunner::Lane::Pool,
       [](EngineFacade& f) { return RequestResult::from(f.downloadWebLinks()); },
       [this](const RequestResult& r) {
         if (r.responseError() != 0) return fail("download web links", r);
         const Value& v = *r.response;
         mSession.updateWebLinks(optionalText(v, "buyCallInURL"), optionalText(v, "buyCallOutURL"),
                                 optionalText(v, "callListURL"), optionalText(v, "inviteFriendURL"),
                                 optionalText(v, "editProfileURL"), optionalText(v, "learnAboutZtlURL"));
       });
}

void LoginDataRetrieval::downloadProfile(int next) {
  // Without a login the chain ends here, with no request made.
  if (!mSession.isLoggedIn()) return;
  const QString jid = mSession.jabberId().value_or(QString());
  // The profile itself comes as a profile notification.
  step(next, RequestRunner::Lane::ProfileDownloads,
       [jid](EngineFacade& f) { return RequestResult::from(f.downloadProfile(jid)); }, [](const RequestResult&) {});
}

void LoginDataRetrieval::downloadBalance(int next) {
  // Armed when asking and not on success, so the refresh goes on after a failed download. Every
  // chain that fetches the balance also pushes the next quick refresh a full period away.
  arm(QuickUpdate, kQuickUpdateMs, true);
  step(next, RequestRunner::Lane::Pool, [](EngineFacade& f) { return RequestResult::from(f.downloadBalance()); },
       [this](const RequestResult& r) {
         if (r.responseError() != 0) return fail("download balance", r);
         mSession.updateBalance(optionalText(*r.response, "balance_string"));
       });
}

void LoginDataRetrieval::downloadCallInNumbers(int next) {
  // Both the login chain and the chain at 11 pass here, so the longer refresh renews itself each
  // time.
  arm(Update, kUpdateMs, true);
  step(next, RequestRunner::Lane::Pool,
       [](EngineFacade& f) { return RequestResult::from(f.downloadCallInNumbers()); },
       [this](const RequestResult& r) {
         if (r.responseError() != 0) return fail("download CallIn numbers", r);
         mSession.updateCallInNumbers(toVariant((*r.response)["numbers"]).toList());
       });
}

void LoginDataRetrieval::downloadAlerts(int next) {
  step(next, RequestRunner::Lane::Pool,
       [](EngineFacade& f) { return RequestResult::from(f.downloadAlerts(std::nullopt)); },
       [this](const RequestResult& r) {
         if (r.responseError() != 0) return fail("download alerts", r);
         mSession.updateAlerts(mapList(*r.response, "alerts"));
       });
}

void LoginDataRetrieval::getIsUserActive(int next) {
  // Built here because the session may only be read on the main thread; the worker gets the
  // finished text.
  const QString userId = QStringLiteral("%1@%2").arg(mSession.veltoUserName().value_or(QString()),
                                                     mSession.sipDomain().value_or(QString()));
  step(next, RequestRunner::Lane::Pool,
       [userId](EngineFacade& f) { return RequestResult::from(f.getIsUserActive(userId)); },
       [this](const RequestResult& r) {
         const Value* active = r.response ? r.response->find("isActive") : nullptr;
         if (r.responseError() == 0 && active) {
           mSession.updateZTLStatus(active->toBool());
           return;
         }
         // A failure or an answer without "isActive" counts as not active, unlike the other steps,
         // which leave the session's data as it was.
         mSession.updateZTLStatus(false);
         fail("get ZTL status", r);
       });
}

void LoginDataRetrieval::downloadCalls(int next) {
  // A refresh due soon after a call stays: the login's download of the list
  // may still run when the first call ends, and the balance is due too.
  armUnlessSooner(AfterCall, kHourlyMs);
  // Read here, on the main thread, where the session lives.
  const auto after = calendarDate(mSession.mostRecentCallListDate());
  step(next, RequestRunner::Lane::Pool,
       [after](EngineFacade& f) { return RequestResult::from(f.downloadCallList(after)); },
       [this](const RequestResult& r) {
         if (r.responseError() != 0) return fail("download call list", r);
         mSession.updateCallList(mapList(*r.response, "calls"));
       });
}

void LoginDataRetrieval::downloadBlockedCallerList(int next) {
  step(next, RequestRunner::Lane::Pool,
       [](EngineFacade& f) { return RequestResult::from(f.downloadBlockedCallerList(std::nullopt)); },
       [this](const RequestResult& r) {
         // A failed download says nothing about the list: the stored one stays.
         if (r.responseError() != 0) return fail("download blocked caller list", r);
         mSession.updateBlockedCallers(mapList(*r.response, "list"));
       });
}

void LoginDataRetrieval::DownloadSMSHistory(int next) {
  // Works like the timer in downloadCalls(), for the SMS history. The most recent stored date
  // limits the request to what came after it.
  armUnlessSooner(AfterSms, kHourlyMs);
  const auto after = calendarDate(mSession.mostRecentSmsListDate());
  step(next, RequestRunner::Lane::Pool,
       [after](EngineFacade& f) { return RequestResult::from(f.downloadSmsHistory(after)); },
       [this](const RequestResult& r) {
         if (r.responseError() != 0) return fail("download sms history", r);
         mSession.updateSmsHistory(mapList(*r.response, "sms_list"));
       });
}

// Only state 10 leads here, so the refresh chains do not repeat the signal. It is also reached
// when single downloads failed, since those do not stop the chain.
void LoginDataRetrieval::loginChainComplete() {
  CLogger::Log(QStringLiteral("LOGIN DOWNLOAD COMPLETE"));
  mSession.setDownloadedContacts(true);
  emit loginDownloadComplete();
}

// ---- timers ----

void LoginDataRetrieval::arm(Timer timer, std::uint64_t periodMs, bool repeating) {
  TimerSlot& slot = mTimers[timer];
  slot.armed = true;
  slot.repeating = repeating;
  slot.periodMs = periodMs;
  // The period counts from now, so arming a slot again moves its due time and does not add a
  // second timer.
  slot.dueMs = mClock.nowMs() + periodMs;
  updateTicker();
}

// Keeps a one-shot due within the period and otherwise arms a repeating timer. Example: at 1000
// with a period of 5000, a one-shot due at 4000 stays, as 4000 is not past 6000; a repeating slot
// due at 4000 is moved to 6000.
void LoginDataRetrieval::armUnlessSooner(Timer timer, std::uint64_t periodMs) {
  const TimerSlot& slot = mTimers[timer];
  if (slot.armed && !slot.repeating && slot.dueMs <= mClock.nowMs() + periodMs) return;
  arm(timer, periodMs, true);
}

// Clears the slots but does not end a chain under way; the accepted() check after each answer does
// that once the session is over or has another user.
void LoginDataRetrieval::stopTimers() {
  for (TimerSlot& slot : mTimers) slot = TimerSlot();
  updateTicker();
}

// Sets the one QTimer to the earliest armed slot and must run after every change to the slots.
// With slots due at 5000 and 9000 and the clock at 2000, it waits 3000 ms.
void LoginDataRetrieval::updateTicker() {
  std::optional<std::uint64_t> soonest;
  for (const TimerSlot& slot : mTimers) {
    if (slot.armed && (!soonest || slot.dueMs < *soonest)) soonest = slot.dueMs;
  }
  if (!soonest) {
    mTicker.stop();
    return;
  }
  const std::uint64_t now = mClock.nowMs();
  // The values are unsigned, so a due time already past must give 0 here: subtracting would wrap
  // round to a huge wait.
  const std::uint64_t wait = *soonest > now ? *soonest - now : 0;
  // Longer waits than a QTimer holds wake once on the way and set it again.
  constexpr std::uint64_t kMaxWaitMs = std::uint64_t(std::numeric_limits<int>::max());
  mTicker.start(int(std::min(wait, kMaxWaitMs)));
}

// Gives the whole wait that was last set, not the time still left; nullopt when no slot is armed.
std::optional<int> LoginDataRetrieval::wakeInMs() const {
  if (!mTicker.isActive()) return std::nullopt;
  return mTicker.interval();
}

void LoginDataRetrieval::pollTimers() {
  // One reading serves the whole pass, so a slot that a chain arms meanwhile is measured against
  // the same moment as the others.
  const std::uint64_t now = mClock.nowMs();
  for (int t = 0; t < static_cast<int>(mTimers.size()); ++t) {
    TimerSlot& slot = mTimers[t];
    // On an early wake from a capped wait no slot is due, and the pass only sets the ticker again.
    if (!slot.armed || now < slot.dueMs) continue;
    if (slot.repeating) {
      // Counted from now and not from the old due time, so missed periods are not made up.
      // Example: due at 1000 with a period of 500 and woken at 2700, it fires once and is next due
      // at 3200.
      slot.dueMs = now + slot.periodMs;
    } else {
      slot.armed = false;
    }
    // Called after the slot is settled, because the chain it starts may arm the same slot again,
    // and that newer due time has to stand.
    fire(static_cast<Timer>(t));
  }
  updateTicker();
}

void LoginDataRetrieval::fire(Timer timer) {
  // The two regular refreshes need a SIP name, the two after a call or an SMS need a login. If the
  // condition fails, a regular refresh is skipped and its slot stays armed for the next period.
  const bool named = mSession.sipUserName() && !mSession.sipUserName()->isEmpty();
  switch (timer) {
    case QuickUpdate:
      if (named) continueLoginDataRetrieval(15);
      break;
    case Update:
      if (named) continueLoginDataRetrieval(11);
      break;
    case AfterCall:
      // Disarmed even if it was repeating: downloadCalls() at the end of this chain arms it again
      // for the hourly refresh.
      mTimers[AfterCall].armed = false;
      if (mSession.isLoggedIn()) continueLoginDataRetrieval(18);
      break;
    case AfterSms:
      // The same holds here, with DownloadSMSHistory() as the step that arms the slot again.
      mTimers[AfterSms].armed = false;
      if (mSession.isLoggedIn()) continueLoginDataRetrieval(22);
      break;
  }
}

}  // namespace velto
