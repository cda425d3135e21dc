/*
 * Adapts the Korvane facade to the application's Qt types: arguments go in as UTF-8 strings, and
 * results come back as EngineReply, EngineIdReply or WebReply. Small helpers hold the shared
 * rules: one for commands that answer true on success, one for those that answer true on failure,
 * and one for web answers where null means none. Methods with extra outputs read them into local
 * optionals first and convert them after the call. Nothing here locks or changes thread, so a call
 * runs on the caller's thread and returns when Korvane does.
 */
#include "app/core/bridge/KorvaneEngineFacade.h"

#include <string>
#include <utility>

namespace velto {

using korvane::Korvane;
using korvane::Value;

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// Keeps "not given" apart from "given but empty": nullopt stays nullopt, while an empty QString
// becomes an empty string. The engine calls with optional arguments receive that difference
// unchanged.
std::optional<std::string> utf8(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  return text->toStdString();
}

// Folds an unset output into "", so the caller can no longer tell it from an empty one. Methods
// where that difference matters, such as getIncomingSubject, test the output themselves instead.
QString text(const Korvane::ErrorOut& out) { return out ? QString::fromStdString(*out) : QString(); }

// An engine command: true on success, the error text as the facade left it.
template <typename Op>
EngineReply command(Op&& op) {
  // The error lives on this stack frame and `op` gets its address, so `op` must finish with the
  // pointer before it returns. The text is copied whatever the outcome, which means a successful
  // reply can carry text too; callers decide by `success`, not by an empty error.
  Korvane::ErrorOut error;
  const bool ok = op(&error);
  return EngineReply{ok, text(error)};
}

// The audio-processing group answers "failed?": turned round here, once.
template <typename Op>
EngineReply failedCommand(Op&& op) {
  // An engine answer of false becomes success == true. Which helper a method uses must follow the
  // facade method's own convention: swapping them still compiles and reports each success as a
  // failure.
  Korvane::ErrorOut error;
  const bool failed = op(&error);
  return EngineReply{!failed, text(error)};
}

// The facade gives null for no usable answer.
WebReply web(Value value) {
  // A value here only means that an answer arrived. The service's own verdict is inside it, under
  // "response_err", and is not looked at, so a caller has to check that key as well.
  if (value.isNull()) return std::nullopt;
  return value;
}

}  // namespace

// Takes sole ownership. The methods dereference the pointer without a test, so it must not be
// null.
KorvaneEngineFacade::KorvaneEngineFacade(std::unique_ptr<Korvane> korvane) : mKorvane(std::move(korvane)) {}

std::unique_ptr<KorvaneEngineFacade> KorvaneEngineFacade::create(const EngineIdentity& identity) {
  // A missing referral id is passed as an empty string, because this argument, unlike the optional
  // ones elsewhere, has no form for "none".
  auto korvane = std::make_unique<Korvane>(utf8(identity.applicationName), utf8(identity.version),
                                           identity.partnerId, identity.referralId ? utf8(*identity.referralId) : "");
  return std::make_unique<KorvaneEngineFacade>(std::move(korvane));
}

bool KorvaneEngineFacade::hasEngine() const { return mKorvane->hasEngine(); }

// The centre is reached through the class, not through the owned object, so it does not belong to
// this instance. An observer that cares about the origin of a notification needs
// notificationSender() as well.
korvane::NotificationCenter& KorvaneEngineFacade::notificationCenter() { return Korvane::notificationCenter(); }

// This is the address of the owned Korvane object, not of this adapter; comparing a sender with
// `this` would never match. It serves as an identity only while the adapter lives.
const void* KorvaneEngineFacade::notificationSender() const { return mKorvane.get(); }

EngineReply KorvaneEngineFacade::userLogin(const QString& user, const QString& password, const Value& auxiliaryData,
                                           Value* response) {
  // `response` is handed on as it is, so the caller owns the value it points to and must keep it
  // alive until the call returns.
  return command([&](auto* e) { return mKorvane->userLogin(utf8(user), utf8(password), auxiliaryData, response, e); });
}

