#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/facade/NotificationCenter.h"
#include "engine/facade/Value.h"

namespace korvane {

class CKorvaneAPI;
class KorvaneEngine;
class KorvaneXML;
struct KorvaneBridges;
class KorvaneNetworkEventsListener;

// A calendar date as the application holds it: the instant and the offset of
// the zone it was written in. The service is always sent the UTC form.
struct CalendarDate {
  std::chrono::sys_seconds time;
  std::chrono::minutes utcOffset{0};
};

// The engine library's whole interface to the application. One object per
// run; every operation is synchronous on the caller's thread, and several may
// run at once (the facade has no lock; the engine and the web-service client
// serialise what they must).
//
// Engine events arrive as notifications on notificationCenter() with this
// object as sender (names and user-info keys in KorvaneNotifications.h). They
// are posted synchronously on the engine thread that detected the event (a
// slot's dialog thread, the XMPP reader, a file-transfer or media thread)
// while the engine holds its listener registry's read lock, often with call
// or operation locks of its own. So an observer copies what it needs and
// hands the work to another thread or queue; it never waits for engine work.
// An operation that calls the engine, made from inside an observer's
// callback, is refused at once: it fails with kCalledInsideNotification in
// `*error` (web operations give null) instead of risking a deadlock.
//
// The call convention of engine-backed operations:
// - the result is true on success;
// - `error`, when given, is first made null, then set to the engine's error
//   text after the call whatever its outcome (normally "" on success);
// - without an engine object nothing is called and no out-pointer is touched;
// - no exception leaves an operation: one caught makes the operation return
//   its failure value, with kEngineException (and what was thrown) in `*error`.
// Web operations return a Value: a dictionary or list as described per
// operation, or null when the service gave no usable answer.
class Korvane {
 public:
  using ErrorOut = std::optional<std::string>;
  static constexpr const char* kCalledInsideNotification =
      "engine called from inside a notification observer; hand the work to another thread";
  static constexpr const char* kEngineException = "unexpected failure in the engine";

  // Makes the engine object and the listener bridges, and registers the
  // bridges with it; when any of that fails the facade has neither and every
  // operation fails at once.
  Korvane(const std::string& applicationName, const std::string& version, int partnerId,
          const std::string& referralId);
  // The given engine (or none; KorvaneEngine.h, for tests); bridges are made
  // and registered when it has an entry object.
  explicit Korvane(std::unique_ptr<KorvaneEngine> engine);
  // Destroys the engine object first (its threads end, so no listener call
  // is running or will come), then the bridges.
  ~Korvane();
  Korvane(const Korvane&) = delete;
  Korvane& operator=(const Korvane&) = delete;

  bool hasEngine() const { return mEngine != nullptr; }
  // The engine's version text; null without an engine.
  Value version() const;
  // Where this object's notifications are posted (the process-wide centre).
  static NotificationCenter& notificationCenter() { return NotificationCenter::defaultCenter(); }
  // True while this thread runs a notification observer of a facade.
  static bool insideNotification();

  // --- class conversions (no engine needed, pure) ---

  // {"user", "domain"}: one "sip:", "xmpp:", "jabber:" or "jid:" prefix
  // (any case) is dropped, then the text splits at the first "@". Without "@"
  // the whole text is the user and the domain is empty.
  static Value parseUserID(std::string_view userId);
  static std::string userIdForUser(std::string_view user, std::string_view domain);
  // Keys lose one leading line feed; a later key that becomes equal wins.
  static Value stdMapAsDictionary(const std::map<std::string, std::string>& map);
  // Text values only; other values are skipped. The first of two equal keys stays.
  static std::map<std::string, std::string> stdMapFromDictionary(const Value& dict);
  static Value stdMapStringForKey(const std::string& key, const std::map<std::string, std::string>& map);
  static std::vector<std::string> stringVectorFromArray(const Value& array);

  // --- engine properties (convention above) ---

  // `*value` receives the text read, also on failure ("" when none was read).
  bool getPropertyValue(const std::string& key, ErrorOut* value, ErrorOut* error);
  bool setPropertyValue(const std::string& key, const std::string& value, ErrorOut* error);
  // A location value of the peer of the call in focus, at most 255
  // bytes; `*value` is filled as for properties ("" for an unknown key).
  bool getLocationServiceValue(const std::string& key, ErrorOut* value, unsigned userAgentId, ErrorOut* error);

