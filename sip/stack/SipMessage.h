#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sip/stack/Contents.h"
#include "sip/stack/Data.h"
#include "sip/stack/Headers.h"
#include "sip/stack/MethodTypes.h"
#include "sip/stack/Tuple.h"

namespace sip {

// Why a message could not be parsed.
enum class ParseError {
  Empty = 1,
  TooLarge,          // the message exceeds ParseLimits::maxMessageBytes
  TooManyHeaders,
  HeaderTooLong,
  BadStartLine,
  BadVersion,
  BadHeader,         // a header line or a typed value is malformed
  DuplicateHeader,   // a single-valued header occurs twice
  MissingHeader,     // Via, From, To, Call-ID or CSeq absent
  MethodMismatch,    // CSeq method differs from the request method
  BadContentLength,
  BodyTruncated,     // fewer body bytes than Content-Length
  NulByte,
  IncompleteHeaders, // no empty line ends the header block
};
const std::error_category& parseErrorCategory();
std::error_code make_error_code(ParseError e);

struct ParseLimits {
  size_t maxMessageBytes = 256 * 1024;
  size_t maxHeaderCount = 256;
  size_t maxHeaderLineBytes = 16 * 1024;  // one header line, folded lines included
  size_t maxListEntries = 1024;           // comma-separated entries of all list headers
};

// One SIP request or response: start line, typed headers (see Headers.h),
// extension headers, body. A message that parse() accepted has a top Via,
// From, To, Call-ID and CSeq that parsed; every typed header it carries parsed
// too, so reading one never throws. Content-Length is written from the body.
// Value type (copy = deep copy); one thread at a time, const use included
// (the body is parsed into contents on first use), or const use from several
// once the const getContents() has been called.
class SipMessage {
 public:
  SipMessage();
  SipMessage(const SipMessage& other);
  SipMessage& operator=(const SipMessage& other);
  SipMessage(SipMessage&&) noexcept = default;
  SipMessage& operator=(SipMessage&&) noexcept = default;
  ~SipMessage();

  // From a few freed blocks each thread keeps: a message is too large for
  // glibc's per-thread cache, so each allocation took the arena's lock and
  // consolidated its fast bins. Any thread may free any message.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;
  // Off, every message comes from and goes back to the heap (for counting
  // what a call leaves there); blocks already kept stay kept. Any thread.
  static void reuseBlocks(bool on);

  // A whole message (headers and body). The body is the rest of `bytes`,
  // cut to Content-Length when that is shorter; a Content-Length beyond the
  // end is an error.
  static std::unique_ptr<SipMessage> parse(std::string_view bytes, std::error_code& ec,
                                           std::string* detail = nullptr,
                                           const ParseLimits& limits = ParseLimits());
  // Start line and headers only (up to the empty line or the end); the stream
  // framer adds the body with setBody.
  static std::unique_ptr<SipMessage> parseHeaders(std::string_view headerBlock, std::error_code& ec,
                                                  std::string* detail = nullptr,
                                                  const ParseLimits& limits = ParseLimits());
  // A datagram as received; nullptr (and a warning in the log) when malformed.
  static std::unique_ptr<SipMessage> make(const Data& datagram, bool isExternal = false);

  std::unique_ptr<SipMessage> clone() const { return std::make_unique<SipMessage>(*this); }

  bool isRequest() const { return mIsRequest; }
  bool isResponse() const { return !mIsRequest; }
  // The request's method, or for a response its CSeq method.
  MethodTypes method() const;
  // Status code of a response; 0 for a request.
  int statusCode() const { return mIsRequest ? 0 : mStatusLine.statusCode(); }

  RequestLine& header(const RequestLineTag&);
  const RequestLine& header(const RequestLineTag&) const { return mRequestLine; }
  StatusLine& header(const StatusLineTag&);
  const StatusLine& header(const StatusLineTag&) const { return mStatusLine; }

