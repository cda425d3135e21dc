#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sip/stack/Contents.h"
#include "sip/stack/Data.h"
#include "sip/stack/InlineVector.h"

namespace sip {

// An SDP body (RFC 4566): session lines, media with codecs by payload type
// (rtpmap names, clock rates, fmtp), attributes including direction and
// crypto (RFC 4568). Value type; no locking. Parse errors are reported by
// SdpContents::parse; the rest never throws.
struct SdpLimits {
  size_t maxBytes = 64 * 1024;  // the text as read and as it would be written
  size_t maxLines = 2048;
  size_t maxMedia = 64;
};

class SdpContents : public Contents {
 public:
  enum class AddrType { IP4, IP6 };
  enum class Direction { SendRecv, SendOnly, RecvOnly, Inactive };

  // Ordered "a=" lines; a key may repeat.
  class AttributeHelper {
   public:
    bool exists(std::string_view key) const;
    std::vector<Data> getValues(std::string_view key) const;
    void addAttribute(std::string_view key, std::string_view value = {});
    void clearAttribute(std::string_view key);
    using List = InlineVector<std::pair<Data, Data>, 2>;
    const List& list() const { return mAttributes; }
    void encode(std::string& out) const;
    template <class Out>
    void encodeTo(Out& out) const;  // SdpContents.cpp only

   private:
    // A medium's usual one or two (a=rtcp, a direction) without a block.
    List mAttributes;
  };

  class Origin {
   public:
    Origin() = default;
    Origin(std::string_view user, uint64_t sessionId, uint64_t version, AddrType type, std::string_view address)
        : mUser(user), mSessionId(sessionId), mVersion(version), mAddrType(type), mAddress(address) {}
    Data& user() { return mUser; }
    const Data& user() const { return mUser; }
    uint64_t& getSessionId() { return mSessionId; }
    uint64_t getSessionId() const { return mSessionId; }
    uint64_t& getVersion() { return mVersion; }
    uint64_t getVersion() const { return mVersion; }
    AddrType getAddressType() const { return mAddrType; }
    const Data& getAddress() const { return mAddress; }
    void setAddress(std::string_view address, AddrType type = AddrType::IP4) { mAddress = address; mAddrType = type; }

   private:
    Data mUser{"-"};
    uint64_t mSessionId = 0;
    uint64_t mVersion = 0;
    AddrType mAddrType = AddrType::IP4;
    Data mAddress{"0.0.0.0"};
  };

  class Connection {
   public:
    Connection() = default;
    Connection(AddrType type, std::string_view address, unsigned ttl = 0) : mAddrType(type), mAddress(address), mTtl(ttl) {}
    AddrType getAddressType() const { return mAddrType; }
    const Data& getAddress() const { return mAddress; }
    unsigned ttl() const { return mTtl; }
    void setAddress(std::string_view address, AddrType type = AddrType::IP4) { mAddress = address; mAddrType = type; }
    bool empty() const { return mAddress.empty(); }
    void encode(std::string& out) const;
    template <class Out>
    void encodeTo(Out& out) const;  // SdpContents.cpp only

   private:
    AddrType mAddrType = AddrType::IP4;
    Data mAddress;
    unsigned mTtl = 0;
  };

  struct Bandwidth {
    Data modifier;
    uint64_t kbps = 0;
  };

  struct Time {
    uint64_t start = 0;
    uint64_t stop = 0;
    std::vector<Data> repeats;  // "r=" lines as written
  };

  // One payload format of a medium: "a=rtpmap:<pt> <name>/<rate>[/<encoding params>]"
  // plus "a=fmtp:<pt> <parameters>".
  class Codec {
   public:
    Codec() = default;
    Codec(std::string_view name, int payloadType, unsigned rate, std::string_view parameters = {},
          std::string_view encodingParameters = {})
        : mName(name), mPayloadType(payloadType), mRate(rate) {
      // Usually empty: left default rather than built from nothing.
      if (!parameters.empty()) mParameters = parameters;
      if (!encodingParameters.empty()) mEncodingParameters = encodingParameters;
    }
    const Data& getName() const { return mName; }
    unsigned getRate() const { return mRate; }
    int& payloadType() { return mPayloadType; }
    int payloadType() const { return mPayloadType; }
    Data& parameters() { return mParameters; }
    const Data& parameters() const { return mParameters; }
    Data& encodingParameters() { return mEncodingParameters; }
    const Data& encodingParameters() const { return mEncodingParameters; }
    // Name (ignoring case) and rate.
    bool operator==(const Codec& other) const;
    // The static RTP/AVP assignments (RFC 3551) used when no rtpmap is given.
    static const std::map<int, Codec>& getStaticCodecs();
    // Read from the static table because the medium gave no rtpmap for it;
    // written back the same way, without an rtpmap line.
    bool isImplicit() const { return mImplicit; }

   private:
    friend class SdpContents;
    Data mName;
    int mPayloadType = -1;
    unsigned mRate = 0;
    Data mParameters;
    Data mEncodingParameters;
    bool mImplicit = false;
  };

  // SDES key parameters of "a=crypto:<tag> <suite> inline:<key||salt>[|lifetime][|mki:len] [session params]".
  struct Crypto {
    unsigned tag = 0;
    Data suite;
    Data keySalt;  // Base64, as written
    Data lifetime;
    Data mki;
    std::vector<Data> sessionParams;
    static std::optional<Crypto> parse(std::string_view value);
    Data encode() const;
  };

  class Session;

  class Medium {
   public:
    Medium() = default;
    Medium(std::string_view name, unsigned long port, unsigned long multicast, std::string_view protocol)
        : mName(name), mPort(port), mMulticast(multicast), mProtocol(protocol) {}
    // A copy stands alone: it keeps the session's connection as it was.
    Medium(const Medium& other);
    Medium& operator=(const Medium& other);

