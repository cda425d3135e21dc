/*
 * Records the file transfer operations and answers them from the script, moving no data and
 * tracking no transfers. Accepting, rejecting or cancelling therefore succeeds by default even for
 * an id that was never handed out, and starting needs no earlier initialisation. A test that cares
 * about the sequence checks the recorder's order.
 */
#include "tests/app/core/FakeEngineTransfers.h"

namespace velto::test {

using korvane::Value;

EngineReply FakeEngineTransfers::initFileTransfer() { return command("initFileTransfer", Value::Dict()); }
EngineReply FakeEngineTransfers::startFileTransfer() { return command("startFileTransfer", Value::Dict()); }
EngineReply FakeEngineTransfers::stopFileTransfer() { return command("stopFileTransfer", Value::Dict()); }
EngineIdReply FakeEngineTransfers::initiateFileTransfer(const QString& path, const QString& description,
                                                        const QString& userId) {
  // idCommand() is used because the caller needs the new transfer's id, which the script can set
  // through "id".
  return idCommand("initiateFileTransfer",
                   Value::Dict{{"path", text(path)}, {"description", text(description)}, {"userId", text(userId)}});
}
EngineReply FakeEngineTransfers::acceptFileTransfer(const QString& transferId, const QString& savePath) {
  return command("acceptFileTransfer", Value::Dict{{"transferId", text(transferId)}, {"savePath", text(savePath)}});
}
EngineReply FakeEngineTransfers::rejectFileTransfer(const QString& transferId) {
  return command("rejectFileTransfer", Value::Dict{{"transferId", text(transferId)}});
}
EngineReply FakeEngineTransfers::cancelFileTransfer(const QString& transferId) {
  return command("cancelFileTransfer", Value::Dict{{"transferId", text(transferId)}});
}

}  // namespace velto::test
