// Dialog rules against a raw UDP peer on a fake clock: our 2xx retransmitted
// on the layer's clock until the ACK or 64*T1 (with onReadyToSend's edits),
// 491 glare retried after the random wait, 500 with Retry-After for
// out-of-order requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/sipdum/DumFixture.h"

namespace sip {
namespace {

using namespace dumtest;

using Reason = InviteSessionHandler::TerminatedReason;

// Notes every message offered to onReadyToSend and marks it.
struct ReadyRecorder : Recorder {
  // Each call appends one X-Ready value, so a message offered to the handler twice would carry
  // two. Requests are noted by method name and responses by status code, for example "BYE" or
  // "200".
  void onReadyToSend(InviteSessionHandle, SipMessage& msg) override {
    ready.push_back(msg.isRequest() ? std::string(getMethodName(msg.method())) : std::to_string(msg.statusCode()));
    msg.header(ExtensionHeader("X-Ready")).push_back(StringCategory("seen"));
  }
  std::vector<std::string> ready;
};

// Only a 200 whose method is INVITE counts, so a 200 to another request cannot be taken for the
// answer to the call.
bool isOk(const SipMessage& m) { return m.isResponse() && m.statusCode() == 200 && m.method() == MethodTypes::INVITE; }

// The peer is called once per case and the fake clock is then stepped through the schedule. One
// millisecond before each due time nothing may have left; at the due time exactly one 200 must
// leave, or none once the ACK is in.
TEST(Dum2xx, RetransmittedOnTheLayerClockUntilAckOrGiveUp) {
  // RFC 3261 13.3.1.4: T1, doubling up to T2; after 64*T1 the session ends with BYE.
  const std::vector<uint64_t> sends = {500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500};
  const uint64_t giveUp = 32000;
  struct Case {
    const char* name;
    int ackAfterSends;  // -1: never
  };
  for (const Case& c : {Case{"no ACK", -1}, Case{"ACK after two retransmissions", 2}}) {
    SCOPED_TRACE(c.name);
    // Declared before the agent, which keeps a pointer to it, so the clock is destroyed after the
    // agent.
    ManualClock clock;
    Ua b("bob", &clock);
    ReadyRecorder rec;
    // Takes the place of the agent's own recorder for session events, so everything below has to
    // look at rec and not at b.rec.
    b.dum.setInviteSessionHandler(&rec);
    // The fixture registers its recorder for OPTIONS, and that only stores the handle without
    // replying. sentBefore relies on an answer to its OPTIONS, so with that handler in place it
    // would run into its deadline and return null.
    b.dum.addOutOfDialogHandler(MethodTypes::OPTIONS, nullptr);  // answered by the layer
    RawPeer peer;
    auto invite = peerRequest(peer, b, MethodTypes::INVITE);
    invite->setContents(sdp(kOffer));
    sendFrom(peer, b.port, *invite);
    // Waits are bounded by real time, because the manual clock stands still until the test moves
    // it.
    auto deadline = SteadyClock::now() + std::chrono::seconds(3);
    while (!rec.has("offer") && SteadyClock::now() < deadline) b.dum.process(5);
    ASSERT_TRUE(rec.has("offer"));
    // The clock has not moved since the agent was created, so every due time below can be counted
    // exactly from this value.
    const uint64_t start = clock.now;
    rec.server->provideAnswer(sdp(kAnswer));
    rec.server->accept(200);
    auto first = sentBefore(b, peer);
    ASSERT_TRUE(first);
    // Other messages, such as provisional responses, may have left before the 200, so it is
    // searched for. It is kept because the ACK is later built from its Contact and To tag.
    std::unique_ptr<SipMessage> ok;
    for (auto& m : *first) {
      if (isOk(*m)) ok = std::move(m);
    }
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->exists(ExtensionHeader("X-Ready")));
    ASSERT_EQ(rec.ready, std::vector<std::string>{"200"});

    // Counts the retransmissions seen, without the first 200. With two before the ACK it reaches 2
    // at 1500 ms and stays there, so all later due times from 3500 ms on take the branch that
    // expects silence.
    int sent = 0;
    for (uint64_t at : sends) {
      SCOPED_TRACE("retransmission due at " + std::to_string(at) + " ms");
      // Both sides of the due time are probed: for the second retransmission, at 1499 ms nothing
      // may arrive and at 1500 ms one message must.
      clock.now = start + at - 1;
      auto early = sentBefore(b, peer);
      ASSERT_TRUE(early);
      EXPECT_TRUE(early->empty());
      clock.now = start + at;
      auto due = sentBefore(b, peer);
      ASSERT_TRUE(due);
      if (c.ackAfterSends >= 0 && sent == c.ackAfterSends) {
        EXPECT_TRUE(due->empty());  // the ACK stopped them
        continue;
      }
      ASSERT_EQ(due->size(), 1u);
      EXPECT_TRUE(isOk(*due->front()));
      // A second value would mean that the retransmission had gone through onReadyToSend again
      // instead of repeating the message already edited.
      EXPECT_EQ(due->front()->header(ExtensionHeader("X-Ready")).size(), 1u);  // as the handler left it
      // With -1 this never matches, so no ACK is sent in that case.
      if (++sent == c.ackAfterSends) {
        // peerRequest builds a request of its own; ackTo then overwrites the target, the tags, the
        // Call-ID and the CSeq so that it belongs to this call.
        auto ack = peerRequest(peer, b, MethodTypes::ACK);
        ackTo(*ack, *invite, *ok);
        sendFrom(peer, b.port, *ack);
        deadline = SteadyClock::now() + std::chrono::seconds(3);
        while (!rec.has("connectedServer") && SteadyClock::now() < deadline) b.dum.process(5);
        // The ACK must have been handled before the clock moves on, or the retransmission due next
        // could still leave.
        ASSERT_TRUE(rec.has("connectedServer"));
      }
    }
    // The last retransmission is at 31500 ms and the next would fall at 35500 ms, past the limit,
    // so nothing may leave between 31500 and 31999 ms.
    clock.now = start + giveUp - 1;
    auto beforeEnd = sentBefore(b, peer);
    ASSERT_TRUE(beforeEnd);
    EXPECT_TRUE(beforeEnd->empty());
    EXPECT_FALSE(rec.has("ackNotReceived"));
    clock.now = start + giveUp;
    auto atEnd = sentBefore(b, peer);
    ASSERT_TRUE(atEnd);
    if (c.ackAfterSends >= 0) {
      EXPECT_TRUE(atEnd->empty());
      EXPECT_FALSE(rec.has("ackNotReceived"));
      EXPECT_TRUE(rec.session->isConnected());
      continue;
    }
    ASSERT_EQ(atEnd->size(), 1u);
    EXPECT_TRUE(isMethod(*atEnd->front(), MethodTypes::BYE));
    EXPECT_TRUE(atEnd->front()->exists(ExtensionHeader("X-Ready")));
    EXPECT_TRUE(rec.has("ackNotReceived"));
    EXPECT_TRUE(rec.has("terminated"));
    EXPECT_EQ(rec.reason, Reason::Timeout);
    // The ten retransmissions add nothing to the list: the handler is offered the 200 once and the
    // BYE once.
    EXPECT_EQ(rec.ready, (std::vector<std::string>{"200", "BYE"}));
  }
}

// ---- in-dialog rules against a raw peer ----

// A call between our layer (on a fake clock) and the raw peer, connected.
struct RawCall {
  // weCall: our layer sends the INVITE (and owns the Call-ID).
  explicit RawCall(bool weCall) : caller(weCall) {
    ua.dum.addOutOfDialogHandler(MethodTypes::OPTIONS, nullptr);
    if (weCall) {
      auto offer = sdp(kOffer);
      ua.dum.send(ua.dum.makeInviteSession(NameAddr("<sip:raw@127.0.0.1:" + std::to_string(peer.port) + ">"), &offer));
      invite = pumpNext(ua, peer, [](const SipMessage& m) { return isMethod(m, MethodTypes::INVITE); });
      // Every early return leaves connected false, so a test has to assert it before using the
      // call.
      if (!invite) return;
      auto ok = peer.answer(*invite, 200, "peer");
      peer.reply(*ok);
      // As the caller our tag is in From; in the other branch it is taken from the To of our 200.
      ourTag = invite->header(h_From).param(p_tag);
      connected = pumpNext(ua, peer, [](const SipMessage& m) { return isMethod(m, MethodTypes::ACK); }) != nullptr;
      cseq = 1;
      return;
    }
    invite = peerRequest(peer, ua, MethodTypes::INVITE);
    // A fixed tag and number make the dialog predictable: later requests of the peer are numbered
    // from 2 up.
    invite->header(h_From).param(p_tag) = "peer";
    invite->header(h_CSeq).sequence() = 1;
    invite->setContents(sdp(kOffer));
    sendFrom(peer, ua.port, *invite);
    if (!pumpUntil(ua, [&] { return ua.rec.has("offer"); })) return;
    ua.rec.server->provideAnswer(sdp(kAnswer));
    ua.rec.server->accept(200);
    auto ok = pumpNext(ua, peer, [](const SipMessage& m) { return m.isResponse() && m.statusCode() == 200; });
    if (!ok) return;
    ourTag = ok->header(h_To).param(p_tag);
    ourContact = ok->header(h_Contacts).front().uri();
    // ourTag and ourContact must be set before this call. The ACK repeats the number of the INVITE
    // it belongs to, here 1.
    auto ack = inDialog(MethodTypes::ACK, 1);
    sendFrom(peer, ua.port, *ack);
    connected = pumpUntil(ua, [&] { return ua.rec.has("connectedServer"); });
    cseq = 1;
  }
  // A request of the peer inside the dialog (we were called).
  std::unique_ptr<SipMessage> inDialog(MethodTypes method, uint32_t number) {
    // Needs a call made with weCall false, since only that branch fills ourContact. The new
    // request keeps its own Via, while the fields that identify the dialog are copied from the
    // INVITE.
    auto req = peerRequest(peer, ua, method);
    req->header(h_RequestLine).uri() = ourContact;
    req->header(h_CallId) = invite->header(h_CallId);
    req->header(h_From) = invite->header(h_From);
    req->header(h_To) = invite->header(h_To);
    // The To copied from the INVITE has no tag yet, so the tag is added after the copy; without it
    // the request would not match the dialog.
    req->header(h_To).param(p_tag) = ourTag;
    req->header(h_CSeq).sequence() = number;
    req->header(h_CSeq).setMethod(method);
    return req;
  }
  // Comes before ua because ua is built with its address and has to be destroyed first.
  ManualClock clock;
  Ua ua{"bob", &clock};
  RawPeer peer;
  bool caller;
  std::unique_ptr<SipMessage> invite;
  Data ourTag;
  Uri ourContact;
  uint32_t cseq = 0;
  bool connected = false;
};

// RFC 3261 14.1: after 491 the owner of the Call-ID tries again in 2.1 to 4 s,
// the other side in 0 to 2 s; the handler sees only the final outcome.
TEST(DumGlare, ReInviteRefusedWith491IsSentAgainAfterTheRandomWait) {
  struct Case {
    const char* name;
    bool weCall;
    uint64_t notBeforeMs;
    uint64_t byMs;
  };
  for (const Case& c : {Case{"we own the Call-ID", true, 2100, 4000}, Case{"the peer owns it", false, 0, 2000}}) {
    SCOPED_TRACE(c.name);
    RawCall call(c.weCall);
    ASSERT_TRUE(call.connected);
    InviteSessionHandle session = call.ua.rec.session;
    ASSERT_TRUE(session.isValid());
    session->provideOffer(sdp(kOtherOffer));
    auto reInvite = pumpNext(call.ua, call.peer, [](const SipMessage& m) { return isMethod(m, MethodTypes::INVITE); });
    ASSERT_TRUE(reInvite);
    // Taken before the 491 goes out. As the clock stands still until the 491 is handled, the
    // random wait is counted from this value.
    const uint64_t start = call.clock.now;
    call.peer.reply(*Helper::makeResponse(*reInvite, 491));
    auto taken = sentBefore(call.ua, call.peer);  // the 491 is handled before the clock moves
    ASSERT_TRUE(taken);
    // With a lower bound of 0 the retry may already be among the messages in taken, so only the
    // side with a minimum wait is checked for silence, up to 2090 ms.
    if (c.notBeforeMs > 0) {
      EXPECT_TRUE(std::none_of(taken->begin(), taken->end(), [](const auto& m) { return isMethod(*m, MethodTypes::INVITE); }));
      call.clock.now = start + c.notBeforeMs - 10;
      // countSent returns -1 when the barrier is not answered, so comparing with 0 catches that
      // too.
      EXPECT_EQ(countSent(call.ua, call.peer, MethodTypes::INVITE), 0);
    }
    // At the upper bound any permitted random wait has run out, so the test need not know which
    // value was drawn.
    call.clock.now = start + c.byMs;
    std::unique_ptr<SipMessage> again;
    auto sent = sentBefore(call.ua, call.peer);
    ASSERT_TRUE(sent);
    // The retry is looked for in both batches, because a very short wait lets it leave before the
    // clock is moved.
    for (auto& m : *taken) {
      if (isMethod(*m, MethodTypes::INVITE)) again = std::move(m);
    }
    for (auto& m : *sent) {
      if (isMethod(*m, MethodTypes::INVITE)) again = std::move(m);
    }
    ASSERT_TRUE(again);
    // The retry is a new request in the dialog, so its number must grow, while the body has to be
    // the same offer.
    EXPECT_GT(again->header(h_CSeq).sequence(), reInvite->header(h_CSeq).sequence());
    EXPECT_EQ(again->getRawBody(), reInvite->getRawBody());
    EXPECT_FALSE(call.ua.rec.has("offerRejected"));
    auto ok = Helper::makeResponse(*again, 200);
    ok->header(h_Contacts).push_back(NameAddr("<sip:raw@127.0.0.1:" + std::to_string(call.peer.port) + ">"));
    ok->setContents(sdp(kAnswer));
    call.peer.reply(*ok);
    ASSERT_TRUE(pumpUntil(call.ua, [&] { return call.ua.rec.has("answer") && call.ua.rec.lastMsg->statusCode() == 200; }));
    EXPECT_TRUE(session->isConnected());
  }
}

// RFC 3261 12.2.2 and 14.2: requests below the dialog's last CSeq, and a
// re-INVITE while one is being answered, get 500 with Retry-After.
TEST(DumOutOfOrder, LowerCSeqInADialogGets500WithRetryAfter) {
  RawCall call(false);
  ASSERT_TRUE(call.connected);
  // Sends a request and returns its final answer. Matching method and number skips provisional
  // responses and late answers to earlier requests.
  auto answerTo = [&](MethodTypes method, uint32_t number) {
    sendFrom(call.peer, call.ua.port, *call.inDialog(method, number));
    return pumpNext(call.ua, call.peer, [&](const SipMessage& m) {
      return m.isResponse() && m.statusCode() >= 200 && m.method() == method && m.header(h_CSeq).sequence() == number;
    });
  };
  // Drops the offer of the first INVITE, so that the count at the end covers re-INVITEs only.
  call.ua.rec.events.clear();
  // The jump from 1 to 10 is allowed, as numbers only have to grow. It makes 10 the last number,
  // which leaves room for lower ones.
  sendFrom(call.peer, call.ua.port, *call.inDialog(MethodTypes::INFO, 10));
  ASSERT_TRUE(pumpUntil(call.ua, [&] { return call.ua.rec.has("info"); }));
  // This 200 also carries INFO and 10. It is read and discarded while the first case waits for
  // number 5, so the case that repeats 10 cannot mistake it for its own answer.
  call.ua.rec.session->acceptNIT(200);
  struct Case {
    const char* name;
    MethodTypes method;
    uint32_t cseq;
    int code;
  };
  // The order matters: number 11 is left unanswered on purpose, so 12 is refused although it is
  // higher than the last number.
  const Case cases[] = {
      {"INFO below the last", MethodTypes::INFO, 5, 500},
      {"re-INVITE below the last", MethodTypes::INVITE, 6, 500},
      {"INFO with the last number", MethodTypes::INFO, 10, 500},
      {"re-INVITE above", MethodTypes::INVITE, 11, 0},  // offered to the handler
      {"re-INVITE while that one waits for our answer", MethodTypes::INVITE, 12, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.code == 0) {
      auto reInvite = call.inDialog(c.method, c.cseq);
      reInvite->setContents(sdp(kOtherOffer));
      sendFrom(call.peer, call.ua.port, *reInvite);
      ASSERT_TRUE(pumpUntil(call.ua, [&] { return call.ua.rec.has("offer"); }));
      continue;
    }
    auto resp = answerTo(c.method, c.cseq);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->statusCode(), c.code);
    auto retryAfter = resp->headerText("Retry-After");
    ASSERT_TRUE(retryAfter);
    EXPECT_LE(retryAfter->convertInt(), 10);
  }
  // Only number 11 reached the handler; 6 and 12 were refused without being reported.
  EXPECT_EQ(call.ua.rec.count("offer"), 1);
  EXPECT_TRUE(call.ua.rec.session->isConnected());
}

