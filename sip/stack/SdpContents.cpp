/*
 * Writes a session description as SDP text and works out which connection, direction and codecs
 * apply to a medium. Encoding runs from getBodyData() to Session::encode(), which opens one
 * SdpWriter and hands it down through the encodeTo() templates, so the pieces land in order in one
 * string. A medium in a session points back to it for fallback values, while a copy outside a
 * session carries a snapshot of them. Code that puts media into a session must therefore set the
 * pointer and drop the snapshot, as rebind() and addMedium() do.
 */
#include "sip/stack/SdpContents.h"

#include <algorithm>
#include <array>
#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <unordered_set>

#include "sip/stack/ParseBuffer.h"

namespace sip {

using namespace std::string_view_literals;

namespace {
const char* addrTypeName(SdpContents::AddrType t) { return t == SdpContents::AddrType::IP6 ? "IP6" : "IP4"; }

// Writes into a string through a cursor: one size check per piece instead of
// a call into std::string for each.
class SdpWriter {
 public:
  // Starts after the text already in the string and stretches it to its capacity, or by at least
  // 256 bytes. Until the destructor trims it, the string's size is not the length of the text, so
  // nothing else may append to it or read its size. That is why nested parts take the writer
  // through encodeTo(): a second writer on the same string would start after the padding.
  explicit SdpWriter(std::string& out) : mOut(out), mLen(out.size()) {
    mOut.resize(std::max(mOut.capacity(), mLen + 256));
  }
  ~SdpWriter() { mOut.resize(mLen); }
  SdpWriter(const SdpWriter&) = delete;
  SdpWriter& operator=(const SdpWriter&) = delete;

  // A hundred or so pieces a description: inline, or each costs a call.
  [[gnu::always_inline]] SdpWriter& operator+=(std::string_view s) {
    // Growing may move the string's buffer, so s must not view the string being written.
    reserve(s.size());
    std::memcpy(mOut.data() + mLen, s.data(), s.size());
    mLen += s.size();
    return *this;
  }
  [[gnu::always_inline]] SdpWriter& operator+=(char c) {
    reserve(1);
    mOut[mLen++] = c;
    return *this;
  }
  template <class T>
  void number(T value) {
    // The longest 64-bit values take 20 characters, sign included, so to_chars() cannot run out of
    // room and its error code needs no check.
    reserve(24);
    const auto r = std::to_chars(mOut.data() + mLen, mOut.data() + mLen + 24, value);
    mLen = static_cast<size_t>(r.ptr - mOut.data());
  }

 private:
  [[gnu::always_inline]] void reserve(size_t n) {
    if (mLen + n > mOut.size()) [[unlikely]] grow(n);
  }
  // Doubling keeps the number of reallocations low; the second operand covers a single piece
  // longer than the doubled size.
  [[gnu::noinline]] void grow(size_t n) { mOut.resize(std::max(mOut.size() * 2, mLen + n)); }
  std::string& mOut;
  size_t mLen;
};

void appendNumber(SdpWriter& out, uint64_t value) { out.number(value); }
void appendNumber(SdpWriter& out, int64_t value) { out.number(value); }

template <class Out>
void appendBandwidth(Out& out, const SdpContents::Bandwidth& b) {
  out += "b="sv;
  out += b.modifier;
  out += ':';
  appendNumber(out, b.kbps);
  out += "\r\n"sv;
}

template <class Out>
void appendLine(Out& out, char type, std::string_view value) {
  out += type;
  out += '=';
  out += value;
  out += "\r\n"sv;
}

// Indexed by the numeric value of Direction and cast back from the index in directionOf(), so the
// order must match the enumerators. The entries view string literals, which lets toString() return
// data() as a terminated string.
const std::string_view kDirections[] = {"sendrecv", "sendonly", "recvonly", "inactive"};

std::optional<SdpContents::Direction> directionOf(const SdpContents::AttributeHelper& attrs) {
  // The first direction in attribute order wins, not the first in kDirections: "recvonly" followed
  // by "sendonly" gives index 2, recvonly. Names match with case, and the value is ignored.
  for (const auto& [key, value] : attrs.list()) {
    for (size_t i = 0; i < 4; ++i) {
      if (key == kDirections[i]) return static_cast<SdpContents::Direction>(i);
    }
  }
  return std::nullopt;
}

}  // namespace

const char* toString(SdpContents::Direction d) { return kDirections[static_cast<size_t>(d)].data(); }

// ---- attributes

bool SdpContents::AttributeHelper::exists(std::string_view key) const {
  for (const auto& a : mAttributes) {
    if (a.first == key) return true;
  }
  return false;
}

std::vector<Data> SdpContents::AttributeHelper::getValues(std::string_view key) const {
  std::vector<Data> out;
  for (const auto& a : mAttributes) {
    if (a.first == key) out.push_back(a.second);
  }
  return out;
}

void SdpContents::AttributeHelper::addAttribute(std::string_view key, std::string_view value) {
  // Builds key and value directly inside the list element. A key already present is not replaced,
  // so repeated attributes keep their order.
  mAttributes.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(value));
}

