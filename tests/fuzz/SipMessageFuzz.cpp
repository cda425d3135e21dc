// The SIP message parser and what reads a parsed message: nothing may crash,
// and whatever parses must write out text that parses again to the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "sip/stack/Helper.h"
#include "sip/stack/NameAddr.h"
#include "sip/stack/ParseBuffer.h"
#include "sip/stack/SdpContents.h"
#include "sip/stack/SipMessage.h"

namespace {
// Aborting is what makes the fuzzer report the input. Because this never returns, callers may
// dereference a failed parse's result right after the check.
[[noreturn]] void failWith(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}
}  // namespace

// The same bytes go to each parser in turn, whether or not an earlier one refused them, so one
// input can exercise them all.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::error_code ec;
  std::string detail;
  if (auto msg = sip::SipMessage::parse(in, ec, &detail)) {
    // The results are dropped: these calls run on the parsed message just to show up a crash.
    msg->getContents();
    msg->getTransactionId();
    msg->brief();
    // The comparison is with this first written text, not with the input, since writing may
    // normalise what was read.
    const sip::Data out = msg->toString();
    auto again = sip::SipMessage::parse(out, ec, &detail);
    if (!again) failWith("written message does not parse", detail + "\n" + out);
    if (again->toString() != out) failWith("written message changes when parsed again", out);
    auto copy = msg->clone();
    if (copy->toString() != out) failWith("copy differs", out);
    // Messages built from an accepted request are themselves acceptable.
    if (msg->isRequest()) {
      for (const auto& built : {sip::Helper::makeResponse(*msg, 180), sip::Helper::makeCancel(*msg)}) {
        const sip::Data text = built->toString();
        if (!sip::SipMessage::parse(text, ec, &detail)) failWith("built message does not parse", detail + "\n" + text);
      }
    }
  }
  // Runs even when the whole message was refused; either outcome is fine here.
  sip::SipMessage::parseHeaders(in, ec);

  std::string error;
  if (auto sdp = sip::SdpContents::parse(in, &error)) {
    const sip::Data out = sdp->getBodyData();
    auto again = sip::SdpContents::parse(out, &error);
    if (!again) failWith("written SDP does not parse", error + "\n" + out);
    if (again->getBodyData() != out) failWith("written SDP changes when parsed again", out);
    // Reads the media of the first parse, not of the reparsed copy.
    for (const auto& m : sdp->session().media()) {
      m.getConnections();
      m.direction();
      m.cryptos();
    }
  }

  // Inputs of 4096 bytes or more skip the address and URI parsers.
  if (size < 4096) {
    try {
      // Refusal arrives as a ParseBuffer::Exception, which is a normal outcome; another exception
      // type would escape and end the run.
      sip::NameAddr na(in);
      sip::NameAddr again(na.toString());
      if (again.toString() != na.toString()) failWith("written address changes", na.toString());
    } catch (const sip::ParseBuffer::Exception&) {
    }
    try {
      sip::Uri u(in);
      // Compares with the URI's own equality rather than by text.
      if (!(sip::Uri(u.toString()) == u)) failWith("written URI differs", u.toString());
    } catch (const sip::ParseBuffer::Exception&) {
    }
  }
  return 0;
}
