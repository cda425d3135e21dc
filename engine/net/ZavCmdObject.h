#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvane {

// The ZAV relay control messages: one request and one response text per
// command, each a run of "<name>value</name>" elements back to back. Requests
// are built with the classes' constructRequest, replies parsed with parseBuffer.
// No I/O here (ZavTransport carries the texts). Values are raw text: building a
// request refuses any value that holds '<' or '>', which would change the
// message. Objects are plain values with no lock: one thread at a time.
//
// Error convention: bool results are true on failure, with one line of text in
// the caller's 256-byte error buffer. The credential never reaches the log nor
// an error text.
class ZavCmdObject {
 public:
  enum class CmdType : int32_t {
    Alloc = 0,
    SetDest = 1,
    Redirect = 2,
    TearDown = 3,
    AllocResponse = 5,
    SetDestResponse = 6,
    RedirectResponse = 7,
    TearDownResponse = 8,
  };

  explicit ZavCmdObject(CmdType type) : mCmdType(type) {}
  virtual ~ZavCmdObject() = default;

  // Fills the object from text; fields found before a missing element keep their values.
  virtual bool parseBuffer(const std::string& text, char* err);
  virtual bool isRequest() const = 0;
  virtual bool isResponse() const = 0;

  CmdType cmdType() const { return mCmdType; }
  // "AL2", "SD2", "RD2" or "TD2" for a request and its response alike.
  std::string requestCmdIdString() const;
  // The id this object's text carries: the request id, or "ALR2", "SDR2"...
  std::string cmdIdString() const;
  const std::string& userName() const { return mUserName; }
  const std::string& credential() const { return mCredential; }
  // The whole text last parsed.
  const std::string& buffer() const { return mBuffer; }

  // text with the userpass element's value replaced by "XXXXXXXX"; unchanged
  // when either tag is missing.
  static std::string maskUserPassword(const std::string& text);

 protected:
  CmdType mCmdType;
  std::string mUserName;
  std::string mCredential;
  std::string mBuffer;
};

class ZavCmdRequestObject : public ZavCmdObject {
 public:
  using ZavCmdObject::ZavCmdObject;
  bool isRequest() const override { return true; }
  bool isResponse() const override { return false; }
};

class ZavCmdResponseObject : public ZavCmdObject {
 public:
  using ZavCmdObject::ZavCmdObject;
  bool parseBuffer(const std::string& text, char* err) override;
  bool isRequest() const override { return false; }
  bool isResponse() const override { return true; }
  const std::string& statusCode() const { return mStatusCode; }
  const std::string& statusMessage() const { return mStatusMessage; }
  bool isSuccess() const { return mStatusCode == "200"; }

 protected:
  std::string mStatusCode;
  std::string mStatusMessage;
};

// "AL2": allocate a relay.
class ZavCmdAlloc : public ZavCmdRequestObject {
 public:
  ZavCmdAlloc() : ZavCmdRequestObject(CmdType::Alloc) {}
  bool parseBuffer(const std::string& text, char* err) override;
  // protocol "UDP" or "TCP", relayType "RTP" or "FT". Null (and err) when a
  // value holds '<' or '>' or the built text does not parse back.
  static std::unique_ptr<ZavCmdAlloc> constructRequest(const std::string& userpass, const std::string& protocol,
                                                       const std::string& relayType, char* err);
  const std::string& relayType() const { return mRelayType; }
  const std::string& protocol() const { return mProtocol; }

 private:
  std::string mRelayType;
  std::string mProtocol;
};

// "ALR2": the allocated relay.
class ZavCmdAllocResponse : public ZavCmdResponseObject {
 public:
  ZavCmdAllocResponse() : ZavCmdResponseObject(CmdType::AllocResponse) {}
  bool parseBuffer(const std::string& text, char* err) override;
  std::string relayId() const { return mRelayId; }
  std::string relayType() const { return mRelayType; }
  std::string protocol() const { return mProtocol; }
  uint16_t rtpPort() const { return mRtpPort; }
  uint16_t rtcpPort() const { return mRtcpPort; }