  // --- call and SMS history (KorvaneHistory.cpp) ---

  // {"response_err", "response_msg", "calls"}; the date is sent in UTC.
  Value downloadCallList(const std::optional<CalendarDate>& after);
  // An item with a non-empty "sms_id" is an SMS, else one with "dialog_id" a call.
  bool MarkCallItem(const Value& item, int state);
  bool DeleteCallItem(const Value& item) { return MarkCallItem(item, 2); }
  Value Download_SMS_Histrory(const std::optional<CalendarDate>& after);
  bool SendSMS(const std::string& fromName, const std::string& toNumber, const std::string& message,
               const std::string& toJid);
  // Reads "sms_number", writes "sms_error" and, on success, "sms_formatted_number",
  // "country_iso_code" and "sms_price".
  bool RetrieveSMSPrice(Value& priceDict);
  // Formats a date for the service: "%Y-%m-%d %H:%M:%S" in UTC.
  static std::string serviceDateText(const CalendarDate& date);

  // --- account settings (KorvaneSettings.cpp) ---
  // The settings dictionaries (blocked callers, hunting, forwarding,
  // voicemail) carry "response_err" and "response_msg" too, so a failed read
  // is never taken for an empty setting.

  Value downloadBlockedCallerList(const std::optional<std::string>& checksum);
  Value addBlockedCaller(const std::string& name);
  Value deleteBlockedCaller(const std::string& name);
  Value setBlockedCallerListEnabled(bool enabled);
  Value downloadCallHuntingSettings();
  Value updateCallHuntingSettings(bool on, const std::string& number);
  Value downloadCallForwardingSettings();
  Value updateCallForwardingSettings(bool on, const std::string& number);
  Value downloadVoicemailFileList();
  Value downloadVoicemailSettings();
  // Keys absent from `settings` keep the service's current values (read
  // first); null when that read fails.
  Value updateVoicemailSettings(const Value& settings);
  Value downloadAlerts(const std::optional<std::string>& status);
  Value markAlertAsRead(const std::string& md5);
  Value deleteAlert(const std::string& md5);
  Value downloadCallOutRates(const Value& numbers);
  Value downloadWebLinks();
  Value downloadCallInNumbers();
  Value downloadBalance();
  void setLanguage(const std::string& language);

  // --- friend finding and the directory (KorvaneFriends.cpp) ---

  Value downloadWhitePagesWithEmailAddresses(const Value& addresses);
  Value downloadWhitePagesWithSearch(const std::string& text, bool exactMatch);
  Value downloadWhitePagesWithFirstName(const std::string& firstName, const std::string& lastName,
                                        const std::string& veltoNameOrSIPNumber, bool onlineOnly,
                                        bool exactMatch);
  // Lists carry their service status: {"response_err", "response_msg", "entries": [...]}.
  Value retrieveFindFriendsNetworks();
  Value findFriendsOnNetwork(const std::string& network);
  Value registerMetaImAccount(const Value& network, const Value& username, const Value& password);
  void unregisterMetaImAccount(const std::string& network, const std::string& username);
  bool inviteFriends(const Value& invites);
  Value tellFriends(const Value& recipients, const std::string& fromEmailAddress, const std::string& subject,
                    const std::string& body, const std::string& type, const std::string& veltoName,
                    const std::string& fullName);
  Value tzlNudge(const Value& users);
  Value getIsUserActive(const std::string& userId);
  Value searchConferenceRooms(const std::string& ownerName, const std::string& description);

  // --- user agents and per-slot switches (KorvaneCalls.cpp) ---

