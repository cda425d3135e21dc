// Responses reach the usage whose transaction they answer, whatever Call-ID
// the usages share: an INVITE sent with the registration's Call-ID (some
// peers' habit) rings, connects and is acknowledged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sip/dum/ClientRegistration.h"
#include "tests/sipdum/DumFixture.h"

namespace sip {
namespace {

using namespace dumtest;

// Logs each outcome with its status code, so a response that strays from the INVITE into the
// registration shows up as an extra event.
struct RegistrationRecorder : ClientRegistrationHandler {
  void onSuccess(ClientRegistrationHandle h, const SipMessage& m) override {
    handle = h;
    events.push_back("success " + std::to_string(m.statusCode()));
  }
  void onFailure(ClientRegistrationHandle, const SipMessage& m) override {
    events.push_back("failure " + std::to_string(m.statusCode()));
  }
  ClientRegistrationHandle handle;
  std::vector<std::string> events;
};

TEST(DumRouting, InviteSharingTheRegistrationsCallIdIsRoutedByItsTransaction) {
  Ua a("alice");
  RegistrationRecorder reg;
  a.dum.setClientRegistrationHandler(&reg);
  RawPeer peer;
  const std::string peerUri = "<sip:raw@127.0.0.1:" + std::to_string(peer.port) + ">";
  // Hides the fixture's function of the same name and pumps only this one layer. The condition is
  // tested once more at the end, so one met by the last process() still counts.
  auto pumpUntil = [&](const std::function<bool()>& pred) {
    auto deadline = SteadyClock::now() + std::chrono::seconds(5);
    while (!pred() && SteadyClock::now() < deadline) a.dum.process(5);
    return pred();
  };

  auto registerMsg = a.dum.makeRegistration(NameAddr(peerUri));
  // Copied now because the message is moved away by send().
  const Data callId = registerMsg->header(h_CallId).value();
  a.dum.send(std::move(registerMsg));
  auto request = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::REGISTER); });
  ASSERT_TRUE(request);
  auto registered = Helper::makeResponse(*request, 200);
  registered->header(h_Contacts) = request->header(h_Contacts);
  registered->header(h_Expires).value() = 3600;
  peer.reply(*registered);
  // The registration has to be alive before the INVITE goes out, so that two usages really share
  // the Call-ID.
  ASSERT_TRUE(pumpUntil([&] { return reg.handle.isValid(); }));

  auto offer = sdp(kOffer);
  auto invite = a.dum.makeInviteSession(NameAddr(peerUri), &offer);
  // Replaces the Call-ID the layer generated, after the session was made and before it is sent.
  invite->header(h_CallId).value() = callId;
  a.dum.send(std::move(invite));
  auto received = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::INVITE); });
  ASSERT_TRUE(received);
  ASSERT_EQ(received->header(h_CallId).value(), callId);
  // The 180 and the 200 carry the same To tag, so they belong to one dialog.
  peer.reply(*peer.answer(*received, 180, "callee"));
  ASSERT_TRUE(pumpUntil([&] { return a.rec.has("provisional"); }));
  peer.reply(*peer.answer(*received, 200, "callee"));
  ASSERT_TRUE(pumpUntil([&] { return a.rec.has("connectedClient") && a.rec.has("answer"); }));
  auto ack = peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::ACK); });
  ASSERT_TRUE(ack) << "the 2xx was never acknowledged";
  EXPECT_EQ(ack->header(h_CallId).value(), callId);
  // The tag can only have come from the peer's responses, so the ACK was built from the dialog
  // they set up.
  EXPECT_EQ(ack->header(h_To).param(p_tag), Data("callee"));

  // The INVITE's own 200, handed to the registration by Call-ID, would have added a second
  // "success 200".
  EXPECT_EQ(reg.events, std::vector<std::string>{"success 200"});
  EXPECT_TRUE(reg.handle->isRegistered());
  // Each usage still ends on its own.
  a.rec.session->end();
  ASSERT_TRUE(peer.next([](const SipMessage& m) { return isMethod(m, MethodTypes::BYE); }));
  // Ending the call must leave the registration in place although both had the same Call-ID.
  EXPECT_TRUE(reg.handle.isValid());
}

}  // namespace
}  // namespace sip
