/*
 * Carries bytes between the sockets and the stack's state machine, with the parts that the
 * concrete transports share. Incoming data enters at deliver(), which parses it, corrects the top
 * Via of a request and hands over to deliverMessage(); a transport that parses for itself starts
 * at the latter. Outgoing bytes wait in mTxFifo, and a failed send returns as a TransportFailure
 * on the same fifo that carries received messages. Socket transports must set mFd, and the type of
 * mTuple, before calling bind().
 */
#include "sip/stack/Transport.h"

#define VELTO_SUBSYSTEM "SIP"
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Log.h"
#include "base/Timer.h"
#include "sip/stack/BadRequest.h"
#include "sip/stack/SipMessage.h"

namespace sip {

ReceivedMessage::ReceivedMessage(std::unique_ptr<SipMessage> m, const Tuple& src, const Tuple& on)
    : message(std::move(m)), source(src), receivedOn(on) {}
ReceivedMessage::~ReceivedMessage() = default;

Transport::Transport(Fifo<TransactionMessage>& stateMachineFifo, int port, IpVersion version,
                     const std::string& interfaceAddress)
    : mStateMachineFifo(stateMachineFifo),
      mTuple(interfaceAddress, port, version, TransportType::Unknown),
      mInterface(interfaceAddress) {
  // An empty interface address is valid and means any address of the version; text that does not
  // parse or belongs to the other family throws, such as "::1" with V4.
  if (!mTuple.isValid()) {
    throw Exception("bad interface address " + interfaceAddress, EINVAL);
  }
}

Transport::~Transport() = default;

void Transport::transmit(const Tuple& dest, std::string data, const std::string& tid) {
  mTxFifo.add(std::make_unique<SendData>(SendData{dest, std::move(data), tid}));
}

void Transport::fail(const std::string& tid, int err, std::string reason) {
  // Bytes queued without a transaction id, like the error answers from deliver(), have no
  // transaction to notify.
  if (!tid.empty()) {
    mStateMachineFifo.add(std::make_unique<TransportFailure>(tid, err, std::move(reason)));
  }
}

void Transport::error(int err) const {
  DebugLog(<< "socket error on " << mTuple << ": " << std::strerror(err));
}

bool Transport::basicCheck(const SipMessage& msg) {
  if (!msg.exists(h_Vias) || !msg.exists(h_CSeq) || !msg.exists(h_CallId) || !msg.exists(h_From) ||
      !msg.exists(h_To)) {
    return false;
  }
  if (msg.isRequest()) {
    const RequestLine& rl = msg.header(h_RequestLine);
    // An INVITE whose CSeq says ACK is rejected, but a method parsed as UNKNOWN passes whatever
    // its CSeq holds.
    if (rl.method() != msg.header(h_CSeq).method() && rl.method() != MethodTypes::UNKNOWN) {
      return false;
    }
  } else {
    int code = msg.statusCode();
    if (code < 100 || code > 699) return false;
  }
  return true;
}

void Transport::stampReceived(ReceivedMessage& msg) const {
  // One clock reading serves both the wrapper and the message inside, so the two times agree.
  msg.receivedMs = base::Timer::getMonotonicMs();
  msg.message->setReceivedTimeMs(msg.receivedMs);
}

void Transport::stampReceived(SipMessage& msg) const { msg.setReceivedTimeMs(base::Timer::getMonotonicMs()); }

bool Transport::deliver(std::string_view bytes, const Tuple& source) {
  if (bytes.size() > kMaxMessageBytes) {
    WarningLog(<< "refusing oversized message of " << bytes.size() << " bytes from " << source);
    return false;
  }
  std::error_code ec;
  std::string detail;
  auto msg = SipMessage::parse(bytes, ec, &detail);
  if (!msg) {
    // RFC 4475: a malformed Max-Forwards or Expires is treated as absent.
    std::string repaired = BadRequest::withoutIgnorableHeaders(bytes);
    // When nothing could be repaired, ec and detail keep the first parse's error for the answer
    // below.
    if (!repaired.empty()) {
      detail.clear();
      msg = SipMessage::parse(repaired, ec, &detail);
      if (msg) InfoLog(<< "ignoring a malformed Max-Forwards or Expires from " << source);
    }
  }
  if (!msg) {
    std::string answer = BadRequest::errorResponse(bytes, ec, detail);
    InfoLog(<< (answer.empty() ? "dropping" : "refusing") << " unparsable message from " << source << ": "
            << ec.message() << (detail.empty() ? "" : " (" + detail + ")"));
    // The empty transaction id means a failure to send this answer is not reported to the state
    // machine.
    if (!answer.empty()) transmit(source, std::move(answer), std::string());
    return false;
  }
  if (!basicCheck(*msg)) {
    InfoLog(<< "dropping message without the basic headers from " << source << ": " << msg->brief());
    return false;
  }
  if (msg->isRequest()) {
    // RFC 3261 18.2.1 and RFC 3581: note where the request really came from.
    Via& via = msg->header(h_Vias).front();
    std::string addr = source.presentationAddress();
    if (via.exists(p_rport)) {
      via.params().set(p_rport, std::to_string(source.getPort()));
      via.params().set(p_received, addr);
    } else if (via.sentHost() != addr) {
      via.params().set(p_received, addr);
    }
  }
  return deliverMessage(std::move(msg), source);
}

bool Transport::deliverMessage(std::unique_ptr<SipMessage> msg, const Tuple& source) {
  // Repeats the check for messages that did not come through deliver(); null is tested first
  // because basicCheck() takes a reference.
  if (!msg || !basicCheck(*msg)) {
    InfoLog(<< "dropping message without the basic headers from " << source);
    return false;
  }
  // Must precede the move into ReceivedMessage below, which leaves msg empty.
  msg->setSource(std::make_shared<const Tuple>(source));
  msg->setExternal(true);
  auto received = std::make_unique<ReceivedMessage>(std::move(msg), source, mTuple);
  stampReceived(*received);
  mStateMachineFifo.add(std::move(received));
  return true;
}

InternalTransport::~InternalTransport() {
  if (mFd >= 0) ::close(mFd);
}

int InternalTransport::socket(TransportType type, IpVersion version) {
  int domain = version == IpVersion::V4 ? AF_INET : AF_INET6;
  int kind = type == TransportType::UDP ? SOCK_DGRAM : SOCK_STREAM;
  int fd = ::socket(domain, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // errno is copied before the text is built, since later library calls may change it.
  if (fd < 0) {
    int err = errno;
    throw Exception(std::string("cannot create socket: ") + std::strerror(err), err);
  }
  // Keeps IPv4 traffic off the IPv6 socket, so that an IPv4 transport can bind the same port
  // beside it.
  if (version == IpVersion::V6) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  return fd;
}

void InternalTransport::bind() {
  if (::bind(mFd, &mTuple.getSockaddr(), mTuple.length()) != 0) {
    int err = errno;
    std::string text = "cannot bind " + mTuple.presentationFormat() + ": " + std::strerror(err);
    ::close(mFd);
    // Marks the descriptor as closed; the destructor still runs when a derived constructor throws,
    // and would close it a second time.
    mFd = -1;
    WarningLog(<< text);
    throw Exception(text, err);
  }
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  // With port 0 the kernel picks one, and this is where it becomes known. Only the port is copied,
  // so the configured address stays as given.
  if (::getsockname(mFd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    Tuple bound(reinterpret_cast<const sockaddr&>(local), mTuple.getType());
    mTuple.setPort(bound.getPort());
  }
}

}  // namespace sip
