// The answering side both dialog-layer benchmarks run: every call is taken at
// once, the caller hangs up when connected, and the ends are counted.
#pragma once

#include "sip/dum/InviteSession.h"

namespace sip::dumbench {

inline const char* const kSdp =
    "v=0\r\no=b 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 5000 RTP/AVP 0\r\n";

inline SdpContents sdp() {
  auto c = Contents::createFromBody(Mime("application", "sdp"), kSdp);
  return *dynamic_cast<SdpContents*>(c.get());
}

struct Answerer : InviteSessionHandler {
  void onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents&) override {
    if (auto* s = dynamic_cast<ServerInviteSession*>(h.get()); s && !s->isConnected()) {
      s->provideAnswer(sdp());
      s->accept(200);
    }
  }
  void onConnected(ClientInviteSessionHandle h, const SipMessage&) override { h->end(); }
  void onFailure(ClientInviteSessionHandle, const SipMessage&) override { ++failed; }
  void onTerminated(InviteSessionHandle, TerminatedReason reason, const SipMessage*) override {
    ++ended;
    if (reason == TerminatedReason::Error || reason == TerminatedReason::Timeout) ++failed;
  }
  long ended = 0;
  long failed = 0;  // refused, errored or timed out
};

}  // namespace sip::dumbench
