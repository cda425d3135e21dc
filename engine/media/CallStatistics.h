#pragma once

#include <cstdint>

namespace korvane {

// The RTCP statistics of one voice or video channel. The first nine fields are
// the kit's statistics record, copied field by field.
struct CallStatistics {
  uint16_t fractionLost = 0;   // the 8-bit fixed-point RTCP byte
  uint32_t cumulativeLost = 0;
  uint32_t extendedMax = 0;    // extended highest sequence number received
  uint32_t jitter = 0;         // RTCP interarrival jitter, timestamp units
  int32_t rtt = 0;             // ms, as the kit measures it
  uint32_t bytesSent = 0;
  uint32_t packetsSent = 0;
  uint32_t bytesReceived = 0;
  uint32_t packetsReceived = 0;
  float mos = 0.0f;            // -1.0 from the voice getter: not computed
};

// One call's statistics as the engine API hands them out.
struct KVCallStats_t {
  char reserved[160];          // the caller's; the engine never touches it
  CallStatistics voice;
  CallStatistics video;
};

}  // namespace korvane
