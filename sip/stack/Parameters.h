#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sip/stack/Data.h"
#include "sip/stack/InlineVector.h"

namespace sip {

class ParseBuffer;

// Names of the parameters the stack itself reads or writes.
inline constexpr std::string_view p_tag = "tag";
inline constexpr std::string_view p_branch = "branch";
inline constexpr std::string_view p_received = "received";
inline constexpr std::string_view p_rport = "rport";
inline constexpr std::string_view p_transport = "transport";
inline constexpr std::string_view p_lr = "lr";
inline constexpr std::string_view p_expires = "expires";
inline constexpr std::string_view p_q = "q";
inline constexpr std::string_view p_user = "user";
inline constexpr std::string_view p_maddr = "maddr";
inline constexpr std::string_view p_ttl = "ttl";
inline constexpr std::string_view p_method = "method";
inline constexpr std::string_view p_instance = "+sip.instance";

struct Parameter {
  Parameter() {}  // not defaulted: see HeaderTypes.h
  // Built in place: constructing the strings is cheaper than assigning them.
  Parameter(std::string_view n, std::string_view v, bool withValue, bool inQuotes)
      : name(n), value(v), hasValue(withValue), quoted(inQuotes) {}

  Data name;
  Data value;
  bool hasValue = false;
  bool quoted = false;  // written back with quotes
};

// An ordered parameter list (";name=value" on URIs and headers, "name=value, ..."
// in authentication headers), its first N entries in place. Names compare
// case-insensitively; insertion order is kept for output. Value type; no locking.
template <size_t N>
class BasicParameters {
 public:
  bool exists(std::string_view name) const { return find(name) != nullptr; }
  // The value, or empty when absent or value-less.
  const Data& get(std::string_view name) const;
  // The value for writing; adds the parameter (with a value) when absent.
  Data& param(std::string_view name);
  void set(std::string_view name, std::string_view value, bool quoted = false);
  void setFlag(std::string_view name);  // a parameter without value, such as ";lr"
  void remove(std::string_view name);
  void clear() { mList.clear(); }
  void reserve(size_t n) { mList.reserve(n); }
  bool empty() const { return mList.empty(); }
  size_t size() const { return mList.size(); }
  using List = InlineVector<Parameter, N>;
  const List& list() const { return mList; }
  const Parameter* find(std::string_view name) const;
  Parameter* find(std::string_view name);

  // Parses ";a=b;c" until a character in `stop` (one or two characters,
  // outside quotes) or the end; a
  // name given twice is an error.
  void parseSemicolonList(ParseBuffer& pb, std::string_view stop);
  void encodeSemicolonList(std::string& out) const;

 private:
  List mList;
};

// Most lists hold one entry (a tag, a transport): kept in place. Room for
// two made the header values larger and the parse slower, though rarer to allocate.
using Parameters = BasicParameters<1>;
// A Via's: the branch and rport of a request, received too once a server
// answers, without a block of their own.
using ViaParameters = BasicParameters<3>;
extern template class BasicParameters<1>;
extern template class BasicParameters<3>;

}  // namespace sip
