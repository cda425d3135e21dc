/*
 * Keeps the live calls in a map by Call-ID, with a set of the Call-IDs in focus beside it, and
 * hands a call out as a CallHold that keeps it alive and normally locks it. A fetch copies the
 * shared pointer under the map's lock, lets that lock go and only then waits for the call's own.
 * Where both registry locks are needed, the map's is taken first. Removal takes entries out under
 * both locks; the calls are destroyed, and listeners told, after the locks are gone.
 */
#include "engine/calls/CallManager.h"

#include <vector>

#define VELTO_SUBSYSTEM "CALLS"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/calls/CodecTables.h"
#include "sip/stack/Data.h"

namespace korvane {

// The old call is unlocked before the new one is taken over, and the source gives up its claim to
// the lock, so one lock() gets one unlock(). Without the self check, release() would drop the very
// call being assigned.
CallHold& CallHold::operator=(CallHold&& other) noexcept {
  if (this != &other) {
    release();
    mCall = std::move(other.mCall);
    mLocked = other.mLocked;
    other.mLocked = false;
  }
  return *this;
}

// Unlocks before letting go, since the lock lives inside the call and this may be its last
// reference. A second call does nothing.
void CallHold::release() {
  if (mCall && mLocked) mCall->unlock();
  mLocked = false;
  mCall.reset();
}

bool CallManager::newCall(std::shared_ptr<RegisteredCall> call, char* err) {
  clearCallErr(err);
  if (!call || !call->hasInvite()) {
    setCallErr(err, "invalid call state. missing invite sip message");
    return true;
  }
  const std::string callId = call->getCallId();
  if (exists(callId)) {
    setCallErr(err, "duplicate call state to newCall");
    return true;
  }
  if (callId.empty()) {
    setCallErr(err, "missing call id header in sip message");
    return true;
  }
  base::WriteLock lock(mCallsMutex);
  // The exists() check ran under a lock since released, so another thread may have added the same
  // id meanwhile. emplace then keeps the first entry and the newcomer is refused.
  if (!mCalls.emplace(callId, std::move(call)).second) {
    setCallErr(err, "duplicate call id!");
    return true;
  }
  return false;
}

// Takes the call and its focus out together, under both locks. An unknown id is no failure.
bool CallManager::deleteCallState(const std::string& callId, char*) {
  std::shared_ptr<RegisteredCall> gone;  // destroyed after the locks, once no hold is left
  base::WriteLock lock(mCallsMutex);
  base::WriteLock focusLock(mFocusMutex);
  auto it = mCalls.find(callId);
  if (it != mCalls.end()) {
    gone = std::move(it->second);
    mCalls.erase(it);
    mFocused.erase(callId);
  }
  return false;
}

bool CallManager::exists(const std::string& callId) {
  base::ReadLock lock(mCallsMutex);
  return mCalls.count(callId) != 0;
}

bool CallManager::focus(const std::string& callId, char* err) {
  if (!exists(callId)) {
    setCallErr(err, "Cannot focus a call that does not exist!");
    return true;
  }
  base::WriteLock lock(mFocusMutex);
  mFocused.insert(callId);
  return false;
}

bool CallManager::focus(RegisteredCall& call, char* err) {
  clearCallErr(err);
  if (!call.hasInvite()) {
    setCallErr(err, "invalid call state. missing sip message");
    return true;
  }
  return focus(call.getCallId(), err);
}

bool CallManager::isFocused(const std::string& callId) {
  base::ReadLock lock(mFocusMutex);
  return mFocused.count(callId) != 0;
}

// The call's lock is taken after the registry's is released: a thread that
// holds a call may ask the registry for anything without a lock cycle.
CallHold CallManager::hold(const std::shared_ptr<RegisteredCall>& call, bool skipSelf, const std::string& selfCallId) {
  if (!call) return {};
  // skipSelf does not leave the caller's own call out: it is returned like another, but not
  // locked, and its hold will not unlock it.
  if (skipSelf && call->getCallId() == selfCallId) return CallHold(call, false);
  // While this waits, another thread may remove the call from the registry. The pointer stays
  // valid, but the caller can receive a call that is no longer registered.
  call->lock();
  return CallHold(call, true);
}

CallHold CallManager::fetchCallState(const std::string& callId, bool skipSelf, const std::string& selfCallId) {
  std::shared_ptr<RegisteredCall> call;
  {
    base::ReadLock lock(mCallsMutex);
    auto it = mCalls.find(callId);
    if (it == mCalls.end()) return {};
    call = it->second;
  }
  return hold(call, skipSelf, selfCallId);
}

CallHold CallManager::fetchCallInFocus(char*, bool skipSelf, const std::string& selfCallId) {
  std::vector<std::string> focused;
  {
    base::ReadLock lock(mFocusMutex);
    // The ids are copied because fetchCallState takes mCallsMutex, which must not be requested
    // while mFocusMutex is held.
    focused.assign(mFocused.begin(), mFocused.end());
  }
  for (const auto& id : focused) {
    // Ids are tried in sorted order; one that has no registered call is passed over.
    if (CallHold h = fetchCallState(id, skipSelf, selfCallId)) return h;
  }
  return {};
}

CallHold CallManager::fetchCallStateEx(const char* callId, char* err, bool skipSelf, const std::string& selfCallId) {
  return callId ? fetchCallState(callId, skipSelf, selfCallId) : fetchCallInFocus(err, skipSelf, selfCallId);
}

CallHold CallManager::fetchCallStateByPeerAddr(bool placedByUs, const std::string& peer, bool skipSelf,
                                               const std::string& selfCallId) {
  std::vector<std::shared_ptr<RegisteredCall>> calls;
  {
    base::ReadLock lock(mCallsMutex);
    for (const auto& [id, call] : mCalls) calls.push_back(call);
  }
  for (const auto& call : calls) {
    CallHold h = hold(call, skipSelf, selfCallId);
    // The address is read with the call held. A hold that does not match is released at the end of
    // its round, so calls are locked one after another, not together.
    if (call->peerAddress(placedByUs) == peer) return h;
  }
  return {};
}

unsigned CallManager::numCalls(int protocol) {
  base::ReadLock lock(mCallsMutex);
  if (protocol == 0) return static_cast<unsigned>(mCalls.size());
  unsigned n = 0;
  for (const auto& [id, call] : mCalls) n += call->getSessionProtocol() == protocol ? 1 : 0;
  return n;
}

unsigned CallManager::numCallsInFocus(int protocol) {
  base::ReadLock lock(mCallsMutex);
  base::ReadLock focusLock(mFocusMutex);
  // Protocol 0 counts the focused ids as they stand; another value counts those whose registered
  // call carries it.
  if (protocol == 0) return static_cast<unsigned>(mFocused.size());
  unsigned n = 0;
  for (const auto& id : mFocused) {
    auto it = mCalls.find(id);
    if (it != mCalls.end() && it->second->getSessionProtocol() == protocol) ++n;
  }
  return n;
}

bool CallManager::focusMostRecent(int protocol, char* err) {
  // With a call of this protocol already in focus, nothing is changed and the result is true.
  if (numCallsInFocus(protocol) != 0) return true;
  std::shared_ptr<RegisteredCall> newest;
  {
    base::ReadLock lock(mCallsMutex);
    for (const auto& [id, call] : mCalls) {
      if (call->getSessionProtocol() != protocol) continue;
      // On equal creation times the call with the lower Call-ID stays, as the map is walked in key
      // order.
      if (!newest || call->createTimeMs() > newest->createTimeMs()) newest = call;
    }
  }
  if (!newest) {
    setCallErr(err, "failed to focus a call. could not find a call state to focus");
    return true;
  }
  if (!newest->hasInvite()) {
    setCallErr(err, "invalid call state");
    return true;
  }
  return focus(newest->getCallId(), err);
}

// Without an id the choice must be clear: one call, in focus, is taken; three calls with none in
// focus give the newest, which gets the focus; two calls with one in focus need an id. Not every
// path writes `failed`, so the caller sets it to false first.
CallHold CallManager::getCallToAnswer(const char* callId, bool& failed, char* err) {
  if (callId) return fetchCallState(callId);
  const unsigned focused = numCallsInFocus(kSessionProtocol);
  const unsigned calls = numCalls(kSessionProtocol);
  if (focused == 1 && calls == 1) return fetchCallInFocus(err);
  if (focused != 0 || calls == 0) {
    failed = true;
    setCallErr(err, "more than one call waiting.  Need a call id string to answer the call!");
    return {};
  }
  failed = focusMostRecent(kSessionProtocol, err);
  if (failed) return {};
  return fetchCallInFocus(err);
}

// Ends the named call or, for a null or empty id, the first one in focus. A call of another user
// agent, or one already terminating, is left alone.
bool CallManager::hangupFocused(unsigned uaId, char* err, const char* callId) {
  std::string id;
  bool fromFocus = false;
  if (callId && *callId) {
    id = callId;
  } else {
    base::ReadLock lock(mFocusMutex);
    if (!mFocused.empty()) {
      id = *mFocused.begin();
      fromFocus = true;
    }
  }
  bool remove = false;
  if (!id.empty()) {
    CallHold call = fetchCallState(id);
    if (!call) {
      remove = true;
    } else if (call->uaId() == uaId && !call->isTerminating()) {
      // Starts as ByeSent so that a failed end() leaves the call registered; after a BYE it also
      // stays until the dialog layer reports the end.
      RegisteredCall::EndResult how = RegisteredCall::EndResult::ByeSent;
      const std::string dialogId = call->dialogId();
      if (call->end(&how, err)) {
        ErrLog(<< "hangupFocused(): " << err);
      } else if (how != RegisteredCall::EndResult::ByeSent) {
        // Nothing more will come from the dialog layer for it: report the end now.
        if (mListeners) {
          mListeners->fireEventReceived(KORVSS_TERMINATED, id.c_str(), dialogId.c_str(), uaId, true);
          mListeners->fireEventReceived("Hung up", KORVHSI_NORMAL, uaId, id.c_str());
        }
        remove = true;
      }
    }
  }
  // The hold has gone out of scope by here, so the call is unlocked before it is removed.
  if (remove) deleteCallState(id, err);
  // Reached for a named call as well as when nothing was in focus; a call picked from the focus
  // set is reported only by its own id.
  if (!fromFocus && mListeners) {
    mListeners->fireEventReceived("Hung up", KORVHSI_NORMAL, uaId, nullptr);
    mListeners->fireEventReceived(KORVSS_TERMINATED, "*", "*", uaId, true);
  }
  return false;
}

void CallManager::cleanup() {
  // Declared outside the locked block: the calls are destroyed when it leaves scope, after both
  // locks are released, as ending a call's media takes time and the call's own lock.
  std::map<std::string, std::shared_ptr<RegisteredCall>> gone;
  {
    base::WriteLock lock(mCallsMutex);
    base::WriteLock focusLock(mFocusMutex);
    gone.swap(mCalls);
    mFocused.clear();
  }
}

std::vector<std::string> CallManager::callIds() {
  base::ReadLock lock(mCallsMutex);
  std::vector<std::string> ids;
  for (const auto& entry : mCalls) ids.push_back(entry.first);
  return ids;
}

void CallManager::dropCallsOfSlot(unsigned uaId, EventListeners* listeners) {
  std::vector<std::shared_ptr<RegisteredCall>> gone;
  {
    base::WriteLock lock(mCallsMutex);
    base::WriteLock focusLock(mFocusMutex);
    for (auto it = mCalls.begin(); it != mCalls.end();) {
      if (it->second->uaId() != uaId) {
        ++it;
        continue;
      }
      // The focus entry goes first, while the iterator's key is still there to name it.
      mFocused.erase(it->first);
      gone.push_back(std::move(it->second));
      it = mCalls.erase(it);
    }
  }
  // The vector still owns the calls, so their ids can be read for the events although the registry
  // has forgotten them.
  for (const auto& call : gone) {
    const std::string callId = call->getCallId();
    if (listeners) listeners->fireEventReceived(KORVSS_TERMINATED, callId.c_str(), call->dialogId().c_str(), uaId, true);
  }
}

std::string CallManager::makeDialogId(const std::string& callId, const std::string& fromUser,
                                      const std::string& fromHost, const std::string& fromTag,
                                      const std::string& toUser, const std::string& toHost, const std::string& toTag) {
  std::string a = "<sip:" + fromUser + "@" + fromHost + ">;tag=" + fromTag;
  std::string b = "<sip:" + toUser + "@" + toHost + ">;tag=" + toTag;
  // Sorting makes the id independent of who is From and who is To. For Call-ID c1 between alice@a
  // and bob@b without tags, both directions hash "c1:<sip:alice@a>;tag=:<sip:bob@b>;tag=".
  if (b < a) std::swap(a, b);
  return sip::Data(callId + ":" + a + ":" + b).md5();
}

}  // namespace korvane
