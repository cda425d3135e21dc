/*
 * Fetches the location values for an IP address and raises the caller's error flag when the reply
 * reports failure; a reply without "Success" leaves the flag as the request set it, and the map is
 * returned either way.
 */
#include "engine/service/LBS.h"

#define VELTO_SUBSYSTEM "SERVICE"
#include <cstring>

#include "base/Log.h"
#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/service/SslOpsHelper.h"

namespace korvane {

ReplyMap LBS::getIpAddressedBasedValues(bool& error, const std::string& ipAddress, char* err) {
  if (err) std::memset(err, 0, 256);
  DebugLog(<< "[called] ip: " << ipAddress);
  ReplyMap reply = KorvaneSslOpsAPI::lbsGetByIpAddr(ipAddress.c_str(), &error, err);
  const auto it = reply.find("Success");
  if (it != reply.end() && it->second != "1") {
    error = true;
    writeErrorText(err, "error while fetching lbs data");
    ErrLog(<< "error while fetching lbs data");
  }
  DebugLog(<< "[exiting] err: " << error);
  return reply;
}

}  // namespace korvane
