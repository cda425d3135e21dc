#pragma once

// The other instant-messaging networks the service reaches through its gateways.

#include <cstdint>
#include <string>

#include "engine/service/KorvaneXML.h"

namespace korvane {

// True for a DNS label: 1 to 63 letters, digits and hyphens, no hyphen first or last.
bool isDnsLabel(const std::string& text);

class KorvaneXML::MetaImNetwork {
 public:
  // The gateway's server name, account_type "." chatDomain; empty when
  // account_type is no DNS label (it must not name some other host).
  std::string gatewayServer(const std::string& chatDomain) const;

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

// One account of the user's on another network, registered with the service.
class KorvaneXML::MetaImAccount {
 public:
  std::string account_type;
  std::string username;
};

class KorvaneXML::MetaImAccountsList : public ListOf<KorvaneXML::MetaImAccount, KorvaneXML::Response> {};

}  // namespace korvane