EngineReply KorvaneEngineFacade::startSipUserAgent(quint16 sipPort, quint16 rtpAudioPort, quint16 rtpVideoPort,
                                                   unsigned userAgentId) {
  return command([&](auto* e) {
    // The three empty optionals stand where startSipUserAgentWithAccount passes name, password and
    // realm; this form leaves all three to the engine.
    return mKorvane->startSipUserAgent(sipPort, rtpAudioPort, rtpVideoPort, userAgentId, std::nullopt, std::nullopt,
                                       std::nullopt, e);
  });
}

EngineReply KorvaneEngineFacade::shutdownSipUserAgent(unsigned userAgentId) {
  // The error pointer comes first here and last in many other facade calls. The place differs from
  // method to method, so copy the order from the facade's declaration and not from a neighbouring
  // wrapper.
  return command([&](auto* e) { return mKorvane->shutdownSipUserAgent(e, userAgentId); });
}

EngineReply KorvaneEngineFacade::startXmppUserAgent(int state, const std::optional<QString>& note) {
  return command([&](auto* e) { return mKorvane->startXmppUserAgentWithState(state, utf8(note), e); });
}

EngineReply KorvaneEngineFacade::shutdownXmppUserAgent() {
  return command([&](auto* e) { return mKorvane->shutdownXmppUserAgent(e); });
}

EngineIdReply KorvaneEngineFacade::makeCall(const QString& target, const QString& subject, bool directToVoicemail,
                                            unsigned userAgentId) {
  // ErrorOut is used as a plain optional string here, once for the id and once for the error. Two
  // outputs are needed, so command() does not fit. Both branches fill the same pair, and the
  // caller gets a call id whether the call rings or goes straight to voicemail.
  Korvane::ErrorOut callId;
  Korvane::ErrorOut error;
  const bool ok = directToVoicemail
                      ? mKorvane->leaveVoiceMailForUserName(utf8(target), utf8(subject), userAgentId, &callId, &error)
                      : mKorvane->makeCallToUserName(utf8(target), utf8(subject), userAgentId, &callId, &error);
  return EngineIdReply{ok, text(error), text(callId)};
}

EngineReply KorvaneEngineFacade::answerCall(const QString& callId, unsigned userAgentId) {
  return command([&](auto* e) { return mKorvane->answerCall(utf8(callId), userAgentId, e); });
}

EngineReply KorvaneEngineFacade::rejectCall(const QString& callId, unsigned userAgentId) {
  return command([&](auto* e) { return mKorvane->rejectCall(utf8(callId), userAgentId, e); });
}

EngineReply KorvaneEngineFacade::terminateCall(const QString& callId, unsigned userAgentId) {
  return command([&](auto* e) { return mKorvane->terminateCall(utf8(callId), userAgentId, e); });
}

EngineReply KorvaneEngineFacade::setSoundInDevice(unsigned inDevice, unsigned outDevice) {
  // The choice by device number answers "failed?", while the choice by name just below answers
  // "succeeded?". The two therefore need different helpers although they do similar work.
  return failedCommand([&](auto* e) { return mKorvane->setSoundInDevice(inDevice, outDevice, e); });
}

EngineReply KorvaneEngineFacade::setSoundDevicesByName(const QString& inName, const QString& outName) {
  return command([&](auto* e) { return mKorvane->setSoundDevicesByName(utf8(inName), utf8(outName), e); });
}

bool KorvaneEngineFacade::validateWaveFile(const QString& path) { return mKorvane->validateWaveFile(utf8(path)); }

EngineReply KorvaneEngineFacade::setNoiseSuppression(bool on, int level) {
  return failedCommand([&](auto* e) { return mKorvane->setNoiseSuppression(on, level, e); });
}

EngineReply KorvaneEngineFacade::noiseSuppressionStatus(bool& on) {
  // Only the return value is turned round; `on` is written by the engine and passes through as it
  // is. This method never sets it, so a caller should give it a starting value and check `success`
  // before relying on it.
  return failedCommand([&](auto* e) { return mKorvane->getNoiseSuppressionStatus(on, e); });
}

EngineReply KorvaneEngineFacade::setAutomaticGainControl(bool on) {
  return failedCommand([&](auto* e) { return mKorvane->setAutomaticGainControl(on, e); });
}

EngineReply KorvaneEngineFacade::automaticGainControlStatus(bool& on) {
  return failedCommand([&](auto* e) { return mKorvane->getAutomaticGainControlStatus(on, e); });
}

