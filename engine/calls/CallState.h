#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/calls/CallManager.h"
#include "engine/calls/CallStateSdp.h"
#include "engine/calls/MediaMode.h"
#include "engine/calls/CallVideoEngine.h"
#include "engine/calls/MediaStream.h"
#include "engine/calls/SdpFactory.h"
#include "engine/calls/SipExtensions.h"
#include "engine/media/CallStatistics.h"
#include "engine/media/MediaEngine.h"
#include "sip/dum/Handles.h"
#include "sip/stack/SdpContents.h"
#include "sip/stack/SipMessage.h"

namespace sip {
class DialogUsageManager;
}

namespace korvane {

class AVEvents;
class CKVCallStatsMgr;
class EventListeners;

// Asks the LAN presence service whether user@domain is nearby; true on failure.
using RendezvousResolver = std::function<bool(const std::string& user, const std::string& domain, bool* nearby,
                                              std::string& address, uint16_t* port, char* err)>;
// Fetches the location values of an address; true on failure (text in err).
using LocationLookup =
    std::function<bool(const std::string& address, std::map<std::string, std::string>& values, char* err)>;

// What a call borrows from the engine. Every pointer is borrowed and outlives
// the call; a null one means the feature is absent (no tones, no video, no
// statistics, no registry). The media engine and the connection pool are
// needed for media; the codec tables default to the media engine's voice table.
struct CallServices {
  MediaEngine* mediaEngine = nullptr;
  CallVideoEngine* videoEngine = nullptr;
  AVEvents* avEvents = nullptr;
  EventListeners* listeners = nullptr;
  CallManager* calls = nullptr;
  CKVCallStatsMgr* callStats = nullptr;
  MediaConnectionPool* connections = nullptr;
  CodecTables* codecTables = nullptr;
  PropertyReader properties;  // empty: the engine's property store
  RendezvousResolver resolveNearby;  // empty: the LAN presence service
  LocationLookup locationLookup;  // empty: location values unavailable
  // For the JabberID rule: a claimed chat id counts only when it maps to the From address.
  std::string sipRealm;
  std::string xmppRealm;
};

// One SIP call from its first INVITE or provisional response to the end of
// its dialog: a state machine that fires the call's session events, the
// stored messages, the SDPs and codec choice, SRTP, the media stream, and the
// media operations (mute, hold, merge, files, recording, DTMF, statistics).
//
// Booleans are true on failure with the reason in `err` (a caller's buffer of
// kErrSize characters, cleared on entry). The call's lock is its registry
// lock (recursive): the drivers and media operations run with it held by the
// caller (a CallHold from the registry); the accessors take it themselves.
// Events fire with the lock held.
class CallState : public RegisteredCall {
 public:
  static constexpr int kErrSize = 256;
  static constexpr const char* kEncryptionProperty = "audio::security::encryption";
  // A call that must be encrypted when no SRTP key was provisioned.
  static constexpr const char* kNoSrtpKeyText =
      "encrypted calls are required (audio::security::encryption 2) but no SRTP key was provisioned";
  // An engine error, a colon and the text (the invite session ended first).
  static constexpr const char* kCallTerminatedText = "51000:Call terminated";

  enum CallStateEnum {
    CallState_START = 0,
    CallState_INPROGRESS = 1,
    CallState_ANSWER = 2,  // an event only; no call is ever in it
    CallState_CONNECTED = 3,
    CallState_TERMINATED = 4,
  };
  enum SrtpPolicy { NEVER = 0, ALWAYS = 1, IFPOSSIBLE = 2 };
  enum SessionProtocol { kSip = 2 };

  // invite: the INVITE that created an incoming call (copied); null for a call
  // we place (its INVITE is stored with setInviteSipMessage). networkQuality
  // feeds the CQBM of our 180.
  CallState(const CallServices& services, bool iceSupport, const sip::SipMessage* invite, bool outgoing,
            sip::DialogUsageManager* dum, uint64_t networkQuality, unsigned uaId);
  ~CallState() override;
  CallState(const CallState&) = delete;
  CallState& operator=(const CallState&) = delete;

