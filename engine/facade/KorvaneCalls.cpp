// User agents and the per-slot switches of the facade.

#include <algorithm>
#include <cstring>

#include "engine/facade/KorvaneCall.h"
#include "platform/Preferences.h"

namespace korvane {

namespace {

const char* textOrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

bool Korvane::startSipUserAgent(uint16_t sipPort, uint16_t rtpAudioPort, uint16_t rtpVideoPort, unsigned uaId,
                                const std::optional<std::string>& name, const std::optional<std::string>& password,
                                const std::optional<std::string>& realm, ErrorOut* error) {
  if (!api()) return false;
  if (error) error->reset();
  // The primary slot's account comes from the login, never from the caller.
  if (uaId == 0 && (name || password || realm)) return false;
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    // The audio RTCP port takes the engine's default (0); the video port goes
    // where the engine reads it, so the caller's choice is not dropped.
    return engine.startSipUserAgent(networkEventsBridge(), sipPort, rtpAudioPort, 0, rtpVideoPort, 0, err, nullptr,
                                    uaId, textOrNull(name), nullptr, textOrNull(password), textOrNull(realm));
  });
}

bool Korvane::shutdownSipUserAgent(ErrorOut* error, unsigned uaId) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) { return engine.shutdownSipUserAgent(err, uaId); });
}

bool Korvane::startXmppUserAgentWithState(int state, const std::optional<std::string>& note, ErrorOut* error) {
  if (!api()) return false;
  char resource[facade::kLongValueBufferSize] = {};
  bool called = false;
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    if (auto saved = platform::standardPreferences().value(kXmppResourceKey)) {
      std::memcpy(resource, saved->data(), std::min<size_t>(saved->size(), 255));
    }
    called = true;
    return engine.startXmppUserAgent(resource, sizeof resource, true, err, nullptr, nullptr, nullptr,
                                     static_cast<KORV_PRESENCE_STATE>(state), textOrNull(note), 0);
  });
  if (called && ok) {
    platform::standardPreferences().setValue(kXmppResourceKey, facade::bufferText(resource, sizeof resource));
  }
  return ok;
}

bool Korvane::shutdownXmppUserAgent(ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) { return engine.shutdownXmppUserAgent(err, 0); });
}

bool Korvane::setAutoAnswer(bool on, unsigned userAgentId, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.setAutoAnswer(on, err, userAgentId); });
}

bool Korvane::isAutoAnswer(unsigned userAgentId) {
  bool answer = false;
  engineCall(nullptr, [&](CKorvaneAPI& engine, char*) {
    answer = engine.isAutoAnswer(userAgentId);
    return false;
  });
  return answer;
}

bool Korvane::setForceUseZavZur(bool force, unsigned userAgentId, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.forceUseZavZur(force, err, userAgentId); });
}

bool Korvane::isUsingZavZur(unsigned userAgentId) {
  bool answer = false;
  engineCall(nullptr, [&](CKorvaneAPI& engine, char*) {
    answer = engine.isUsingZavZur(userAgentId);
    return false;
  });
  return answer;
}

bool Korvane::setForceSymmNatType(bool force, unsigned userAgentId, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.forceSymmNatType(force, err, userAgentId); });
}


}  // namespace korvane