// RFC 3261 13.2.2.4: a 2xx to our INVITE is ACKed, and the ACK leaves before
// the BYE, however the hang-up meets it: from another thread while the ACK
// waits in onReadyToSend, from a handler on the layer's thread, or before we
// answered the offer the 2xx brought (the ACK then goes without a body).
TEST(DumHangUp, AckOfTheTwoHundredPrecedesTheBye) {
  enum class When { OtherThreadAtAck, HandlerAtAck, BeforeAnsweringOffer };
  struct Case {
    const char* name;
    When when;
  };
  struct HangUp : Recorder {
    void onReadyToSend(InviteSessionHandle s, SipMessage& msg) override {
      // INVITE and BYE can pass through here as well, so only the first ACK triggers the hang-up.
      // The flag is set before end() is called, so a nested call returns at once.
      if (!msg.isRequest() || msg.method() != MethodTypes::ACK || ended) return;
      ended = true;
      if (when == When::OtherThreadAtAck) {
        // The join keeps the layer's thread inside the handler until end() has returned, so end()
        // must not wait for that thread or the test would hang.
        std::thread([s] { s->end(); }).join();
      } else if (when == When::HandlerAtAck) {
        s->end();
      }
    }
    void onOffer(InviteSessionHandle s, const SipMessage& m, const SdpContents& body) override {
      Recorder::onOffer(s, m, body);
      if (when == When::BeforeAnsweringOffer) s->end();
    }
    When when{};
    bool ended = false;
  };
  for (const Case& c : {Case{"end on another thread while the ACK is in onReadyToSend", When::OtherThreadAtAck},
                        Case{"end from the handler offered the ACK", When::HandlerAtAck},
                        Case{"end before answering the offer of the 2xx", When::BeforeAnsweringOffer}}) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 5; ++round) {
      Ua ua("alice");
      HangUp h;
      h.when = c.when;
      ua.dum.setInviteSessionHandler(&h);
      RawPeer peer;
      const NameAddr target("<sip:raw@127.0.0.1:" + std::to_string(peer.port) + ">");
      auto offer = sdp(kOffer);
      // Without an offer in the INVITE, the 200 has to bring one, which is what leads to onOffer.
      ua.dum.send(ua.dum.makeInviteSession(target, c.when == When::BeforeAnsweringOffer ? nullptr : &offer));
      auto invite = pumpNext(ua, peer, [](const SipMessage& m) { return isMethod(m, MethodTypes::INVITE); });
      ASSERT_TRUE(invite);
      auto ok = peer.answer(*invite, 200, "peer");
      // answer() has put an SDP answer into the 200; this replaces it with an offer.
      if (c.when == When::BeforeAnsweringOffer) ok->setContents(sdp(kOtherOffer));
      peer.reply(*ok);
      std::vector<std::string> order;
      // The predicate sees each message in order of arrival and notes ACK and BYE, but matches
      // only the BYE, so an ACK arriving first is recorded and passed over.
      auto bye = pumpNext(ua, peer, [&](const SipMessage& m) {
        if (isMethod(m, MethodTypes::ACK) || isMethod(m, MethodTypes::BYE)) order.push_back(getMethodName(m.method()));
        return isMethod(m, MethodTypes::BYE);
      });
      ASSERT_TRUE(bye);
      EXPECT_EQ(order, (std::vector<std::string>{"ACK", "BYE"}));
      // Checked before the peer answers the BYE: the handler hears of the end without waiting for
      // that response.
      EXPECT_TRUE(h.has("terminated"));
      peer.reply(*Helper::makeResponse(*bye, 200));
    }
  }
}

