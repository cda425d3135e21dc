#pragma once

#include <array>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/EventListeners.h"
#include "engine/core/KorvaneProperties.h"
#include "engine/xmpp/KorvaneRosterEventsListener.h"
#include "engine/service/KorvaneXMLContact.h"
#include "engine/calls/CallVideoEngine.h"
#include "engine/calls/MediaMode.h"
#include "engine/calls/UserAgentOwner.h"
#include "engine/media/CallStatistics.h"
#include "engine/media/MediaEngine.h"

namespace korvane {

class AVEvents;
class CallHold;
class CallManager;
struct CallServices;
class CKVCallStatsMgr;
class CVCardRequestMgr;
class XMPPUserAgent;
class XmppShutdownThread;
class CKVVideoEngine;
class VideoDeviceList;
struct CaptureDevicePref_t;
struct VoiceCodec_t;
class KorvaneTransferRequestListener;
class KorvaneAPIDataEncap;
class KorvaneXML;
class MediaEngine;
class MediaLinkLossThread;
class SipShutdownThread;

// The engine's media engine while an engine object with its slots exists
// (owned by that object); null otherwise.
extern MediaEngine* g_pMediaEngine;

// The engine's single entry object: five user-agent slots, the engine-wide
// objects (media engine, call statistics, ring-tone player, listener
// registry), properties, log, login and the life of the slots' user agents.
//
// Every operation that can fail returns true on failure and writes the reason
// into the caller's error buffer (at least 256 bytes); no exception leaves an
// operation. Each operation serialises its own callers with a lock of its own;
// two different operations do not exclude each other through it.
// Threads: any; the object is made and destroyed by the facade's owner thread.
class CKorvaneAPI : public UserAgentOwner {
 public:
  static constexpr unsigned kSlots = 5;

  struct Utils {
    // SHA-1 of count bytes, as 40 lower-case hex digits (hex) or 20 raw bytes.
    // *outputLength holds the buffer's size on entry and the bytes written on
    // return; the buffer must be larger than the result ("buffer too small to
    // fit output data" otherwise). True on failure.
    static bool sha1Hash(const char* input, unsigned count, char* output, unsigned* outputLength, char* err,
                         bool hex);
  };
  static constexpr std::size_t kErrSize = kEngineErrSize;

  // Makes the process-wide listener registry only; create() adds the slots.
  CKorvaneAPI();
  // The facade's form: log set-up, then the five slots, each initialised.
  // The two log arguments are accepted and not used.
  CKorvaneAPI(const char* applicationName, unsigned partnerId, const char* referralId,
              const char* applicationVersion, const char* logFileName = nullptr, int logOption = 0);
  // Waits for the shutdowns asked for (about a second), then joins every
  // shutdown thread and tears down what still runs before anything they use
  // goes: the slots' SIP sides, the call statistics, the media engine, the
  // slots, and the listener registry last.
  virtual ~CKorvaneAPI();

  int create(int unused = 0);
  void initUserAgents(int unused = 0);
  // Initialises one slot once; a second call is logged and changes nothing.
  void init(int slot);
  std::string version();

  // The slot record, or null for a slot outside 0 to 4 or before create().
  KorvaneAPIDataEncap* slot(unsigned slot);
  // False for a valid slot; true with "invalid user agent slot" otherwise.
  bool checkSlot(unsigned slot, char* err);
  MediaEngine* getMediaEngine() { return mMediaEngine.get(); }
  CKVCallStatsMgr* getCallStatsManager() { return mCallStats.get(); }
  CKVVideoEngine* getVideoEngine();  // the media engine's video half
  KorvaneXML* getXML(unsigned slot);

  // --- SIP user-agent life (true on failure, reason in err) ---
  // Slot 0 shuts all five slots down, another slot only itself.
  bool shutdownSipUserAgent(char* err, unsigned slot);
  // Starts the asynchronous shutdown of one slot; KORVCET_SIP_ASYNC_CLEANUP_DONE
  // follows. A slot already shutting down is left to that shutdown.
  bool shutdownSipUserAgentEx(char* err, unsigned slot);
  bool isSipUserAgentStarted(unsigned slot);
  void setSipUserAgentStarted(bool started, unsigned slot);
  bool isSipUserAgentShuttingDown(unsigned slot);
  void setSipUserAgentShuttingDown(bool shuttingDown, unsigned slot);
  bool isSipUserAgentRegistered(unsigned slot);
  bool isRegisterRemoved(unsigned slot);
  bool onRegisterRemoved(unsigned slot);
  // Up to 20 passes of 50 ms while a slot is started or shutting down.
  void WaitForSipUaShutdown();

