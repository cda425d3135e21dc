#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "sip/stack/Data.h"
#include "sip/stack/HeaderTypes.h"
#include "sip/stack/InlineVector.h"
#include "sip/stack/Mime.h"
#include "sip/stack/NameAddr.h"

namespace sip {

// How a header occurs in a message:
//   Single  one value; a second occurrence makes the message malformed
//   Text    one value of free text; further lines are kept but not used
//   List    comma-separated values, also over several lines
//   Lines   one value per line (commas belong to the value)
enum class HeaderKind { Single, Text, List, Lines };

// The typed headers: enum name, access tag, wire name, compact form (0 for
// none), value type, kind. Output follows this order; unknown headers follow.
#define SIP_KNOWN_HEADERS(X)                                                           \
  X(Via, h_Vias, "Via", 'v', Via, List)                                                \
  X(Route, h_Routes, "Route", 0, NameAddr, List)                                       \
  X(RecordRoute, h_RecordRoutes, "Record-Route", 0, NameAddr, List)                    \
  X(MaxForwards, h_MaxForwards, "Max-Forwards", 0, UInt32Category, Single)             \
  X(From, h_From, "From", 'f', NameAddr, Single)                                       \
  X(To, h_To, "To", 't', NameAddr, Single)                                             \
  X(CallID, h_CallId, "Call-ID", 'i', CallId, Single)                                  \
  X(CSeq, h_CSeq, "CSeq", 0, CSeqCategory, Single)                                     \
  X(Contact, h_Contacts, "Contact", 'm', NameAddr, List)                               \
  X(Expires, h_Expires, "Expires", 0, UInt32Category, Single)                          \
  X(MinExpires, h_MinExpires, "Min-Expires", 0, UInt32Category, Single)                \
  X(ReferTo, h_ReferTo, "Refer-To", 'r', NameAddr, Single)                             \
  X(ReferredBy, h_ReferredBy, "Referred-By", 'b', NameAddr, Single)                    \
  X(Event, h_Event, "Event", 'o', Token, Single)                                       \
  X(SubscriptionState, h_SubscriptionState, "Subscription-State", 0, Token, Single)    \
  X(Supported, h_Supporteds, "Supported", 'k', Token, List)                            \
  X(Require, h_Requires, "Require", 0, Token, List)                                    \
  X(ProxyRequire, h_ProxyRequires, "Proxy-Require", 0, Token, List)                    \
  X(Unsupported, h_Unsupporteds, "Unsupported", 0, Token, List)                        \
  X(Allow, h_Allows, "Allow", 0, Token, List)                                          \
  X(AllowEvents, h_AllowEvents, "Allow-Events", 'u', Token, List)                      \
  X(Accept, h_Accepts, "Accept", 0, Mime, List)                                        \
  X(AcceptEncoding, h_AcceptEncodings, "Accept-Encoding", 0, Token, List)              \
  X(AcceptLanguage, h_AcceptLanguages, "Accept-Language", 0, Token, List)              \
  X(UserAgent, h_UserAgent, "User-Agent", 0, StringCategory, Text)                     \
  X(Server, h_Server, "Server", 0, StringCategory, Text)                               \
  X(Subject, h_Subject, "Subject", 's', StringCategory, Text)                          \
  X(WWWAuthenticate, h_WWWAuthenticates, "WWW-Authenticate", 0, Auth, Lines)           \
  X(ProxyAuthenticate, h_ProxyAuthenticates, "Proxy-Authenticate", 0, Auth, Lines)     \
  X(Authorization, h_Authorizations, "Authorization", 0, Auth, Lines)                  \
  X(ProxyAuthorization, h_ProxyAuthorizations, "Proxy-Authorization", 0, Auth, Lines)  \
  X(ContentType, h_ContentType, "Content-Type", 'c', Mime, Single)                     \
  X(ContentLength, h_ContentLength, "Content-Length", 'l', UInt32Category, Single)

enum class HeaderType {
#define SIP_HEADER_ENUM(e, tag, name, compact, type, kind) e,
  SIP_KNOWN_HEADERS(SIP_HEADER_ENUM)
#undef SIP_HEADER_ENUM
  Count
};

struct HeaderInfo {
  std::string_view name;
  char compact;
  HeaderKind kind;
};

const HeaderInfo& headerInfo(HeaderType type);
// Case-insensitive, compact forms included; HeaderType::Count for headers kept
// as text. The parser's form: a plain enum comes back in a register, where an
// optional went through memory and stalled the load that reads it back.
HeaderType findHeaderType(std::string_view name);
// The same, nullopt for headers kept as text.
inline std::optional<HeaderType> headerTypeByName(std::string_view name) {
  const HeaderType type = findHeaderType(name);
  if (type == HeaderType::Count) return std::nullopt;
  return type;
}

// The storage of a single-valued header: at most one value, kept in place
// (no allocation of its own), with the part of a vector's interface the
// parser and writer use.
template <class T>
class SingleSlot {
 public:
  bool empty() const { return !mValue.has_value(); }
  size_t size() const { return mValue ? 1 : 0; }
  T& front() { return *mValue; }
  const T& front() const { return *mValue; }
  T& back() { return *mValue; }
  const T& back() const { return *mValue; }
  T& emplace_back() { return mValue.emplace(); }
  void clear() { mValue.reset(); }
  void reserve(size_t) {}
  T* begin() { return mValue ? &*mValue : nullptr; }
  T* end() { return begin() + size(); }
  const T* begin() const { return mValue ? &*mValue : nullptr; }
  const T* end() const { return begin() + size(); }

