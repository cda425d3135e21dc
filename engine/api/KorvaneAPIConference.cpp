// The engine object's conference operations. In a call: the moderation INFOs
// sent into the call in focus, and participants called on a conference's
// behalf (a ConferenceCallISI hands each answered call over to it). Scheduled
// rooms: each operation checks the slot, maps its enumerated arguments to the
// web service's request values and turns the slot's web-service reply into
// the engine's failure convention.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "engine/api/KorvaneAPI.h"

// Controls conferences by two routes, SIP signalling through slot 0 and web-service requests
// through a chosen slot. Moderation borrows the call in focus, sends one INFO into it and gives
// the call back. addConferenceParticipant builds an INVITE, registers an interceptor for its
// answers and then sends it. The room and participant operations ending in Ex pass through
// readySlot, convert their enums to request text and let callService judge the reply. True means
// failure throughout, and except for moderation the operations hold the operation lock while they
// use the slot.
#define VELTO_SUBSYSTEM "TEST"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/api/KorvaneAPIDataEncap.h"
#include "engine/api/KorvaneAPIOperation.h"
#include "engine/calls/CallManager.h"
#include "engine/calls/CallState.h"
#include "engine/calls/CodecTables.h"
#include "engine/calls/ConferenceCallISI.h"
#include "engine/calls/SdpFactory.h"
#include "engine/calls/SipExtensions.h"
#include "engine/calls/SipUserAgent.h"
#include "engine/net/ConnectionManager.h"
#include "engine/net/NatHelper.h"
#include "engine/service/KorvaneXMLConference.h"
#include "engine/service/KorvaneXMLResponse.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/stack/Contents.h"
#include "sip/stack/NameAddr.h"

namespace korvane {

namespace {

constexpr const char* kNoXml = "xml initialization error";
constexpr const char* kNoResponse = "no response received from server";

std::optional<std::string> roomTypeValue(KORV_AUDIO_MUC_TYPE type) {
  // There is no default case, so a compiler can warn when a new enumerator has no text here.
  switch (type) {
    case KORVAMT_STANDARD: return "STANDARD";
    case KORVAMT_BROADCAST: return "BROADCAST";
    case KORVAMT_PODCAST: return "PODCAST";
  }
  // Reached when a caller passes an integer that matches no enumerator. The empty optional makes
  // the operation refuse before a request is made.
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
  // An empty string is a valid answer here and differs from nullopt, so callers must test the
  // optional and not the text. The enum also holds call events such as KORVAME_DIALING, which are
  // no stream type and end in nullopt.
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
  // A started slot can still lack a web-service client, so the two are tested separately, and
  // registration comes last. The returned pointer is borrowed: callers hold the operation lock
  // while they use it and do not delete it.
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
    // The reply is stored in the caller's pointer before it is judged. After a false result it is
    // therefore non-null and free of a service error, which the room creation relies on when it
    // reads the id.
    reply = request();
  } catch (const KorvaneXML::Exception& e) {
    // Catches the client's own exception type alone; anything else thrown by the request leaves
    // this function.
    return refuse(operation, err, e.text());
  }
  // Must come before is_err, which would otherwise be called through a null pointer.
  if (!reply) return refuse(operation, err, kNoResponse);
  if (reply->is_err()) return refuse(operation, err, reply->msg);
  return false;
}

// A moderation INFO into the call in focus through slot 0.
bool moderate(CKorvaneAPI& api, const char* operation, ModerationAction action, const char* participant,
              char* err) {
  clearErr(err);
  if (!api.isSipUserAgentStarted(0)) return refuse(operation, err, kSipNotStarted);
  // A null participant is a successful no-op: nothing is sent and no call is fetched. It is tested
  // after the slot, so an unstarted slot still fails.
  if (!participant) return false;
  SipUserAgent* agent = api.slot(0) ? api.slot(0)->mSipUserAgent.get() : nullptr;
  if (!agent) return refuse(operation, err, kSipNotStarted);
  // Built before the call is fetched, so an exception raised while composing the body leaves no
  // call hold behind.
  const sip::PlainContents body(moderationInfoBody(action, participant));
  char scratch[CKorvaneAPI::kErrSize] = "";
  // The hold must go back through releaseCallStateEx once the call has been used. The lookup
  // writes its text to scratch, not to the caller's err.
  CallHold hold = api.getCallManager()->fetchCallInFocus(scratch);
  CallState* call = callStateOf(hold);
  if (!call) {
    ErrLog(<< "no calls in focus");
    return true;
  }
  // The result is kept in a local so that success and failure both pass through the release below.
  // call is reached through the hold and must not be used after it.
  const bool failed = agent->sendInfoPacket(*call, body, err);
  CallManager::releaseCallStateEx(hold);
  return failed;
}

}  // namespace

