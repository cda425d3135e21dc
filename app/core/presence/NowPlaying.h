#pragma once

#include <QString>

namespace velto {

// What the desktop's music player is playing, for the status that shows it.
// Main thread.
class NowPlaying {
 public:
  virtual ~NowPlaying() = default;
  // "♫ name - artist", "♫ name", or "" when nothing plays.
  virtual QString currentTrackDescription() const = 0;

 protected:
  NowPlaying() = default;
  NowPlaying(const NowPlaying&) = default;
  NowPlaying& operator=(const NowPlaying&) = default;
};

}  // namespace velto
