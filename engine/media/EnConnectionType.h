#pragma once

namespace korvane {

// The connection type the bandwidth test measures. -1 stands for a failed test.
enum EnConnectionType : int {
  KORVBW_CONNTYPE_DIALUP_TO_64K = 0,      // up to 128000 bit/s
  KORVBW_CONNTYPE_128_TO_768K = 1,        // up to 384000 bit/s; before the first test
  KORVBW_CONNTYPE_768K_TO_1_5MBPS = 2,    // up to 1500000 bit/s
  KORVBW_CONNTYPE_1_5MBPS_TO_GREATER = 3,
};

}  // namespace korvane
