// The engine object's scheduled conference rooms: each operation checks the
// slot, maps its enumerated arguments to the web service's request values and
// turns the slot's web-service reply into the engine's failure convention.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "engine/api/KorvaneAPI.h"

#define VELTO_SUBSYSTEM "TEST"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/api/KorvaneAPIDataEncap.h"
#include "engine/api/KorvaneAPIOperation.h"
#include "engine/service/KorvaneXMLConference.h"
#include "engine/service/KorvaneXMLResponse.h"

namespace korvane {

namespace {

constexpr const char* kNoXml = "xml initialization error";
constexpr const char* kNoResponse = "no response received from server";

std::optional<std::string> roomTypeValue(KORV_AUDIO_MUC_TYPE type) {
  switch (type) {
    case KORVAMT_STANDARD: return "STANDARD";
    case KORVAMT_BROADCAST: return "BROADCAST";
    case KORVAMT_PODCAST: return "PODCAST";
  }
  return std::nullopt;
}

std::optional<std::string> visibilityValue(KORV_VISIBILITY visibility) {
  switch (visibility) {
    case KORVVIS_PRIVATE: return "PRIVATE";
    case KORVVIS_PUBLIC: return "PUBLIC";
  }
  return std::nullopt;
}

// Receive-only participants are sent with no stream value.
std::optional<std::string> streamValue(KORV_AUDIO_MUC_EVENT stream) {
  if (stream == KORVAME_STREAM_DUPLEX) return "DUPLEX";
  if (stream == KORVAME_STREAM_RECEIVE) return "";
  return std::nullopt;
}

std::optional<std::string> permissionValue(KORV_PERMISSIONS permission) {
  switch (permission) {
    case KORVPERM_ALLOW: return "ALLOW";
    case KORVPERM_DENY: return "DENY";
  }
  return std::nullopt;
}

// The checks every room and participant operation starts with: the slot
// started, with a web-service client, registered. Null when refused.
KorvaneXML* readySlot(CKorvaneAPI& api, const char* operation, char* err, unsigned slot) {
  if (!api.isSipUserAgentStarted(slot)) {
    refuse(operation, err, kSipNotStarted);
    return nullptr;
  }
  KorvaneXML* xml = api.getXML(slot);
  if (!xml) {
    refuse(operation, err, kNoXml);
    return nullptr;
  }
  if (!api.isSipUserAgentRegistered(slot)) {
    refuse(operation, err, kNotRegistered);
    return nullptr;
  }
  return xml;
}

// A missing reply or one with an error fails; the service's own message is
// passed on. Client failures (no session yet, transport) become the error text.
template <class Reply, class Request>
bool callService(const char* operation, char* err, Request&& request, std::unique_ptr<Reply>& reply) {
  try {
    reply = request();
  } catch (const KorvaneXML::Exception& e) {
    return refuse(operation, err, e.text());
  }
  if (!reply) return refuse(operation, err, kNoResponse);
  if (reply->is_err()) return refuse(operation, err, reply->msg);
  return false;
}

}  // namespace

bool CKorvaneAPI::createConferenceRoomEx(char* roomId, unsigned roomIdSize, const char* description,
                                         KORV_AUDIO_MUC_TYPE type, KORV_VISIBILITY visibility, unsigned startYear,
                                         unsigned startMonth, unsigned startDay, unsigned startHour,
                                         unsigned startMinute, unsigned stopYear, unsigned stopMonth, unsigned stopDay,
                                         unsigned stopHour, unsigned stopMinute, const char* virtualNumber,
                                         bool setAsDefault, char* err, unsigned slot) {
  return createOrUpdateConferenceRoomEx(roomId, roomIdSize, description, type, visibility, startYear, startMonth,
                                        startDay, startHour, startMinute, stopYear, stopMonth, stopDay, stopHour,
                                        stopMinute, virtualNumber, setAsDefault, false, err, slot);
}

bool CKorvaneAPI::updateConferenceRoomEx(const char* roomId, const char* description, KORV_AUDIO_MUC_TYPE type,
                                         KORV_VISIBILITY visibility, unsigned startYear, unsigned startMonth,
                                         unsigned startDay, unsigned startHour, unsigned startMinute,
                                         unsigned stopYear, unsigned stopMonth, unsigned stopDay, unsigned stopHour,
                                         unsigned stopMinute, const char* virtualNumber, bool setAsDefault, char* err,
                                         unsigned slot) {
  std::string id = orEmpty(roomId);
  return createOrUpdateConferenceRoomEx(id.data(), 0, description, type, visibility, startYear, startMonth, startDay,
                                        startHour, startMinute, stopYear, stopMonth, stopDay, stopHour, stopMinute,
                                        virtualNumber, setAsDefault, true, err, slot);
}

bool CKorvaneAPI::createOrUpdateConferenceRoomEx(char* roomId, unsigned roomIdSize, const char* description,
                                                 KORV_AUDIO_MUC_TYPE type, KORV_VISIBILITY visibility,
                                                 unsigned startYear, unsigned startMonth, unsigned startDay,
                                                 unsigned startHour, unsigned startMinute, unsigned stopYear,
                                                 unsigned stopMonth, unsigned stopDay, unsigned stopHour,
                                                 unsigned stopMinute, const char* virtualNumber, bool setAsDefault,
                                                 bool update, char* err, unsigned slot) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  const char* operation = "createOrUpdateConferenceRoomEx";
  KorvaneXML* xml = readySlot(*this, operation, err, slot);
  if (!xml) return true;
  const auto typeText = roomTypeValue(type);
  if (!typeText) return refuse(operation, err, "invalid room type!");
  const auto visibilityText = visibilityValue(visibility);
  if (!visibilityText) return refuse(operation, err, "invalid visibility type!");
  auto text = [](unsigned n) { return std::to_string(n); };
  std::unique_ptr<KorvaneXML::ConferenceRoom> reply;
  const bool failed = callService(
      operation, err,
      [&] {
        if (update) {
          return xml->UpdateConferenceRoom(orEmpty(roomId), orEmpty(description), *typeText, *visibilityText,
                                           text(startYear), text(startMonth), text(startDay), text(startHour),
                                           text(startMinute), text(stopYear), text(stopMonth), text(stopDay),
                                           text(stopHour), text(stopMinute), orEmpty(virtualNumber), setAsDefault);
        }
        return xml->CreateConferenceRoom(orEmpty(description), *typeText, *visibilityText, text(startYear),
                                         text(startMonth), text(startDay), text(startHour), text(startMinute),
                                         text(stopYear), text(stopMonth), text(stopDay), text(stopHour),
                                         text(stopMinute), orEmpty(virtualNumber), setAsDefault);
      },
      reply);
  if (failed || update) return failed;
  InfoLog(<< "conference room id: " << reply->id);
  if (!roomId) return false;
  // The room exists by now; an id the buffer cannot hold is still a failure,
  // since the caller could not name the room afterwards.
  if (reply->id.size() >= roomIdSize) {
    if (roomIdSize > 0) roomId[0] = '\0';
    return refuse(operation, err, "room id buffer is too small for " + reply->id);
  }
  std::memcpy(roomId, reply->id.c_str(), reply->id.size() + 1);
  return false;
}

