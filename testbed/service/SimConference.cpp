// The simulator's conference rooms: rooms are the service's, each with an owner
// and participants.
#include "testbed/service/ServiceSimulator.h"
#include "testbed/service/SimXml.h"
#include "testbed/service/SimulatorData.h"

namespace testbed {
namespace {

using simxml::status;
using simxml::tag;
using simxml::wrap;

// A room or participant reply: the record's own error and message (also the status).
HttpReply roomReply(const char* element, int error, const std::string& msg, const std::string& extra = {}) {
  // Callers pass extra as finished elements, made with tag(); it lands inside the record, after
  // the message.
  return simxml::data(wrap(element, tag("error", std::to_string(error)) + tag("msg", msg) + extra));
}

std::string when(const LoggedRequest& r, const char* side) {
  // The side is the prefix of the five keys, so "start" reads start_year to start_min. The values
  // are joined as sent, without padding or checks: 2024, 5, 1, 9 and 30 give "2024-5-1 9:30".
  const std::string s = side;
  return r.param(s + "_year") + "-" + r.param(s + "_month") + "-" + r.param(s + "_day") + " " + r.param(s + "_hour") +
         ":" + r.param(s + "_min");
}

// Overwrites all these fields, so an update must send the full set: a parameter left out empties
// its field. The id, owner, participants and default flag are not touched.
void fillRoom(SimulatorData::Room& room, const LoggedRequest& r) {
  room.description = r.param("room_description");
  room.type = r.param("room_type");
  room.visibility = r.param("room_visibility");
  room.start = when(r, "start");
  room.stop = when(r, "stop");
}

}  // namespace

// Rooms are shared by all users, so user serves to check ownership and access. As in calls(),
// "proc" selects the operation and an unknown one gives std::nullopt.
std::optional<HttpReply> SimulatorData::conference(const std::string& user, const LoggedRequest& r) {
  const std::string op = r.param("proc");
  // The pointer leads into mRooms itself, so changes through it last. Look the room up again after
  // adding or removing rooms.
  auto findRoom = [&](const std::string& id) -> Room* {
    for (auto& room : mRooms) {
      if (room.id == id) return &room;
    }
    return nullptr;
  };
  if (op == "searchConferenceRooms") {
    const std::string owner = r.param("username_search_string");
    const std::string text = r.param("description_search_string");
    std::string rooms;
    for (const auto& room : mRooms) {
      // Both filters must match as case-sensitive substrings. An empty or missing one is found in
      // every text, so a search without filters lists all rooms.
      if (room.owner.find(owner) == std::string::npos || room.description.find(text) == std::string::npos) continue;
      rooms += wrap("room", tag("owner", room.owner) + tag("id", room.id) + tag("description", room.description) +
                                tag("room_type", room.type) + tag("visibility", room.visibility) +
                                tag("default_room_for_user", room.isDefault) + tag("date_expires", room.stop) +
                                tag("date_active", room.start));
    }
    return simxml::data(wrap("conference_search_results", status(0, "") + rooms));
  }
  if (op == "getConferenceParticipants") {
    Room* room = findRoom(r.param("conference_id"));
    if (!room) return simxml::data(wrap("conference_participants", status(24, "No such room")));
    std::string list;
    // Participants carry no dates of their own, so the room's start and stop are repeated for
    // each.
    for (const auto& p : room->participants) {
      list += wrap("participant", tag("username", p.name) + tag("rtp_stream", p.rtpStream) +
                                      tag("room_permission", p.permissions) + tag("email_address", p.email) +
                                      tag("date_expires", room->stop) + tag("date_active", room->start) +
                                      tag("status", p.autoCall == "1" ? "CALL" : "WAIT") +
                                      tag("participant_type", p.privilege));
    }
    return simxml::data(wrap("conference_participants", status(0, "") + list));
  }
  if (op == "canJoin") {
    Room* room = findRoom(r.param("room_id"));
    if (!room) return roomReply("can_join", 24, "No such room", tag("allow", "0"));
    // Entry is granted to anyone for a public room, otherwise to the owner and the invited
    // participants. A denial is still error 0, with allow 0; error 24 is kept for an unknown room.
    bool allowed = room->visibility == "public" || room->owner == user;
    for (const auto& p : room->participants) allowed = allowed || p.name == user;
    return roomReply("can_join", 0, "", tag("allow", allowed ? "1" : "0"));
  }
  if (op == "createConferenceRoom" || op == "updateConferenceRoom") {
    // Checked before a room is added, so a refused creation leaves no empty room behind.
    if (r.param("room_description").empty()) return roomReply("conference_room", 25, "A description is required");
    Room* room = nullptr;
    if (op == "updateConferenceRoom") {
      room = findRoom(r.param("conference_id"));
      // A room of another owner gets the same answer as a missing one.
      if (!room || room->owner != user) return roomReply("conference_room", 24, "No such room");
    } else {
      mRooms.push_back(Room());
      // Taken after push_back, so that it points at the stored room and not at a temporary copy.
      room = &mRooms.back();
      room->id = std::to_string(++mNextId);
      room->owner = user;
    }
    fillRoom(*room, r);
    if (r.param("set_as_default") == "1") {
      // Keeps at most one default room per user. The loop clears this room's flag too, so the flag
      // must be set after it.
      for (auto& other : mRooms) {
        if (other.owner == user) other.isDefault = "0";
      }
    }
    // An update without set_as_default takes the default away from this room.
    room->isDefault = r.param("set_as_default") == "1" ? "1" : "0";
    return roomReply("conference_room", 0, op == "createConferenceRoom" ? "Room created" : "Room changed",
                     tag("conference_id", room->id));
  }
  if (op == "removeConferenceRoom") {
    for (auto it = mRooms.begin(); it != mRooms.end(); ++it) {
      // Both must match: for another user's room the loop runs to its end and answers error 24.
      if (it->id == r.param("room_id") && it->owner == user) {
        mRooms.erase(it);
        return roomReply("conference_room", 0, "Room removed");
      }
    }
    return roomReply("conference_room", 24, "No such room");
  }
  // The three operations share the owner check and the search by name, then part ways.
  if (op == "addConferenceParticipant" || op == "updateConferenceParticipant" || op == "removeConferenceParticipant") {
    Room* room = findRoom(r.param("room_id"));
    if (!room || room->owner != user) return roomReply("conference_participant", 24, "No such room");
    const std::string name = r.param("participant");
    auto it = room->participants.begin();
    while (it != room->participants.end() && it->name != name) ++it;
    // Noted before the list changes, because the final message still needs it when the iterator
    // may no longer be valid.
    const bool known = it != room->participants.end();
    if (op == "removeConferenceParticipant") {
      if (!known) return roomReply("conference_participant", 27, "No such participant");
      room->participants.erase(it);
      return roomReply("conference_participant", 0, "Participant removed");
    }
    // Adding needs a new name and updating an existing one, so a name appears once per room.
    if (op == "addConferenceParticipant" && known) return roomReply("conference_participant", 26, "Already invited");
    if (op == "updateConferenceParticipant" && !known) {
      return roomReply("conference_participant", 27, "No such participant");
    }
    // Keeps an added participant from being stored without a name.
    if (name.empty()) return roomReply("conference_participant", 27, "A participant is required");
    // The values are matched to the fields by position, so their order must follow the declaration
    // of Participant; two swapped strings would still compile. An update replaces the whole
    // record, so omitted parameters become empty.
    Participant p{name, r.param("rtp_stream"), r.param("permissions"), r.param("email_address"),
                  r.param("user_privilege"), r.param("auto_call")};
    if (known) {
      *it = p;
    } else {
      room->participants.push_back(p);
    }
    return roomReply("conference_participant", 0, known ? "Participant changed" : "Participant added");
  }
  return std::nullopt;
}

}  // namespace testbed
