/*
 * Turns the engine's SIP header values, User-Agent text and conference INFO bodies into plain
 * values and back. Each function works on its arguments alone and keeps nothing between calls.
 * Some of them have to stay in step: decodeCqbm() reads the flags cqbmForQuality() sets,
 * peerCanDoSrtp() looks for a marker engineUserAgent() writes, and the result of
 * conferenceInfoKind() selects both the response code and the record layout that
 * parseConferenceInfo() expects.
 */
#include "engine/calls/SipExtensions.h"

#include <cctype>

#define VELTO_SUBSYSTEM "CALLS"
#include "base/Log.h"

namespace korvane {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed: std::tolower() is undefined for negative values, which
  // bytes above 0x7f become where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// The leading decimal number of a text; 0 for none. Saturates.
unsigned long long leadingNumber(std::string_view s, bool* found = nullptr) {
  unsigned long long v = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const unsigned digit = static_cast<unsigned>(s[i] - '0');
    // The test comes before the multiplication, which could wrap. If v is at most (max - digit) /
    // 10, then v * 10 + digit still fits; once saturated, v stays at the maximum for the remaining
    // digits.
    v = v > (~0ULL - digit) / 10 ? ~0ULL : v * 10 + digit;
  }
  // Lets a caller tell a real "0" from a text without digits, as both return 0.
  if (found) *found = i > 0;
  return v;
}

}  // namespace

// Quality falls into bands, each one flag on top of the base 0xF0 (240): 25 gives "244", 50 gives
// "242", 75 gives "248", and 101 or more gives "240". The transport bit is not set here.
std::string cqbmForQuality(unsigned long long quality) {
  unsigned v = KV_CQBM_FLAG_ALL_OFF;
  if (quality <= 25) {
    v |= KV_CQBM_FLAG_CALL_Q1;
  } else if (quality <= 50) {
    v |= KV_CQBM_FLAG_CALL_Q2;
  } else if (quality <= 100) {
    v |= KV_CQBM_FLAG_CALL_Q3;
  }
  return std::to_string(v);
}

// Each band comes back as one number, so a value may change on the round trip: 60 is sent as "248"
// and read as 75. Text without leading digits counts as 0, which gives quality 0 over UDP. With
// several quality flags set, the first one tested wins.
PeerQuality decodeCqbm(std::string_view text) {
  const unsigned long long v = leadingNumber(text);
  PeerQuality q;
  q.udp = (v & KV_CQBM_FLAG_USING_TCP) != KV_CQBM_FLAG_USING_TCP;
  if (v & KV_CQBM_FLAG_CALL_Q1) {
    q.quality = 25;
  } else if (v & KV_CQBM_FLAG_CALL_Q2) {
    q.quality = 50;
  } else if (v & KV_CQBM_FLAG_CALL_Q3) {
    q.quality = 75;
  }
  return q;
}

std::string engineUserAgent(std::string_view application, bool encryption) {
  std::string out(application);
  out += "/";
  out += kEngineVersion;
  // The first suffix has to contain kSecureUserAgentMarker exactly, because peerCanDoSrtp()
  // searches for that text, case included.
  out += encryption ? " (Velto-s2n1)" : " (Velto)";
  return out;
}

bool peerCanDoSrtp(std::string_view userAgent) { return userAgent.find(kSecureUserAgentMarker) != std::string_view::npos; }

bool isTollSessionType(std::string_view value) { return value == "Toll"; }

std::string jabberIdValue(std::string_view user, std::string_view xmppRealm) {
  if (user.empty() || xmppRealm.empty()) return {};
  return std::string(user) + "@" + std::string(xmppRealm);
}

bool jabberIdMatchesCaller(std::string_view jabberId, std::string_view fromUser, std::string_view fromHost,
                           std::string_view sipRealm, std::string_view xmppRealm) {
  if (jabberId.substr(0, 5) == "xmpp:") jabberId.remove_prefix(5);
  const size_t at = jabberId.find('@');
  if (at == std::string_view::npos || at == 0 || fromUser.empty()) return false;
  const std::string_view user = jabberId.substr(0, at);
  std::string_view domain = jabberId.substr(at + 1);
  // Cuts off a resource such as "/desk". Without a slash find() returns npos and the domain stays
  // whole.
  domain = domain.substr(0, domain.find('/'));
  if (domain.empty() || user != fromUser) return false;
  // A chat id in our XMPP realm is compared by the SIP realm instead. An empty SIP realm then
  // matches nobody, even a caller whose host is empty too.
  const std::string_view sipDomain = equalsIgnoringCase(domain, xmppRealm) ? sipRealm : domain;
  return !sipDomain.empty() && equalsIgnoringCase(sipDomain, fromHost);
}

