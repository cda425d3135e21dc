/*
 * Translates stanza numbers between iksemel and the client, classifies received stanzas, builds
 * presence and si stanzas, and checks or decodes address and attribute text. Two constant tables
 * drive the number translation, and kShows also holds the show words used for both reading and
 * building presences. kvx_packet leaves library numbers in the record it returns, so a reader goes
 * through kvx_subtype_of or kvx_show_of to get ours. kvx_unescape_attribute hands numeric
 * references to kvx_char_reference, which appends to the copy being built. The functions keep no
 * state between calls.
 */
#include "engine/xmpp/StanzaTypes.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvane {

namespace {

struct SubtypePair {
  int library;
  kvx_subtype ours;
};

// iksemel 1.4's enum iksubtype, value by value.
constexpr SubtypePair kSubtypes[] = {
    {IKS_TYPE_NONE, KVX_TYPE_NONE},
    {IKS_TYPE_ERROR, KVX_TYPE_ERROR},
    {IKS_TYPE_CHAT, KVX_TYPE_CHAT},
    {IKS_TYPE_GROUPCHAT, KVX_TYPE_GROUPCHAT},
    {IKS_TYPE_HEADLINE, KVX_TYPE_HEADLINE},
    {IKS_TYPE_GET, KVX_TYPE_GET},
    {IKS_TYPE_SET, KVX_TYPE_SET},
    {IKS_TYPE_RESULT, KVX_TYPE_RESULT},
    {IKS_TYPE_SUBSCRIBE, KVX_TYPE_SUBSCRIBE},
    {IKS_TYPE_SUBSCRIBED, KVX_TYPE_SUBSCRIBED},
    {IKS_TYPE_UNSUBSCRIBE, KVX_TYPE_UNSUBSCRIBE},
    {IKS_TYPE_UNSUBSCRIBED, KVX_TYPE_UNSUBSCRIBED},
    {IKS_TYPE_PROBE, KVX_TYPE_PROBE},
    {IKS_TYPE_AVAILABLE, KVX_TYPE_AVAILABLE},
    {IKS_TYPE_UNAVAILABLE, KVX_TYPE_UNAVAILABLE},
};

struct ShowPair {
  int library;
  kvx_showtype ours;
  const char* wire;  // show element text, null when there is none
};

// Rows without wire text serve number translation only. Both loops that deal with show text skip
// them, because a presence expresses those two states by its type or by having no show element.
constexpr ShowPair kShows[] = {
    {IKS_SHOW_UNAVAILABLE, KVX_SHOW_UNAVAILABLE, nullptr},
    {IKS_SHOW_AVAILABLE, KVX_SHOW_AVAILABLE, nullptr},
    {IKS_SHOW_CHAT, KVX_SHOW_CHAT, "chat"},
    {IKS_SHOW_AWAY, KVX_SHOW_AWAY, "away"},
    {IKS_SHOW_XA, KVX_SHOW_XA, "xa"},
    {IKS_SHOW_DND, KVX_SHOW_DND, "dnd"},
};

// A null text compares as unequal, so the results of iks_name and iks_find_cdata can be passed in
// unchecked. The expected string must not be null.
bool equals(const char* text, const char* expected) { return text && std::strcmp(text, expected) == 0; }

// First child element named x that has an xmlns attribute.
iks* firstNamespacedX(iks* stanza) {
  // Looks at direct children only. An x without xmlns is passed over, so with a bare x followed by
  // a namespaced one the second is returned.
  for (iks* c = iks_first_tag(stanza); c; c = iks_next_tag(c)) {
    if (equals(iks_name(c), "x") && iks_find_attrib(c, "xmlns")) return c;
  }
  return nullptr;
}

}  // namespace

kvx_subtype kvx_subtype_from_library(int librarySubtype) {
  for (const auto& p : kSubtypes) {
    if (p.library == librarySubtype) return p.ours;
  }
  return KVX_TYPE_NONE;
}

// KVX_TYPE_INVITATION and KVX_TYPE_SUBJECT have no row in the table and so reach the -1.
// KVX_TYPE_NONE does have one and gives IKS_TYPE_NONE.
int kvx_subtype_to_library(kvx_subtype subtype) {
  for (const auto& p : kSubtypes) {
    if (p.ours == subtype) return p.library;
  }
  return -1;
}

kvx_showtype kvx_show_from_library(int libraryShow) {
  for (const auto& p : kShows) {
    if (p.library == libraryShow) return p.ours;
  }
  return KVX_SHOW_AVAILABLE;
}

