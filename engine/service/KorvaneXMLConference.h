#pragma once

// Scheduled conference rooms and their participants (group conference).
// Plain values; each belongs to its caller.

#include <string>

#include "engine/service/KorvaneXML.h"

namespace korvane {

class KorvaneXML::ConferenceRoom : public KorvaneXML::Response {
 public:
  // True unless the room reply's own error text is exactly "0".
  bool is_err() const { return error != "0"; }
  void print_err() const;

  std::string error;
  std::string msg;
  std::string owner;
  std::string id;
  std::string description;
  std::string room_type;
  std::string visibility;
  std::string default_room_for_user;
  std::string date_expires;
  std::string date_active;
};

class KorvaneXML::ConferenceParticipant : public KorvaneXML::Response {
 public:
  bool is_err() const { return error != "0"; }
  void print_err() const;

  std::string error;
  std::string msg;
  std::string username;
  std::string rtp_stream;
  std::string room_permission;
  std::string email_address;
  std::string date_expires;
  std::string date_active;
  std::string status;
  std::string participant_type;
};

// Whether a user may join a room; the status is read from can_join.
class KorvaneXML::CanJoin : public KorvaneXML::Response {
 public:
  std::string error;
  std::string msg;
  std::string allow;
};

class KorvaneXML::ConferenceRoomList : public ListOf<KorvaneXML::ConferenceRoom, KorvaneXML::Response> {};
class KorvaneXML::ConferenceParticipantList
    : public ListOf<KorvaneXML::ConferenceParticipant, KorvaneXML::Response> {};

}  // namespace korvane