EngineReply KorvaneEngineFacade::setAcousticEchoCancellation(int mode) {
  return failedCommand([&](auto* e) { return mKorvane->setAcousticEchoCancellation(mode, e); });
}

EngineReply KorvaneEngineFacade::acousticEchoCancellationStatus(int& mode) {
  return failedCommand([&](auto* e) { return mKorvane->getAcousticEchoCancellationStatus(mode, e); });
}

EngineReply KorvaneEngineFacade::getVolume(int device, int& value) {
  return command([&](auto* e) { return mKorvane->getVolume(device, value, e); });
}

EngineReply KorvaneEngineFacade::setVolume(int device, int value) {
  return command([&](auto* e) { return mKorvane->setVolume(device, value, e); });
}

EngineReply KorvaneEngineFacade::setPresenceState(int state, const std::optional<QString>& note) {
  return command([&](auto* e) { return mKorvane->setPresenceState(state, utf8(note), e); });
}
EngineReply KorvaneEngineFacade::setDoNotDisturb(bool on, unsigned userAgentId) {
  return command([&](auto* e) { return mKorvane->setDoNotDisturb(on, userAgentId, e); });
}

EngineReply KorvaneEngineFacade::sendMessage(const QString& message, const std::optional<QString>& userId,
                                             const std::optional<QString>& groupChatId) {
  // Both targets stay optional down to the engine. No check is made here that exactly one of them
  // is given; that choice is the caller's.
  return command([&](auto* e) { return mKorvane->sendMessage(utf8(message), utf8(userId), utf8(groupChatId), e); });
}

EngineReply KorvaneEngineFacade::sendChatState(korvane::KORV_PRESENCE_CHAT_STATE state,
                                               const std::optional<QString>& userId,
                                               const std::optional<QString>& groupChatId) {
  return command([&](auto* e) { return mKorvane->sendChatState(state, utf8(userId), utf8(groupChatId), e); });
}

EngineReply KorvaneEngineFacade::joinMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) {
  // The nickname follows the error pointer in this call, while createMultiUserChat takes it before
  // the pointer.
  return command([&](auto* e) { return mKorvane->joinMultiUserChat(utf8(roomId), e, utf8(nickname)); });
}

EngineReply KorvaneEngineFacade::leaveMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) {
  return command([&](auto* e) { return mKorvane->leaveMultiUserChat(utf8(roomId), e, utf8(nickname)); });
}

EngineReply KorvaneEngineFacade::inviteToMultiUserChat(const QString& roomId, const QString& invitee,
                                                       const std::optional<QString>& reason) {
  return command(
      [&](auto* e) { return mKorvane->inviteToMultiUserChat(utf8(roomId), e, utf8(invitee), utf8(reason)); });
}

EngineReply KorvaneEngineFacade::createMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) {
  return command([&](auto* e) { return mKorvane->createMultiUserChat(utf8(roomId), utf8(nickname), e); });
}

EngineReply KorvaneEngineFacade::downloadProfile(const QString& jid) {
  return command([&](auto* e) { return mKorvane->downloadProfile(utf8(jid), e); });
}

EngineReply KorvaneEngineFacade::updateProfile(const Value& profile, const QString& jid) {
  return command([&](auto* e) { return mKorvane->updateProfile(profile, utf8(jid), e); });
}

EngineIdReply KorvaneEngineFacade::initiateFileTransfer(const QString& path, const QString& description,
                                                        const QString& userId) {
  // As in makeCall, two string outputs rule out command(). The id is copied even when the call
  // fails, and it is "" if the engine set none, so test `success` before using it as a key for
  // accept, reject or cancel.
  Korvane::ErrorOut transferId;
  Korvane::ErrorOut error;
  const bool ok = mKorvane->initiateFileTransfer(utf8(path), utf8(description), utf8(userId), &transferId, &error);
  return EngineIdReply{ok, text(error), text(transferId)};
}

EngineReply KorvaneEngineFacade::acceptFileTransfer(const QString& transferId, const QString& savePath) {
  return command([&](auto* e) { return mKorvane->acceptFileTransfer(utf8(transferId), utf8(savePath), e); });
}

EngineReply KorvaneEngineFacade::rejectFileTransfer(const QString& transferId) {
  return command([&](auto* e) { return mKorvane->rejectFileTransfer(utf8(transferId), e); });
}

