/*
 * Works out the Contact from the profile's GRUU or its override settings, then builds a request
 * around it. makeInitialRequest calls makeContact first because the helper takes the finished
 * Contact, and adds the proxy route, User-Agent and capabilities afterwards. Nothing is kept
 * between calls.
 */
#include "sip/dum/BaseCreator.h"

#define VELTO_SUBSYSTEM "DUM"
#include "base/Log.h"
#include "sip/dum/Profile.h"
#include "sip/stack/Helper.h"

namespace sip {

NameAddr BaseCreator::makeContact(const NameAddr& target, const NameAddr& from, MethodTypes method,
                                  const UserProfile& profile) {
  // The GRUU is looked up by the target's address of record, and when found it is returned as it
  // is: no override and no instance id is applied to it.
  const Data aor = target.uri().getAor();
  if (profile.hasGruu(aor)) {
    return profile.getGruu(aor);
  }
  NameAddr contact;
  if (method == MethodTypes::REGISTER && profile.hasOverrideRegisterHostAndPort()) {
    contact.uri() = profile.getOverrideRegisterHostAndPort();
    InfoLog(<< "register contact host/port: " << contact.uri());
    // Set after the URI, since assigning the whole URI replaces the user part too.
    contact.uri().user() = profile.hasOverrideRegisterUser() ? profile.getOverrideRegisterUser() : from.uri().user();
    InfoLog(<< "register contact user: " << contact.uri().user());
  } else {
    // A REGISTER without a register override takes this branch as well.
    if (profile.hasOverrideHostAndPort()) {
      contact.uri() = profile.getOverrideHostAndPort();
      InfoLog(<< "method override contact host/port: " << contact.uri());
    } else {
      contact.uri().scheme() = from.uri().scheme().empty() ? Data("sip") : from.uri().scheme();
    }
    contact.uri().user() = profile.hasOverrideUser() ? profile.getOverrideUser() : from.uri().user();
    InfoLog(<< "method contact host/port: " << contact.uri());
    InfoLog(<< "method contact user: " << contact.uri().user());
  }
  if (contact.uri().scheme().empty()) contact.uri().scheme() = "sip";
  if (!profile.getInstanceId().empty()) {
    contact.params().set(p_instance, profile.getInstanceId(), true);
  }
  return contact;
}

std::unique_ptr<SipMessage> BaseCreator::makeInitialRequest(const NameAddr& target, const NameAddr& from,
                                                            MethodTypes method, const UserProfile& profile,
                                                            const MasterProfile* master) {
  NameAddr contact = makeContact(target, from, method, profile);
  // Works on a copy, so that a tag left in the caller's From does not reach the new request.
  NameAddr fromNoTag = from;
  fromNoTag.remove(p_tag);
  auto msg = Helper::makeRequest(target, fromNoTag, contact, method);
  if (profile.hasOutboundProxy()) {
    NameAddr route(profile.getOutboundProxy());
    // The lr flag asks for loose routing, so the request line can keep the target.
    route.uri().params().setFlag(p_lr);
    msg->header(h_Routes).push_back(route);
  }
  if (profile.hasUserAgent()) {
    msg->header(h_UserAgent).value() = profile.getUserAgent();
  }
  if (master && method != MethodTypes::ACK && method != MethodTypes::CANCEL) {
    for (const auto& name : {"INVITE", "ACK", "CANCEL", "BYE", "OPTIONS", "INFO", "REFER", "NOTIFY", "MESSAGE"}) {
      if (master->isMethodSupported(getMethodType(name))) msg->header(h_Allows).emplace_back(name);
    }
    msg->header(h_Supporteds).emplace_back("replaces");
  }
  return msg;
}

}  // namespace sip
