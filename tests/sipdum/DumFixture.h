// Fixtures shared by the dialog-layer tests: a recording handler, a user
// agent (stack, stack thread, layer on 127.0.0.1), a scripted raw UDP peer
// with the steps it plays against one user agent, and a clock moved by hand.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/OutOfDialogReq.h"
#include "sip/dum/ServerSubscription.h"
#include "sip/stack/Helper.h"
#include "sip/stack/StackThread.h"

namespace sip::dumtest {

using SteadyClock = std::chrono::steady_clock;

inline const char* const kOffer =
    "v=0\r\no=a 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";
inline const char* const kAnswer =
    "v=0\r\no=b 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 5000 RTP/AVP 0\r\n";

inline SdpContents sdp(const char* text) {
  auto c = Contents::createFromBody(Mime("application", "sdp"), text);
  return *dynamic_cast<SdpContents*>(c.get());
}

// Records what the layer reports, on the test thread (the one calling process()).
struct Recorder : InviteSessionHandler, OutOfDialogHandler, ServerSubscriptionHandler, DialogSetHandler {
  std::vector<std::string> events;
  ClientInviteSessionHandle client;
  ServerInviteSessionHandle server;
  InviteSessionHandle session;
  ServerSubscriptionHandle sub;
  ServerOutOfDialogReqHandle ood;
  std::unique_ptr<SipMessage> lastMsg;
  InviteSessionHandler::TerminatedReason reason{};

