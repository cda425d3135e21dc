#pragma once

// Finding and inviting friends (findafriend, tellafriend) and the member
// search (whitepages). Plain values; each belongs to its caller.

#include <cstdint>
#include <string>

#include "engine/service/KorvaneXML.h"
#include "engine/service/KorvaneXMLContact.h"
#include "engine/service/KorvaneXMLResponse.h"

namespace korvane {

// One contact of the user's account on another network.
class KorvaneXML::FindAFriend {
 public:
  // An account on this service that belongs to the contact.
  class Connection {
   public:
    std::string full_name;
    std::string jabber_id;
    std::string sip_uri;
    Contact::Profile::Avatar avatar;
    bool on_roster = false;
    uint32_t degrees_of_separation = 0;
    StringList jids;
  };
  using FoundConnectionList = ValueList<Connection>;

  std::string jid;
  std::string network;
  std::string network_username;
  std::string network_nickname;
  Contact::Profile::Avatar avatar;
  bool invited = true;
  FoundConnectionList connections;
};

class KorvaneXML::FindAFriendList : public ListOf<KorvaneXML::FindAFriend, KorvaneXML::Response> {};

// Member profiles found in the white pages.
class KorvaneXML::ProfileList : public ListOf<KorvaneXML::Contact::Profile, KorvaneXML::Response> {};

}  // namespace korvane
