#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>

namespace velto {

// The seconds since the user's last keyboard or pointer input of any kind,
// for the automatic idle and away status. A desktop without such a source
// (Wayland) answers nothing, and the status never turns idle or away by
// itself. Main thread.
class IdleClock {
 public:
  virtual ~IdleClock() = default;
  virtual std::optional<qint64> idleSeconds() = 0;
  // A clock that sees input as it comes answers true and calls
  // onIdleFellBelow once the idle time is below `seconds` (at once when it
  // already is); one watch at a time, a new one replaces it. The others
  // answer false: the user's return is seen only by looking.
  virtual bool watchIdleBelow(qint64 seconds) {
    (void)seconds;
    return false;
  }
  std::function<void()> onIdleFellBelow;
};

// The test's idle time, set by hand; with tellsInput, a watch as the X
// server's (setSeconds() fires it).
class FakeIdleClock : public IdleClock {
 public:
  std::optional<qint64> idleSeconds() override { return seconds; }
  bool watchIdleBelow(qint64 below) override {
    if (!tellsInput) return false;
    watchedBelow = below;
    return true;
  }
  void setSeconds(qint64 value) {
    seconds = value;
    if (!watchedBelow || value >= *watchedBelow) return;
    watchedBelow.reset();
    if (onIdleFellBelow) onIdleFellBelow();
  }
  std::optional<qint64> seconds = 0;
  bool tellsInput = false;
  std::optional<qint64> watchedBelow;
};

}  // namespace velto
