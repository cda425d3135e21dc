// The engine object's chat, presence, contact and profile operations: each
// checks the slot, completes the ids and hands the work to the slot's XMPP
// user agent or the profile request queue.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/api/KorvaneAPI.h"

// Turns plain calls on the engine object into requests on one slot's XMPP agent. A bool result of
// true means failure, with the reason written to err. The usual path is to clear err, take the
// operation lock, fetch the agent and stop unless it is started, check the arguments, complete
// bare ids with slot 0's chat realm, and return the agent's own result. Slot 0 is the primary
// slot, and messages, room operations and own presence are refused on others. Contacts outside
// XMPP get generated ids in the agent's phone-book realm, and the roster operations recognise them
// by that domain when they choose a nickname.
#define VELTO_SUBSYSTEM "TEST"
#include "base/Lock.h"
#include "base/Log.h"
#include "base/Random.h"
#include "engine/api/KorvaneAPIDataEncap.h"
#include "engine/api/KorvaneAPIOperation.h"
#include "engine/service/KorvaneXMLResponse.h"
#include "engine/xmpp/JabberUtils.h"
#include "engine/xmpp/VCardRequestMgr.h"
#include "engine/xmpp/XMPPUserAgent.h"

namespace korvane {

namespace {

constexpr const char* kNotStarted = "cannot call this function before calling startXmppUserAgent( ... )";
// Answers the same condition as kNotStarted, a slot with no agent or one that is not started. The
// roster operations, updateProfile and isNonJabberId use this text, the presence, message and room
// operations the other.
constexpr const char* kNotRunning = "user agent not running to make this call";
constexpr const char* kSecondary = "presence / im on secondary user agents not supported";
constexpr const char* kBadUser = "invalid username/buddy name!";
constexpr const char* kNullArgs = "cannot call this function with null arguemnts";

// The null test comes first, so a null pointer is never dereferenced. Callers use this where null
// and "" mean the same, and test the pointer alone where "" is acceptable.
bool empty(const char* text) { return !text || !*text; }

// Byte by byte, ASCII letters only.
std::string lowerAscii(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of 0x80 and above become where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A KorvaneXML failure inside an operation becomes its error text.
template <class Op>
bool catchingXml(char* err, Op&& op) {
  // The operation's own result passes straight through. Exceptions of other types are not caught
  // here and reach the caller.
  try {
    return op();
  } catch (const KorvaneXML::Exception& e) {
    // Needs err to hold kErrSize bytes: a longer text is cut to fit, terminator included. The "%s"
    // keeps percent signs in a server's text from being read as format directives. A null err
    // still gives a failure, just without text.
    if (err) std::snprintf(err, CKorvaneAPI::kErrSize, "%s", e.text().c_str());
    return true;
  }
}

// The default domain of every id: the primary slot's chat realm.
std::string primaryRealm(CKorvaneAPI& api) {
  // A missing slot 0 record gives an empty realm instead of a failure.
  KorvaneAPIDataEncap* record = api.slot(0);
  if (!record) return {};
  // The returned string is copied out before this lock is released, so callers hold no reference
  // into the record.
  base::ReadLock lock(record->mValuesLock);
  return record->mXmppRealm;
}

}  // namespace

// --- subscriptions and own presence ---

bool CKorvaneAPI::presenceSubscribe(const char* userId, char* err, unsigned uaId, const char* domain,
                                    const char* message) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  DebugLog(<< "presenceSubscribe(): [called] for " << orEmpty(userId));
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("presenceSubscribe", err, kNotStarted);
  if (empty(userId)) return refuse("presenceSubscribe", err, kBadUser);
  // Reached only when the slot has a started agent, which this dereference relies on.
  KorvaneAPIDataEncap& record = *slot(uaId);
  std::string userName, userIdString, sipRealm;
  {
    // The three values are copied under the lock so that it is already free when the agent is
    // called below.
    base::ReadLock lock(record.mValuesLock);
    userName = record.mUserName;
    userIdString = record.mUserIdString;
    sipRealm = record.mRealm;
  }
  const std::string user = userId;
  // Both of the slot's own names count, and a missing domain is taken as the own realm. With user
  // name "anna" and realm "r1", "anna" alone or with "r1" is refused, while "anna" with "r2" is
  // someone else and goes through.
  if ((user == userName || user == userIdString) && (empty(domain) || sipRealm == domain)) {
    return refuse("presenceSubscribe", err, "you cannot add yourself as your buddy!");
  }
  // Only the user part is lowercased; the domain goes on as the caller wrote it.
  const bool failed = agent->subscribe(lowerAscii(user), orEmpty(domain), orEmpty(message), err, false);
  // err may be null, and streaming a null char pointer is undefined, hence the substitute.
  if (failed) ErrLog(<< "subscribe failed with " << (err ? err : ""));
  return failed;
}

bool CKorvaneAPI::presenceUnsubscribeEx(const char* userId, char* err, unsigned uaId, const char* domain,
                                        const char* message, bool removeFromRoster) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  DebugLog(<< "presenceUnsubscribeEx(): [called] for " << orEmpty(userId));
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("presenceUnsubscribeEx", err, kNotStarted);
  if (empty(userId)) return refuse("presenceUnsubscribeEx", err, kBadUser);
  // In XMPP, "unsubscribe" ends our view of the contact's presence. The "unsubscribed" operation
  // below works the other way and ends the contact's view of ours.
  const bool failed = agent->unsubscribe(lowerAscii(userId), orEmpty(domain), orEmpty(message), err, removeFromRoster);
  if (failed) ErrLog(<< "unsubscribe failed with " << (err ? err : ""));
  return failed;
}

