#include "sip/stack/SdpContents.h"

#include <algorithm>
#include <array>
#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <type_traits>
#include <unordered_set>

#include "sip/stack/ParseBuffer.h"

namespace sip {

// Reading SDP: the session and media descriptions (RFC 4566), checked against
// SdpLimits, and the crypto attribute (RFC 4568).

using namespace std::string_view_literals;

namespace {

const char* parsedAddrTypeName(SdpContents::AddrType t) { return t == SdpContents::AddrType::IP6 ? "IP6" : "IP4"; }

SdpContents::AddrType parseAddrType(ParseBuffer& pb, std::string_view t) {
  if (caseInsensitiveEqual(t, "IP4")) return SdpContents::AddrType::IP4;
  if (caseInsensitiveEqual(t, "IP6")) return SdpContents::AddrType::IP6;
  pb.fail("unknown address type");
}

struct BlankTable {
  bool set[256] = {};
  constexpr BlankTable() {
    for (unsigned char c : {' ', '\t', '\r', '\n'}) set[c] = true;
  }
  bool operator[](unsigned char c) const { return set[c]; }
};
constexpr BlankTable kBlank;

// A line's text as a field's own copy. Assigning a view over 15 bytes into a
// string that holds none doubles its capacity to 30: a 31-byte block, the size
// most of a message's strings already take, and glibc's per-thread cache keeps
// only seven blocks a size. Built at its length it takes a smaller one; built
// in place, as a temporary moved in would be read back just after its stores.
void setText(Data& to, std::string_view value) {
  if (value.size() <= to.capacity()) {
    to = value;
  } else {
    std::destroy_at(&to);
    try {
      std::construct_at(&to, value);
    } catch (...) {
      std::construct_at(&to);  // empty again for its owner's destructor
      throw;
    }
  }
}

// The next blank-separated field of a line.
std::string_view field(ParseBuffer& pb, const char* what) {
  pb.skipWhitespace();
  const std::string_view text = pb.text();
  const size_t start = pb.position();
  size_t pos = start;
  while (pos < text.size() && !kBlank[static_cast<unsigned char>(text[pos])]) ++pos;
  if (pos == start) pb.fail(std::string("missing ") + what);
  pb.reset(pos);
  return text.substr(start, pos - start);
}

// Four decimal numbers up to 255 without leading zeros, joined by dots: what
// inet_pton accepts for AF_INET, read in place.
bool isDottedQuad(std::string_view addr) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= addr.size() || addr[i] != '.') return false;
      ++i;
    }
    const size_t start = i;
    unsigned value = 0;
    while (i < addr.size() && i - start < 4 && addr[i] >= '0' && addr[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(addr[i] - '0');
      ++i;
    }
    const size_t digits = i - start;
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && addr[start] == '0')) return false;
  }
  return i == addr.size();
}

