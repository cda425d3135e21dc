#pragma once

#include "app/core/bridge/EngineNetworkQuality.h"
#include "tests/app/core/FakeEngineRecorder.h"

namespace velto::test {

// A recording EngineNetworkQuality (the own and the peer's quality):
// FakeEngineRecorder records each operation and answers what the script says.
// Alone it has a record of its own; in FakeEngineFacade every feature shares
// one.
// Threads: thread-safe.
class FakeEngineNetworkQuality : public virtual EngineNetworkQuality, public virtual FakeEngineRecorder {
 public:
  // Script "value" (default 0) and "success".
  EngineReply getNetworkQuality(long& quality) override;
  EngineReply getNetworkBandwidth(long& bitsPerSecond) override;
  EngineReply testNetworkQuality(long& delaySeconds) override;
  // Script "value" (default 0), "udp" (default true) and "success".
  EngineReply getPeerNetworkQuality(long& quality, bool& transportIsUdp) override;
};

}  // namespace velto::test