  // ---- state machine and drivers ----
  bool stateFsm(CallStateEnum event);
  CallStateEnum state() const { return mState; }
  static const char* stateName(CallStateEnum state);
  bool setInProgress(sip::InviteSessionHandle session, const sip::SipMessage& msg, bool playTones, char* err);
  bool setConnected(sip::InviteSessionHandle session, const sip::SipMessage& msg, char* err);
  bool terminate(char* err);
  // The 200 to an incoming INVITE, with our JabberID when addJabberId.
  bool acceptOrReject(bool accept, bool addJabberId, const std::string& jabberId, char* err);
  bool answer(char* err);
  bool answerOutbound(char* err);
  bool answerInbound(char* err);
  bool answerModified(char* err);

  // ---- messages and identity ----
  bool setInviteSipMessage(const sip::SipMessage& msg, char* err);
  bool updateInviteSipMessage(const sip::SipMessage& msg, char* err);
  bool setAnswerSipMessage(const sip::SipMessage& msg, char* err);
  bool setReinviteSipMessage(const sip::SipMessage& msg, char* err);
  const sip::SipMessage* getInviteSipMessage();
  const sip::SipMessage* getAnswerSipMessage();
  const sip::SipMessage* getReinviteSipMessage();
  bool setSessionHandle(sip::InviteSessionHandle session);
  sip::InviteSessionHandle getSessionHandle();
  std::string getCallId() const override;
  bool operator!=(CallState& other);
  bool getCallerId(char* name, unsigned nameSize, char* host, unsigned hostSize, char* err);
  unsigned uaId() const override { return mUaId; }
  uint64_t createTimeMs() const override { return mCreateTimeMs; }
  int getSessionProtocol() const override { return kSip; }
  bool isOutgoing() const { return mOutgoing; }
  std::string getPeerNetQualityBitMask(char* err);
  std::string callSubject();
  std::string callerJabberId();
  void setJabberIdReceived(const std::string& jabberId);
  bool isTerminating() const override;
  void isTerminating(bool on);
  bool isShuttingDown();
  void isShuttingDown(bool on);
  bool getLbsValue(const std::string& key, char* value, unsigned size, char* err);
  std::string remoteIp();

  // ---- registry ----
  bool hasInvite() const override;
  std::string peerAddress(bool placedByUs) const override;
  std::string dialogId() const override;  // of the stored INVITE
  bool end(EndResult* how, char* err) override;

  // ---- SDP and answers ----
  CallStateSdp* makeLocalSdp(char* err, CallStateSdp* remote);
  bool setLocalSdp(std::unique_ptr<CallStateSdp> sdp, char* err);
  CallStateSdp* getLocalSdp();
  CallStateSdp* getRemoteSdp();
  CallStateSdp* getReinviteSdp();
  bool setRemoteSdp(const sip::SdpContents& contents, char* err);
  // Whether an incoming offer leaves us nothing to answer with (no common
  // voice codec on a medium we can carry): true with the reason in err. Reads
  // the offer only; fires nothing.
  bool refusesOffer(const sip::SdpContents& offer, char* err);
  bool setReinviteSdp(const sip::SdpContents& contents, char* err);
  bool isSdpUpdatePending() { return false; }
  bool isReinvite(const sip::SipMessage& msg);
  // Our answer to the peer's re-INVITE (stored with setReinviteSdp): our
  // current SDP with each medium's direction answering the offer's and our
  // own hold (sendonly is answered recvonly), one version on when it changed.
  sip::SdpContents answerToReinvite(const sip::SdpContents& current);
  // An INVITE without an offer: our offer went in the 200 and the peer's
  // answer comes in its ACK, which sets up the media.
  bool awaitingAnswerInAck();
  bool answerFromAck(const sip::SipMessage& ack, const sip::SdpContents& answer, char* err);
  bool setMediaMode(KORV_MEDIA_MODE mode, char* err);
  void initSrtpPolicy();
  bool encryptRtp(bool negotiated);
  bool encryptRtp();
  SrtpPolicy srtpPolicy() const { return mSrtpPolicy; }

