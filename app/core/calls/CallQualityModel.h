#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

#include "app/core/bridge/EngineEventTypes.h"

namespace velto {

class LoginSession;
class RequestRunner;

// What the call quality window shows.
struct CallQualityTexts {
  int graph = 0;         // "net-quality-graph-<graph>"
  QString rating;        // "excellent", "very good", "good", "poor", "offline" (translated)
  QString bandwidth;     // "%1 Kbps", "Unknown", or "" when logged out
  QString transport;     // "TCP", "UDP (preferred)", or "" when logged out
};

// The texts for a reading: `quality` and `bitsPerSecond` are the engine's
// answers (nothing when it refused). A bandwidth of 0 or less is no
// measurement ("Unknown"): the engine reports a failed or missing test as 0.
CallQualityTexts callQualityTexts(bool loggedIn, std::optional<long> quality, std::optional<long> bitsPerSecond,
                                  bool usingTcp);

// The call quality window's model: reads the own network quality and
// bandwidth on the runner (never on the main thread), refreshes on client
// event 2 (a new bandwidth-test result), and runs a new test. A test that
// never reports ends at a deadline: the engine's delay until the test plus
// kTestMarginSeconds. Main thread only.
class CallQualityModel : public QObject {
  Q_OBJECT

 public:
  // `forceZavZur` reads the setting of that name (signalling forced over TCP).
  CallQualityModel(RequestRunner& runner, const LoginSession& session, std::function<bool()> forceZavZur,
                   QObject* parent = nullptr);

  void refresh();
  void test();
  void clientEventHandle(const ClientEvent& event);

  const CallQualityTexts& texts() const { return mTexts; }
  bool isTesting() const { return mTesting; }
  // A test can be asked for: logged in and none running.
  bool canTest() const;
  // The running test's deadline in milliseconds from its start (0 when none).
  int testDeadlineMs() const { return mTesting ? mDeadline.interval() : 0; }
  // The deadline passed (also from tests).
  void endTestAtDeadline();

  static constexpr int kTestMarginSeconds = 60;

 signals:
  void changed();
  // The engine refused the test, with its error text.
  void testFailed(const QString& error);
  void testTimedOut();

 private:
  RequestRunner& mRunner;
  const LoginSession& mSession;
  std::function<bool()> mForceZavZur;
  CallQualityTexts mTexts;
  QTimer mDeadline;
  bool mTesting = false;
  quint64 mReadSerial = 0;  // only the newest read is shown
};

}  // namespace velto