bool CKorvaneAPI::presenceUnsubscribe(const char* userId, char* err, unsigned uaId, const char* domain,
                                      const char* message) {
  return presenceUnsubscribeEx(userId, err, uaId, domain, message, false);
}

bool CKorvaneAPI::presenceUnsubscribedEx(const char* userId, char* err, unsigned uaId, const char* domain,
                                         const char* /*reason*/, bool removeFromRoster) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  DebugLog(<< "presenceUnsubscribedEx(): [called] for " << orEmpty(userId));
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("presenceUnsubscribedEx", err, kNotStarted);
  if (empty(userId)) return refuse("presenceUnsubscribedEx", err, kBadUser);
  const bool failed = agent->unsubscribed(lowerAscii(userId), orEmpty(domain), err, removeFromRoster);
  if (failed) ErrLog(<< "unsubscribed failed with " << (err ? err : ""));
  return failed;
}

bool CKorvaneAPI::presenceRejectSubscribeRequest(const char* userId, char* err, unsigned uaId, const char* domain) {
  // XMPP has no separate message for refusing a request: a refusal is an "unsubscribed" answer.
  // The final true also asks for the contact's removal from the roster.
  return presenceUnsubscribedEx(userId, err, uaId, domain, "request rejected", true);
}

bool CKorvaneAPI::setPresenceState(KORV_PRESENCE_STATE state, char* err, const char* note, unsigned uaId,
                                   const char* targetUser, const char* targetDomain) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  DebugLog(<< "setPresenceState(): [called] state " << state);
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("setPresenceState", err, kNotStarted);
  // Tested after the agent, so a secondary slot that was never started reports kNotStarted and a
  // started one reports this text.
  if (uaId != 0) return refuse("setPresenceState", err, kSecondary);
  std::string target;
  // With a target, the state is addressed to one id: "anna" without a domain becomes "anna" at the
  // primary realm. Without one, the agent receives a null pointer, not an empty string, so the two
  // cases stay distinct.
  if (targetUser) {
    target = std::string(targetUser) + "@" + (empty(targetDomain) ? primaryRealm(*this) : std::string(targetDomain));
  }
  return agent->sendPresence(state, err, note, 1, targetUser ? target.c_str() : nullptr, agent->canSendVideo());
}

// --- messages ---

bool CKorvaneAPI::sendMessage(const char* to, const char* text, char* err, bool groupChat, unsigned uaId) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  DebugLog(<< "sendMessage(): [called] to " << orEmpty(to));
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("sendMessage", err, kNotStarted);
  // Only null is refused here; an empty text is passed on.
  if (!to || !text) return refuse("sendMessage", err, kNullArgs);
  if (uaId != 0) return refuse("sendMessage", err, kSecondary);
  // The limit counts bytes, not characters, so text outside ASCII reaches it sooner in UTF-8. A
  // text of exactly kMaxMessageBytes is accepted.
  if (std::strlen(text) > kMaxMessageBytes) return refuse("sendMessage", err, "message size too big!");
  std::string recipient = to;
  // Only a leading scheme is a scheme; one inside the id is part of it.
  for (const char* scheme : {"xmpp:", "XMPP:", "jabber:", "JABBER:"}) {
    // rfind starting at position 0 can match only at the front, which makes it a prefix test. The
    // break removes one scheme at most: "xmpp:jabber:anna" becomes "jabber:anna".
    if (recipient.rfind(scheme, 0) == 0) {
      recipient.erase(0, std::strlen(scheme));
      break;
    }
  }
  if (recipient.find('@') == std::string::npos) recipient += (groupChat ? "@conference." : "@") + primaryRealm(*this);
  return agent->sendMessage(recipient, text, err, groupChat);
}

