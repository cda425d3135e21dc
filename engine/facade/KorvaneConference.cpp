// Scheduled conference rooms and their participants, through the primary
// slot's web-service client in the engine; moderation of the conference call
// in focus.

#include "engine/facade/KorvaneCall.h"

namespace korvane {

namespace {

// Any int may come from the application; the stream type has no fixed
// underlying type, so a value outside it goes as one the engine refuses.
KORV_AUDIO_MUC_EVENT streamArgument(int value) {
  // Both bounds are accepted; one below KORVAME_DIALING or one above KORVAME_DECAY_5 becomes
  // KORVAME_STREAM_NONE. The test must come before the cast, since converting a number outside
  // such an enum's range is undefined. An enumerator added beyond either end needs the bounds
  // moved, or it will be turned away here.
  if (value < KORVAME_DIALING || value > KORVAME_DECAY_5) return KORVAME_STREAM_NONE;
  return static_cast<KORV_AUDIO_MUC_EVENT>(value);
}

}  // namespace

// The new room's id reaches the caller only when the engine reports success; otherwise *roomId has
// no value. Each time goes to the engine as five separate numbers, unchecked and unconverted here,
// so 9:30 is passed as hour 9 and minute 30.
bool Korvane::createConferenceRoom(ErrorOut* roomId, const std::string& description, int roomType,
                                   int roomVisibility, const ConferenceTime& start, const ConferenceTime& stop,
                                   const std::string& virtualNumberToUse, bool setAsDefault, ErrorOut* error) {
  // The engine check precedes the reset, so without an engine *roomId is left as it was; in the
  // other failures it is cleared.
  if (!api()) return false;
  if (roomId) roomId->reset();
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    // The buffer lives inside the lambda, so the id has to be copied out before the lambda ends.
    char id[facade::kValueBufferSize] = {};
    const bool failed = engine.createConferenceRoomEx(
        id, sizeof id, description.c_str(), static_cast<KORV_AUDIO_MUC_TYPE>(roomType),
        static_cast<KORV_VISIBILITY>(roomVisibility), start.year, start.month, start.day, start.hour, start.minute,
        stop.year, stop.month, stop.day, stop.hour, stop.minute, virtualNumberToUse.c_str(), setAsDefault, err, 0);
    // This copy runs under guarded(): an exception while making the string turns the result into a
    // failure with a text instead of reaching the caller.
    if (!failed && roomId) *roomId = facade::bufferText(id, sizeof id);
    return failed;
  });
}

// The room id is input here, and nothing is optional: a caller changing one field must supply the
// others with their current values too, as they all go to the engine.
bool Korvane::updateConferenceRoom(const std::string& roomId, const std::string& description, int roomType,
                                   int roomVisibility, const ConferenceTime& start, const ConferenceTime& stop,
                                   const std::string& virtualNumberToUse, bool setAsDefault, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.updateConferenceRoomEx(roomId.c_str(), description.c_str(),
                                         static_cast<KORV_AUDIO_MUC_TYPE>(roomType),
                                         static_cast<KORV_VISIBILITY>(roomVisibility), start.year, start.month,
                                         start.day, start.hour, start.minute, stop.year, stop.month, stop.day,
                                         stop.hour, stop.minute, virtualNumberToUse.c_str(), setAsDefault, err, 0);
  });
}

bool Korvane::removeConferenceRoom(const std::string& roomId, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.removeConferenceRoomEx(roomId.c_str(), err, 0);
  });
}

// The engine takes the participant first and the room second, the reverse of this method's order.
// Both are plain C strings, so swapping them would still compile.
bool Korvane::addConferenceParticipant(const std::string& roomId, const std::string& usernameOrSipUri,
                                       int rtpStreamSimplexOrDuplex, int roomPermission, const std::string& email,
                                       const std::string& userPriv, bool callParticipantsWhenTime, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.addConferenceParticipantEx(usernameOrSipUri.c_str(), roomId.c_str(),
                                             streamArgument(rtpStreamSimplexOrDuplex),
                                             static_cast<KORV_PERMISSIONS>(roomPermission), email.c_str(),
                                             userPriv.c_str(), callParticipantsWhenTime, err, 0);
  });
}

// Sends the participant's complete settings again, in the engine's order of participant before
// room, and with the same limit on the stream value as when adding.
bool Korvane::updateConferenceParticipant(const std::string& roomId, const std::string& usernameOrSipUri,
                                          int rtpStreamSimplexOrDuplex, int roomPermission, const std::string& email,
                                          const std::string& userPriv, bool callParticipantsWhenTime,
                                          ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.updateConferenceParticipantEx(usernameOrSipUri.c_str(), roomId.c_str(),
                                                streamArgument(rtpStreamSimplexOrDuplex),
                                                static_cast<KORV_PERMISSIONS>(roomPermission), email.c_str(),
                                                userPriv.c_str(), callParticipantsWhenTime, err, 0);
  });
}

// Participant before room here as well, against the order of the parameters.
bool Korvane::removeConferenceParticipant(const std::string& roomId, const std::string& usernameOrSipUri,
                                          ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.removeConferenceParticipantEx(usernameOrSipUri.c_str(), roomId.c_str(), err, 0);
  });
}

// No room id or slot is passed by this method, the ban or the kick: the engine picks the
// conference itself. doMute false lifts the mute through the same call.
bool Korvane::muteFromConference(const std::string& participant, bool doMute, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.muteFromConference(participant.c_str(), doMute, err);
  });
}

bool Korvane::banFromConference(const std::string& participant, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.banFromConference(participant.c_str(), err); });
}

bool Korvane::kickFromConference(const std::string& participant, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.kickFromConference(participant.c_str(), err); });
}

// Unlike the room methods above, this passes the conference id alone, with no slot.
bool Korvane::joinConference(const std::string& conferenceId, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.joinConference(conferenceId.c_str(), err); });
}

}  // namespace korvane