  // Slot 0 takes its account from the login: given a user, password or realm
  // it fails at once with `*error` null. A slot's end of life is announced by
  // KorvaneClientEventNotification.
  bool startSipUserAgent(uint16_t sipPort, uint16_t rtpAudioPort, uint16_t rtpVideoPort, unsigned uaId,
                         const std::optional<std::string>& name, const std::optional<std::string>& password,
                         const std::optional<std::string>& realm, ErrorOut* error);
  // Slot 0 shuts every slot down.
  bool shutdownSipUserAgent(ErrorOut* error, unsigned uaId);
  // The primary slot's chat agent with the login's values. The resource kept
  // under the preference "xmppResource" (its first 255 bytes) is asked for,
  // and the one in use is kept there after a successful start.
  bool startXmppUserAgentWithState(int state, const std::optional<std::string>& note, ErrorOut* error);
  // Always the primary slot; KorvaneClientEventNotification tells the end.
  bool shutdownXmppUserAgent(ErrorOut* error);
  static constexpr const char* kXmppResourceKey = "xmppResource";
  bool setAutoAnswer(bool on, unsigned userAgentId, ErrorOut* error);
  bool isAutoAnswer(unsigned userAgentId);
  // Calls are placed and answered in media mode 2. `callId` receives the new
  // call's id; a null subject goes as "". Progress follows as
  // KorvaneSessionStateNotification with the id in "callID".
  bool makeCallToUserName(const std::string& target, const std::optional<std::string>& subject,
                          unsigned userAgentId, ErrorOut* callId, ErrorOut* error);
  bool leaveVoiceMailForUserName(const std::string& target, const std::optional<std::string>& subject,
                                 unsigned userAgentId, ErrorOut* callId, ErrorOut* error);
  bool terminateCall(const std::string& callId, unsigned userAgentId, ErrorOut* error);
  bool answerCall(const std::string& callId, unsigned userAgentId, ErrorOut* error);
  bool rejectCall(const std::string& callId, unsigned userAgentId, ErrorOut* error);
  // Hold, mute and the queries act on the slot's call in focus.
  bool callOnHold(bool hold, const std::optional<std::string>& holdMusicWavFile, unsigned userAgentId,
                  ErrorOut* error);
  bool isCallOnHold(unsigned userAgentId);
  bool setMute(bool mute, unsigned userAgentId, ErrorOut* error);
  bool isCallMuted(unsigned userAgentId);
  // digit: KORV_DTMF. method: 0 in band, 1 as RFC 2833 telephone events, 2
  // as the peer's offer allows (telephone events when it offered them, else
  // in band); another value sends nothing.
  bool sendDtmf(int digit, int method, unsigned userAgentId, ErrorOut* error);
  // The incoming call's values are filled on success whether or not an error
  // pointer is given, and left null on failure.
  bool getIncomingSubject(ErrorOut* subject, const std::string& callId, unsigned userAgentId, ErrorOut* error);
  bool getIncomingXmppID(ErrorOut* xmppId, const std::string& callId, unsigned userAgentId, ErrorOut* error);
  bool getCallerID(ErrorOut* user, ErrorOut* host, const std::string& callId, unsigned userAgentId,
                   ErrorOut* error);
  bool setDoNotDisturb(bool on, unsigned userAgentId, ErrorOut* error);
  bool isDoNotDisturb(unsigned userAgentId);
  bool setDisplayName(const std::string& name, unsigned userAgentId, ErrorOut* error);
  // Process-wide in the engine, whatever the slot.
  bool setForceUseZavZur(bool force, unsigned userAgentId, ErrorOut* error);
  bool isUsingZavZur(unsigned userAgentId);
  bool setForceSymmNatType(bool force, unsigned userAgentId, ErrorOut* error);

  // --- audio, properties and network quality (KorvaneMedia.cpp) ---

