#pragma once

#include <iksemel.h>

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Stanza numbering of the XMPP client. Events and handler calls carry these
// numbers. iksemel numbers subtypes and shows differently (it has no invitation
// subtype and no invisible show): read a library packet only through
// kvx_subtype_of / kvx_show_of, never by comparing its fields with these values.
// Our names take the library's with "kvx" in place of "iks", so neither
// collides with the other.

enum kvx_paktype : int {
  KVX_PAK_NONE = 0,
  KVX_PAK_MESSAGE = 1,
  KVX_PAK_PRESENCE = 2,  // available, unavailable, probe
  KVX_PAK_IQ = 3,
  KVX_PAK_S10N = 4,  // any other presence type: subscriptions, error, unknown
};

enum kvx_subtype : int {
  KVX_TYPE_NONE = 0,
  KVX_TYPE_ERROR = 1,
  KVX_TYPE_CHAT = 2,
  KVX_TYPE_GROUPCHAT = 3,
  KVX_TYPE_INVITATION = 4,  // never from the classifier: the message hook marks invitations
  KVX_TYPE_HEADLINE = 5,
  KVX_TYPE_GET = 6,
  KVX_TYPE_SET = 7,
  KVX_TYPE_RESULT = 8,
  KVX_TYPE_SUBSCRIBE = 9,
  KVX_TYPE_SUBSCRIBED = 10,
  KVX_TYPE_UNSUBSCRIBE = 11,
  KVX_TYPE_UNSUBSCRIBED = 12,
  KVX_TYPE_PROBE = 13,
  KVX_TYPE_AVAILABLE = 14,
  KVX_TYPE_UNAVAILABLE = 15,
  KVX_TYPE_SUBJECT = 16,  // never from the classifier: the message hook marks a room's subject
};

enum kvx_showtype : int {
  KVX_SHOW_UNAVAILABLE = 0,  // presence type "unavailable"
  KVX_SHOW_AVAILABLE = 1,    // no show element
  KVX_SHOW_CHAT = 2,
  KVX_SHOW_AWAY = 3,
  KVX_SHOW_XA = 4,
  KVX_SHOW_DND = 5,
  KVX_SHOW_INVISIBLE = 6,  // presence type "invisible"; sent only, never classified
};

// The one mapping between iksemel's numbering and ours. Unknown library values
// give KVX_TYPE_NONE / KVX_SHOW_AVAILABLE; ours without a library value
// (invitation, invisible) give -1.
kvx_subtype kvx_subtype_from_library(int librarySubtype);
int kvx_subtype_to_library(kvx_subtype subtype);
kvx_showtype kvx_show_from_library(int libraryShow);
int kvx_show_to_library(kvx_showtype show);

// Classifies a complete stanza: iksemel's iks_packet, completed where ours
// differs (a presence with an empty type is available; a message's or a
// presence's namespace is that of its first child named x with an xmlns; an
// available presence or probe takes its show from the show child, 1 without
// one). The record lives in the stanza's pool. Null for a null stanza.
ikspak* kvx_packet(iks* stanza);
kvx_subtype kvx_subtype_of(const ikspak* packet);
kvx_showtype kvx_show_of(const ikspak* packet);
inline kvx_paktype kvx_type_of(const ikspak* packet) { return static_cast<kvx_paktype>(packet->type); }

// A presence: show 0 gives type "unavailable", 2-5 a show child, 6 type
// "invisible", anything else neither; a non-null status adds a status child.
iks* kvx_make_pres(kvx_showtype show, const char* status);
// An iq of type error/get/set/result for subtype 1/6/7/8 (no type otherwise)
// with one si child carrying xmlns, profile and id in that order; null values
// give no attribute.
iks* kvx_make_si(kvx_subtype subtype, const char* xmlns, const char* profile, const char* id);

// True for a well-formed address (RFC 7622 form): a domain, a non-empty local
// part before an '@', a non-empty resource after a '/', no spaces or controls
// outside the resource, each part at most 1023 bytes.
bool kvx_valid_jid(std::string_view jid);

// Appends the UTF-8 of a character reference ("#233" or "#x263A", the text
// between '&' and ';'). False for anything else and for code points XML 1.0
// does not allow as characters (0, most controls, surrogates, U+FFFE, U+FFFF,
// above U+10FFFF).
bool kvx_char_reference(std::string_view reference, std::string& utf8);

// Replaces the five XML entities and character references in an attribute
// value, left to right, each once (&amp;lt; becomes &lt;); unknown references
// stay. In place; the new length, or nothing (the value untouched) when a
// character reference names a code point XML does not allow.
std::optional<size_t> kvx_unescape_attribute(char* value);

}  // namespace korvane