  // ---- our own re-INVITEs (hold and resume) ----
  // The user agent hands the outcome of a re-INVITE this call sent: the
  // peer's answer, or its refusal (any final failure, glare given up, or the
  // session ending first). A refused hold leaves the call not held.
  bool localOfferAnswered(const sip::SipMessage& msg, const sip::SdpContents& answer, char* err);
  bool localOfferRejected(const sip::SipMessage* msg, char* err);
  bool holdOfferPending() const { return mHoldOffer.has_value(); }
  // Our SIP link came back over a new connection: a re-INVITE offering the
  // agreed SDP again (hold state unchanged) carries our Contact over the new
  // path, so that the peer's requests (its BYE) reach us again. Only for a
  // connected call of that dialog layer; false when nothing is sent.
  bool refreshTarget(const sip::DialogUsageManager* dum);

  // An INFO received inside a call: the status to answer it with (200 for a
  // conference body, 422 for any other) and the body's conference events.
  static int readConferenceInfo(const sip::SipMessage& info, std::vector<ConferenceEvent>& events);

  // ---- media ----
  int getMediaEngineVoiceChannelId(bool reserve, char* err);
  int getMediaEngineVideoChannel(char* err);
  bool isVoiceCallMuted(char* err);
  bool muteVoiceCall(bool mute, char* err);
  bool isVoiceCallOnHold();
  // With a connected session the peer is asked by re-INVITE as well (our SDP
  // inactive, sendonly with hold music, or sendrecv again) and our channel
  // stops sending unless music plays; without a session the change is local.
  bool setVoiceCallOnHold(bool on, char* err, const char* holdMusicFile, bool stopPlayout);
  bool mergeVoiceCall(int otherSlot, char* err);
  bool mixAudioWithCall(bool start, const char* waveFile, char* err, float scale);
  bool startRecordingVoiceCall(const char* path, char* err, bool warnPeer);
  bool stopRecordingVoiceCall(char* err, bool warnPeer);
  bool pauseRecordingVoiceCall(char* err, bool warnPeer);
  // method: 0 in band, 1 RFC 2833, 2 as the peer's SDP allows; anything else fails.
  bool sendDTMF(KORV_DTMF digit, int method, char* err);
  bool getVolumeScaleForCall(float* scale, char* err);
  bool setVolumeScaleForCall(float scale, char* err);
  bool getCallStatistics(KVCallStats_t* stats, char* err);
  bool getVoiceCallStatistics(CallStatistics* stats, char* err);
  bool getNegotiatedVoiceCodec(MediaEngine::VoiceCodecInst* codec, bool local);
  bool getNegotiatedVideoCodec(CKVVideoCodec* codec, bool local);
  bool isVideoSupported(bool& supported, char* err);
  bool startVideo(const char* captureDevice, int option, char* err, unsigned errSize);
  // Video started or stopped on the call's channel by the engine object's own
  // video operations: started video stops with a hold and starts again with
  // the resume, like the call's own.
  void setVideoWanted(bool wanted) { mVideoWanted = wanted; }
  // A hold (ours without music, or the peer's) stopped the call's sending.
  bool sendingHeld() const { return mSendStopped; }
  bool setVideoPlaying(bool playing, char* err);
  void gatherStats();
  void updateCallStats();
  MediaStream* mediaStream() { return mMediaStream.get(); }

 private:
  struct HoldOffer {
    bool on;
    bool withMusic;
    bool operator==(const HoldOffer&) const = default;
  };

