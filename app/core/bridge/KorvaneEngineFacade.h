/*
 * Puts an owned korvane::Korvane object behind the EngineFacade interface, so that the rest of the
 * application can call the engine without holding the Korvane itself. An instance comes either
 * from create(), which starts from an EngineIdentity, or from the constructor, which adopts a
 * Korvane made elsewhere. Requests then go in as Qt strings, plain numbers and korvane::Value
 * trees, and come back as reply objects, with extra data in reference or pointer parameters.
 * Methods that return void or a bare bool have no reply object in which to explain a failure. The
 * Korvane is the one piece of state declared here, and it is shared by whichever threads are
 * calling at the time.
 */
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "app/core/bridge/EngineFacade.h"
#include "engine/facade/Korvane.h"

namespace velto {

// The names the facade is made with. Defaults are those of the shipped
// application; the shell passes the bundle's own values when it has them.
struct EngineIdentity {
  // An EngineIdentity that is left untouched is complete: these initialisers apply to each field
  // the caller does not set, so a caller can override the version alone and keep the other names.
  QString applicationName = QStringLiteral("MacVelto");
  QString version = QStringLiteral("4.0.0.266");
  int partnerId = 0;
  // Being optional, this can tell "no referral" (nullopt) from a referral that is present but
  // empty.
  std::optional<QString> referralId;
};

// EngineFacade over the real facade `Korvane`, which it owns. It applies the
// facade's conventions in one place: the audio-processing group's inverted
// result, error out-texts, null web answers.
// Threads: as EngineFacade (any thread, concurrently).
class KorvaneEngineFacade final : public EngineFacade {
 public:
  // Takes over ownership, so the caller's pointer is empty afterwards. Pass a non-null pointer:
  // korvane() dereferences the member without a check.
  explicit KorvaneEngineFacade(std::unique_ptr<korvane::Korvane> korvane);
  // Makes the facade (and with it the engine) with these names.
  static std::unique_ptr<KorvaneEngineFacade> create(const EngineIdentity& identity);

  // Gives direct access to the wrapped object, past the conventions that the overrides apply. The
  // reference is valid only while this facade lives, so do not store it anywhere that can outlive
  // the facade.
  korvane::Korvane& korvane() { return *mKorvane; }

  bool hasEngine() const override;
  korvane::NotificationCenter& notificationCenter() override;
  // An untyped pointer: it can be compared with another address, but not dereferenced without a
  // cast.
  const void* notificationSender() const override;

  // EngineAccounts
  EngineReply userLogin(const QString& user, const QString& password, const korvane::Value& auxiliaryData,
                        korvane::Value* response) override;
  // The ports are 16 bits wide, and a larger integer is narrowed silently on the way in: 70000
  // would arrive as 70000 - 65536 = 4464. Check the range before the call.
  EngineReply startSipUserAgent(quint16 sipPort, quint16 rtpAudioPort, quint16 rtpVideoPort,
                                unsigned userAgentId) override;
  // Each credential may be absent on its own. Pass nullopt for "not given"; an empty QString is a
  // different value, and the two should not be swapped for convenience.
  EngineReply startSipUserAgentWithAccount(quint16 sipPort, quint16 rtpAudioPort, quint16 rtpVideoPort,
                                           unsigned userAgentId, const std::optional<QString>& name,
                                           const std::optional<QString>& password,
                                           const std::optional<QString>& realm) override;
  EngineReply shutdownSipUserAgent(unsigned userAgentId) override;
  EngineReply startXmppUserAgent(int state, const std::optional<QString>& note) override;
  // Takes no userAgentId, unlike the SIP shutdown above, so a caller has no way to name one XMPP
  // agent among several.
  EngineReply shutdownXmppUserAgent() override;
  EngineReply changePassword(const QString& newPassword) override;
  QString getUniqueNonJabberId() override;
  // The outcome comes back on two paths: the returned reply and the tree written through response.
  // Keep the pointed-to Value alive until the call returns.
  EngineReply accountCreate(const QString& sessionId, const QString& securityCode, const QString& user,
                            const QString& password, const QString& email, bool hasAgreedToEula,
                            korvane::Value* response) override;
  EngineReply getSecurityImageUrl(korvane::Value* response) override;
  EngineReply setPropertyValue(const QString& key, const QString& value) override;
  // The text comes back through value while the return value carries the outcome, so look at the
  // reply before using the string.
  EngineReply getPropertyValue(const QString& key, QString& value) override;
  EngineReply getUpdateAdvisory(const QString& version, EngineUpdateAdvisory& advisory) override;
  EngineReply setForceUseZavZur(bool force, unsigned userAgentId) override;
  EngineReply setForceSymmNatType(bool force, unsigned userAgentId) override;