bool CKorvaneAPI::removeConferenceRoomEx(const char* roomId, char* err, unsigned slot) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  const char* operation = "removeConferenceRoomEx";
  KorvaneXML* xml = readySlot(*this, operation, err, slot);
  if (!xml) return true;
  std::unique_ptr<KorvaneXML::ConferenceRoom> reply;
  if (callService(operation, err, [&] { return xml->RemoveConferenceRoom(orEmpty(roomId)); }, reply)) return true;
  InfoLog(<< "conference room removed");
  return false;
}

bool CKorvaneAPI::addConferenceParticipantEx(const char* participant, const char* roomId, KORV_AUDIO_MUC_EVENT stream,
                                             KORV_PERMISSIONS permission, const char* email, const char* privilege,
                                             bool callWhenRoomStarts, char* err, unsigned slot) {
  return addOrUpdateConferenceParticipantEx(participant, roomId, stream, permission, email, privilege,
                                            callWhenRoomStarts, false, err, slot);
}

bool CKorvaneAPI::updateConferenceParticipantEx(const char* participant, const char* roomId,
                                                KORV_AUDIO_MUC_EVENT stream, KORV_PERMISSIONS permission,
                                                const char* email, const char* privilege, bool callWhenRoomStarts,
                                                char* err, unsigned slot) {
  return addOrUpdateConferenceParticipantEx(participant, roomId, stream, permission, email, privilege,
                                            callWhenRoomStarts, true, err, slot);
}

bool CKorvaneAPI::addOrUpdateConferenceParticipantEx(const char* participant, const char* roomId,
                                                     KORV_AUDIO_MUC_EVENT stream, KORV_PERMISSIONS permission,
                                                     const char* email, const char* privilege,
                                                     bool callWhenRoomStarts, bool update, char* err, unsigned slot) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  const char* operation = "addOrUpdateConferenceParticipantEx";
  KorvaneXML* xml = readySlot(*this, operation, err, slot);
  if (!xml) return true;
  const auto streamText = streamValue(stream);
  if (!streamText) return refuse(operation, err, "invalid rtp stream type");
  const auto permissionText = permissionValue(permission);
  if (!permissionText) return refuse(operation, err, "invalid room permission");
  std::unique_ptr<KorvaneXML::ConferenceParticipant> reply;
  const bool failed = callService(
      operation, err,
      [&] {
        if (update) {
          return xml->UpdateConferenceParticipant(orEmpty(participant), orEmpty(roomId), *streamText,
                                                  *permissionText, orEmpty(email), orEmpty(privilege),
                                                  callWhenRoomStarts);
        }
        return xml->AddConferenceParticipant(orEmpty(participant), orEmpty(roomId), *streamText, *permissionText,
                                             orEmpty(email), orEmpty(privilege), callWhenRoomStarts);
      },
      reply);
  if (!failed) InfoLog(<< "participant updated");
  return failed;
}

bool CKorvaneAPI::removeConferenceParticipantEx(const char* participant, const char* roomId, char* err,
                                                unsigned slot) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  const char* operation = "removeConferenceParticipantEx";
  KorvaneXML* xml = readySlot(*this, operation, err, slot);
  if (!xml) return true;
  std::unique_ptr<KorvaneXML::ConferenceParticipant> reply;
  if (callService(
          operation, err,
          [&] { return xml->RemoveConferenceParticipant(orEmpty(participant), orEmpty(roomId)); }, reply)) {
    return true;
  }
  InfoLog(<< "participant removed");
  return false;
}

}  // namespace korvane
