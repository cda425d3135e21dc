#pragma once

#include <functional>

#include "sip/dum/Handles.h"
#include "sip/stack/NameAddr.h"
#include "sip/stack/ZurTransport.h"

namespace sip {

class DialogUsageManager;

// The account side of the relay link's reconnect callback: when the account
// was registered, its registration is stopped and a fresh REGISTER for the
// address of record is sent. Install with
//   ZurTransport::zur_reconnect_callback = &ZurTransport::force_re_register;
//   ZurTransport::reconnect_data = &account;
// The callback runs on the stack thread; the dialog layer's operations are
// safe there. Must outlive the transport.
class ZurReRegistration : public ZurAccount {
 public:
  // current: the registration to stop (the engine's registration handler knows it).
  ZurReRegistration(DialogUsageManager& dum, NameAddr aor, std::function<ClientRegistrationHandle()> current)
      : mDum(dum), mAor(std::move(aor)), mCurrent(std::move(current)) {}

  bool isRegistered() override;
  void reRegister() override;

 private:
  DialogUsageManager& mDum;
  NameAddr mAor;
  std::function<ClientRegistrationHandle()> mCurrent;
};

}  // namespace sip