  // Starts one slot's SIP user agent with the login's server values: the
  // stack and dialog layer, UDP or TLS (property "sip::security::encryption"),
  // the threads and the first REGISTER. True on failure, reason in err; a
  // failure after the preconditions hands what was built to the shutdown.
  bool startSipUserAgent(KorvaneNetworkEventsListener* listener, uint16_t sipPort, uint16_t audioPort,
                         uint16_t audioRtcpPort, uint16_t videoPort, uint16_t unused, char* err,
                         const char* bindAddress, unsigned slot, const char* user = nullptr,
                         const char* userIdString = nullptr, const char* password = nullptr,
                         const char* realm = nullptr);

  // --- login and account ---
  std::map<std::string, std::string> userLogin(std::string user, std::string password,
                                               std::map<std::string, std::string>& auxData, bool* failed,
                                               char* err);
  void userLoginEx(const char* user, const char* password, bool* failed, char* err);
  void setExUserLoginAuxileryData(const char* key, const char* value);
  bool isAPSLoginResponseOK(unsigned uaId, char* err);
  void setCallingAppVersion(const char* version);
  int getKorvaneLibUpdateAdvisory(const char* version, char* availableVersion, unsigned availableVersionSize,
                                  char* downloadUrl, unsigned downloadUrlSize, char* featuresUrl,
                                  unsigned featuresUrlSize, bool* failed, char* err);
  std::map<std::string, std::string> getSecurityImageUrl(bool* failed, char* err);
  void getSecurityImageUrlEx(bool* failed, char* err);
  std::map<std::string, std::string> accountCreate2(std::string sessionId, std::string securityString,
                                                    std::string userName, std::string firstName,
                                                    std::string lastName, std::string address,
                                                    std::string countryId, std::string password,
                                                    std::string email, bool eulaAccepted, bool* failed,
                                                    char* err);
  void accountCreateEx2(const char* sessionId, const char* securityString, const char* userName,
                        const char* firstName, const char* lastName, const char* address, const char* countryId,
                        const char* password, const char* email, bool eulaAccepted, bool* failed, char* err);
  std::map<std::string, std::string> getExResponseStringMap(bool* failed, char* err);
  bool getExResponseValueForKey(const char* key, char* value, unsigned long size, char* err);
  // Keeps the password as given and makes it the slot's, so the next
  // registration digests it; the running dialog thread is paused meanwhile.
  bool changePassword(const char* newPassword, char* err, unsigned int credentialOnly);
  CKorvaneAPI(const CKorvaneAPI&) = delete;
  CKorvaneAPI& operator=(const CKorvaneAPI&) = delete;

  // --- media, devices and video (KorvaneAPIMedia.cpp) ---
  // The audio operations share one shape: their own lock, err cleared, a
  // refusal without a media engine ("cannot call <name> before calling
  // startSipUserAgent( ... )"), else the media engine's result and texts. The
  // slot arguments select nothing: one media engine serves every slot.
  bool isMediaEngineReady(const char* operation, char* err);
  // Device 0 is the speaker, any other the microphone; the volume is written only on success.
  bool getVolume(KORV_AUDIO_DEVICE device, int* volume, char* err, const char* callId = nullptr, unsigned uaId = 0);
  // Device 1 is the microphone, any other the speaker.
  bool setVolume(KORV_AUDIO_DEVICE device, int volume, char* err, const char* callId = nullptr, unsigned uaId = 0);
  bool setSoundDevice(const char* inName, const char* outName, char* err);
  bool setSoundDevice(unsigned inIndex, unsigned outIndex, char* err);
  bool checkSoundCard(int checkPlayout, int checkRecording, char* err) override;
  bool setAutomaticGainControl(bool on, char* err, unsigned uaId = 0);
  bool getAutomaticGainControlStatus(bool* on, char* err, unsigned uaId = 0);
  bool setAcousticEchoCancellation(int mode, char* err, unsigned uaId = 0);
  bool getAcousticEchoCancellationStatus(int* mode, char* err, unsigned uaId = 0);
  bool setNoiseSuppression(bool on, int level, char* err, unsigned uaId = 0);
  bool getNoiseSuppressionStatus(bool* on, char* err, unsigned uaId = 0);

