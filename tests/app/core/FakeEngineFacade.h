#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/core/bridge/EngineFacade.h"

namespace velto::test {

// A scriptable EngineFacade for tests: every operation is recorded with its
// arguments, answers what the script says (by default success, and web
// answers {"response_err": 0, "response_msg": ""}), and can be held until
// the test releases it. Notifications go to a centre of its own.
//
// Script replies: commands read "success" (default true), "error" and "id";
// the status reads read "on", "mode" or "value"; web operations take the
// reply as their answer (null: no usable answer).
// Threads: thread-safe.
class FakeEngineFacade : public EngineFacade {
 public:
  using Handler = std::function<korvane::Value(const korvane::Value& args)>;

  FakeEngineFacade() = default;
  ~FakeEngineFacade() override;

  void script(const std::string& operation, Handler handler);
  void reply(const std::string& operation, korvane::Value value);
  // Calls of `operation` wait until release() (those already waiting too).
  void hold(const std::string& operation);
  void release(const std::string& operation);

  int calls(const std::string& operation) const;
  std::vector<korvane::Value> arguments(const std::string& operation) const;
  // Waits (up to `timeout`) until `operation` was entered `count` times.
  bool waitForCalls(const std::string& operation, int count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  int inFlight() const;
  int maxInFlight() const;
  // Every operation entered so far, in the order they were entered.
  std::vector<std::string> order() const;
  // The thread each of them was entered on, index for index.
  std::vector<std::thread::id> orderThreads() const;
  // Those of them entered on `thread` (the main thread: what would block it).
  std::vector<std::string> orderOn(std::thread::id thread) const;

  // Set to true in the destructor; with the number of calls still running then.
  void watchDestruction(std::shared_ptr<std::atomic<bool>> destroyed,
                        std::shared_ptr<std::atomic<int>> callsRunningAtDestruction);

  bool hasEngine() const override { return true; }
  korvane::NotificationCenter& notificationCenter() override { return mCenter; }
  const void* notificationSender() const override { return this; }

  EngineReply userLogin(const QString& user, const QString& password, const korvane::Value& auxiliaryData,
                        korvane::Value* response) override;
  EngineReply startSipUserAgent(quint16 sipPort, quint16 rtpAudioPort, quint16 rtpVideoPort,
                                unsigned userAgentId) override;
  EngineReply shutdownSipUserAgent(unsigned userAgentId) override;
  EngineReply startXmppUserAgent(int state, const std::optional<QString>& note) override;
  EngineReply shutdownXmppUserAgent() override;
  EngineIdReply makeCall(const QString& target, const QString& subject, bool directToVoicemail,
                         unsigned userAgentId) override;
  EngineReply answerCall(const QString& callId, unsigned userAgentId) override;
  EngineReply rejectCall(const QString& callId, unsigned userAgentId) override;
  EngineReply terminateCall(const QString& callId, unsigned userAgentId) override;
  bool isUsingZavZur(unsigned userAgentId) override;
  EngineReply setSoundInDevice(unsigned inDevice, unsigned outDevice) override;
  EngineReply setSoundDevicesByName(const QString& inName, const QString& outName) override;
  // Scripted by "valid" (true when not scripted).
  bool validateWaveFile(const QString& path) override;
  EngineReply setNoiseSuppression(bool on, int level) override;
  EngineReply noiseSuppressionStatus(bool& on) override;
  EngineReply setAutomaticGainControl(bool on) override;
  EngineReply automaticGainControlStatus(bool& on) override;
  EngineReply setAcousticEchoCancellation(int mode) override;
  EngineReply acousticEchoCancellationStatus(int& mode) override;
  EngineReply getVolume(int device, int& value) override;
  EngineReply setVolume(int device, int value) override;
  EngineReply setPresenceState(int state, const std::optional<QString>& note) override;
  EngineReply setDoNotDisturb(bool on, unsigned userAgentId) override;
  EngineReply sendMessage(const QString& message, const std::optional<QString>& userId,
                          const std::optional<QString>& groupChatId) override;
  EngineReply sendChatState(korvane::KORV_PRESENCE_CHAT_STATE state, const std::optional<QString>& userId,
                            const std::optional<QString>& groupChatId) override;
  EngineReply joinMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) override;
  EngineReply leaveMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) override;
  EngineReply inviteToMultiUserChat(const QString& roomId, const QString& invitee,
                                    const std::optional<QString>& reason) override;
  EngineReply createMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) override;
  EngineReply downloadProfile(const QString& jid) override;
  EngineReply updateProfile(const korvane::Value& profile, const QString& jid) override;
  EngineIdReply initiateFileTransfer(const QString& path, const QString& description,
                                     const QString& userId) override;
  EngineReply acceptFileTransfer(const QString& transferId, const QString& savePath) override;
  EngineReply rejectFileTransfer(const QString& transferId) override;
  EngineReply cancelFileTransfer(const QString& transferId) override;
  WebReply downloadBalance() override;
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
  WebReply updateCallForwardingSettings(bool on, const QString& number) override;
  WebReply updateCallHuntingSettings(bool on, const QString& number) override;
  WebReply downloadCallOutRates(const korvane::Value& numbers) override;
  WebReply getIsUserActive(const QString& userId) override;
  WebReply tzlNudge(const korvane::Value& users) override;
  void setLanguage(const QString& language) override;

  EngineReply setPropertyValue(const QString& key, const QString& value) override;
  EngineReply setAutoAnswer(bool on, unsigned userAgentId) override;
  EngineReply initFileTransfer() override;
  EngineReply startFileTransfer() override;
  EngineReply stopFileTransfer() override;
  EngineReply retrieveSmsPrice(korvane::Value& priceDict) override;
  EngineReply sendSms(const QString& fromName, const QString& toNumber, const QString& message,
                      const QString& toJid) override;
  EngineReply deleteCallItem(const korvane::Value& item) override;
  WebReply downloadWhitePagesWithSearch(const QString& text, bool exactMatch) override;
  WebReply downloadWhitePagesWithEmailAddresses(const QStringList& addresses) override;
  EngineReply addContact(const QString& jid, const std::optional<QString>& nickName, const korvane::Value& groups,
                         bool inResponseToAddRequest) override;
  EngineReply updateContact(const QString& jid, const std::optional<QString>& nickName,
                            const korvane::Value& groups) override;
  EngineReply removeContact(const QString& jid) override;
  EngineReply changePassword(const QString& newPassword) override;
  EngineReply presenceSubscribe(const QString& userId) override;
  EngineReply presenceRejectSubscribeRequest(const QString& userId) override;
  WebReply deleteAlert(const QString& md5) override;
  WebReply markAlertAsRead(const QString& md5) override;
  WebReply addBlockedCaller(const QString& name) override;
  WebReply deleteBlockedCaller(const QString& name) override;
  WebReply setBlockedCallerListEnabled(bool enabled) override;
  QString getUniqueNonJabberId() override;
  EngineReply startSipUserAgentWithAccount(quint16 sipPort, quint16 rtpAudioPort, quint16 rtpVideoPort,
                                           unsigned userAgentId, const std::optional<QString>& name,
                                           const std::optional<QString>& password,
                                           const std::optional<QString>& realm) override;
  WebReply retrieveFindFriendsNetworks() override;
  WebReply findFriendsOnNetwork(const QString& network) override;
  WebReply registerMetaImAccount(const QString& network, const QString& username,
                                 const std::optional<QString>& password) override;
  void unregisterMetaImAccount(const QString& network, const QString& username) override;
  bool inviteFriends(const korvane::Value& invitations) override;
  WebReply tellFriends(const korvane::Value& recipients, const QString& fromEmailAddress, const QString& subject,
                       const QString& body, const QString& veltoName, const QString& fullName) override;
  // The reply's "response" goes to `response` (default {"Success": "1"}).
  EngineReply accountCreate(const QString& sessionId, const QString& securityCode, const QString& user,
                            const QString& password, const QString& email, bool hasAgreedToEula,
                            korvane::Value* response) override;
  EngineReply getSecurityImageUrl(korvane::Value* response) override;
  // The reply's "value" (default "").
  EngineReply getPropertyValue(const QString& key, QString& value) override;
  // The reply's "code", "version", "download" and "notes".
  EngineReply getUpdateAdvisory(const QString& version, EngineUpdateAdvisory& advisory) override;
  EngineReply setForceUseZavZur(bool force, unsigned userAgentId) override;
  EngineReply setForceSymmNatType(bool force, unsigned userAgentId) override;
  void setVideoSize(int width, int height) override;
  QStringList videoCaptureDevices() override;
  EngineReply setVideoCaptureDevice(const QString& name) override;
  void startCallVideo(const QString& callId) override;
  void stopCallVideo(const QString& callId) override;
  void setCallVideoPlaying(const QString& callId, bool play) override;
  EngineReply getLocationServiceValue(const QString& key, QString& value, unsigned userAgentId) override;
  // Script "value" (default 0) and "success".
  EngineReply getNetworkQuality(long& quality) override;
  // Script "value" (default 0), "udp" (default true) and "success".
  EngineReply getPeerNetworkQuality(long& quality, bool& transportIsUdp) override;
  EngineReply getNetworkBandwidth(long& bitsPerSecond) override;
  EngineReply testNetworkQuality(long& delaySeconds) override;

  EngineReply callOnHold(bool hold, const std::optional<QString>& holdMusic, unsigned userAgentId) override;
  bool isCallOnHold(unsigned userAgentId) override;
  EngineReply setMute(bool mute, unsigned userAgentId) override;
  bool isCallMuted(unsigned userAgentId) override;
  EngineReply sendDtmf(int digit, int method, unsigned userAgentId) override;
  EngineReply playWaveFile(const QString& path, float scale) override;
  EngineReply startRecordingCall(const QString& path) override;
  EngineReply stopRecordingCall() override;
  EngineReply getIncomingSubject(const QString& callId, unsigned userAgentId, std::optional<QString>& subject) override;
  EngineReply getIncomingXmppId(const QString& callId, unsigned userAgentId, std::optional<QString>& xmppId) override;
  EngineReply getCallerId(const QString& callId, unsigned userAgentId, std::optional<QString>& user,
                          std::optional<QString>& host) override;
  bool isDoNotDisturb(unsigned userAgentId) override;
  bool isAutoAnswer(unsigned userAgentId) override;
  void startLocalVideo() override;
  void stopLocalVideo() override;

 private:
  korvane::Value invoke(const std::string& operation, korvane::Value args, korvane::Value fallback);
  EngineReply command(const std::string& operation, korvane::Value args);
  EngineIdReply idCommand(const std::string& operation, korvane::Value args);
  WebReply web(const std::string& operation, korvane::Value args);

  korvane::NotificationCenter mCenter;
  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::map<std::string, Handler> mHandlers;                     // guarded by mMutex
  std::set<std::string> mHeld;                                  // guarded by mMutex
  std::map<std::string, std::vector<korvane::Value>> mCalls;    // guarded by mMutex
  int mInFlight = 0;                                            // guarded by mMutex
  int mMaxInFlight = 0;                                         // guarded by mMutex
  std::shared_ptr<std::atomic<bool>> mDestroyed;
  std::shared_ptr<std::atomic<int>> mRunningAtDestruction;
  std::vector<std::string> mOrder;                              // guarded by mMutex
  std::vector<std::thread::id> mOrderThreads;                   // guarded by mMutex; one per mOrder entry
};

}  // namespace velto::test