int kvx_show_to_library(kvx_showtype show) {
  for (const auto& p : kShows) {
    if (p.ours == show) return p.library;
  }
  return -1;
}

// Lets iks_packet fill the record, then corrects it in place. The empty type has to be settled
// before the show, because the show step depends on pak->type.
ikspak* kvx_packet(iks* stanza) {
  if (!stanza) return nullptr;
  ikspak* pak = iks_packet(stanza);
  if (!pak) return nullptr;
  const char* name = iks_name(stanza);
  if (equals(name, "presence")) {
    const char* type = iks_find_attrib(stanza, "type");
    // Only an attribute that is present but empty is rewritten here. An absent one keeps what the
    // library decided.
    if (type && !*type) {
      pak->type = IKS_PAK_PRESENCE;
      pak->subtype = IKS_TYPE_AVAILABLE;
    }
    // Subscriptions and other presence types skip this block and keep the library's show. A probe
    // enters it and takes the else branch below.
    if (pak->type == IKS_PAK_PRESENCE) {
      if (pak->subtype == IKS_TYPE_UNAVAILABLE) {
        pak->show = IKS_SHOW_UNAVAILABLE;
      } else {
        // Set before the lookup, so a missing show child or an unrecognised word such as "busy"
        // leaves the presence available.
        pak->show = IKS_SHOW_AVAILABLE;
        const char* show = iks_find_cdata(stanza, "show");
        for (const auto& p : kShows) {
          // The field has the library's enum type, so p.library is stored and not p.ours.
          // kvx_show_of translates it later.
          if (p.wire && equals(show, p.wire)) pak->show = static_cast<enum ikshowtype>(p.library);
        }
      }
    }
  }
  if (equals(name, "message") || equals(name, "presence")) {
    // Without a namespaced x, query and ns keep the values iks_packet gave them.
    if (iks* x = firstNamespacedX(stanza)) {
      pak->query = x;
      pak->ns = iks_find_attrib(x, "xmlns");
    }
  }
  return pak;
}

kvx_subtype kvx_subtype_of(const ikspak* packet) {
  return packet ? kvx_subtype_from_library(packet->subtype) : KVX_TYPE_NONE;
}

kvx_showtype kvx_show_of(const ikspak* packet) {
  return packet ? kvx_show_from_library(packet->show) : KVX_SHOW_AVAILABLE;
}

// The children are allocated from the new root's pool, so one iks_delete on the returned node
// releases the whole stanza.
iks* kvx_make_pres(kvx_showtype show, const char* status) {
  iks* x = iks_new("presence");
  if (!x) return nullptr;
  if (show == KVX_SHOW_UNAVAILABLE) {
    iks_insert_attrib(x, "type", "unavailable");
  } else if (show == KVX_SHOW_INVISIBLE) {
    iks_insert_attrib(x, "type", "invisible");
  } else {
    for (const auto& p : kShows) {
      // KVX_SHOW_AVAILABLE matches a row whose wire is null, so it adds no element. The length 0
      // makes iksemel measure the string itself.
      if (p.ours == show && p.wire) iks_insert_cdata(iks_insert(x, "show"), p.wire, 0);
    }
  }
  // An empty but non-null status still adds a status element.
  if (status) iks_insert_cdata(iks_insert(x, "status"), status, 0);
  return x;
}

iks* kvx_make_si(kvx_subtype subtype, const char* xmlns, const char* profile, const char* id) {
  iks* x = iks_new("iq");
  if (!x) return nullptr;
  const char* type = nullptr;
  switch (subtype) {
    case KVX_TYPE_ERROR: type = "error"; break;
    case KVX_TYPE_GET: type = "get"; break;
    case KVX_TYPE_SET: type = "set"; break;
    case KVX_TYPE_RESULT: type = "result"; break;
    default: break;
  }
  if (type) iks_insert_attrib(x, "type", type);
  iks* si = iks_insert(x, "si");
  if (xmlns) iks_insert_attrib(si, "xmlns", xmlns);
  if (profile) iks_insert_attrib(si, "profile", profile);
  if (id) iks_insert_attrib(si, "id", id);
  return x;
}

