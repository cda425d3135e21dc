#pragma once

// The windows reach the engine through the request runner and the core's
// requests interfaces, never through the facade (nor block on its locks).
#ifdef VELTO_WINDOW_LIBRARY
#error "a window library does not include EngineNetworkQuality.h: ask the core's requests"
#endif

#include "app/core/bridge/EngineReplies.h"

namespace velto {

// The own network quality and the peer's (the call quality window).
// Threads and conventions: as EngineFacade.
class EngineNetworkQuality {
 public:
  virtual ~EngineNetworkQuality() = default;

  // In percent ((connection type + 1) x 25; a failed bandwidth test reads as 50).
  virtual EngineReply getNetworkQuality(long& quality) = 0;
  // The last measured bit rate; 0 when none was measured or the test failed.
  virtual EngineReply getNetworkBandwidth(long& bitsPerSecond) = 0;
  // Asks for a new bandwidth test; `delaySeconds` until it runs. Its result
  // comes as client event 2.
  virtual EngineReply testNetworkQuality(long& delaySeconds) = 0;
  // The peer's quality as it announced it for the call in focus (75, 50, 25
  // or 0) and whether the call's media goes over UDP.
  virtual EngineReply getPeerNetworkQuality(long& quality, bool& transportIsUdp) = 0;
};

}  // namespace velto
