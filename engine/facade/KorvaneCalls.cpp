// User agents and the per-slot switches of the facade.

#include <algorithm>
#include <cstring>

#include "engine/facade/KorvaneCall.h"
#include "platform/Preferences.h"

namespace korvane {

namespace {

// Keeps an absent text apart from an empty one: no value gives a null pointer, a present "" gives
// a pointer to "". The pointer belongs to the optional's string, so it is good only while that
// string lives unchanged; the callers here use it within the engine call's own argument list.
const char* textOrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

// Starts the user agent of slot uaId on the caller's ports. Slot 0 refuses account texts by their
// presence, not their content: a present but empty name is refused too. That refusal returns false
// with no error text, so a caller can tell it from an engine failure, which sets one.
bool Korvane::startSipUserAgent(uint16_t sipPort, uint16_t rtpAudioPort, uint16_t rtpVideoPort, unsigned uaId,
                                const std::optional<std::string>& name, const std::optional<std::string>& password,
                                const std::optional<std::string>& realm, ErrorOut* error) {
  // Without an engine the method leaves before the reset, so *error keeps whatever the caller had
  // in it. engineCall behaves the same way.
  if (!api()) return false;
  // convention() resets the error as well, but the account check below can return before it runs,
  // and a text from an earlier call would then look like the reason.
  if (error) error->reset();
  // The primary slot's account comes from the login, never from the caller.
  if (uaId == 0 && (name || password || realm)) return false;
  // The lambda captures by reference and runs before engineCall returns, so the parameters outlive
  // their use in it.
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

// The resource buffer works in both directions: the saved resource goes into the engine in it, and
// the text the engine leaves there is saved for the next start.
bool Korvane::startXmppUserAgentWithState(int state, const std::optional<std::string>& note, ErrorOut* error) {
  if (!api()) return false;
  // Zero-filled for two reasons: with nothing saved the engine gets an empty string, and a copied
  // resource needs no terminator of its own.
  char resource[facade::kLongValueBufferSize] = {};
  bool called = false;
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    if (auto saved = platform::standardPreferences().value(kXmppResourceKey)) {
      // The cut at 255 bytes keeps the copy inside the buffer and leaves a NUL behind it. A saved
      // text of 300 bytes goes in as its first 255, with byte 255 still zero.
      std::memcpy(resource, saved->data(), std::min<size_t>(saved->size(), 255));
    }
    // Set after the preferences were read and just before the engine runs. It stays false when
    // engineCall refuses the call, for example inside a notification.
    called = true;
    return engine.startXmppUserAgent(resource, sizeof resource, true, err, nullptr, nullptr, nullptr,
                                     static_cast<KORV_PRESENCE_STATE>(state), textOrNull(note), 0);
  });
  // Only a successful start replaces the saved resource; after a failure the next start tries the
  // old one again.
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

// The answer travels in a captured variable, because engineCall's own result only says whether the
// call went through. False is therefore also what the caller gets without an engine, inside a
// notification or after an exception.
bool Korvane::isAutoAnswer(unsigned userAgentId) {
  bool answer = false;
  engineCall(nullptr, [&](CKorvaneAPI& engine, char*) {
    answer = engine.isAutoAnswer(userAgentId);
    // False means "not failed" in the engine's convention; it is not the answer.
    return false;
  });
  return answer;
}

bool Korvane::setForceUseZavZur(bool force, unsigned userAgentId, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.forceUseZavZur(force, err, userAgentId); });
}

// As in isAutoAnswer, false also covers a question that never reached the engine.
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



namespace {

// Shared by placeCall and answerCall, so a change here alters outgoing and answered calls
// together.
constexpr KORV_MEDIA_MODE kCallMediaMode = static_cast<KORV_MEDIA_MODE>(2);

}  // namespace

// Common path of the two public calling methods; voiceMail picks the engine function, and the
// other arguments are the same for both.
bool Korvane::placeCall(bool voiceMail, const std::string& target, const std::optional<std::string>& subject,
                        unsigned userAgentId, ErrorOut* callId, ErrorOut* error) {
  if (!api()) return false;
  // Cleared before the engine is asked, so a refused call cannot leave the id of an earlier call
  // with the caller.
  if (callId) callId->reset();
  char id[facade::kLongValueBufferSize] = {};
  bool called = false;
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    called = true;
    // An absent subject goes as an empty string here, not as null as textOrNull would give.
    const char* subjectText = subject ? subject->c_str() : "";
    return voiceMail ? engine.callToVoiceMail(target.c_str(), subjectText, kCallMediaMode, err, userAgentId, id,
                                              sizeof id)
                     : engine.makeCallEx(target.c_str(), subjectText, kCallMediaMode, err, userAgentId, id,
                                         sizeof id);
  });
  // Depends on the engine having been reached, not on success: a failed call still hands over what
  // is in the buffer. If the engine fails without writing an id, *callId is ""; if the call was
  // refused inside a notification, it has no value.
  if (called && callId) *callId = facade::bufferText(id, sizeof id);
  return ok;
}

