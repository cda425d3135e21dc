#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstdint>
#include <optional>

#include "app/core/bridge/RequestRunner.h"
#include "base/Clock.h"

namespace velto {

class LoginSession;
class SIPController;

// The account's data fetched from the web service once SIP slot 0 registers,
// one request at a time in a fixed order, each result handed to LoginSession;
// and the refresh timers that enter the same chain at other points. The state
// a step continues with travels in its request, so several chains (the
// login's and a timer's) may overlap. Every step is a session request of the
// runner: results of an earlier session are dropped, and so are results that
// come while the client is not logged in (status 1) or for another user.
//
//  1 web links, 2 own profile, 3 balance, 4 call-in numbers, 5 alerts,
//  6 own plan status, 7 call history, 8 blocked callers, 9 SMS history,
//  10 complete; 11-13 every 7200 s; 15-16 every 900 s; 18-20 an hour after
//  the latest call history, or 5 s after a call; 22-24 the same for SMS.
//
// Differences from the design: a failed blocked-caller download keeps the
// stored list; the newest call date is read on the main thread with the
// request; stopTimers() at session end stops all four timers.
//
// Timers run on the injected clock: pollTimers() fires those due, and one
// single-shot main-thread timer calls it at the soonest due time, so nothing
// wakes between (tests move a ManualClock and poll by hand). Main thread only.
class LoginDataRetrieval : public QObject {
  Q_OBJECT

 public:
  enum Timer { QuickUpdate = 0, Update = 1, AfterCall = 2, AfterSms = 3 };
  static constexpr std::uint64_t kQuickUpdateMs = 900'000;
  static constexpr std::uint64_t kUpdateMs = 7'200'000;
  static constexpr std::uint64_t kHourlyMs = 3'600'000;
  static constexpr std::uint64_t kSoonMs = 5'000;

  LoginDataRetrieval(SIPController& controller, LoginSession& session, const base::Clock& clock,
                     QObject* parent = nullptr);
  ~LoginDataRetrieval() override;

  // The service language for a preferred localization ("en", "fr", ... or
  // nothing): names and codes compared ignoring case.
  static std::optional<QString> serviceLanguage(const QString& localization);

  // Slot 0 registered: sets the service language from the first preferred
  // localization (the system's UI languages when none are given), then state 1.
  void startDataRetrieval(const QStringList& preferredLocalizations = QStringList());
  void continueLoginDataRetrieval(int state);

  // A call ended / an SMS went out: the refresh comes 5 s later.
  void startAfterCallRetrieval() { arm(AfterCall, kSoonMs, false); }
  void StartAterSMSRetrieval() { arm(AfterSms, kSoonMs, false); }
  // Session end: no refresh fires for a session that is over.
  void stopTimers();
  // Fires the timers that are due by the clock.
  void pollTimers();
  bool isTimerArmed(Timer timer) const { return mTimers[timer].armed; }
  // The clock time the timer fires at (ms); 0 when not armed.
  std::uint64_t timerDueMs(Timer timer) const { return mTimers[timer].armed ? mTimers[timer].dueMs : 0; }
  // The main-thread wake-up: due in this many ms from when it was set, or
  // nothing when no timer is armed.
  std::optional<int> wakeInMs() const;

  // Single steps, also called from outside the chain (the change-password
  // window refreshes the links with state 0).
  void downloadWebLinks(int next);

 signals:
  // State 10: "LOGIN DOWNLOAD COMPLETE" (the main window shows a pending
  // secondary-login failure and works off the queued contact requests).
  void loginDownloadComplete();
  // A step failed; the text also goes to the UI log.
  void stepFailed(const QString& text);

 private:
  struct TimerSlot {
    bool armed = false;
    bool repeating = false;
    std::uint64_t dueMs = 0;
    std::uint64_t periodMs = 0;
  };

  void arm(Timer timer, std::uint64_t periodMs, bool repeating);
  // The repeating timer, unless a one-shot of it is due sooner.
  void armUnlessSooner(Timer timer, std::uint64_t periodMs);
  void fire(Timer timer);
  // Sets the wake-up at the soonest due time (none when nothing is armed).
  void updateTicker();

  void downloadProfile(int next);
  void downloadBalance(int next);
  void downloadCallInNumbers(int next);
  void downloadAlerts(int next);
  void getIsUserActive(int next);
  void downloadCalls(int next);
  void downloadBlockedCallerList(int next);
  void DownloadSMSHistory(int next);
  void loginChainComplete();

  // Runs one step's facade call as a session request; `apply` runs with the
  // result unless the drop rule ends the chain; the chain then goes on at `next`.
  void step(int next, RequestRunner::Lane lane, RequestRunner::Work work,
            std::function<void(const RequestResult&)> apply);
  bool accepted(const std::optional<QString>& sipUserName) const;
  void fail(const char* what, const RequestResult& result);

  SIPController& mController;
  LoginSession& mSession;
  const base::Clock& mClock;
  std::array<TimerSlot, 4> mTimers;
  QTimer mTicker;
};

}  // namespace velto