EngineReply KorvaneEngineFacade::cancelFileTransfer(const QString& transferId) {
  return command([&](auto* e) { return mKorvane->cancelFileTransfer(utf8(transferId), e); });
}

WebReply KorvaneEngineFacade::downloadBalance() { return web(mKorvane->downloadBalance()); }

WebReply KorvaneEngineFacade::downloadCallList(const std::optional<korvane::CalendarDate>& after) {
  // Without a date the empty optional goes through unchanged; no default date is put in its place
  // here.
  return web(mKorvane->downloadCallList(after));
}

WebReply KorvaneEngineFacade::downloadSmsHistory(const std::optional<korvane::CalendarDate>& after) {
  // The spelling is that of the facade's method and has to stay as it is to compile.
  return web(mKorvane->Download_SMS_Histrory(after));
}

WebReply KorvaneEngineFacade::downloadAlerts(const std::optional<QString>& status) {
  return web(mKorvane->downloadAlerts(utf8(status)));
}

WebReply KorvaneEngineFacade::downloadCallInNumbers() { return web(mKorvane->downloadCallInNumbers()); }

WebReply KorvaneEngineFacade::downloadWebLinks() { return web(mKorvane->downloadWebLinks()); }

WebReply KorvaneEngineFacade::downloadBlockedCallerList(const std::optional<QString>& checksum) {
  return web(mKorvane->downloadBlockedCallerList(utf8(checksum)));
}

WebReply KorvaneEngineFacade::downloadVoicemailSettings() { return web(mKorvane->downloadVoicemailSettings()); }

WebReply KorvaneEngineFacade::downloadCallForwardingSettings() {
  return web(mKorvane->downloadCallForwardingSettings());
}

WebReply KorvaneEngineFacade::downloadCallHuntingSettings() { return web(mKorvane->downloadCallHuntingSettings()); }

WebReply KorvaneEngineFacade::downloadVoicemailFileList() {
  Value files = mKorvane->downloadVoicemailFileList();
  // This answer is a bare list, unlike the dictionaries of the other downloads, so it is tested
  // for its type and not with web(). Anything but a list gives nothing. A list without entries is
  // still an answer and comes back as {"files": []}, which lets the caller tell "no greetings"
  // from "no answer".
  if (!files.isList()) return std::nullopt;
  return Value(Value::Dict{{"files", std::move(files)}});
}

WebReply KorvaneEngineFacade::updateVoicemailSettings(const Value& settings) {
  return web(mKorvane->updateVoicemailSettings(settings));
}

WebReply KorvaneEngineFacade::updateCallForwardingSettings(bool on, const QString& number) {
  return web(mKorvane->updateCallForwardingSettings(on, utf8(number)));
}

WebReply KorvaneEngineFacade::updateCallHuntingSettings(bool on, const QString& number) {
  return web(mKorvane->updateCallHuntingSettings(on, utf8(number)));
}

WebReply KorvaneEngineFacade::downloadCallOutRates(const Value& numbers) {
  return web(mKorvane->downloadCallOutRates(numbers));
}

WebReply KorvaneEngineFacade::tzlNudge(const korvane::Value& users) { return web(mKorvane->tzlNudge(users)); }

WebReply KorvaneEngineFacade::getIsUserActive(const QString& userId) {
  return web(mKorvane->getIsUserActive(utf8(userId)));
}

bool KorvaneEngineFacade::isUsingZavZur(unsigned userAgentId) { return mKorvane->isUsingZavZur(userAgentId); }


void KorvaneEngineFacade::setLanguage(const QString& language) { mKorvane->setLanguage(utf8(language)); }

EngineReply KorvaneEngineFacade::setPropertyValue(const QString& key, const QString& value) {
  return command([&](auto* e) { return mKorvane->setPropertyValue(utf8(key), utf8(value), e); });
}

EngineReply KorvaneEngineFacade::setAutoAnswer(bool on, unsigned userAgentId) {
  return command([&](auto* e) { return mKorvane->setAutoAnswer(on, userAgentId, e); });
}

EngineReply KorvaneEngineFacade::initFileTransfer() {
  return command([&](auto* e) { return mKorvane->initFileTransfer(e); });
}