  bool has(const std::string& e) const { return count(e) > 0; }
  long count(const std::string& e) const { return std::count(events.begin(), events.end(), e); }
  void note(const std::string& e, const SipMessage* m = nullptr) {
    events.push_back(e);
    if (m) lastMsg = m->clone();
  }
  void onNewSession(ClientInviteSessionHandle h, OfferAnswerType, const SipMessage& m) override {
    client = h;
    session = h;
    note("newClient", &m);
  }
  void onNewSession(ServerInviteSessionHandle h, OfferAnswerType, const SipMessage& m) override {
    server = h;
    session = h;
    note("newServer", &m);
  }
  void onFailure(ClientInviteSessionHandle, const SipMessage& m) override { note("failure", &m); }
  void onProvisional(ClientInviteSessionHandle, const SipMessage& m) override { note("provisional", &m); }
  void onConnected(ClientInviteSessionHandle h, const SipMessage& m) override {
    client = h;
    note("connectedClient", &m);
  }
  void onConnected(InviteSessionHandle, const SipMessage& m) override { note("connectedServer", &m); }
  void onTerminated(InviteSessionHandle, TerminatedReason r, const SipMessage*) override {
    reason = r;
    note("terminated");
  }
  void onForkDestroyed(ClientInviteSessionHandle) override { note("forkDestroyed"); }
  void onStaleCallTimeout(ClientInviteSessionHandle) override { note("staleCall"); }
  void onAnswer(InviteSessionHandle, const SipMessage& m, const SdpContents&) override { note("answer", &m); }
  void onOffer(InviteSessionHandle, const SipMessage& m, const SdpContents&) override { note("offer", &m); }
  void onOfferRequired(InviteSessionHandle, const SipMessage& m) override { note("offerRequired", &m); }
  void onOfferRejected(InviteSessionHandle, const SipMessage&) override { note("offerRejected"); }
  void onInfo(InviteSessionHandle, const SipMessage& m) override { note("info", &m); }
  void onInfoSuccess(InviteSessionHandle, const SipMessage&) override { note("infoSuccess"); }
  void onInfoFailure(InviteSessionHandle, const SipMessage&) override { note("infoFailure"); }
  void onRefer(InviteSessionHandle, ServerSubscriptionHandle s, const SipMessage& m) override {
    sub = s;
    note("refer", &m);
  }
  void onReferAccepted(InviteSessionHandle, ClientSubscriptionHandle, const SipMessage&) override { note("referAccepted"); }
  void onReferRejected(InviteSessionHandle, const SipMessage&) override { note("referRejected"); }
  void onAckNotReceived(InviteSessionHandle) override { note("ackNotReceived"); }
  // OutOfDialogHandler
  void onSuccess(ClientOutOfDialogReqHandle, const SipMessage& m) override { note("oodSuccess", &m); }
  void onFailure(ClientOutOfDialogReqHandle, const SipMessage& m) override { note("oodFailure", &m); }
  void onReceivedRequest(ServerOutOfDialogReqHandle h, const SipMessage& m) override {
    ood = h;
    note("oodRequest", &m);
  }
  // ServerSubscriptionHandler
  void onNewSubscription(ServerSubscriptionHandle s, const SipMessage& m) override {
    sub = s;
    note("newSubscription", &m);
  }
  void onTerminated(ServerSubscriptionHandle) override { note("subscriptionTerminated"); }
  // DialogSetHandler
  void onTrying(AppDialogSetHandle, const SipMessage&) override { note("trying"); }
};

// One user agent: a stack on 127.0.0.1 with its thread and a dialog layer.
struct Ua {
  explicit Ua(const char* user, Clock* clock = nullptr) : dum(stack, clock) {
    port = dum.addTransport(TransportType::UDP, 0, IpVersion::V4, "127.0.0.1")->port();
    dum.getMasterProfile()->setDefaultFrom(NameAddr(std::string("<sip:") + user + "@127.0.0.1>"));
    dum.getMasterProfile()->setUserAgent("velto-test");
    dum.setInviteSessionHandler(&rec);
    dum.setServerSubscriptionHandler(&rec);
    dum.setDialogSetHandler(&rec);
    dum.addOutOfDialogHandler(MethodTypes::OPTIONS, &rec);
    dum.addOutOfDialogHandler(MethodTypes::INFO, &rec);
    thread.run();
  }
  NameAddr aor(const char* user) const {
    return NameAddr(std::string("<sip:") + user + "@127.0.0.1:" + std::to_string(port) + ">");
  }
  SipStack stack;
  DialogUsageManager dum;
  StackThread thread{stack};  // stops first, so no stack callback reaches a dying layer
  Recorder rec;
  int port = 0;
};

// A scripted peer on a raw UDP socket.
struct RawPeer {
  RawPeer() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof(me));
    socklen_t len = sizeof(me);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
    port = ntohs(me.sin_port);
    timeval tv{0, 20000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~RawPeer() { ::close(fd); }
  // The next message matching pred within ms (the layer's stack thread runs meanwhile).
  std::unique_ptr<SipMessage> next(const std::function<bool(const SipMessage&)>& pred, int ms = 3000) {
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (SteadyClock::now() < deadline) {
      char buf[8192];
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      auto msg = SipMessage::make(Data(std::string_view(buf, static_cast<size_t>(n))));
      if (msg && pred(*msg)) {
        last = from;
        return msg;
      }
    }
    return nullptr;
  }
  void reply(const SipMessage& msg) {
    const std::string bytes = msg.toString();
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&last), sizeof(last));
  }
  std::unique_ptr<SipMessage> answer(const SipMessage& invite, int code, const char* tag) {
    auto r = Helper::makeResponse(invite, code);
    r->header(h_To).param(p_tag) = tag;
    r->header(h_Contacts).push_back(NameAddr("<sip:raw@127.0.0.1:" + std::to_string(port) + ">"));
    if (code == 200) r->setContents(sdp(kAnswer));
    return r;
  }
  int fd = -1;
  int port = 0;
  sockaddr_in last{};
};

inline bool isMethod(const SipMessage& m, MethodTypes method) { return m.isRequest() && m.method() == method; }

struct ManualClock : Clock {
  uint64_t nowUs() const override { return now.load() * 1000; }
  std::atomic<uint64_t> now{1000000};
};

inline const char* const kOtherOffer =
    "v=0\r\no=a 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4002 RTP/AVP 0\r\n";

// ---- steps of a raw peer against one user agent ----