  // Whether the file is a RIFF/WAVE file whose format is PCM, A-law or mu-law.
  static bool validateWaveFile(const char* path);
  // Checks the MD5 digests of the four shipped clips; true when one fails, with
  // the text in err (256 bytes).
  bool libIntergrityCheck(char* err);
  // The clip's path in the bundle, or just "<name>.<type>" when it has none.
  static std::string getAudioFilePath(const char* name, const char* type);
  // True (text in err) when the file's digest is not `expected`.
  static bool checkFileItegrity(const std::string& path, const char* expected, int number, char* err);
  // Local sounds on the media engine's local-sound slot. They need the primary
  // slot's SIP user agent started and no ring-back or ringing in progress.
  bool playWaveFileLocal(const char* path, bool loop, char* err);
  bool stopWaveFileLocal(const char* path, char* err);
  // Before the primary SIP user agent is started both refuse (true, text in err).
  bool isPlayingWaveFileLocal(bool* playing, char* err);
  bool playRingingTrigger(char* err);

  // The slot's auto-answer flag, read by the SIP side as offers arrive.
  bool setAutoAnswer(bool on, char* err, unsigned uaId);
  bool isAutoAnswer(unsigned uaId) override;
  // The own network quality: with raw the last measured bits per second (0
  // until one was measured, and after a failed test), else a percentage of the
  // connection class: 25, 50, 75, 100 for classes 0 to 3. A failed test reads
  // as the class every reader sees then, 50. Never fails.
  bool getNetworkQuality(long* quality, char* err, bool raw) override;
  static long networkQualityPercent(int connectionType);

  // The voice codec map: count, the records in preference order, and the one
  // enabled payload type (-1: all). Both always give 0.
  int getVoiceRtpMap(int& count, std::unique_ptr<VoiceCodec_t[]>& codecs, int& singlePayloadType, unsigned uaId = 0);
  int enableSingleVoicePayloadType(int payloadType, unsigned uaId = 0);

  // Video devices, the local preview and the target send codec. Without a
  // video engine they do nothing and report failure where they report.
  // The window and rectangle of the preview are not used: frames go to the
  // render-frame listener.
  void startLocalVideo(const void* window = nullptr, const void* rect = nullptr);
  bool stopLocalVideo(char* err, unsigned uaId = 0);
  bool setVideoCaptureDevice(const char* name, char* err, unsigned uaId = 0);
  // True when the kit has a device at that index; its name goes into name (size bytes, cut to fit).
  bool getVideoCaptureDevice(int index, char* name, int size, unsigned uaId = 0);
  bool isVideoCaptureDeviceSupported(const char* name, unsigned uaId = 0);
  bool hasSupportedVideoCaptureDevice(unsigned uaId = 0);
  // The capture devices with their formats; empty without a video engine.
  std::unique_ptr<VideoDeviceList> getSupportedVideoDevices(unsigned uaId = 0);
  // Replaces the stored capture-device preferences (name, rank, excluded).
  bool setVideoCapturePrefs(const CaptureDevicePref_t* prefs, int count, char* err, unsigned uaId = 0);
  // The video capability announced in the slot's presence (resent when it changes).
  bool setCanSendVideo(bool on, char* err, unsigned uaId);
  bool canSendVideo(unsigned uaId);
  // Announces video exactly when a capture device is listed.
  bool refreshVideoSupport(char* err, unsigned uaId);
  // Values below 1 take their defaults (15 fps, 500 and 1000 kbit/s, 352 by 288).
  bool getVideoCodecParameters(int& frameRate, int& bitRate, int& maxBitRate, int& width, int& height,
                               unsigned uaId = 0);
  bool setVideoCodecParameters(int frameRate, int bitRate, int maxBitRate, int width, int height, unsigned uaId = 0);
  // Whether a call's SRTP protects its video too (on after the engine starts).
  void setVideoUsingSRTP(bool on, unsigned uaId = 0);