  // EngineCalls
  EngineIdReply makeCall(const QString& target, const QString& subject, bool directToVoicemail,
                         unsigned userAgentId) override;
  EngineReply answerCall(const QString& callId, unsigned userAgentId) override;
  EngineReply rejectCall(const QString& callId, unsigned userAgentId) override;
  EngineReply terminateCall(const QString& callId, unsigned userAgentId) override;
  // A bare bool leaves no room for an error, so a caller cannot tell "no" from "could not find
  // out". The same holds for isCallOnHold, isCallMuted, isDoNotDisturb and isAutoAnswer.
  bool isUsingZavZur(unsigned userAgentId) override;
  // One method both holds and resumes, chosen by the flag; holdMusic may be left out with nullopt.
  EngineReply callOnHold(bool hold, const std::optional<QString>& holdMusic, unsigned userAgentId) override;
  bool isCallOnHold(unsigned userAgentId) override;
  EngineReply setMute(bool mute, unsigned userAgentId) override;
  bool isCallMuted(unsigned userAgentId) override;
  // digit is an int, so a character literal compiles without complaint but passes its character
  // code: '5' arrives as 53, not 5.
  EngineReply sendDtmf(int digit, int method, unsigned userAgentId) override;
  EngineReply playWaveFile(const QString& path, float scale) override;
  EngineReply startRecordingCall(const QString& path) override;
  EngineReply stopRecordingCall() override;
  // Two levels of result: the reply tells how the call went, and the optional tells whether there
  // is a subject. Test both before reading the string.
  EngineReply getIncomingSubject(const QString& callId, unsigned userAgentId, std::optional<QString>& subject) override;
  EngineReply getIncomingXmppId(const QString& callId, unsigned userAgentId, std::optional<QString>& xmppId) override;
  // The caller's identity is split into two optionals, so one half can be present without the
  // other; check each before joining them.
  EngineReply getCallerId(const QString& callId, unsigned userAgentId, std::optional<QString>& user,
                          std::optional<QString>& host) override;
  EngineReply getLocationServiceValue(const QString& key, QString& value, unsigned userAgentId) override;
  EngineReply setDoNotDisturb(bool on, unsigned userAgentId) override;
  bool isDoNotDisturb(unsigned userAgentId) override;
  EngineReply setAutoAnswer(bool on, unsigned userAgentId) override;
  bool isAutoAnswer(unsigned userAgentId) override;

  // EngineAudio
  EngineReply setSoundInDevice(unsigned inDevice, unsigned outDevice) override;
  EngineReply setSoundDevicesByName(const QString& inName, const QString& outName) override;
  EngineReply setNoiseSuppression(bool on, int level) override;
  // Two booleans are in play here: on is the state of the feature, while the reply tells whether
  // the query worked. Do not read a good reply as "suppression is on".
  EngineReply noiseSuppressionStatus(bool& on) override;
  EngineReply setAutomaticGainControl(bool on) override;
  EngineReply automaticGainControlStatus(bool& on) override;
  // Takes an int mode where gain control takes a bool. A bool passed here still compiles and
  // becomes mode 0 or 1.
  EngineReply setAcousticEchoCancellation(int mode) override;
  EngineReply acousticEchoCancellationStatus(int& mode) override;
  EngineReply getVolume(int device, int& value) override;
  EngineReply setVolume(int device, int value) override;
  bool validateWaveFile(const QString& path) override;

  // EngineVideo
  void setVideoSize(int width, int height) override;
  QStringList videoCaptureDevices() override;
  EngineReply setVideoCaptureDevice(const QString& name) override;
  // The video start and stop calls return nothing, so a caller learns of no failure from the call
  // itself.
  void startCallVideo(const QString& callId) override;
  void stopCallVideo(const QString& callId) override;
  void setCallVideoPlaying(const QString& callId, bool play) override;
  void startLocalVideo() override;
  void stopLocalVideo() override;

