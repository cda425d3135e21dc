#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velto {

// What the call state machine asks of the engine and the service besides
// the call itself: a number's call-out rate (the toll mark) and the
// microphone and speaker volumes (a new call's channel, the call window's
// sliders and speaker button). The session's requests
// run them; core tests give a fake that records them. Main thread.
class CallRequests {
 public:
  virtual ~CallRequests() = default;

  // `done` on the main thread while `receiver` lives, with the rate, or
  // nothing when the service gave none.
  virtual void downloadCallOutRate(const QString& number, QObject* receiver,
                                   std::function<void(std::optional<QString> rate)> done) = 0;
  // 0 to 100; nothing leaves the engine's level alone.
  virtual void SetInputVolume(std::optional<int> percent) = 0;
  // The speaker's; the call window's speaker button and slider.
  virtual void SetOutputVolume(std::optional<int> percent) = 0;

 protected:
  CallRequests() = default;
  CallRequests(const CallRequests&) = default;
  CallRequests& operator=(const CallRequests&) = default;
};

}  // namespace velto