  bool validateWaveFile(const std::string& path);
  // device: KORV_AUDIO_DEVICE (0 speaker, 1 microphone).
  bool getVolume(int device, int& value, ErrorOut* error);
  bool setVolume(int device, int value, ErrorOut* error);
  // The seven audio-processing operations return TRUE ON FAILURE (an engine
  // refusal, no engine, or a caught exception) and false on success: the
  // reverse of every other operation, kept because the application relies on
  // it. The status reads copy what the engine left also after a failure.
  bool setSoundInDevice(unsigned inDevice, unsigned outDevice, ErrorOut* error);
  bool setNoiseSuppression(bool on, int level, ErrorOut* error);
  bool getNoiseSuppressionStatus(bool& on, ErrorOut* error);
  bool setAutomaticGainControl(bool on, ErrorOut* error);
  bool getAutomaticGainControlStatus(bool& on, ErrorOut* error);
  bool setAcousticEchoCancellation(int mode, ErrorOut* error);
  bool getAcousticEchoCancellationStatus(int& mode, ErrorOut* error);
  // Devices by their sound-server names ("null:" for none). Unlike the group
  // above it answers true on success; a name the server does not know fails.
  bool setSoundDevicesByName(const std::string& inName, const std::string& outName, ErrorOut* error);
  // Wave files into the call in focus, volume scales of a call, recording of
  // the call in focus (the peer is warned).
  bool playWaveFile(const std::string& path, float scale, ErrorOut* error);
  bool stopWaveFile(const std::string& path, ErrorOut* error);
  bool getVolumeScale(float& scale, const std::string& callId, ErrorOut* error);
  bool setVolumeScale(float scale, const std::string& callId, ErrorOut* error);
  bool startRecordingCall(const std::string& path, ErrorOut* error);
  bool stopRecordingCall(ErrorOut* error);
  bool pauseRecordingCall(ErrorOut* error);
  // The peer's quality on the call in focus; `transportIsUDP` is set also after a failure.
  bool getPeerNetworkQuality(long& quality, bool* transportIsUDP, ErrorOut* error);
  // The engine's own connection-type test, asked to run again soon; `result`
  // is the engine's answer (seconds until the test).
  bool testNetworkQuality(long& result, ErrorOut* error);
  // The ten statistics keys ("fraction_lost", "cum_lost", "ext_max", "jitter",
  // "RTT", "bytesSent", "packetsSent", "bytesReceived", "packetsReceived",
  // "mos_score"); null on failure.
  Value getCallStatistics(const std::string& callId, ErrorOut* error);
  // The own network quality in percent (a failed bandwidth test reads as 50),
  // and the last measured bit rate (0 when none was measured).
  bool getNetworkQuality(long& quality, ErrorOut* error);
  bool getNetworkBandwidth(long& bitsPerSecond, ErrorOut* error);

  // --- account operations (KorvaneAccount.cpp) ---

  // Where the engine finds its service, for the whole process: the
  // provisioning service's "host[:port]", the PEM file of CAs its certificate
  // is checked against ("" for the system's store) and the host whose route
  // tells that the network is up. A value not given keeps the current one.
  // Set before the login (before the facade is made, or after).
  static void setServiceHost(const std::optional<std::string>& provisioningHost,
                             const std::optional<std::string>& caFile,
                             const std::optional<std::string>& reachabilityHost);
  // Responses are the provisioning reply as a dictionary (stdMapAsDictionary),
  // without the keys that carry a password.

  bool userLogin(const std::string& user, const std::string& password, const Value& auxiliaryData,
                 Value* response, ErrorOut* error);
  // Sends country id "1" and empty first name, last name and address.
  bool accountCreate(const std::string& sessionId, const std::string& securityString, const std::string& userId,
                     const std::string& password, const std::string& emailAddress, bool hasAgreedToEULA,
                     Value* response, ErrorOut* error);
  bool getSecurityImageURL(Value* response, ErrorOut* error);
  bool changePassword(const std::string& newPassword, ErrorOut* error);
  // True when the service answered; `advisory` is the engine's verdict.
  bool getUpdateAdvisoryForVersion(const std::string& version, int& advisory, ErrorOut* availableVersion,
                                   ErrorOut* downloadURL, ErrorOut* releaseNotesURL, ErrorOut* error);
  // Roster contacts (slot 0); a null nickname or message goes as "".
  bool addContact(const std::string& jid, const std::optional<std::string>& nickName, const Value& groups,
                  const std::optional<std::string>& message, ErrorOut* error, bool inResponseToAddRequest);
  bool updateContact(const std::string& jid, const std::optional<std::string>& nickName, const Value& groups,
                     ErrorOut* error);
  bool removeContact(const std::string& jid, ErrorOut* error);
  // Profiles come back as KorvaneProfilePairNotification (also when the request fails).
  bool updateProfile(const Value& profile, const std::string& jid, ErrorOut* error);
  bool downloadProfile(const std::string& jid, ErrorOut* error);
  bool isNonJabberId(const std::string& id);
  // A new id for a contact that is only in the phone book; null without an engine.
  Value getUniqueNonJabberId();
  // Drops the reply keys of the password type ("<scope>:password:<name>").
  static Value responseWithoutPasswords(const std::map<std::string, std::string>& reply);

