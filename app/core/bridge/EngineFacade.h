#pragma once

// The windows reach the engine through the request runner and the core's
// requests interfaces, never through the facade (nor block on its locks).
#ifdef VELTO_WINDOW_LIBRARY
#error "a window library does not include EngineFacade.h: ask the core's requests"
#endif

#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/bridge/EngineReplies.h"
#include "engine/core/KorvaneEventTypes.h"
#include "engine/facade/Korvane.h"
#include "engine/facade/NotificationCenter.h"
#include "engine/facade/Value.h"

namespace velto {

// The update check's answer: the engine's verdict (a code) with the newest
// version and its addresses, as the service gave them ("" when it gave none).
struct EngineUpdateAdvisory {
  int code = 0;
  QString availableVersion;
  QString downloadUrl;
  QString releaseNotesUrl;
};

// The part of the engine facade `Korvane` that the application uses, with its
// conventions made uniform once: every command answers success as true (the
// facade's audio-processing group answers "failed?"), errors are texts, and
// web operations give std::nullopt where the facade gives null.
//
// Threads: every operation may be called from any thread, several at a time
// (the facade has no lock; the engine serialises what it must). Operations
// block for as long as the engine or the service takes, so the application
// runs them on RequestRunner's workers, never on the main thread except for
// the quick reads. They must not be called from inside a notification
// observer (the facade refuses them there).
class EngineFacade {
 public:
  virtual ~EngineFacade() = default;

  // --- identity ---

  virtual bool hasEngine() const = 0;
  // Where the engine's notifications are posted, and the sender they carry
  // (compared by address only).
  virtual korvane::NotificationCenter& notificationCenter() = 0;
  virtual const void* notificationSender() const = 0;

  // --- account and user agents ---

  // `response` receives the provisioning reply (without passwords) also when
  // the service refused the login.
  virtual EngineReply userLogin(const QString& user, const QString& password, const korvane::Value& auxiliaryData,
                                korvane::Value* response) = 0;
  virtual EngineReply startSipUserAgent(quint16 sipPort, quint16 rtpAudioPort, quint16 rtpVideoPort,
                                        unsigned userAgentId) = 0;
  virtual EngineReply shutdownSipUserAgent(unsigned userAgentId) = 0;
  virtual EngineReply startXmppUserAgent(int state, const std::optional<QString>& note) = 0;
  virtual EngineReply shutdownXmppUserAgent() = 0;

  // --- calls ---

  virtual EngineIdReply makeCall(const QString& target, const QString& subject, bool directToVoicemail,
                                 unsigned userAgentId) = 0;
  // An empty call id lets the engine pick the call in focus.
  virtual EngineReply answerCall(const QString& callId, unsigned userAgentId) = 0;
  virtual EngineReply rejectCall(const QString& callId, unsigned userAgentId) = 0;
  virtual EngineReply terminateCall(const QString& callId, unsigned userAgentId) = 0;
  // Whether the SIP link and media of the slot go through the relays (TCP).
  virtual bool isUsingZavZur(unsigned userAgentId) = 0;

  // --- audio (success is true, unlike the facade's processing group) ---

  virtual EngineReply setSoundInDevice(unsigned inDevice, unsigned outDevice) = 0;
  virtual EngineReply setNoiseSuppression(bool on, int level) = 0;
  virtual EngineReply noiseSuppressionStatus(bool& on) = 0;
  virtual EngineReply setAutomaticGainControl(bool on) = 0;
  virtual EngineReply automaticGainControlStatus(bool& on) = 0;
  virtual EngineReply setAcousticEchoCancellation(int mode) = 0;
  virtual EngineReply acousticEchoCancellationStatus(int& mode) = 0;
  // device: 0 speaker, 1 microphone.
  virtual EngineReply getVolume(int device, int& value) = 0;
  virtual EngineReply setVolume(int device, int value) = 0;
  // By the sound server's device names, which stay put when devices come and go.
  virtual EngineReply setSoundDevicesByName(const QString& inName, const QString& outName) = 0;
  // Whether the engine can play the file (a WAV it reads); false without an engine.
  virtual bool validateWaveFile(const QString& path) = 0;

