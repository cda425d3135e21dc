/*
 * Builds and parses the tagged text commands exchanged with a media relay: allocate, set
 * destination, redirect and tear down, with their responses. A constructRequest() appends the
 * elements one by one, then finish() parses the text into a new object, so a built request passes
 * the same checks as a received one. Each parseBuffer() runs its base class first, which checks
 * the command and credential, and then takes its own elements. The zavcmd helpers return true on
 * success, while the parse and build steps return true on failure, so watch the sense of each
 * test.
 */
#include "engine/net/ZavCmdObject.h"

#define VELTO_SUBSYSTEM "NET"
#include "base/Log.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace korvane {

namespace {

constexpr size_t kErrSize = 256;

// A string_view need not end in a NUL, so the bytes are counted and the NUL added here. A text of
// 300 characters is cut to 255, which fits the 256-byte buffer callers must give.
void setErr(char* err, std::string_view text) {
  if (!err) return;
  size_t n = std::min(text.size(), kErrSize - 1);
  std::memcpy(err, text.data(), n);
  err[n] = '\0';
}

void clearErr(char* err) {
  if (err) err[0] = '\0';
}

// Logs and reports one parse failure.
bool fail(char* err, std::string_view text) {
  setErr(err, text);
  ErrLog(<< "parseBuffer(): " << text);
  return true;
}

// Requests and responses have distinct ids, AL2 against ALR2 for example. parseBuffer() compares
// the whole command element, so an object of one kind refuses the text of the other.
const char* idOf(ZavCmdObject::CmdType type) {
  switch (type) {
    case ZavCmdObject::CmdType::Alloc:
      return "AL2";
    case ZavCmdObject::CmdType::SetDest:
      return "SD2";
    case ZavCmdObject::CmdType::Redirect:
      return "RD2";
    case ZavCmdObject::CmdType::TearDown:
      return "TD2";
    case ZavCmdObject::CmdType::AllocResponse:
      return "ALR2";
    case ZavCmdObject::CmdType::SetDestResponse:
      return "SDR2";
    case ZavCmdObject::CmdType::RedirectResponse:
      return "RDR2";
    case ZavCmdObject::CmdType::TearDownResponse:
      return "TDR2";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

// Takes one element or fails with "invalid command. missing <what>.".
bool take(const std::string& text, const char* name, const char* what, std::string& value, char* err) {
  // Turns the sense round: findElement() is true when found, this is true on failure. An element
  // that is present but empty counts as found.
  if (zavcmd::findElement(text, name, value)) return false;
  return fail(err, std::string("invalid command. missing ") + what + ".");
}

// Tells two failures apart: for rtp, an absent element gives "missing transport rtp" and one that
// is not a port number gives "bad transport rtp". The port is left unchanged in both cases.
bool takePort(const std::string& text, const char* name, uint16_t& port, char* err) {
  std::string value;
  std::string what = std::string("transport ") + name;
  if (take(text, name, what.c_str(), value, err)) return true;
  if (!zavcmd::parsePort(value, port)) return fail(err, "invalid command. bad " + what + ".");
  DebugLog(<< "parseBuffer(): " << what << ": " << port);
  return false;
}

// The start of every request: command and credential, refused when a value
// holds a tag character. The error names the element, never the value.
bool beginRequest(std::string& text, ZavCmdObject::CmdType type, const std::string& userpass, char* err) {
  text.clear();
  // The command ids hold no tag characters, so a refusal here can only come from the credential,
  // which is why the message names userpass outright.
  if (!zavcmd::appendElement(text, "command", idOf(type)) || !zavcmd::appendElement(text, "userpass", userpass)) {
    setErr(err, "invalid value for userpass: '<' and '>' are not allowed");
    ErrLog(<< "constructRequest(): " << err);
    return true;
  }
  return false;
}

// Callers chain this with ||, so the first refused value ends the build and its message is the one
// left in err.
bool addValue(std::string& text, const char* name, const std::string& value, char* err) {
  if (zavcmd::appendElement(text, name, value)) return false;
  setErr(err, std::string("invalid value for ") + name + ": '<' and '>' are not allowed");
  ErrLog(<< "constructRequest(): " << err);
  return true;
}

// Parses the built text back into a new object; null when it does not parse.
template <typename T>
std::unique_ptr<T> finish(const std::string& text, char* err) {
  // buildText() reports failure as an empty text. Stopping here keeps its message in err, which
  // parseBuffer() would clear and replace with a less useful one.
  if (text.empty()) return nullptr;
  auto object = std::make_unique<T>();
  if (object->parseBuffer(text, err)) return nullptr;
  return object;
}

}  // namespace

namespace zavcmd {

// Finds the first element of that exact name and copies what stands between its tags, untrimmed:
// "<rtp>4000</rtp>" with the name "rtp" gives "4000". The order of elements does not matter.
// Without an opening tag, or a closing tag after it, value is left as it was.
bool findElement(std::string_view text, std::string_view name, std::string& value) {
  std::string open;
  open.append("<").append(name).append(">");
  std::string close;
  close.append("</").append(name).append(">");
  size_t start = text.find(open);
  if (start == std::string_view::npos) return false;
  start += open.size();
  size_t end = text.find(close, start);
  if (end == std::string_view::npos) return false;
  value.assign(text.substr(start, end - start));
  return true;
}

// Nothing is escaped, so a value with '<' or '>' is refused: it could close its own element early
// or read back as another one. The text is unchanged on refusal. The name is not checked and must
// be a plain word.
bool appendElement(std::string& text, std::string_view name, std::string_view value) {
  if (value.find_first_of("<>") != std::string_view::npos) return false;
  text.append("<").append(name).append(">").append(value).append("</").append(name).append(">");
  return true;
}

// Accepts decimal digits with blanks or tabs around them, from 0 to 65535, and sets port only on
// success. " 4000 " gives 4000 and "00080" gives 80; "70000", "+80", "80a" and the six-character
// "000080" are refused.
bool parsePort(std::string_view text, uint16_t& port) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  // With at most five characters the number stays below 100000, so it cannot overflow. The
  // comparison of end with the end of the text refuses trailing characters, since from_chars()
  // stops at the first non-digit without an error.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// Lets a caller learn the kind of a text before choosing the object to parse it with; empty when
// there is no complete command element.
std::string commandOf(std::string_view text) {
  std::string value;
  if (!findElement(text, "command", value)) return {};
  return value;
}

}  // namespace zavcmd

// Gives a response the id of the request it answers, so AllocResponse yields AL2 where
// cmdIdString() yields ALR2.
std::string ZavCmdObject::requestCmdIdString() const {
  switch (mCmdType) {
    case CmdType::Alloc:
    case CmdType::AllocResponse:
      return "AL2";
    case CmdType::SetDest:
    case CmdType::SetDestResponse:
      return "SD2";
    case CmdType::Redirect:
    case CmdType::RedirectResponse:
      return "RD2";
    case CmdType::TearDown:
    case CmdType::TearDownResponse:
      return "TD2";
  }
  ErrLog(<< "requestCmdIdString(): invalid command type");
  return {};
}

std::string ZavCmdObject::cmdIdString() const { return idOf(mCmdType); }

// Meant for log lines. The replacement has a fixed length, so "<userpass>bob:pw</userpass>"
// becomes "<userpass>XXXXXXXX</userpass>" and the length of the credential does not show either.
std::string ZavCmdObject::maskUserPassword(const std::string& text) {
  static const std::string open = "<userpass>";
  static const std::string close = "</userpass>";
  size_t start = text.find(open);
  if (start == std::string::npos) return text;
  start += open.size();
  size_t end = text.find(close, start);
  if (end == std::string::npos) return text;
  std::string masked = text;
  masked.replace(start, end - start, "XXXXXXXX");
  return masked;
}

bool ZavCmdObject::parseBuffer(const std::string& text, char* err) {
  clearErr(err);
  DebugLog(<< "parseBuffer(): [called] buff: " << maskUserPassword(text));
  const std::string id = idOf(mCmdType);
  // Matches the full element rather than the bare id, and wherever it stands in the text. The
  // expected id comes from mCmdType, so the type has to be set before parsing.
  if (text.find("<command>" + id + "</command>") == std::string::npos)
    return fail(err, "buffer does not match command type " + id);
  std::string credential;
  if (!zavcmd::findElement(text, "userpass", credential))
    return fail(err, "invalid command. missing username and password.");
  mCredential = std::move(credential);
  // The user name ends at the first colon: "bob:a:b" gives "bob". Without a colon, find() returns
  // npos and the whole credential becomes the name.
  mUserName = mCredential.substr(0, mCredential.find(':'));
  mBuffer = text;
  return false;
}

// Responses must carry the credential too, as the base parse demands it. The status code is kept
// as text and not judged: a reply that reports an error still parses, and the caller has to look
// at the code.
bool ZavCmdResponseObject::parseBuffer(const std::string& text, char* err) {
  if (ZavCmdObject::parseBuffer(text, err)) return true;
  if (take(text, "status_code", "status_code", mStatusCode, err)) return true;
  DebugLog(<< "parseBuffer(): status_code: " << mStatusCode);
  if (take(text, "status_message", "status_message", mStatusMessage, err)) return true;
  DebugLog(<< "parseBuffer(): status_message: " << mStatusMessage);
  return false;
}

bool ZavCmdAlloc::parseBuffer(const std::string& text, char* err) {
  if (ZavCmdObject::parseBuffer(text, err)) return true;
  if (take(text, "protocol", "transport protocol", mProtocol, err)) return true;
  DebugLog(<< "parseBuffer(): transport protocol: " << mProtocol);
  if (take(text, "relay_type", "transport relay_type", mRelayType, err)) return true;
  DebugLog(<< "parseBuffer(): transport relay_type: " << mRelayType);
  return false;
}

std::unique_ptr<ZavCmdAlloc> ZavCmdAlloc::constructRequest(const std::string& userpass, const std::string& protocol,
                                                           const std::string& relayType, char* err) {
  clearErr(err);
  DebugLog(<< "constructRequest(): [called] protocol: " << protocol);
  std::string text;
  // The || chain stops at the first refused value, leaving a partial text that is dropped with the
  // null return.
  if (beginRequest(text, CmdType::Alloc, userpass, err) || addValue(text, "relay_type", relayType, err) ||
      addValue(text, "protocol", protocol, err))
    return nullptr;
  // The line end closes the command on the wire; the parse in finish() looks for elements by name
  // and is not affected by it.
  text += "\n";
  return finish<ZavCmdAlloc>(text, err);
}

// The status is read before the relay's own elements, so it is already stored if one of those is
// missing. The id, protocol, type and both ports are required whatever the status says.
bool ZavCmdAllocResponse::parseBuffer(const std::string& text, char* err) {
  if (ZavCmdResponseObject::parseBuffer(text, err)) return true;
  if (take(text, "relay_id", "transport relay_id", mRelayId, err)) return true;
  DebugLog(<< "parseBuffer(): relay_id: " << mRelayId);
  if (take(text, "protocol", "transport protocol", mProtocol, err)) return true;
  DebugLog(<< "parseBuffer(): transport protocol: " << mProtocol);
  if (take(text, "relay_type", "transport relay_type", mRelayType, err)) return true;
  DebugLog(<< "parseBuffer(): transport relay_type: " << mRelayType);
  if (takePort(text, "rtp", mRtpPort, err)) return true;
  return takePort(text, "rtcp", mRtcpPort, err);
}

bool ZavCmdDestRequest::parseBuffer(const std::string& text, char* err) {
  if (ZavCmdObject::parseBuffer(text, err)) return true;
  if (take(text, "ipaddr", "transport ipaddr", mIpAddr, err)) return true;
  DebugLog(<< "parseBuffer(): transport ipaddr: " << mIpAddr);
  if (take(text, "relay_id", "transport relay_id", mRelayId, err)) return true;
  DebugLog(<< "parseBuffer(): transport relay_id: " << mRelayId);
  if (takePort(text, "rtp", mRtpPort, err)) return true;
  return takePort(text, "rtcp", mRtcpPort, err);
}

// Shared by set-destination and redirect requests, which differ only in their command id. A
// successful text ends in a line end and is thus never empty, which leaves the empty text free to
// mean failure.
std::string ZavCmdDestRequest::buildText(CmdType type, const std::string& userpass, const std::string& relayId,
                                         const std::string& ipaddr, uint16_t rtp, uint16_t rtcp, char* err) {
  clearErr(err);
  DebugLog(<< "constructRequest(): [called] relayId: " << relayId << " ipaddr: " << ipaddr << " rtp: " << rtp
           << " rtcp: " << rtcp);
  std::string text;
  if (beginRequest(text, type, userpass, err) || addValue(text, "relay_id", relayId, err) ||
      addValue(text, "ipaddr", ipaddr, err) || addValue(text, "rtp", std::to_string(rtp), err) ||
      addValue(text, "rtcp", std::to_string(rtcp), err))
    return {};
  return text + "\n";
}

std::unique_ptr<ZavCmdSetDest> ZavCmdSetDest::constructRequest(const std::string& userpass,
                                                               const std::string& relayId, const std::string& ipaddr,
                                                               uint16_t rtp, uint16_t rtcp, char* err) {
  // buildText() runs to its end before finish() starts, so both can use the same err: one of them
  // at most leaves a message there.
  return finish<ZavCmdSetDest>(buildText(CmdType::SetDest, userpass, relayId, ipaddr, rtp, rtcp, err), err);
}

std::unique_ptr<ZavCmdRedirect> ZavCmdRedirect::constructRequest(const std::string& userpass,
                                                                 const std::string& relayId, const std::string& ipaddr,
                                                                 uint16_t rtp, uint16_t rtcp, char* err) {
  return finish<ZavCmdRedirect>(buildText(CmdType::Redirect, userpass, relayId, ipaddr, rtp, rtcp, err), err);
}

bool ZavCmdTearDown::parseBuffer(const std::string& text, char* err) {
  if (ZavCmdObject::parseBuffer(text, err)) return true;
  if (take(text, "relay_id", "transport relay_id", mRelayId, err)) return true;
  DebugLog(<< "parseBuffer(): transport relay_id: " << mRelayId);
  return false;
}

std::unique_ptr<ZavCmdTearDown> ZavCmdTearDown::constructRequest(const std::string& userpass,
                                                                 const std::string& relayId, char* err) {
  clearErr(err);
  DebugLog(<< "constructRequest(): [called] relayId: " << relayId);
  std::string text;
  if (beginRequest(text, CmdType::TearDown, userpass, err) || addValue(text, "relay_id", relayId, err))
    return nullptr;
  text += "\n";
  return finish<ZavCmdTearDown>(text, err);
}

// For responses that bring back only a relay id besides the status, with no ports or protocol to
// take.
bool ZavCmdRelayIdResponse::parseBuffer(const std::string& text, char* err) {
  if (ZavCmdResponseObject::parseBuffer(text, err)) return true;
  if (take(text, "relay_id", "transport relay_id", mRelayId, err)) return true;
  DebugLog(<< "parseBuffer(): transport relay_id: " << mRelayId);
  return false;
}

}  // namespace korvane
