// The engine object's file-transfer operations: each checks that the slot's
// XMPP user agent is started and hands the call to it; the transfer itself and
// its status events belong to the XMPP client.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/KorvaneAPI.h"

#define VELTO_SUBSYSTEM "TEST"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/api/KorvaneAPIOperation.h"
#include "engine/xmpp/XMPPUserAgent.h"

namespace korvane {

namespace {

// Both texts report the same condition, no started XMPP user agent in the slot; which one a caller
// sees depends only on the operation.
constexpr const char* kBeforeStart = "50000:cannot call this function before calling startXmppUserAgent( ... )";
constexpr const char* kNotCalled = "50000:cannot call this function startXmppUserAgent is called";

}  // namespace

// The checks run under the operation lock. Null strings reach the client as empty ones, but err is
// passed on as it is, so the client has to accept a null err.
bool CKorvaneAPI::initFileTransfer(char* err, const char* listeningPort, const char* proxyIp, const char* proxyPort,
                                   unsigned uaId) {
  KORV_OPERATION_LOCK();
  InfoLog(<< "initFileTransfer(): [called] port " << orEmpty(listeningPort));
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("initFileTransfer", err, kBeforeStart);
  // The client's own result: a port that cannot be used is the caller's to know.
  const bool failed = agent->initFileTransfer(orEmpty(listeningPort), orEmpty(proxyIp), orEmpty(proxyPort), err);
  // The reason is logged only on failure and only when the caller gave a buffer; streaming a null
  // pointer as text would be undefined.
  InfoLog(<< "initFileTransfer(): [done] " << (failed && err ? err : ""));
  return failed;
}

// Refused in the same way as initFileTransfer when no agent is started, but the order of the two
// calls is not checked here: a start without an init is left to the client to judge.
bool CKorvaneAPI::startFileTransfer(char* err, unsigned uaId) {
  KORV_OPERATION_LOCK();
  InfoLog(<< "startFileTransfer(): [called]");
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("startFileTransfer", err, kBeforeStart);
  const bool failed = agent->startFileTransfer(err);
  InfoLog(<< "startFileTransfer(): [done] " << (failed && err ? err : ""));
  return failed;
}

bool CKorvaneAPI::stopFileTransfer(char* err, unsigned uaId) {
  KORV_OPERATION_LOCK();
  InfoLog(<< "stopFileTransfer(): [called]");
  // Unlike the other operations this does not ask isStarted(), so a stop also reaches an agent
  // that has not started or has already ended. With no agent there is nothing to stop, and that
  // counts as success.
  if (auto agent = xmppUserAgent(uaId)) {
    char ignored[kErrSize] = {};
    // The client always gets a writable buffer, the local one when err is null. Its result is
    // dropped: the method returns false even if err received a text.
    agent->stopFileTransfer(err ? err : ignored);
  }
  InfoLog(<< "stopFileTransfer(): [done]");
  return false;
}

bool CKorvaneAPI::initiateFileTransfer(char* transferId, int transferIdSize, const char* user, const char* filePath,
                                       const char* description, char* err, unsigned uaId, const char* domain) {
  KORV_OPERATION_LOCK();
  InfoLog(<< "initiateFileTransfer(): [called] for " << orEmpty(user) << " domain " << orEmpty(domain));
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("initiateFileTransfer", err, kNotCalled);
  // transferId is an output buffer of transferIdSize bytes, so it is passed on unchanged, while
  // the input strings have null turned into empty.
  const bool failed = agent->initiateFileTransfer(transferId, transferIdSize, orEmpty(user), orEmpty(filePath),
                                                  orEmpty(description), err, orEmpty(domain));
  // Logs the reason after a failure and the new transfer's id after a success; a null buffer logs
  // as nothing.
  InfoLog(<< "initiateFileTransfer(): [done] " << (failed ? (err ? err : "") : (transferId ? transferId : "")));
  return failed;
}

bool CKorvaneAPI::acceptFileTransfer(const char* transferId, const char* savePath, char* err, unsigned uaId) {
  // Clears kErrSize bytes whatever follows, so err must be at least that large, and after a
  // success it holds an empty string. This happens before the operation lock is taken.
  if (err) std::memset(err, 0, kErrSize);
  KORV_OPERATION_LOCK();
  InfoLog(<< "acceptFileTransfer(): [called] for " << orEmpty(transferId));
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("acceptFileTransfer", err, kBeforeStart);
  const bool failed = agent->acceptFileTransfer(orEmpty(transferId), orEmpty(savePath), err);
  InfoLog(<< "acceptFileTransfer(): [done] " << (failed && err ? err : ""));
  return failed;
}

// An unknown or empty id is not caught here; the client decides what it means and its result is
// returned.
bool CKorvaneAPI::cancelFileTransfer(const char* transferId, char* err, unsigned uaId) {
  KORV_OPERATION_LOCK();
  InfoLog(<< "cancelFileTransfer(): [called] for " << orEmpty(transferId));
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("cancelFileTransfer", err, kNotCalled);
  const bool failed = agent->cancelFileTransfer(orEmpty(transferId), err);
  InfoLog(<< "cancelFileTransfer(): [done] " << (failed && err ? err : ""));
  return failed;
}

// Takes the same path as cancelFileTransfer, differing only in the client call it ends in.
bool CKorvaneAPI::rejectFileTransfer(const char* transferId, char* err, unsigned uaId) {
  KORV_OPERATION_LOCK();
  InfoLog(<< "rejectFileTransfer(): [called] for " << orEmpty(transferId));
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("rejectFileTransfer", err, kNotCalled);
  const bool failed = agent->rejectFileTransfer(orEmpty(transferId), err);
  InfoLog(<< "rejectFileTransfer(): [done] " << (failed && err ? err : ""));
  return failed;
}

}  // namespace korvane