  // The primary slot's connection-type test, asked to run again soon; its
  // refusals (pending, too soon, too many) come back in err. Without the
  // primary SIP user agent: "Primary SIP user agent == NULL".
  bool testNetworkQuality(long* result, char* err);
  // The video of a call by its Call-ID (the call's own video channel).
  bool startRemoteVideo(const char* callId, char* err, unsigned uaId = 0);
  bool stopRemoteVideo(const char* callId, char* err, unsigned uaId = 0);
  bool setVideoPlaying(const char* callId, bool play, char* err, unsigned uaId = 0);
  bool getVideoDimensions(const char* callId, int& width, int& height, char* err, unsigned uaId = 0);
  // Both rates 0 when the call or its channel has none; true for an unknown call.
  bool getVideoIncomingRates(const char* callId, int& frameRate, int& bitRate, unsigned uaId = 0);
  bool hasNegotiatedVideo(const char* callId, bool* negotiated, char* err, unsigned uaId = 0);
  // Starts sending the call's video (and showing the peer's) on the slot's
  // started user agent; a call without video agreed by both sides is left
  // as it is and the result is success. A held call's video starts with the
  // resume. The device name, number and length go to the call as given.
  bool startVideo(const char* captureDevice, int captureDeviceNumber, char* err, unsigned uaId, const char* callId,
                  unsigned long length);

  // --- relay and NAT switches, process-wide (KorvaneAPISwitches.cpp); slots select nothing ---
  bool forceUseZavZur(bool force, char* err, unsigned uaId = 0);
  bool isUsingZavZur(unsigned uaId = 0);
  bool forceSymmNatType(bool force, char* err, unsigned uaId = 0);

  // Engine properties (any thread, no engine object needed). Keys beginning
  // with "fetch::" are answered from the provisioning service's init reply.
  static bool setPropertyValue(const char* key, const char* value, char* err);
  // Failures: "property not found" (value made empty) and
  // "field value buffer is too small!" (value untouched).
  static bool getPropertyValue(const char* key, char* value, unsigned size, char* err);
  // Writes the default of every engine property, in table order. The engine's
  // set-up of its first slot runs it.
  static void setDefaultProperties();

  // Sends the engine's log to "KorvaneDebug.log" in the logs folder at the level
  // of the "debugLevel" preference. Running it again re-initialises the log.
  // Both arguments are accepted and not used.
  static void initLog(const char* unusedFileName = nullptr, int unusedOption = 0);

  EventListeners* getEventListeners() { return mEventListeners.get(); }

  // --- XMPP user agent (only slot 0 has one; KorvaneAPIXmpp.cpp) ---
  // Starts the slot's agent with the login's chat values (slot 0; the
  // arguments for the others) and waits for its login. resource (at least 32
  // bytes) holds the resource asked for and receives the one in use. The
  // stream's TLS trusts "xmpp::security::tls_ca_file" when set.
  bool startXmppUserAgent(char* resource, int resourceSize, bool useTls, char* err, const char* user,
                          const char* userIdString, const char* password, KORV_PRESENCE_STATE presence,
                          const char* note, unsigned slot, const char* xmppServers = nullptr,
                          const char* xmppRealm = nullptr, const char* fileTransferRelays = nullptr);
  // Slot 0 shuts all five down (then resets the profile queue's servers).
  bool shutdownXmppUserAgent(char* err, unsigned slot);
  // Announces offline, then stops the agent away from the caller;
  // KORVCET_XMPP_ASYNC_CLEANUP_DONE with the slot follows, once, when the slot
  // made an agent since its last clean-up (also one whose login was refused).
  bool shutdownXmppUserAgentEx(char* err, unsigned slot);
  // Joins and drops the slot's XMPP shutdown thread.
  void shutdownXmppUa(unsigned slot);
  bool isXmppUserAgentStarted(unsigned slot);
  void setXmppUserAgentStarted(bool started, unsigned slot);
  bool isXmppUserAgentShuttingDown(unsigned slot);
  void setXmppUserAgentShuttingDown(bool shuttingDown, unsigned slot);
  // The slot's agent or null; the raw form is valid until the slot's XMPP
  // shutdown, the shared one for as long as it is held.
  XMPPUserAgent* GetXmppUserAgent(int slot);
  std::shared_ptr<XMPPUserAgent> xmppUserAgent(unsigned slot);
  // The profile request queue of the chat domain last started (null before).
  std::shared_ptr<CVCardRequestMgr> vCardRequestMgr();
  std::shared_ptr<CVCardRequestMgr> vCardRequestMgrFor(const std::string& chatDomain);
  // At destruction: the slot's shutdown threads joined, its XMPP agent stopped and freed.
  void freeMemory(unsigned slot);

