#pragma once

// The windows reach the engine through the request runner and the core's
// requests interfaces, never through the facade (nor block on its locks).
#ifdef VELTO_WINDOW_LIBRARY
#error "a window library does not include EngineFacade.h: ask the core's requests"
#endif

#include "app/core/bridge/EngineAccounts.h"
#include "app/core/bridge/EngineAudio.h"
#include "app/core/bridge/EngineCalls.h"
#include "app/core/bridge/EngineFindFriends.h"
#include "app/core/bridge/EngineMessaging.h"
#include "app/core/bridge/EngineNetworkQuality.h"
#include "app/core/bridge/EngineReplies.h"
#include "app/core/bridge/EngineTransfers.h"
#include "app/core/bridge/EngineVideo.h"
#include "app/core/bridge/EngineWebService.h"
#include "engine/facade/NotificationCenter.h"

namespace velto {

// The part of the engine facade `Korvane` that the application uses, with its
// conventions made uniform once: every command answers success as true (the
// facade's audio-processing group answers "failed?"), errors are texts, and
// web operations give std::nullopt where the facade gives null.
//
// The operations come in one interface per feature (EngineAccounts,
// EngineCalls, EngineAudio, EngineVideo, EngineMessaging, EngineTransfers,
// EngineWebService, EngineFindFriends, EngineNetworkQuality); code that uses
// one feature takes that interface, which an EngineFacade& converts to. The
// bases are virtual so that a test fake can be composed of one fake per
// feature.
//
// Threads: every operation may be called from any thread, several at a time
// (the facade has no lock; the engine serialises what it must). Operations
// block for as long as the engine or the service takes, so the application
// runs them on RequestRunner's workers, never on the main thread except for
// the quick reads. They must not be called from inside a notification
// observer (the facade refuses them there).
class EngineFacade : public virtual EngineAccounts,
                     public virtual EngineCalls,
                     public virtual EngineAudio,
                     public virtual EngineVideo,
                     public virtual EngineMessaging,
                     public virtual EngineTransfers,
                     public virtual EngineWebService,
                     public virtual EngineFindFriends,
                     public virtual EngineNetworkQuality {
 public:
  ~EngineFacade() override = default;

  // --- identity ---

  virtual bool hasEngine() const = 0;
  // Where the engine's notifications are posted, and the sender they carry
  // (compared by address only).
  virtual korvane::NotificationCenter& notificationCenter() = 0;
  virtual const void* notificationSender() const = 0;
};

}  // namespace velto
