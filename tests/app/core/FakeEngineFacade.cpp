/*
 * Plays the engine for tests: each operation packs its parameters into a dictionary and sends it,
 * under the operation's name, through invoke, which records the call and picks the scripted answer
 * or a default. The wrappers command, idCommand and web then turn that answer into the reply
 * types, and the reads with out-parameters unpack it themselves. Nothing is simulated, so a setter
 * never changes what the matching getter answers. The records, scripts, holds and counters share
 * one mutex and one condition variable, which lets a test drive the fake from one thread while the
 * code under test calls it from others.
 */
#include "tests/app/core/FakeEngineFacade.h"

namespace velto::test {

using korvane::Value;

namespace {
Value text(const QString& s) { return Value(s.toStdString()); }
// An absent optional is recorded as a null Value, so a test can tell "no note given" (null) from
// "empty note given" (an empty string).
Value text(const std::optional<QString>& s) { return s ? Value(s->toStdString()) : Value(); }
// QString::fromStdString reads UTF-8 and toStdString writes it, so non-ASCII text survives the
// trip through the record and back.
QString qtext(const Value& v) { return QString::fromStdString(v.toString()); }
}  // namespace

// Reports the end of the object to the flags given to watchDestruction, if there are any. The lock
// is released when the body ends, before the members, the mutex among them, are destroyed.
FakeEngineFacade::~FakeEngineFacade() {
  std::lock_guard<std::mutex> lock(mMutex);
  // The count is stored before the destroyed flag, so a test that polls the flag and sees true
  // finds the final count already in place. A count above 0 means that the object went away while
  // a call was still inside invoke.
  if (mRunningAtDestruction) mRunningAtDestruction->store(mInFlight);
  if (mDestroyed) mDestroyed->store(true);
}

// The flags are shared pointers because a test reads them after this object is gone. Either may be
// null, in which case the destructor skips it, and a second call replaces the earlier pair.
void FakeEngineFacade::watchDestruction(std::shared_ptr<std::atomic<bool>> destroyed,
                                        std::shared_ptr<std::atomic<int>> callsRunningAtDestruction) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDestroyed = std::move(destroyed);
  mRunningAtDestruction = std::move(callsRunningAtDestruction);
}

// Replaces any earlier handler of the same operation. invoke copies the handler while it records
// the call, so a new script affects calls recorded after it and not those already under way.
void FakeEngineFacade::script(const std::string& operation, Handler handler) {
  std::lock_guard<std::mutex> lock(mMutex);
  mHandlers[operation] = std::move(handler);
}

// Answers with the same value on every call, whatever the arguments. It takes no lock of its own
// because script locks mMutex, and locking a std::mutex twice on one thread is not allowed.
void FakeEngineFacade::reply(const std::string& operation, Value value) {
  script(operation, [value](const Value&) { return value; });
}

// Makes calls of the operation block at the end of invoke until release. They are still recorded
// and their handler still runs, so a test can look at a call that has begun but not returned. A
// hold set while a handler is running catches that call too, since invoke looks at mHeld only
// afterwards.
void FakeEngineFacade::hold(const std::string& operation) {
  std::lock_guard<std::mutex> lock(mMutex);
  mHeld.insert(operation);
}

// One release undoes the hold however often hold was called, and releasing an operation that is
// not held changes nothing.
void FakeEngineFacade::release(const std::string& operation) {
  std::lock_guard<std::mutex> lock(mMutex);
  mHeld.erase(operation);
  // Several threads may be waiting on mChanged for different things, held calls as well as
  // waitForCalls, so all of them are woken and each checks its own condition.
  mChanged.notify_all();
}

// Counts calls from the moment they are recorded, so held and running ones are included. An
// operation that was never called gives 0.
int FakeEngineFacade::calls(const std::string& operation) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mCalls.find(operation);
  return it == mCalls.end() ? 0 : static_cast<int>(it->second.size());
}

// Returns a copy, one entry per call in the order of recording, so the caller can go through it
// without the lock while new calls arrive. Entry 0 belongs to the same call as the first one
// counted by calls.
std::vector<Value> FakeEngineFacade::arguments(const std::string& operation) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mCalls.find(operation);
  return it == mCalls.end() ? std::vector<Value>() : it->second;
}

// Waits until at least count calls have begun, not until they have returned, and gives true at
// once if they already have. With count 2, a third call still satisfies it. A count of 0 for an
// operation never called does not succeed: there is no entry in mCalls yet, so the wait runs to
// the timeout and returns false.
bool FakeEngineFacade::waitForCalls(const std::string& operation, int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mMutex);
  // The predicate is evaluated with the lock held, before the first wait and after each wake-up,
  // so neither an early call nor a spurious wake-up gives a wrong result.
  return mChanged.wait_for(lock, timeout, [&] {
    auto it = mCalls.find(operation);
    return it != mCalls.end() && static_cast<int>(it->second.size()) >= count;
  });
}

// Counts calls of all operations together that have entered invoke and not yet left it, including
// those blocked by a hold.
int FakeEngineFacade::inFlight() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mInFlight;
}