bool CKorvaneAPI::sendChatState(KORV_PRESENCE_CHAT_STATE state, const char* to, char* err, bool groupChat,
                                unsigned uaId) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("sendChatState", err, kNotStarted);
  if (!to) return refuse("sendChatState", err, kNullArgs);
  if (uaId != 0) return refuse("sendChatState", err, kSecondary);
  // Unlike sendMessage, this passes the recipient as given, with no scheme removed and no realm
  // added.
  return agent->sendChatState(state, to, err, groupChat);
}

// --- group chat ---

namespace {

// The checks the room operations share; the agent when they pass.
std::shared_ptr<XMPPUserAgent> roomAgent(CKorvaneAPI& api, const char* operation, const char* id,
                                         const char* idText, unsigned uaId, char* err) {
  // The order of the checks decides which reason the caller sees. A null result means the reason
  // has been reported through refuse, so callers simply return true.
  auto agent = api.xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) {
    refuse(operation, err, kNotStarted);
    return nullptr;
  }
  // Registration is asked of slot 0 whatever uaId is; other slots are turned away further down.
  if (!api.isSipUserAgentRegistered(0)) {
    refuse(operation, err, kNotRegistered);
    return nullptr;
  }
  if (empty(id)) {
    refuse(operation, err, idText);
    return nullptr;
  }
  if (uaId != 0) {
    refuse(operation, err, kSecondary);
    return nullptr;
  }
  return agent;
}

}  // namespace

bool CKorvaneAPI::joinMUC(const char* roomId, char* err, const char* nickname, unsigned uaId, int maxChars,
                          int maxStanzas, int seconds, int defaultHistory) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  auto agent = roomAgent(*this, "joinMUC", roomId, "muc id required to make this call", uaId, err);
  if (!agent) return true;
  return agent->joinMUC(roomId, "", orEmpty(nickname), err, maxChars, maxStanzas, seconds, defaultHistory);
}

bool CKorvaneAPI::createMUC(const char* roomId, char* err, const char* nickname, unsigned uaId) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  auto agent = roomAgent(*this, "createMUC", roomId, "muc id required to make this call", uaId, err);
  if (!agent) return true;
  return agent->createMUC(roomId, "", orEmpty(nickname), err);
}

bool CKorvaneAPI::leaveMUC(const char* roomId, char* err, const char* nickname, unsigned uaId) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  auto agent = roomAgent(*this, "leaveMUC", roomId, "muc id required to make this call", uaId, err);
  if (!agent) return true;
  return agent->leaveMUC(roomId, "", orEmpty(nickname), err);
}

bool CKorvaneAPI::acceptDefaultMUC(const char* roomId, char* err, const char* server, unsigned uaId) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  auto agent = roomAgent(*this, "acceptDefaultMUC", roomId, "muc id required to make this call", uaId, err);
  if (!agent) return true;
  // A full room id already names its server; adding ours would be refused.
  std::string room;
  if (!empty(server)) {
    room = server;
  } else if (std::strchr(roomId, '@') == nullptr) {
    room = "conference." + primaryRealm(*this);
  }
  return agent->acceptDefaultMUC(roomId, room, err);
}

bool CKorvaneAPI::inviteToMUC(const char* invitee, const char* roomId, const char* reason, char* err,
                              unsigned uaId) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  // The id checked here is the invitee, not the room; a null room id or reason goes on as empty
  // text.
  auto agent = roomAgent(*this, "inviteToMUC", invitee, "user id required to make this call", uaId, err);
  if (!agent) return true;
  std::string who = invitee;
  // A bare invitee is a user, so it gets the plain realm without the "conference." prefix used for
  // rooms.
  if (who.find('@') == std::string::npos) who += "@" + primaryRealm(*this);
  return agent->inviteToMUC(who, "", orEmpty(roomId), "", orEmpty(reason), err);
}

// --- roster contacts ---

bool CKorvaneAPI::addContact(const std::string& jid, const std::string& nickname, const GroupList& groups,
                             const std::string& message, char* err, unsigned uaId, bool inResponseToRequest) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  DebugLog(<< "addContact(): [called] for " << jid);
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("addContact", err, kNotRunning);
  auto parsed = JabberUtils::parseJid(jid);
  if (parsed->invalid) return refuse("addContact", err, "failed to parse jid");
  return catchingXml(err, [&] {
    // isNonJabberId clears the buffer it is given and reports into it, so it gets its own and the
    // caller's err stays untouched. It also takes the operation lock again while this method holds
    // it, so the lock must allow nested use by one thread.
    char scratch[kErrSize] = {};
    // An empty nickname falls back to the user part, so "anna@r" is listed as "anna". An id in the
    // phone-book realm keeps the empty nickname, because its user part is a generated id that
    // means nothing to a reader.
    const std::string nick = nickname.empty() && !isNonJabberId(jid, scratch, uaId) ? parsed->user : nickname;
    return agent->addBuddy(parsed->user, parsed->domain, nick, groups, message, err, inResponseToRequest);
  });
}