// Requests no handler may see: a Request-URI scheme we do not serve (416,
// RFC 3261 8.2.2.1), Contact: * outside REGISTER (400), an SDP the layer
// could not read (400: reported as an INVITE without offer, the handler would
// offer in its 200 against the peer's offer). In a dialog as outside one.
TEST(DumRequestChecks, MalformedRequestsAreAnsweredByTheLayer) {
  RawCall call(false);
  ASSERT_TRUE(call.connected);
  struct Case {
    const char* name;
    bool inDialog;
    std::function<void(SipMessage&)> spoil;
    int code;
    const char* reason;  // part of the reason phrase
  };
  // Sets the body as raw text, so it reaches the wire as written. The returned function keeps only
  // the pointer, so body must outlive it, as a string literal does.
  auto malformedSdp = [](const char* body) {
    return [body](SipMessage& m) {
      m.header(h_ContentType) = Mime("application", "sdp");
      m.setBody(body);
    };
  };
  // Each entry breaks one thing: the SDP bodies have the network type XX, a medium line without a
  // format, an octet of 999, or an IPv4 address declared as IP6.
  const Case cases[] = {
      {"unknown URI scheme", false, [](SipMessage& m) { m.header(h_RequestLine).uri() = Uri("foo:bob@127.0.0.1"); },
       416, ""},
      {"Contact: *", false, [](SipMessage& m) { m.header(h_Contacts).front().setAllContacts(); }, 400, "Contact"},
      {"SDP that does not parse", false,
       malformedSdp("v=0\r\no=a 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=XX IP4 127.0.0.1\r\nt=0 0\r\n"
                    "m=audio 4000 RTP/AVP 0\r\n"),
       400, "SDP"},
      {"SDP with a medium without formats", false,
       malformedSdp("v=0\r\no=a 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                    "m=audio 4000 RTP/AVP\r\n"),
       400, "formats"},
      {"SDP with an IPv4 address out of range", false,
       malformedSdp("v=0\r\no=a 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 999.1.1.1\r\nt=0 0\r\n"
                    "m=audio 4000 RTP/AVP 0\r\n"),
       400, "SDP"},
      {"re-INVITE with Contact: *", true, [](SipMessage& m) { m.header(h_Contacts).front().setAllContacts(); }, 400,
       "Contact"},
      {"re-INVITE with an SDP that does not parse", true,
       malformedSdp("v=0\r\no=a 1 3 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP6 127.0.0.1\r\nt=0 0\r\n"
                    "m=audio 4000 RTP/AVP 0\r\n"),
       400, "SDP"},
  };
  // The INVITE of the call used 1, so the re-INVITEs get 2 and 3. A number that did not grow would
  // be refused with 500 before it could prove anything about the 400.
  uint32_t cseq = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so any event found at the end was caused by this request.
    call.ua.rec.events.clear();
    std::unique_ptr<SipMessage> req;
    if (c.inDialog) {
      req = call.inDialog(MethodTypes::INVITE, ++cseq);
      req->header(h_Contacts).push_back(NameAddr("<sip:raw@127.0.0.1:" + std::to_string(call.peer.port) + ">"));
    } else {
      req = peerRequest(call.peer, call.ua, MethodTypes::INVITE);
      req->header(h_Contacts).push_back(NameAddr("<sip:raw@127.0.0.1:" + std::to_string(call.peer.port) + ">"));
      req->setContents(sdp(kOffer));
    }
    // Runs last, so the request is complete and valid except for the one thing the case changes.
    c.spoil(*req);
    const Data callId = req->header(h_CallId).value();
    sendFrom(call.peer, call.ua.port, *req);
    auto resp = pumpNext(call.ua, call.peer, [&](const SipMessage& m) {
      return m.isResponse() && m.header(h_CallId).value() == callId && m.statusCode() >= 200;
    });
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->statusCode(), c.code);
    EXPECT_NE(std::string_view(resp->header(h_StatusLine).reason()).find(c.reason), std::string_view::npos)
        << resp->header(h_StatusLine).reason();
    // The front element is read only when the expectation fails, that is when the list is not
    // empty.
    EXPECT_TRUE(call.ua.rec.events.empty()) << call.ua.rec.events.front();
  }
  // The refused re-INVITEs must leave the established call as it was.
  EXPECT_TRUE(call.ua.rec.session->isConnected());
}

}  // namespace
}  // namespace sip