// The names of all recorded calls in one sequence across operations, which the per-operation lists
// in mCalls cannot give. Concurrent calls stand in the order in which they got the lock.
std::vector<std::string> FakeEngineFacade::order() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOrder;
}

// Entry i is the thread that made the call at entry i of order. The two getters lock separately,
// so a call recorded between them makes the second result longer; orderOn reads both lists under
// one lock instead.
std::vector<std::thread::id> FakeEngineFacade::orderThreads() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOrderThreads;
}

std::vector<std::string> FakeEngineFacade::orderOn(std::thread::id thread) const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<std::string> on;
  // The index is valid for both vectors because invoke appends to them within one locked section.
  // With order a, b, c on threads 1, 2, 1, asking for thread 1 gives a, c.
  for (size_t i = 0; i < mOrder.size(); ++i)
    if (mOrderThreads[i] == thread) on.push_back(mOrder[i]);
  return on;
}

// The highest number of calls that were in flight at once. A result of 1 shows that calls never
// overlapped; nothing in this file lowers it again.
int FakeEngineFacade::maxInFlight() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mMaxInFlight;
}

// The one path all operations take. It records the call under the lock, gets the answer without
// the lock, then waits under the lock while the operation is held. The answer is settled before
// the wait, so a script changed during a hold does not alter what the held call returns. Calls of
// other operations go on meanwhile, because waiting gives up the mutex.
Value FakeEngineFacade::invoke(const std::string& operation, Value args, Value fallback) {
  Handler handler;
  {
    std::unique_lock<std::mutex> lock(mMutex);
    // Stored as a copy, since the handler still needs args below. mCalls, mOrder and mOrderThreads
    // must grow in the same locked section, or the lists would stop matching.
    mCalls[operation].push_back(args);
    mOrder.push_back(operation);
    mOrderThreads.push_back(std::this_thread::get_id());
    ++mInFlight;
    // Two overlapping calls take mInFlight from 0 to 1 to 2 and the maximum to 2; when one
    // returns, mInFlight drops to 1 and the maximum stays at 2.
    mMaxInFlight = std::max(mMaxInFlight, mInFlight);
    // Wakes waitForCalls before the handler runs and before any hold takes effect. Were this done
    // only at the end, a test waiting for a held call to arrive would wait for the whole timeout.
    mChanged.notify_all();
    auto it = mHandlers.find(operation);
    if (it != mHandlers.end()) handler = it->second;
  }
  // Runs unlocked so that a handler may use the fake itself, for example script, calls or another
  // operation; with mMutex held that would deadlock. Handlers can therefore run on several threads
  // at once, and state they share needs its own protection.
  Value result = handler ? handler(args) : std::move(fallback);
  std::unique_lock<std::mutex> lock(mMutex);
  // There is no timeout here: the calling thread stays blocked until a test releases the
  // operation.
  mChanged.wait(lock, [&] { return mHeld.count(operation) == 0; });
  --mInFlight;
  mChanged.notify_all();
  return result;
}

// Runs an operation whose outcome is only success and an error text. Without a script it succeeds.
// A scripted dictionary without "success" counts as success too, so a failure has to be spelled
// out, as in {"success": false, "error": "busy"}.
EngineReply FakeEngineFacade::command(const std::string& operation, Value args) {
  Value r = invoke(operation, std::move(args), Value::Dict{{"success", true}, {"error", ""}});
  const Value* success = r.find("success");
  return EngineReply{success ? success->toBool() : true, qtext(r["error"])};
}

// Like command, with an id in the answer. Every unscripted call gets the same "id-1", so a test
// that needs two distinguishable calls or transfers has to script the ids.
EngineIdReply FakeEngineFacade::idCommand(const std::string& operation, Value args) {
  Value r = invoke(operation, std::move(args), Value::Dict{{"success", true}, {"error", ""}, {"id", "id-1"}});
  const Value* success = r.find("success");
  return EngineIdReply{success ? success->toBool() : true, qtext(r["error"]), qtext(r["id"])};
}

// Hands the scripted value on whole instead of picking fields from it. A null answer becomes an
// empty WebReply, which is how a script expresses that no reply came; the default is a dictionary
// with error code 0 and an empty message.
WebReply FakeEngineFacade::web(const std::string& operation, Value args) {
  Value r = invoke(operation, std::move(args), Value::Dict{{"response_err", 0}, {"response_msg", ""}});
  if (r.isNull()) return std::nullopt;
  return r;
}

EngineReply FakeEngineFacade::userLogin(const QString& user, const QString& password, const Value& auxiliaryData,
                                        Value* response) {
  // Goes to invoke directly because command would drop the "response" part of the answer.
  Value r = invoke("userLogin", Value::Dict{{"user", text(user)}, {"password", text(password)}, {"aux", auxiliaryData}},
                   Value::Dict{{"success", true}, {"error", ""}, {"response", Value::Dict{{"Success", "1"}}}});
  // The response is optional for the caller, so a null pointer is skipped. When it is given, it is
  // filled whether or not the answer reports success.
  if (response) *response = r["response"];
  const Value* success = r.find("success");
  return EngineReply{success ? success->toBool() : true, qtext(r["error"])};
}