  // --- chat, presence, contacts and profiles (KorvaneAPIChat.cpp) ---
  using GroupList = KorvaneXML::Contact::GroupList;
  using ProfileReceiver = KorvaneXML::Contact::KorvaneProfilePairReceiver;
  bool presenceSubscribe(const char* userId, char* err, unsigned uaId, const char* domain = nullptr,
                         const char* message = nullptr);
  bool presenceUnsubscribeEx(const char* userId, char* err, unsigned uaId, const char* domain, const char* message,
                             bool removeFromRoster);
  bool presenceUnsubscribe(const char* userId, char* err, unsigned uaId, const char* domain = nullptr,
                           const char* message = nullptr);
  bool presenceUnsubscribedEx(const char* userId, char* err, unsigned uaId, const char* domain, const char* reason,
                              bool removeFromRoster);
  bool presenceRejectSubscribeRequest(const char* userId, char* err, unsigned uaId, const char* domain = nullptr);
  bool setPresenceState(KORV_PRESENCE_STATE state, char* err, const char* note, unsigned uaId,
                        const char* targetUser = nullptr, const char* targetDomain = nullptr);
  static constexpr std::size_t kMaxMessageBytes = 4096;
  bool sendMessage(const char* to, const char* text, char* err, bool groupChat, unsigned uaId);
  bool sendChatState(KORV_PRESENCE_CHAT_STATE state, const char* to, char* err, bool groupChat, unsigned uaId);
  // A room the server makes for us gets the default configuration as soon as
  // it says so; an existing room is joined as it is.
  bool joinMUC(const char* roomId, char* err, const char* nickname, unsigned uaId, int maxChars, int maxStanzas,
               int seconds, int defaultHistory);
  // joinMUC without history (the same checks).
  bool createMUC(const char* roomId, char* err, const char* nickname, unsigned uaId);
  bool leaveMUC(const char* roomId, char* err, const char* nickname, unsigned uaId);
  // A room id that names its domain ("room@conference.example") keeps it.
  bool acceptDefaultMUC(const char* roomId, char* err, const char* server, unsigned uaId);
  bool inviteToMUC(const char* invitee, const char* roomId, const char* reason, char* err, unsigned uaId);
  bool addContact(const std::string& jid, const std::string& nickname, const GroupList& groups,
                  const std::string& message, char* err, unsigned uaId, bool inResponseToRequest);
  bool updateContact(const std::string& jid, const std::string& nickname, const GroupList& groups, char* err,
                     unsigned uaId);
  bool removeContact(const std::string& jid, char* err, unsigned uaId);
  bool downloadProfile(const std::string& jid, ProfileReceiver* receiver, char* err, unsigned uaId);
  bool updateProfile(const std::string& jid, const KorvaneXML::Contact::Profile& profile, ProfileReceiver* receiver,
                     char* err, unsigned uaId);
  std::string getUniqueNonJabberId(unsigned uaId);
  bool isNonJabberId(const std::string& jid, char* err, unsigned uaId);

  // --- file transfer (KorvaneAPIFileTransfer.cpp) ---
  // The slot's XMPP user agent must be started ("50000:..." otherwise); then
  // the XMPP client's result and "code:text". stopFileTransfer never fails.
  bool initFileTransfer(char* err, const char* listeningPort, const char* proxyIp, const char* proxyPort,
                        unsigned uaId);
  bool startFileTransfer(char* err, unsigned uaId);
  bool stopFileTransfer(char* err, unsigned uaId);
  bool initiateFileTransfer(char* transferId, int transferIdSize, const char* user, const char* filePath,
                            const char* description, char* err, unsigned uaId, const char* domain = nullptr);
  bool acceptFileTransfer(const char* transferId, const char* savePath, char* err, unsigned uaId);
  bool cancelFileTransfer(const char* transferId, char* err, unsigned uaId);
  bool rejectFileTransfer(const char* transferId, char* err, unsigned uaId);