  // Single-valued headers: the value (added when absent). The const form gives
  // an empty value when absent: test with exists() first.
  template <class T, class S>
  T& header(const SingleHeader<T, S>& h) {
    auto& v = mFields.*(h.member);
    if (v.empty()) v.emplace_back();
    return v.front();
  }
  template <class T, class S>
  const T& header(const SingleHeader<T, S>& h) const {
    const auto& v = mFields.*(h.member);
    if (v.empty()) return emptyValue<T>();
    return v.front();
  }
  template <class T, class S>
  S& header(const MultiHeader<T, S>& h) { return mFields.*(h.member); }
  template <class T, class S>
  const S& header(const MultiHeader<T, S>& h) const { return mFields.*(h.member); }
  template <class T, class S>
  bool exists(const SingleHeader<T, S>& h) const { return !(mFields.*(h.member)).empty(); }
  template <class T, class S>
  bool exists(const MultiHeader<T, S>& h) const { return !(mFields.*(h.member)).empty(); }
  template <class T, class S>
  void remove(const SingleHeader<T, S>& h) { (mFields.*(h.member)).clear(); }
  template <class T, class S>
  void remove(const MultiHeader<T, S>& h) { (mFields.*(h.member)).clear(); }

  // Extension headers: all values of that name (case-insensitive), in order.
  // The non-const form adds an empty list under this exact name when absent.
  StringCategories& header(const ExtensionHeader& h);
  const StringCategories& header(const ExtensionHeader& h) const;
  bool exists(const ExtensionHeader& h) const;
  void remove(const ExtensionHeader& h);
  // Any header by name, typed or not: the first value as written on the wire
  // (typed values re-encoded); nullopt when absent.
  std::optional<Data> headerText(std::string_view name) const;

  // Body. getContents parses by Content-Type on first use and returns nullptr
  // when there is no body or an SDP body is malformed. Taking the non-const
  // contents makes them the source of the body on output.
  const Contents* getContents() const;
  Contents* getContents();
  void setContents(const Contents& contents);
  void setContents(std::unique_ptr<Contents> contents);
  // Raw body; keeps Content-Type as it is.
  void setBody(std::string_view body);
  const Data& getRawBody() const;

  // Transaction id (RFC 3261 17.1.3 / 17.2.3): the top Via branch when it has
  // the magic cookie, else a digest of the RFC 2543 matching fields.
  Data getTransactionId() const;
  // One line for logs: method or status, request URI, tid, CSeq.
  Data brief() const;

  void encode(std::string& out) const;
  Data toString() const;

  // Transport bookkeeping (set by transports, read by transactions).
  // The tuple is shared because received messages are cloned by the layers
  // above while the address never changes.
  void setSource(std::shared_ptr<const Tuple> source) { mSource = std::move(source); }
  const std::shared_ptr<const Tuple>& getSource() const { return mSource; }
  void setDestination(std::shared_ptr<const Tuple> dest) { mDestination = std::move(dest); }
  const std::shared_ptr<const Tuple>& getDestination() const { return mDestination; }
  bool isExternal() const { return mIsExternal; }
  void setExternal(bool external) { mIsExternal = external; }
  uint64_t getReceivedTimeMs() const { return mReceivedTimeMs; }
  void setReceivedTimeMs(uint64_t ms) { mReceivedTimeMs = ms; }

  // Make an empty message a request or a response (used by Helper).
  void makeRequest(MethodTypes method, const Uri& uri);
  void makeResponse(int code, std::string_view reason);

 private:
  struct Extension {
    Extension() {}  // not defaulted: see HeaderTypes.h
    // Built in place: constructing the strings is cheaper than assigning them.
    explicit Extension(std::string_view n) : name(n) {}
    Extension(std::string_view n, std::string_view firstValue) : name(n) { values.emplace_back(firstValue); }
    Data name;
    StringCategories values;
  };
  template <class T>
  static const T& emptyValue() {
    static const T kEmpty{};
    return kEmpty;
  }
  static std::unique_ptr<SipMessage> parseImpl(std::string_view bytes, bool withBody, std::error_code& ec,
                                               std::string* detail, const ParseLimits& limits);
  friend class MessageParser;

  bool mIsRequest = true;
  RequestLine mRequestLine;
  StatusLine mStatusLine;
  HeaderFields mFields;
  InlineVector<Extension, 4> mExtensions;  // a message seldom has more
  mutable Data mBody;
  mutable std::unique_ptr<Contents> mContents;
  mutable bool mContentsParsed = false;
  bool mContentsOwnBody = false;  // contents, not mBody, are written out
  std::shared_ptr<const Tuple> mSource;
  std::shared_ptr<const Tuple> mDestination;
  bool mIsExternal = false;
  uint64_t mReceivedTimeMs = 0;
  uint32_t mParsedHeaderBytes = 0;  // start line and headers as parsed; 0 when built
};

std::ostream& operator<<(std::ostream& os, const SipMessage& msg);

}  // namespace sip

template <>
struct std::is_error_code_enum<sip::ParseError> : std::true_type {};