void SdpContents::AttributeHelper::clearAttribute(std::string_view key) {
  mAttributes.erase(std::remove_if(mAttributes.begin(), mAttributes.end(), [&](const auto& a) { return a.first == key; }),
                    mAttributes.end());
}

void SdpContents::AttributeHelper::encode(std::string& out) const {
  SdpWriter writer(out);
  encodeTo(writer);
}

template <class Out>
void SdpContents::AttributeHelper::encodeTo(Out& out) const {
  for (const auto& [key, value] : mAttributes) {
    out += "a="sv;
    out += key;
    // An empty value is written as a bare flag, "a=key" without a colon.
    if (!value.empty()) {
      out += ':';
      out += value;
    }
    out += "\r\n"sv;
  }
}

void SdpContents::Connection::encode(std::string& out) const {
  SdpWriter writer(out);
  encodeTo(writer);
}

template <class Out>
void SdpContents::Connection::encodeTo(Out& out) const {
  out += "c=IN "sv;
  out += addrTypeName(mAddrType);
  out += ' ';
  out += mAddress;
  if (mTtl) {
    out += '/';
    appendNumber(out, uint64_t{mTtl});
  }
  out += "\r\n"sv;
}

// ---- codecs

bool SdpContents::Codec::operator==(const Codec& other) const {
  // The payload type is left out of the comparison: PCMU on 0 equals pcmu on 96 when both run at
  // 8000.
  return caseInsensitiveEqual(mName, other.mName) && mRate == other.mRate;
}

const std::map<int, SdpContents::Codec>& SdpContents::Codec::getStaticCodecs() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. G722 is listed at 8000, its RTP clock rate, although it samples at 16000 Hz. L16 on 10
  // has "2" for its two channels; on 11 it is mono.
  static const std::map<int, Codec> kStatic = {
      {0, Codec("PCMU", 0, 8000)},     {3, Codec("GSM", 3, 8000)},      {4, Codec("G723", 4, 8000)},
      {5, Codec("DVI4", 5, 8000)},     {6, Codec("DVI4", 6, 16000)},    {7, Codec("LPC", 7, 8000)},
      {8, Codec("PCMA", 8, 8000)},     {9, Codec("G722", 9, 8000)},     {10, Codec("L16", 10, 44100, {}, "2")},
      {11, Codec("L16", 11, 44100)},   {12, Codec("QCELP", 12, 8000)},  {13, Codec("CN", 13, 8000)},
      {14, Codec("MPA", 14, 90000)},   {15, Codec("G728", 15, 8000)},   {16, Codec("DVI4", 16, 11025)},
      {17, Codec("DVI4", 17, 22050)},  {18, Codec("G729", 18, 8000)},   {25, Codec("CelB", 25, 90000)},
      {26, Codec("JPEG", 26, 90000)},  {28, Codec("nv", 28, 90000)},    {31, Codec("H261", 31, 90000)},
      {32, Codec("MPV", 32, 90000)},   {33, Codec("MP2T", 33, 90000)},  {34, Codec("H263", 34, 90000)},
  };
  return kStatic;
}

// ---- crypto

Data SdpContents::Crypto::encode() const {
  // Yields only the attribute's value, for example "1 SUITE inline:KEY|2^20|1:4" for tag 1,
  // lifetime 2^20 and mki 1:4. Without a lifetime the mki follows the key directly, after a single
  // bar.
  Data out = Data::from(uint64_t{tag});
  out += ' ';
  out += suite;
  out += " inline:"sv;
  out += keySalt;
  if (!lifetime.empty()) {
    out += '|';
    out += lifetime;
  }
  if (!mki.empty()) {
    out += '|';
    out += mki;
  }
  for (const auto& p : sessionParams) {
    out += ' ';
    out += p;
  }
  return out;
}

// ---- medium

