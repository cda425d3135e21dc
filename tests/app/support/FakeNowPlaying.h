#pragma once

#include <QString>

#include "app/core/presence/NowPlaying.h"

namespace velto {

// The music player's track as the test sets it.
struct FakeNowPlaying : NowPlaying {
  QString track;
  QString currentTrackDescription() const override { return track; }
};

}  // namespace velto