EngineReply KorvaneEngineFacade::startFileTransfer() {
  return command([&](auto* e) { return mKorvane->startFileTransfer(e); });
}

EngineReply KorvaneEngineFacade::stopFileTransfer() {
  return command([&](auto* e) { return mKorvane->stopFileTransfer(e); });
}

EngineReply KorvaneEngineFacade::retrieveSmsPrice(Value& priceDict) {
  const bool ok = mKorvane->RetrieveSMSPrice(priceDict);
  // The price call has no error output; its reason, if there is one, is an entry in the dictionary
  // it fills. A missing entry or one that is not a string gives "". The pointer refers into
  // `priceDict`, so the text is copied out before the caller gets the dictionary back.
  const Value* error = priceDict.find("sms_error");
  return EngineReply{ok, error && error->isString() ? QString::fromStdString(error->toString()) : QString()};
}

EngineReply KorvaneEngineFacade::sendSms(const QString& fromName, const QString& toNumber, const QString& message,
                                         const QString& toJid) {
  // The facade answers with a bare bool, so the error is always "". A caller that wants words for
  // a failure has to supply them, for example through enginerefusal::reasonFor, which gives "the
  // service refused it" for an empty SMS error.
  return EngineReply{mKorvane->SendSMS(utf8(fromName), utf8(toNumber), utf8(message), utf8(toJid)), QString()};
}

EngineReply KorvaneEngineFacade::deleteCallItem(const Value& item) {
  // Again only a bool is available, so a failure comes without a reason.
  return EngineReply{mKorvane->DeleteCallItem(item), QString()};
}

WebReply KorvaneEngineFacade::downloadWhitePagesWithSearch(const QString& text, bool exactMatch) {
  return web(mKorvane->downloadWhitePagesWithSearch(utf8(text), exactMatch));
}

WebReply KorvaneEngineFacade::downloadWhitePagesWithEmailAddresses(const QStringList& addresses) {
  // Starts as an explicit list so that an empty `addresses` is still sent as a list with no
  // entries. Order and duplicates are kept as given.
  korvane::Value list = korvane::Value::List();
  for (const QString& address : addresses) list.append(korvane::Value(utf8(address)));
  return web(mKorvane->downloadWhitePagesWithEmailAddresses(list));
}

EngineReply KorvaneEngineFacade::addContact(const QString& jid, const std::optional<QString>& nickName,
                                            const Value& groups, bool inResponseToAddRequest) {
  return command([&](auto* e) {
    // The fourth argument is fixed to an empty string and cannot be set through this interface.
    // The flag comes after the error pointer, so it is the last argument here as well as in the
    // method's own signature.
    return mKorvane->addContact(utf8(jid), utf8(nickName), groups, std::string(), e, inResponseToAddRequest);
  });
}

EngineReply KorvaneEngineFacade::updateContact(const QString& jid, const std::optional<QString>& nickName,
                                               const Value& groups) {
  return command([&](auto* e) { return mKorvane->updateContact(utf8(jid), utf8(nickName), groups, e); });
}

EngineReply KorvaneEngineFacade::removeContact(const QString& jid) {
  return command([&](auto* e) { return mKorvane->removeContact(utf8(jid), e); });
}

EngineReply KorvaneEngineFacade::changePassword(const QString& newPassword) {
  return command([&](auto* e) { return mKorvane->changePassword(utf8(newPassword), e); });
}

EngineReply KorvaneEngineFacade::presenceSubscribe(const QString& userId) {
  // The optional second argument is never given, so callers of this interface have no way to set
  // it.
  return command([&](auto* e) { return mKorvane->presenceSubscribe(utf8(userId), std::nullopt, e); });
}

EngineReply KorvaneEngineFacade::presenceRejectSubscribeRequest(const QString& userId) {
  return command([&](auto* e) { return mKorvane->presenceRejectSubscribeRequest(utf8(userId), e); });
}

WebReply KorvaneEngineFacade::deleteAlert(const QString& md5) { return web(mKorvane->deleteAlert(utf8(md5))); }

WebReply KorvaneEngineFacade::markAlertAsRead(const QString& md5) { return web(mKorvane->markAlertAsRead(utf8(md5))); }