SdpContents::Medium::Medium(const Medium& other)
    : mName(other.mName),
      mPort(other.mPort),
      mMulticast(other.mMulticast),
      mProtocol(other.mProtocol),
      mFormats(other.mFormats),
      mCodecs(other.mCodecs),
      mInformation(other.mInformation),
      mConnections(other.mConnections),
      mBandwidths(other.mBandwidths),
      mKey(other.mKey),
      mAttributes(other.mAttributes),
      mDetachedSessionConnection(other.mDetachedSessionConnection),
      mDetachedSessionDirection(other.mDetachedSessionDirection) {
  // The copy does not take over the session pointer, so the values the medium would inherit are
  // saved here. If the session says sendonly and the medium says nothing, direction() on the copy
  // still returns sendonly.
  if (other.mSession) {
    if (other.mSession->isConnection()) mDetachedSessionConnection = other.mSession->connection();
    mDetachedSessionDirection = other.mSession->direction();
  }
}

SdpContents::Medium& SdpContents::Medium::operator=(const Medium& other) {
  if (this == &other) return *this;
  mName = other.mName;
  mPort = other.mPort;
  mMulticast = other.mMulticast;
  mProtocol = other.mProtocol;
  mFormats = other.mFormats;
  mCodecs = other.mCodecs;
  mInformation = other.mInformation;
  mConnections = other.mConnections;
  mBandwidths = other.mBandwidths;
  mKey = other.mKey;
  mAttributes = other.mAttributes;
  // A medium inside a session stays bound to it; a free one keeps what the
  // other's session said.
  if (mSession) {
    mDetachedSessionConnection.reset();
    mDetachedSessionDirection.reset();
  } else if (other.mSession) {
    // Cleared first because the next line assigns only when the session has a connection. The
    // direction needs no such step: it is an optional, and assigning an empty one clears it.
    mDetachedSessionConnection.reset();
    if (other.mSession->isConnection()) mDetachedSessionConnection = other.mSession->connection();
    mDetachedSessionDirection = other.mSession->direction();
  } else {
    mDetachedSessionConnection = other.mDetachedSessionConnection;
    mDetachedSessionDirection = other.mDetachedSessionDirection;
  }
  return *this;
}

void SdpContents::Medium::addFormat(std::string_view format) { mFormats.emplace_back(format); }

void SdpContents::Medium::addCodec(const Codec& codec) {
  mCodecs.push_back(codec);
  // The payload type also goes into mFormats, since the m= line is written from that list alone;
  // addFormat() by contrast adds no codec.
  mFormats.push_back(Data::from(int64_t{codec.payloadType()}));
}

void SdpContents::Medium::clearCodecs() {
  // Has to run before mCodecs is emptied, as the codecs tell which formats to drop. With formats
  // 0, 8 and 101 and codecs 0 and 8, format 101 stays.
  for (const auto& c : mCodecs) {
    const Data pt = Data::from(int64_t{c.payloadType()});
    mFormats.erase(std::remove(mFormats.begin(), mFormats.end(), pt), mFormats.end());
  }
  mCodecs.clear();
}

// The pointer refers to an element of mCodecs and is dead after clearCodecs(). If a payload type
// occurs twice, the first codec is returned.
const SdpContents::Codec* SdpContents::Medium::findCodec(int payloadType) const {
  for (const auto& c : mCodecs) {
    if (c.payloadType() == payloadType) return &c;
  }
  return nullptr;
}

std::list<SdpContents::Connection> SdpContents::Medium::getConnections() const {
  // The medium's own connections come first and the session's is appended even when there are
  // some, so a caller that wants the most specific one takes the front. The list holds copies.
  std::list<Connection> out = mConnections;
  if (mSession) {
    if (mSession->isConnection()) out.push_back(mSession->connection());
  } else if (mDetachedSessionConnection) {
    out.push_back(*mDetachedSessionConnection);
  }
  return out;
}

namespace {
template <class Out>
void appendRtpmap(Out& out, const SdpContents::Codec& c) {
  appendNumber(out, int64_t{c.payloadType()});
  out += ' ';
  out += c.getName();
  out += '/';
  appendNumber(out, uint64_t{c.getRate()});
  if (!c.encodingParameters().empty()) {
    out += '/';
    out += c.encodingParameters();
  }
}

// Gives the same text as appendRtpmap(), such as "10 L16/44100/2", but as a string of its own for
// getValues(). A change to the format has to be made in both.
Data rtpmapValue(const SdpContents::Codec& c) {
  Data v = Data::from(int64_t{c.payloadType()});
  v += ' ';
  v += c.getName();
  v += '/';
  v += Data::from(uint64_t{c.getRate()});
  if (!c.encodingParameters().empty()) {
    v += '/';
    v += c.encodingParameters();
  }
  return v;
}
}  // namespace

