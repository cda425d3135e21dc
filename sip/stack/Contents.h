#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "sip/stack/Data.h"
#include "sip/stack/Mime.h"

namespace sip {

// A message body with its media type. Subclasses: SdpContents, PlainContents,
// OctetContents (any other type, kept as bytes). Value types; no locking.
class Contents {
 public:
  virtual ~Contents() = default;
  virtual std::unique_ptr<Contents> clone() const = 0;
  // The body as it goes on the wire.
  virtual Data getBodyData() const = 0;
  const Mime& getType() const { return mType; }
  Mime& type() { return mType; }

  // A body parsed by its type: application/sdp gives SdpContents (nullptr when
  // the SDP is malformed), text/plain PlainContents, anything else OctetContents.
  static std::unique_ptr<Contents> createFromBody(const Mime& type, std::string_view body);

 protected:
  explicit Contents(const Mime& type) : mType(type) {}
  Contents(const Contents&) = default;
  Contents& operator=(const Contents&) = default;

 private:
  Mime mType;
};

// text/plain
class PlainContents : public Contents {
 public:
  PlainContents() : Contents(Mime("text", "plain")) {}
  explicit PlainContents(std::string_view text) : Contents(Mime("text", "plain")), mText(text) {}
  PlainContents(std::string_view text, const Mime& type) : Contents(type), mText(text) {}
  std::unique_ptr<Contents> clone() const override { return std::make_unique<PlainContents>(*this); }
  Data getBodyData() const override { return mText; }
  Data& text() { return mText; }
  const Data& text() const { return mText; }

 private:
  Data mText;
};

// Any other body, kept byte for byte.
class OctetContents : public Contents {
 public:
  OctetContents(std::string_view bytes, const Mime& type) : Contents(type), mBytes(bytes) {}
  std::unique_ptr<Contents> clone() const override { return std::make_unique<OctetContents>(*this); }
  Data getBodyData() const override { return mBytes; }

 private:
  Data mBytes;
};

std::ostream& operator<<(std::ostream& os, const Contents& c);

}  // namespace sip