WebReply KorvaneEngineFacade::addBlockedCaller(const QString& name) {
  return web(mKorvane->addBlockedCaller(utf8(name)));
}

WebReply KorvaneEngineFacade::deleteBlockedCaller(const QString& name) {
  return web(mKorvane->deleteBlockedCaller(utf8(name)));
}

WebReply KorvaneEngineFacade::setBlockedCallerListEnabled(bool enabled) {
  return web(mKorvane->setBlockedCallerListEnabled(enabled));
}

QString KorvaneEngineFacade::getUniqueNonJabberId() {
  // The engine may answer with something other than a string; that becomes "", which the caller
  // must treat as "no id" and not as an id to use.
  const Value id = mKorvane->getUniqueNonJabberId();
  return id.isString() ? QString::fromStdString(id.toString()) : QString();
}

EngineReply KorvaneEngineFacade::startSipUserAgentWithAccount(quint16 sipPort, quint16 rtpAudioPort,
                                                              quint16 rtpVideoPort, unsigned userAgentId,
                                                              const std::optional<QString>& name,
                                                              const std::optional<QString>& password,
                                                              const std::optional<QString>& realm) {
  return command([&](auto* e) {
    // An absent name, password or realm stays absent and does not turn into an empty string. With
    // all three absent the call is the same as startSipUserAgent.
    return mKorvane->startSipUserAgent(sipPort, rtpAudioPort, rtpVideoPort, userAgentId, utf8(name), utf8(password),
                                       utf8(realm), e);
  });
}

WebReply KorvaneEngineFacade::retrieveFindFriendsNetworks() { return web(mKorvane->retrieveFindFriendsNetworks()); }

WebReply KorvaneEngineFacade::findFriendsOnNetwork(const QString& network) {
  return web(mKorvane->findFriendsOnNetwork(utf8(network)));
}

WebReply KorvaneEngineFacade::registerMetaImAccount(const QString& network, const QString& username,
                                                    const std::optional<QString>& password) {
  // These arguments are Values, not strings, so the password's two cases are built by hand: an
  // absent one becomes a default Value, and a given one, even if empty, becomes a string Value.
  // Using utf8(password) with a fallback of "" would merge the two.
  return web(mKorvane->registerMetaImAccount(Value(utf8(network)), Value(utf8(username)),
                                             password ? Value(utf8(*password)) : Value()));
}

void KorvaneEngineFacade::unregisterMetaImAccount(const QString& network, const QString& username) {
  // No outcome is returned, so the caller cannot learn from this call whether the account was
  // removed.
  mKorvane->unregisterMetaImAccount(utf8(network), utf8(username));
}

bool KorvaneEngineFacade::inviteFriends(const Value& invitations) { return mKorvane->inviteFriends(invitations); }

WebReply KorvaneEngineFacade::tellFriends(const Value& recipients, const QString& fromEmailAddress,
                                          const QString& subject, const QString& body, const QString& veltoName,
                                          const QString& fullName) {
  // The service does not read the type: always empty.
  return web(mKorvane->tellFriends(recipients, utf8(fromEmailAddress), utf8(subject), utf8(body), std::string(),
                                   utf8(veltoName), utf8(fullName)));
}

EngineReply KorvaneEngineFacade::accountCreate(const QString& sessionId, const QString& securityCode,
                                               const QString& user, const QString& password, const QString& email,
                                               bool hasAgreedToEula, Value* response) {
  return command([&](auto* e) {
    // On return `response` may hold details beside the reply's error text; the pointer is passed
    // on unchecked, and its target has to outlive the call.
    return mKorvane->accountCreate(utf8(sessionId), utf8(securityCode), utf8(user), utf8(password), utf8(email),
                                   hasAgreedToEula, response, e);
  });
}

EngineReply KorvaneEngineFacade::getSecurityImageUrl(Value* response) {
  return command([&](auto* e) { return mKorvane->getSecurityImageURL(response, e); });
}

EngineReply KorvaneEngineFacade::getPropertyValue(const QString& key, QString& value) {
  // The value is read into a local first, because the engine writes a std::string and the caller
  // wants a QString.
  Korvane::ErrorOut read;
  const EngineReply reply = command([&](auto* e) { return mKorvane->getPropertyValue(utf8(key), &read, e); });
  // Assigned on failure too: an unset output overwrites the caller's variable with "". A default
  // stored in `value` before the call is therefore lost and has to be applied afterwards, when
  // `success` is false.
  value = text(read);
  return reply;
}