  // EngineMessaging
  EngineReply setPresenceState(int state, const std::optional<QString>& note) override;
  // Both destinations are optional and the signature does not tie them together, so it accepts
  // neither or both. The caller has to decide which one it means.
  EngineReply sendMessage(const QString& message, const std::optional<QString>& userId,
                          const std::optional<QString>& groupChatId) override;
  EngineReply sendChatState(korvane::KORV_PRESENCE_CHAT_STATE state, const std::optional<QString>& userId,
                            const std::optional<QString>& groupChatId) override;
  EngineReply joinMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) override;
  EngineReply leaveMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) override;
  EngineReply inviteToMultiUserChat(const QString& roomId, const QString& invitee,
                                    const std::optional<QString>& reason) override;
  EngineReply createMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) override;
  EngineReply addContact(const QString& jid, const std::optional<QString>& nickName, const korvane::Value& groups,
                         bool inResponseToAddRequest) override;
  EngineReply updateContact(const QString& jid, const std::optional<QString>& nickName,
                            const korvane::Value& groups) override;
  EngineReply removeContact(const QString& jid) override;
  EngineReply presenceSubscribe(const QString& userId) override;
  EngineReply presenceRejectSubscribeRequest(const QString& userId) override;
  EngineReply downloadProfile(const QString& jid) override;
  EngineReply updateProfile(const korvane::Value& profile, const QString& jid) override;
  EngineReply retrieveSmsPrice(korvane::Value& priceDict) override;
  EngineReply sendSms(const QString& fromName, const QString& toNumber, const QString& message,
                      const QString& toJid) override;

  // EngineTransfers
  EngineReply initFileTransfer() override;
  EngineReply startFileTransfer() override;
  EngineReply stopFileTransfer() override;
  // Yields an EngineIdReply, whereas accept, reject and cancel take a transferId and yield a plain
  // EngineReply.
  EngineIdReply initiateFileTransfer(const QString& path, const QString& description,
                                     const QString& userId) override;
  EngineReply acceptFileTransfer(const QString& transferId, const QString& savePath) override;
  EngineReply rejectFileTransfer(const QString& transferId) override;
  EngineReply cancelFileTransfer(const QString& transferId) override;

  // EngineWebService
  WebReply downloadBalance() override;
  // The date is optional: nullopt states no lower limit, which spares callers from inventing a
  // very early date.
  WebReply downloadCallList(const std::optional<korvane::CalendarDate>& after) override;
  WebReply downloadSmsHistory(const std::optional<korvane::CalendarDate>& after) override;
  WebReply downloadAlerts(const std::optional<QString>& status) override;
  WebReply downloadCallInNumbers() override;
  WebReply downloadWebLinks() override;
  WebReply downloadBlockedCallerList(const std::optional<QString>& checksum) override;
  WebReply downloadVoicemailSettings() override;
  WebReply downloadCallForwardingSettings() override;
  WebReply downloadCallHuntingSettings() override;
  WebReply downloadVoicemailFileList() override;
  WebReply updateVoicemailSettings(const korvane::Value& settings) override;
  // number is required even when on is false, so a caller that switches forwarding off still has
  // to supply a string.
  WebReply updateCallForwardingSettings(bool on, const QString& number) override;
  WebReply updateCallHuntingSettings(bool on, const QString& number) override;
  WebReply downloadCallOutRates(const korvane::Value& numbers) override;
  WebReply getIsUserActive(const QString& userId) override;
  WebReply tzlNudge(const korvane::Value& users) override;
  void setLanguage(const QString& language) override;
  // Returns an EngineReply, although the neighbouring delete methods return a WebReply; handling
  // code cannot be shared between them unchanged.
  EngineReply deleteCallItem(const korvane::Value& item) override;
  WebReply deleteAlert(const QString& md5) override;
  WebReply markAlertAsRead(const QString& md5) override;
  WebReply addBlockedCaller(const QString& name) override;
  WebReply deleteBlockedCaller(const QString& name) override;
  WebReply setBlockedCallerListEnabled(bool enabled) override;
  WebReply downloadWhitePagesWithSearch(const QString& text, bool exactMatch) override;
  WebReply downloadWhitePagesWithEmailAddresses(const QStringList& addresses) override;

  // EngineFindFriends
  WebReply retrieveFindFriendsNetworks() override;
  WebReply findFriendsOnNetwork(const QString& network) override;
  WebReply registerMetaImAccount(const QString& network, const QString& username,
                                 const std::optional<QString>& password) override;
  void unregisterMetaImAccount(const QString& network, const QString& username) override;
  bool inviteFriends(const korvane::Value& invitations) override;
  WebReply tellFriends(const korvane::Value& recipients, const QString& fromEmailAddress, const QString& subject,
                       const QString& body, const QString& veltoName, const QString& fullName) override;

  // EngineNetworkQuality
  EngineReply getNetworkQuality(long& quality) override;
  // long is 32 bits on 64-bit Windows and 64 bits on 64-bit macOS and Linux. With 32 bits the
  // largest rate that fits is 2147483647 bits per second, about 2.1 Gbit/s.
  EngineReply getNetworkBandwidth(long& bitsPerSecond) override;
  EngineReply testNetworkQuality(long& delaySeconds) override;
  EngineReply getPeerNetworkQuality(long& quality, bool& transportIsUdp) override;

 private:
  // Sole owner: the Korvane dies with this object, which also makes the class non-copyable.
  // References handed out by korvane() dangle from then on.
  std::unique_ptr<korvane::Korvane> mKorvane;
};

}  // namespace velto
