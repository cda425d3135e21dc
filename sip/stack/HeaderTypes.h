#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "sip/stack/Data.h"
#include "sip/stack/InlineVector.h"
#include "sip/stack/MethodTypes.h"
#include "sip/stack/Parameters.h"
#include "sip/stack/Uri.h"

namespace sip {

class ParseBuffer;

// The value types of the typed headers other than NameAddr and Mime. Each has
// parse (from a cursor, stopping before a list ',' where the header is a list)
// and encode. Value types; no locking.
// Their default constructors have a body ({}): with none, or "= default", the
// parser's emplace_back() value-initialises, which zeroes the whole object
// before the members are set.

// "SIP/2.0/UDP host:port;branch=...;received=...;rport"
class Via {
 public:
  Via() {}
  Data& protocolName() { return mProtocolName; }
  const Data& protocolName() const { return mProtocolName; }
  Data& protocolVersion() { return mProtocolVersion; }
  const Data& protocolVersion() const { return mProtocolVersion; }
  Data& transport() { return mTransport; }
  const Data& transport() const { return mTransport; }
  Data& sentHost() { return mSentHost; }
  const Data& sentHost() const { return mSentHost; }
  int& sentPort() { return mSentPort; }
  int sentPort() const { return mSentPort; }

  ViaParameters& params() { return mParams; }
  const ViaParameters& params() const { return mParams; }
  bool exists(std::string_view name) const { return mParams.exists(name); }
  const Data& param(std::string_view name) const { return mParams.get(name); }
  Data& param(std::string_view name) { return mParams.param(name); }
  void remove(std::string_view name) { mParams.remove(name); }
  const Data& branch() const { return mParams.get(p_branch); }
  // The branch starts with the RFC 3261 magic cookie "z9hG4bK".
  bool hasRfc3261Branch() const;

  Data toString() const;
  void encode(std::string& out) const;
  void parse(ParseBuffer& pb);

 private:
  Data mProtocolName{std::string_view("SIP")};  // views: no strlen per Via
  Data mProtocolVersion{std::string_view("2.0")};
  Data mTransport{std::string_view("UDP")};
  Data mSentHost;
  int mSentPort = 0;
  ViaParameters mParams;
};

class CSeqCategory {
 public:
  CSeqCategory() {}
  uint32_t& sequence() { return mSequence; }
  uint32_t sequence() const { return mSequence; }
  MethodTypes& method() { return mMethod; }
  MethodTypes method() const { return mMethod; }
  // The method as written (also for UNKNOWN).
  Data& unknownMethodName() { return mMethodName; }
  const Data& unknownMethodName() const { return mMethodName; }
  const Data& methodName() const;
  void setMethod(MethodTypes m) { mMethod = m; mMethodName.clear(); }

  Data toString() const;
  void encode(std::string& out) const;
  void parse(ParseBuffer& pb);

 private:
  uint32_t mSequence = 0;
  MethodTypes mMethod = MethodTypes::UNKNOWN;
  Data mMethodName;
};

class CallId {
 public:
  CallId() {}
  explicit CallId(std::string_view v) : mValue(v) {}
  Data& value() { return mValue; }
  const Data& value() const { return mValue; }
  Data toString() const { return mValue; }
  void encode(std::string& out) const { out += mValue; }
  void parse(ParseBuffer& pb);