  // --- conference calls (KorvaneAPIConference.cpp) ---
  // Moderation INFOs ("MUTE:"/"DEMUTE:", "BAN:", "KICK:" and the participant)
  // in the call in focus, through slot 0. A null participant sends nothing
  // and succeeds; no call in focus fails with an empty err.
  bool muteFromConference(const char* participant, bool mute, char* err);
  bool banFromConference(const char* participant, char* err);
  bool kickFromConference(const char* participant, char* err);
  // Only checks that slot 0 is started and registered.
  bool joinConference(const char* conference, char* err);
  // Calls participant (its user part at slot 0's proxy) with a held offer on
  // behalf of conference conferenceId (at most kMaxConferenceIdLength
  // characters); once answered, the call is transferred to the conference.
  // Its progress comes as conference events. The third text is not used.
  bool addConferenceParticipant(const char* participant, const char* conferenceId, const char* unused, char* err);
  static constexpr std::size_t kMaxConferenceIdLength = 255;

  // --- scheduled conference rooms through the web service (KorvaneAPIConference.cpp) ---
  // Only slot 0 has a web-service client. The slot must be started and
  // registered; enumerated arguments outside their values are refused before
  // anything is sent. createConferenceRoomEx writes the new room's id into
  // roomId (roomIdSize bytes); an id that does not fit fails.
  bool createConferenceRoomEx(char* roomId, unsigned roomIdSize, const char* description, KORV_AUDIO_MUC_TYPE type,
                              KORV_VISIBILITY visibility, unsigned startYear, unsigned startMonth, unsigned startDay,
                              unsigned startHour, unsigned startMinute, unsigned stopYear, unsigned stopMonth,
                              unsigned stopDay, unsigned stopHour, unsigned stopMinute, const char* virtualNumber,
                              bool setAsDefault, char* err, unsigned slot);
  bool updateConferenceRoomEx(const char* roomId, const char* description, KORV_AUDIO_MUC_TYPE type,
                              KORV_VISIBILITY visibility, unsigned startYear, unsigned startMonth, unsigned startDay,
                              unsigned startHour, unsigned startMinute, unsigned stopYear, unsigned stopMonth,
                              unsigned stopDay, unsigned stopHour, unsigned stopMinute, const char* virtualNumber,
                              bool setAsDefault, char* err, unsigned slot);
  // update: roomId names the room to change; otherwise it receives the new one.
  bool createOrUpdateConferenceRoomEx(char* roomId, unsigned roomIdSize, const char* description,
                                      KORV_AUDIO_MUC_TYPE type, KORV_VISIBILITY visibility, unsigned startYear,
                                      unsigned startMonth, unsigned startDay, unsigned startHour, unsigned startMinute,
                                      unsigned stopYear, unsigned stopMonth, unsigned stopDay, unsigned stopHour,
                                      unsigned stopMinute, const char* virtualNumber, bool setAsDefault, bool update,
                                      char* err, unsigned slot);
  bool removeConferenceRoomEx(const char* roomId, char* err, unsigned slot);
  // The stream is KORVAME_STREAM_DUPLEX or KORVAME_STREAM_RECEIVE.
  bool addConferenceParticipantEx(const char* participant, const char* roomId, KORV_AUDIO_MUC_EVENT stream,
                                  KORV_PERMISSIONS permission, const char* email, const char* privilege,
                                  bool callWhenRoomStarts, char* err, unsigned slot);
  bool updateConferenceParticipantEx(const char* participant, const char* roomId, KORV_AUDIO_MUC_EVENT stream,
                                     KORV_PERMISSIONS permission, const char* email, const char* privilege,
                                     bool callWhenRoomStarts, char* err, unsigned slot);
  bool addOrUpdateConferenceParticipantEx(const char* participant, const char* roomId, KORV_AUDIO_MUC_EVENT stream,
                                          KORV_PERMISSIONS permission, const char* email, const char* privilege,
                                          bool callWhenRoomStarts, bool update, char* err, unsigned slot);
  bool removeConferenceParticipantEx(const char* participant, const char* roomId, char* err, unsigned slot);