EngineReply FakeEngineFacade::startSipUserAgent(quint16 sipPort, quint16 rtpAudioPort, quint16 rtpVideoPort,
                                                unsigned userAgentId) {
  return command("startSipUserAgent", Value::Dict{{"sipPort", sipPort}, {"rtpAudioPort", rtpAudioPort},
                                                  {"rtpVideoPort", rtpVideoPort}, {"userAgentId", userAgentId}});
}
EngineReply FakeEngineFacade::shutdownSipUserAgent(unsigned userAgentId) {
  return command("shutdownSipUserAgent", Value::Dict{{"userAgentId", userAgentId}});
}
EngineReply FakeEngineFacade::startXmppUserAgent(int state, const std::optional<QString>& note) {
  // A missing note is recorded as null under "note" rather than left out, so the recorded
  // dictionary has the same keys in every call.
  return command("startXmppUserAgent", Value::Dict{{"state", state}, {"note", text(note)}});
}
EngineReply FakeEngineFacade::shutdownXmppUserAgent() { return command("shutdownXmppUserAgent", Value::Dict()); }

EngineIdReply FakeEngineFacade::makeCall(const QString& target, const QString& subject, bool directToVoicemail,
                                         unsigned userAgentId) {
  return idCommand("makeCall", Value::Dict{{"target", text(target)}, {"subject", text(subject)},
                                           {"directToVoicemail", directToVoicemail}, {"userAgentId", userAgentId}});
}
EngineReply FakeEngineFacade::answerCall(const QString& callId, unsigned userAgentId) {
  return command("answerCall", Value::Dict{{"callId", text(callId)}, {"userAgentId", userAgentId}});
}
EngineReply FakeEngineFacade::rejectCall(const QString& callId, unsigned userAgentId) {
  return command("rejectCall", Value::Dict{{"callId", text(callId)}, {"userAgentId", userAgentId}});
}
EngineReply FakeEngineFacade::terminateCall(const QString& callId, unsigned userAgentId) {
  return command("terminateCall", Value::Dict{{"callId", text(callId)}, {"userAgentId", userAgentId}});
}

