/*
 * Turns each engine callback into a notification: a listener method packs its arguments into a
 * dictionary Value and hands it to KorvaneBridge::post, which sends it through the facade's
 * notification center with the facade as sender. Texts pass a UTF-8 check on the way, and
 * depending on the helper used, an unusable one either becomes "" or leaves its key out. The back
 * pointers have to be set through setFacade before registerWith gives the listeners to the engine,
 * because a bridge without a facade drops its events. A per-thread depth counter lets the facade
 * tell whether the calling thread is inside a delivery. The transfer listener stands apart: it
 * posts nothing and answers the engine's question with its return value.
 */
#include "engine/facade/KorvaneBridges.h"

#define VELTO_SUBSYSTEM "GENERAL"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/Log.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/facade/Korvane.h"
#include "engine/facade/KorvaneNotifications.h"
#include "engine/service/ReplyFormat.h"

namespace korvane {

namespace {

// How many facade notifications this thread is delivering right now.
thread_local int tObserverDepth = 0;

// The null test comes first, so isValidUtf8 never receives a null pointer. An empty text is valid
// UTF-8 and counts as usable.
bool usable(const char* s) { return s && isValidUtf8(s); }

// A key that is always present: "" for a missing or malformed text.
Value text(const char* s) { return usable(s) ? Value(s) : Value(""); }
// Checks the whole string, so one malformed sequence replaces all of it with ""; nothing is
// repaired or cut short.
Value text(const std::string& s) { return isValidUtf8(s) ? Value(s) : Value(""); }

// A key present only when the engine gave a usable text.
void putGiven(Value& dict, std::string_view key, const char* s) {
  // Observers must test for the key: absent means null or malformed, while a present "" means the
  // engine really gave an empty text.
  if (usable(s)) dict.set(key, s);
}

// Treats an empty text like a missing one, so a key that is present has at least one character.
void putGivenNotEmpty(Value& dict, std::string_view key, const char* s) {
  if (usable(s) && *s) dict.set(key, s);
}

// Both parts go through text() first, so a null or malformed user or domain reaches userIdForUser
// as "" and never as a null pointer.
std::string joinedUserId(const char* user, const char* domain) {
  return Korvane::userIdForUser(text(user).toString(), text(domain).toString());
}

// Shared by the speaker and microphone callbacks, which post under one notification name; device
// is 0 for the speaker and 1 for the microphone. The agent's key here is "userAgent", not
// "userAgentId" as in the other notifications that carry it, and observers depend on that
// spelling.
Value levelInfo(long level, long minLevel, long maxLevel, int device, unsigned userAgentId) {
  return Value::Dict{{"level", level},
                     {"minLevel", minLevel},
                     {"maxLevel", maxLevel},
                     {"device", device},
                     {"userAgent", static_cast<int>(userAgentId)}};
}

// Every key is present for every contact, with "" for a malformed text, so observers need no
// presence tests inside a roster entry.
Value contactInfo(const KorvaneXML::Contact& contact) {
  Value groups = Value::List{};
  // A malformed group name is appended as "" rather than skipped, so the list has as many entries
  // as the contact has groups: one good and one malformed name give two entries.
  for (const std::string& group : contact.getGroups()) groups.append(text(group));
  return Value::Dict{{"jabber_id", text(contact.getJabberId())},
                     {"sip_uri", text(contact.getSipUri())},
                     {"subscription_state", static_cast<int32_t>(contact.getSubscriptionState())},
                     {"displayInRoster", contact.displayInRoster},
                     {"nick_name", text(contact.getNickName())},
                     {"groups", std::move(groups)}};
}

}  // namespace

// Reads the calling thread's own counter. Work that an observer hands to another thread sees false
// there, even while the delivery is still running here.
bool Korvane::insideNotification() { return tObserverDepth > 0; }

// The null test returns before the counter is touched, so a dropped event never counts as a
// delivery.
void KorvaneBridge::post(const char* name, const Value& userInfo) const {
  if (!mFacade) return;
  // The destructor lowers the counter on return and also when an observer's exception unwinds
  // through here; otherwise the thread would look as if it were delivering forever. It counts
  // rather than flags because an observer may cause another post on the same thread: the depth
  // goes 1, 2, 1, and is still above 0 when the inner post ends.
  struct Depth {
    Depth() { ++tObserverDepth; }
    ~Depth() { --tObserverDepth; }
  } depth;
  Korvane::notificationCenter().post(name, mFacade, userInfo);
}

bool MyKorvaneNetworkEventsListener::fireEventReceived(KORV_NETWORK_EVENT_TYPE event, const char* description) {
  post(KorvaneNetworkEventNotification,
       Value::Dict{{"event", static_cast<int>(event)}, {"description", text(description)}});
  return true;
}

bool MyKorvaneMediaStateEventListener::fireEventReceived(KorvaneMediaEvent event, KorvaneMediaType type,
                                                         const char* message) {
  Value info = Value::Dict{{"event", static_cast<int>(event)}, {"type", static_cast<int>(type)}};
  putGiven(info, "message", message);
  post(KorvaneMediaStateEventNotification, info);
  return true;
}

bool MyKorvaneSessionStateEventListener::fireEventReceived(KORV_SESSION_STATE event, const char* callId,
                                                           const char* dialogId, unsigned userAgentId) {
  Value info = Value::Dict{{"event", static_cast<int>(event)}, {"userAgentId", static_cast<int>(userAgentId)}};
  // The key is spelled "callID" here but "callId" in the helpful string and transfer-free
  // notifications keep their own spelling; changing it breaks observers that read it.
  putGiven(info, "callID", callId);
  putGiven(info, "dialogID", dialogId);
  post(KorvaneSessionStateNotification, info);
  return true;
}

bool MyKorvaneClientEventListener::fireEventReceived(KORV_CLIENT_EVENT_TYPE event, unsigned userAgentId) {
  post(KorvaneClientEventNotification,
       Value::Dict{{"event", static_cast<int>(event)}, {"userAgentId", static_cast<int>(userAgentId)}});
  return true;
}

// Both texts are always present here, "" when unusable, unlike the session state notification,
// which leaves out a missing call id and spells its key "callID" instead of "callId".
bool MyKorvaneHelpfulStringListener::fireHelpfulString(const char* helpText, KORV_HELPSTRING_INTENSITY intensity,
                                                       unsigned userAgentId, const char* callId) {
  post(KorvaneHelpfulStringNotification, Value::Dict{{"intensity", static_cast<int>(intensity)},
                                                     {"string", text(helpText)},
                                                     {"userAgentId", static_cast<int>(userAgentId)},
                                                     {"callId", text(callId)}});
  return true;
}

bool MyKorvaneSessionMediaTypeListener::fireEventReceived(KorvaneMediaType type) {
  post(KorvaneSessionMediaTypeNotification, Value::Dict{{"type", static_cast<int>(type)}});
  return true;
}

bool MyKorvaneSessionStatusCodeListener::fireEventReceived(long code, const char* statusText, unsigned userAgentId) {
  post(KorvaneSessionStatusCodeNotification, Value::Dict{{"code", static_cast<int>(code)},
                                                         {"text", text(statusText)},
                                                         {"userAgentId", static_cast<int>(userAgentId)}});
  return true;
}

bool MyKorvaneAudioDeviceIntensityListener::fireSpkrEventReceived(long level, long minLevel, long maxLevel,
                                                                  unsigned userAgentId) {
  post(KorvaneAudioDeviceIntensityNotification, levelInfo(level, minLevel, maxLevel, 0, userAgentId));
  return true;
}

// Posts under the same name as the speaker event, so the "device" value 1 is what tells observers
// that this level is the microphone's.
bool MyKorvaneAudioDeviceIntensityListener::fireMicEventReceived(long level, long minLevel, long maxLevel,
                                                                 unsigned userAgentId) {
  post(KorvaneAudioDeviceIntensityNotification, levelInfo(level, minLevel, maxLevel, 1, userAgentId));
  return true;
}

// Each of the six texts is left out when null, malformed or empty. An event with domain "local"
// and username "" carries "domain" but no "username" key.
bool MyKorvaneRendezvousListener::fireRendezvousServiceListener(const char* timestamp, KORV_RENDEZVOUS_EVENT event,
                                                                const char* domain, const char* serviceType,
                                                                const char* instanceName, unsigned userAgentId,
                                                                const char* username, const char* usernameString) {
  Value info = Value::Dict{{"event", static_cast<long>(event)}, {"userAgentId", static_cast<int>(userAgentId)}};
  putGivenNotEmpty(info, "timestamp", timestamp);
  putGivenNotEmpty(info, "domain", domain);
  putGivenNotEmpty(info, "serviceType", serviceType);
  putGivenNotEmpty(info, "instanceName", instanceName);
  putGivenNotEmpty(info, "username", username);
  putGivenNotEmpty(info, "usernameString", usernameString);
  post(KorvaneRendezvousEventNotification, info);
  return true;
}

bool MyKorvaneBuddyListListener::fireBuddyListListener(const char* user, KORV_PRESENCE_STATE state,
                                                       unsigned userAgentId, const char* statusNote,
                                                       const char* domain, const char* resource,
                                                       ClientCapabilitiesAndFeatures* features) {
  // "userId" is built from user and domain and is always present, while the note and the resource
  // appear only when usable.
  Value info = Value::Dict{{"state", static_cast<long>(state)},
                           {"userAgentId", static_cast<int>(userAgentId)},
                           {"userId", joinedUserId(user, domain)}};
  putGiven(info, "statusNote", statusNote);
  putGiven(info, "resourceId", resource);
  // features may be null. Its four keys are set together or not at all, so a missing
  // "sipVoiceSupport" means the capabilities were not given, which differs from a false one.
  if (features) {
    info.set("sipVoiceSupport", features->mVoiceSip);
    info.set("sipVideoSupport", features->mVideoSip);
    info.set("clientVersion", text(features->mClientVersion));
    info.set("avatarSha1Hash", text(features->mAvatarSha1));
  }
  post(KorvaneBuddyListNotification, info);
  return true;
}

bool MyKorvaneConferenceListener::fireParticipantListener(const char* conferenceId, const char* user,
                                                          KORV_AUDIO_MUC_EVENT event,
                                                          KORV_AUDIO_MUC_EVENT streamModeOrDecay,
                                                          const char* domain) {
  // Both enum arguments have the same type, so the compiler would not catch them being swapped;
  // the keys are what keeps them apart.
  Value info = Value::Dict{{"event", static_cast<long>(event)},
                           {"streamModeOrDecay", static_cast<long>(streamModeOrDecay)},
                           {"userId", joinedUserId(user, domain)}};
  putGiven(info, "conferenceID", conferenceId);
  post(KorvaneConferenceNotification, info);
  return true;
}

bool MyKorvaneInstantMessageListener::fireInstantMessage(KORV_IM_TYPE type, const char* from, const char* message,
                                                         const char* chatId, const char* timestamp) {
  Value info = Value::Dict{{"type", static_cast<long>(type)}};
  putGiven(info, "message", message);
  putGiven(info, "timestamp", timestamp);
  // The sender is passed on as the engine gave it, without the joining that the buddy list and
  // conference notifications do, and the key is missing when the text is unusable.
  putGiven(info, "userId", from);
  putGiven(info, "chatId", chatId);
  post(KorvaneInstantMessageNotification, info);
  return true;
}

// Unlike fireInstantMessage, this sets "userId" every time, with "" for an unusable sender.
bool MyKorvaneInstantMessageListener::fireChatState(const char* from, KORV_PRESENCE_CHAT_STATE state) {
  post(KorvaneChatStateNotification, Value::Dict{{"state", static_cast<long>(state)}, {"userId", text(from)}});
  return true;
}

// event, affiliation and role share one enum type, so a mix-up in their order would still compile.
// The agent id is not passed on, so observers cannot tell from this notification which agent the
// event came from.
bool MyKorvaneMucEventsListener::fireMucEvent(KORV_TEXT_MUC_EVENTS event, const char* room,
                                              KORV_TEXT_MUC_EVENTS affiliation, KORV_TEXT_MUC_EVENTS role,
                                              const char* from, const char* nickname,
                                              const char* statusCodeOrReason, unsigned /*userAgentId*/,
                                              const char* timestamp) {
  Value info = Value::Dict{{"mucEvent", static_cast<int>(event)},
                           {"affiliation", static_cast<int>(affiliation)},
                           {"role", static_cast<int>(role)}};
  putGiven(info, "userId", from);
  putGiven(info, "mucId", room);
  putGiven(info, "nickname", nickname);
  putGiven(info, "statusCodeOrReason", statusCodeOrReason);
  putGiven(info, "timestamp", timestamp);
  post(KorvaneMultiUserChatNotification, info);
  return true;
}

// Builds the part that status changes and offers have in common. The file name decides the shape:
// without a usable one the result holds just "status", and with one "filename", "jid", "desc" and
// "tid" all appear, the last three as "" when unusable.
Value MyKorvaneFileTransferStatusListener::transferInfo(KORV_FILETRANSFER_STATUS status, const char* fileName,
                                                         const char* jid, const char* description,
                                                         const char* transferId) {
  Value info = Value::Dict{{"status", static_cast<int>(status)}};
  if (usable(fileName)) {
    info.set("filename", fileName);
    info.set("jid", text(jid));
    info.set("desc", text(description));
    info.set("tid", text(transferId));
  }
  return info;
}

bool MyKorvaneFileTransferStatusListener::fireFileTransferStatusEvent(KORV_FILETRANSFER_STATUS status,
                                                                      const char* fileName, const char* jid,
                                                                      const char* description,
                                                                      const char* transferId, unsigned /*number*/) {
  post(KorvaneFileTransferNotification, transferInfo(status, fileName, jid, description, transferId));
  return true;
}

// Uses the status notification's name with the status fixed to KORVFT_OFFER_RECEIVED, so observers
// tell an offer by its status. "fromContact" is set even when the file name is unusable, but
// "size" needs a usable name and a size that is not negative: 0 is posted as 0, while -1 leaves
// the key out.
bool MyKorvaneFileTransferStatusListener::fireFileTransferOfferReceived(const char* fileName, const char* jid,
                                                                        const char* description,
                                                                        const char* transferId, unsigned /*number*/,
                                                                        bool fromContact, int64_t fileSize) {
  Value info = transferInfo(KORVFT_OFFER_RECEIVED, fileName, jid, description, transferId);
  // A stranger's offer is told apart, so that the application can ask differently.
  info.set("fromContact", fromContact);
  // Known before the answer, so that the question can name it and the disk be checked.
  if (fileSize >= 0 && usable(fileName)) info.set("size", fileSize);
  post(KorvaneFileTransferNotification, info);
  return true;
}

// The contacts are only read, although the reference would allow changes. "contactList" is present
// in every roster notification and is an empty list when there is nothing to show, also when error
// keys are set.
bool MyKorvaneRosterEventsListener::fireRosterEvent(KORV_ROSTER_EVENT event, KorvaneXML::ContactList& contacts,
                                                    const char* errorType, const char* errorCode,
                                                    unsigned userAgentId) {
  Value info = Value::Dict{{"event", static_cast<int>(event)}, {"userAgentId", userAgentId}};
  putGiven(info, "errorType", errorType);
  putGiven(info, "errorCode", errorCode);
  Value list = Value::List{};
  for (const KorvaneXML::Contact& contact : contacts) {
    // Hidden contacts are dropped here, so three contacts with one hidden give two entries, and
    // "displayInRoster" is true in every entry that is posted.
    if (contact.displayInRoster) list.append(contactInfo(contact));
  }
  info.set("contactList", std::move(list));
  post(KorvaneRosterNotification, info);
  return true;
}

// On failure the pair is not looked at. On success each profile is added on its own, so observers
// may get one key without the other.
void MyKorvaneProfilePairReceiver::profileReceived(bool failed, const std::string& error,
                                                   const KorvaneXML::Contact::ProfilePair& pair) {
  if (failed) {
    // An empty error gets a stock text. A malformed one is not empty, so it passes this choice and
    // text() turns it into ""; observers should go by the presence of "error", not by its content.
    post(KorvaneProfilePairNotification, Value::Dict{{"error", text(error.empty() ? "profile request failed" : error)}});
    return;
  }
  Value info = Value::Dict{};
  // The availability test guards the dereference, here and for the shadow profile below.
  if (pair.profileAvailable()) info.set("profile", dictionaryFromProfile(*pair.getProfile()));
  if (pair.shadowProfileAvailable()) {
    info.set("shadowProfile", dictionaryFromProfile(*pair.getShadowProfile()));
  }
  if (info.size() > 0) post(KorvaneProfilePairNotification, info);
}

bool MyKorvaneRenderFrameEventListener::fireRenderFrameEventReceived(unsigned char* frame, int size, bool isLocal) {
  Value::Bytes bytes;
  // Copies the picture, so the notification does not depend on the engine's buffer. With a null
  // frame or a size of 0 or less the bytes stay empty, while "kKVSize" still carries the size as
  // received: a null frame with size 100 posts no bytes and 100. Observers should trust the length
  // of the bytes.
  if (frame && size > 0) bytes.assign(frame, frame + size);
  post(KorvaneRenderFrameNotification,
       Value::Dict{{"kKVFrame", std::move(bytes)}, {"kKVSize", size}, {"kKVLocal", isLocal}});
  return true;
}

bool MyKorvaneRenderFrameEventListener::fireRenderFrameEventReceived(unsigned char* frame, int size, int width,
                                                                     int height, int /*channel*/, bool isLocal) {
  Value::Bytes bytes;
  if (frame && size > 0) bytes.assign(frame, frame + size);
  Value info = Value::Dict{{"kKVFrame", std::move(bytes)}, {"kKVSize", size}, {"kKVLocal", isLocal}};
  // Width and height are posted as a pair or not at all, so 640 by 0 sets neither. The byte count
  // cannot replace them: 640 by 480 and 480 by 640 have the same number of pixels.
  if (width > 0 && height > 0) {
    info.set("kKVWidth", width);
    info.set("kKVHeight", height);
  }
  post(KorvaneRenderFrameNotification, info);
  return true;
}

// Run this before registerWith, since callbacks read the pointer without a lock. A new bridge
// needs a line here too, or its events are dropped silently in post. The transfer listener has no
// back pointer and is therefore not in the list.
void KorvaneBridges::setFacade(const Korvane* facade) {
  networkEvents.setFacade(facade);
  mediaState.setFacade(facade);
  sessionState.setFacade(facade);
  clientEvent.setFacade(facade);
  helpfulString.setFacade(facade);
  sessionMediaType.setFacade(facade);
  sessionStatusCode.setFacade(facade);
  audioDeviceIntensity.setFacade(facade);
  rendezvous.setFacade(facade);
  buddyList.setFacade(facade);
  conference.setFacade(facade);
  instantMessage.setFacade(facade);
  muc.setFacade(facade);
  fileTransfer.setFacade(facade);
  roster.setFacade(facade);
  profilePair.setFacade(facade);
  videoRenderer.setFacade(facade);
}

// Hands the engine the addresses of this struct's own fields, so the struct must stay in place for
// as long as the engine may call them. networkEvents and profilePair are not added here, although
// setFacade gives them their back pointer.
void KorvaneBridges::registerWith(CKorvaneAPI& api) {
  char err[CKorvaneAPI::kErrSize] = "";
  // The add calls return true on failure. Each one runs as an argument, so it has filled err
  // before this body logs it.
  auto check = [&](bool failed, const char* kind) {
    if (failed) ErrLog(<< "facade: the " << kind << " bridge was not registered: " << err);
    // All calls share one buffer. Without the reset, a refusal that writes no reason would be
    // logged with the reason of an earlier one.
    err[0] = '\0';
  };
  check(api.addMediaStateEventListener(&mediaState, err), "media state");
  check(api.addSessionStateEventListener(&sessionState, err), "session state");
  check(api.addClientEventListener(&clientEvent, err), "client event");
  check(api.addHelpfulStringListener(&helpfulString, err), "helpful string");
  check(api.addSessionMediaTypeListener(&sessionMediaType, err), "session media type");
  check(api.addSessionStatusCodeListener(&sessionStatusCode, err), "session status code");
  check(api.addAudioIntensityListener(&audioDeviceIntensity, err), "audio intensity");
  check(api.addRendezvousListener(&rendezvous, err), "rendezvous");
  check(api.addBuddyListListener(&buddyList, err), "buddy list");
  check(api.addConferenceListener(&conference, err), "conference");
  check(api.addInstantMessageListener(&instantMessage, err), "instant message");
  check(api.addMucListener(&muc, err), "group chat");
  check(api.addFileTransferStatusListener(&fileTransfer, err), "file transfer");
  check(api.addRosterEventsListener(&roster, err), "roster");
  check(api.addRenderFrameEventsListener(&videoRenderer, err), "render frame");
  api.setTransferRequestListener(&transfer);
}

// The return value is the decision itself, unlike the constant true of the bridges. Only the
// scheme is examined; the rest of the address is not checked here.
bool MyKorvaneTransferRequestListener::acceptTransfer(const char* callId, const char* target, unsigned userAgentId) {
  // A null target becomes an empty view, which is too short for either scheme and is declined.
  const std::string_view to = target ? target : "";
  const auto scheme = [&](std::string_view prefix) {
    // The size test keeps the comparison inside the target and demands something after the colon:
    // "sip:" has 4 characters, not more than 4, and is declined. Only the target's letters are
    // lowered, so the prefix must be given in lower case; "SIP:bob" matches "sip:".
    return to.size() > prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), to.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  };
  // Both tests are needed, because "sips:bob" fails the first one at its fourth character, where
  // "s" meets ":".
  const bool accept = scheme("sip:") || scheme("sips:");
  DebugLog(<< "facade: transfer of " << (callId ? callId : "") << " (slot " << userAgentId << ") to " << to
           << (accept ? " accepted" : " declined"));
  return accept;
}

}  // namespace korvane