  // Registration, forwarded to the registry (true on failure, see EventListeners).
  bool addMediaStateEventListener(KorvaneMediaStateEventListener* listener, char* err);
  bool addSessionStateEventListener(KorvaneSessionStateEventListener* listener, char* err);
  bool addClientEventListener(KorvaneClientEventListener* listener, char* err);
  bool addHelpfulStringListener(KorvaneHelpfulStringListener* listener, char* err);
  bool addNetworkEventsListener(KorvaneNetworkEventsListener* listener, char* err);
  bool addSessionMediaTypeListener(KorvaneSessionMediaTypeListener* listener, char* err);
  bool addSessionStatusCodeListener(KorvaneSessionStatusCodeListener* listener, char* err);
  bool addAudioIntensityListener(KorvaneAudioDeviceIntensityListener* listener, char* err);
  bool addBuddyListListener(KorvaneBuddyListListener* listener, char* err);
  bool addConferenceListener(KorvaneConferenceListener* listener, char* err);
  bool addInstantMessageListener(KorvaneInstantMessageListener* listener, char* err);
  bool addRosterEventsListener(KorvaneRosterEventsListener* listener, char* err);
  bool addFileTransferStatusListener(KorvaneFileTransferStatusListener* listener, char* err);
  bool addRendezvousListener(KorvaneRendezvousListener* listener, char* err);
  bool addRenderFrameEventsListener(KorvaneRenderFrameEventListener* listener, char* err);
  bool addMucListener(KorvaneMucEventsListener* listener, char* err);
  bool addW3ProxyAuthListener(KorvaneW3ProxyAuthListener* listener, char* err);
  void removeAllListeners();

  // --- calls (KorvaneAPICalls.cpp); true on failure, reason in err ---
  // The call registry of every slot.
  CallManager* getCallManager() { return mCallManager.get(); }
  // What a call placed or received on the slot borrows from the engine.
  CallServices makeCallServices(unsigned slot) override;
  // The call with that Call-ID (the call in focus for null), locked; an empty
  // hold with "Could not locate a callId: ..." otherwise.
  CallHold fetchCallState(const char* callId, bool& failed, char* err);
  static void releaseCallState(CallHold& hold);
  // A subject longer than 64 characters or holding control characters is refused.
  bool makeCallEx(const char* target, const char* subject, KORV_MEDIA_MODE mode, char* err, unsigned slot,
                  char* callIdOut, unsigned callIdSize);
  bool makeCall(const char* target, KORV_MEDIA_MODE mode, char* err, unsigned slot, char* callIdOut,
                unsigned callIdSize);
  bool callToVoiceMail(const char* user, const char* subject, KORV_MEDIA_MODE mode, char* err, unsigned slot,
                       char* callIdOut, unsigned callIdSize);
  bool answerCall(KORV_MEDIA_MODE mode, char* err, unsigned slot, const char* callId = nullptr);
  bool rejectCall(char* err, unsigned slot, const char* callId = nullptr);
  bool terminateCall(char* err, unsigned slot, const char* callId = nullptr);
  bool mergeCalls(const char* firstCallId, const char* secondCallId, char* err, unsigned slot);
  bool sendDtmf(KORV_DTMF digit, char* err, int method, unsigned slot);
  bool muteCall(bool mute, char* err, unsigned slot, const char* callId = nullptr);
  bool isCallMuted(unsigned slot, const char* callId = nullptr);
  bool callOnHold(bool hold, char* err, const char* holdMusic, bool stopPlayout, unsigned slot,
                  const char* callId = nullptr);
  bool isCallOnHold(unsigned slot, const char* callId = nullptr);
  bool playWaveFile(char* err, const char* file, float scale, unsigned slot, const char* callId = nullptr);
  bool stopWaveFile(char* err, const char* file, unsigned slot, const char* callId = nullptr);
  bool startRecordingCall(const char* path, char* err, bool warnPeer, const char* callId, unsigned slot);
  bool stopRecordingCall(char* err, bool warnPeer, const char* callId, unsigned slot);
  bool pauseRecordingCall(char* err, bool warnPeer, const char* callId, unsigned slot);
  bool setVolumeScaleForCall(float scale, char* err, const char* callId, unsigned slot);
  bool getVolumeScaleForCall(float* scale, char* err, const char* callId, unsigned slot);
  bool getCallStatistics(CallStatistics* stats, char* err, const char* callId);
  bool getCallStatistics(KVCallStats_t* stats, char* err, const char* callId);
  bool doNotDisturb(bool on, char* err, unsigned slot);
  bool isDoNotDisturb(unsigned slot) override;
  bool getCallerId(char* name, unsigned nameSize, char* host, unsigned hostSize, char* err, unsigned slot,
                   const char* callId = nullptr);
  bool getPeerNetworkQuality(long* quality, bool* udp, char* err, const char* callId = nullptr);
  bool getIncomingJabberId(char* out, unsigned size, char* err, const char* callId, unsigned slot);
  bool getIncomingSubject(char* out, unsigned size, char* err, const char* callId, unsigned slot);
  // One location value of the peer of a call (the call in focus without an
  // id), looked up by the peer's address once per call. An unknown key
  // succeeds and leaves `value` as it was.
  bool lbsGetValue(const char* key, char* value, unsigned valueSize, char* err, unsigned slot,
                   const char* callId = nullptr);
  bool setDisplayName(const char* displayName, char* err, unsigned slot);
  // Asked before a call is transferred at the peer's request; none declines
  // every transfer. Setting waits for a question being asked to be answered,
  // so a listener removed is never called again; not from inside acceptTransfer.
  void setTransferRequestListener(KorvaneTransferRequestListener* listener);
  // The listener's answer for that call and target; false without one.
  bool askTransfer(const char* callId, const char* target, unsigned slot) override;

