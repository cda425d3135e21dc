/*
 * Sends the conference requests for rooms and participants and parses their replies. A request
 * method gives runOperation an API id, a lambda that builds the parameters and a lambda that calls
 * the matching parser. The parsers go from text to data/length to Tree, and the Tree overloads
 * share readConference, which finds the reply element, lets a small lambda fill the result and
 * records the status. Searches return lists, while changes return a single room or participant
 * object that carries the status itself. Creating and updating a room share roomParams, and adding
 * and updating a participant share participantChange.
 */
#include "engine/service/KorvaneXMLConference.h"

#include <sstream>

// Has to precede the include of Log.h to be defined while that header is read.
#define VELTO_SUBSYSTEM "SERVICE"
#include "base/Log.h"

namespace korvane {
namespace {

// The reader frame of the conference replies: data, then the named element,
// whose children `fill` reads; the status from that element unless told not to.
template <typename R, typename Fill>
std::unique_ptr<R> readConference(const KorvaneXML::Tree& root, const char* element, Fill&& fill) {
  // Created before the try, so the caller gets an object on a caught Exception as well.
  auto result = std::make_unique<R>();
  // Kept outside the try for the handler, which gets null if "data" was not found.
  KorvaneXML::Tree* dataElement = nullptr;
  try {
    dataElement = KorvaneXML::FindXMLChild(&root, "data");
    KorvaneXML::Tree* node = KorvaneXML::FindXMLChild(dataElement, element);
    // Filling comes before the status. If fill throws, SetResponse is skipped and SetFailure runs
    // on a result that may be partly filled.
    fill(*result, node);
    result->SetResponse(node);
  } catch (const KorvaneXML::Exception& e) {
    result->SetFailure(e, dataElement);
  }
  return result;
}

}  // namespace

std::unique_ptr<KorvaneXML::ConferenceRoomList> KorvaneXML::ParseConferenceRoomList(const char* data, size_t length) {
  // The address of an overloaded name: readReply's parameter type picks the overload, which has to
  // be the Tree one because the others lead back to this function. The other data/length parsers
  // below work the same way.
  return readReply<ConferenceRoomList>(data, length, &ParseConferenceRoomList);
}

std::unique_ptr<KorvaneXML::ConferenceRoomList> KorvaneXML::ParseConferenceRoomList(const Tree& root) {
  // The lambda is written inside a member of KorvaneXML, so it can use Tree and FindXMLChildren
  // unqualified; readConference is a free function and has to spell out the class.
  return readConference<ConferenceRoomList>(root, "conference_search_results", [](auto& list, Tree* node) {
    for (Tree* room : FindXMLChildren(node, "room")) {
      // The fields, expiry and activation dates included, are kept as text without conversion. The
      // reply status goes to the list, not to the single rooms.
      ConferenceRoom r;
      r.owner = FindXMLChildValue(room, "owner");
      r.id = FindXMLChildValue(room, "id");
      r.description = FindXMLChildValue(room, "description");
      r.room_type = FindXMLChildValue(room, "room_type");
      r.visibility = FindXMLChildValue(room, "visibility");
      r.default_room_for_user = FindXMLChildValue(room, "default_room_for_user");
      r.date_expires = FindXMLChildValue(room, "date_expires");
      r.date_active = FindXMLChildValue(room, "date_active");
      list.push_back(r);
    }
  });
}

std::unique_ptr<KorvaneXML::ConferenceParticipantList> KorvaneXML::ParseConferenceParticipantList(const char* data,
                                                                                                  size_t length) {
  return readReply<ConferenceParticipantList>(data, length, &ParseConferenceParticipantList);
}

std::unique_ptr<KorvaneXML::ConferenceParticipantList> KorvaneXML::ParseConferenceParticipantList(const Tree& root) {
  return readConference<ConferenceParticipantList>(
      root, "conference_participants", [](auto& list, Tree* node) {
        // A conference_participants element without participant children gives an empty list and
        // still goes on to SetResponse.
        for (Tree* p : FindXMLChildren(node, "participant")) {
          ConferenceParticipant c;
          c.username = FindXMLChildValue(p, "username");
          c.rtp_stream = FindXMLChildValue(p, "rtp_stream");
          c.room_permission = FindXMLChildValue(p, "room_permission");
          c.email_address = FindXMLChildValue(p, "email_address");
          c.date_expires = FindXMLChildValue(p, "date_expires");
          c.date_active = FindXMLChildValue(p, "date_active");
          // This is the participant's own status child, separate from the reply status that
          // readConference records on the list.
          c.status = FindXMLChildValue(p, "status");
          c.participant_type = FindXMLChildValue(p, "participant_type");
          list.push_back(c);
        }
      });
}

std::unique_ptr<KorvaneXML::ConferenceRoom> KorvaneXML::ParseConferenceRoom(const char* data, size_t length) {
  return readReply<ConferenceRoom>(data, length, &ParseConferenceRoom);
}

// Reads the reply to a create, update or remove. It fills just error, msg and id, so the
// description, type and dates that were sent do not come back in the returned room.
std::unique_ptr<KorvaneXML::ConferenceRoom> KorvaneXML::ParseConferenceRoom(const Tree& root) {
  return readConference<ConferenceRoom>(root, "conference_room", [](ConferenceRoom& r, Tree* node) {
    // Walking the children makes each one optional: a missing child leaves its field as it was,
    // and the last of a repeated one wins.
    for (const auto& child : node->children) {
      // The id comes from conference_id here, whereas the entries of the search reply carry it as
      // id.
      if (child->name == "error") r.error = child->text;
      else if (child->name == "msg") r.msg = child->text;
      else if (child->name == "conference_id") r.id = child->text;
    }
  });
}

std::unique_ptr<KorvaneXML::ConferenceParticipant> KorvaneXML::ParseConferenceParticipant(const char* data,
                                                                                          size_t length) {
  return readReply<ConferenceParticipant>(data, length, &ParseConferenceParticipant);
}

// Takes over only error and msg; the participant's name and permissions are not filled from this
// reply.
std::unique_ptr<KorvaneXML::ConferenceParticipant> KorvaneXML::ParseConferenceParticipant(const Tree& root) {
  return readConference<ConferenceParticipant>(
      root, "conference_participant", [](ConferenceParticipant& p, Tree* node) {
        for (const auto& child : node->children) {
          if (child->name == "error") p.error = child->text;
          else if (child->name == "msg") p.msg = child->text;
        }
      });
}

std::unique_ptr<KorvaneXML::CanJoin> KorvaneXML::ParseCanJoin(const char* data, size_t length) {
  return readReply<CanJoin>(data, length, &ParseCanJoin);
}

// The allow text is stored as received, with no conversion to a bool, so the caller has to
// interpret it. It is not set when the reply has no allow child.
std::unique_ptr<KorvaneXML::CanJoin> KorvaneXML::ParseCanJoin(const Tree& root) {
  return readConference<CanJoin>(root, "can_join", [](CanJoin& c, Tree* node) {
    for (const auto& child : node->children) {
      if (child->name == "error") c.error = child->text;
      else if (child->name == "msg") c.msg = child->text;
      else if (child->name == "allow") c.allow = child->text;
    }
  });
}

// The text overloads are what the request methods below call. They pass the size along, so the
// length does not depend on a terminating zero.
std::unique_ptr<KorvaneXML::ConferenceRoomList> KorvaneXML::ParseConferenceRoomList(const std::string& text) {
  return ParseConferenceRoomList(text.data(), text.size());
}
std::unique_ptr<KorvaneXML::ConferenceParticipantList> KorvaneXML::ParseConferenceParticipantList(
    const std::string& text) {
  return ParseConferenceParticipantList(text.data(), text.size());
}
std::unique_ptr<KorvaneXML::ConferenceRoom> KorvaneXML::ParseConferenceRoom(const std::string& text) {
  return ParseConferenceRoom(text.data(), text.size());
}
std::unique_ptr<KorvaneXML::ConferenceParticipant> KorvaneXML::ParseConferenceParticipant(const std::string& text) {
  return ParseConferenceParticipant(text.data(), text.size());
}
std::unique_ptr<KorvaneXML::CanJoin> KorvaneXML::ParseCanJoin(const std::string& text) {
  return ParseCanJoin(text.data(), text.size());
}

std::unique_ptr<KorvaneXML::ConferenceRoomList> KorvaneXML::SearchConferenceRooms(std::string username,
                                                                                std::string description) {
  return runOperation<ConferenceRoomList>(
      Api::ConferenceSearchConferenceRooms, false,
      [&](const std::string&, const std::string&) {
        // Both search strings are sent in each request, also when one of them is empty.
        return ";username_search_string=" + quote(username) + ";description_search_string=" + quote(description);
      },
      [](const std::string& reply) { return ParseConferenceRoomList(reply); });
}

std::unique_ptr<KorvaneXML::ConferenceParticipantList> KorvaneXML::GetConferenceParticipants(
    std::string conferenceId) {
  return runOperation<ConferenceParticipantList>(
      Api::ConferenceGetConferenceParticipants, false,
      [&](const std::string&, const std::string&) { return ";conference_id=" + quote(conferenceId); },
      [](const std::string& reply) { return ParseConferenceParticipantList(reply); });
}

// Mind the argument order: the room id comes first here, while the domain comes first in the
// parameter text.
std::unique_ptr<KorvaneXML::CanJoin> KorvaneXML::CanJoinConferenceRoom(std::string roomId, std::string domain) {
  return runOperation<CanJoin>(
      Api::ConferenceCanJoin, false,
      [&](const std::string&, const std::string&) { return ";domain=" + quote(domain) + ";room_id=" + quote(roomId); },
      [](const std::string& reply) { return ParseCanJoin(reply); });
}

// Each parameter starts with ";", so the result can stand alone, as in CreateConferenceRoom, or
// follow another parameter, as in UpdateConferenceRoom.
std::string KorvaneXML::roomParams(const std::string& description, const std::string& roomType,
                                   const std::string& visibility, const RoomSchedule& when, bool setAsDefault) const {
  return ";room_description=" + quote(description) + ";room_type=" + quote(roomType) +
         ";room_visibility=" + quote(visibility) + ";set_as_default=" + quote(bool2str(setAsDefault)) +
         ";start_year=" + quote(when.startYear) + ";start_month=" + quote(when.startMonth) +
         ";start_day=" + quote(when.startDay) + ";start_hour=" + quote(when.startHour) +
         ";start_min=" + quote(when.startMinute) + ";stop_year=" + quote(when.stopYear) +
         ";stop_month=" + quote(when.stopMonth) + ";stop_day=" + quote(when.stopDay) +
         ";stop_hour=" + quote(when.stopHour) + ";stop_min=" + quote(when.stopMinute);
}

std::unique_ptr<KorvaneXML::ConferenceRoom> KorvaneXML::CreateConferenceRoom(
    std::string description, std::string roomType, std::string visibility, std::string startYear,
    std::string startMonth, std::string startDay, std::string startHour, std::string startMinute,
    std::string stopYear, std::string stopMonth, std::string stopDay, std::string stopHour, std::string stopMinute,
    std::string /*virtualNumber: not sent*/, bool setAsDefault) {
  // Filled by position with ten strings, first the five start parts and then the five stop parts,
  // each from year down to minute. The compiler cannot notice two swapped values, so the order
  // must match the members of RoomSchedule.
  const RoomSchedule when{startYear, startMonth, startDay, startHour, startMinute,
                          stopYear,  stopMonth,  stopDay,  stopHour,  stopMinute};
  // The lambda captures the arguments and the schedule by reference; they are locals of this
  // method and stay alive until runOperation returns.
  return runOperation<ConferenceRoom>(
      Api::ConferenceCreateConferenceRoom, false,
      [&](const std::string&, const std::string&) {
        return roomParams(description, roomType, visibility, when, setAsDefault);
      },
      [](const std::string& reply) { return ParseConferenceRoom(reply); });
}

std::unique_ptr<KorvaneXML::ConferenceRoom> KorvaneXML::UpdateConferenceRoom(
    std::string conferenceId, std::string description, std::string roomType, std::string visibility,
    std::string startYear, std::string startMonth, std::string startDay, std::string startHour,
    std::string startMinute, std::string stopYear, std::string stopMonth, std::string stopDay, std::string stopHour,
    std::string stopMinute, std::string /*virtualNumber: not sent*/, bool setAsDefault) {
  // Repeats the positional order used in CreateConferenceRoom; a change to RoomSchedule has to be
  // made in both places.
  const RoomSchedule when{startYear, startMonth, startDay, startHour, startMinute,
                          stopYear,  stopMonth,  stopDay,  stopHour,  stopMinute};
  return runOperation<ConferenceRoom>(
      Api::ConferenceUpdateConferenceRoom, false,
      [&](const std::string&, const std::string&) {
        // Differs from a create request in the API id and in the leading conference_id. The
        // remaining parameters are all sent again, so the caller passes the full set and not just
        // the changed values.
        return ";conference_id=" + quote(conferenceId) +
               roomParams(description, roomType, visibility, when, setAsDefault);
      },
      [](const std::string& reply) { return ParseConferenceRoom(reply); });
}

// The room is named by room_id here, not by conference_id as in UpdateConferenceRoom.
std::unique_ptr<KorvaneXML::ConferenceRoom> KorvaneXML::RemoveConferenceRoom(std::string roomId) {
  return runOperation<ConferenceRoom>(
      Api::ConferenceRemoveConferenceRoom, false,
      [&](const std::string&, const std::string&) { return ";room_id=" + quote(roomId); },
      [](const std::string& reply) { return ParseConferenceRoom(reply); });
}

// The API id alone decides between adding and updating, because both send the same seven
// parameters. Empty strings are sent as well, not left out.
std::unique_ptr<KorvaneXML::ConferenceParticipant> KorvaneXML::participantChange(
    Api api, const std::string& participant, const std::string& roomId, const std::string& rtpStream,
    const std::string& permissions, const std::string& email, const std::string& privilege, bool autoCall) {
  return runOperation<ConferenceParticipant>(
      api, false,
      [&](const std::string&, const std::string&) {
        return ";participant=" + quote(participant) + ";room_id=" + quote(roomId) + ";rtp_stream=" + quote(rtpStream) +
               ";permissions=" + quote(permissions) + ";email_address=" + quote(email) +
               ";user_privilege=" + quote(privilege) + ";auto_call=" + quote(bool2str(autoCall));
      },
      [](const std::string& reply) { return ParseConferenceParticipant(reply); });
}

std::unique_ptr<KorvaneXML::ConferenceParticipant> KorvaneXML::AddConferenceParticipant(
    std::string participant, std::string roomId, std::string rtpStream, std::string permissions, std::string email,
    std::string privilege, bool autoCall) {
  // Six strings in a row are passed by position, so their order must match participantChange; the
  // compiler would accept a swapped pair.
  return participantChange(Api::ConferenceAddConferenceParticipant, participant, roomId, rtpStream, permissions, email,
                           privilege, autoCall);
}

std::unique_ptr<KorvaneXML::ConferenceParticipant> KorvaneXML::UpdateConferenceParticipant(
    std::string participant, std::string roomId, std::string rtpStream, std::string permissions, std::string email,
    std::string privilege, bool autoCall) {
  return participantChange(Api::ConferenceUpdateConferenceParticipant, participant, roomId, rtpStream, permissions,
                           email, privilege, autoCall);
}

// Builds its own parameters, since a removal sends only the participant and the room and none of
// the other five values of participantChange.
std::unique_ptr<KorvaneXML::ConferenceParticipant> KorvaneXML::RemoveConferenceParticipant(std::string participant,
                                                                                          std::string roomId) {
  return runOperation<ConferenceParticipant>(
      Api::ConferenceRemoveConferenceParticipant, false,
      [&](const std::string&, const std::string&) {
        return ";participant=" + quote(participant) + ";room_id=" + quote(roomId);
      },
      [](const std::string& reply) { return ParseConferenceParticipant(reply); });
}

void KorvaneXML::ConferenceRoom::print_err() const {
  std::ostringstream out;
  // The cast selects the Response printer, so the log shows the reply status but not the room's
  // own fields such as id or description.
  out << static_cast<const Response*>(this);
  ErrLog(<< out.str());
}

void KorvaneXML::ConferenceParticipant::print_err() const {
  std::ostringstream out;
  // Prints the Response part alone, as for a room; the participant's username and permissions do
  // not appear.
  out << static_cast<const Response*>(this);
  ErrLog(<< out.str());
}

}  // namespace korvane