// Sends msg from the raw peer's socket to the layer's port.
inline void sendFrom(RawPeer& peer, int toPort, const SipMessage& msg) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(toPort));
  const std::string bytes = msg.toString();
  ::sendto(peer.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// A request from the raw peer to ua, with the peer's Via and Contact.
inline std::unique_ptr<SipMessage> peerRequest(const RawPeer& peer, const Ua& ua, MethodTypes method) {
  const std::string me = "<sip:raw@127.0.0.1:" + std::to_string(peer.port) + ">";
  auto req = Helper::makeRequest(ua.aor("bob"), NameAddr(me), NameAddr(me), method);
  req->header(h_Vias).front().sentHost() = "127.0.0.1";
  req->header(h_Vias).front().sentPort() = peer.port;
  return req;
}

// Messages the layer sent to the peer until the answer to an OPTIONS sent
// now: the stack sends in order, so anything the layer sent before handling
// the OPTIONS arrives first. Null when the answer did not come in time.
inline std::unique_ptr<std::vector<std::unique_ptr<SipMessage>>> sentBefore(Ua& ua, RawPeer& peer) {
  auto options = peerRequest(peer, ua, MethodTypes::OPTIONS);
  const Data callId = options->header(h_CallId).value();
  sendFrom(peer, ua.port, *options);
  auto got = std::make_unique<std::vector<std::unique_ptr<SipMessage>>>();
  auto deadline = SteadyClock::now() + std::chrono::seconds(3);
  while (SteadyClock::now() < deadline) {
    ua.dum.process(0);
    char buf[8192];
    ssize_t n = ::recv(peer.fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n <= 0) {
      ua.dum.process(1);
      continue;
    }
    auto msg = SipMessage::make(Data(std::string_view(buf, static_cast<size_t>(n))));
    if (!msg) continue;
    if (msg->isResponse() && msg->header(h_CallId).value() == callId) return got;
    got->push_back(std::move(msg));
  }
  return nullptr;
}

// The next message from ua to peer matching pred, running ua's dialog thread
// meanwhile. ua: a Ua, or anything else with its dialog layer as `dum`.
template <class UserAgent>
std::unique_ptr<SipMessage> pumpNext(UserAgent& ua, RawPeer& peer, const std::function<bool(const SipMessage&)>& pred,
                                     int ms = 3000) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  while (SteadyClock::now() < deadline) {
    ua.dum.process(1);
    char buf[8192];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ssize_t n = ::recvfrom(peer.fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    auto msg = SipMessage::make(Data(std::string_view(buf, static_cast<size_t>(n))));
    if (msg && pred(*msg)) {
      peer.last = from;
      return msg;
    }
  }
  return nullptr;
}

template <class UserAgent>
bool pumpUntil(UserAgent& ua, const std::function<bool()>& pred, int ms = 3000) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (SteadyClock::now() > deadline) return false;
    ua.dum.process(2);
  }
  return true;
}

// Runs both layers until pred holds; false at the deadline.
inline bool pumpBothUntil(Ua& a, Ua& b, const std::function<bool()>& pred, int ms = 5000) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (SteadyClock::now() > deadline) return false;
    a.dum.process(2);
    b.dum.process(2);
  }
  return true;
}

// Gives ack the request line and dialog of the 2xx it acknowledges.
inline void ackTo(SipMessage& ack, const SipMessage& invite, const SipMessage& ok) {
  ack.header(h_RequestLine).uri() = ok.header(h_Contacts).front().uri();
  ack.header(h_From) = invite.header(h_From);
  ack.header(h_To) = ok.header(h_To);
  ack.header(h_CallId) = invite.header(h_CallId);
  ack.header(h_CSeq).sequence() = invite.header(h_CSeq).sequence();
  ack.header(h_CSeq).setMethod(MethodTypes::ACK);
}

// Requests of that method among what the layer sent before the barrier.
inline long countSent(Ua& ua, RawPeer& peer, MethodTypes method) {
  auto sent = sentBefore(ua, peer);
  if (!sent) return -1;
  return std::count_if(sent->begin(), sent->end(), [&](const auto& m) { return isMethod(*m, method); });
}

}  // namespace sip::dumtest