 private:
  void initDataEncap(const char* applicationName, const char* referralId, const char* applicationVersion);
  bool createSipUserAgent(KorvaneAPIDataEncap& record, unsigned slot, const std::string& bandwidthTesters, char* err);
  // The media link of the call on that voice channel broke: the call ends
  // (BYE), the user told why by the helpful string of the loss.
  void endCallOfLostMedia(int channel, const std::string& reason);
  // Joins and drops a slot's SIP shutdown thread, unless it is the calling
  // thread (a listener of its own event): that one is joined at destruction.
  void disposeSipShutdownThread(unsigned slot);
  // The realms of the conversions between SIP and chat addresses, from slot 0
  // (the login's values where the slot has none yet).
  void learnRealms();

  std::unique_ptr<EventListeners> mEventListeners;
  std::unique_ptr<AVEvents> mAvEvents;
  std::unique_ptr<CKVCallStatsMgr> mCallStats;
  std::unique_ptr<MediaEngine> mMediaEngine;
  std::unique_ptr<CallVideoEngine> mCallVideo;  // the media engine's video engine as calls see it
  std::array<std::unique_ptr<KorvaneAPIDataEncap>, kSlots> mDataEncap;
  std::mutex mShutdownThreadsLock;  // guards the two below
  std::array<std::unique_ptr<SipShutdownThread>, kSlots> mSipShutdownThreads;
  std::vector<std::unique_ptr<SipShutdownThread>> mRetiredShutdownThreads;
  std::string mVersion;
  std::unique_ptr<CallManager> mCallManager;
  // Ends the call whose media link broke (the media engine's news, taken off its thread).
  std::unique_ptr<MediaLinkLossThread> mMediaLinkLoss;
  std::shared_mutex mTransferListenerLock;  // held shared while the listener answers
  KorvaneTransferRequestListener* mTransferRequestListener = nullptr;  // guarded by mTransferListenerLock
  unsigned mPartnerId = 0;
  // XMPP side: the shutdown threads (like the SIP ones) and the profile queue.
  std::mutex mXmppLock;  // guards the three below
  std::array<std::unique_ptr<XmppShutdownThread>, kSlots> mXmppShutdownThreads;
  std::vector<std::unique_ptr<XmppShutdownThread>> mRetiredXmppThreads;
  std::shared_ptr<CVCardRequestMgr> mVCardRequests;
  std::string mVCardRequestsDomain;
};

}  // namespace korvane