    const Data& name() const { return mName; }
    unsigned long port() const { return mPort; }
    void setPort(unsigned long port) { mPort = port; }
    unsigned long multicast() const { return mMulticast; }
    const Data& protocol() const { return mProtocol; }
    // A usual medium's few formats and codecs are held in place.
    using Formats = InlineVector<Data, 4>;
    using Codecs = InlineVector<Codec, 4>;
    const Formats& getFormats() const { return mFormats; }
    void addFormat(std::string_view format);

    const Codecs& codecs() const { return mCodecs; }
    // Adds the payload type to the m= line and the codec's rtpmap/fmtp.
    void addCodec(const Codec& codec);
    void clearCodecs();
    const Codec* findCodec(int payloadType) const;

    Data& information() { return mInformation; }
    const Data& information() const { return mInformation; }
    // The medium's own c= lines followed by the session's.
    std::list<Connection> getConnections() const;
    const std::list<Connection>& getMediumConnections() const { return mConnections; }
    void addConnection(const Connection& c) { mConnections.push_back(c); }
    std::vector<Bandwidth>& bandwidths() { return mBandwidths; }
    const std::vector<Bandwidth>& bandwidths() const { return mBandwidths; }

    bool exists(std::string_view key) const;
    std::vector<Data> getValues(std::string_view key) const;
    void addAttribute(std::string_view key, std::string_view value = {});
    void clearAttribute(std::string_view key);
    const AttributeHelper& attributes() const { return mAttributes; }

    // The medium's direction attribute, else the session's, else sendrecv.
    Direction direction() const;
    void setDirection(Direction d);
    std::vector<Crypto> cryptos() const;

    void encode(std::string& out) const;
    template <class Out>
    void encodeTo(Out& out) const;  // SdpContents.cpp only

   private:
    friend class Session;
    friend class SdpContents;
    Data mName;
    unsigned long mPort = 0;
    unsigned long mMulticast = 1;
    Data mProtocol;
    Formats mFormats;  // four: a medium's list node stays within glibc's per-thread cache (1,032 bytes)
    Codecs mCodecs;
    Data mInformation;
    std::list<Connection> mConnections;
    std::vector<Bandwidth> mBandwidths;
    Data mKey;
    AttributeHelper mAttributes;
    const Session* mSession = nullptr;  // the owning session while inside one
    std::optional<Connection> mDetachedSessionConnection;
    std::optional<Direction> mDetachedSessionDirection;
  };

  class Session {
   public:
    Session() = default;
    Session(const Session& other);
    Session& operator=(const Session& other);

    int& version() { return mVersion; }
    int version() const { return mVersion; }
    Origin& origin() { return mOrigin; }
    const Origin& origin() const { return mOrigin; }
    Data& name() { return mName; }
    const Data& name() const { return mName; }
    Data& information() { return mInformation; }
    const Data& information() const { return mInformation; }
    Data& uri() { return mUri; }
    const Data& uri() const { return mUri; }
    std::vector<Data>& emails() { return mEmails; }
    std::vector<Data>& phones() { return mPhones; }
    Connection& connection() { return mConnection; }
    const Connection& connection() const { return mConnection; }
    bool isConnection() const { return !mConnection.empty(); }
    std::vector<Bandwidth>& bandwidths() { return mBandwidths; }
    using Times = InlineVector<Time, 1>;
    Times& getTimes() { return mTimes; }
    const Times& getTimes() const { return mTimes; }

    std::list<Medium>& media() { return mMedia; }
    const std::list<Medium>& media() const { return mMedia; }
    void addMedium(const Medium& medium);
    void clearMedium() { mMedia.clear(); }

    bool exists(std::string_view key) const { return mAttributes.exists(key); }
    std::vector<Data> getValues(std::string_view key) const { return mAttributes.getValues(key); }
    void addAttribute(std::string_view key, std::string_view value = {}) { mAttributes.addAttribute(key, value); }
    void clearAttribute(std::string_view key) { mAttributes.clearAttribute(key); }
    std::optional<Direction> direction() const;

    void encode(std::string& out) const;
    template <class Out>
    void encodeTo(Out& out) const;  // SdpContents.cpp only

   private:
    friend class SdpContents;
    void rebind();
    int mVersion = 0;
    Origin mOrigin;
    Data mName;
    Data mInformation;
    Data mUri;
    std::vector<Data> mEmails;
    std::vector<Data> mPhones;
    Connection mConnection;
    std::vector<Bandwidth> mBandwidths;
    Times mTimes;  // nearly always the one t= line
    std::vector<Data> mTimeZones;
    Data mKey;
    AttributeHelper mAttributes;
    std::list<Medium> mMedia;
  };

  using Limits = SdpLimits;

  SdpContents();
  SdpContents(const SdpContents& other) = default;
  SdpContents& operator=(const SdpContents& other) = default;

  // Parses an SDP body; nullptr and a reason in `error` when malformed.
  static std::unique_ptr<SdpContents> parse(std::string_view text, std::string* error = nullptr,
                                            const SdpLimits& limits = SdpLimits());
  // The same for a received body: the contents take its Content-Type as their
  // type, parameters included.
  static std::unique_ptr<SdpContents> parse(const Mime& type, std::string_view text, std::string* error = nullptr,
                                            const SdpLimits& limits = SdpLimits());

  Session& session() { return mSession; }
  const Session& session() const { return mSession; }

  std::unique_ptr<Contents> clone() const override { return std::make_unique<SdpContents>(*this); }
  Data getBodyData() const override;

 private:
  explicit SdpContents(const Mime& type) : Contents(type) {}
  Session mSession;
};

const char* toString(SdpContents::Direction d);

}  // namespace sip
