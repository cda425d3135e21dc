#pragma once

#include <QByteArray>

#include <mutex>
#include <optional>

#include "app/core/bridge/EngineEventTypes.h"

namespace velto {

// The latest video frame per stream (own camera, peer). The engine's media
// thread puts frames in faster than the screen may take them; only the newest
// one waits, so a slow main thread never builds a queue of frames.
// Threads: thread-safe.
class FrameMailbox {
 public:
  enum class Stream { Local = 0, Remote = 1 };

  // Stores the frame in place of one not yet taken. True when the box was
  // empty, that is when the taker must be told.
  // `width` and `height` are the picture's size when known, else 0.
  bool put(Stream stream, QByteArray bytes, int width = 0, int height = 0);
  // The newest frame, emptying the box; nothing when none came since the last take.
  std::optional<VideoFrame> take(Stream stream);
  // Frames put in over one that was not taken.
  quint64 replaced(Stream stream) const;

 private:
  struct Box {
    std::optional<VideoFrame> frame;
    quint64 sequence = 0;
    quint64 replaced = 0;
  };
  mutable std::mutex mMutex;
  Box mBoxes[2];  // guarded by mMutex
};

}  // namespace velto