  // --- presence, messages and group chat (KorvaneMessaging.cpp); slot 0 ---
  // User ids are split by parseUserID where the engine wants user and domain apart.

  bool presenceSubscribe(const std::string& userId, const std::optional<std::string>& userMessage,
                         ErrorOut* error);
  bool presenceUnsubscribe(const std::string& userId, const std::optional<std::string>& userMessage,
                           ErrorOut* error);
  bool presenceRejectSubscribeRequest(const std::string& userId, ErrorOut* error);
  // state: KORV_PRESENCE_STATE.
  bool setPresenceState(int state, const std::optional<std::string>& note, ErrorOut* error);
  // To the user when one is given, else to the group chat (group flag set).
  bool sendChatState(int state, const std::optional<std::string>& userId,
                     const std::optional<std::string>& groupChatId, ErrorOut* error);
  bool sendMessage(const std::string& message, const std::optional<std::string>& userId,
                   const std::optional<std::string>& groupChatId, ErrorOut* error);
  // Rooms: an id without "@" is on "conference." + the chat realm. Without a
  // nickname the occupant is our bare chat id; leave with the nickname joined with.
  // A room the server makes for our join takes the default configuration at
  // once, so that others may enter; an existing room is joined as it is.
  bool joinMultiUserChat(const std::string& roomId, ErrorOut* error,
                         const std::optional<std::string>& nickname = std::nullopt);
  // The same join, with the nickname before the error.
  bool createMultiUserChat(const std::string& roomId, const std::optional<std::string>& nickname, ErrorOut* error);
  // The owner's acceptance of the default configuration, sent on demand (a
  // join sends it itself for a room made for it).
  bool acceptMultiUserChatDefaultConfiguration(const std::string& roomId, ErrorOut* error);
  bool leaveMultiUserChat(const std::string& roomId, ErrorOut* error,
                          const std::optional<std::string>& nickname = std::nullopt);
  bool inviteToMultiUserChat(const std::string& roomId, ErrorOut* error, const std::string& inviteeUsername,
                             const std::optional<std::string>& reason);

  // --- file transfer (KorvaneMessaging.cpp); slot 0 ---
  // Progress and outcome arrive as KorvaneFileTransferNotification, whose
  // "tid" is the transfer id handed out here. Offers go through the chat
  // server's file-transfer proxy when the login named one.

  // Prepares the file-transfer service on port kFileTransferPort.
  bool initFileTransfer(ErrorOut* error);
  // Starts listening for peers that fetch our offers directly.
  bool startFileTransfer(ErrorOut* error);
  bool stopFileTransfer(ErrorOut* error);
  // Offers the file at `path` to `userId` (parsed by parseUserID); the new
  // transfer's id goes into `transferId` on success.
  bool initiateFileTransfer(const std::string& path, const std::string& description, const std::string& userId,
                            ErrorOut* transferId, ErrorOut* error);
  bool acceptFileTransfer(const std::string& transferId, const std::string& savePath, ErrorOut* error);
  bool rejectFileTransfer(const std::string& transferId, ErrorOut* error);
  bool cancelFileTransfer(const std::string& transferId, ErrorOut* error);

  static constexpr const char* kFileTransferPort = "7777";

  // --- scheduled conference rooms (KorvaneConference.cpp); slot 0 ---
  // The primary slot must be started and registered. roomType:
  // KORV_AUDIO_MUC_TYPE, roomVisibility: KORV_VISIBILITY, stream:
  // KORV_AUDIO_MUC_EVENT (duplex or receive only), permission:
  // KORV_PERMISSIONS; other values are refused before anything is sent.

