// The stream client's own presence, messages, chat states and group-chat
// requests. Every sender refuses while the client is not connected and says
// why in the caller's buffer (256 bytes).
#include "engine/xmpp/JClient.h"

// Builds presence, message and iq stanzas as iks trees and hands them to the base's send. Global
// presence is remembered under mPresenceMutex, so a new picture or video setting can go out again
// with the last state and note. That mutex is not recursive and the presence methods call one
// another, so each copies what it needs and releases it before the next call. Room requests first
// turn their arguments into one address through roomAddress. Only sendMessage looks at the result
// of send and waits for the server; for the others, false means the request was accepted here, not
// that it arrived.
#define VELTO_SUBSYSTEM "XMPP"
#include <algorithm>
#include <cstdio>

#include "base/Log.h"

namespace korvane {
namespace {

constexpr const char* kCapsNs = "http://jabber.org/protocol/caps";
constexpr const char* kChatStatesNs = "http://jabber.org/protocol/chatstates";
constexpr const char* kMucNs = "http://jabber.org/protocol/muc";
// Where our capabilities are described; only ever compared, never fetched.
constexpr const char* kCapsNode = "http://velto5.example/jabber/caps";

// Returns true, the failure value of these methods, so a caller can log, fill the buffer and leave
// in one statement. A null error skips the copy; otherwise the buffer must hold 256 bytes, and
// longer text is cut but still terminated.
bool fail(char* error, const char* text) {
  ErrLog(<< text);
  if (error) std::snprintf(error, 256, "%s", text);
  return true;
}

// The result becomes an element name in sendChatState, so an unlisted value falls back to "active"
// rather than giving no name.
const char* chatStateName(KORV_PRESENCE_CHAT_STATE state) {
  switch (state) {
    case KORVCS_COMPOSING: return "composing";
    case KORVCS_PAUSED: return "paused";
    case KORVCS_INACTIVE: return "inactive";
    case KORVCS_GONE: return "gone";
    default: return "active";
  }
}

}  // namespace

bool JClient::sendPresence(KORV_PRESENCE_STATE state, char* error, const char* note, bool video, int priority,
                           const char* target) {
  DebugLog(<< "sendPresence(): state " << state << " note " << (note ? note : "(null)"));
  // Stored before the connection check: a call refused while offline still sets what a later
  // resendPresence sends. The raw note is kept, and the mapping below runs again on each resend.
  if (!target) {
    std::lock_guard<std::mutex> lock(mPresenceMutex);
    mPresenceState = state;
    mStatusNote = note ? note : "";
  }
  if (!isConnected()) return fail(error, "cannot send presence before connecting to network!");
  std::string status = note ? note : "";
  kvx_showtype show = KVX_SHOW_AVAILABLE;
  switch (state) {
    case KORVPS_OFFLINE: show = KVX_SHOW_UNAVAILABLE; break;
    case KORVPS_CHAT: show = KVX_SHOW_CHAT; break;
    case KORVPS_AWAY: show = KVX_SHOW_AWAY; break;
    case KORVPS_EXTENDED_AWAY: show = KVX_SHOW_XA; break;
    case KORVPS_DO_NOT_DISTURB: show = KVX_SHOW_DND; break;
    case KORVPS_IDLE:
      // The prefix includes the space: "Idle 5 min" stays as it is, while "Lunch" or an empty note
      // becomes "Idle". The show value stays available.
      if (status.rfind("Idle ", 0) != 0) status = "Idle";
      break;
    case KORVPS_ON_THE_PHONE: status = "On the Phone"; break;
    case KORVPS_INVISIBLE: show = KVX_SHOW_INVISIBLE; break;
    default: break;
  }
  sendPresenceStanza(target ? target : "", priority, show, status, video);
  return false;
}

// Records the video flag even for a direct presence or a lost connection, so a caller that means
// no change must pass the current value. Being void, it only logs a connection lost since
// sendPresence checked, and that call still returns false.
void JClient::sendPresenceStanza(const std::string& to, int priority, kvx_showtype show, const std::string& status,
                                 bool video) {
  std::string avatar, ver;
  {
    std::lock_guard<std::mutex> lock(mPresenceMutex);
    mCanSendVideo = video;
    avatar = mAvatarSha1;
    ver = mAppName + " " + mAppVersion + " (Core " + mCoreVersion + ")";
  }
  if (!isConnected()) {
    ErrLog(<< "sendPresenceStanza(): connection lost to set presence");
    return;
  }
  iks* pres = kvx_make_pres(show, status.c_str());
  if (!pres) return;
  if (!to.empty()) iks_insert_attrib(pres, "to", to.c_str());
  // Presence priority is a signed byte in XMPP: 200 goes out as 127 and -300 as -128.
  const std::string prio = std::to_string(std::clamp(priority, -128, 127));
  iks_insert_cdata(iks_insert(pres, "priority"), prio.c_str(), prio.size());
  iks* caps = iks_insert(pres, "c");
  iks_insert_attrib(caps, "xmlns", kCapsNs);
  iks_insert_attrib(caps, "node", kCapsNode);
  iks_insert_attrib(caps, "ext", video ? "voice-sip video-sip" : "voice-sip");
  iks_insert_attrib(caps, "ver", ver.c_str());
  iks* x = iks_insert(pres, "x");
  iks_insert_attrib(x, "xmlns", "vcard-temp:x:update");
  // Added even without a hash: in the avatar update protocol an empty photo element says there is
  // no picture, while leaving it out says something else.
  iks* photo = iks_insert(x, "photo");
  if (!avatar.empty()) iks_insert_cdata(photo, avatar.c_str(), avatar.size());
  send(pres, true);
}

bool JClient::resendPresence(char* error, bool video) {
  KORV_PRESENCE_STATE state;
  std::string note;
  {
    std::lock_guard<std::mutex> lock(mPresenceMutex);
    mCanSendVideo = video;
    state = mPresenceState;
    note = mStatusNote;
  }
  // The null target takes the global path, which stores the same state and note again; priority is
  // always 1 here.
  return sendPresence(state, error, note.c_str(), video, 1, nullptr);
}

// The video capability stays as it was: a new picture says nothing about the camera.
bool JClient::sendAvatarSha1Hash(const char* hash, char* error) {
  bool video;
  {
    std::lock_guard<std::mutex> lock(mPresenceMutex);
    // A null hash clears the picture. The value is kept even if the resend below fails for want of
    // a connection.
    mAvatarSha1 = hash ? hash : "";
    video = mCanSendVideo;
  }
  return resendPresence(error, video);
}

void JClient::setCanSendVideo(bool video) {
  {
    std::lock_guard<std::mutex> lock(mPresenceMutex);
    // An unchanged setting sends nothing, so repeated calls cause no presence traffic.
    if (mCanSendVideo == video) return;
    mCanSendVideo = video;
  }
  char error[256] = {};
  resendPresence(error, video);
}

bool JClient::canSendVideo() const {
  std::lock_guard<std::mutex> lock(mPresenceMutex);
  return mCanSendVideo;
}

std::string JClient::messageTarget(const std::string& to) const {
  return to.find('@') == std::string::npos ? to + "@" + mRealm : to;
}

// Blocks the calling thread, up to the receipt wait, unless it is the reader thread. Success means
// the server has the message, not that the recipient does.
bool JClient::sendMessage(const std::string& to, const std::string& body, char* error, bool groupchat) {
  DebugLog(<< "sendMessage(): [called] to: " << to);
  if (!isConnected()) return fail(error, "cannot send message while disconnected");
  if (to.empty()) return fail(error, "no recipient");
  const std::string target = messageTarget(to);
  iks* msg = iks_new("message");
  iks_insert_attrib(msg, "type", groupchat ? "groupchat" : "chat");
  iks_insert_attrib(msg, "to", target.c_str());
  iks_insert_cdata(iks_insert(msg, "body"), body.c_str(), body.size());
  iks_insert_attrib(iks_insert(msg, "active"), "xmlns", kChatStatesNs);
  // A write the stream refused is a message not sent: the caller is told.
  if (!send(msg, true)) return fail(error, "connection lost, message not sent");
  // Taken by the socket is not yet had by the server: sent once it answers.
  // The reader itself (a handler answering) cannot wait for what it reads.
  if (onReaderThread()) return false;
  // Running out of time here also drops the stream, so a false answer from the wait affects more
  // than this message.
  if (!awaitServerReceipt(mReceiptWaitMs.load())) return fail(error, "the server did not confirm the message");
  return false;
}

bool JClient::sendChatState(KORV_PRESENCE_CHAT_STATE state, const std::string& to, char* error, bool groupchat) {
  if (!isConnected()) return fail(error, "connection lost");
  if (to.empty()) return fail(error, "no recipient");
  iks* msg = iks_new("message");
  iks_insert_attrib(msg, "type", groupchat ? "groupchat" : "chat");
  iks_insert_attrib(msg, "to", messageTarget(to).c_str());
  iks_insert_attrib(iks_insert(msg, chatStateName(state)), "xmlns", kChatStatesNs);
  send(msg, true);
  return false;
}

// --- group chat ---

bool JClient::roomAddress(const std::string& mucId, const std::string& mucRealm, std::string* room,
                          char* error) const {
  const bool hasDomain = mucId.find('@') != std::string::npos;
  if (mucId.empty()) return fail(error, "no room");
  if (!mucRealm.empty() && hasDomain) return fail(error, "muc realm passed in mucId AND realm parameter");
  if (!mucRealm.empty()) {
    *room = mucId + "@" + mucRealm;
  } else if (!hasDomain) {
    *room = mucId + "@conference." + mRealm;
  } else {
    *room = mucId;
  }
  return false;
}

bool JClient::acceptDefaultMUC(const std::string& mucId, const std::string& mucRealm, char* error) {
  DebugLog(<< "acceptDefaultMUC(): [called] muc_id: " << mucId);
  if (!isConnected()) return fail(error, "xmpp subsystem not connected");
  std::string room;
  if (roomAddress(mucId, mucRealm, &room, error)) return true;
  // The owner speaks to the room itself (XEP-0045 10.1.2): only then does a
  // new room leave its locked state.
  iks* iq = iks_new("iq");
  iks_insert_attrib(iq, "type", "set");
  iks_insert_attrib(iq, "id", getID().c_str());
  iks_insert_attrib(iq, "to", room.c_str());
  iks* query = iks_insert(iq, "query");
  iks_insert_attrib(query, "xmlns", "http://jabber.org/protocol/muc#owner");
  // A submitted form without fields accepts the room's default configuration. The server's reply
  // is not awaited.
  iks* x = iks_insert(query, "x");
  iks_insert_attrib(x, "xmlns", "jabber:x:data");
  iks_insert_attrib(x, "type", "submit");
  send(iq, true);
  return false;
}

bool JClient::joinMUC(const std::string& mucId, const std::string& mucRealm, const std::string& nick, char* error,
                      int maxChars, int maxStanzas, int seconds, int historyWanted) {
  DebugLog(<< "joinMUC(): [called] muc_id: " << mucId);
  if (!isConnected()) return fail(error, "xmpp subsystem not connected");
  std::string room;
  if (roomAddress(mucId, mucRealm, &room, error)) return true;
  const std::string address = room + "/" + (nick.empty() ? mUsername + "@" + mRealm : nick);
  iks* pres = iks_new("presence");
  iks_insert_attrib(pres, "to", address.c_str());
  iks* x = iks_insert(pres, "x");
  iks_insert_attrib(x, "xmlns", kMucNs);
  iks* history = iks_insert(x, "history");
  // Only the first limit set is sent: maxChars 0, maxStanzas 20 and seconds 60 give just
  // maxstanzas 20. historyWanted counts only when no limit is set: zero or less asks for no
  // history, and a positive value leaves the element bare, so the room decides.
  if (maxChars >= 1) {
    iks_insert_attrib(history, "maxchars", std::to_string(maxChars).c_str());
  } else if (maxStanzas >= 1) {
    iks_insert_attrib(history, "maxstanzas", std::to_string(maxStanzas).c_str());
  } else if (seconds > 0) {
    iks_insert_attrib(history, "seconds", std::to_string(seconds).c_str());
  } else if (historyWanted <= 0) {
    iks_insert_attrib(history, "maxchars", "0");
  }
  send(pres, true);
  return false;
}

bool JClient::leaveMUC(const std::string& mucId, const std::string& mucRealm, const std::string& nick, char* error) {
  if (!isConnected()) return fail(error, "xmpp subsystem not connected");
  std::string room;
  if (roomAddress(mucId, mucRealm, &room, error)) return true;
  const std::string address = room + "/" + (nick.empty() ? mUsername + "@" + mRealm : nick);
  // Leaving is an unavailable presence to our own address in the room. The target keeps the stored
  // global presence untouched, and passing canSendVideo() writes the flag back unchanged.
  return sendPresence(KORVPS_OFFLINE, error, nullptr, canSendVideo(), 1, address.c_str());
}

bool JClient::inviteToMUC(const std::string& user, const std::string& userDomain, const std::string& mucId,
                          const std::string& mucRealm, const std::string& reason, char* error) {
  DebugLog(<< "inviteToMUC(): [called] username: " << user);
  if (!isConnected()) return fail(error, "cannot send message while disconnected");
  if (user.empty()) return fail(error, "no invitee");
  std::string invitee;
  if (!userDomain.empty()) {
    if (user.find('@') != std::string::npos) return fail(error, "domain passed in inviteUsername AND realm parameter");
    invitee = user + "@" + userDomain;
  } else {
    invitee = messageTarget(user);
  }
  std::string room;
  // roomAddress refuses this too; checking first gives the caller the invitation's own wording.
  if (!mucRealm.empty() && mucId.find('@') != std::string::npos) {
    return fail(error, "muc domain passed in mucId AND mucRealm parameter");
  }
  if (roomAddress(mucId, mucRealm, &room, error)) return true;
  iks* msg = iks_new("message");
  // The invitation is addressed to the room, which passes it on to the user named in the invite
  // element.
  iks_insert_attrib(msg, "to", room.c_str());
  iks* x = iks_insert(msg, "x");
  iks_insert_attrib(x, "xmlns", "http://jabber.org/protocol/muc#user");
  iks* invite = iks_insert(x, "invite");
  iks_insert_attrib(invite, "to", invitee.c_str());
  iks_insert_cdata(iks_insert(invite, "reason"), reason.c_str(), reason.size());
  send(msg, true);
  return false;
}

}  // namespace korvane