// RFC 4566 5.7: an address of its type, or a domain name. Digits and dots
// alone must make an IPv4 address, anything with a colon an IPv6 one.
bool validConnectionAddress(SdpContents::AddrType type, std::string_view addr) {
  if (addr.size() > 255) return false;
  if (addr.find(':') != std::string_view::npos) {
    char text[256];
    std::memcpy(text, addr.data(), addr.size());
    text[addr.size()] = '\0';
    unsigned char binary[16];
    return type == SdpContents::AddrType::IP6 && inet_pton(AF_INET6, text, binary) == 1;
  }
  if (std::all_of(addr.begin(), addr.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
    return type == SdpContents::AddrType::IP4 && isDottedQuad(addr);
  }
  return std::all_of(addr.begin(), addr.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

SdpContents::Connection parseConnection(ParseBuffer& pb) {
  std::string_view net = field(pb, "network type");
  if (!caseInsensitiveEqual(net, "IN")) pb.fail("unknown network type");
  auto type = parseAddrType(pb, field(pb, "address type"));
  std::string_view addr = field(pb, "connection address");
  unsigned ttl = 0;
  size_t slash = addr.find('/');
  if (slash != std::string_view::npos) {
    ParseBuffer sub(addr.substr(slash + 1), "c= ttl");
    ttl = sub.uInt32();
    addr = addr.substr(0, slash);
  }
  if (addr.empty()) pb.fail("empty connection address");
  if (!validConnectionAddress(type, addr)) {
    pb.fail(std::string("connection address is no ") + parsedAddrTypeName(type) + " address");
  }
  return SdpContents::Connection(type, addr, ttl);
}
}  // namespace

// ---- crypto

std::optional<SdpContents::Crypto> SdpContents::Crypto::parse(std::string_view value) {
  try {
    ParseBuffer pb(value, "crypto attribute");
    Crypto c;
    c.tag = pb.uInt32();
    c.suite = field(pb, "crypto suite");
    std::string_view keyParams = field(pb, "key parameters");
    size_t semi = keyParams.find(';');  // several keys: the first is used
    if (semi != std::string_view::npos) keyParams = keyParams.substr(0, semi);
    if (keyParams.substr(0, 7) != "inline:") return std::nullopt;
    keyParams.remove_prefix(7);
    size_t bar = keyParams.find('|');
    c.keySalt = keyParams.substr(0, bar);
    if (c.keySalt.empty()) return std::nullopt;
    while (bar != std::string_view::npos) {
      keyParams.remove_prefix(bar + 1);
      bar = keyParams.find('|');
      std::string_view part = keyParams.substr(0, bar);
      if (part.find(':') != std::string_view::npos) {
        c.mki = part;
      } else {
        c.lifetime = part;
      }
    }
    pb.skipWhitespace();
    while (!pb.eof()) {
      c.sessionParams.emplace_back(field(pb, "session parameter"));
      pb.skipWhitespace();
    }
    return c;
  } catch (const ParseBuffer::Exception&) {
    return std::nullopt;
  }
}

// ---- reading

namespace {
// What the medium being read said about one payload type; views into the text.
// Set field by field when a payload type is first seen (see PendingMaps::at).
struct PendingMap {
  int payloadType;
  std::string_view name;
  std::string_view encoding;
  std::string_view fmtp;
  unsigned rate;
  bool hasMap;
  bool unusable;  // an rtpmap that could not be read: the format is dropped
};

// "<name>/<rate>[/<encoding parameters>]". Names such as
// "audio/telephone-event" carry a slash of their own, so the rate is the last
// number. False when no usable name and clock rate are there.
bool readRtpmap(std::string_view spec, PendingMap& pm) {
  while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t')) spec.remove_suffix(1);
  // One pass from the end: the last '/', and whether the part before it ends
  // in "/<digits>" (then the rate is there and the last part is the encoding).
  size_t last = spec.size();
  while (last > 0 && spec[last - 1] != '/') --last;
  if (last <= 1) return false;  // no '/', or nothing before it
  --last;
  std::string_view rateText = spec.substr(last + 1);
  std::string_view head = spec.substr(0, last);
  std::string_view encoding;
  size_t prev = head.size();
  while (prev > 0 && head[prev - 1] >= '0' && head[prev - 1] <= '9') --prev;
  if (prev > 0 && prev < head.size() && head[prev - 1] == '/') {
    encoding = rateText;
    rateText = head.substr(prev);
    head = head.substr(0, prev - 1);
  }
  if (head.empty() || rateText.empty() || rateText.size() > 9) return false;
  unsigned rate = 0;
  for (char c : rateText) {
    if (c < '0' || c > '9') return false;
    rate = rate * 10 + static_cast<unsigned>(c - '0');
  }
  if (rate == 0) return false;
  pm.name = head;
  pm.rate = rate;
  pm.encoding = encoding;
  pm.hasMap = true;
  return true;
}

// A payload type written as 1 to 3 digits up to 127; -1 for other formats.
int payloadTypeOf(std::string_view f) {
  if (f.empty() || f.size() > 3) return -1;
  int pt = 0;
  for (char c : f) {
    if (c < '0' || c > '9') return -1;
    pt = pt * 10 + (c - '0');
  }
  return pt > 127 ? -1 : pt;
}

// The payload type at the start of an rtpmap/fmtp value, and the rest after
// the blanks that follow it; -1 when there is no usable number.
int leadingPayloadType(std::string_view v, std::string_view& rest) {
  size_t i = 0;
  int pt = 0;
  while (i < v.size() && i < 4 && v[i] >= '0' && v[i] <= '9') pt = pt * 10 + (v[i++] - '0');
  if (i == 0 || i > 3 || pt > 127) return -1;
  if (i < v.size() && v[i] != ' ' && v[i] != '\t') return -1;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  rest = v.substr(i);
  return pt;
}

const SdpContents::Codec* staticCodec(int pt) {
  static const auto kByType = [] {
    std::array<const SdpContents::Codec*, 128> byType{};
    for (const auto& [type, codec] : SdpContents::Codec::getStaticCodecs()) byType[static_cast<size_t>(type)] = &codec;
    return byType;
  }();
  return pt >= 0 && pt < 128 ? kByType[static_cast<size_t>(pt)] : nullptr;
}

// The rtpmap/fmtp lines of the medium being read, by payload type.
class PendingMaps {
 public:
  PendingMaps() { std::memset(mSlot.data(), 0xff, sizeof(mSlot)); }  // every slot -1
  PendingMap& at(int pt) {
    int16_t& slot = mSlot[static_cast<size_t>(pt)];
    if (slot < 0) {
      slot = static_cast<int16_t>(mCount++);
      return *::new (static_cast<void*>(&get(static_cast<size_t>(slot)))) PendingMap{pt, {}, {}, {}, 0, false, false};
    }
    return get(static_cast<size_t>(slot));
  }
  const PendingMap* find(int pt) const {
    const int16_t slot = mSlot[static_cast<size_t>(pt)];
    return slot < 0 ? nullptr : &const_cast<PendingMaps*>(this)->get(static_cast<size_t>(slot));
  }
  void clear() {
    for (size_t i = 0; i < mCount; ++i) mSlot[static_cast<size_t>(get(i).payloadType)] = -1;
    mCount = 0;
  }

 private:
  // The usual handful stays on the stack, left unset until at() sets one:
  // initialising all twelve took more code and stores than the lines read.
  static constexpr size_t kInline = 12;
  // Never destroyed: what a slot holds must need no destructor.
  static_assert(std::is_trivially_destructible_v<PendingMap>);
  union Slot {
    Slot() {}
    PendingMap map;
  };
  PendingMap& get(size_t i) {
    if (i < kInline) return mInline[i].map;
    if (mMore.size() <= i - kInline) mMore.resize(i - kInline + 1);
    return mMore[i - kInline];
  }
  std::array<int16_t, 128> mSlot;
  std::array<Slot, kInline> mInline;
  std::vector<PendingMap> mMore;
  size_t mCount = 0;
};

// The formats of a medium that are no RTP payload type, each kept once. Rare:
// out of line, so that the usual RTP formats' loop stays small.
class OtherFormats {
 public:
  OtherFormats() = default;
  OtherFormats(const OtherFormats&) = delete;
  OtherFormats& operator=(const OtherFormats&) = delete;
  [[gnu::noinline]] ~OtherFormats() = default;
  [[gnu::noinline]] bool seen(std::string_view f) const { return mSeen && mSeen->count(f) != 0; }
  [[gnu::noinline]] void add(std::string_view f) {
    if (!mSeen) mSeen.emplace();
    mSeen->insert(f);
  }

 private:
  std::optional<std::unordered_set<std::string_view>> mSeen;  // made for the first one
};

// Turns the formats of a medium into codecs: a repeated format is kept once, a
// format whose rtpmap was unusable is dropped, a static type without rtpmap
// comes from the RFC 3551 table. When every format would go, the first stays
// without a codec: an m= line needs one, and the medium is then refused.
template <class MarkImplicit>
void finishMedium(SdpContents::Medium::Formats& formats, SdpContents::Medium::Codecs& codecs, PendingMaps& maps,
                  MarkImplicit markImplicit) {
  std::array<bool, 128> seen{};
  OtherFormats otherSeen;
  codecs.reserve(std::min<size_t>(formats.size(), seen.size()));
  size_t keep = 0;
  for (size_t i = 0; i < formats.size(); ++i) {
    const int pt = payloadTypeOf(formats[i]);
    if (pt < 0) {
      if (otherSeen.seen(formats[i])) continue;
    } else {
      if (seen[static_cast<size_t>(pt)]) continue;
      seen[static_cast<size_t>(pt)] = true;
    }
    const PendingMap* found = pt < 0 ? nullptr : maps.find(pt);
    if (found && found->unusable) continue;
    if (keep != i) formats[keep] = std::move(formats[i]);
    ++keep;
    if (pt < 0) {
      otherSeen.add(formats[keep - 1]);  // kept formats stay where they are
      continue;
    }
    if (found && found->hasMap) {
      codecs.emplace_back(found->name, pt, found->rate, found->fmtp, found->encoding);
      continue;
    }
    const SdpContents::Codec* st = staticCodec(pt);
    if (!st) continue;
    auto& c = codecs.emplace_back(*st);
    markImplicit(c);
    if (found) c.parameters() = found->fmtp;
  }
  // Nothing moved when nothing was kept: the first format is as read.
  const size_t kept = keep == 0 ? std::min<size_t>(formats.size(), 1) : keep;
  formats.erase(formats.begin() + kept, formats.end());
  maps.clear();
}

// Extra bytes the writer adds to what was read: line ends made CRLF and the
// o=, s= and t= lines it writes when they were absent or empty.
struct Growth {
  size_t lineEnds = 0;
  bool origin = false;
  bool name = false;
  bool time = false;
  size_t total(const SdpContents::Session& s) const {
    size_t n = lineEnds;
    if (!origin) n += sizeof("o=- 0 0 IN IP4 0.0.0.0\r\n") - 1;
    if (!name) n += sizeof("s=-\r\n") - 1;
    else if (s.name().empty()) n += 1;
    if (!time) n += sizeof("t=0 0\r\n") - 1;
    return n;
  }
};
}  // namespace

std::unique_ptr<SdpContents> SdpContents::parse(std::string_view text, std::string* error, const SdpLimits& limits) {
  static const Mime kType("application", "sdp");
  return parse(kType, text, error, limits);
}

std::unique_ptr<SdpContents> SdpContents::parse(const Mime& type, std::string_view text, std::string* error,
                                                const SdpLimits& limits) {
  if (text.size() > limits.maxBytes) {
    if (error) *error = "SDP larger than " + std::to_string(limits.maxBytes) + " bytes";
    return nullptr;
  }
  // Built with its type: a default one replaced by the Content-Type was two
  // Mimes made for nothing.
  std::unique_ptr<SdpContents> sdp(new SdpContents(type));
  Session& s = sdp->mSession;
  size_t lineNo = 0;
  Growth growth;
  auto finish = [](Medium& m, PendingMaps& pending) {
    finishMedium(m.mFormats, m.mCodecs, pending, [](Codec& c) { c.mImplicit = true; });
  };
  try {
    Medium* medium = nullptr;
    PendingMaps maps;
    bool sawVersion = false;
    const bool hasNul = std::memchr(text.data(), '\0', text.size()) != nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t eol = findChar(text, pos, '\n');
      std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
      pos = eol == std::string_view::npos ? text.size() : eol + 1;
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
        if (eol == std::string_view::npos) growth.lineEnds += 1;
      } else {
        growth.lineEnds += eol == std::string_view::npos ? 2 : 1;
      }
      ++lineNo;
      if (lineNo > limits.maxLines) {
        ParseBuffer(line, "SDP").fail("too many lines");
      }
      if (line.empty()) continue;
      ParseBuffer pb(line, "SDP line");
      if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') pb.fail("not a type=value line");
      if (hasNul && std::memchr(line.data(), '\0', line.size())) pb.fail("NUL byte");
      const char type = line[0];
      pb.reset(2);
      std::string_view value = line.substr(2);
      if (!sawVersion) {
        if (type != 'v') pb.fail("SDP must start with v=");
        const uint32_t version = pb.uInt32();
        if (version > 9) pb.fail("unsupported SDP version");
        s.mVersion = static_cast<int>(version);
        sawVersion = true;
        continue;
      }
      switch (type) {
        case 'v':
          pb.fail("second v= line");
        case 'o': {
          if (medium) pb.fail("o= inside a medium");
          const std::string_view user = field(pb, "origin user");
          pb.skipWhitespace();
          const uint64_t id = pb.uInt64();
          pb.skipWhitespace();
          const uint64_t ver = pb.uInt64();
          std::string_view net = field(pb, "network type");
          if (!caseInsensitiveEqual(net, "IN")) pb.fail("unknown network type");
          auto at = parseAddrType(pb, field(pb, "address type"));
          std::string_view addr = field(pb, "origin address");
          s.mOrigin.user() = user;
          s.mOrigin.getSessionId() = id;
          s.mOrigin.getVersion() = ver;
          s.mOrigin.setAddress(addr, at);
          growth.origin = true;
          break;
        }
        case 's':
          if (!medium) {
            setText(s.mName, value);
            growth.name = true;
          }
          break;
        case 'i':
          setText(medium ? medium->mInformation : s.mInformation, value);
          break;
        case 'u':
          setText(s.mUri, value);
          break;
        case 'e':
          s.mEmails.emplace_back(value);
          break;
        case 'p':
          s.mPhones.emplace_back(value);
          break;
        case 'c':
          if (medium) {
            medium->mConnections.push_back(parseConnection(pb));
          } else {
            s.mConnection = parseConnection(pb);
          }
          break;
        case 'b': {
          size_t colon = value.find(':');
          if (colon == std::string_view::npos) pb.fail("bandwidth without ':'");
          Bandwidth b{Data(value.substr(0, colon)), 0};
          pb.reset(2 + colon + 1);
          b.kbps = pb.uInt64();
          (medium ? medium->mBandwidths : s.mBandwidths).push_back(std::move(b));
          break;
        }
        case 't': {
          Time t;
          t.start = pb.uInt64();
          pb.skipWhitespace();
          t.stop = pb.uInt64();
          s.mTimes.push_back(std::move(t));
          growth.time = true;
          break;
        }
        case 'r':
          if (s.mTimes.empty()) pb.fail("r= without t=");
          s.mTimes.back().repeats.emplace_back(value);
          break;
        case 'z':
          s.mTimeZones.emplace_back(value);
          break;
        case 'k':
          setText(medium ? medium->mKey : s.mKey, value);
          break;
        case 'a': {
          size_t colon = value.find(':');
          std::string_view key = value.substr(0, colon);
          std::string_view v = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
          if (key.empty()) pb.fail("empty attribute name");
          const bool isRtpmap = key == "rtpmap";
          if (medium && (isRtpmap || key == "fmtp")) {
            // A line that cannot be read is ignored; an unusable rtpmap drops
            // its format, not the whole description.
            std::string_view rest;
            const int pt = leadingPayloadType(v, rest);
            if (pt < 0) break;
            PendingMap& pm = maps.at(pt);
            if (!isRtpmap) {
              pm.fmtp = rest;
            } else if (!readRtpmap(rest, pm)) {
              pm.unusable = true;
            }
          } else {
            (medium ? medium->mAttributes : s.mAttributes).addAttribute(key, v);
          }
          break;
        }
        case 'm': {
          if (medium) finish(*medium, maps);
          if (s.mMedia.size() >= limits.maxMedia) pb.fail("too many media");
          const std::string_view name = field(pb, "media type");
          pb.skipWhitespace();
          uint32_t port = pb.uInt32();
          if (port > 65535) pb.fail("port out of range");
          uint32_t count = 1;
          if (!pb.eof() && pb.peek() == '/') {
            pb.skipChar();
            count = pb.uInt32();
          }
          const std::string_view proto = field(pb, "media protocol");
          medium = &s.mMedia.emplace_back(name, port, count, proto);
          medium->mSession = &s;
          pb.skipWhitespace();
          medium->mFormats.reserve(countChar(line.substr(pb.position()), ' ') + 1);
          while (!pb.eof()) {
            medium->mFormats.emplace_back(field(pb, "format"));
            pb.skipWhitespace();
          }
          if (medium->mFormats.empty()) pb.fail("m= line without formats");
          break;
        }
        default:
          break;  // unknown line types are ignored (RFC 4566 5)
      }
    }
    if (!sawVersion) {
      if (error) *error = "empty SDP";
      return nullptr;
    }
    if (medium) finish(*medium, maps);
  } catch (const ParseBuffer::Exception& e) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + e.what();
    return nullptr;
  }
  // RFC 4566 5.7: a connection address for the session or for every medium.
  if (!s.isConnection()) {
    size_t index = 0;
    for (const auto& m : s.mMedia) {
      ++index;
      if (m.mConnections.empty()) {
        if (error) *error = "medium " + std::to_string(index) + " has no connection address (c=)";
        return nullptr;
      }
    }
  }
  // What we accept we can write, and what we write we accept again.
  if (text.size() + growth.total(s) > limits.maxBytes) {
    if (error) *error = "SDP larger than " + std::to_string(limits.maxBytes) + " bytes once written";
    return nullptr;
  }
  return sdp;
}


}  // namespace sip