bool SdpContents::Medium::exists(std::string_view key) const {
  if (key == "rtpmap") return !mCodecs.empty();
  if (key == "fmtp") {
    for (const auto& c : mCodecs) {
      if (!c.parameters().empty()) return true;
    }
    return false;
  }
  return mAttributes.exists(key);
}

std::vector<Data> SdpContents::Medium::getValues(std::string_view key) const {
  // These two keys are answered from mCodecs, not from mAttributes. The rtpmap values include
  // implicit codecs, for which encodeTo() writes no line.
  if (key == "rtpmap" || key == "fmtp") {
    std::vector<Data> out;
    for (const auto& c : mCodecs) {
      if (key == "rtpmap") {
        out.push_back(rtpmapValue(c));
      } else if (!c.parameters().empty()) {
        Data v = Data::from(int64_t{c.payloadType()});
        v += ' ';
        v += c.parameters();
        out.push_back(std::move(v));
      }
    }
    return out;
  }
  return mAttributes.getValues(key);
}

void SdpContents::Medium::addAttribute(std::string_view key, std::string_view value) {
  mAttributes.addAttribute(key, value);
}

void SdpContents::Medium::clearAttribute(std::string_view key) { mAttributes.clearAttribute(key); }

SdpContents::Direction SdpContents::Medium::direction() const {
  // The medium's own attribute outranks the session's. The snapshot is consulted only when no
  // session is bound, and sendrecv is the default SDP gives when nothing is stated.
  if (auto d = directionOf(mAttributes)) return *d;
  if (mSession) {
    if (auto d = mSession->direction()) return *d;
  } else if (mDetachedSessionDirection) {
    return *mDetachedSessionDirection;
  }
  return Direction::SendRecv;
}

void SdpContents::Medium::setDirection(Direction d) {
  // All four names are removed first, because directionOf() takes the earliest match and an old
  // entry would hide the new one.
  for (auto name : kDirections) mAttributes.clearAttribute(name);
  mAttributes.addAttribute(kDirections[static_cast<size_t>(d)]);
}

std::vector<SdpContents::Crypto> SdpContents::Medium::cryptos() const {
  std::vector<Crypto> out;
  for (const auto& v : mAttributes.getValues("crypto")) {
    // Values that do not parse are skipped, so the result can be shorter than the list of crypto
    // attributes.
    if (auto c = Crypto::parse(v)) out.push_back(std::move(*c));
  }
  return out;
}

void SdpContents::Medium::encode(std::string& out) const {
  SdpWriter writer(out);
  encodeTo(writer);
}

template <class Out>
void SdpContents::Medium::encodeTo(Out& out) const {
  // SDP fixes the order of lines within a medium: m, i, c, b, k, then a. Only the medium's own
  // connections are written, as the session's stands in its own part.
  out += "m="sv;
  out += mName;
  out += ' ';
  appendNumber(out, uint64_t{mPort});
  // A count of 1 is the default and is left out; with port 49170 and a count of 2 the line has
  // "49170/2".
  if (mMulticast > 1) {
    out += '/';
    appendNumber(out, uint64_t{mMulticast});
  }
  out += ' ';
  out += mProtocol;
  for (const auto& f : mFormats) {
    out += ' ';
    out += f;
  }
  out += "\r\n"sv;
  if (!mInformation.empty()) appendLine(out, 'i', mInformation);
  for (const auto& c : mConnections) c.encodeTo(out);
  for (const auto& b : mBandwidths) appendBandwidth(out, b);
  if (!mKey.empty()) appendLine(out, 'k', mKey);
  for (const auto& c : mCodecs) {
    if (!c.getName().empty() && !c.isImplicit()) {
      out += "a=rtpmap:"sv;
      appendRtpmap(out, c);
      out += "\r\n"sv;
    }
    // Independent of the rtpmap test above: an implicit codec can still have parameters to write.
    if (!c.parameters().empty()) {
      out += "a=fmtp:"sv;
      appendNumber(out, int64_t{c.payloadType()});
      out += ' ';
      out += c.parameters();
      out += "\r\n"sv;
    }
  }
  mAttributes.encodeTo(out);
}

// ---- session

SdpContents::Session::Session(const Session& other)
    : mVersion(other.mVersion),
      mOrigin(other.mOrigin),
      mName(other.mName),
      mInformation(other.mInformation),
      mUri(other.mUri),
      mEmails(other.mEmails),
      mPhones(other.mPhones),
      mConnection(other.mConnection),
      mBandwidths(other.mBandwidths),
      mTimes(other.mTimes),
      mTimeZones(other.mTimeZones),
      mKey(other.mKey),
      mAttributes(other.mAttributes),
      mMedia(other.mMedia) {
  // The copied media hold snapshots of the other session and no link to this one. Without this
  // call, later changes to this session's connection or direction would not reach them.
  rebind();
}