EngineReply KorvaneEngineFacade::getUpdateAdvisory(const QString& version, EngineUpdateAdvisory& advisory) {
  Korvane::ErrorOut available, download, notes;
  // Starts at 0 so that the advisory holds a defined code even if the engine returns without
  // writing one.
  int code = 0;
  const EngineReply reply = command([&](auto* e) {
    return mKorvane->getUpdateAdvisoryForVersion(utf8(version), code, &available, &download, &notes, e);
  });
  // The four fields are filled whatever the outcome, so nothing from an earlier use of `advisory`
  // survives in them. After a failure they may be 0 and empty strings, which is no statement about
  // updates; look at the reply first.
  advisory.code = code;
  advisory.availableVersion = text(available);
  advisory.downloadUrl = text(download);
  advisory.releaseNotesUrl = text(notes);
  return reply;
}

EngineReply KorvaneEngineFacade::setForceUseZavZur(bool force, unsigned userAgentId) {
  return command([&](auto* e) { return mKorvane->setForceUseZavZur(force, userAgentId, e); });
}

EngineReply KorvaneEngineFacade::setForceSymmNatType(bool force, unsigned userAgentId) {
  return command([&](auto* e) { return mKorvane->setForceSymmNatType(force, userAgentId, e); });
}

void KorvaneEngineFacade::setVideoSize(int width, int height) { mKorvane->setVideoSize(width, height); }

QStringList KorvaneEngineFacade::videoCaptureDevices() {
  QStringList names;
  // The names keep the engine's order. They are also the handles for setVideoCaptureDevice, which
  // sends the chosen one back as UTF-8, so a window should pass a name on unaltered and not a
  // trimmed or translated form.
  for (const std::string& name : mKorvane->videoCaptureDevices()) names.append(QString::fromStdString(name));
  return names;
}

EngineReply KorvaneEngineFacade::setVideoCaptureDevice(const QString& name) {
  // The facade logs the engine's reason; it reports only the outcome.
  const bool ok = mKorvane->setVideoCaptureDevice(utf8(name));
  // This is the one error text written in this class itself; it keeps a failed reply from arriving
  // without any reason.
  return EngineReply{ok, ok ? QString() : QStringLiteral("The camera could not be chosen.")};
}

void KorvaneEngineFacade::startCallVideo(const QString& callId) { mKorvane->startVideoWithCallId(utf8(callId)); }

void KorvaneEngineFacade::stopCallVideo(const QString& callId) { mKorvane->stopVideoWithCallId(utf8(callId)); }

void KorvaneEngineFacade::setCallVideoPlaying(const QString& callId, bool play) {
  mKorvane->setVideoPlayingWithCallId(utf8(callId), play);
}

EngineReply KorvaneEngineFacade::getLocationServiceValue(const QString& key, QString& value, unsigned userAgentId) {
  Korvane::ErrorOut read;
  const EngineReply reply =
      command([&](auto* e) { return mKorvane->getLocationServiceValue(utf8(key), &read, userAgentId, e); });
  // Same rule as in getPropertyValue: the caller's variable is replaced even when the read fails.
  value = text(read);
  return reply;
}

EngineReply KorvaneEngineFacade::getNetworkQuality(long& quality) {
  // The engine writes straight into the caller's variable, without a local in between. If it
  // writes nothing, the old value stays, unlike with the string getters, which reset theirs.
  return command([&](auto* e) { return mKorvane->getNetworkQuality(quality, e); });
}

EngineReply KorvaneEngineFacade::getPeerNetworkQuality(long& quality, bool& transportIsUdp) {
  // The flag goes in by address and the quality by reference, but both are the caller's own
  // variables, and neither is reset here before the call.
  return command([&](auto* e) { return mKorvane->getPeerNetworkQuality(quality, &transportIsUdp, e); });
}

EngineReply KorvaneEngineFacade::getNetworkBandwidth(long& bitsPerSecond) {
  return command([&](auto* e) { return mKorvane->getNetworkBandwidth(bitsPerSecond, e); });
}