bool CKorvaneAPI::muteFromConference(const char* participant, bool mute, char* err) {
  // One entry point serves both directions: mute false sends Demute instead of doing nothing.
  return moderate(*this, "muteFromConference", mute ? ModerationAction::Mute : ModerationAction::Demute,
                  participant, err);
}

bool CKorvaneAPI::banFromConference(const char* participant, char* err) {
  return moderate(*this, "banFromConference", ModerationAction::Ban, participant, err);
}

bool CKorvaneAPI::kickFromConference(const char* participant, char* err) {
  return moderate(*this, "kickFromConference", ModerationAction::Kick, participant, err);
}

bool CKorvaneAPI::joinConference(const char*, char* err) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  const char* operation = "joinConference";
  if (!isSipUserAgentStarted(0)) return refuse(operation, err, kSipNotStarted);
  if (!isSipUserAgentRegistered(0)) return refuse(operation, err, kNotRegistered);
  return false;
}

bool CKorvaneAPI::addConferenceParticipant(const char* participant, const char* conferenceId, const char*,
                                           char* err) {
  KORV_OPERATION_LOCK();
  clearErr(err);
  const char* operation = "addConferenceParticipant";
  if (!isSipUserAgentRegistered(0)) return refuse(operation, err, kNotRegistered);
  // A missing record turns into null pointers here, so the single test below covers a missing
  // record, agent, dialog manager and media engine alike.
  KorvaneAPIDataEncap* record = slot(0);
  SipUserAgent* agent = record ? record->mSipUserAgent.get() : nullptr;
  sip::DialogUsageManager* dum = record ? record->mDum.get() : nullptr;
  if (!agent || !dum || !mMediaEngine) return refuse(operation, err, kSipNotStarted);
  // The null test has to precede strlen. An id of exactly kMaxConferenceIdLength characters is
  // accepted.
  if (!conferenceId || std::strlen(conferenceId) > kMaxConferenceIdLength) {
    return refuse(operation, err, "invalid conference id");
  }
  const std::string room(conferenceId);
  // Both texts become user parts of SIP addresses: escaped, so that no text
  // can add to or change the address (or the headers around it).
  const auto participantUser = sipUserPart(orEmpty(participant));
  if (!participantUser) return refuse(operation, err, "invalid participant");
  const auto roomUser = sipUserPart(room);
  if (!roomUser) return refuse(operation, err, "invalid conference id");
  std::string proxy;
  {
    // The proxy is copied so that the values lock is not held while the addresses, the offer and
    // the INVITE are built.
    base::ReadLock lock(record->mValuesLock);
    proxy = record->mProxy;
  }
  std::unique_ptr<sip::NameAddr> participantAddress;
  std::unique_ptr<sip::NameAddr> conferenceAddress;
  try {
    // Parsing an address can throw. Both are built before anything is registered or sent, so a bad
    // one is reported with nothing to undo.
    participantAddress = std::make_unique<sip::NameAddr>("sip:" + *participantUser + "@" + proxy);
    // The room's address is its id behind a fixed prefix: room "77" at proxy "p" becomes
    // "sip:122277@p". The interceptor and the event below still get the plain id "77".
    conferenceAddress = std::make_unique<sip::NameAddr>("sip:1222" + *roomUser + "@" + proxy);
  } catch (const std::exception& e) {
    return refuse(operation, err, std::string("invalid conference address: ") + e.what());
  }
  MediaEngineCodecTables tables(*mMediaEngine);
  SdpFactory factory(tables, NatHelper::getConnectionManager());
  char scratch[kErrSize] = "";
  std::unique_ptr<CallStateSdp> offer = factory.getHoldOfferSdp(scratch);
  // Both the wrapper and the description inside it can be missing, and makeInviteSession needs the
  // inner one.
  if (!offer || !offer->sdp()) {
    ErrLog(<< "could not get a valid sdp");
    return refuse(operation, err, "could not get a valid sdp");
  }
  // This only creates the request; nothing leaves until dum->send below, which gives time to
  // register the interceptor.
  std::unique_ptr<sip::SipMessage> invite = dum->makeInviteSession(*participantAddress, offer->sdp());
  // Registered before the INVITE leaves, so that no answer can miss it; when
  // it cannot be, the INVITE is not sent.
  auto isi = std::make_unique<ConferenceCallISI>(agent, dum, *invite, *conferenceAddress, room,
                                                 mEventListeners.get());
  // A true result is a failure. The unique_ptr still owns the interceptor at this point, so
  // returning here frees it.
  if (agent->addISInterceptor(*invite, isi.get(), err)) {
    ErrLog(<< operation << "(): " << (err ? err : ""));
    return true;
  }
  // Ownership has to be given up before the send. Once the INVITE is out, the call may end and the
  // interceptor delete itself, and a pointer still owned here would delete it a second time.
  isi.release();  // deletes itself once its call is over
  // invite is empty after the move, so the event below takes its user and host from the
  // participant's address.
  dum->send(std::move(invite));
  // Copied into strings because the listener call needs terminated C strings that last until it
  // returns.
  const std::string user(participantAddress->uri().user());
  const std::string host(participantAddress->uri().host());
  mEventListeners->fireConferenceEventReceived(room.c_str(), user.c_str(), KORVAME_DIALING, KORVAME_STREAM_NONE,
                                               host.c_str());
  // Success means that the INVITE was handed over for sending, not that the participant answered;
  // what follows is the interceptor's business.
  return false;
}

