#pragma once

// The engine's own call handler (SipUserAgent) over the test's dialog layer:
// calls arrive, ring, are answered, re-negotiated, cancelled and ended the way
// the engine does it. The stack, media and registry are a CallAgent's; only
// its handler is replaced. Everything runs on the test thread (until()).

#include <memory>
#include <string>
#include <vector>

#include "engine/api/KorvaneAPI.h"
#include "engine/core/KorvaneListeners.h"
#include "engine/calls/SipUserAgent.h"
#include "engine/media/AVEvents.h"
#include "sip/dum/ClientRegistration.h"
#include "tests/integration/calls/CallAgent.h"
#include "tests/integration/sip/PeerProcess.h"

namespace korvane::calltest {

struct ConferenceEvents : KorvaneConferenceListener {
  bool fireParticipantListener(const char* room, const char* user, KORV_AUDIO_MUC_EVENT event,
                               KORV_AUDIO_MUC_EVENT second, const char* domain) override {
    seen.push_back({room ? room : "", user ? user : "", static_cast<int>(event), static_cast<int>(second),
                    domain ? domain : ""});
    return false;
  }
  std::vector<ConferenceEvent> seen;
};

struct Registration : sip::ClientRegistrationHandler {
  void onSuccess(sip::ClientRegistrationHandle, const sip::SipMessage&) override { registered = true; }
  void onFailure(sip::ClientRegistrationHandle, const sip::SipMessage& response) override {
    failure = response.statusCode();
  }
  bool registered = false;
  int failure = 0;
};

class UaAgent {
 public:
  // api: the engine object the agent asks for its slots' switches (none: off);
  // ownJabberId: what its 200s carry as JabberID (empty: none).
  explicit UaAgent(CKorvaneAPI* api = nullptr, std::string ownJabberId = "bob@velto.test") {
    char err[256] = {};
    EXPECT_FALSE(core.listeners.addConferenceListener(&conference, err)) << err;
    // The ring-back plays through the media engine; the ringing is the client's to play.
    for (const auto& [key, value] : {std::pair<const char*, std::string>{"audio::event::ringback",
                                                                        testpeer::sourceDir() + "/resources/sounds/ringback.wav"},
                                     {"audio::event::ringing::client_trigger", "1"}}) {
      char old[2048] = {};
      CKorvaneAPI::getPropertyValue(key, old, sizeof old, err);
      saved.emplace_back(key, old);
      EXPECT_FALSE(CKorvaneAPI::setPropertyValue(key, value.c_str(), err)) << err;
    }
    EXPECT_FALSE(tones.init(nullptr, core.engine.get(), err)) << err;
    core.services.avEvents = &tones;
    SipUserAgent::Params p;
    p.accountName = "bob";
    p.userIdString = "bob";
    p.realm = "velto.test";
    p.uaId = 0;
    p.dum = &core.dum;
    p.mediaEngine = core.engine.get();
    p.listeners = &core.listeners;
    p.masterProfile = core.dum.getMasterProfile();
    p.avEvents = &tones;
    p.ownJabberId = std::move(ownJabberId);
    p.calls = &core.registry;
    p.callServices = core.services;
    p.api = api;
    ua = std::make_unique<SipUserAgent>(std::move(p));
    core.dum.setInviteSessionHandler(ua.get());
    core.dum.setDialogSetHandler(ua.get());
    core.dum.setClientRegistrationHandler(&registration);
  }
  ~UaAgent() {
    core.registry.cleanup();
    core.dum.setInviteSessionHandler(&core);
    core.dum.setDialogSetHandler(nullptr);
    core.dum.setClientRegistrationHandler(nullptr);
    char err[256] = {};
    for (const auto& [key, value] : saved) CKorvaneAPI::setPropertyValue(key.c_str(), value.c_str(), err);
  }

  bool until(const std::function<bool()>& pred, int ms = 15000) { return core.until(pred, ms); }
  const std::vector<int>& events() const { return core.events.seen; }
  std::size_t count(int event) const { return std::count(events().begin(), events().end(), event); }

  // Registers bob@velto.test with the proxy the master profile names.
  bool registerWithProxy() {
    core.dum.send(core.dum.makeRegistration(sip::NameAddr("<sip:bob@velto.test>")));
    return until([&] { return registration.registered || registration.failure != 0; }) && registration.registered;
  }

  CallAgent core;
  AVEvents tones;
  std::vector<std::pair<std::string, std::string>> saved;  // the tone settings before
  ConferenceEvents conference;
  Registration registration;
  std::unique_ptr<SipUserAgent> ua;
};

}  // namespace korvane::calltest
