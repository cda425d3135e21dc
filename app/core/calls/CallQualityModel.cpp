/*
 * Keeps the texts of the call quality window up to date and runs the bandwidth test. refresh reads
 * quality and bandwidth on the runner's pool and publishes them through changed(). test only
 * starts a measurement; its end comes either as a connection event or at the deadline, and both
 * ways lead back to refresh.
 */
#include "app/core/calls/CallQualityModel.h"

#include <QCoreApplication>

#include <algorithm>
#include <memory>

#include "app/core/services/CLogger.h"
#include "app/core/bridge/EngineFacade.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/RequestRunner.h"

namespace velto {
namespace {

QString qualityTr(const char* text) { return QCoreApplication::translate("CallQualityWindow", text); }

}  // namespace

CallQualityTexts callQualityTexts(bool loggedIn, std::optional<long> quality, std::optional<long> bitsPerSecond,
                                  bool usingTcp) {
  CallQualityTexts t;
  // A missing quality reads as "offline" even when logged in, but bandwidth and transport are
  // still filled in then.
  if (!loggedIn || !quality) {
    t.graph = 0;
    t.rating = qualityTr("offline");
  } else if (*quality >= 75) {
    t.graph = 4;
    t.rating = qualityTr("excellent");
  } else if (*quality >= 50) {
    t.graph = 3;
    t.rating = qualityTr("very good");
  } else if (*quality >= 25) {
    t.graph = 2;
    t.rating = qualityTr("good");
  } else {
    t.graph = 1;
    t.rating = qualityTr("poor");
  }
  if (!loggedIn) return t;
  if (bitsPerSecond && *bitsPerSecond > 0) {
    // Whole kilobits, rounded down: 64500 shows as 64 Kbps.
    t.bandwidth = qualityTr("%1 Kbps").arg(*bitsPerSecond / 1000);
  } else {
    t.bandwidth = qualityTr("Unknown");
  }
  t.transport = usingTcp ? qualityTr("TCP") : qualityTr("UDP (preferred)");
  return t;
}

CallQualityModel::CallQualityModel(RequestRunner& runner, const LoginSession& session,
                                   std::function<bool()> forceZavZur, QObject* parent)
    : QObject(parent), mRunner(runner), mSession(session), mForceZavZur(std::move(forceZavZur)) {
  mDeadline.setSingleShot(true);
  connect(&mDeadline, &QTimer::timeout, this, &CallQualityModel::endTestAtDeadline);
  mTexts = callQualityTexts(false, std::nullopt, std::nullopt, false);
}

void CallQualityModel::refresh() {
  // Counted up before the login check, so a refresh after logout also outdates reads still under
  // way.
  const quint64 serial = ++mReadSerial;
  if (!mSession.isLoggedIn()) {
    mTexts = callQualityTexts(false, std::nullopt, std::nullopt, false);
    emit changed();
    return;
  }
  struct Reading {
    std::optional<long> quality;
    std::optional<long> bitsPerSecond;
  };
  // Shared by both callbacks, since the locals of refresh are gone by the time they run.
  auto reading = std::make_shared<Reading>();
  mRunner.runSession(
      RequestRunner::Lane::Pool, this,
      [reading](EngineNetworkQuality& network) {
        long quality = 0;
        long bits = 0;
        const EngineReply q = network.getNetworkQuality(quality);
        if (q.success) reading->quality = quality;
        const EngineReply b = network.getNetworkBandwidth(bits);
        if (b.success) reading->bitsPerSecond = bits;
        // Carries only the quality reply; a failed bandwidth read shows through its unset
        // optional.
        return RequestResult::from(q);
      },
      [this, reading, serial](const RequestResult& result) {
        // An outdated or refused read leaves the texts alone. A read that merely failed goes on
        // and shows "offline".
        if (serial != mReadSerial || result.refused) return;
        // Asked again here because the login may have ended while the read ran.
        const bool loggedIn = mSession.isLoggedIn();
        const bool tcp = mSession.isUsingTCP() || (mForceZavZur && mForceZavZur());
        mTexts = callQualityTexts(loggedIn, reading->quality, reading->bitsPerSecond, tcp);
        emit changed();
      });
}

bool CallQualityModel::canTest() const { return !mTesting && mSession.isLoggedIn(); }

void CallQualityModel::test() {
  if (!canTest()) return;
  auto delay = std::make_shared<long>(0);
  // Set before the request goes out, so a second call is stopped by canTest while the first awaits
  // its answer.
  mTesting = true;
  emit changed();
  mRunner.runSession(
      RequestRunner::Lane::Pool, this,
      [delay](EngineNetworkQuality& network) { return RequestResult::from(network.testNetworkQuality(*delay)); },
      [this, delay](const RequestResult& result) {
        if (!result.success) {
          mTesting = false;
          emit changed();
          emit testFailed(result.error);
          return;
        }
        // The clamp keeps the milliseconds within an int: at most (86400 + 60) * 1000 =
        // 86,460,000. A negative delay counts as 0 and leaves the 60-second margin.
        const long seconds = std::clamp<long>(*delay, 0, 24 * 3600);
        mDeadline.start(int((seconds + kTestMarginSeconds) * 1000));
      });
}

void CallQualityModel::endTestAtDeadline() {
  // The request's answer starts the timer even if an event has already ended the test; such a
  // timeout must pass without a report.
  if (!mTesting) return;
  mDeadline.stop();
  // Cleared before the signals, so a receiver already sees that a new test is possible.
  mTesting = false;
  CLogger::Log(QStringLiteral("bandwidth test gave no result before its deadline"));
  emit changed();
  emit testTimedOut();
  refresh();
}

void CallQualityModel::clientEventHandle(const ClientEvent& event) {
  // The bandwidth test's result comes as a change of the connection type.
  if (event.event != korvane::KORVCET_CONNECTION_TYPE_CHANGED) return;
  mDeadline.stop();
  if (mTesting) {
    mTesting = false;
    emit changed();
  }
  // Runs without a test too, since a changed connection can alter the transport as well.
  refresh();
}

}  // namespace velto
