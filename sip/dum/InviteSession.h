#pragma once

#include <map>
#include <memory>
#include <optional>

#include "sip/dum/BaseUsage.h"
#include "sip/dum/DialogState.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/Handles.h"
#include "sip/dum/Handlers.h"
#include "sip/stack/SdpContents.h"
#include "sip/stack/Tuple.h"

namespace sip {

class ServerSubscription;

// One INVITE dialog (RFC 3261 13-15, RFC 3264 offer/answer): re-INVITE in
// both directions with or without an offer, INFO, MESSAGE, REFER, BYE. The
// client and server kinds below add how the session begins. All operations
// may be called from any thread; they take the layer's lock, and an
// operation on an ended session, or after the layer is gone, does nothing
// (logged). Getters return copies taken under the lock.
class InviteSession : public BaseUsage {
 public:
  enum class State { Initial, Early, Offered, Accepted, Connected, SentReInvite, ReceivedReInvite, Cancelling, Terminated };
  using OfferAnswerType = InviteSessionHandler::OfferAnswerType;

  InviteSession(DialogUsageManager& dum, bool isClient);

  // BYE when connected; CANCEL or a refusal before.
  virtual void end();
  // Refuses a pending re-INVITE offer (or, on a new server session, the INVITE).
  virtual void reject(int statusCode);
  // Offer in a re-INVITE (connected), or the offer of a 2xx to an INVITE without one.
  virtual void provideOffer(const SdpContents& offer);
  // Answer to the offer received; goes out with the 2xx (or the ACK).
  virtual void provideAnswer(const SdpContents& answer);
  // re-INVITE without an offer: the peer's 2xx brings one (onOffer), our answer goes in the ACK.
  void requestOffer();
  SdpContents getLocalSdp() const;
  SdpContents getRemoteSdp() const;
  bool isConnected() const;
  bool isTerminated() const;
  bool isEarly() const;
  // INFO with a text/plain body (or the given body).
  void info(const Contents& contents);
  // The answer to the INFO or MESSAGE received last.
  void acceptNIT(int statusCode = 200);
  void rejectNIT(int statusCode = 488);
  // REFER asking the peer to call referTo.
  void refer(const NameAddr& referTo);
  // The peer's address (To of ours, From of theirs) and the address the last message came from.
  NameAddr peerAddr() const;
  std::optional<Tuple> peerTransportAddr() const;
  DialogState dialog() const;
  // For the layer's own use, with its lock held.
  DialogState& dialogLocked() { return mDialog; }
  InviteSessionHandle getSessionHandle();
  State state() const;

  void onRequest(const SipMessage& request, Posts& posts) override;
  void onResponse(const SipMessage& response, Posts& posts) override;
  void detach() override;

 protected:
  void terminate(InviteSessionHandler::TerminatedReason reason, const SipMessage* msg, Posts& posts);
  // Drops what the kind keeps queued for later; called once when the session ends.
  virtual void releaseTimers() {}
  void sendBye(Posts& posts);
  void send2xx(const SipMessage& request, int code, const SdpContents* sdp, Posts& posts,
               const ExtensionHeader* header = nullptr, const StringCategory* value = nullptr);
  // Runs under the lock just before the stack gets the (edited) message.
  using BeforeSend = std::function<void(DialogUsageManager&, const SipMessage&)>;
  // Offers msg to onReadyToSend (after the lock is released), then sends it.
  void readyToSend(std::unique_ptr<SipMessage> msg, Posts& posts, BeforeSend before = {});
  // Requests and responses of this session, through readyToSend.
  void sendRequest(std::unique_ptr<SipMessage> msg, Posts& posts, bool expectResponse = true);
  void sendResponse(std::unique_ptr<SipMessage> msg, Posts& posts);
  void sendAck(std::unique_ptr<SipMessage> ack, Posts& posts);
  void handleReInvite(const SipMessage& request, Posts& posts);
  void handleAck(const SipMessage& ack, Posts& posts);
  void onInDialogResponse(const SipMessage& response, Posts& posts);
  void post(Posts& posts, std::function<void(InviteSessionHandler&, InviteSessionHandle)> call);
  // Our re-INVITE met the peer's (491): send it again after a random wait.
  void scheduleGlareRetry();
  void retryGlareReInvite(Posts& posts);

