/*
 * Records a dialog's identifiers, route set and remote target from the messages that created it,
 * as seen by the caller or the called side, and builds later requests from them. One of the init
 * methods must run before makeRequest, which also advances localCSeq and so changes the state.
 */
#include "sip/dum/DialogState.h"

#include "sip/stack/Helper.h"

namespace sip {

void DialogState::initAsUac(const SipMessage& request, const SipMessage& response) {
  callId = request.header(h_CallId).value();
  localTag = request.header(h_From).param(p_tag);
  remoteTag = response.header(h_To).param(p_tag);
  localNameAddr = request.header(h_From);
  localNameAddr.remove(p_tag);
  remoteNameAddr = request.header(h_To);
  remoteNameAddr.remove(p_tag);
  localCSeq = request.header(h_CSeq).sequence();
  // Each proxy puts its Record-Route in front, so a request through P1 then P2 lists P2, P1. The
  // caller reverses that to reach P1 first; the called side uses it as it stands.
  routeSet.assign(response.header(h_RecordRoutes).rbegin(), response.header(h_RecordRoutes).rend());
  if (request.exists(h_Contacts)) localContact = request.header(h_Contacts).front();
  // The fallback when the response has no usable Contact.
  remoteTarget = request.header(h_RequestLine).uri();
  updateTarget(response);
}

void DialogState::initAsUas(const SipMessage& request, const Data& ourTag) {
  callId = request.header(h_CallId).value();
  localTag = ourTag;
  remoteTag = request.header(h_From).param(p_tag);
  localNameAddr = request.header(h_To);
  localNameAddr.remove(p_tag);
  remoteNameAddr = request.header(h_From);
  remoteNameAddr.remove(p_tag);
  remoteCSeq = request.header(h_CSeq).sequence();
  // The first request we send other than ACK or CANCEL thus gets 1.
  localCSeq = 0;
  routeSet = request.header(h_RecordRoutes);
  remoteTarget = request.header(h_From).uri();
  updateTarget(request);
}

void DialogState::updateTarget(const SipMessage& msg) {
  // A Contact of "*" names no address, so the old target stays.
  if (msg.exists(h_Contacts) && !msg.header(h_Contacts).front().isAllContacts()) {
    remoteTarget = msg.header(h_Contacts).front().uri();
  }
}

std::unique_ptr<SipMessage> DialogState::makeRequest(MethodTypes method) {
  auto msg = std::make_unique<SipMessage>();
  Uri ruri = remoteTarget;
  std::vector<NameAddr> routes = routeSet;
  if (!routes.empty() && !routes.front().uri().exists(p_lr)) {
    // Strict router (RFC 3261 12.2.1.1): it goes in the request line.
    ruri = routes.front().uri();
    // With routes S, P and target T, the request line gets S and the routes become P, T, so the
    // target is still carried.
    routes.erase(routes.begin());
    routes.push_back(NameAddr(remoteTarget));
  }
  msg->makeRequest(method, ruri);
  msg->header(h_Vias).emplace_back();
  msg->header(h_Vias).front().params().set(p_branch, Helper::computeUniqueBranch());
  msg->header(h_Routes) = routes;
  msg->header(h_MaxForwards).value() = 70;
  msg->header(h_From) = localNameAddr;
  msg->header(h_From).param(p_tag) = localTag;
  msg->header(h_To) = remoteNameAddr;
  if (!remoteTag.empty()) msg->header(h_To).param(p_tag) = remoteTag;
  msg->header(h_CallId).value() = callId;
  // ACK and CANCEL belong to a request already sent and take its number: INVITE 5, ACK 5, then BYE
  // 6.
  if (method != MethodTypes::ACK && method != MethodTypes::CANCEL) ++localCSeq;
  msg->header(h_CSeq).sequence() = localCSeq;
  msg->header(h_CSeq).setMethod(method);
  if (method == MethodTypes::INVITE || method == MethodTypes::REFER || method == MethodTypes::NOTIFY ||
      method == MethodTypes::UPDATE) {
    msg->header(h_Contacts).push_back(localContact);
  }
  return msg;
}

}  // namespace sip
