/*
 * Holds a media type as two strings and a parameter list, with parsing and encoding that turn it
 * from and into header text. The accessors hand out references to the members, so callers edit the
 * value in place.
 */
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "sip/stack/Data.h"
#include "sip/stack/Parameters.h"

namespace sip {

class ParseBuffer;

// A media type "type/subtype;params" (Content-Type, Accept). Type and subtype
// are kept as written; equality ignores case. Value type.
class Mime {
 public:
  Mime() {}  // not defaulted: see HeaderTypes.h
  Mime(std::string_view type, std::string_view subtype) : mType(type), mSubType(subtype) {}

  Data& type() { return mType; }
  const Data& type() const { return mType; }
  Data& subType() { return mSubType; }
  const Data& subType() const { return mSubType; }
  const Data& subtype() const { return mSubType; }
  Parameters& params() { return mParams; }
  const Parameters& params() const { return mParams; }
  bool exists(std::string_view name) const { return mParams.exists(name); }
  const Data& param(std::string_view name) const { return mParams.get(name); }
  // Unlike the const form, which returns an empty value for a missing name, this adds the
  // parameter. Use exists() first when only reading a non-const Mime.
  Data& param(std::string_view name) { return mParams.param(name); }

  // Looks at the type alone; a subtype or parameters without a type still count as empty.
  bool empty() const { return mType.empty(); }
  bool operator==(const Mime& other) const;
  bool operator!=(const Mime& other) const { return !(*this == other); }
  Data toString() const;
  void encode(std::string& out) const;
  void parse(ParseBuffer& pb);

 private:
  Data mType;
  Data mSubType;
  Parameters mParams;
};

std::ostream& operator<<(std::ostream& os, const Mime& mime);

}  // namespace sip
