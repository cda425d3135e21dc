#pragma once

#include "base/Clock.h"

namespace sip {

// The stack keeps time on the libraries' one monotonic clock: SystemClock by
// default; tests inject a clock they move by hand.
using Clock = base::Clock;
using SystemClock = base::SteadyClock;

}  // namespace sip
