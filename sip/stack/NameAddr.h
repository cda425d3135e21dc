#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "sip/stack/Data.h"
#include "sip/stack/Parameters.h"
#include "sip/stack/Uri.h"

namespace sip {

class ParseBuffer;

// name-addr / addr-spec with header parameters: From, To, Contact, Route,
// Record-Route, Refer-To. Parameters keep insertion order. Value type.
class NameAddr {
 public:
  NameAddr() {}  // not defaulted: see HeaderTypes.h
  // Throws ParseBuffer::Exception on malformed text.
  explicit NameAddr(std::string_view text);
  explicit NameAddr(const Uri& uri) : mUri(uri) {}

  Data& displayName() { return mDisplayName; }
  const Data& displayName() const { return mDisplayName; }
  Uri& uri() { return mUri; }
  const Uri& uri() const { return mUri; }
  Parameters& params() { return mParams; }
  const Parameters& params() const { return mParams; }
  bool exists(std::string_view name) const { return mParams.exists(name); }
  const Data& param(std::string_view name) const { return mParams.get(name); }
  Data& param(std::string_view name) { return mParams.param(name); }
  void remove(std::string_view name) { mParams.remove(name); }

  // "Contact: *"
  bool isAllContacts() const { return mAllContacts; }
  void setAllContacts() { mAllContacts = true; }

  Data toString() const;
  void encode(std::string& out) const;
  // Parses one value; stops before a ',' that separates list entries.
  void parse(ParseBuffer& pb);

 private:
  Data mDisplayName;
  Uri mUri;
  Parameters mParams;
  bool mAllContacts = false;
};

std::ostream& operator<<(std::ostream& os, const NameAddr& na);

}  // namespace sip