bool CKorvaneAPI::updateContact(const std::string& jid, const std::string& nickname, const GroupList& groups,
                                char* err, unsigned uaId) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("updateContact", err, kNotRunning);
  auto parsed = JabberUtils::parseJid(jid);
  if (parsed->invalid) return refuse("updateContact", err, "failed to parse jid");
  return catchingXml(err, [&] {
    char scratch[kErrSize] = {};
    // The same fallback as in addContact, so an update cannot blank the name of an ordinary XMPP
    // contact: it returns to the user part.
    const std::string nick = nickname.empty() && !isNonJabberId(jid, scratch, uaId) ? parsed->user : nickname;
    return agent->updateBuddy(parsed->user, parsed->domain, nick, groups, err);
  });
}

bool CKorvaneAPI::removeContact(const std::string& jid, char* err, unsigned uaId) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("removeContact", err, kNotRunning);
  auto parsed = JabberUtils::parseJid(jid);
  if (parsed->invalid) return refuse("removeContact", err, "failed to parse jid");
  return catchingXml(err, [&] { return agent->removeBuddy(parsed->user, parsed->domain, err); });
}

// --- profiles ---

bool CKorvaneAPI::downloadProfile(const std::string& jid, ProfileReceiver* receiver, char* err, unsigned uaId) {
  clearErr(err);
  DebugLog(<< "downloadProfile(): [called] for " << jid);
  // Neither the operation lock nor the slot's agent is involved here; the id and slot number go to
  // the request manager unparsed.
  auto requests = vCardRequestMgr();
  if (!requests) return refuse("downloadProfile", err, "xmppUserAgent is NULL");
  return requests->DownloadProfile(jid.c_str(), receiver, static_cast<int>(uaId), err);
}

bool CKorvaneAPI::updateProfile(const std::string& jid, const KorvaneXML::Contact::Profile& profile,
                                ProfileReceiver* receiver, char* err, unsigned uaId) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) return refuse("updateProfile", err, kNotRunning);
  if (JabberUtils::parseJid(jid)->invalid) return refuse("updateProfile", err, "failed to parse jid");
  // vCardSet receives the profile but not the jid, so this comparison is what ties the two
  // together. It is an exact string match, so a difference in case or a resource suffix is
  // refused.
  if (jid != profile.jabber_id) return refuse("updateProfile", err, "jid does not match the jid in profile");
  return catchingXml(err, [&] { return agent->vCardSet(&profile, receiver, err); });
}

// --- ids of contacts that are not XMPP users ---

std::string CKorvaneAPI::getUniqueNonJabberId(unsigned uaId) {
  // A random (version 4) UUID in capitals.
  std::string hex = base::Random::getRandomHex(16);
  std::string unique;
  // Sixteen random bytes give 32 hex digits. The fixed positions below depend on that length, and
  // any other result takes the fallback.
  if (hex.size() == 32) {
    hex[12] = '4';
    // The variant digit of a UUID must have 10 as its top two bits, so it is one of 8, 9, a or b.
    // The low two bits stay random: 'd' is 13, 13 & 3 is 1, and the digit becomes '9'.
    hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Groups of 8, 4, 4, 4 and 12 digits; the version digit opens the third group and the variant
    // digit the fourth.
    unique = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
             hex.substr(20);
  } else {
    unique = base::Random::getRandomHex(8);
  }
  auto agent = xmppUserAgent(uaId);
  // Without an agent the bare id is returned, with no domain.
  if (!agent) return unique;
  // Without a connection there is no phone-book realm: no id rather than "uuid@".
  const std::string phonebook = agent->phonebookRealm();
  return phonebook.empty() ? std::string() : unique + "@" + phonebook;
}

bool CKorvaneAPI::isNonJabberId(const std::string& jid, char* err, unsigned uaId) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  auto agent = xmppUserAgent(uaId);
  if (!agent || !agent->isStarted()) {
    refuse("isNonJabberId", err, kNotRunning);
    // True here means refusal, although true is also the answer for a phone-book id. A caller that
    // must tell them apart has to look at err or check the agent beforehand, as the roster
    // operations do.
    return true;
  }
  const std::string phonebook = agent->phonebookRealm();
  // The empty test matters: without it, an id with no domain would equal an unset phone-book realm
  // and count as a non-XMPP contact.
  return !phonebook.empty() && JabberUtils::parseJid(jid)->domain == phonebook;
}

}  // namespace korvane
