#pragma once

#include <string>

#include "engine/service/ReplyFormat.h"

namespace korvane {

// Location values of a remote party, by IP address, from the provisioning
// service. Static only; runs on the caller's thread and blocks it.
class LBS {
 public:
  static void init() {}
  // Clears err (256 bytes) first; sets error with "error while fetching lbs data"
  // when the reply's "Success" is there and is not "1".
  static ReplyMap getIpAddressedBasedValues(bool& error, const std::string& ipAddress, char* err);
};

}  // namespace korvane
