#pragma once

// The other instant-messaging networks the service reaches through its gateways.

#include <cstdint>
#include <string>

#include "engine/service/KorvaneXML.h"

namespace korvane {

class KorvaneXML::MetaImNetwork {
 public:
  std::string account_type;  // also the first label of the gateway's server name
  std::string network_image;
  std::string network_default_invite_message;
  std::string description;
  std::string status;
  std::string realm;
  std::string sample_username;
  int32_t list_order = 0;  // 0 when the reply gives none
};

class KorvaneXML::MetaImNetworkList : public ListOf<KorvaneXML::MetaImNetwork, KorvaneXML::Response> {};

}  // namespace korvane
