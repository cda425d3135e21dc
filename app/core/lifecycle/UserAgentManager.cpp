/*
 * Passes client events, start requests and shut-downs on to three connection controllers and
 * combines their states into answers. An event enters through clientEvenHandle, which picks the
 * controller by event kind and slot, lets it handle the event and then tells listeners. The
 * controllers are made in the constructor and live as long as the manager, so the slot 0 calls use
 * them without a null check.
 */
#include "app/core/lifecycle/UserAgentManager.h"

#include "app/core/services/CLogger.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/SIPController.h"

namespace velto {

using namespace korvane;

namespace {

// The shift is defined for numbers 0 to 31, so an event from outside needs its range tested before
// it comes here. Event 3 gives 1u << 3 = 8.
constexpr unsigned bitOf(KORV_CLIENT_EVENT_TYPE event) { return 1u << event; }

constexpr unsigned kSipEvents = bitOf(KORVCET_CONNECTION_TYPE_CHANGED) | bitOf(KORVCET_SIP_ASYNC_CLEANUP_DONE) |
                                bitOf(KORVCET_SIP_CLIENT_REGISTERED) | bitOf(KORVCET_SIP_CLIENT_UNREGISTERED) |
                                bitOf(KORVCET_SIP_CLIENT_REGISTRATION_FAILED) | bitOf(KORVCET_SIP_CLIENT_REGISTERING) |
                                bitOf(KORVCET_SIP_CLIENT_UNREGISTERING);
constexpr unsigned kXmppEvents = bitOf(KORVCET_XMPP_CLIENT_REGISTERED) | bitOf(KORVCET_XMPP_CLIENT_UNREGISTERED) |
                                 bitOf(KORVCET_XMPP_ASYNC_CLEANUP_DONE);

}  // namespace

UserAgentManager::UserAgentManager(SIPController& controller, LoginSession& session,
                                   Settings& settings, QObject* parent)
    : QObject(parent), mController(controller), mSession(session), mSettings(settings) {
  mSipUA0 = std::make_unique<SIPConnectionController>(*this, 0);
  mSipUA1 = std::make_unique<SIPConnectionController>(*this, 1);
  mXmppUA0 = std::make_unique<XMPPConnectionController>(*this);
  // Connected last, so that an event finds its controllers made; `this` as context ends the
  // connection with the manager.
  connect(&controller.events(), &EngineEvents::clientEvent, this,
          [this](const ClientEvent& event) { clientEvenHandle(event); });
}

UserAgentManager::~UserAgentManager() = default;

SIPConnectionController* UserAgentManager::GetSipUAById(int slot) {
  if (slot == 0) return mSipUA0.get();
  if (slot == 1) return mSipUA1.get();
  return nullptr;
}

XMPPConnectionController* UserAgentManager::GetXmppUAById(int slot) { return slot == 0 ? mXmppUA0.get() : nullptr; }

void UserAgentManager::clientEvenHandle(const ClientEvent& event) {
  // Numbers outside the engine's kinds go nowhere.
  if (event.event < KORVCET_CONNECTION_TYPE_CHANGED || event.event > KORVCET_XMPP_ASYNC_CLEANUP_DONE) return;
  const unsigned bit = bitOf(event.event);
  BaseConnectionController* target = nullptr;
  if (bit & kSipEvents) {
    target = GetSipUAById(event.userAgentId);
  } else if (bit & kXmppEvents) {
    target = GetXmppUAById(event.userAgentId);
  }
  // A chat event for slot 1 ends here: it has no controller, and clientEventHandled is not sent.
  if (!target) return;
  // The controller goes first, so a listener that asks for states finds the event already handled.
  target->HandleEvent(event.event);
  emit clientEventHandled(event.event, event.userAgentId);
}

void UserAgentManager::StartSipUA(int slot, bool verbose) {
  SIPConnectionController* ua = GetSipUAById(slot);
  if (!ua) {
    AppAssert(0);
    return;
  }
  ua->Start(verbose);
}

void UserAgentManager::StartXmppUA(int slot, bool verbose) {
  XMPPConnectionController* ua = GetXmppUAById(slot);
  if (!ua) {
    AppAssert(0);
    return;
  }
  ua->Start(verbose);
}

void UserAgentManager::StartPrimaryUserAgents(bool verbose, bool reInit) {
  if (reInit) {
    // Both agents are reinitialised before either one starts.
    mSipUA0->Reinit();
    mXmppUA0->Reinit();
  }
  StartXmppUA0(verbose);
  StartSipUA0(verbose);
}

void UserAgentManager::ShutdownSipUA0() { mSipUA0->Shutdown(false); }
void UserAgentManager::ShutdownSipUA1() { mSipUA1->Shutdown(false); }
void UserAgentManager::ShutdownXmppUA0() { mXmppUA0->Shutdown(false); }

void UserAgentManager::ShutdownPrimaryUserAgents() {
  ShutdownSipUA0();
  ShutdownXmppUA0();
}

// Slot 1 counts here, unlike in the two checks below, so a secondary account still up keeps this
// false.
bool UserAgentManager::AreAllUserAgentsShutDown() const {
  return mSipUA0->IsUserAgentShutDown() && mSipUA1->IsUserAgentShutDown() && mXmppUA0->IsUserAgentShutDown();
}

bool UserAgentManager::ArePrimaryUserAgentsRunning() const {
  return mSipUA0->IsUserAgentRunning() && mXmppUA0->IsUserAgentRunning();
}

// One of the pair is enough here, while the check above needs both.
bool UserAgentManager::AreUserAgentsStarting() const {
  return mSipUA0->IsUserAgentStarting() || mXmppUA0->IsUserAgentStarting();
}

}  // namespace velto