  void fire(int sessionState, const sip::SipMessage* msg);
  void fireHelpful(const char* text);
  bool readProperty(const std::string& key, std::string& value) const;
  void runSrtpDecision();
  void checkRendezvous(CallStateSdp& sdp);
  bool focusOnAnswer(bool inbound, char* err);
  bool failAnswerInbound(char* err);
  // Our offer for the 200 to an INVITE that had none.
  bool offerInAnswer(char* err);
  // The focus, then our SDP to the invite session: the answer to the peer's
  // offer, or (asOffer) the offer of our 200 to an INVITE without one.
  bool focusAndHandOver(bool asOffer, char* err);
  // Starts (or restarts) the media stream on the local and remote SDP;
  // rendezvousAllowed comes back false when the peer's LAN address failed.
  bool startMediaStream(const char* caller, bool& rendezvousAllowed, char* err);
  bool applyLocalHold(bool on, const char* holdMusicFile, bool stopPlayout, char* err);
  bool sendHoldOffer(bool on, bool withMusic, char* err);
  void sendReinviteOffer(const HoldOffer& offer);
  // The hold offer asked for while ours was out, when the peer has not agreed to it yet.
  void sendNextHoldOffer();
  // Sends on the call's channel unless our hold or the peer's stops it.
  void updateSending();
  bool selectRemoteCodecs(CallStateSdp* sdp, const sip::SipMessage* idsOf, bool reportDtmf, char* err);
  int kitChannel();

  CallServices mServices;
  CodecTables* mTables;
  std::unique_ptr<CodecTables> mOwnTables;
  CallStateEnum mState = CallState_START;
  uint64_t mCreateTimeMs;
  unsigned mUaId;
  SrtpPolicy mSrtpPolicy = IFPOSSIBLE;
  bool mOutgoing;
  sip::DialogUsageManager* mDum;
  uint64_t mNetworkQuality;
  std::string mPeerCqbm;
  std::string mRemoteIp;
  bool mRemoteIpSet = false;
  bool mLbsFetched = false;
  std::map<std::string, std::string> mLbsValues;
  bool mOnHold = false;
  std::optional<HoldOffer> mHoldOffer;  // our hold or resume re-INVITE, unanswered
  std::optional<HoldOffer> mNextHoldOffer;  // asked for while mHoldOffer was out; sent once it completes
  HoldOffer mAgreedHold{false, false};  // what the peer last accepted of our hold offers
  bool mRefreshNext = false;  // mNextHoldOffer goes even when it changes nothing (a target refresh)
  bool mAwaitingAckAnswer = false;  // our 200 carried our offer; the ACK answers it
  std::unique_ptr<sip::SipMessage> mInviteMsg;
  std::unique_ptr<sip::SipMessage> mReinviteMsg;
  std::unique_ptr<sip::SipMessage> mAnswerMsg;
  sip::InviteSessionHandle mSessionHandle;
  std::unique_ptr<CallStateSdp> mLocalSdp;
  std::unique_ptr<CallStateSdp> mRemoteSdp;
  std::unique_ptr<CallStateSdp> mReinviteSdp;
  std::string mSubject;
  std::string mJabberIdReceived;
  bool mIceSupport;
  bool mPeerNearby = false;
  std::optional<PeerRendezvousParams> mPeerRendezvous;
  std::unique_ptr<SdpFactory> mSdpFactory;
  KORV_MEDIA_MODE mMediaMode = KORV_MEDIA_MODE_FOREGROUND_DUPLEX;
  bool mMediaModeSet = false;
  int mVoiceChannelId = -1;
  int mVideoChannelId = -1;
  bool mShuttingDown = false;
  bool mSrtpNegotiated = false;
  std::unique_ptr<MediaStream> mMediaStream;
  bool mTerminating = false;
  bool mMixingFile = false;  // a wave file plays into this call's send path
  bool mHoldStopsSending = false;  // our hold without music: nothing to send (inactive)
  bool mPeerHolds = false;  // the peer's last offer was sendonly or inactive: it takes nothing
  bool mSendStopped = false;  // this call stopped its channel's sending
  bool mVideoWanted = false;  // video was started: a hold stops it, the resume starts it again
};

// The CallState behind a registry hold (every registered call is one); null
// for an empty hold.
inline CallState* callStateOf(const CallHold& hold) { return dynamic_cast<CallState*>(hold.get()); }

// The dialog id of a message: MD5 over its Call-ID and From and To addresses
// (sorted), the same on both ends. Empty with the reason in err when a header
// is missing.
std::string dialogIdOf(const sip::SipMessage& msg, char* err = nullptr);

}  // namespace korvane
