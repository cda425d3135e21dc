#pragma once

#include "sip/dum/Handlers.h"

namespace korvane {

// Takes over the invite-session events of one call (by Call-ID) from the slot's
// SIP user agent: the conference operations place calls that have no call
// record and read their events here. The user agent calls the operation of
// the same name with the event's arguments; an interceptor removes its own
// entry (lock held) and deletes itself when its session ends.
class InviteSessionInterceptor : public sip::InviteSessionHandler {
 public:
  ~InviteSessionInterceptor() override = default;
};

}  // namespace korvane