bool Korvane::makeCallToUserName(const std::string& target, const std::optional<std::string>& subject,
                                 unsigned userAgentId, ErrorOut* callId, ErrorOut* error) {
  return placeCall(false, target, subject, userAgentId, callId, error);
}

bool Korvane::leaveVoiceMailForUserName(const std::string& target, const std::optional<std::string>& subject,
                                        unsigned userAgentId, ErrorOut* callId, ErrorOut* error) {
  return placeCall(true, target, subject, userAgentId, callId, error);
}

bool Korvane::terminateCall(const std::string& callId, unsigned userAgentId, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.terminateCall(err, userAgentId, callId.c_str());
  });
}

// Answers one call, named by its id, in the same media mode that placeCall uses.
bool Korvane::answerCall(const std::string& callId, unsigned userAgentId, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.answerCall(kCallMediaMode, err, userAgentId, callId.c_str());
  });
}

bool Korvane::rejectCall(const std::string& callId, unsigned userAgentId, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.rejectCall(err, userAgentId, callId.c_str()); });
}

// Without a music file the engine gets null in its place. The method takes no call id, and the
// engine's last argument goes as null.
bool Korvane::callOnHold(bool hold, const std::optional<std::string>& holdMusicWavFile, unsigned userAgentId,
                         ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.callOnHold(hold, err, holdMusicWavFile ? holdMusicWavFile->c_str() : nullptr, true, userAgentId,
                             nullptr);
  });
}

bool Korvane::isCallOnHold(unsigned userAgentId) {
  bool answer = false;
  engineCall(nullptr, [&](CKorvaneAPI& engine, char*) {
    answer = engine.isCallOnHold(userAgentId, nullptr);
    return false;
  });
  return answer;
}

bool Korvane::setMute(bool mute, unsigned userAgentId, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.muteCall(mute, err, userAgentId, nullptr); });
}

bool Korvane::isCallMuted(unsigned userAgentId) {
  bool answer = false;
  engineCall(nullptr, [&](CKorvaneAPI& engine, char*) {
    answer = engine.isCallMuted(userAgentId, nullptr);
    return false;
  });
  return answer;
}

// The digit is passed on as the enumerator's number, without translation from characters: 5 goes
// as 5, but the character '5' would go as 53.
bool Korvane::sendDtmf(int digit, int method, unsigned userAgentId, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.sendDtmf(static_cast<KORV_DTMF>(digit), err, method, userAgentId);
  });
}

// The subject is handed over only on success. An empty subject therefore arrives as "", while a
// failure leaves *subject without a value.
bool Korvane::getIncomingSubject(ErrorOut* subject, const std::string& callId, unsigned userAgentId,
                                 ErrorOut* error) {
  if (!api()) return false;
  if (subject) subject->reset();
  char text[facade::kLongValueBufferSize] = {};
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.getIncomingSubject(text, sizeof text, err, callId.c_str(), userAgentId);
  });
  if (ok && subject) *subject = facade::bufferText(text, sizeof text);
  return ok;
}

bool Korvane::getIncomingXmppID(ErrorOut* xmppId, const std::string& callId, unsigned userAgentId,
                                ErrorOut* error) {
  if (!api()) return false;
  if (xmppId) xmppId->reset();
  char text[facade::kLongValueBufferSize] = {};
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.getIncomingJabberId(text, sizeof text, err, callId.c_str(), userAgentId);
  });
  if (ok && xmppId) *xmppId = facade::bufferText(text, sizeof text);
  return ok;
}

// User and host come from one engine call and are set together or not at all. Either output may be
// null when the caller does not want it.
bool Korvane::getCallerID(ErrorOut* user, ErrorOut* host, const std::string& callId, unsigned userAgentId,
                          ErrorOut* error) {
  if (!api()) return false;
  if (user) user->reset();
  if (host) host->reset();
  char userText[facade::kValueBufferSize] = {};
  char hostText[facade::kValueBufferSize] = {};
  const bool ok = engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.getCallerId(userText, sizeof userText, hostText, sizeof hostText, err, userAgentId,
                              callId.c_str());
  });
  if (ok && user) *user = facade::bufferText(userText, sizeof userText);
  if (ok && host) *host = facade::bufferText(hostText, sizeof hostText);
  return ok;
}

bool Korvane::setDoNotDisturb(bool on, unsigned userAgentId, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) { return engine.doNotDisturb(on, err, userAgentId); });
}

bool Korvane::isDoNotDisturb(unsigned userAgentId) {
  bool answer = false;
  engineCall(nullptr, [&](CKorvaneAPI& engine, char*) {
    answer = engine.isDoNotDisturb(userAgentId);
    return false;
  });
  return answer;
}

bool Korvane::setDisplayName(const std::string& name, unsigned userAgentId, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.setDisplayName(name.c_str(), err, userAgentId); });
}

}  // namespace korvane
