#pragma once

#include <functional>
#include <memory>

#include "sip/dum/Handles.h"
#include "sip/stack/NameAddr.h"
#include "sip/stack/ZurTransport.h"

namespace sip {

class DialogUsageManager;

// The account side of the relay link's reconnect callback: when the account
// was registered, its registration is stopped and a fresh REGISTER for the
// address of record is sent. Install before the link is made (the link keeps
// what it was made with):
//   ZurTransport::zur_reconnect_callback = &ZurTransport::force_re_register;
//   ZurTransport::reconnect_data = &account;
// The callback runs on the stack thread under the stack's transport lock, so
// it only hands the work to the dialog thread (the layer's event queue);
// there it runs from process() without the layer's lock, like a handler.
// Must outlive the transport; destroyed, it lets queued work do nothing.
class ZurReRegistration : public ZurAccount {
 public:
  // current: the registration to stop (the engine's registration handler
  // knows it); reconnected: what else the account does once it registers
  // afresh (its dialogs' targets); both called on the dialog thread.
  ZurReRegistration(DialogUsageManager& dum, NameAddr aor, std::function<ClientRegistrationHandle()> current,
                    std::function<void()> reconnected = {})
      : mDum(dum), mAor(std::move(aor)), mCurrent(std::move(current)), mReconnected(std::move(reconnected)) {}

  void handOver(std::function<void()> work) override;
  bool isRegistered() override;
  void reRegister() override;
  // A registered account's registration handler hears that the binding is
  // lost (onConnectionLost); the reconnect's REGISTER follows.
  void linkLost() override;

 private:
  DialogUsageManager& mDum;
  NameAddr mAor;
  std::function<ClientRegistrationHandle()> mCurrent;
  std::function<void()> mReconnected;
  std::shared_ptr<int> mAlive = std::make_shared<int>(0);  // queued work holds it weakly
};

}  // namespace sip
