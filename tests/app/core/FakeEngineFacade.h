#pragma once

#include "app/core/bridge/EngineFacade.h"
#include "tests/app/core/FakeEngineAccounts.h"
#include "tests/app/core/FakeEngineAudio.h"
#include "tests/app/core/FakeEngineCalls.h"
#include "tests/app/core/FakeEngineFindFriends.h"
#include "tests/app/core/FakeEngineMessaging.h"
#include "tests/app/core/FakeEngineNetworkQuality.h"
#include "tests/app/core/FakeEngineRecorder.h"
#include "tests/app/core/FakeEngineTransfers.h"
#include "tests/app/core/FakeEngineVideo.h"
#include "tests/app/core/FakeEngineWebService.h"

namespace velto::test {

// A scriptable EngineFacade for tests: the fakes of every feature over one
// FakeEngineRecorder (script, hold, and the record of calls in the order
// entered, across features), and a notification centre of its own. A test
// that needs one feature can take that feature's fake alone.
// Threads: thread-safe.
class FakeEngineFacade : public EngineFacade,
                         public FakeEngineAccounts,
                         public FakeEngineCalls,
                         public FakeEngineAudio,
                         public FakeEngineVideo,
                         public FakeEngineMessaging,
                         public FakeEngineTransfers,
                         public FakeEngineWebService,
                         public FakeEngineFindFriends,
                         public FakeEngineNetworkQuality {
 public:
  FakeEngineFacade() = default;

  bool hasEngine() const override { return true; }
  korvane::NotificationCenter& notificationCenter() override { return mCenter; }
  const void* notificationSender() const override { return this; }

 private:
  korvane::NotificationCenter mCenter;
};

}  // namespace velto::test
