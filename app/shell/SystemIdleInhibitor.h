#pragma once

#include <QDBusConnection>

#include "app/core/calls/CallServices.h"
#include "app/desktop/LogindIdle.h"

namespace velto {

// The call machine's idle inhibitor on the system: logind's "idle" block on
// the bus it is given. The shell makes it for each login's calls; tests give
// the call machine a recording one instead. Main thread.
class SystemIdleInhibitor : public IdleInhibitor {
 public:
  explicit SystemIdleInhibitor(QDBusConnection systemBus) : mIdle(std::move(systemBus)) {}

  void hold(const QString& why) override { mIdle.hold(why); }
  void release() override { mIdle.release(); }
  LogindIdle& logind() { return mIdle; }

 private:
  LogindIdle mIdle;
};

}  // namespace velto
