#pragma once

#include "app/core/bridge/EngineTransfers.h"
#include "tests/app/core/FakeEngineRecorder.h"

namespace velto::test {

// A recording EngineTransfers (the transfer service and its transfers):
// FakeEngineRecorder records each operation and answers what the script says.
// Alone it has a record of its own; in FakeEngineFacade every feature shares
// one.
// Threads: thread-safe.
class FakeEngineTransfers : public virtual EngineTransfers, public virtual FakeEngineRecorder {
 public:
  EngineReply initFileTransfer() override;
  EngineReply startFileTransfer() override;
  EngineReply stopFileTransfer() override;
  EngineIdReply initiateFileTransfer(const QString& path, const QString& description, const QString& userId) override;
  EngineReply acceptFileTransfer(const QString& transferId, const QString& savePath) override;
  EngineReply rejectFileTransfer(const QString& transferId) override;
  EngineReply cancelFileTransfer(const QString& transferId) override;
};

}  // namespace velto::test