ConferenceInfoKind conferenceInfoKind(std::string_view type, std::string_view subtype) {
  if (type != "application") return ConferenceInfoKind::Other;
  if (subtype == "conference_data") return ConferenceInfoKind::Data;
  if (subtype == "conference_vad") return ConferenceInfoKind::Vad;
  return ConferenceInfoKind::Other;
}

int conferenceInfoResponse(ConferenceInfoKind kind) { return kind == ConferenceInfoKind::Other ? 422 : 200; }

std::vector<ConferenceEvent> parseConferenceInfo(ConferenceInfoKind kind, std::string_view body) {
  std::vector<ConferenceEvent> events;
  if (kind == ConferenceInfoKind::Other) {
    ErrLog(<< "rejecting info with 422 ...");
    return events;
  }
  // The views below point into this lower-cased copy, so it must outlive the loop; the events copy
  // the parts they keep.
  const std::string text = lower(body);
  const std::string_view marker = kind == ConferenceInfoKind::Data ? "cp/" : "cvad/";
  std::string_view rest = text;
  int event = 1;
  while (!rest.empty()) {
    const size_t start = rest.find(marker);
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t newline = rest.find('\n');
    // The newline is consumed with its record, and a last line without one runs to the end of the
    // body.
    const size_t length = newline == std::string_view::npos ? rest.size() : newline + 1;
    std::string_view record = rest.substr(0, length);
    rest.remove_prefix(length);

    // A field the record lacks is empty, never the previous record's.
    std::string_view fields[5];
    // Splits at the slashes. "cp/receive/P/room1/joined" gives cp, receive, participant P, room1
    // and joined. A cvad record has its participant and room one place earlier; its number is also
    // in the fifth field.
    for (auto& field : fields) {
      if (record.empty()) break;
      const size_t slash = record.find('/');
      if (slash == std::string_view::npos) {
        field = record;
        record = {};
      } else {
        field = record.substr(0, slash);
        record.remove_prefix(slash + 1);
      }
    }
    const bool data = kind == ConferenceInfoKind::Data;
    const std::string_view participant = data ? fields[2] : fields[1];
    const size_t sip = participant.find("<sip:");
    const size_t at = participant.find('@');
    // The '@' must not come before the end of "<sip:", or the length at - sip - 5 below would wrap
    // around.
    if (sip == std::string_view::npos || at == std::string_view::npos || at < sip + 5) {
      ErrLog(<< "invalid participant uri of " << participant);
      break;
    }
    ConferenceEvent e;
    e.user = std::string(participant.substr(sip + 5, at - sip - 5));
    std::string_view domain = participant.substr(at + 1);
    e.domain = std::string(domain.substr(0, domain.find('>')));
    if (data) {
      const std::string_view word = fields[4];
      if (word.find("joined") != std::string_view::npos) {
        event = 6;
      } else if (word.find("left") != std::string_view::npos) {
        event = 7;
      } else {
        ErrLog(<< "unknown conference event: " << word);
      }
      e.room = std::string(fields[3]);
      e.first = event;
      e.second = fields[1].find("receive") != std::string_view::npos ? 10 : 9;
    } else {
      bool numeric = false;
      const unsigned long long decay = leadingNumber(fields[4], &numeric);
      e.room = std::string(fields[2]);
      e.first = 11;
      // A fifth field of 3 gives 15; a number above 5, or no number, gives 13.
      e.second = numeric && decay <= 5 ? 12 + static_cast<int>(decay) : 13;
    }
    events.push_back(std::move(e));
  }
  return events;
}

std::string moderationInfoBody(ModerationAction action, std::string_view participant) {
  const char* prefix = "MUTE:";
  switch (action) {
    case ModerationAction::Mute: prefix = "MUTE:"; break;
    case ModerationAction::Demute: prefix = "DEMUTE:"; break;
    case ModerationAction::Ban: prefix = "BAN:"; break;
    case ModerationAction::Kick: prefix = "KICK:"; break;
  }
  return prefix + std::string(participant);
}

// Works byte by byte: "a b" becomes "a%20b". A '%' is escaped as well, to "%25", so the text must
// be passed in raw: one already escaped would be escaped again.
std::optional<std::string> sipUserPart(std::string_view text) {
  if (text.empty()) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kCarried = "-_.!~*'()&=+$,;?/";  // unreserved marks and user-unreserved
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (std::isalnum(c) || kCarried.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

}  // namespace korvane