  static constexpr int kMaxGlareRetries = 3;

  bool mIsClient;
  State mState = State::Initial;
  DialogState mDialog;
  std::unique_ptr<SdpContents> mLocalSdp;
  std::shared_ptr<const SdpContents> mRemoteSdp;  // may point into the offer's message
  std::unique_ptr<SipMessage> mPendingReInvite;  // received, waiting for our answer or offer
  std::unique_ptr<SipMessage> mPendingNit;       // INFO/MESSAGE received, waiting for acceptNIT
  std::unique_ptr<SipMessage> mSentReInvite;     // ours, waiting for its final response
  std::unique_ptr<SipMessage> mGlareReInvite;    // ours, refused with 491, to be sent again
  int mGlareRetries = 0;
  bool mReInviteHadOffer = false;
  bool mAwaitingAckAnswer = false;  // our 2xx carried an offer; the ACK brings the answer
  std::map<uint32_t, std::unique_ptr<SipMessage>> mSent;  // INFO/MESSAGE/REFER by CSeq, for digest
  std::unique_ptr<SipMessage> mPendingAck;  // ACK waiting for our answer to an offer in a 2xx
  // Our ACK handed to onReadyToSend but not yet sent: what the session makes
  // meanwhile (a BYE from another thread or from a handler) waits behind it.
  struct AckGate {
    bool open = true;   // guarded by the layer's lock
    Posts held;         // guarded by the layer's lock
  };
  std::shared_ptr<AckGate> mAckGate = std::make_shared<AckGate>();
  Data mRetransKey;                         // our 2xx being retransmitted
  std::optional<Tuple> mPeerTuple;
};

// Our INVITE and the dialog it forms: provisional and final responses,
// forked early dialogs, CANCEL before the final response, ACK for 2xx.
class ClientInviteSession : public InviteSession {
 public:
  ClientInviteSession(DialogUsageManager& dum, std::unique_ptr<SipMessage> invite, const SdpContents* offer);
  ClientInviteSessionHandle getHandle();
  void end() override;
  void started(const SipMessage& sent);
  void onResponse(const SipMessage& response, Posts& posts) override;
  // Our INVITE as last sent (a copy).
  SipMessage invite() const;
  // A received REFER that this call carries out (NOTIFYs follow its progress).
  void setReferSubscription(std::shared_ptr<ServerSubscription> sub) { mReferSub = std::move(sub); }

 private:
  void onInviteResponse(const SipMessage& response, Posts& posts);
  void ackAndBye(const SipMessage& response);
  void notifyRefer(int code);
  void cancelStaleTimer();
  void releaseTimers() override { cancelStaleTimer(); }

  std::unique_ptr<SipMessage> mInvite;
  bool mCancelled = false;
  bool mNewSessionReported = false;
  std::map<Data, std::shared_ptr<ClientInviteSession>> mForks;  // early dialogs by remote tag
  // Held until its final NOTIFY: nothing else keeps a session's REFER subscription.
  std::shared_ptr<ServerSubscription> mReferSub;
  std::optional<DialogUsageManager::TimerId> mStaleTimer;  // until the final response
};

// An INVITE we received: provisional responses, accept (2xx with our answer
// or offer, retransmitted until the ACK), reject; a CANCEL ends it with 487.
class ServerInviteSession : public InviteSession {
 public:
  // invite: the received one, kept (shared with handler calls) rather than copied.
  ServerInviteSession(DialogUsageManager& dum, std::shared_ptr<const SipMessage> invite);
  ServerInviteSessionHandle getHandle();
  void provisional(int code = 180);
  // As provisional(code), with value in header; null header or value: the plain one.
  void provisional(int code, const ExtensionHeader* header, const StringCategory* value);
  void accept(int statusCode = 200);
  // As accept(statusCode), with value in header of the 2xx and every
  // retransmission of it; null header or value: the plain accept.
  void accept(int statusCode, const ExtensionHeader* header, const StringCategory* value);
  void reject(int statusCode) override;
  void end() override;
  const SipMessage& invite() const { return *mInvite; }
  void onRequest(const SipMessage& request, Posts& posts) override;
  void start(Posts& posts);

 private:
  std::shared_ptr<const SipMessage> mInvite;
};

}  // namespace sip