 private:
  std::optional<T> mValue;
};

// A single-valued header that is large and seldom present (Refer-To,
// Referred-By): its value on the heap when set, so that every message, which
// holds a slot for each typed header, stays small. Same interface as SingleSlot.
template <class T>
class BoxedSlot {
 public:
  BoxedSlot() = default;
  BoxedSlot(const BoxedSlot& other) : mValue(other.mValue ? std::make_unique<T>(*other.mValue) : nullptr) {}
  BoxedSlot& operator=(const BoxedSlot& other) {
    if (this != &other) mValue = other.mValue ? std::make_unique<T>(*other.mValue) : nullptr;
    return *this;
  }
  BoxedSlot(BoxedSlot&&) noexcept = default;
  BoxedSlot& operator=(BoxedSlot&&) noexcept = default;

  bool empty() const { return !mValue; }
  size_t size() const { return mValue ? 1 : 0; }
  T& front() { return *mValue; }
  const T& front() const { return *mValue; }
  T& back() { return *mValue; }
  const T& back() const { return *mValue; }
  T& emplace_back() {
    mValue = std::make_unique<T>();
    return *mValue;
  }
  void clear() { mValue.reset(); }
  void reserve(size_t) {}
  T* begin() { return mValue.get(); }
  T* end() { return begin() + size(); }
  const T* begin() const { return mValue.get(); }
  const T* end() const { return begin() + size(); }

 private:
  std::unique_ptr<T> mValue;
};

// A text header: its first line, and any further ones kept for output.
template <class T>
using TextSlot = InlineVector<T, 1>;

template <HeaderType E, HeaderKind K, class T>
struct HeaderStorageFor {
  using Type = std::vector<T>;
};
template <HeaderType E, class T>
struct HeaderStorageFor<E, HeaderKind::Single, T> {
  using Type = SingleSlot<T>;
};
template <class T>
struct HeaderStorageFor<HeaderType::ReferTo, HeaderKind::Single, T> {
  using Type = BoxedSlot<T>;
};
template <class T>
struct HeaderStorageFor<HeaderType::ReferredBy, HeaderKind::Single, T> {
  using Type = BoxedSlot<T>;
};
template <HeaderType E, class T>
struct HeaderStorageFor<E, HeaderKind::Text, T> {
  using Type = TextSlot<T>;
};
// Nearly every message has one Via, and a request or its answer one Contact:
// those lists hold their first entry in place, a block less each.
template <class T>
struct HeaderStorageFor<HeaderType::Via, HeaderKind::List, T> {
  using Type = InlineVector<T, 1>;
};
template <class T>
struct HeaderStorageFor<HeaderType::Contact, HeaderKind::List, T> {
  using Type = InlineVector<T, 1>;
};
// A response's challenge comes once, if at all: in place. Credentials stay
// on the heap, as requests are built more often than received.
template <class T>
struct HeaderStorageFor<HeaderType::WWWAuthenticate, HeaderKind::Lines, T> {
  using Type = InlineVector<T, 1>;
};
template <class T>
struct HeaderStorageFor<HeaderType::ProxyAuthenticate, HeaderKind::Lines, T> {
  using Type = InlineVector<T, 1>;
};

// Storage of the typed headers of one message: a slot per single-valued
// header (on the heap for Refer-To and Referred-By), a vector per other header
// (the first Via, Contact and challenge in place).
struct HeaderFields {
#define SIP_HEADER_FIELD(e, tag, name, compact, type, kind) \
  HeaderStorageFor<HeaderType::e, HeaderKind::kind, type>::Type m##e;
  SIP_KNOWN_HEADERS(SIP_HEADER_FIELD)
#undef SIP_HEADER_FIELD
};

// Access tags: msg.header(h_From) gives the value, msg.header(h_Vias) the list.
template <class T, class Storage = std::vector<T>>
struct SingleHeader {
  using Type = T;
  HeaderType type;
  Storage HeaderFields::*member;
};
template <class T, class Storage = std::vector<T>>
struct MultiHeader {
  using Type = T;
  HeaderType type;
  Storage HeaderFields::*member;
};

template <HeaderType E, HeaderKind K, class T>
struct HeaderTagFor {
  using Tag = SingleHeader<T, typename HeaderStorageFor<E, K, T>::Type>;
};
template <HeaderType E, class T>
struct HeaderTagFor<E, HeaderKind::List, T> {
  using Tag = MultiHeader<T, typename HeaderStorageFor<E, HeaderKind::List, T>::Type>;
};
template <HeaderType E, class T>
struct HeaderTagFor<E, HeaderKind::Lines, T> {
  using Tag = MultiHeader<T, typename HeaderStorageFor<E, HeaderKind::Lines, T>::Type>;
};

#define SIP_HEADER_TAG(e, tag, name, compact, type, kind)                                          \
  inline constexpr HeaderTagFor<HeaderType::e, HeaderKind::kind, type>::Tag tag{HeaderType::e, \
                                                                                 &HeaderFields::m##e};
SIP_KNOWN_HEADERS(SIP_HEADER_TAG)
#undef SIP_HEADER_TAG

struct RequestLineTag {};
struct StatusLineTag {};
inline constexpr RequestLineTag h_RequestLine{};
inline constexpr StatusLineTag h_StatusLine{};

// A header the stack has no type for, such as "CQBM" or "P-SessionType". Read
// case-insensitively; a header added through it is written with this name.
class ExtensionHeader {
 public:
  explicit ExtensionHeader(std::string_view name) : mName(name) {}
  const Data& getName() const { return mName; }

 private:
  Data mName;
};

// The values of an extension header: usually one line, kept in place.
using StringCategories = InlineVector<StringCategory, 1>;

}  // namespace sip