 private:
  Data mValue;
};

// A token with optional parameters: Supported, Allow, Require, Event, ...
// List entries seldom have parameters: they are kept apart, made on first
// use, so that a token is a string and a pointer (lists of them are long).
class Token {
 public:
  Token() {}
  explicit Token(std::string_view v) : mValue(v) {}
  Token(const Token& other)
      : mValue(other.mValue), mParams(other.mParams ? std::make_unique<Parameters>(*other.mParams) : nullptr) {}
  Token& operator=(const Token& other) {
    if (this != &other) {
      Token copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Token(Token&&) noexcept = default;
  Token& operator=(Token&&) noexcept = default;
  ~Token() = default;

  Data& value() { return mValue; }
  const Data& value() const { return mValue; }
  Parameters& params() {
    if (!mParams) mParams = std::make_unique<Parameters>();
    return *mParams;
  }
  const Parameters& params() const { return mParams ? *mParams : emptyParams(); }
  bool exists(std::string_view name) const { return mParams && mParams->exists(name); }
  const Data& param(std::string_view name) const { return mParams ? mParams->get(name) : Data::Empty; }
  Data& param(std::string_view name) { return params().param(name); }
  Data toString() const;
  void encode(std::string& out) const;
  void parse(ParseBuffer& pb);

 private:
  static const Parameters& emptyParams();

  Data mValue;
  std::unique_ptr<Parameters> mParams;  // null while there are none
};

// A header value kept as text: User-Agent, Subject, Server and every extension header.
class StringCategory {
 public:
  StringCategory() {}
  explicit StringCategory(std::string_view v) : mValue(v) {}
  Data& value() { return mValue; }
  const Data& value() const { return mValue; }
  Data toString() const { return mValue; }
  void encode(std::string& out) const { out += mValue; }
  void parse(ParseBuffer& pb);

 private:
  Data mValue;
};

// A decimal value: Content-Length, Max-Forwards, Expires, Min-Expires, Retry-After.
class UInt32Category {
 public:
  UInt32Category() = default;
  explicit UInt32Category(uint32_t v) : mValue(v) {}
  uint32_t& value() { return mValue; }
  uint32_t value() const { return mValue; }
  Data toString() const { return Data::from(uint64_t{mValue}); }
  void encode(std::string& out) const;
  void parse(ParseBuffer& pb);

 private:
  uint32_t mValue = 0;
};

// Challenge or credentials (RFC 2617): "Digest realm="x", nonce="y", ...".
// The parameters are views into one copy of their text, so that a challenge
// costs a block rather than one for its list and one per long value (a
// realm, a nonce). set() adds to that text: a view taken before is then
// no longer valid.
class Auth {
 public:
  Auth() {}
  Data& scheme() { return mScheme; }
  const Data& scheme() const { return mScheme; }
  bool exists(std::string_view name) const { return find(name) != nullptr; }
  // Unquoted; empty when absent.
  std::string_view param(std::string_view name) const {
    const Entry* e = find(name);
    return e ? at(e->valueAt, e->valueSize) : std::string_view();
  }
  // Replaces the value of a parameter already there, in its place.
  void set(std::string_view name, std::string_view value, bool quoted);
  size_t paramCount() const { return mEntries.size(); }
  Data toString() const;
  void encode(std::string& out) const;
  void parse(ParseBuffer& pb);

 private:
  struct Entry {
    uint32_t nameAt = 0;
    uint32_t valueAt = 0;
    uint32_t valueSize = 0;
    uint16_t nameSize = 0;  // a token within one header line
    bool quoted = false;
  };
  std::string_view at(uint32_t offset, uint32_t size) const { return std::string_view(mText.data() + offset, size); }
  const Entry* find(std::string_view name) const;
  Entry* find(std::string_view name) { return const_cast<Entry*>(std::as_const(*this).find(name)); }
  uint32_t append(std::string_view text);
  void put(uint32_t nameAt, uint16_t nameSize, uint32_t valueAt, uint32_t valueSize, bool quoted);

  Data mScheme;
  Data mText;
  // A challenge has up to six (realm, nonce, qop, algorithm, opaque, stale).
  InlineVector<Entry, 6> mEntries;
};

class RequestLine {
 public:
  RequestLine() = default;
  RequestLine(MethodTypes m, const Uri& uri) : mMethod(m), mUri(uri) {}
  MethodTypes& method() { return mMethod; }
  MethodTypes method() const { return mMethod; }
  Data& unknownMethodName() { return mMethodName; }
  const Data& unknownMethodName() const { return mMethodName; }
  const Data& methodName() const;
  Uri& uri() { return mUri; }
  const Uri& uri() const { return mUri; }
  Data& sipVersion() { return mVersion; }
  const Data& sipVersion() const { return mVersion; }
  void encode(std::string& out) const;

 private:
  MethodTypes mMethod = MethodTypes::UNKNOWN;
  Data mMethodName;
  Uri mUri;
  Data mVersion{std::string_view("SIP/2.0")};
  friend class SipMessage;
};

class StatusLine {
 public:
  int& statusCode() { return mCode; }
  int statusCode() const { return mCode; }
  int& responseCode() { return mCode; }
  int responseCode() const { return mCode; }
  Data& reason() { return mReason; }
  const Data& reason() const { return mReason; }
  Data& sipVersion() { return mVersion; }
  const Data& sipVersion() const { return mVersion; }
  void encode(std::string& out) const;

 private:
  int mCode = 0;
  Data mReason;
  Data mVersion{std::string_view("SIP/2.0")};
};

std::ostream& operator<<(std::ostream& os, const Via& v);
std::ostream& operator<<(std::ostream& os, const CSeqCategory& v);
std::ostream& operator<<(std::ostream& os, const CallId& v);
std::ostream& operator<<(std::ostream& os, const Token& v);
std::ostream& operator<<(std::ostream& os, const StringCategory& v);
std::ostream& operator<<(std::ostream& os, const Auth& v);

}  // namespace sip
