#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// One video codec of the engine's table, or a channel's send or receive codec.
struct CKVVideoCodec {
  std::string plName;
  int plType = 0;
  int bitRate = 0;     // kbit/s
  int maxBitRate = 0;  // kbit/s
  int frameRate = 0;
  int height = 0;
  int width = 0;
  int codecOption = 0;
  int codecSpecific = 0;
  int order = 0;
  bool codecFlag = false;
  int configParameterSize = 0;
  unsigned char configParameters[64] = {};

  // False (and nothing changes) for more than 64 bytes.
  bool SetConfigParameters(int count, const unsigned char* bytes);
};

}  // namespace korvane