EngineReply KorvaneEngineFacade::testNetworkQuality(long& delaySeconds) {
  return command([&](auto* e) { return mKorvane->testNetworkQuality(delaySeconds, e); });
}
EngineReply KorvaneEngineFacade::callOnHold(bool hold, const std::optional<QString>& holdMusic, unsigned userAgentId) {
  // Absent hold music reaches the engine as "none given" and not as an empty path.
  return command([&](auto* e) { return mKorvane->callOnHold(hold, utf8(holdMusic), userAgentId, e); });
}
// The plain state queries return a bool with no error beside it, so false can't be told apart from
// a query that failed.
bool KorvaneEngineFacade::isCallOnHold(unsigned userAgentId) { return mKorvane->isCallOnHold(userAgentId); }
EngineReply KorvaneEngineFacade::setMute(bool mute, unsigned userAgentId) {
  return command([&](auto* e) { return mKorvane->setMute(mute, userAgentId, e); });
}
bool KorvaneEngineFacade::isCallMuted(unsigned userAgentId) { return mKorvane->isCallMuted(userAgentId); }
EngineReply KorvaneEngineFacade::sendDtmf(int digit, int method, unsigned userAgentId) {
  return command([&](auto* e) { return mKorvane->sendDtmf(digit, method, userAgentId, e); });
}
EngineReply KorvaneEngineFacade::playWaveFile(const QString& path, float scale) {
  return command([&](auto* e) { return mKorvane->playWaveFile(utf8(path), scale, e); });
}
EngineReply KorvaneEngineFacade::startRecordingCall(const QString& path) {
  return command([&](auto* e) { return mKorvane->startRecordingCall(utf8(path), e); });
}
EngineReply KorvaneEngineFacade::stopRecordingCall() {
  return command([&](auto* e) { return mKorvane->stopRecordingCall(e); });
}
EngineReply KorvaneEngineFacade::getIncomingSubject(const QString& callId, unsigned userAgentId,
                                                    std::optional<QString>& subject) {
  Korvane::ErrorOut read;
  const EngineReply reply = command([&](auto* e) { return mKorvane->getIncomingSubject(&read, utf8(callId), userAgentId, e); });
  // Keeps "the call has no subject" (nullopt) apart from "the subject is empty" (""), which text()
  // would merge. A caller that does not care can use velto::isEmpty, which is true for both.
  subject = read ? std::optional<QString>(QString::fromStdString(*read)) : std::nullopt;
  return reply;
}
EngineReply KorvaneEngineFacade::getIncomingXmppId(const QString& callId, unsigned userAgentId,
                                                   std::optional<QString>& xmppId) {
  Korvane::ErrorOut read;
  const EngineReply reply = command([&](auto* e) { return mKorvane->getIncomingXmppID(&read, utf8(callId), userAgentId, e); });
  // Overwritten on failure as well, so an id left over from another call cannot be taken for this
  // one's.
  xmppId = read ? std::optional<QString>(QString::fromStdString(*read)) : std::nullopt;
  return reply;
}
EngineReply KorvaneEngineFacade::getCallerId(const QString& callId, unsigned userAgentId, std::optional<QString>& user,
                                             std::optional<QString>& host) {
  Korvane::ErrorOut readUser, readHost;
  const EngineReply reply =
      command([&](auto* e) { return mKorvane->getCallerID(&readUser, &readHost, utf8(callId), userAgentId, e); });
  // User and host are judged separately: one can be set while the other is missing, so a caller
  // joining them into "user@host" must test both.
  user = readUser ? std::optional<QString>(QString::fromStdString(*readUser)) : std::nullopt;
  host = readHost ? std::optional<QString>(QString::fromStdString(*readHost)) : std::nullopt;
  return reply;
}
bool KorvaneEngineFacade::isDoNotDisturb(unsigned userAgentId) { return mKorvane->isDoNotDisturb(userAgentId); }
bool KorvaneEngineFacade::isAutoAnswer(unsigned userAgentId) { return mKorvane->isAutoAnswer(userAgentId); }

// Returns nothing, so a preview that did not start shows only by its frames not coming.
void KorvaneEngineFacade::startLocalVideo() { mKorvane->startLocalVideo(); }

void KorvaneEngineFacade::stopLocalVideo() { mKorvane->stopLocalVideo(); }

}  // namespace velto