  // --- presence, messages, group chat (primary slot) ---

  virtual EngineReply setPresenceState(int state, const std::optional<QString>& note) = 0;
  virtual EngineReply setDoNotDisturb(bool on, unsigned userAgentId) = 0;
  virtual EngineReply sendMessage(const QString& message, const std::optional<QString>& userId,
                                  const std::optional<QString>& groupChatId) = 0;
  virtual EngineReply sendChatState(korvane::KORV_PRESENCE_CHAT_STATE state, const std::optional<QString>& userId,
                                    const std::optional<QString>& groupChatId) = 0;
  virtual EngineReply joinMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) = 0;
  virtual EngineReply leaveMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) = 0;
  virtual EngineReply inviteToMultiUserChat(const QString& roomId, const QString& invitee,
                                            const std::optional<QString>& reason) = 0;
  // Joins; a room the server makes for us is opened to others at once.
  virtual EngineReply createMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) {
    return joinMultiUserChat(roomId, nickname);
  }

  // --- profiles (answers come as KorvaneProfilePairNotification) ---

  virtual EngineReply downloadProfile(const QString& jid) = 0;
  virtual EngineReply updateProfile(const korvane::Value& profile, const QString& jid) = 0;

  // --- file transfer (primary slot); the id is the transfer id ---

  virtual EngineIdReply initiateFileTransfer(const QString& path, const QString& description,
                                             const QString& userId) = 0;
  virtual EngineReply acceptFileTransfer(const QString& transferId, const QString& savePath) = 0;
  virtual EngineReply rejectFileTransfer(const QString& transferId) = 0;
  virtual EngineReply cancelFileTransfer(const QString& transferId) = 0;

  // --- the web service of the session ---

  virtual WebReply downloadBalance() = 0;
  virtual WebReply downloadCallList(const std::optional<korvane::CalendarDate>& after) = 0;
  virtual WebReply downloadSmsHistory(const std::optional<korvane::CalendarDate>& after) = 0;
  virtual WebReply downloadAlerts(const std::optional<QString>& status) = 0;
  virtual WebReply downloadCallInNumbers() = 0;
  virtual WebReply downloadWebLinks() = 0;
  virtual WebReply downloadBlockedCallerList(const std::optional<QString>& checksum) = 0;
  virtual WebReply downloadVoicemailSettings() = 0;
  virtual WebReply downloadCallForwardingSettings() = 0;
  virtual WebReply downloadCallHuntingSettings() = 0;
  // The settings' updates: the dictionary with "response_err" (updateVoicemailSettings
  // changes only the keys given, and gives nothing when its read of the current
  // settings fails). The greeting list: {"files": [greetings]}.
  virtual WebReply downloadVoicemailFileList() = 0;
  virtual WebReply updateVoicemailSettings(const korvane::Value& settings) = 0;
  virtual WebReply updateCallForwardingSettings(bool on, const QString& number) = 0;
  virtual WebReply updateCallHuntingSettings(bool on, const QString& number) = 0;
  virtual WebReply downloadCallOutRates(const korvane::Value& numbers) = 0;
  virtual WebReply getIsUserActive(const QString& userId) = 0;
  // The free-plan invitation to each of `users` (names or numbers).
  virtual WebReply tzlNudge(const korvane::Value& users) = 0;
  virtual void setLanguage(const QString& language) = 0;

  // --- session begin, user agents and SMS (added for the session's lifecycle) ---

  virtual EngineReply setPropertyValue(const QString& key, const QString& value) = 0;
  virtual EngineReply setAutoAnswer(bool on, unsigned userAgentId) = 0;
  virtual EngineReply initFileTransfer() = 0;
  virtual EngineReply startFileTransfer() = 0;
  // Stops the service and its transfers; any state, also without XMPP.
  virtual EngineReply stopFileTransfer() = 0;
  // Reads "sms_number"; fills "sms_error" and, on success, "sms_formatted_number",
  // "country_iso_code" and "sms_price" into `priceDict`.
  virtual EngineReply retrieveSmsPrice(korvane::Value& priceDict) = 0;
  virtual EngineReply sendSms(const QString& fromName, const QString& toNumber, const QString& message,
                              const QString& toJid) = 0;
  virtual EngineReply deleteCallItem(const korvane::Value& item) = 0;

  // --- the session's web-service requests ---

  virtual WebReply downloadWhitePagesWithSearch(const QString& text, bool exactMatch) = 0;
  // The members with these e-mail addresses: "entries" of profiles.
  virtual WebReply downloadWhitePagesWithEmailAddresses(const QStringList& addresses) = 0;
  virtual EngineReply addContact(const QString& jid, const std::optional<QString>& nickName,
                                 const korvane::Value& groups, bool inResponseToAddRequest) = 0;
  virtual EngineReply updateContact(const QString& jid, const std::optional<QString>& nickName,
                                    const korvane::Value& groups) = 0;
  virtual EngineReply removeContact(const QString& jid) = 0;
  virtual EngineReply changePassword(const QString& newPassword) = 0;
  virtual EngineReply presenceSubscribe(const QString& userId) = 0;
  virtual EngineReply presenceRejectSubscribeRequest(const QString& userId) = 0;
  virtual WebReply deleteAlert(const QString& md5) = 0;
  virtual WebReply markAlertAsRead(const QString& md5) = 0;
  virtual WebReply addBlockedCaller(const QString& name) = 0;
  virtual WebReply deleteBlockedCaller(const QString& name) = 0;
  virtual WebReply setBlockedCallerListEnabled(bool enabled) = 0;
  // "" without an engine.
  virtual QString getUniqueNonJabberId() = 0;
  // A SIP user agent on its own account (slot 1: the secondary account).
  virtual EngineReply startSipUserAgentWithAccount(quint16 sipPort, quint16 rtpAudioPort, quint16 rtpVideoPort,
                                                   unsigned userAgentId, const std::optional<QString>& name,
                                                   const std::optional<QString>& password,
                                                   const std::optional<QString>& realm) = 0;

  // --- find friends on other IM networks ---

  // {"response_err", "response_msg", "entries": [network dictionaries]}.
  virtual WebReply retrieveFindFriendsNetworks() = 0;
  // {"response_err", "response_msg", "entries": [friends]}; friends and their
  // connections carry "kAvatarBinvalue" (picture bytes) when the service had one.
  virtual WebReply findFriendsOnNetwork(const QString& network) = 0;
  // {"kNetwork", "kNetworkUsername", "kResponseCode", "kMessage"}.
  virtual WebReply registerMetaImAccount(const QString& network, const QString& username,
                                         const std::optional<QString>& password) = 0;
  virtual void unregisterMetaImAccount(const QString& network, const QString& username) = 0;
  virtual bool inviteFriends(const korvane::Value& invitations) = 0;
  // One e-mail invitation to every address of `recipients` (texts), sent by
  // the service: {"response_err", "response_msg"}.
  virtual WebReply tellFriends(const korvane::Value& recipients, const QString& fromEmailAddress,
                               const QString& subject, const QString& body, const QString& veltoName,
                               const QString& fullName) = 0;

  // --- account creation, engine properties, the update check, launch settings (the shell's) ---

  // `response` receives the provisioning reply (without passwords) also when
  // the service refused the account.
  virtual EngineReply accountCreate(const QString& sessionId, const QString& securityCode, const QString& user,
                                    const QString& password, const QString& email, bool hasAgreedToEula,
                                    korvane::Value* response) = 0;
  // The security image's address and its session identifier, in the
  // provisioning reply that `response` receives.
  virtual EngineReply getSecurityImageUrl(korvane::Value* response) = 0;
  // A quick read: the property's text in `value` ("" when none was read).
  virtual EngineReply getPropertyValue(const QString& key, QString& value) = 0;
  // Success means the service answered; `advisory` then holds its verdict.
  virtual EngineReply getUpdateAdvisory(const QString& version, EngineUpdateAdvisory& advisory) = 0;
  // Quick settings made once at launch (process-wide in the engine).
  virtual EngineReply setForceUseZavZur(bool force, unsigned userAgentId) = 0;
  virtual EngineReply setForceSymmNatType(bool force, unsigned userAgentId) = 0;
  virtual void setVideoSize(int width, int height) = 0;
  // The engine's capture devices by name (the test-pattern device among them),
  // and the choice of one; a quick read and a quick setting.
  virtual QStringList videoCaptureDevices() = 0;
  virtual EngineReply setVideoCaptureDevice(const QString& name) = 0;
  // The video of a call by its call id (it also sends the own camera); the
  // engine only logs a failure. Quick commands.
  virtual void startCallVideo(const QString& callId) = 0;
  virtual void stopCallVideo(const QString& callId) = 0;
  // Pauses (false) or resumes the call's video playout (a held call).
  virtual void setCallVideoPlaying(const QString& callId, bool play) = 0;
  // A location-service value for the call in focus on a slot ("" for an
  // unknown key); the call map's address.
  virtual EngineReply getLocationServiceValue(const QString& key, QString& value, unsigned userAgentId) = 0;

  // --- the own network quality (the call quality window) ---

  // In percent ((connection type + 1) x 25; a failed bandwidth test reads as 50).
  virtual EngineReply getNetworkQuality(long& quality) = 0;
  // The last measured bit rate; 0 when none was measured or the test failed.
  virtual EngineReply getNetworkBandwidth(long& bitsPerSecond) = 0;
  // Asks for a new bandwidth test; `delaySeconds` until it runs. Its result
  // comes as client event 2.
  virtual EngineReply testNetworkQuality(long& delaySeconds) = 0;
  // The peer's quality as it announced it for the call in focus (75, 50, 25
  // or 0) and whether the call's media goes over UDP.
  virtual EngineReply getPeerNetworkQuality(long& quality, bool& transportIsUdp) = 0;
  // --- the running call's controls and the incoming call's details (the call panel's) ---

  // Hold, mute, tones, wave files and recording act on the slot's call in
  // focus. `holdMusic` is a wave file played to the peer while on hold.
  virtual EngineReply callOnHold(bool hold, const std::optional<QString>& holdMusic, unsigned userAgentId) = 0;
  virtual bool isCallOnHold(unsigned userAgentId) = 0;
  virtual EngineReply setMute(bool mute, unsigned userAgentId) = 0;
  virtual bool isCallMuted(unsigned userAgentId) = 0;
  // method: 0 in band, 1 as RFC 2833 telephone events, 2 as the peer's offer allows.
  virtual EngineReply sendDtmf(int digit, int method, unsigned userAgentId) = 0;
  virtual EngineReply playWaveFile(const QString& path, float scale) = 0;
  virtual EngineReply startRecordingCall(const QString& path) = 0;
  virtual EngineReply stopRecordingCall() = 0;
  // The incoming call's values (null when the engine had none).
  virtual EngineReply getIncomingSubject(const QString& callId, unsigned userAgentId,
                                         std::optional<QString>& subject) = 0;
  virtual EngineReply getIncomingXmppId(const QString& callId, unsigned userAgentId,
                                        std::optional<QString>& xmppId) = 0;
  virtual EngineReply getCallerId(const QString& callId, unsigned userAgentId, std::optional<QString>& user,
                                  std::optional<QString>& host) = 0;
  virtual bool isDoNotDisturb(unsigned userAgentId) = 0;
  virtual bool isAutoAnswer(unsigned userAgentId) = 0;

  // --- the own camera's preview (the Video pane) ---
  // Starts or stops the local video of the first capture device; its frames
  // come as local render-frame events. Local engine calls, quick.
  virtual void startLocalVideo() = 0;
  virtual void stopLocalVideo() = 0;
};

}  // namespace velto