EngineReply FakeEngineFacade::setSoundInDevice(unsigned inDevice, unsigned outDevice) {
  return command("setSoundInDevice", Value::Dict{{"in", inDevice}, {"out", outDevice}});
}
EngineReply FakeEngineFacade::setSoundDevicesByName(const QString& inName, const QString& outName) {
  return command("setSoundDevicesByName", Value::Dict{{"in", text(inName)}, {"out", text(outName)}});
}
bool FakeEngineFacade::validateWaveFile(const QString& path) {
  // The result is the "valid" field alone, so a script rejects a file with {"valid": false}. The
  // path is recorded but never opened.
  return invoke("validateWaveFile", Value::Dict{{"path", text(path)}}, Value::Dict{{"valid", true}})["valid"].toBool();
}
EngineReply FakeEngineFacade::setNoiseSuppression(bool on, int level) {
  return command("setNoiseSuppression", Value::Dict{{"on", on}, {"level", level}});
}
EngineReply FakeEngineFacade::noiseSuppressionStatus(bool& on) {
  Value r = invoke("noiseSuppressionStatus", Value::Dict(), Value::Dict{{"on", false}});
  // The out-parameter is written before success is considered. A script of {"success": false,
  // "on": true} therefore returns a failure and still sets on to true. The other status reads with
  // out-parameters follow the same pattern.
  on = r["on"].toBool();
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineFacade::setAutomaticGainControl(bool on) {
  return command("setAutomaticGainControl", Value::Dict{{"on", on}});
}
EngineReply FakeEngineFacade::automaticGainControlStatus(bool& on) {
  Value r = invoke("automaticGainControlStatus", Value::Dict(), Value::Dict{{"on", false}});
  on = r["on"].toBool();
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineFacade::setAcousticEchoCancellation(int mode) {
  return command("setAcousticEchoCancellation", Value::Dict{{"mode", mode}});
}
EngineReply FakeEngineFacade::acousticEchoCancellationStatus(int& mode) {
  Value r = invoke("acousticEchoCancellationStatus", Value::Dict(), Value::Dict{{"mode", 0}});
  mode = static_cast<int>(r["mode"].toInt());
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineFacade::getVolume(int device, int& value) {
  // The default has no "success" field, which the reply below takes as success. The value stays 0
  // even after setVolume(device, 70), so a test that expects 70 has to script it.
  Value r = invoke("getVolume", Value::Dict{{"device", device}}, Value::Dict{{"value", 0}});
  value = static_cast<int>(r["value"].toInt());
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineFacade::setVolume(int device, int value) {
  return command("setVolume", Value::Dict{{"device", device}, {"value", value}});
}

EngineReply FakeEngineFacade::setPresenceState(int state, const std::optional<QString>& note) {
  return command("setPresenceState", Value::Dict{{"state", state}, {"note", text(note)}});
}
EngineReply FakeEngineFacade::setDoNotDisturb(bool on, unsigned userAgentId) {
  return command("setDoNotDisturb", Value::Dict{{"on", on}, {"userAgentId", int(userAgentId)}});
}
EngineReply FakeEngineFacade::sendMessage(const QString& message, const std::optional<QString>& userId,
                                          const std::optional<QString>& groupChatId) {
  // Both recipients are recorded as given and no rule is enforced between them, so a test can
  // check which one was null.
  return command("sendMessage", Value::Dict{{"message", text(message)}, {"userId", text(userId)},
                                            {"groupChatId", text(groupChatId)}});
}
EngineReply FakeEngineFacade::sendChatState(korvane::KORV_PRESENCE_CHAT_STATE state,
                                            const std::optional<QString>& userId,
                                            const std::optional<QString>& groupChatId) {
  // The enum is recorded as an int, so a test compares the entry with the cast value.
  return command("sendChatState",
                 Value::Dict{{"state", int(state)}, {"userId", text(userId)}, {"groupChatId", text(groupChatId)}});
}
EngineReply FakeEngineFacade::joinMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) {
  return command("joinMultiUserChat", Value::Dict{{"roomId", text(roomId)}, {"nickname", text(nickname)}});
}
EngineReply FakeEngineFacade::createMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) {
  return command("createMultiUserChat", Value::Dict{{"roomId", text(roomId)}, {"nickname", text(nickname)}});
}
EngineReply FakeEngineFacade::leaveMultiUserChat(const QString& roomId, const std::optional<QString>& nickname) {
  return command("leaveMultiUserChat", Value::Dict{{"roomId", text(roomId)}, {"nickname", text(nickname)}});
}
EngineReply FakeEngineFacade::inviteToMultiUserChat(const QString& roomId, const QString& invitee,
                                                    const std::optional<QString>& reason) {
  return command("inviteToMultiUserChat",
                 Value::Dict{{"roomId", text(roomId)}, {"invitee", text(invitee)}, {"reason", text(reason)}});
}
bool FakeEngineFacade::isUsingZavZur(unsigned userAgentId) {
  // Returns the "on" field, as the other bool status reads below do. Unscripted, it is false for
  // every userAgentId; a handler can answer per agent by looking at the argument.
  return invoke("isUsingZavZur", Value::Dict{{"userAgentId", userAgentId}}, Value::Dict{{"on", false}})["on"].toBool();
}
EngineReply FakeEngineFacade::downloadProfile(const QString& jid) {
  return command("downloadProfile", Value::Dict{{"jid", text(jid)}});
}
EngineReply FakeEngineFacade::updateProfile(const Value& profile, const QString& jid) {
  return command("updateProfile", Value::Dict{{"profile", profile}, {"jid", text(jid)}});
}
EngineIdReply FakeEngineFacade::initiateFileTransfer(const QString& path, const QString& description,
                                                     const QString& userId) {
  return idCommand("initiateFileTransfer",
                   Value::Dict{{"path", text(path)}, {"description", text(description)}, {"userId", text(userId)}});
}
EngineReply FakeEngineFacade::acceptFileTransfer(const QString& transferId, const QString& savePath) {
  return command("acceptFileTransfer", Value::Dict{{"transferId", text(transferId)}, {"savePath", text(savePath)}});
}
EngineReply FakeEngineFacade::rejectFileTransfer(const QString& transferId) {
  return command("rejectFileTransfer", Value::Dict{{"transferId", text(transferId)}});
}
EngineReply FakeEngineFacade::cancelFileTransfer(const QString& transferId) {
  return command("cancelFileTransfer", Value::Dict{{"transferId", text(transferId)}});
}

WebReply FakeEngineFacade::downloadBalance() { return web("downloadBalance", Value::Dict()); }
WebReply FakeEngineFacade::downloadCallList(const std::optional<korvane::CalendarDate>& after) {
  // The date is recorded as the raw tick count of its clock since the epoch, in that clock's own
  // unit, and a missing date as null. A date exactly at the epoch gives 0, which stays distinct
  // from null.
  return web("downloadCallList", Value::Dict{{"after", after ? Value(after->time.time_since_epoch().count()) : Value()}});
}
WebReply FakeEngineFacade::downloadSmsHistory(const std::optional<korvane::CalendarDate>& after) {
  return web("downloadSmsHistory",
             Value::Dict{{"after", after ? Value(after->time.time_since_epoch().count()) : Value()}});
}
WebReply FakeEngineFacade::downloadAlerts(const std::optional<QString>& status) {
  return web("downloadAlerts", Value::Dict{{"status", text(status)}});
}
WebReply FakeEngineFacade::downloadCallInNumbers() { return web("downloadCallInNumbers", Value::Dict()); }
WebReply FakeEngineFacade::downloadWebLinks() { return web("downloadWebLinks", Value::Dict()); }
WebReply FakeEngineFacade::downloadBlockedCallerList(const std::optional<QString>& checksum) {
  return web("downloadBlockedCallerList", Value::Dict{{"checksum", text(checksum)}});
}
WebReply FakeEngineFacade::downloadVoicemailSettings() { return web("downloadVoicemailSettings", Value::Dict()); }
WebReply FakeEngineFacade::downloadCallForwardingSettings() {
  return web("downloadCallForwardingSettings", Value::Dict());
}
WebReply FakeEngineFacade::downloadCallHuntingSettings() { return web("downloadCallHuntingSettings", Value::Dict()); }
WebReply FakeEngineFacade::downloadVoicemailFileList() { return web("downloadVoicemailFileList", Value::Dict()); }
WebReply FakeEngineFacade::updateVoicemailSettings(const Value& settings) {
  return web("updateVoicemailSettings", Value::Dict{{"settings", settings}});
}
WebReply FakeEngineFacade::updateCallForwardingSettings(bool on, const QString& number) {
  return web("updateCallForwardingSettings", Value::Dict{{"on", on}, {"number", number.toStdString()}});
}
WebReply FakeEngineFacade::updateCallHuntingSettings(bool on, const QString& number) {
  return web("updateCallHuntingSettings", Value::Dict{{"on", on}, {"number", number.toStdString()}});
}
WebReply FakeEngineFacade::downloadCallOutRates(const Value& numbers) {
  return web("downloadCallOutRates", Value::Dict{{"numbers", numbers}});
}
WebReply FakeEngineFacade::tzlNudge(const Value& users) { return web("tzlNudge", Value::Dict{{"users", users}}); }
WebReply FakeEngineFacade::getIsUserActive(const QString& userId) {
  return web("getIsUserActive", Value::Dict{{"userId", text(userId)}});
}
void FakeEngineFacade::setLanguage(const QString& language) {
  // There is nothing to return, so the answer is dropped and the default is null. A handler is
  // still run and a hold still blocks the caller, as with the other void operations.
  invoke("setLanguage", Value::Dict{{"language", text(language)}}, Value());
}

EngineReply FakeEngineFacade::setPropertyValue(const QString& key, const QString& value) {
  return command("setPropertyValue", Value::Dict{{"key", text(key)}, {"value", text(value)}});
}
EngineReply FakeEngineFacade::setAutoAnswer(bool on, unsigned userAgentId) {
  return command("setAutoAnswer", Value::Dict{{"on", on}, {"userAgentId", userAgentId}});
}
EngineReply FakeEngineFacade::initFileTransfer() { return command("initFileTransfer", Value::Dict()); }
EngineReply FakeEngineFacade::startFileTransfer() { return command("startFileTransfer", Value::Dict()); }
EngineReply FakeEngineFacade::stopFileTransfer() { return command("stopFileTransfer", Value::Dict()); }
// The script's "price" entries are copied into the dictionary.
EngineReply FakeEngineFacade::retrieveSmsPrice(Value& priceDict) {
  // The default answer has no "price", so without a script the caller's dictionary is left as it
  // was.
  Value r = invoke("retrieveSmsPrice", Value::Dict{{"dict", priceDict}}, Value::Dict{{"success", true}});
  // Anything but a dictionary under "price" is ignored. Entries are merged one by one: a priceDict
  // with keys a and b and a price with b and c ends up with a untouched and b and c from the
  // script. This happens even if the answer reports a failure.
  if (const Value* price = r.find("price"); price && price->isDict()) {
    for (const auto& [key, value] : price->toDict()) priceDict.set(key, value);
  }
  const Value* success = r.find("success");
  return EngineReply{success ? success->toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineFacade::sendSms(const QString& fromName, const QString& toNumber, const QString& message,
                                      const QString& toJid) {
  return command("sendSms", Value::Dict{{"from", text(fromName)}, {"to", text(toNumber)}, {"message", text(message)},
                                        {"toJid", text(toJid)}});
}
EngineReply FakeEngineFacade::deleteCallItem(const Value& item) {
  return command("deleteCallItem", Value::Dict{{"item", item}});
}
WebReply FakeEngineFacade::downloadWhitePagesWithSearch(const QString& search, bool exactMatch) {
  return web("downloadWhitePagesWithSearch", Value::Dict{{"search", text(search)}, {"exactMatch", exactMatch}});
}
WebReply FakeEngineFacade::downloadWhitePagesWithEmailAddresses(const QStringList& addresses) {
  // Starts as an empty list rather than a null Value, so a call with no addresses is recorded as
  // an empty list. The order of the addresses is kept.
  Value list = Value::List();
  for (const QString& address : addresses) list.append(text(address));
  return web("downloadWhitePagesWithEmailAddresses", Value::Dict{{"addresses", list}});
}
EngineReply FakeEngineFacade::addContact(const QString& jid, const std::optional<QString>& nickName,
                                         const Value& groups, bool inResponseToAddRequest) {
  return command("addContact", Value::Dict{{"jid", text(jid)}, {"nickName", text(nickName)}, {"groups", groups},
                                           {"inResponseToAddRequest", inResponseToAddRequest}});
}
EngineReply FakeEngineFacade::updateContact(const QString& jid, const std::optional<QString>& nickName,
                                            const Value& groups) {
  return command("updateContact", Value::Dict{{"jid", text(jid)}, {"nickName", text(nickName)}, {"groups", groups}});
}
EngineReply FakeEngineFacade::removeContact(const QString& jid) {
  return command("removeContact", Value::Dict{{"jid", text(jid)}});
}
EngineReply FakeEngineFacade::changePassword(const QString& newPassword) {
  return command("changePassword", Value::Dict{{"password", text(newPassword)}});
}
EngineReply FakeEngineFacade::presenceSubscribe(const QString& userId) {
  return command("presenceSubscribe", Value::Dict{{"userId", text(userId)}});
}
EngineReply FakeEngineFacade::presenceRejectSubscribeRequest(const QString& userId) {
  return command("presenceRejectSubscribeRequest", Value::Dict{{"userId", text(userId)}});
}
WebReply FakeEngineFacade::deleteAlert(const QString& md5) { return web("deleteAlert", Value::Dict{{"md5", text(md5)}}); }
WebReply FakeEngineFacade::markAlertAsRead(const QString& md5) {
  return web("markAlertAsRead", Value::Dict{{"md5", text(md5)}});
}
WebReply FakeEngineFacade::addBlockedCaller(const QString& name) {
  return web("addBlockedCaller", Value::Dict{{"name", text(name)}});
}
WebReply FakeEngineFacade::deleteBlockedCaller(const QString& name) {
  return web("deleteBlockedCaller", Value::Dict{{"name", text(name)}});
}
WebReply FakeEngineFacade::setBlockedCallerListEnabled(bool enabled) {
  return web("setBlockedCallerListEnabled", Value::Dict{{"enabled", enabled}});
}
QString FakeEngineFacade::getUniqueNonJabberId() {
  // The answer is a bare string here, not a dictionary, and a script has to supply it in that
  // form. Unscripted calls all get the same id, so they are unique in name only.
  return qtext(invoke("getUniqueNonJabberId", Value::Dict(), Value("nonjabber-1")));
}

// Recorded under "startSipUserAgent" too, with the account added.
EngineReply FakeEngineFacade::startSipUserAgentWithAccount(quint16 sipPort, quint16 rtpAudioPort, quint16 rtpVideoPort,
                                                           unsigned userAgentId, const std::optional<QString>& name,
                                                           const std::optional<QString>& password,
                                                           const std::optional<QString>& realm) {
  // Sharing the name means that one script, one hold and one call count cover both ways of
  // starting the agent. Tests can tell them apart by the keys "name", "password" and "realm",
  // which are recorded here even when null.
  return command("startSipUserAgent", Value::Dict{{"sipPort", sipPort}, {"rtpAudioPort", rtpAudioPort},
                                                  {"rtpVideoPort", rtpVideoPort}, {"userAgentId", userAgentId},
                                                  {"name", text(name)}, {"password", text(password)},
                                                  {"realm", text(realm)}});
}

WebReply FakeEngineFacade::retrieveFindFriendsNetworks() { return web("retrieveFindFriendsNetworks", Value::Dict()); }
WebReply FakeEngineFacade::findFriendsOnNetwork(const QString& network) {
  return web("findFriendsOnNetwork", Value::Dict{{"network", text(network)}});
}
WebReply FakeEngineFacade::registerMetaImAccount(const QString& network, const QString& username,
                                                 const std::optional<QString>& password) {
  return web("registerMetaImAccount",
             Value::Dict{{"network", text(network)}, {"username", text(username)}, {"password", text(password)}});
}
void FakeEngineFacade::unregisterMetaImAccount(const QString& network, const QString& username) {
  invoke("unregisterMetaImAccount", Value::Dict{{"network", text(network)}, {"username", text(username)}}, Value());
}
bool FakeEngineFacade::inviteFriends(const Value& invitations) {
  // Reads "success" directly, without the assumption of success that command makes when the field
  // is missing. A script for this operation should therefore always include it.
  return invoke("inviteFriends", Value::Dict{{"invitations", invitations}}, Value::Dict{{"success", true}})["success"]
      .toBool();
}
WebReply FakeEngineFacade::tellFriends(const Value& recipients, const QString& fromEmailAddress,
                                       const QString& subject, const QString& body, const QString& veltoName,
                                       const QString& fullName) {
  return web("tellFriends", Value::Dict{{"recipients", recipients},
                                        {"fromEmailAddress", text(fromEmailAddress)},
                                        {"subject", text(subject)},
                                        {"body", text(body)},
                                        {"veltoName", text(veltoName)},
                                        {"fullName", text(fullName)}});
}

EngineReply FakeEngineFacade::accountCreate(const QString& sessionId, const QString& securityCode, const QString& user,
                                            const QString& password, const QString& email, bool hasAgreedToEula,
                                            Value* response) {
  // The agreement flag is recorded under the shorter key "agreed". As in userLogin, the call goes
  // to invoke directly to keep the "response" part.
  Value r = invoke("accountCreate",
                   Value::Dict{{"sessionId", text(sessionId)},
                               {"securityCode", text(securityCode)},
                               {"user", text(user)},
                               {"password", text(password)},
                               {"email", text(email)},
                               {"agreed", hasAgreedToEula}},
                   Value::Dict{{"success", true}, {"error", ""}, {"response", Value::Dict{{"Success", "1"}}}});
  if (response) *response = r["response"];
  const Value* success = r.find("success");
  return EngineReply{success ? success->toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineFacade::getSecurityImageUrl(Value* response) {
  // The default response holds only the "Success" entry, so a test that needs an actual image
  // address has to script "response".
  Value r = invoke("getSecurityImageUrl", Value::Dict(),
                   Value::Dict{{"success", true}, {"error", ""}, {"response", Value::Dict{{"Success", "1"}}}});
  if (response) *response = r["response"];
  const Value* success = r.find("success");
  return EngineReply{success ? success->toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineFacade::getPropertyValue(const QString& key, QString& value) {
  Value r = invoke("getPropertyValue", Value::Dict{{"key", text(key)}}, Value::Dict{{"value", ""}});
  // Always overwritten, with an empty string by default. Values passed to setPropertyValue are not
  // kept for this read; they appear only in the record of that operation.
  value = qtext(r["value"]);
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineFacade::getUpdateAdvisory(const QString& version, EngineUpdateAdvisory& advisory) {
  Value r = invoke("getUpdateAdvisory", Value::Dict{{"version", text(version)}}, Value::Dict{{"code", 0}});
  // The script's keys differ from the field names: "version" fills availableVersion, "download"
  // fills downloadUrl and "notes" fills releaseNotesUrl. All the fields are assigned on each call,
  // so nothing from an earlier use of the struct remains in them.
  advisory.code = static_cast<int>(r["code"].toInt());
  advisory.availableVersion = qtext(r["version"]);
  advisory.downloadUrl = qtext(r["download"]);
  advisory.releaseNotesUrl = qtext(r["notes"]);
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineFacade::setForceUseZavZur(bool force, unsigned userAgentId) {
  return command("setForceUseZavZur", Value::Dict{{"force", force}, {"userAgentId", userAgentId}});
}
EngineReply FakeEngineFacade::setForceSymmNatType(bool force, unsigned userAgentId) {
  return command("setForceSymmNatType", Value::Dict{{"force", force}, {"userAgentId", userAgentId}});
}
void FakeEngineFacade::setVideoSize(int width, int height) {
  invoke("setVideoSize", Value::Dict{{"width", width}, {"height", height}}, Value());
}
// The scripted answer is a list of names; by default the test pattern alone.
QStringList FakeEngineFacade::videoCaptureDevices() {
  const Value r = invoke("videoCaptureDevices", Value::Dict(), Value::List{"Test Pattern"});
  QStringList names;
  // An answer that is not a list gives no devices, and entries that are not strings are skipped:
  // "Cam A", 5, "Cam B" yields the two names. To model a machine without a camera, script an empty
  // list; leaving the operation unscripted yields one device.
  if (r.isList()) {
    for (const Value& name : r.toList()) {
      if (name.isString()) names.append(QString::fromStdString(name.toString()));
    }
  }
  return names;
}
EngineReply FakeEngineFacade::setVideoCaptureDevice(const QString& name) {
  // The name is not checked against videoCaptureDevices, so an unknown device succeeds unless the
  // script says otherwise.
  return command("setVideoCaptureDevice", Value::Dict{{"name", name.toStdString()}});
}
void FakeEngineFacade::startCallVideo(const QString& callId) {
  invoke("startCallVideo", Value::Dict{{"callId", callId.toStdString()}}, Value());
}
void FakeEngineFacade::stopCallVideo(const QString& callId) {
  invoke("stopCallVideo", Value::Dict{{"callId", callId.toStdString()}}, Value());
}
void FakeEngineFacade::setCallVideoPlaying(const QString& callId, bool play) {
  invoke("setCallVideoPlaying", Value::Dict{{"callId", callId.toStdString()}, {"play", play}}, Value());
}
EngineReply FakeEngineFacade::getLocationServiceValue(const QString& key, QString& value, unsigned userAgentId) {
  Value r = invoke("getLocationServiceValue", Value::Dict{{"key", text(key)}, {"userAgentId", int(userAgentId)}},
                   Value::Dict{{"value", ""}});
  // The default is an empty text with a successful reply, so a key that is unknown to the script
  // does not show up as an error.
  value = qtext(r["value"]);
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}

EngineReply FakeEngineFacade::getNetworkQuality(long& quality) {
  Value r = invoke("getNetworkQuality", Value::Dict{}, Value::Dict{{"value", 0}});
  quality = static_cast<long>(r["value"].toInt());
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineFacade::getPeerNetworkQuality(long& quality, bool& transportIsUdp) {
  Value r = invoke("getPeerNetworkQuality", Value::Dict{}, Value::Dict{{"value", 0}, {"udp", true}});
  quality = static_cast<long>(r["value"].toInt());
  // UDP is assumed both in the default and when a script leaves "udp" out: {"value": 3} gives
  // quality 3 over UDP. Only an explicit false reports another transport.
  transportIsUdp = r.contains("udp") ? r["udp"].toBool() : true;
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineFacade::getNetworkBandwidth(long& bitsPerSecond) {
  Value r = invoke("getNetworkBandwidth", Value::Dict{}, Value::Dict{{"value", 0}});
  bitsPerSecond = static_cast<long>(r["value"].toInt());
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineFacade::testNetworkQuality(long& delaySeconds) {
  Value r = invoke("testNetworkQuality", Value::Dict{}, Value::Dict{{"value", 0}});
  delaySeconds = static_cast<long>(r["value"].toInt());
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
// Call controls: the status reads answer "on" (default false); the incoming
// call's reads answer "value" (and "host"), null by default.
EngineReply FakeEngineFacade::callOnHold(bool hold, const std::optional<QString>& holdMusic, unsigned userAgentId) {
  // The hold state is only recorded; isCallOnHold goes on answering false until a test scripts it.
  return command("callOnHold", Value::Dict{{"hold", hold}, {"holdMusic", text(holdMusic)}, {"userAgentId", userAgentId}});
}
bool FakeEngineFacade::isCallOnHold(unsigned userAgentId) {
  return invoke("isCallOnHold", Value::Dict{{"userAgentId", userAgentId}}, Value::Dict{{"on", false}})["on"].toBool();
}
EngineReply FakeEngineFacade::setMute(bool mute, unsigned userAgentId) {
  return command("setMute", Value::Dict{{"mute", mute}, {"userAgentId", userAgentId}});
}
bool FakeEngineFacade::isCallMuted(unsigned userAgentId) {
  return invoke("isCallMuted", Value::Dict{{"userAgentId", userAgentId}}, Value::Dict{{"on", false}})["on"].toBool();
}
EngineReply FakeEngineFacade::sendDtmf(int digit, int method, unsigned userAgentId) {
  return command("sendDtmf", Value::Dict{{"digit", digit}, {"method", method}, {"userAgentId", userAgentId}});
}
EngineReply FakeEngineFacade::playWaveFile(const QString& path, float scale) {
  // The float is widened to double, which keeps its value but not its decimal look: 0.5f is
  // recorded as exactly 0.5, while 0.1f becomes about 0.1000000015 and does not equal the double
  // 0.1. Compare with static_cast<double>(0.1f) instead.
  return command("playWaveFile", Value::Dict{{"path", text(path)}, {"scale", static_cast<double>(scale)}});
}
EngineReply FakeEngineFacade::startRecordingCall(const QString& path) {
  return command("startRecordingCall", Value::Dict{{"path", text(path)}});
}
EngineReply FakeEngineFacade::stopRecordingCall() { return command("stopRecordingCall", Value::Dict{}); }
namespace {
// The reverse of text for optionals: null becomes nullopt, while an empty string stays a present,
// empty QString.
std::optional<QString> fakeOptionalText(const Value& v) {
  if (v.isNull()) return std::nullopt;
  return QString::fromStdString(v.toString());
}
}  // namespace
EngineReply FakeEngineFacade::getIncomingSubject(const QString& callId, unsigned userAgentId,
                                                 std::optional<QString>& subject) {
  Value r = invoke("getIncomingSubject", Value::Dict{{"callId", text(callId)}, {"userAgentId", userAgentId}}, Value::Dict{});
  // Assigned on each call, so a subject the caller had there before is cleared to nullopt when the
  // answer holds none.
  subject = fakeOptionalText(r["value"]);
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineFacade::getIncomingXmppId(const QString& callId, unsigned userAgentId,
                                                std::optional<QString>& xmppId) {
  Value r = invoke("getIncomingXmppId", Value::Dict{{"callId", text(callId)}, {"userAgentId", userAgentId}}, Value::Dict{});
  xmppId = fakeOptionalText(r["value"]);
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineFacade::getCallerId(const QString& callId, unsigned userAgentId, std::optional<QString>& user,
                                          std::optional<QString>& host) {
  Value r = invoke("getCallerId", Value::Dict{{"callId", text(callId)}, {"userAgentId", userAgentId}}, Value::Dict{});
  // The user comes from "value" and the host from "host", independently, so a script can supply
  // one and leave the other absent.
  user = fakeOptionalText(r["value"]);
  host = fakeOptionalText(r["host"]);
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
bool FakeEngineFacade::isDoNotDisturb(unsigned userAgentId) {
  // Not linked to setDoNotDisturb: after switching it on, this still answers false unless
  // scripted.
  return invoke("isDoNotDisturb", Value::Dict{{"userAgentId", userAgentId}}, Value::Dict{{"on", false}})["on"].toBool();
}
bool FakeEngineFacade::isAutoAnswer(unsigned userAgentId) {
  return invoke("isAutoAnswer", Value::Dict{{"userAgentId", userAgentId}}, Value::Dict{{"on", false}})["on"].toBool();
}

// Takes no parameters, so an empty dictionary is recorded and arguments still has one entry per
// call.
void FakeEngineFacade::startLocalVideo() { invoke("startLocalVideo", Value::Dict(), Value()); }

void FakeEngineFacade::stopLocalVideo() { invoke("stopLocalVideo", Value::Dict(), Value()); }

}  // namespace velto::test