// Cuts off the resource first, then splits the rest at '@'. In "b.org/x@y" the '@' therefore
// belongs to the resource, and the domain is "b.org" with no local part.
bool kvx_valid_jid(std::string_view jid) {
  constexpr size_t kMaxPart = 1023;
  std::string_view bare = jid;
  // The first slash ends the bare address, and later ones belong to the resource: "a@b/c/d" has
  // the resource "c/d".
  const size_t slash = jid.find('/');
  if (slash != std::string_view::npos) {
    const std::string_view resource = jid.substr(slash + 1);
    if (resource.empty() || resource.size() > kMaxPart) return false;
    bare = jid.substr(0, slash);
  }
  std::string_view domain = bare;
  const size_t at = bare.find('@');
  if (at != std::string_view::npos) {
    const std::string_view local = bare.substr(0, at);
    if (local.empty() || local.size() > kMaxPart) return false;
    domain = bare.substr(at + 1);
  }
  if (domain.empty() || domain.size() > kMaxPart) return false;
  // Checks the bare address only, so a resource may contain spaces. The unsigned type matters: as
  // signed char, UTF-8 bytes from 0x80 up would be negative and fail the 0x20 test.
  for (unsigned char c : bare) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  // The split took the first '@', so a second one ends up in the domain: "a@b@c" leaves "b@c" and
  // is refused.
  return domain.find('@') == std::string_view::npos;
}

// Works in three stages: digits to a code point, the range check, then the encoding. Nothing is
// appended before the checks pass, so a false result leaves utf8 as it was.
bool kvx_char_reference(std::string_view reference, std::string& utf8) {
  // The minimum of two characters guarantees that digits[0] below exists.
  if (reference.size() < 2 || reference[0] != '#') return false;
  std::string_view digits = reference.substr(1);
  int base = 10;
  // Only a lower-case x selects hexadecimal. "#X41" stays in base 10 and fails at the X.
  if (digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  // Catches "#x" with no digits after it, which would otherwise come out as code point 0.
  if (digits.empty()) return false;
  uint32_t cp = 0;
  for (char c : digits) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return false;
    }
    // cp is at most 0x10FFFF before this step, so the result is at most 0x10FFFFF and fits in 32
    // bits.
    cp = cp * static_cast<uint32_t>(base) + static_cast<uint32_t>(v);
    if (cp > 0x10FFFF) return false;  // also stops the sum from wrapping
  }
  const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
  if (!allowed) return false;
  if (cp < 0x80) {
    utf8 += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For "#233" cp is 0xE9: the top bits give 0xC3 and the low six bits give 0xA9.
    utf8 += static_cast<char>(0xC0 | (cp >> 6));
    utf8 += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For "#x263A" the three bytes come out as 0xE2, 0x98 and 0xBA.
    utf8 += static_cast<char>(0xE0 | (cp >> 12));
    utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    utf8 += static_cast<char>(0xF0 | (cp >> 18));
    utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return true;
}

// Builds the result in a separate string and writes it back only at the end, so each early nullopt
// leaves the value intact. A "&#" with no ';' after it is refused like a bad code point.
std::optional<size_t> kvx_unescape_attribute(char* value) {
  struct Entity {
    std::string_view name;  // after '&', with the ';'
    char ch;
  };
  static constexpr Entity kEntities[] = {
      {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}, {"lt;", '<'}, {"gt;", '>'}};
  char* first = std::strchr(value, '&');
  if (!first) return std::strlen(value);  // the usual case: nothing to replace
  // A reference's UTF-8 is never longer than the reference, so the value is
  // rewritten in place; a copy keeps it whole when a reference is refused.
  std::string out(value, static_cast<size_t>(first - value));
  const char* in = first;
  while (*in) {
    if (*in == '&') {
      bool replaced = false;
      for (const auto& e : kEntities) {
        // The compared name includes the ';', so "&ampx" does not match. strncmp stops at the
        // terminator, so a value ending in the middle of a name is not read past its end.
        if (std::strncmp(in + 1, e.name.data(), e.name.size()) == 0) {
          out += e.ch;
          in += 1 + e.name.size();
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
      if (in[1] == '#') {
        const char* end = std::strchr(in, ';');
        if (!end) return std::nullopt;
        if (!kvx_char_reference(std::string_view(in + 1, static_cast<size_t>(end - in - 1)), out)) {
          return std::nullopt;
        }
        in = end + 1;
        continue;
      }
    }
    // The '&' of an unknown reference is copied like ordinary text, and the characters after it
    // follow in later passes.
    out += *in++;
  }
  std::memcpy(value, out.data(), out.size());
  value[out.size()] = '\0';
  return out.size();
}

}  // namespace korvane