  // A room's start or stop time, as the service takes it.
  struct ConferenceTime {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0;
  };
  // `roomId` is made null first and receives the new room's id on success.
  bool createConferenceRoom(ErrorOut* roomId, const std::string& description, int roomType, int roomVisibility,
                            const ConferenceTime& start, const ConferenceTime& stop,
                            const std::string& virtualNumberToUse, bool setAsDefault, ErrorOut* error);
  bool updateConferenceRoom(const std::string& roomId, const std::string& description, int roomType,
                            int roomVisibility, const ConferenceTime& start, const ConferenceTime& stop,
                            const std::string& virtualNumberToUse, bool setAsDefault, ErrorOut* error);
  bool removeConferenceRoom(const std::string& roomId, ErrorOut* error);
  bool addConferenceParticipant(const std::string& roomId, const std::string& usernameOrSipUri,
                                int rtpStreamSimplexOrDuplex, int roomPermission, const std::string& email,
                                const std::string& userPriv, bool callParticipantsWhenTime, ErrorOut* error);
  bool updateConferenceParticipant(const std::string& roomId, const std::string& usernameOrSipUri,
                                   int rtpStreamSimplexOrDuplex, int roomPermission, const std::string& email,
                                   const std::string& userPriv, bool callParticipantsWhenTime, ErrorOut* error);
  bool removeConferenceParticipant(const std::string& roomId, const std::string& usernameOrSipUri,
                                   ErrorOut* error);

  // --- the conference call in focus (KorvaneConference.cpp); slot 0 ---
  // Asks the conference to mute (or unmute), ban or kick a participant; the
  // outcome arrives as KorvaneConferenceNotification. With no call in focus
  // they fail with an empty `*error`.
  bool muteFromConference(const std::string& participant, bool doMute, ErrorOut* error);
  bool banFromConference(const std::string& participant, ErrorOut* error);
  bool kickFromConference(const std::string& participant, ErrorOut* error);
  // Succeeds when the primary slot is started and registered.
  bool joinConference(const std::string& conferenceId, ErrorOut* error);

  // --- digest, downloads and video (KorvaneMessaging.cpp) ---

  // 40 lower-case hex digits; null for null data or a failed digest.
  Value computeSHA1(const Value& data);
  // Not built: false, and "curl support not enabled!" in `*error`.
  bool downloadFile(const std::string& url, const std::string& path, ErrorOut* error);
  // The video operations log their failure; only setVideoCaptureDevice reports it.
  bool setVideoCaptureDevice(const std::string& device);
  // The engine's capture devices by name, in its order (the test-pattern
  // device among them where the engine offers it); empty without an engine.
  std::vector<std::string> videoCaptureDevices();
  // Width and height lose their fractions; frame rate and bit rates keep their defaults.
  void setVideoSize(double width, double height);
  void startLocalVideo();
  void stopLocalVideo();
  // The video of a call (by its Call-ID); failures are only logged.
  void startVideoWithCallId(const std::string& callId);
  void stopVideoWithCallId(const std::string& callId);
  void setVideoPlayingWithCallId(const std::string& callId, bool play);
  // Both values 0 when the engine wrote none.
  void getVideoIncomingRatesForCallId(const std::string& callId, Value& frameRate, Value& bitRate);
  static constexpr const char* kDownloadNotBuilt = "curl support not enabled!";

 private:
  // The primary slot's web-service client, or null (no engine, no client, or
  // called from inside a notification observer).
  KorvaneXML* webClient() const;
  bool placeCall(bool voiceMail, const std::string& target, const std::optional<std::string>& subject,
                 unsigned userAgentId, ErrorOut* callId, ErrorOut* error);
  // The entry object, or null without one.
  CKorvaneAPI* api() const;
  // The bridges handed to the engine per call rather than registered: to
  // every SIP user-agent start, and to every profile download and update.
  // Null without an engine.
  KorvaneNetworkEventsListener* networkEventsBridge() const;

  // The convention around one call of the entry object: op(CKorvaneAPI&,
  // char* err) returns true on failure and fills err (256 bytes). False at
  // once without an entry object (nothing touched) or from inside an
  // observer (refused). Defined in KorvaneCall.h for the facade's sources.
  template <typename Op>
  bool engineCall(ErrorOut* error, Op&& op);
  // The convention around op(char* err), for calls that need no entry object.
  template <typename Op>
  bool convention(ErrorOut* error, Op&& op);

  // Declared before the engine: destroyed after it.
  std::unique_ptr<KorvaneBridges> mBridges;
  std::unique_ptr<KorvaneEngine> mEngine;
};

}  // namespace korvane