SdpContents::Session& SdpContents::Session::operator=(const Session& other) {
  if (this != &other) {
    mVersion = other.mVersion;
    mOrigin = other.mOrigin;
    mName = other.mName;
    mInformation = other.mInformation;
    mUri = other.mUri;
    mEmails = other.mEmails;
    mPhones = other.mPhones;
    mConnection = other.mConnection;
    mBandwidths = other.mBandwidths;
    mTimes = other.mTimes;
    mTimeZones = other.mTimeZones;
    mKey = other.mKey;
    mAttributes = other.mAttributes;
    mMedia.clear();
    // Each element goes through Medium's copy constructor, which saves the other session's values;
    // rebind() then discards them in favour of this session's.
    for (const auto& m : other.mMedia) mMedia.push_back(m);
    rebind();
  }
  return *this;
}

void SdpContents::Session::rebind() {
  for (auto& m : mMedia) {
    m.mSession = this;
    m.mDetachedSessionConnection.reset();
    m.mDetachedSessionDirection.reset();
  }
}

void SdpContents::Session::addMedium(const Medium& medium) {
  // Stores a copy, so later changes to the caller's medium have no effect here. A snapshot it
  // brought along is dropped, and this session's connection and direction apply from now on.
  mMedia.push_back(medium);
  auto& m = mMedia.back();
  m.mSession = this;
  m.mDetachedSessionConnection.reset();
  m.mDetachedSessionDirection.reset();
}

std::optional<SdpContents::Direction> SdpContents::Session::direction() const { return directionOf(mAttributes); }

void SdpContents::Session::encode(std::string& out) const {
  SdpWriter writer(out);
  encodeTo(writer);
}

template <class Out>
void SdpContents::Session::encodeTo(Out& out) const {
  out += "v="sv;
  appendNumber(out, int64_t{mVersion});
  out += "\r\n"sv;
  out += "o="sv;
  // SDP does not allow an empty user name in the o= line, so "-" stands in for it, and likewise
  // for the session name below.
  out += mOrigin.user().empty() ? std::string_view("-") : std::string_view(mOrigin.user());
  out += ' ';
  appendNumber(out, mOrigin.getSessionId());
  out += ' ';
  appendNumber(out, mOrigin.getVersion());
  out += " IN "sv;
  out += addrTypeName(mOrigin.getAddressType());
  out += ' ';
  out += mOrigin.getAddress();
  out += "\r\n"sv;
  appendLine(out, 's', mName.empty() ? std::string_view("-") : std::string_view(mName));
  if (!mInformation.empty()) appendLine(out, 'i', mInformation);
  if (!mUri.empty()) appendLine(out, 'u', mUri);
  for (const auto& e : mEmails) appendLine(out, 'e', e);
  for (const auto& p : mPhones) appendLine(out, 'p', p);
  if (isConnection()) mConnection.encodeTo(out);
  for (const auto& b : mBandwidths) appendBandwidth(out, b);
  if (mTimes.empty()) {
    // A description needs at least one t= line; "0 0" means a session without start or end.
    appendLine(out, 't', "0 0");
  } else {
    for (const auto& t : mTimes) {
      out += "t="sv;
      appendNumber(out, t.start);
      out += ' ';
      appendNumber(out, t.stop);
      out += "\r\n"sv;
      // Repeat lines belong to the t= line before them, so they are written inside the loop.
      for (const auto& r : t.repeats) appendLine(out, 'r', r);
    }
  }
  for (const auto& z : mTimeZones) appendLine(out, 'z', z);
  if (!mKey.empty()) appendLine(out, 'k', mKey);
  mAttributes.encodeTo(out);
  // Media come last, because a line after an m= line is read as part of that medium.
  for (const auto& m : mMedia) m.encodeTo(out);
}

// ---- contents

SdpContents::SdpContents() : Contents(Mime("application", "sdp")) {}

Data SdpContents::getBodyData() const {
  Data out;
  out.reserve(1000);  // a usual offer fits; still a small allocation
  // The writer lives inside encode(), so the string is trimmed to its real length before it is
  // returned. It first stretches over the reserved capacity, and text that fits there causes no
  // further allocation.
  mSession.encode(out);
  return out;
}

}  // namespace sip
