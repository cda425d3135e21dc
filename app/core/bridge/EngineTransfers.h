#pragma once

// The windows reach the engine through the request runner and the core's
// requests interfaces, never through the facade (nor block on its locks).
#ifdef VELTO_WINDOW_LIBRARY
#error "a window library does not include EngineTransfers.h: ask the core's requests"
#endif

#include <QString>

#include "app/core/bridge/EngineReplies.h"

namespace velto {

// File transfer (primary slot): the transfer service and its transfers; the
// id is the transfer id.
// Threads and conventions: as EngineFacade.
class EngineTransfers {
 public:
  virtual ~EngineTransfers() = default;

  virtual EngineReply initFileTransfer() = 0;
  virtual EngineReply startFileTransfer() = 0;
  // Stops the service and its transfers; any state, also without XMPP.
  virtual EngineReply stopFileTransfer() = 0;
  virtual EngineIdReply initiateFileTransfer(const QString& path, const QString& description,
                                             const QString& userId) = 0;
  virtual EngineReply acceptFileTransfer(const QString& transferId, const QString& savePath) = 0;
  virtual EngineReply rejectFileTransfer(const QString& transferId) = 0;
  virtual EngineReply cancelFileTransfer(const QString& transferId) = 0;
};

}  // namespace velto
