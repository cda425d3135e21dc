#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The engine's own additions to SIP: the extension headers' values, the
// User-Agent marker, and the conference INFO bodies in and out. Pure text
// work; the call and the user agent put them on and take them off messages.

inline constexpr const char* kCqbmHeader = "CQBM";
inline constexpr const char* kJabberIdHeader = "JabberID";
inline constexpr const char* kSessionTypeHeader = "P-SessionType";
inline constexpr const char* kRemoteIpHeader = "RemoteIP";
inline constexpr const char* kSecureUserAgentMarker = "(Velto-s2n1)";
inline constexpr const char* kEngineVersion = "2.0.02";
inline constexpr size_t kMaxSubjectLength = 64;

// The call-quality bitmask.
enum KV_CQBM_FLAG : unsigned {
  KV_CQBM_FLAG_ALL_OFF = 0xF0,
  KV_CQBM_FLAG_USING_TCP = 0x01,
  KV_CQBM_FLAG_CALL_Q1 = 0x04,
  KV_CQBM_FLAG_CALL_Q2 = 0x02,
  KV_CQBM_FLAG_CALL_Q3 = 0x08,
};

// The CQBM value for a network-quality number (-1, unknown, wraps to the
// largest number and gives the base value).
std::string cqbmForQuality(unsigned long long quality);
// A peer's CQBM back to a quality number (25, 50, 75 or 0) and its transport.
struct PeerQuality {
  int quality = 0;
  bool udp = true;
};
PeerQuality decodeCqbm(std::string_view text);

// The User-Agent text: "<app>/2.0.02 (Velto-s2n1)" with SRTP on, else
// "<app>/2.0.02 (Velto)".
std::string engineUserAgent(std::string_view application, bool encryption);
// Whether a peer's User-Agent says it is one of ours that can do SRTP.
bool peerCanDoSrtp(std::string_view userAgent);

// "Toll" marks a toll call; anything else (or nothing) does not.
bool isTollSessionType(std::string_view value);

// Our JabberID value: the bare chat id of slot 0; empty (no header is sent)
// without a user or a chat realm.
std::string jabberIdValue(std::string_view user, std::string_view xmppRealm);
// A JabberID is the caller's claim: it counts only when the chat id maps to
// the SIP address the call came from (its user, and its domain, or the SIP
// realm for a chat id in our own XMPP realm). Domains ignore case.
bool jabberIdMatchesCaller(std::string_view jabberId, std::string_view fromUser, std::string_view fromHost,
                           std::string_view sipRealm, std::string_view xmppRealm);

// Conference INFO bodies.
enum class ConferenceInfoKind { Data, Vad, Other };
// By content type and subtype, compared exactly.
ConferenceInfoKind conferenceInfoKind(std::string_view type, std::string_view subtype);
// The response to an INFO inside a call: 200 for a conference body, else 422.
int conferenceInfoResponse(ConferenceInfoKind kind);

// One delivered conference event (all texts lower case).
struct ConferenceEvent {
  std::string room;
  std::string user;
  int first = 0;
  int second = 0;
  std::string domain;
  bool operator==(const ConferenceEvent&) const = default;
};
// The events of a body, in order; a record whose participant is not a
// "<sip:user@domain>" ends the body.
std::vector<ConferenceEvent> parseConferenceInfo(ConferenceInfoKind kind, std::string_view body);

enum class ModerationAction { Mute, Demute, Ban, Kick };
// The text/plain body of a moderation INFO: the prefix and the participant.
std::string moderationInfoBody(ModerationAction action, std::string_view participant);

// A caller's text (a participant, a conference id) as the user part of a SIP
// URI: the characters a user part carries stay, the others are %-escaped
// ("@" becomes "%40"). Empty texts and texts with control characters are no
// one's name: nullopt.
std::optional<std::string> sipUserPart(std::string_view text);

}  // namespace korvane
