/*
 * Restores an account's registration after its relay link was lost. handOver moves work to the
 * dialog thread, where the other methods ask mCurrent for the registration at the moment they need
 * it. An unset mCurrent counts as not registered.
 */
#include "sip/dum/ZurReRegistration.h"

#define VELTO_SUBSYSTEM "DUM"
#include "base/Log.h"
#include "sip/dum/ClientRegistration.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/Handlers.h"

namespace sip {

void ZurReRegistration::handOver(std::function<void()> work) {
  std::weak_ptr<int> alive = mAlive;
  // Queued without any lock but the queue's; run after the layer's lock is released.
  mDum.post([alive, work = std::move(work)](Posts& posts) {
    posts.push_back([alive, work] {
      // Checked when the work is about to run, not when it is queued, because the account may be
      // destroyed in between.
      if (alive.lock()) work();
    });
  });
}

bool ZurReRegistration::isRegistered() {
  ClientRegistrationHandle h = mCurrent ? mCurrent() : ClientRegistrationHandle();
  return h.isValid() && h->isRegistered();
}

void ZurReRegistration::reRegister() {
  ClientRegistrationHandle h = mCurrent ? mCurrent() : ClientRegistrationHandle();
  // The old registration is stopped before the new REGISTER goes out, so the two do not both keep
  // refreshing. Without a valid one, the REGISTER is still sent.
  if (h.isValid()) h->stopRegistering();
  auto msg = mDum.makeRegistration(mAor);
  InfoLog(<< "force_re_register: " << "send re-register request " << msg->brief());
  mDum.send(std::move(msg));
  if (mReconnected) mReconnected();
}

void ZurReRegistration::linkLost() {
  ClientRegistrationHandle h = mCurrent ? mCurrent() : ClientRegistrationHandle();
  if (!h.isValid() || !h->isRegistered()) return;
  InfoLog(<< "relay link lost: calls cannot reach us until we register again");
  // Its own state stays registered: the reconnect re-registers registered accounts only.
  if (ClientRegistrationHandler* handler = mDum.registrationHandler()) handler->onConnectionLost(h);
}

}  // namespace sip