 private:
  std::string mRelayId;
  std::string mRelayType;
  std::string mProtocol;
  uint16_t mRtpPort = 0;
  uint16_t mRtcpPort = 0;
};

// "SD2" and "RD2" share their elements.
class ZavCmdDestRequest : public ZavCmdRequestObject {
 public:
  using ZavCmdRequestObject::ZavCmdRequestObject;
  bool parseBuffer(const std::string& text, char* err) override;
  const std::string& relayId() const { return mRelayId; }
  const std::string& ipAddr() const { return mIpAddr; }
  uint16_t rtpPort() const { return mRtpPort; }
  uint16_t rtcpPort() const { return mRtcpPort; }

 protected:
  static std::string buildText(CmdType type, const std::string& userpass, const std::string& relayId,
                               const std::string& ipaddr, uint16_t rtp, uint16_t rtcp, char* err);

  std::string mRelayId;
  std::string mIpAddr;
  uint16_t mRtpPort = 0;
  uint16_t mRtcpPort = 0;
};

// "SD2": point the relay at the peer.
class ZavCmdSetDest : public ZavCmdDestRequest {
 public:
  ZavCmdSetDest() : ZavCmdDestRequest(CmdType::SetDest) {}
  static std::unique_ptr<ZavCmdSetDest> constructRequest(const std::string& userpass, const std::string& relayId,
                                                         const std::string& ipaddr, uint16_t rtp, uint16_t rtcp,
                                                         char* err);
};

// "RD2": point the relay at another destination.
class ZavCmdRedirect : public ZavCmdDestRequest {
 public:
  ZavCmdRedirect() : ZavCmdDestRequest(CmdType::Redirect) {}
  static std::unique_ptr<ZavCmdRedirect> constructRequest(const std::string& userpass, const std::string& relayId,
                                                          const std::string& ipaddr, uint16_t rtp, uint16_t rtcp,
                                                          char* err);
};

// "TD2": release the relay.
class ZavCmdTearDown : public ZavCmdRequestObject {
 public:
  ZavCmdTearDown() : ZavCmdRequestObject(CmdType::TearDown) {}
  bool parseBuffer(const std::string& text, char* err) override;
  static std::unique_ptr<ZavCmdTearDown> constructRequest(const std::string& userpass, const std::string& relayId,
                                                          char* err);
  const std::string& relayId() const { return mRelayId; }

 private:
  std::string mRelayId;
};

// "SDR2", "RDR2" and "TDR2": a status and the relay id.
class ZavCmdRelayIdResponse : public ZavCmdResponseObject {
 public:
  using ZavCmdResponseObject::ZavCmdResponseObject;
  bool parseBuffer(const std::string& text, char* err) override;
  virtual std::string relayId() const { return mRelayId; }

 private:
  std::string mRelayId;
};

class ZavCmdSetDestResponse : public ZavCmdRelayIdResponse {
 public:
  ZavCmdSetDestResponse() : ZavCmdRelayIdResponse(CmdType::SetDestResponse) {}
};

class ZavCmdRedirectResponse : public ZavCmdRelayIdResponse {
 public:
  ZavCmdRedirectResponse() : ZavCmdRelayIdResponse(CmdType::RedirectResponse) {}
};

class ZavCmdTearDownResponse : public ZavCmdRelayIdResponse {
 public:
  ZavCmdTearDownResponse() : ZavCmdRelayIdResponse(CmdType::TearDownResponse) {}
};

namespace zavcmd {

// Element helpers, shared with the testbed's relay server.
// The value of <name>...</name>: the first opening tag, then the first closing
// tag after it. False when either is missing.
bool findElement(std::string_view text, std::string_view name, std::string& value);
// "<name>value</name>"; false (nothing appended) when value holds '<' or '>'.
bool appendElement(std::string& text, std::string_view name, std::string_view value);
// Decimal port text, digits only (surrounding blanks allowed), 0 to 65535.
bool parsePort(std::string_view text, uint16_t& port);
// The command id a text carries ("AL2", "ALR2", ...), empty when none.
std::string commandOf(std::string_view text);

}  // namespace zavcmd

}  // namespace korvane