bool CKorvaneAPI::createConferenceRoomEx(char* roomId, unsigned roomIdSize, const char* description,
                                         KORV_AUDIO_MUC_TYPE type, KORV_VISIBILITY visibility, unsigned startYear,
                                         unsigned startMonth, unsigned startDay, unsigned startHour,
                                         unsigned startMinute, unsigned stopYear, unsigned stopMonth, unsigned stopDay,
                                         unsigned stopHour, unsigned stopMinute, const char* virtualNumber,
                                         bool setAsDefault, char* err, unsigned slot) {
  // The ten date and time arguments are adjacent and share one type, so a swapped pair would
  // compile without complaint. Their order must match the shared method's declaration, here and in
  // the update below.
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
  // The shared method takes a writable buffer because creation returns an id through it. An update
  // only reads the id, so a local copy serves and avoids casting away const.
  std::string id = orEmpty(roomId);
  // The buffer size of 0 has no effect, since the update path returns before the size is looked
  // at.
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
  // Both enums are converted before the service is called, so an invalid value costs no request
  // and changes no room.
  const auto typeText = roomTypeValue(type);
  if (!typeText) return refuse(operation, err, "invalid room type!");
  const auto visibilityText = visibilityValue(visibility);
  if (!visibilityText) return refuse(operation, err, "invalid visibility type!");
  // Numbers go out without padding, so 5 becomes "5" and not "05". No range is checked here: a
  // month of 13 would be sent as "13".
  auto text = [](unsigned n) { return std::to_string(n); };
  std::unique_ptr<KorvaneXML::ConferenceRoom> reply;
  const bool failed = callService(
      operation, err,
      [&] {
        // Both branches must return the same pointer type, because the lambda's result type is
        // deduced. The update differs by its leading room id, which a creation does not have yet.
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
  // An update stops here and leaves roomId unwritten, which updateConferenceRoomEx counts on. Past
  // this line the call is a successful creation, so reply can be dereferenced.
  if (failed || update) return failed;
  InfoLog(<< "conference room id: " << reply->id);
  // A caller that passes no buffer still gets success, and the new id then appears in the log
  // alone.
  if (!roomId) return false;
  // The room exists by now; an id the buffer cannot hold is still a failure,
  // since the caller could not name the room afterwards.
  if (reply->id.size() >= roomIdSize) {
    // Even the terminator needs one byte, hence the test for size 0. The check above counts that
    // terminator: the id "12345" needs a buffer of 6, and with 5 it is refused.
    if (roomIdSize > 0) roomId[0] = '\0';
    // The error text carries the id, so the created room can still be identified from it.
    return refuse(operation, err, "room id buffer is too small for " + reply->id);
  }
  // The extra byte copies the terminator, and the size check above guarantees that it fits.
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
  // The reply serves the error check alone; nothing in it is read after a removal.
  if (callService(operation, err, [&] { return xml->RemoveConferenceRoom(orEmpty(roomId)); }, reply)) return true;
  InfoLog(<< "conference room removed");
  return false;
}

bool CKorvaneAPI::addConferenceParticipantEx(const char* participant, const char* roomId, KORV_AUDIO_MUC_EVENT stream,
                                             KORV_PERMISSIONS permission, const char* email, const char* privilege,
                                             bool callWhenRoomStarts, char* err, unsigned slot) {
  // The false selects the add request. Apart from that flag, adding and updating share their
  // checks and arguments.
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
  // Tests the optional itself: receive-only yields an empty string, which is valid and must reach
  // the service.
  if (!streamText) return refuse(operation, err, "invalid rtp stream type");
  const auto permissionText = permissionValue(permission);
  if (!permissionText) return refuse(operation, err, "invalid room permission");
  std::unique_ptr<KorvaneXML::ConferenceParticipant> reply;
  const bool failed = callService(
      operation, err,
      [&] {
        if (update) {
          // Participant and room id travel together in both requests and in the removal below.
          // Null texts are sent as empty ones, leaving it to the service to accept or reject them.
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
  // A null participant or room id is not caught here either: it goes out as empty text, and a
  // rejection returns as the service's message.
  if (callService(
          operation, err,
          [&] { return xml->RemoveConferenceParticipant(orEmpty(participant), orEmpty(roomId)); }, reply)) {
    return true;
  }
  InfoLog(<< "participant removed");
  return false;
}

}  // namespace korvane
