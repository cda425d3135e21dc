#pragma once

namespace korvane {

// How an answered call joins the calls already in focus.
enum KORV_MEDIA_MODE {
  KORV_MEDIA_MODE_MERGED_SIMPLEX = 0,
  KORV_MEDIA_MODE_MERGED_DUPLEX = 1,
  KORV_MEDIA_MODE_FOREGROUND_DUPLEX = 2,
};

}  // namespace korvane
