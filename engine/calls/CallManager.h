#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/RWMutex.h"

namespace korvane {

class EventListeners;

// What the registry needs of a call. The call state machine implements it.
// lock/unlock are the call's own recursive lock.
class RegisteredCall {
 public:
  // How a hang-up ended the call.
  enum class EndResult {
    ByeSent,    // the session was up: BYE sent, the dialog layer reports the end
    Cancelled,  // our INVITE was not answered yet: CANCEL sent, the call is over
    Rejected,   // a call we had not answered: rejected, the call is over
  };

  virtual ~RegisteredCall() = default;
  virtual std::string getCallId() const = 0;  // of the INVITE; empty without one
  virtual bool hasInvite() const = 0;
  virtual unsigned uaId() const = 0;
  virtual int getSessionProtocol() const = 0;  // every call carries kSessionProtocol
  virtual uint64_t createTimeMs() const = 0;
  virtual bool isTerminating() const = 0;
  // The INVITE's To ("user@host") for a call we placed, else its From.
  virtual std::string peerAddress(bool placedByUs) const = 0;
  virtual std::string dialogId() const = 0;
  // Ends the call the way its state allows; true on failure.
  virtual bool end(EndResult* how, char* err) = 0;

  void lock() { mLock.lock(); }
  void unlock() { mLock.unlock(); }
  bool tryLock() { return mLock.try_lock(); }

 private:
  std::recursive_mutex mLock;
};

// A call handed out by the registry, locked (unless it was fetched by its own
// code, which already holds it). Keeps the call alive: a call deleted from the
// registry while another thread holds it goes only when the last hold goes.
class CallHold {
 public:
  CallHold() = default;
  CallHold(std::shared_ptr<RegisteredCall> call, bool locked) : mCall(std::move(call)), mLocked(locked) {}
  ~CallHold() { release(); }
  CallHold(CallHold&& other) noexcept : mCall(std::move(other.mCall)), mLocked(other.mLocked) { other.mLocked = false; }
  CallHold& operator=(CallHold&& other) noexcept;
  CallHold(const CallHold&) = delete;
  CallHold& operator=(const CallHold&) = delete;

  RegisteredCall* get() const { return mCall.get(); }
  RegisteredCall* operator->() const { return mCall.get(); }
  explicit operator bool() const { return mCall != nullptr; }
  bool locked() const { return mLocked; }
  void release();

 private:
  std::shared_ptr<RegisteredCall> mCall;
  bool mLocked = false;
};

// The registry of live calls by Call-ID, with the calls in focus.
// Booleans are true on failure with the reason in `err` (256 characters).
// Lock order: mCallsMutex, then mFocusMutex; a call's lock is taken while
// mCallsMutex is held for reading, never the other way round. Listeners are
// fired holding no registry lock.
class CallManager {
 public:
  static constexpr int kSessionProtocol = 2;
  static constexpr int kErrSize = 256;

  void init(EventListeners* listeners) { mListeners = listeners; }

  bool newCall(std::shared_ptr<RegisteredCall> call, char* err);
  bool deleteCallState(const std::string& callId, char* err);
  bool exists(const std::string& callId);
  bool focus(const std::string& callId, char* err);
  bool focus(RegisteredCall& call, char* err);
  bool isFocused(const std::string& callId);

  CallHold fetchCallState(const std::string& callId, bool skipSelf = false, const std::string& selfCallId = {});
  CallHold fetchCallInFocus(char* err, bool skipSelf = false, const std::string& selfCallId = {});
  CallHold fetchCallStateEx(const char* callId, char* err, bool skipSelf = false, const std::string& selfCallId = {});
  // placedByUs: the peer is the To of the call's INVITE; else its From.
  CallHold fetchCallStateByPeerAddr(bool placedByUs, const std::string& peer, bool skipSelf = false,
                                    const std::string& selfCallId = {});
  static void releaseCallStateEx(CallHold& hold) { hold.release(); }

  unsigned numCalls(int protocol = 0);
  // The Call-IDs registered now.
  std::vector<std::string> callIds();
  unsigned numCallsInFocus(int protocol = 0);
  bool focusMostRecent(int protocol, char* err);
  CallHold getCallToAnswer(const char* callId, bool& failed, char* err);
  bool hangupFocused(unsigned uaId, char* err, const char* callId);
  void cleanup();
  // Removes every call of a slot whose dialog layer goes away, each reported ended.
  void dropCallsOfSlot(unsigned uaId, EventListeners* listeners);

  // The id both ends compute for a dialog: MD5 over the Call-ID and the two
  // addresses in sorted order, as 32 lower-case hex digits.
  static std::string makeDialogId(const std::string& callId, const std::string& fromUser, const std::string& fromHost,
                                  const std::string& fromTag, const std::string& toUser, const std::string& toHost,
                                  const std::string& toTag);

 private:
  CallHold hold(const std::shared_ptr<RegisteredCall>& call, bool skipSelf, const std::string& selfCallId);

  std::map<std::string, std::shared_ptr<RegisteredCall>> mCalls;
  base::RWMutex mCallsMutex;
  std::set<std::string> mFocused;
  base::RWMutex mFocusMutex;
  EventListeners* mListeners = nullptr;
};

}  // namespace korvane
