#pragma once

#include <QtGlobal>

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
};

// The test's idle time, set by hand.
class FakeIdleClock : public IdleClock {
 public:
  std::optional<qint64> idleSeconds() override { return seconds; }
  std::optional<qint64> seconds = 0;
};

}  // namespace velto
